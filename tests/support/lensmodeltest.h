#pragma once
// What the polynomial lens-model tests share: one row per kind with its callbacks, a record
// builder, the normalised <-> model conversions, and the check of a derivative callback
// against central differences of the forward callback.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "lens/lenskind.h"
#include "lens/lensmodels.h"

namespace lensmodeltest {

struct Model {
    int kind;
    void (*setup)(LensRec&);
    LensMapFn distort;
    LensMapFn undistort;
    LensDerivFn derivatives;
};

inline const Model kRadial4{2, Radial4Setup, Radial4Distort, Radial4Undistort, Radial4Derivatives};
inline const Model kAna6{3, Anamorphic6Setup, Anamorphic6Distort, Anamorphic6Undistort, Anamorphic6Derivatives};
inline const Model kSquash{4, RadialSquashSetup, RadialSquashDistort, RadialSquashUndistort,
                           RadialSquashDerivatives};
inline const Model kMerged{5, Anamorphic6MergedSetup, Anamorphic6MergedDistort, Anamorphic6MergedUndistort,
                           Anamorphic6MergedDerivatives};
inline const Model kStdRadial4{6, Radial4StdSetup, Radial4StdDistort, Radial4StdUndistort, Radial4StdDerivatives};
inline const Model kStdAna6{7, Anamorphic6StdSetup, Anamorphic6StdDistort, Anamorphic6StdUndistort,
                            Anamorphic6StdDerivatives};
inline const Model kStdMerged{8, Anamorphic6MergedStdSetup, Anamorphic6MergedStdDistort,
                              Anamorphic6MergedStdUndistort, Anamorphic6MergedStdDerivatives};

struct Coef {
    int index;
    double value;
};

// A record of the model's kind: coefficients at their defaults, then the given ones, set up.
inline std::unique_ptr<LensRec> MakeLens(const Model& m, double aspect, const std::vector<Coef>& coefs,
                                         double squeeze = 1.0) {
    auto lens = std::make_unique<LensRec>(aspect);
    lens->params.kind = m.kind;
    for (int i = 0; i < LensKindCoefCount(m.kind); ++i) lens->params.coef[i] = LensKindCoefDefault(m.kind, i);
    for (const Coef& c : coefs) lens->params.coef[c.index] = c.value;
    lens->params.squeeze = squeeze;
    m.setup(*lens);
    return lens;
}

// The callback's output; its validity flag into *valid when asked for.
inline Vec2 Apply(LensMapFn fn, const LensRec& lens, Vec2 p, int* valid = nullptr) {
    Vec2 out;
    int v = -1;
    fn(lens, out, p, 1.0, &v);
    if (valid) *valid = v;
    return out;
}

// Normalised point of a model point, and back.
inline Vec2 FromModel(double aspect, double X, double Y) {
    const double diag = std::sqrt(aspect * aspect + 1.0);
    return Vec2{X * diag / aspect, -Y * diag};
}
inline Vec2 ToModel(double aspect, Vec2 p) {
    const double diag = std::sqrt(aspect * aspect + 1.0);
    return Vec2{p.x * aspect / diag, -p.y / diag};
}

// A parameter set of one kind.
struct LensCase {
    const Model* model;
    double aspect;
    double squeeze;
    std::vector<Coef> coefs;
};

// Shape coefficients of both sixth-order factors (indices 0-17), small enough to keep the
// frame inside the fold.
inline const std::vector<Coef> kAnaShape = {
    {0, -0.05},   {1, 0.02},   {2, 0.01},      {3, -0.005}, {4, 0.004},  {5, 0.002},  {6, -0.001},
    {7, 0.001},   {8, -0.0005}, {9, -0.07},    {10, -0.01}, {11, 0.015}, {12, 0.004}, {13, -0.003},
    {14, -0.001}, {15, 0.002}, {16, -0.0008}, {17, 0.0006}};

inline std::vector<Coef> With(std::vector<Coef> a, const std::vector<Coef>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The derivative callback at a few points against central differences of the forward
// callback: its output is the forward output, it fills the 2 x 2 point partials and columns
// 0 to n - 1 of the coefficient partials, honours both strides and writes nothing else.
inline void CheckDerivatives(const LensCase& c) {
    const double h = 1e-6, sentinel = 12345.0;
    const auto near = [](double analytic, double numeric) {
        return std::fabs(analytic - numeric) <= 1e-7 * (1.0 + std::fabs(analytic));
    };
    const Model& m = *c.model;
    auto lens = MakeLens(m, c.aspect, c.coefs, c.squeeze);
    const int n = LensKindCoefCount(m.kind), stride = n + 3;
    for (Vec2 p : {Vec2{0.37, -0.52}, Vec2{-0.81, 0.66}, Vec2{0.05, 0.9}, Vec2{0.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        double pp[2 * 3], cp[2 * 26];
        std::fill(std::begin(pp), std::end(pp), sentinel);
        std::fill(std::begin(cp), std::end(cp), sentinel);
        Vec2 out;
        m.derivatives(*lens, 7, p, out, 1.0, DMatView::Init(pp, 2, 2, 3), DMatView::Init(cp, 2, n, stride));
        const Vec2 f = Apply(m.distort, *lens, p);
        EXPECT_EQ(out.x, f.x);
        EXPECT_EQ(out.y, f.y);

        const Vec2 ax[2] = {{h, 0.0}, {0.0, h}};
        for (int k = 0; k < 2; ++k) {
            const Vec2 a = Apply(m.distort, *lens, Vec2{p.x + ax[k].x, p.y + ax[k].y});
            const Vec2 b = Apply(m.distort, *lens, Vec2{p.x - ax[k].x, p.y - ax[k].y});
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

// Forward then inverse over an 11 x 11 grid on [-1, 1]^2: both flags 1, the inverse giving
// the point back to 1e-10, and some point moved by more than 0.01.
inline void CheckRoundTripOnAGrid(const LensCase& c) {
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
    EXPECT_GT(moved, 0.01);
}

// At default coefficients the closed-form direction maps points onto themselves, and the
// solved one gives model points back up to a larger component of about 4.8 but not 4.9 (24
// clamped steps of 0.1 from half the target).
inline void CheckDefaultsAreTheIdentity(const LensRec& lens, double aspect, LensMapFn closed, LensMapFn solved) {
    for (Vec2 p : {Vec2{0.3, -0.7}, Vec2{-1.0, 1.0}, Vec2{0.0, 0.0}}) {
        int valid;
        const Vec2 o = Apply(closed, lens, p, &valid);
        EXPECT_NEAR(o.x, p.x, 1e-15);
        EXPECT_NEAR(o.y, p.y, 1e-15);
        EXPECT_EQ(valid, 1);
    }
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

// A lens of one coefficient, with the axis of the model plane along which it folds.
struct FoldCase {
    const Model* model;
    Coef coef;
    Vec2 axis;
};
// A radius along that axis and the validity flags expected there.
struct FoldRadius {
    double r;
    int forward, inverse;
};

// At the model point r * axis of a square frame for each radius: the forward and the
// inverse callback's validity flags.
inline void CheckFoldFlags(const FoldCase& c, std::span<const FoldRadius> radii) {
    SCOPED_TRACE(c.model->kind);
    auto lens = MakeLens(*c.model, 1.0, {c.coef});
    for (const FoldRadius& r : radii) {
        const Vec2 p = FromModel(1.0, r.r * c.axis.x, r.r * c.axis.y);
        int valid;
        Apply(c.model->distort, *lens, p, &valid);
        EXPECT_EQ(valid, r.forward) << r.r;
        Apply(c.model->undistort, *lens, p, &valid);
        EXPECT_EQ(valid, r.inverse) << r.r;
    }
}

// A lens whose outward test is checked near its fold, with its centre (HCTR, VCTR).
struct OutwardCase {
    const Model* model;
    std::vector<Coef> coefs;
    double hctr, vctr;
};

// Over the 3000 doubles below t0 and the 3000 from t0 up, how often the callback's validity
// flag at at(t) differs from outward(at(t)).
template <class At, class Outward>
int FlagMismatchesAround(LensMapFn fn, const LensRec& lens, double t0, At&& at, Outward&& outward) {
    double t = t0;
    for (int i = 0; i < 3000; ++i) t = std::nextafter(t, 0.0);
    int mismatches = 0;
    for (int i = 0; i < 6000; ++i, t = std::nextafter(t, 2.0)) {
        int valid;
        Apply(fn, lens, at(t), &valid);
        mismatches += valid != (outward(at(t)) ? 1 : 0);
    }
    return mismatches;
}

// Along the ray t (ax, ay), t in [lo, hi], the last t at which the forward flag `ref` gives is
// still 1 (ref valid at lo, not at hi), found by bisection to the last bit.
template <class Ref>
double LastValidAlong(Ref&& ref, Vec2 axis, double lo, double hi) {
    while (true) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) return lo;
        (ref(Vec2{mid * axis.x, mid * axis.y}) ? lo : hi) = mid;
    }
}

}  // namespace lensmodeltest
