/*
 * Shared checks for lens models, each given as a set of functions plus coefficients. MakeLens
 * turns a case into a prepared lens, Apply runs one mapping on it, and the Check functions compare
 * the results with finite differences, with the inverse mapping or with expected validity flags.
 * FromModel and ToModel convert between a model's own coordinates and the points the mappings
 * take. Parameters are cached by a setup step, so it has to run again after each change to a
 * coefficient.
 */
#include "tests/support/lensmodeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace lensmodeltest {

std::unique_ptr<LensRec> MakeLens(const Model& m, double aspect, const std::vector<Coef>& coefs, double squeeze) {
    auto lens = std::make_unique<LensRec>(aspect);
    lens->params.kind = m.kind;
    // Defaults go in first, so a case lists only the coefficients it changes; if an index appears
    // twice, the later value wins.
    for (int i = 0; i < LensKindCoefCount(m.kind); ++i) lens->params.coef[i] = LensKindCoefDefault(m.kind, i);
    for (const Coef& c : coefs) lens->params.coef[c.index] = c.value;
    lens->params.squeeze = squeeze;
    m.setup(*lens);
    return lens;
}

Vec2 Apply(LensMapFn fn, const LensRec& lens, Vec2 p, int* valid) {
    Vec2 out;
    // Starts at -1, so a mapping that never writes its flag matches neither 0 nor 1.
    int v = -1;
    fn(lens, out, p, 1.0, &v);
    if (valid) *valid = v;
    return out;
}

// Flips y and scales by the diagonal; at aspect 1, model point (1, 1) becomes about (1.414,
// -1.414). ToModel is the exact inverse.
Vec2 FromModel(double aspect, double X, double Y) {
    const double diag = std::sqrt(aspect * aspect + 1.0);
    return Vec2{X * diag / aspect, -Y * diag};
}

Vec2 ToModel(double aspect, Vec2 p) {
    const double diag = std::sqrt(aspect * aspect + 1.0);
    return Vec2{p.x * aspect / diag, -p.y / diag};
}

std::vector<Coef> With(std::vector<Coef> a, const std::vector<Coef>& b) {
    // The entries of b come last, so in MakeLens they override those of a with the same index.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void CheckDerivatives(const LensCase& c) {
    const double h = 1e-6, sentinel = 12345.0;
    const auto near = [](double analytic, double numeric) {
        return std::fabs(analytic - numeric) <= 1e-7 * (1.0 + std::fabs(analytic));
    };
    const Model& m = *c.model;
    auto lens = MakeLens(m, c.aspect, c.coefs, c.squeeze);
    // Rows are three columns wider than needed, to catch writes past the end. The buffer has 26
    // columns, so a model may have at most 23 coefficients.
    const int n = LensKindCoefCount(m.kind), stride = n + 3;
    for (Vec2 p : {Vec2{0.37, -0.52}, Vec2{-0.81, 0.66}, Vec2{0.05, 0.9}, Vec2{0.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        double pp[2 * 3], cp[2 * 26];
        std::fill(std::begin(pp), std::end(pp), sentinel);
        std::fill(std::begin(cp), std::end(cp), sentinel);
        Vec2 out;
        m.derivatives(*lens, 7, p, out, 1.0, DMatView::Init(pp, 2, 2, 3), DMatView::Init(cp, 2, n, stride));
        const Vec2 f = Apply(m.distort, *lens, p);
        // Exact equality: the derivative path must return the very point that the plain mapping
        // does.
        EXPECT_EQ(out.x, f.x);
        EXPECT_EQ(out.y, f.y);

        const Vec2 ax[2] = {{h, 0.0}, {0.0, h}};
        for (int k = 0; k < 2; ++k) {
            const Vec2 a = Apply(m.distort, *lens, Vec2{p.x + ax[k].x, p.y + ax[k].y});
            const Vec2 b = Apply(m.distort, *lens, Vec2{p.x - ax[k].x, p.y - ax[k].y});
            // Central differences with step 1e-6. Row 1 starts at index 3 because the stride is 3,
            // which leaves 2 and 5 as untouched padding.
            EXPECT_PRED2(near, pp[k], (a.x - b.x) / (2 * h)) << "d x'/d point " << k;
            EXPECT_PRED2(near, pp[3 + k], (a.y - b.y) / (2 * h)) << "d y'/d point " << k;
        }
        EXPECT_EQ(pp[2], sentinel);
        EXPECT_EQ(pp[5], sentinel);

        for (int i = 0; i < n; ++i) {
            double& coef = lens->params.coef[i];
            const double c0 = coef;
            coef = c0 + h;
            m.setup(*lens);
            const Vec2 a = Apply(m.distort, *lens, p);
            coef = c0 - h;
            m.setup(*lens);
            const Vec2 b = Apply(m.distort, *lens, p);
            // Restored and set up again, or the next coefficient would be measured on a shifted
            // lens.
            coef = c0;
            m.setup(*lens);
            EXPECT_PRED2(near, cp[i], (a.x - b.x) / (2 * h)) << "coefficient " << i;
            EXPECT_PRED2(near, cp[stride + i], (a.y - b.y) / (2 * h)) << "coefficient " << i;
        }
        for (int i = n; i < stride; ++i) {
            EXPECT_EQ(cp[i], sentinel) << "column " << i;
            EXPECT_EQ(cp[stride + i], sentinel) << "column " << i;
        }
    }
}

void CheckRoundTripOnAGrid(const LensCase& c) {
    auto lens = MakeLens(*c.model, c.aspect, c.coefs, c.squeeze);
    double moved = 0.0;
    for (int i = 0; i <= 10; ++i)
        for (int j = 0; j <= 10; ++j) {
            const Vec2 p{-1.0 + 0.2 * i, -1.0 + 0.2 * j};
            int fwdValid, invValid;
            const Vec2 d = Apply(c.model->distort, *lens, p, &fwdValid);
            EXPECT_EQ(fwdValid, 1) << p.x << ", " << p.y;
            moved = std::max(moved, std::hypot(d.x - p.x, d.y - p.y));
            const Vec2 u = Apply(c.model->undistort, *lens, d, &invValid);
            EXPECT_EQ(invValid, 1);
            EXPECT_NEAR(u.x, p.x, 1e-10);
            EXPECT_NEAR(u.y, p.y, 1e-10);
        }
    // A mapping that did nothing would pass the round trip, so some grid point has to move by more
    // than 0.01.
    EXPECT_GT(moved, 0.01);
}

void CheckDefaultsAreTheIdentity(const LensRec& lens, double aspect, LensMapFn closed, LensMapFn solved) {
    for (Vec2 p : {Vec2{0.3, -0.7}, Vec2{-1.0, 1.0}, Vec2{0.0, 0.0}}) {
        int valid;
        const Vec2 o = Apply(closed, lens, p, &valid);
        EXPECT_NEAR(o.x, p.x, 1e-15);
        EXPECT_NEAR(o.y, p.y, 1e-15);
        EXPECT_EQ(valid, 1);
    }
    // Targets in model coordinates near the solver's limit: radii of about 4.81 and 4.78 must
    // still solve, while 4.9 must be flagged. Positions are compared only for the valid ones.
    const struct {
        double X, Y;
        int valid;
    } targets[] = {{4.7, -1.0, 1}, {-0.5, 4.75, 1}, {4.9, 0.0, 0}, {0.0, -4.9, 0}};
    for (const auto& t : targets) {
        const Vec2 p = FromModel(aspect, t.X, t.Y);
        int valid;
        const Vec2 o = Apply(solved, lens, p, &valid);
        EXPECT_EQ(valid, t.valid) << t.X << ", " << t.Y;
        if (t.valid) {
            EXPECT_NEAR(o.x, p.x, 1e-12);
            EXPECT_NEAR(o.y, p.y, 1e-12);
        }
    }
}

void CheckFoldFlags(const FoldCase& c, std::span<const FoldRadius> radii) {
    SCOPED_TRACE(c.model->kind);
    auto lens = MakeLens(*c.model, 1.0, {c.coef});
    for (const FoldRadius& r : radii) {
        // The radius is measured along the case's axis in model units. The same point goes to both
        // mappings, since each may fold at a different radius, and only the flags are checked.
        const Vec2 p = FromModel(1.0, r.r * c.axis.x, r.r * c.axis.y);
        int valid;
        Apply(c.model->distort, *lens, p, &valid);
        EXPECT_EQ(valid, r.forward) << r.r;
        Apply(c.model->undistort, *lens, p, &valid);
        EXPECT_EQ(valid, r.inverse) << r.r;
    }
}

}  // namespace lensmodeltest
