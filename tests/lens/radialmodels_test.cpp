#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/lensmodeltest.h"

namespace {

using namespace lensmodeltest;

const Model* const kModels[] = {&kRadial4, &kAna6, &kSquash, &kMerged};

// Parameter sets that distort noticeably, with every placement coefficient in use, and keep
// the whole frame inside the fold.
const LensCase kCases[] = {
    {&kRadial4,
     1.78,
     1.0,
     {{0, -0.08}, {1, 0.01}, {2, -0.015}, {3, 0.02}, {4, 0.005}, {5, -0.004}, {6, 0.02}, {7, -0.015}}},
    {&kAna6, 1.78, 1.3, With(kAnaShape, {{18, 0.01}, {19, -0.02}, {20, 1.05}, {21, 0.97}, {22, 0.05}})},
    {&kSquash, 1.5, 1.0, {{0, -0.06}, {1, 0.02}, {2, 0.01}, {3, 0.9}, {4, 1.1}, {5, 0.02}, {6, -0.01}}},
    // Negative eccentricity: rho^2 < 0 near the vertical axis, where the cubic term drops out.
    {&kSquash, 1.0, 1.0, {{0, 0.05}, {1, 0.1}, {2, -0.01}, {3, -0.5}}},
    {&kMerged, 1.78, 1.3,
     With(std::vector<Coef>(kAnaShape.begin(), kAnaShape.begin() + 9),
          {{9, -0.01}, {10, 0.015}, {11, 0.95}, {12, 1.04}, {13, -0.08}})},
};

TEST(RadialModels, DefaultsMapOntoThemselvesAndInvertUpToAbout4_8) {
    const double aspect = 1.5;
    for (const Model* m : kModels) {
        SCOPED_TRACE(m->kind);
        auto lens = MakeLens(*m, aspect, {});
        CheckDefaultsAreTheIdentity(*lens, aspect, m->distort, m->undistort);
        int valid;
        const Vec2 o = Apply(m->undistort, *lens, Vec2{0.0, 0.0}, &valid);
        EXPECT_EQ(o.x, 0.0);
        EXPECT_EQ(o.y, 0.0);
        EXPECT_EQ(valid, 1);
    }
}

TEST(RadialModels, ForwardGoldens) {
    const double s2 = std::sqrt(2.0);
    const struct {
        const char* what;
        const Model* model;
        double aspect, squeeze;
        std::vector<Coef> coefs;
        Vec2 in, out;
    } cases[] = {
        {"U2 alone: (X, 0) -> (X + 3 U2 X^2, 0)",
         &kRadial4,
         1.0,
         1.0,
         {{1, 0.05}},
         {0.5 * s2, 0.0},
         {0.5375 * s2, 0.0}},
        {"U2 alone keeps the centre", &kRadial4, 1.0, 1.0, {{1, 0.05}}, {0.0, 0.0}, {0.0, 0.0}},
        {"HSCL 2 halves x", &kAna6, 1.0, 1.0, {{20, 2.0}}, {0.6, -0.4}, {0.3, -0.4}},
        {"HSCL 2 halves x under any squeeze", &kAna6, 1.78, 1.5, {{20, 2.0}}, {0.6, -0.4}, {0.3, -0.4}},
        {"VSCL 2 halves y", &kAna6, 1.0, 1.0, {{21, 2.0}}, {0.6, -0.4}, {0.6, -0.2}},
        {"ROT without squeeze is the identity", &kAna6, 1.0, 1.0, {{22, 0.2}}, {0.6, -0.4}, {0.6, -0.4}},
        // Rotated, divided by q along the rotated X axis, rotated back, times q horizontally.
        {"ROT with squeeze 2", &kAna6, 1.0, 2.0, {{22, 0.2}}, {0.6, -0.4}, {0.5457980333374044, -0.333693348053991}},
        {"merged HSCL 2 halves x", &kMerged, 1.0, 1.0, {{11, 2.0}}, {0.6, -0.4}, {0.3, -0.4}},
        {"squash centre with a cubic",
         &kSquash,
         1.0,
         1.0,
         {{0, 0.1}, {1, 0.3}, {5, 0.05}, {6, -0.03}},
         {0.0, 0.0},
         {0.05, -0.03}},
        {"VScale divides y", &kSquash, 1.78, 1.0, {{4, 2.0}}, {0.6, -0.4}, {0.6, -0.2}},
        // rho^2 = -0.25: g = 1 - 0.025 + 0.2 * 0.0625, no cubic term.
        {"negative rho^2",
         &kSquash,
         1.0,
         1.0,
         {{0, 0.1}, {1, 0.3}, {2, 0.2}, {3, -1.0}},
         {0.0, -0.5 * s2},
         {0.0, -0.49375 * s2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto lens = MakeLens(*c.model, c.aspect, c.coefs, c.squeeze);
        int valid;
        const Vec2 o = Apply(c.model->distort, *lens, c.in, &valid);
        EXPECT_NEAR(o.x, c.out.x, 1e-14);
        EXPECT_NEAR(o.y, c.out.y, 1e-14);
        EXPECT_EQ(valid, 1);
    }
}

// The forward polynomials of kinds 2 and 4 term by term as they are written; a fitted lens
// is only reproduced when the callbacks give the same bits.
Vec2 Radial4AsWritten(const LensRec& lens, Vec2 in) {
    const double* k = lens.params.coef;
    const double C2 = k[0], U2 = k[1], V2 = k[2], C4 = k[3], U4 = k[4], V4 = k[5];
    const double X = in.x * lens.xToModel, Y = in.y * lens.yToModel;
    const double r2 = X * X + Y * Y;
    const double L = 1.0 + C2 * r2 + C4 * r2 * r2;
    const double sx = 2.0 * X * X + r2, sy = 2.0 * Y * Y + r2, xy = 2.0 * X * Y;
    const double Xd = X * L + U2 * sx + V2 * xy + r2 * (U4 * sx + V4 * xy);
    const double Yd = Y * L + V2 * sy + U2 * xy + r2 * (U4 * xy + V4 * sy);
    return Vec2{Xd * lens.xFromModel + k[6], Yd * lens.yFromModel + k[7]};
}

Vec2 SquashAsWritten(const LensRec& lens, Vec2 in) {
    const double* k = lens.params.coef;
    const double X = in.x * lens.xToModel, Y = in.y * lens.yToModel / k[4];
    const double rho2 = X * X + k[3] * Y * Y;
    double g = 1.0 + k[0] * rho2 + k[2] * rho2 * rho2;
    if (k[1] != 0.0) g += k[1] * (rho2 > 0.0 ? rho2 * std::sqrt(rho2) : 0.0);
    return Vec2{g * X * lens.xFromModel + k[5], g * Y * lens.yFromModel + k[6]};
}

TEST(RadialModels, ForwardsGiveTheBitsOfTheWrittenFormulas) {
    const struct {
        const LensCase* lens;
        Vec2 (*written)(const LensRec&, Vec2);
    } cases[] = {{&kCases[0], Radial4AsWritten}, {&kCases[2], SquashAsWritten}, {&kCases[3], SquashAsWritten}};
    for (const auto& c : cases) {
        const Model& m = *c.lens->model;
        SCOPED_TRACE(m.kind);
        auto lens = MakeLens(m, c.lens->aspect, c.lens->coefs, c.lens->squeeze);
        for (int i = 0; i <= 40; ++i)
            for (int j = 0; j <= 40; ++j) {
                const Vec2 p{-1.2 + 0.06 * i + 1e-3 * j, -1.2 + 0.06 * j - 7e-4 * i};
                const Vec2 o = Apply(m.distort, *lens, p), w = c.written(*lens, p);
                EXPECT_EQ(o.x, w.x) << p.x << ", " << p.y;
                EXPECT_EQ(o.y, w.y) << p.x << ", " << p.y;
            }
    }
}

// P from the polar form, as the coefficient names read: the digits are the power of r and
// the multiple of the angle.
double PolarFactor(const double* c, double X, double Y) {
    const double r = std::hypot(X, Y), t = std::atan2(Y, X);
    const int power[9] = {2, 2, 4, 4, 4, 6, 6, 6, 6}, mult[9] = {0, 2, 0, 2, 4, 0, 2, 4, 6};
    double p = 1.0;
    for (int i = 0; i < 9; ++i) p += c[i] * std::pow(r, power[i]) * std::cos(mult[i] * t);
    return p;
}

TEST(RadialModels, SixthOrderFactorsAgreeWithThePolarForm) {
    const double cx[9] = {0.11, -0.07, 0.05, 0.13, -0.09, 0.03, -0.06, 0.08, 0.04};
    const double cy[9] = {-0.04, 0.09, -0.12, 0.02, 0.07, -0.05, 0.1, -0.03, 0.06};
    std::vector<Coef> coefs;
    for (int i = 0; i < 9; ++i) coefs.push_back({i, cx[i]}), coefs.push_back({9 + i, cy[i]});
    auto ana = MakeLens(kAna6, 1.0, coefs);
    std::vector<Coef> merged9;
    for (int i = 0; i < 9; ++i) merged9.push_back({i, cx[i]});
    auto merged = MakeLens(kMerged, 1.0, merged9);
    for (double deg : {0.0, 17.0, 30.0, 45.0, 100.0, 200.0, 290.0}) {
        const double t = deg * M_PI / 180.0, X = 0.8 * std::cos(t), Y = 0.8 * std::sin(t);
        SCOPED_TRACE(deg);
        const Vec2 a = ToModel(1.0, Apply(kAna6.distort, *ana, FromModel(1.0, X, Y)));
        EXPECT_NEAR(a.x, X * PolarFactor(cx, X, Y), 1e-14);
        EXPECT_NEAR(a.y, Y * PolarFactor(cy, X, Y), 1e-14);
        const Vec2 b = ToModel(1.0, Apply(kMerged.distort, *merged, FromModel(1.0, X, Y)));
        EXPECT_NEAR(b.x, X * PolarFactor(cx, X, Y), 1e-14);
        EXPECT_NEAR(b.y, Y * PolarFactor(cx, X, Y), 1e-14);
    }
}

TEST(RadialModels, FoldsAreReportedInvalid) {
    // Every row's polynomial is r (1 - 0.3 r^2) along its axis: it peaks at r = 1.054 with
    // 0.7027, so the forward folds beyond 1.054 and nothing beyond 0.7027 can be inverted.
    const FoldCase cases[] = {
        {&kRadial4, {0, -0.3}, {1.0, 0.0}}, {&kRadial4, {0, -0.3}, {0.0, -1.0}}, {&kSquash, {0, -0.3}, {1.0, 0.0}},
        {&kMerged, {0, -0.3}, {-1.0, 0.0}}, {&kAna6, {9, -0.3}, {0.0, 1.0}},
    };
    const FoldRadius radii[] = {{0.6, 1, 1}, {0.8, 1, 0}, {1.2, 0, 0}};
    for (const FoldCase& c : cases) CheckFoldFlags(c, radii);
}

// Near a fold the outward test's sign rests on the last bits of the outputs. Its dot product
// takes o = the output minus (HCTR, VCTR) and o' likewise for the input times 1.0001; a large
// centre makes that differ from the value the centre was added to.
TEST(RadialModels, AnamorphicOutwardTestTakesTheOutputMinusTheCentre) {
    const OutwardCase cases[] = {
        {&kAna6, {{0, -0.3}, {18, 20.0}, {19, -15.0}}, 20.0, -15.0},
        {&kMerged, {{0, -0.3}, {9, 20.0}, {10, -15.0}}, 20.0, -15.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model->kind);
        auto lens = MakeLens(*c.model, 1.0, c.coefs);
        const auto outward = [&](Vec2 p) {
            const Vec2 o = Apply(c.model->distort, *lens, p);
            const Vec2 o1 = Apply(c.model->distort, *lens, Vec2{1.0001 * p.x, 1.0001 * p.y});
            const double ox = o.x - c.hctr, oy = o.y - c.vctr;
            return ((o1.x - c.hctr) - ox) * ox + ((o1.y - c.vctr) - oy) * oy >= 0.0;
        };
        // Along the model X axis the factor is 1 - 0.3 X^2 > 0 up to 1.8; the fold is at 1/sqrt(0.9).
        const Vec2 axis = FromModel(1.0, 1.0, 0.0);
        const double fold = LastValidAlong(outward, axis, 0.9, 1.2);
        // The test compares with the point 0.01 % farther out, so it flips half that early.
        EXPECT_NEAR(fold, 1.0 / std::sqrt(0.9) / 1.00005, 1e-8);
        const auto at = [&](double t) { return Vec2{t * axis.x, t * axis.y}; };
        EXPECT_EQ(FlagMismatchesAround(c.model->distort, *lens, fold, at, outward), 0);
    }
}

TEST(RadialModels, RoundTripOnAGrid) {
    for (const LensCase& c : kCases) {
        SCOPED_TRACE(c.model->kind);
        CheckRoundTripOnAGrid(c);
    }
}

TEST(RadialModels, DerivativesMatchFiniteDifferences) {
    for (const LensCase& c : kCases) {
        SCOPED_TRACE(c.model->kind);
        CheckDerivatives(c);
    }
}

}  // namespace
