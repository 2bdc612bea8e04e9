/*
 * Tests the fisheye lens mapping of four projections in both directions, and its derivatives,
 * against closed-form angles, range limits and central differences. PrepareFisheye copies a case
 * into a LensRec and runs the setup, which must happen before Forward, Inverse or
 * FisheyeDerivatives read the record. Forward takes an undistorted point to the distorted image
 * and has to solve the angle polynomial, while Inverse evaluates that polynomial directly. The
 * round trips and difference checks rest on the forward mapping, which the fixed angles near the
 * top pin down.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "lens/lenskind.h"
#include "lens/lensmodels.h"

namespace {

constexpr double kPi = std::numbers::pi;

// One lens: kind 9 is stereographic, 10 equidistant, 11 equisolid and 12 orthographic. The array c
// is copied slot by slot into params.coef, so an index such as c[0] for C2 or c[6] for HCTR is
// also the coefficient index of the lens and the column of its partial derivative.
struct FisheyeCase {
    int kind;
    double aspect;
    // C2, C4, C6, C8, Scale, AngFac, HCTR, VCTR.
    double c[8];
};

// The order matters, because tests pick entries by index: 0 is stereographic, 1 equidistant and 3
// orthographic. Scale and AngFac are neutral at 1, not at 0.
constexpr FisheyeCase kDefaults[] = {
    {9, 1.0, {0, 0, 0, 0, 1, 1, 0, 0}},
    {10, 1.0, {0, 0, 0, 0, 1, 1, 0, 0}},
    {11, 1.0, {0, 0, 0, 0, 1, 1, 0, 0}},
    {12, 1.0, {0, 0, 0, 0, 1, 1, 0, 0}},
};

// Lenses with every term in play, one per projection, plus their polynomial-free twins.
constexpr FisheyeCase kShaped[] = {
    {9, 1.5, {0.04, -0.01, 0.003, -0.0005, 1.2, 0.8, 0.02, -0.03}},
    {10, 1.5, {0.05, -0.02, 0.004, 0.001, 0.9, 1.0, -0.01, 0.02}},
    {11, 1.5, {-0.03, 0.01, -0.002, 0.0004, 1.1, 1.3, 0.015, 0.01}},
    {12, 1.5, {0.02, 0.01, 0.0, -0.001, 0.8, 1.0, -0.02, -0.01}},
    {9, 0.75, {0, 0, 0, 0, 1.3, 1.2, 0.01, 0.01}},
    {10, 0.75, {0, 0, 0, 0, 1.1, 1.0, -0.02, 0.0}},
    {11, 0.75, {0, 0, 0, 0, 0.9, 0.7, 0.0, 0.02}},
    {12, 0.75, {0, 0, 0, 0, 1.2, 1.0, 0.01, -0.01}},
};

// The setup call comes last because it derives the model constants and the quadraticOnly flag from
// the fields stored above it. It may run again on the same record and must then refresh them.
void PrepareFisheye(LensRec& lens, const FisheyeCase& fe) {
    lens.aspect = fe.aspect;
    lens.params.kind = fe.kind;
    for (int i = 0; i < 8; ++i) lens.params.coef[i] = fe.c[i];
    FisheyeSetup(lens);
}

double Diag(double aspect) { return std::sqrt(aspect * aspect + 1.0); }

// Model radius of a normalised point relative to the lens centre.
double ModelRadius(const LensRec& lens, Vec2 p) {
    // The centre offset comes off before scaling. With the centre at zero, the corner (1, 1) gets
    // model radius 1 whatever the aspect. The model's y axis points the other way, but hypot makes
    // the sign irrelevant here.
    const double X = (p.x - lens.params.coef[6]) * lens.aspect / Diag(lens.aspect);
    const double Y = (p.y - lens.params.coef[7]) / Diag(lens.aspect);
    return std::hypot(X, Y);
}

// The valid pointer may be left out where a test compares only positions.
Vec2 Forward(const LensRec& lens, Vec2 in, double f, int* valid = nullptr) {
    Vec2 out;
    FisheyeDistort(lens, out, in, f, valid);
    return out;
}

Vec2 Inverse(const LensRec& lens, Vec2 in, double f, int* valid = nullptr) {
    Vec2 out;
    FisheyeUndistort(lens, out, in, f, valid);
    return out;
}

}  // namespace

TEST(Fisheye, SetupFlagsAndModelConstants) {
    LensRec lens;
    PrepareFisheye(lens, kDefaults[1]);
    EXPECT_EQ(lens.quadraticOnly, 1);
    // For aspect 1 the diagonal is sqrt(2). The y factors are negative because the model's y axis
    // is flipped, and each FromModel factor is the reciprocal of its ToModel partner.
    EXPECT_DOUBLE_EQ(lens.xToModel, 1.0 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(lens.yToModel, -1.0 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(lens.xFromModel, std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(lens.yFromModel, -std::sqrt(2.0));
    // A small value in just one of C2, C4, C6 or C8 has to clear the flag. The same record is
    // reused, so a flag left over from the previous setup would show up.
    for (int n = 0; n < 4; ++n) {
        FisheyeCase fe = kDefaults[1];
        fe.c[n] = 1e-3;
        PrepareFisheye(lens, fe);
        EXPECT_EQ(lens.quadraticOnly, 0) << n;
    }
    // Only the angle polynomial decides, not the projection terms.
    FisheyeCase fe = kDefaults[0];
    fe.c[4] = 2.0, fe.c[5] = 0.5, fe.c[6] = 0.1;
    PrepareFisheye(lens, fe);
    EXPECT_EQ(lens.quadraticOnly, 1);
}

// Rays at a given angle theta on the horizontal axis (f = 1, aspect 1, equidistant, Scale 1):
// the output's model radius is the distorted angle.
TEST(Fisheye, ForwardAngleSolveGoldens) {
    // The solve looks for td with td * (1 + c2 * td^2) = theta. For c2 = 0.1, 1.0755719 * (1 + 0.1
    // * 1.156855) gives 1.2. For c2 = -0.3 the left side peaks at about 0.703 near td = 1.054, so
    // 1.2 has no solution and is refused, while 0.6 is reached at 0.7052186.
    struct Case {
        double c2, theta;
        int valid;
        double td;
    } const cases[] = {
        {0.1, 1.2, 1, 1.0755719},
        {-0.3, 1.2, 0, 0.0},
        {-0.3, 0.6, 1, 0.7052186},
        {0.0, kPi / 4, 1, kPi / 4},
    };
    for (const Case& k : cases) {
        FisheyeCase fe = kDefaults[1];
        fe.c[0] = k.c2;
        LensRec lens;
        PrepareFisheye(lens, fe);
        // The start value -1 is neither answer, so a call that leaves the flag unwritten fails the
        // check.
        int valid = -1;
        // With f = 1, a ray at angle theta meets the image plane at tan(theta), which is about
        // 2.572 for 1.2.
        const Vec2 out = Forward(lens, Vec2{std::tan(k.theta), 0.0}, 1.0, &valid);
        EXPECT_EQ(valid, k.valid) << k.c2 << " " << k.theta;
        EXPECT_EQ(out.y, 0.0);
        if (k.valid) {
            EXPECT_NEAR(ModelRadius(lens, out), k.td, 5e-8) << k.c2 << " " << k.theta;
        }
    }
}

TEST(Fisheye, EquidistantDefaultsPlaceTheDiagonalRayAtQuarterPi) {
    for (double aspect : {1.0, 1.7777777777777777}) {
        FisheyeCase fe = kDefaults[1];
        fe.aspect = aspect;
        LensRec lens;
        PrepareFisheye(lens, fe);
        int valid = -1;
        const Vec2 out = Forward(lens, Vec2{1.0, 0.0}, 1.0, &valid);
        EXPECT_EQ(valid, 1);
        // The point x = 1 at f = 1 is a 45 degree ray, and the equidistant model radius is the
        // angle itself. Going back to image units multiplies by Diag / aspect, so the wide aspect
        // gives 0.785398 * 2.03973 / 1.777778, about 0.9011.
        EXPECT_NEAR(out.x, kPi / 4 * Diag(aspect) / aspect, 1e-15);
        EXPECT_EQ(out.y, 0.0);
    }
}

TEST(Fisheye, LensCentreMapsToItselfBothWays) {
    for (const FisheyeCase& fe : kShaped) {
        LensRec lens;
        PrepareFisheye(lens, fe);
        int valid = -1;
        // At zero radius the ray has no direction, and a plain ratio of radii would be 0 / 0. The
        // comparisons can be exact because the result is the stored centre itself, or exactly zero
        // on the way back.
        Vec2 out = Forward(lens, Vec2{0.0, 0.0}, 1.4, &valid);
        EXPECT_EQ(valid, 1);
        EXPECT_EQ(out.x, fe.c[6]);
        EXPECT_EQ(out.y, fe.c[7]);
        valid = -1;
        out = Inverse(lens, Vec2{fe.c[6], fe.c[7]}, 1.4, &valid);
        EXPECT_EQ(valid, 1);
        EXPECT_EQ(out.x, 0.0);
        EXPECT_EQ(out.y, 0.0);
    }
}

// Inverse inputs at a model radius along a diagonal direction: which are refused and why.
TEST(Fisheye, InverseRangeLimits) {
    // The radii straddle each limit closely. With Scale 2 a radius of 0.8 becomes the angle 1.6,
    // just over pi / 2. With C2 = -0.3 the slope 1 - 0.9 * r^2 reaches zero at r = 1.054, between
    // 1.0 and 1.1. With AngFac 0.5 a radius of 1.9 gives 0.5 * 2 * asin(0.95), about 1.253, which
    // is in range.
    struct Case {
        int kind;
        double c2, scale, angFac, radius;
        int valid;
    } const cases[] = {
        {12, 0.0, 1.0, 1.0, 0.99, 1},  // orthographic: inside its largest radius
        {12, 0.0, 1.0, 1.0, 1.01, 0},  // ... outside it (asin of more than 1)
        {11, 0.0, 1.0, 0.5, 1.9, 1},   // equisolid: largest radius 2
        {11, 0.0, 1.0, 0.5, 2.1, 0},
        {11, 0.0, 1.0, 1.0, 1.5, 0},  // ... but 2 asin(0.75) is past 90 degrees
        {10, 0.0, 1.0, 1.0, 1.5, 1},  // equidistant: the angle is the radius
        {10, 0.0, 1.0, 1.0, 1.6, 0},  // ... past 90 degrees
        {10, 0.0, 2.0, 1.0, 0.8, 0},  // Scale doubles the angle
        {9, 0.0, 1.0, 1.0, 1.9, 1},   // stereographic: 2 atan(0.95) < 90 degrees
        {9, 0.0, 1.0, 1.0, 2.1, 0},
        {10, -0.3, 1.0, 1.0, 1.0, 1},   // before the angle polynomial's fold (about 1.054)
        {10, -0.3, 1.0, 1.0, 1.1, 0},   // after it: the slope is negative
        {10, -1.0, 1.0, 1.0, 1.05, 0},  // P itself negative
    };
    for (const Case& k : cases) {
        FisheyeCase fe = {k.kind, 1.5, {k.c2, 0, 0, 0, k.scale, k.angFac, 0, 0}};
        LensRec lens;
        PrepareFisheye(lens, fe);
        // The direction (0.6, 0.8) has unit length, so the model radius is k.radius. No centre
        // offset has to be added because HCTR and VCTR are zero in these cases.
        const double X = k.radius * 0.6, Y = k.radius * 0.8;
        const Vec2 in{X * lens.xFromModel, Y * lens.yFromModel};
        int valid = -1;
        Inverse(lens, in, 1.0, &valid);
        EXPECT_EQ(valid, k.valid) << k.kind << " " << k.c2 << " " << k.radius;
    }
}

TEST(Fisheye, OrthographicForwardStaysInsideUnitModelRadius) {
    LensRec lens;
    PrepareFisheye(lens, kDefaults[3]);
    for (double x : {0.0, 0.5, 3.0, 40.0, 1e6})
        for (double y : {0.0, -2.0, 100.0}) {
            int valid = -1;
            const Vec2 out = Forward(lens, Vec2{x, y}, 1.0, &valid);
            EXPECT_EQ(valid, 1);
            // The orthographic radius is the sine of the ray angle, for example 3 / sqrt(10) =
            // 0.9487 for x = 3 and y = 0. It approaches 1 for far points without passing it, and
            // the slack covers rounding only.
            EXPECT_LE(ModelRadius(lens, out), 1.0 + 1e-15) << x << " " << y;
        }
}

TEST(Fisheye, ZeroAngFacOrScaleCollapsesToTheCentre) {
    // These are the two projections whose centre limit contains 1 / AngFac, so a zero there needs
    // its own answer: the lens centre, not an infinity.
    for (int kind : {9, 11}) {
        FisheyeCase fe = {kind, 1.5, {0.02, 0, 0, 0, 1, 0, 0.1, -0.1}};
        LensRec lens;
        PrepareFisheye(lens, fe);
        for (Vec2 p : {Vec2{0.4, -0.3}, Vec2{-2.0, 5.0}}) {
            int valid = -1;
            const Vec2 out = Forward(lens, p, 1.2, &valid);
            EXPECT_EQ(out.x, 0.1);
            EXPECT_EQ(out.y, -0.1);
            // A zero AngFac turns every radius into angle zero, hence the valid origin.
            // Stereographic has no largest radius, whereas equisolid stops at 2 and the second
            // point lies at about 3.3.
            if (kind == 9) {
                valid = -1;
                const Vec2 back = Inverse(lens, p, 1.2, &valid);
                EXPECT_EQ(valid, 1);
                EXPECT_EQ(back.x, 0.0);
                EXPECT_EQ(back.y, 0.0);
            }
        }
        // The derivatives there stay finite.
        double pp[4], cp[16];
        Vec2 out;
        FisheyeDerivatives(lens, 0, Vec2{0.4, -0.3}, out, 1.2, DMatView::Init(pp, 2, 2, 2),
                           DMatView::Init(cp, 2, 8, 8));
        FisheyeDerivatives(lens, 0, Vec2{0.0, 0.0}, out, 1.2, DMatView::Init(pp, 2, 2, 2), DMatView::Init(cp, 2, 8, 8));
        for (double v : pp) EXPECT_TRUE(std::isfinite(v));
        for (double v : cp) EXPECT_TRUE(std::isfinite(v));
    }
    // Scale divides the radius in the forward direction whatever the projection, so here all four
    // kinds must fall back to the centre.
    for (int kind : {9, 10, 11, 12}) {
        FisheyeCase fe = {kind, 1.5, {0.02, 0, 0, 0, 0, 1, 0.1, -0.1}};
        LensRec lens;
        PrepareFisheye(lens, fe);
        const Vec2 out = Forward(lens, Vec2{0.4, -0.3}, 1.2);
        EXPECT_EQ(out.x, 0.1);
        EXPECT_EQ(out.y, -0.1);
        double pp[4], cp[16];
        Vec2 d;
        FisheyeDerivatives(lens, 0, Vec2{0.4, -0.3}, d, 1.2, DMatView::Init(pp, 2, 2, 2), DMatView::Init(cp, 2, 8, 8));
        for (double v : cp) EXPECT_TRUE(std::isfinite(v)) << kind;
    }
}

TEST(Fisheye, RoundTripOnAGrid) {
    for (const FisheyeCase& fe : kShaped) {
        LensRec lens;
        PrepareFisheye(lens, fe);
        const double f = 1.3;
        int tried = 0;
        for (double x = -1.0; x <= 1.0001; x += 0.25)
            for (double y = -1.0; y <= 1.0001; y += 0.25) {
                int valid = -1;
                const Vec2 d = Forward(lens, Vec2{x, y}, f, &valid);
                // A refused point has no meaningful image to send back, so the test stops here.
                ASSERT_EQ(valid, 1) << fe.kind << " " << x << " " << y;
                const Vec2 u = Inverse(lens, d, f, &valid);
                EXPECT_EQ(valid, 1) << fe.kind << " " << x << " " << y;
                EXPECT_NEAR(u.x, x, 1e-9) << fe.kind << " " << y;
                EXPECT_NEAR(u.y, y, 1e-9) << fe.kind << " " << x;
                ++tried;
            }
        // Nine values per axis, from -1 to 1 in steps of 0.25, make 81 points.
        EXPECT_EQ(tried, 81);
    }
}

// Derivatives against central differences of the forward mapping, on points including the
// centre; only columns 0-7 are written and strides are honoured.
TEST(Fisheye, DerivativesMatchFiniteDifferences) {
    // The origin and its close neighbour probe the region where the partials are ratios of
    // vanishing quantities.
    const Vec2 points[] = {{0.3, -0.2}, {-0.7, 0.5}, {0.9, 0.85}, {0.0, 0.0}, {1e-3, 0.0}};
    const double f = 1.3, h = 1e-6;
    const double kSentinel = 777.0;
    for (const FisheyeCase& fe : kShaped) {
        LensRec lens;
        PrepareFisheye(lens, fe);
        for (Vec2 p : points) {
            // Rows are wider than the 2 and 8 columns handed to the views. Code that took the
            // column count for the stride would start the second coefficient row at cp[8] and
            // overwrite a sentinel.
            double pp[2 * 3], cp[2 * 12];
            for (double& v : pp) v = kSentinel;
            for (double& v : cp) v = kSentinel;
            Vec2 out;
            FisheyeDerivatives(lens, 5, p, out, f, DMatView::Init(pp, 2, 2, 3), DMatView::Init(cp, 2, 8, 12));
            const Vec2 fwd = Forward(lens, p, f);
            // The point returned along with the derivatives must equal the forward result exactly,
            // not just closely.
            EXPECT_EQ(out.x, fwd.x);
            EXPECT_EQ(out.y, fwd.y);
            for (int r = 0; r < 2; ++r) {
                EXPECT_EQ(pp[r * 3 + 2], kSentinel);
                for (int c = 8; c < 12; ++c) EXPECT_EQ(cp[r * 12 + c], kSentinel);
            }
            const std::string where =
                std::to_string(fe.kind) + " (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
            for (int j = 0; j < 2; ++j) {
                Vec2 lo = p, hi = p;
                (j == 0 ? lo.x : lo.y) -= h;
                (j == 0 ? hi.x : hi.y) += h;
                const Vec2 a = Forward(lens, lo, f), b = Forward(lens, hi, f);
                // With h = 1e-6 the truncation error is of order 1e-12 and rounding adds roughly
                // 1e-10, so the tolerance leaves ample room for both.
                EXPECT_NEAR(pp[0 * 3 + j], (b.x - a.x) / (2 * h), 1e-6) << where << " point " << j;
                EXPECT_NEAR(pp[1 * 3 + j], (b.y - a.y) / (2 * h), 1e-6) << where << " point " << j;
            }
            for (int i = 0; i < 8; ++i) {
                // A coefficient feeds the constants made by the setup, so each side of the
                // difference needs a record prepared afresh.
                FisheyeCase lo = fe, hi = fe;
                lo.c[i] -= h;
                hi.c[i] += h;
                LensRec a, b;
                PrepareFisheye(a, lo);
                PrepareFisheye(b, hi);
                const Vec2 va = Forward(a, p, f), vb = Forward(b, p, f);
                EXPECT_NEAR(cp[0 * 12 + i], (vb.x - va.x) / (2 * h), 1e-6) << where << " coef " << i;
                EXPECT_NEAR(cp[1 * 12 + i], (vb.y - va.y) / (2 * h), 1e-6) << where << " coef " << i;
            }
        }
    }
}

TEST(Fisheye, CentrePartialsTakeTheirLimit) {
    // A0 = 1 / AngFac for stereographic and equisolid, 1 otherwise.
    for (const FisheyeCase& fe : kShaped) {
        LensRec lens;
        PrepareFisheye(lens, fe);
        const double f = 1.3;
        double pp[4], cp[16];
        Vec2 out;
        FisheyeDerivatives(lens, 0, Vec2{0.0, 0.0}, out, f, DMatView::Init(pp, 2, 2, 2), DMatView::Init(cp, 2, 8, 8));
        const double A0 = (fe.kind == 9 || fe.kind == 11) ? 1.0 / fe.c[5] : 1.0;
        // For the first shaped lens A0 is 1 / 0.8 = 1.25, so this is 1.25 * 1.802776 / (1.2 * 1.3
        // * 1.5), about 0.963. Both diagonal entries share the value because the mapping is a
        // uniform scaling near the centre, which also makes the cross terms zero.
        const double want = A0 * Diag(fe.aspect) / (fe.c[4] * f * fe.aspect);
        EXPECT_NEAR(pp[0], want, 1e-14) << fe.kind;
        EXPECT_NEAR(pp[3], want, 1e-14) << fe.kind;
        EXPECT_EQ(pp[1], 0.0);
        EXPECT_EQ(pp[2], 0.0);
    }
}

TEST(Fisheye, DefaultLensIsNeverAnIdentityYetNeedsNoAngleSolve) {
    for (int kind = 9; kind <= 12; ++kind) {
        LensParams p;
        p.kind = kind;
        for (int i = 0; i < 8; ++i) p.coef[i] = LensKindCoefDefault(kind, i);
        // This path takes its defaults from the kind table and goes through the constructor and
        // Prepare, not through PrepareFisheye. The flags must be right before Prepare and stay so
        // after it.
        LensRec lens(p, 1.5);
        EXPECT_EQ(lens.identity, 0) << kind;
        EXPECT_EQ(lens.quadraticOnly, 1) << kind;
        lens.Prepare();
        EXPECT_EQ(lens.quadraticOnly, 1) << kind;
        int valid = -1;
        Vec2 out;
        lens.Distort(out, Vec2{0.5, -0.25}, 1.2, &valid);
        EXPECT_EQ(valid, 1);
        // Exact equality shows that the member call ends in the same computation as the direct
        // fisheye function.
        const Vec2 direct = Forward(lens, Vec2{0.5, -0.25}, 1.2);
        EXPECT_EQ(out.x, direct.x);
        EXPECT_EQ(out.y, direct.y);
        EXPECT_NE(out.x, 0.5);
    }
}
