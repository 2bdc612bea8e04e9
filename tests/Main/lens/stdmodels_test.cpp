/*
 * Checks lens kinds 6 to 8, whose inverse is the plain polynomial and whose forward is solved in
 * steps, the reverse of kinds 2, 3 and 5. Those kinds are built here too and serve as references:
 * the radial pair is compared across directions, the anamorphic pairs with their shape terms left
 * out. The remaining tests cover folds, round trips, derivatives and what comes back when the
 * solve fails. Each lens is a LensRec that is filled, set up and then passed to the functions, and
 * setup has to run again after a coefficient changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Main/lens/lenskind.h"
#include "Main/lens/lensmodels.h"

namespace {

// One row per kind lets the tests loop over models. The unnamed namespace keeps this type and the
// helpers local, so equal names in another test source do not clash at link time.
struct Model {
    int kind;
    void (*setup)(LensRec&);
    LensMapFn distort;
    LensMapFn undistort;
    LensDerivFn derivatives;
};

const Model kRadial4{2, Radial4Setup, Radial4Distort, Radial4Undistort, Radial4Derivatives};
const Model kAna6{3, Anamorphic6Setup, Anamorphic6Distort, Anamorphic6Undistort, Anamorphic6Derivatives};
const Model kMerged{5, Anamorphic6MergedSetup, Anamorphic6MergedDistort, Anamorphic6MergedUndistort,
                    Anamorphic6MergedDerivatives};
// Members are filled by position. Here distort is the solved direction and undistort the direct
// one, which decides the tolerance a test can ask for.
const Model kStdRadial4{6, Radial4StdSetup, Radial4StdDistort, Radial4StdUndistort, Radial4StdDerivatives};
const Model kStdAna6{7, Anamorphic6StdSetup, Anamorphic6StdDistort, Anamorphic6StdUndistort,
                     Anamorphic6StdDerivatives};
const Model kStdMerged{8, Anamorphic6MergedStdSetup, Anamorphic6MergedStdDistort, Anamorphic6MergedStdUndistort,
                       Anamorphic6MergedStdDerivatives};
const Model* const kStdModels[] = {&kStdRadial4, &kStdAna6, &kStdMerged};

// The index is local to a kind: 9 is a y shape term in kind 7 but a placement coefficient in kind
// 8.
struct Coef {
    int index;
    double value;
};

// A record of the model's kind: coefficients at their defaults, then the given ones, set up.
std::unique_ptr<LensRec> MakeLens(const Model& m, double aspect, const std::vector<Coef>& coefs,
                                  double squeeze = 1.0) {
    auto lens = std::make_unique<LensRec>(aspect);
    lens->params.kind = m.kind;
    for (int i = 0; i < LensKindCoefCount(m.kind); ++i) lens->params.coef[i] = LensKindCoefDefault(m.kind, i);
    for (const Coef& c : coefs) lens->params.coef[c.index] = c.value;
    lens->params.squeeze = squeeze;
    // Runs last, once kind, coefficients and squeeze are all in the record.
    m.setup(*lens);
    return lens;
}

Vec2 Apply(LensMapFn fn, const LensRec& lens, Vec2 p, int* valid = nullptr) {
    Vec2 out;
    // Neither 0 nor 1, so a map that leaves the flag unset is noticed.
    int v = -1;
    fn(lens, out, p, 1.0, &v);
    if (valid) *valid = v;
    return out;
}

Vec2 FromModel(double aspect, double X, double Y) {
    // Half the frame diagonal in units of half the height. It scales a frame corner to model
    // radius 1, whatever the aspect.
    const double diag = std::sqrt(aspect * aspect + 1.0);
    return Vec2{X * diag / aspect, -Y * diag};
}

struct LensCase {
    const Model* model;
    double aspect;
    double squeeze;
    std::vector<Coef> coefs;
};

// Indices 0 to 17 are the x and then the y shape terms of kind 7. The row for kind 8 copies only
// the first nine, as its placement coefficients start at 9.
const std::vector<Coef> kAnaShape = {
    {0, -0.05},  {1, 0.02},   {2, 0.01},    {3, -0.005}, {4, 0.004},  {5, 0.002},  {6, -0.001},
    {7, 0.001},  {8, -0.0005}, {9, -0.07},  {10, -0.01}, {11, 0.015}, {12, 0.004}, {13, -0.003},
    {14, -0.001}, {15, 0.002}, {16, -0.0008}, {17, 0.0006}};

// Works on a copy of the first list. MakeLens applies entries in order, so one from the second
// list would override an equal index in the first.
std::vector<Coef> With(std::vector<Coef> a, const std::vector<Coef>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each lens has to be solvable at every grid point of the round trip and well clear of the fold,
// since the derivative test also steps its points and coefficients.
const LensCase kCases[] = {
    {&kStdRadial4, 1.78, 1.0,
     {{0, 0.07}, {1, 0.01}, {2, -0.015}, {3, -0.01}, {4, 0.005}, {5, -0.004}, {6, 0.02}, {7, -0.015}}},
    {&kStdAna6, 1.78, 1.3, With(kAnaShape, {{18, 0.01}, {19, -0.02}, {20, 1.05}, {21, 0.97}, {22, 0.05}})},
    {&kStdMerged, 1.78, 1.3,
     With(std::vector<Coef>(kAnaShape.begin(), kAnaShape.begin() + 9),
          {{9, -0.01}, {10, 0.015}, {11, 0.95}, {12, 1.04}, {13, -0.08}})},
};

// Kind 6 uses the polynomial of kind 2 to undistort. The two differ in where the centre enters:
// kind 2 adds it to the result, kind 6 takes it off the input.
TEST(StdModels, StdRadialInverseIsTheRadialForward) {
    const std::vector<Coef> coefs = {{0, -0.3}, {1, 0.02}, {2, -0.01}, {3, 0.01}, {4, 0.004}, {5, 0.003},
                                     {6, 0.05}, {7, -0.02}};
    auto radial = MakeLens(kRadial4, 1.0, coefs);
    auto std6 = MakeLens(kStdRadial4, 1.0, coefs);
    // Must equal coefficients 6 and 7 above.
    const Vec2 ctr{0.05, -0.02};
    int invalid = 0;
    for (double X : {-1.5, -0.9, -0.3, 0.0, 0.4, 1.1, 1.6})
        for (double Y : {-1.3, -0.2, 0.0, 0.7, 1.2}) {
            const Vec2 p = FromModel(1.0, X, Y);
            int v2, v6;
            const Vec2 d = Apply(kRadial4.distort, *radial, p, &v2);
            // The input is shifted by the centre so that both polynomials see the same point. For
            // p = (0, 0) kind 2 returns (0.05, -0.02), and kind 6 takes (0.05, -0.02) back to (0,
            // 0).
            const Vec2 u = Apply(kStdRadial4.undistort, *std6, Vec2{p.x + ctr.x, p.y + ctr.y}, &v6);
            EXPECT_NEAR(u.x, d.x - ctr.x, 1e-14) << X << ", " << Y;
            EXPECT_NEAR(u.y, d.y - ctr.y, 1e-14) << X << ", " << Y;
            // Both must also agree on the flag, since the fold depends on the shared polynomial
            // alone.
            EXPECT_EQ(v6, v2) << X << ", " << Y;
            invalid += !v2;
        }
    EXPECT_GT(invalid, 0);  // the table reaches beyond the fold
}

// The tolerances follow the direction: 1e-15 for the direct undistort, 1e-12 for the solved
// distort.
TEST(StdModels, DefaultsMapOntoThemselvesAndSolveUpToAbout4_8) {
    const double aspect = 1.5;
    for (const Model* m : kStdModels) {
        SCOPED_TRACE(m->kind);
        auto lens = MakeLens(*m, aspect, {});
        for (Vec2 p : {Vec2{0.3, -0.7}, Vec2{-1.0, 1.0}, Vec2{0.0, 0.0}}) {
            int valid;
            const Vec2 o = Apply(m->undistort, *lens, p, &valid);
            EXPECT_NEAR(o.x, p.x, 1e-15);
            EXPECT_NEAR(o.y, p.y, 1e-15);
            EXPECT_EQ(valid, 1);
        }
        const struct {
            double X, Y;
            int valid;
        } targets[] = {{4.7, -1.0, 1}, {-0.5, 4.75, 1}, {4.9, 0.0, 0}, {0.0, -4.9, 0}, {0.0, 0.0, 1}};
        // The solve starts at half the target and moves each component by at most 0.1 in each of
        // 24 steps. For 4.75 the missing 2.375 fits into 2.4; for 4.9 the missing 2.45 does not.
        for (const auto& t : targets) {
            const Vec2 p = FromModel(aspect, t.X, t.Y);
            int valid;
            const Vec2 o = Apply(m->distort, *lens, p, &valid);
            EXPECT_EQ(valid, t.valid) << t.X << ", " << t.Y;
            if (t.valid) {
                EXPECT_NEAR(o.x, p.x, 1e-12);
                EXPECT_NEAR(o.y, p.y, 1e-12);
            }
        }
    }
}

// With the shape terms at zero only placement, scale, rotation and squeeze remain, and these act
// in the same direction in both kinds. A shape term would break the match, because the twins apply
// the polynomial in opposite directions.
TEST(StdModels, WithoutShapeTermsTheStdAnamorphicKindsMatchTheirForwardTwins) {
    const struct {
        const Model* twin;
        const Model* std;
        // A member called std does not hide the namespace here, because lookup of a name before ::
        // ignores data members.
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
        // One coefficient list fits both lenses because twins use the same indices.
        auto stdLens = MakeLens(*c.std, 1.78, c.coefs, c.squeeze);
        for (Vec2 p : {Vec2{0.6, -0.4}, Vec2{-0.9, 0.85}, Vec2{0.0, 0.3}}) {
            int v1, v2;
            const Vec2 a = Apply(c.twin->distort, *twin, p, &v1), b = Apply(c.std->distort, *stdLens, p, &v2);
            // One side of each comparison comes from a solve, hence 1e-12 rather than rounding
            // level.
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
    const struct {
        const Model* model;
        Coef coef;
        Vec2 axis;
    } cases[] = {
        {&kStdRadial4, {0, -0.3}, {0.0, 1.0}},
        {&kStdAna6, {0, -0.3}, {1.0, 0.0}},
        {&kStdMerged, {0, -0.3}, {0.0, -1.0}},
    };
    // The inverse flag comes first in this table. At r = 2 the factor is 1 - 1.2 = -0.2 and the
    // slope 1 - 3.6 = -2.6. Where both axes share the factor, the determinant is positive again,
    // 0.52, so its sign alone would not reveal that the point is past the fold.
    const struct {
        double r;
        int inverse, forward;
    } radii[] = {{0.6, 1, 1}, {0.8, 1, 0}, {1.2, 0, 0}, {2.0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model->kind);
        auto lens = MakeLens(*c.model, 1.0, {c.coef});
        for (const auto& r : radii) {
            const Vec2 p = FromModel(1.0, r.r * c.axis.x, r.r * c.axis.y);
            int valid;
            Apply(c.model->undistort, *lens, p, &valid);
            EXPECT_EQ(valid, r.inverse) << r.r;
            // The point is now a target for the solve: 0.6 is below the peak of 0.7027 and can be
            // reached, 0.8 cannot.
            Apply(c.model->distort, *lens, p, &valid);
            EXPECT_EQ(valid, r.forward) << r.r;
        }
    }
}

TEST(StdModels, RoundTripOnAGrid) {
    for (const LensCase& c : kCases) {
        SCOPED_TRACE(c.model->kind);
        auto lens = MakeLens(*c.model, c.aspect, c.coefs, c.squeeze);
        double moved = 0.0;
        for (int i = 0; i <= 10; ++i)
            for (int j = 0; j <= 10; ++j) {
                const Vec2 p{-1.0 + 0.2 * i, -1.0 + 0.2 * j};
                int fwdValid, invValid;
                // The forward is the solve, so its error shows up in u after the direct inverse
                // has been applied.
                const Vec2 d = Apply(c.model->distort, *lens, p, &fwdValid);
                EXPECT_EQ(fwdValid, 1) << p.x << ", " << p.y;
                moved = std::max(moved, std::hypot(d.x - p.x, d.y - p.y));
                const Vec2 u = Apply(c.model->undistort, *lens, d, &invValid);
                EXPECT_EQ(invValid, 1);
                EXPECT_NEAR(u.x, p.x, 1e-10);
                EXPECT_NEAR(u.y, p.y, 1e-10);
            }
        // Keeps the test from passing on maps that do nothing.
        EXPECT_GT(moved, 0.01);
    }
}

// Drops the valid flag. Every call is a full solve, so the differences below also rely on how far
// it converges.
Vec2 Forward(const Model& m, const LensRec& lens, Vec2 p) { return Apply(m.distort, lens, p); }

TEST(StdModels, DerivativesMatchFiniteDifferences) {
    const double h = 1e-6, sentinel = 12345.0;
    auto near = [](double analytic, double numeric) {
        // An error of 1e-13 in the difference of two solves becomes 5e-8 after division by 2h, so
        // solves stopped much earlier would fail this bound.
        return std::fabs(analytic - numeric) <= 1e-7 * (1.0 + std::fabs(analytic));
    };
    for (const LensCase& c : kCases) {
        SCOPED_TRACE(c.model->kind);
        auto lens = MakeLens(*c.model, c.aspect, c.coefs, c.squeeze);
        // Row length of cp, with three guard columns after the n used ones. It must not exceed the
        // 26 columns allocated below.
        const int n = LensKindCoefCount(c.model->kind), stride = n + 3;
        for (Vec2 p : {Vec2{0.37, -0.52}, Vec2{-0.81, 0.66}, Vec2{0.05, 0.9}, Vec2{0.0, 0.0}}) {
            SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
            double pp[2 * 3], cp[2 * 26];
            std::fill(std::begin(pp), std::end(pp), sentinel);
            std::fill(std::begin(cp), std::end(cp), sentinel);
            Vec2 out;
            c.model->derivatives(*lens, 7, p, out, 1.0, DMatView::Init(pp, 2, 2, 3),
                                 DMatView::Init(cp, 2, n, stride));
            const Vec2 f = Forward(*c.model, *lens, p);
            // Compared exactly: the derivative function has to return the very point the forward
            // finds.
            EXPECT_EQ(out.x, f.x);
            EXPECT_EQ(out.y, f.y);

            const Vec2 ax[2] = {{h, 0.0}, {0.0, h}};
            for (int k = 0; k < 2; ++k) {
                const Vec2 a = Forward(*c.model, *lens, Vec2{p.x + ax[k].x, p.y + ax[k].y});
                const Vec2 b = Forward(*c.model, *lens, Vec2{p.x - ax[k].x, p.y - ax[k].y});
                EXPECT_PRED2(near, pp[k], (a.x - b.x) / (2 * h)) << "d x'/d point " << k;
                EXPECT_PRED2(near, pp[3 + k], (a.y - b.y) / (2 * h)) << "d y'/d point " << k;
            }
            // The third column of each row lies outside the 2 by 2 view and has to keep its fill
            // value.
            EXPECT_EQ(pp[2], sentinel);
            EXPECT_EQ(pp[5], sentinel);

            for (int i = 0; i < n; ++i) {
                double& coef = lens->params.coef[i];
                const double c0 = coef;
                coef = c0 + h;
                c.model->setup(*lens);
                const Vec2 a = Forward(*c.model, *lens, p);
                coef = c0 - h;
                c.model->setup(*lens);
                const Vec2 b = Forward(*c.model, *lens, p);
                // The lens is reused for the next coefficient and the next point, so the value
                // goes back and setup runs once more.
                coef = c0;
                c.model->setup(*lens);
                EXPECT_PRED2(near, cp[i], (a.x - b.x) / (2 * h)) << "coefficient " << i;
                EXPECT_PRED2(near, cp[stride + i], (a.y - b.y) / (2 * h)) << "coefficient " << i;
            }
            for (int i = n; i < stride; ++i) {
                EXPECT_EQ(cp[i], sentinel) << "column " << i;
                EXPECT_EQ(cp[stride + i], sentinel) << "column " << i;
            }
        }
    }
}

// A caller can take the point from either function, so both have to give the same one even when
// there is no solution. The derivatives themselves are not checked here.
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
        // Makes sure the row really takes the failing path; otherwise the comparison would prove
        // nothing about it.
        EXPECT_EQ(valid, 0);
        // Room for 14 coefficient columns, which covers the indices of kinds 6 and 8. A kind 7
        // row, with indices up to 22, would need more.
        double pp[4], cp[2 * 14];
        Vec2 out;
        c.model->derivatives(*lens, 0, p, out, 1.0, DMatView::Init(pp, 2, 2, 2), DMatView::Init(cp, 2, 14, 14));
        EXPECT_EQ(out.x, f.x);
        EXPECT_EQ(out.y, f.y);
    }
    // Pins the value itself: the target X = 4000 comes back as 2000, which is 2828.43 in
    // normalised coordinates at aspect 1.
    auto lens = MakeLens(kStdRadial4, 1.0, {{3, 1.0}});
    const Vec2 f = Apply(kStdRadial4.distort, *lens, FromModel(1.0, 4000.0, 0.0));
    EXPECT_NEAR(f.x, FromModel(1.0, 2000.0, 0.0).x, 1e-9);
}

}  // namespace
