/*
 * Checks the table of lens kinds: names, counts, special indices, list positions, coefficient
 * layouts and the test for neutral coefficients. The expected layouts are built as rows by small
 * functions, and Kinds joins them to the properties of each kind, so several tests can walk the
 * same data. Others use literal values, which do not depend on those builders. Queries outside the
 * table or past a kind's count are covered too, because they answer with fixed fallbacks.
 */
#include "lens/lenskind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Symmetric limit of the ROT rows, which run from -kRot to kRot.
constexpr double kRot = 0.2617993877991494;

// One layout row: name, default, minimum, maximum, power of x in the rescaling factor,
// placement flag.
struct Row {
    // Power and placement are separate properties: ROT is a placement entry with power 0, while
    // the centre entries are placement with power 1.
    const char* name;
    double dflt, min, max;
    int power;
    bool placement;
};

// Builds a shape term: default 0, range -25 to 25, rescaled by x to the power p, and not
// placement.
Row S(const char* n, int p) { return {n, 0, -25, 25, p, false}; }
// Builds a centre offset, which is a length and so rescales with the first power of x.
Row C(const char* n) { return {n, 0, -25, 25, 1, true}; }

// Shared by kinds 2 and 6. The U and V terms have a power one below the C term of the same order.
std::vector<Row> Radial4() {
    return {S("C2", 2), S("U2", 1), S("V2", 1), S("C4", 4), S("U4", 3), S("V4", 3), C("HCTR"), C("VCTR")};
}
std::vector<Row> Anamorphic6() {
    static const char* const names[18] = {"CX02", "CX22", "CX04", "CX24", "CX44", "CX06", "CX26", "CX46", "CX66",
                                          "CY02", "CY22", "CY04", "CY24", "CY44", "CY06", "CY26", "CY46", "CY66"};
    // Nine powers serve both halves of the names through k % 9: index 4 (CX44) and index 13 (CY44)
    // both get 4. After the 18 terms come the centre at 18 and 19, the scales at 20 and 21, and
    // ROT at 22, which makes this 23-entry layout the longest one.
    const int powers[9] = {2, 2, 4, 4, 4, 6, 6, 6, 6};
    std::vector<Row> rows;
    for (int k = 0; k < 18; ++k) rows.push_back(S(names[k], powers[k % 9]));
    rows.push_back(C("HCTR"));
    rows.push_back(C("VCTR"));
    rows.push_back({"HSCL", 1, 0.1, 10, 0, false});
    rows.push_back({"VSCL", 1, 0.1, 10, 0, false});
    rows.push_back({"ROT", 0, -kRot, kRot, 0, true});
    return rows;
}
// Eccentricity and VScale default to 1 and count as shape, so the shape part has five entries and
// the centre starts at index 5.
std::vector<Row> Squash() {
    return {S("Quadratic", 2),
            S("Cubic", 3),
            S("Quartic", 4),
            {"Eccentricity", 1, -10, 10, 0, false},
            {"VScale", 1, 0, 25, 0, false},
            C("H Center"),
            C("V Center")};
}
// Nine terms serve both axes here, so the entries after them sit nine places earlier than in the
// 23-entry layout: HSCL at 11 and ROT at 13.
std::vector<Row> Merged() {
    return {S("C02", 2),
            S("C22", 2),
            S("C04", 4),
            S("C24", 4),
            S("C44", 4),
            S("C06", 6),
            S("C26", 6),
            S("C46", 6),
            S("C66", 6),
            C("HCTR"),
            C("VCTR"),
            {"HSCL", 1, 0.1, 10, 0, false},
            {"VSCL", 1, 0.1, 10, 0, false},
            {"ROT", 0, -kRot, kRot, 0, true}};
}
// The angle terms have power 0 because they act on an angle, which does not change when the image
// is rescaled. Only the centre entries follow x.
std::vector<Row> Fisheye() {
    return {
        S("C2", 0), S("C4", 0), S("C6", 0), S("C8", 0), {"Scale", 1, 0, 20, 0, false}, {"AngFac", 1, 0, 2, 0, false},
        C("HCTR"),  C("VCTR")};
}

// Expected answers for one kind. In shape, hscale and rot, -1 means the kind has no such part.
// Where it has a shape part, the count equals the index of its first centre entry.
struct KindCase {
    int kind;
    const char* name;
    int listPos;
    int shape, hscale, rot;
    bool anamorphic, fisheye;
    std::vector<Row> layout;
};

// List position is the display order and differs from the kind number: kind 4 comes second and
// kind 2 third. The positions use 0 to 11 once each, which lets the table test check the lookup in
// both directions.
std::vector<KindCase> Kinds() {
    return {
        {1, "Classic", 0, -1, -1, -1, false, false, {}},
        {2, "Radial 4th-order", 2, 6, -1, -1, false, false, Radial4()},
        {3, "Anamorphic 6th-order", 4, 18, 20, 22, true, false, Anamorphic6()},
        {4, "Radial+Squash", 1, 5, -1, -1, false, false, Squash()},
        {5, "Anamorphic, Merged 6th-order", 5, 9, 11, 13, true, false, Merged()},
        {6, "Std. Radial 4th-order", 3, 6, -1, -1, false, false, Radial4()},
        {7, "Std. Anamorphic 6th-order", 6, 18, 20, 22, true, false, Anamorphic6()},
        {8, "Std. Anamorphic, Merged 6th-order", 7, 9, 11, 13, true, false, Merged()},
        {9, "Fisheye, Stereographic", 8, 6, -1, -1, false, true, Fisheye()},
        {10, "Fisheye, Equidistant", 9, 6, -1, -1, false, true, Fisheye()},
        {11, "Fisheye, Equisolid", 10, 6, -1, -1, false, true, Fisheye()},
        {12, "Fisheye, Orthographic", 11, 6, -1, -1, false, true, Fisheye()},
    };
}

TEST(LensKind, KindTable) {
    for (const KindCase& k : Kinds()) {
        SCOPED_TRACE(k.kind);
        ASSERT_NE(LensKindName(k.kind), nullptr);
        EXPECT_STREQ(LensKindName(k.kind), k.name);
        const int n = int(k.layout.size());
        EXPECT_EQ(LensKindCoefCount(k.kind), n);
        EXPECT_EQ(LensKindParamCount(k.kind), n);
        // The classic kind answers -1 here and for the first index, although its plain coefficient
        // count is 0. This sets it apart from an unknown kind, which answers 0 to both.
        EXPECT_EQ(LensKindAdvCount(k.kind), k.kind == 1 ? -1 : n);
        EXPECT_EQ(LensKindShapeCount(k.kind), k.shape);
        EXPECT_EQ(LensKindHScaleIndex(k.kind), k.hscale);
        EXPECT_EQ(LensKindHScaleCoef(k.kind), k.hscale);
        EXPECT_EQ(LensKindRotIndex(k.kind), k.rot);
        EXPECT_EQ(LensKindFirstIndex(k.kind), k.kind == 1 ? -1 : 0);
        EXPECT_EQ(LensKindIsAnamorphic(k.kind), k.anamorphic);
        EXPECT_EQ(LensKindIsFisheye(k.kind), k.fisheye);
        EXPECT_EQ(LensKindListPos(k.kind), k.listPos);
        EXPECT_EQ(LensKindAtListPos(k.listPos), k.kind);
        if (k.hscale >= 0) {
            // Ties the index to the layout, so that moving an entry without updating the index is
            // noticed.
            EXPECT_STREQ(LensKindCoefName(k.kind, k.hscale), "HSCL");
        }
        if (k.rot >= 0) {
            EXPECT_STREQ(LensKindCoefName(k.kind, k.rot), "ROT");
        }
    }
}

// Kind 0 is no model and has no row of its own; every value outside 1-12 answers alike.
TEST(LensKind, KindsOutsideTheTable) {
    // The extremes of int are included so that a range check which overflows while shifting the
    // kind would be caught.
    for (int kind : {0, -1, 13, 100, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(kind);
        if (kind == 0)
            EXPECT_STREQ(LensKindName(kind), "Undefined");
        else
            EXPECT_EQ(LensKindName(kind), nullptr);
        EXPECT_EQ(LensKindCoefCount(kind), 0);
        EXPECT_EQ(LensKindParamCount(kind), 0);
        EXPECT_EQ(LensKindAdvCount(kind), 0);
        EXPECT_EQ(LensKindShapeCount(kind), 0);
        EXPECT_EQ(LensKindHScaleIndex(kind), -1);
        EXPECT_EQ(LensKindRotIndex(kind), -1);
        EXPECT_EQ(LensKindFirstIndex(kind), 0);
        EXPECT_FALSE(LensKindIsAnamorphic(kind));
        EXPECT_FALSE(LensKindIsFisheye(kind));
        // Position 0 is also the place of the classic kind, so the two position lookups undo each
        // other only for kinds 1 to 12.
        EXPECT_EQ(LensKindListPos(kind), 0);
        for (int i : {-1, 0, 5, 22, 23}) {
            EXPECT_EQ(LensKindCoefName(kind, i), nullptr);
            EXPECT_EQ(LensKindCoefDefault(kind, i), 0.0);
            EXPECT_EQ(LensKindCoefMin(kind, i), -25.0);
            EXPECT_EQ(LensKindCoefMax(kind, i), 25.0);
            // An unknown kind counts as placement, unlike a bad index within kinds 2 to 12.
            EXPECT_TRUE(LensKindCoefIsPlacement(kind, i));
            EXPECT_EQ(LensKindCoefScale(kind, i, 3.0), 1.0);
        }
        double coef[23] = {};
        EXPECT_FALSE(LensCoefsNeutral(kind, coef));
    }
    // The classic kind has no coefficients either, and counts as placement throughout.
    EXPECT_EQ(LensKindCoefName(1, 0), nullptr);
    EXPECT_TRUE(LensKindCoefIsPlacement(1, 0));
    EXPECT_EQ(LensKindCoefScale(1, 0, 2.0), 1.0);
    // Positions off either end of the list fall back to the classic kind.
    for (int pos : {-1, 12, 100}) EXPECT_EQ(LensKindAtListPos(pos), 1) << pos;
}

TEST(LensKind, CoefficientLayouts) {
    const double x = 1.5;
    for (const KindCase& k : Kinds()) {
        const int n = int(k.layout.size());
        // Starts two below zero and runs three past the end, to probe both borders. The classic
        // kind has no entries, so it sees only the fallbacks.
        for (int i = -2; i < n + 3; ++i) {
            SCOPED_TRACE(::testing::Message() << "kind " << k.kind << " index " << i);
            if (i < 0 || i >= n) {
                // Past the kind's own count: the fallbacks, never a neighbour's entry.
                EXPECT_EQ(LensKindCoefName(k.kind, i), nullptr);
                EXPECT_EQ(LensKindCoefDefault(k.kind, i), 0.0);
                EXPECT_EQ(LensKindCoefMin(k.kind, i), -25.0);
                EXPECT_EQ(LensKindCoefMax(k.kind, i), 25.0);
                EXPECT_EQ(LensKindCoefScale(k.kind, i, x), 1.0);
                EXPECT_EQ(LensKindCoefIsPlacement(k.kind, i), k.kind == 1);
                continue;
            }
            const Row& r = k.layout[i];
            ASSERT_NE(LensKindCoefName(k.kind, i), nullptr);
            EXPECT_STREQ(LensKindCoefName(k.kind, i), r.name);
            EXPECT_EQ(LensKindCoefDefault(k.kind, i), r.dflt);
            EXPECT_EQ(LensKindCoefMin(k.kind, i), r.min);
            EXPECT_EQ(LensKindCoefMax(k.kind, i), r.max);
            EXPECT_EQ(LensKindCoefIsPlacement(k.kind, i), r.placement);
            // For x = 1.5 a sixth-order term must give 11.390625, and power 0 must give 1.
            EXPECT_DOUBLE_EQ(LensKindCoefScale(k.kind, i, x), std::pow(x, r.power));
        }
    }
}

// Literal values, independent of the row builders above, so a mistake shared by builder and table
// would still show. For instance, index 5 of kind 3 is CX06, whose factor at x = 2 is 2^6 = 64.
TEST(LensKind, EdgeCasesByName) {
    EXPECT_EQ(LensKindCoefName(2, 8), nullptr);
    EXPECT_STREQ(LensKindCoefName(4, 6), "V Center");
    EXPECT_EQ(LensKindCoefName(4, 7), nullptr);
    EXPECT_EQ(LensKindCoefMin(4, 3), -10.0);
    EXPECT_EQ(LensKindCoefMax(4, 3), 10.0);
    EXPECT_EQ(LensKindCoefMin(4, 4), 0.0);
    EXPECT_EQ(LensKindCoefMax(4, 4), 25.0);
    EXPECT_EQ(LensKindCoefMax(9, 4), 20.0);
    EXPECT_EQ(LensKindCoefMax(9, 5), 2.0);
    EXPECT_EQ(LensKindCoefMin(9, 4), 0.0);
    EXPECT_EQ(LensKindCoefMin(9, 5), 0.0);
    EXPECT_EQ(LensKindCoefMax(3, 22), 0.2617993877991494);
    EXPECT_EQ(LensKindCoefMin(8, 13), -0.2617993877991494);
    EXPECT_EQ(LensKindCoefScale(2, 0, 2.0), 4.0);
    EXPECT_EQ(LensKindCoefScale(3, 5, 2.0), 64.0);
    EXPECT_EQ(LensKindCoefScale(4, 1, 2.0), 8.0);
    EXPECT_EQ(LensKindCoefScale(9, 0, 2.0), 1.0);  // fisheye angle terms do not scale
    EXPECT_EQ(LensKindCoefScale(9, 7, 2.0), 2.0);
    EXPECT_EQ(LensKindListPos(0), 0);
    EXPECT_EQ(LensKindAtListPos(12), 1);
}

TEST(LensKind, LayoutDiffers) {
    const int groups[13] = {-1, -2, 0, 1, -3, 2, 0, 1, 2, 3, 3, 3, 3};  // negative: a layout of its own
    for (int a = -1; a <= 13; ++a)
        for (int b = -1; b <= 13; ++b) {
            // Guards the lookup below: a and b run from -1 to 13, but groups has entries only for
            // 0 to 12.
            const bool inside = a >= 0 && a <= 12 && b >= 0 && b <= 12;
            // A kind never differs from itself, even outside the table. Otherwise both must share
            // a non-negative group: 5 and 8 are both in group 2, while 0 and 1 have no partner.
            const bool same = a == b || (inside && groups[a] >= 0 && groups[a] == groups[b]);
            EXPECT_EQ(LensKindLayoutDiffers(a, b), same ? 0 : 1) << a << " " << b;
        }
    EXPECT_EQ(LensKindLayoutDiffers(2, 6), 0);
    EXPECT_EQ(LensKindLayoutDiffers(5, 8), 0);
    EXPECT_EQ(LensKindLayoutDiffers(9, 12), 0);
    EXPECT_EQ(LensKindLayoutDiffers(2, 9), 1);  // same count, different layout
    EXPECT_EQ(LensKindLayoutDiffers(3, 5), 1);
}

TEST(LensKind, NeutralCoefficients) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const KindCase& k : Kinds()) {
        SCOPED_TRACE(k.kind);
        double coef[23] = {};
        for (int i = 0; i < LensKindCoefCount(k.kind); ++i) coef[i] = LensKindCoefDefault(k.kind, i);
        // Neutral means that the coefficients equal their defaults, not that the lens leaves
        // points in place: fisheye kinds pass here although they still bend rays. The classic kind
        // has no coefficients to judge and is never neutral.
        EXPECT_EQ(LensCoefsNeutral(k.kind, coef), k.kind != 1);
        // Slots beyond the kind's count are not looked at.
        double padded[23];
        std::memcpy(padded, coef, sizeof coef);
        for (int i = LensKindCoefCount(k.kind); i < 23; ++i) padded[i] = 7.0;
        EXPECT_EQ(LensCoefsNeutral(k.kind, padded), k.kind != 1);
        for (int i = 0; i < LensKindCoefCount(k.kind); ++i) {
            double changed[23];
            std::memcpy(changed, coef, sizeof coef);
            // The comparison has to be exact. Adding 1e-300 changes a default of 0 but is lost in
            // rounding next to 1, so the line below falls back to a step of 1e-12.
            changed[i] += 1e-300;
            if (changed[i] == coef[i]) changed[i] = coef[i] + 1e-12;
            EXPECT_FALSE(LensCoefsNeutral(k.kind, changed)) << i;
            // NaN compares unequal to any default, so it must not pass as neutral.
            changed[i] = nan;
            EXPECT_FALSE(LensCoefsNeutral(k.kind, changed)) << i;
        }
    }
    double zeros[23] = {};
    EXPECT_FALSE(LensCoefsNeutral(3, zeros));  // HSCL and VSCL must be 1
    EXPECT_FALSE(LensCoefsNeutral(9, zeros));
    EXPECT_TRUE(LensCoefsNeutral(2, zeros));
    // A null pointer is answered with false and not read.
    EXPECT_FALSE(LensCoefsNeutral(2, nullptr));

    const double squash[7] = {0, 0, 0, 1, 1, 0, 0};
    EXPECT_TRUE(LensCoefsNeutralSquash(squash));
    EXPECT_TRUE(LensCoefsNeutralRadial4(zeros));
    double merged[14] = {};
    // Indices 11 and 12 are HSCL and VSCL of the merged layout, whose default is 1.
    merged[11] = merged[12] = 1.0;
    EXPECT_TRUE(LensCoefsNeutralMerged(merged));
    EXPECT_FALSE(LensCoefsNeutralAnamorphic6(merged));
}

}  // namespace
