/*
 * Checks the lens models whose undistort is a closed formula and whose distort has to solve that
 * formula, the reverse of their twins without Std in the name. The tests build lenses from index
 * and value pairs with MakeLens, map points with Apply, and compare the results and valid flags
 * with a twin, a known fold radius or a second callback of the same model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/lensmodeltest.h"

namespace {

using namespace lensmodeltest;

const Model* const kStdModels[] = {&kStdRadial4, &kStdAna6, &kStdMerged};

// The merged kind has one set of nine shape terms, so it takes only the first nine entries of
// kAnaShape and its placement values sit at 9 to 13. The other anamorphic kind keeps the same
// values at 18 to 22.
const LensCase kCases[] = {
    {&kStdRadial4,
     1.78,
     1.0,
     {{0, 0.07}, {1, 0.01}, {2, -0.015}, {3, -0.01}, {4, 0.005}, {5, -0.004}, {6, 0.02}, {7, -0.015}}},
    {&kStdAna6, 1.78, 1.3, With(kAnaShape, {{18, 0.01}, {19, -0.02}, {20, 1.05}, {21, 0.97}, {22, 0.05}})},
    {&kStdMerged, 1.78, 1.3,
     With(std::vector<Coef>(kAnaShape.begin(), kAnaShape.begin() + 9),
          {{9, -0.01}, {10, 0.015}, {11, 0.95}, {12, 1.04}, {13, -0.08}})},
};

TEST(StdModels, StdRadialInverseIsTheRadialForward) {
    const std::vector<Coef> coefs = {{0, -0.3},  {1, 0.02},  {2, -0.01}, {3, 0.01},
                                     {4, 0.004}, {5, 0.003}, {6, 0.05},  {7, -0.02}};
    auto radial = MakeLens(kRadial4, 1.0, coefs);
    auto std6 = MakeLens(kStdRadial4, 1.0, coefs);
    // Must equal coefficients 6 and 7. The radial forward adds this centre to its output, while
    // the closed-form inverse subtracts it from its input and does not add it back. So the inverse
    // gets p + ctr, and ctr is taken off the forward's result.
    const Vec2 ctr{0.05, -0.02};
    int invalid = 0;
    for (double X : {-1.5, -0.9, -0.3, 0.0, 0.4, 1.1, 1.6})
        for (double Y : {-1.3, -0.2, 0.0, 0.7, 1.2}) {
            const Vec2 p = FromModel(1.0, X, Y);
            int v2, v6;
            const Vec2 d = Apply(kRadial4.distort, *radial, p, &v2);
            const Vec2 u = Apply(kStdRadial4.undistort, *std6, Vec2{p.x + ctr.x, p.y + ctr.y}, &v6);
            EXPECT_NEAR(u.x, d.x - ctr.x, 1e-14) << X << ", " << Y;
            EXPECT_NEAR(u.y, d.y - ctr.y, 1e-14) << X << ", " << Y;
            EXPECT_EQ(v6, v2) << X << ", " << Y;
            // At X = 1.1, Y = 0.7 the squared radius is 1.7, and the slope from C2 and C4 alone is
            // 1 - 0.9 * 1.7 + 0.05 * 2.89 = -0.39, well past the fold.
            invalid += !v2;
        }
    EXPECT_GT(invalid, 0);  // the table reaches beyond the fold
}

TEST(StdModels, DefaultsMapOntoThemselvesAndSolveUpToAbout4_8) {
    const double aspect = 1.5;
    for (const Model* m : kStdModels) {
        SCOPED_TRACE(m->kind);
        auto lens = MakeLens(*m, aspect, {});
        // The closed-form callback goes first and the solved one second, so the order is swapped
        // against the twins' test.
        CheckDefaultsAreTheIdentity(*lens, aspect, m->undistort, m->distort);
        const Vec2 p = FromModel(aspect, 0.0, 0.0);
        int valid;
        const Vec2 o = Apply(m->distort, *lens, p, &valid);
        EXPECT_EQ(valid, 1);
        EXPECT_NEAR(o.x, p.x, 1e-12);
        EXPECT_NEAR(o.y, p.y, 1e-12);
    }
}

// With placement values only, the polynomial factor is 1 and nothing is left to solve, so both
// kinds must agree in both directions, whatever the squeeze and rotation.
TEST(StdModels, WithoutShapeTermsTheStdAnamorphicKindsMatchTheirForwardTwins) {
    const struct {
        const Model* twin;
        const Model* std;
        std::vector<Coef> coefs;
        double squeeze;
    } cases[] = {
        {&kAna6, &kStdAna6, {{20, 2.0}}, 1.0},
        {&kAna6, &kStdAna6, {{18, 0.03}, {19, -0.02}, {20, 1.2}, {21, 0.8}, {22, 0.15}}, 1.6},
        {&kMerged, &kStdMerged, {{11, 2.0}}, 1.0},
        {&kMerged, &kStdMerged, {{9, -0.04}, {10, 0.01}, {11, 0.9}, {12, 1.3}, {13, -0.2}}, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.std->kind);
        auto twin = MakeLens(*c.twin, 1.78, c.coefs, c.squeeze);
        auto stdLens = MakeLens(*c.std, 1.78, c.coefs, c.squeeze);
        for (Vec2 p : {Vec2{0.6, -0.4}, Vec2{-0.9, 0.85}, Vec2{0.0, 0.3}}) {
            int v1, v2;
            const Vec2 a = Apply(c.twin->distort, *twin, p, &v1), b = Apply(c.std->distort, *stdLens, p, &v2);
            EXPECT_NEAR(a.x, b.x, 1e-12);
            EXPECT_NEAR(a.y, b.y, 1e-12);
            EXPECT_EQ(v1, 1);
            EXPECT_EQ(v2, 1);
            const Vec2 e = Apply(c.twin->undistort, *twin, p, &v1), f = Apply(c.std->undistort, *stdLens, p, &v2);
            EXPECT_NEAR(e.x, f.x, 1e-12);
            EXPECT_NEAR(e.y, f.y, 1e-12);
            EXPECT_EQ(v1, 1);
            EXPECT_EQ(v2, 1);
        }
    }
    // HSCL 2 alone: the forward halves x, the inverse doubles it.
    auto lens = MakeLens(kStdAna6, 1.78, {{20, 2.0}}, 1.4);
    const Vec2 d = Apply(kStdAna6.distort, *lens, Vec2{0.6, -0.4});
    const Vec2 u = Apply(kStdAna6.undistort, *lens, Vec2{0.6, -0.4});
    EXPECT_NEAR(d.x, 0.3, 1e-14);
    EXPECT_NEAR(d.y, -0.4, 1e-14);
    EXPECT_NEAR(u.x, 1.2, 1e-14);
    EXPECT_NEAR(u.y, -0.4, 1e-14);
}

TEST(StdModels, FoldsAreReportedInvalid) {
    // Along each row's axis the polynomial is r (1 - 0.3 r^2): the undistorted radius peaks at
    // r = 1.054 with 0.7027, and the factor turns negative beyond r = 1.826.
    const FoldCase cases[] = {
        {&kStdRadial4, {0, -0.3}, {0.0, 1.0}},
        {&kStdAna6, {0, -0.3}, {1.0, 0.0}},
        {&kStdMerged, {0, -0.3}, {0.0, -1.0}},
    };
    // Here the inverse is the closed form: it stays valid to r = 0.8, the forward solve does not.
    const FoldRadius radii[] = {{0.6, 1, 1}, {0.8, 0, 1}, {1.2, 0, 0}, {2.0, 0, 0}};
    // At 2.0 the factor is 1 - 1.2 = -0.2, so the point lands at -0.4 on the opposite side and
    // moves away from the centre again as r grows. An outward test alone would accept it; the sign
    // of the factor must count too.
    for (const FoldCase& c : cases) CheckFoldFlags(c, radii);
}

// The closed-form inverse's outward test moves the input itself away from the centre,
// (x - HCTR) 1.0001 + HCTR, and maps that point; near the fold its sign rests on those bits.
TEST(StdModels, AnamorphicOutwardTestMovesTheInputItself) {
    const OutwardCase cases[] = {
        {&kStdAna6, {{0, -0.3}, {18, 20.0}, {19, -15.0}}, 20.0, -15.0},
        {&kStdMerged, {{0, -0.3}, {9, 20.0}, {10, -15.0}}, 20.0, -15.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model->kind);
        auto lens = MakeLens(*c.model, 1.0, c.coefs);
        const auto at = [&](double t) {
            const Vec2 a = FromModel(1.0, t, 0.0);
            return Vec2{a.x + c.hctr, a.y + c.vctr};
        };
        const auto outward = [&](Vec2 p) {
            const Vec2 o = Apply(c.model->undistort, *lens, p);
            const Vec2 moved{(p.x - c.hctr) * 1.0001 + c.hctr, (p.y - c.vctr) * 1.0001 + c.vctr};
            const Vec2 o1 = Apply(c.model->undistort, *lens, moved);
            // The undistorted output carries no centre, so o enters the dot product as it is.
            // Subtracting the centre here would test another direction.
            return (o1.x - o.x) * o.x + (o1.y - o.y) * o.y >= 0.0;
        };
        // Along the model X axis the factor is 1 - 0.3 X^2 > 0 up to 1.8; the fold is at 1/sqrt(0.9).
        const auto outwardAt = [&](Vec2 tv) { return outward(at(tv.x)); };
        // The search direction is (1, 0), so tv.x is the distance t from the centre in model
        // units. The range 0.9 to 1.2 brackets the expected flip near 1.05404.
        const double fold = LastValidAlong(outwardAt, Vec2{1.0, 0.0}, 0.9, 1.2);
        // The test compares with the point 0.01 % farther out, so it flips half that early.
        EXPECT_NEAR(fold, 1.0 / std::sqrt(0.9) / 1.00005, 1e-8);
        EXPECT_EQ(FlagMismatchesAround(c.model->undistort, *lens, fold, at, outward), 0);
    }
}

TEST(StdModels, RoundTripOnAGrid) {
    for (const LensCase& c : kCases) {
        SCOPED_TRACE(c.model->kind);
        CheckRoundTripOnAGrid(c);
    }
}

TEST(StdModels, DerivativesMatchFiniteDifferences) {
    for (const LensCase& c : kCases) {
        SCOPED_TRACE(c.model->kind);
        CheckDerivatives(c);
    }
}

// A failed solve still yields a point, and the derivative callback must return exactly the same
// one, so the outputs are compared without a tolerance. With -0.3 the largest reachable radius is
// 0.7027, which puts 0.9 out of range.
TEST(StdModels, DerivativeOutputIsTheForwardOutputWhenTheSolveFails) {
    const struct {
        const char* what;
        const Model* model;
        std::vector<Coef> coefs;
        double X;
    } cases[] = {
        {"beyond the largest reachable radius", &kStdRadial4, {{0, -0.3}, {6, 0.01}}, 0.9},
        {"beyond the largest reachable radius", &kStdMerged, {{0, -0.3}, {9, 0.01}, {13, 0.1}}, 0.9},
        // The starting error exceeds 1e10: no step, half the target.
        {"huge starting error", &kStdRadial4, {{3, 1.0}}, 4000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto lens = MakeLens(*c.model, 1.0, c.coefs);
        const Vec2 p = FromModel(1.0, c.X, 0.0);
        int valid;
        const Vec2 f = Apply(c.model->distort, *lens, p, &valid);
        EXPECT_EQ(valid, 0);
        // Sized for 14 coefficients, the most any row here uses. A row with kStdAna6, whose
        // indices run to 22, would need a wider buffer.
        double pp[4], cp[2 * 14];
        Vec2 out;
        c.model->derivatives(*lens, 0, p, out, 1.0, DMatView::Init(pp, 2, 2, 2), DMatView::Init(cp, 2, 14, 14));
        EXPECT_EQ(out.x, f.x);
        EXPECT_EQ(out.y, f.y);
    }
    auto lens = MakeLens(kStdRadial4, 1.0, {{3, 1.0}});
    const Vec2 f = Apply(kStdRadial4.distort, *lens, FromModel(1.0, 4000.0, 0.0));
    // Even at half the target the error is huge: 2000 (1 + 2000^4) is about 3.2e16, far above
    // 1e10. The result therefore stays at 4000 / 2 = 2000.
    EXPECT_NEAR(f.x, FromModel(1.0, 2000.0, 0.0).x, 1e-9);
}

}  // namespace
