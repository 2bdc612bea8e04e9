// Conformance of every lens kind through the prepared record: round trips on a grid, the
// derivative callbacks against central differences, and what each callback may write.
#include "lens/lensmodels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "lens/lenskind.h"
#include "lens/lensrec.h"

namespace {

struct LensCase {
    std::string name;
    LensParams params;
    double aspect;
    double f;
};

LensParams Advanced(int kind, std::initializer_list<double> coefs, double squeeze = 1.0) {
    LensParams p;
    p.kind = kind;
    int i = 0;
    for (double c : coefs) p.coef[i++] = c;
    EXPECT_EQ(i, LensKindCoefCount(kind)) << kind;
    p.squeeze = squeeze;
    return p;
}

// Representative, non-trivial coefficients for every kind.
std::vector<LensCase> Cases() {
    std::vector<LensCase> out;
    LensParams classic;
    classic.quadratic = -0.06;
    classic.cubic = 0.012;
    classic.quartic = 0.004;
    classic.centreU = 0.01;
    classic.centreV = -0.02;
    classic.eccentricitySq = 0.9;
    classic.vscale = 1.04;
    out.push_back({"classic", classic, 1.5, 1.4});
    LensParams quad;
    quad.quadratic = -0.03;  // the corners stay inside the fold in both directions
    quad.centreU = 0.02;
    quad.zoomScaled = 1;
    out.push_back({"classic quadratic", quad, 1.7777777777777777, 1.2});

    const std::initializer_list<double> radial4 = {-0.05, 0.01, -0.008, 0.012, 0.002, -0.003, 0.01, -0.015};
    const std::initializer_list<double> anamorphic6 = {
        -0.05, 0.012,  0.006, 0.002,  -0.001, 0.001,  0.0005,  -0.0004, 0.0002,   // CX
        -0.04, -0.01,  0.004, -0.002, 0.0015, 0.0008, -0.0003, 0.0002,  -0.0001,  // CY
        0.01,  -0.012, 1.03,  0.97,   0.02};
    const std::initializer_list<double> squash = {-0.05, 0.012, 0.004, 0.9, 1.05, 0.01, -0.02};
    const std::initializer_list<double> merged = {-0.05,   0.012,  0.006, 0.002, -0.001, 0.001, 0.0005,
                                                  -0.0004, 0.0002, 0.012, -0.01, 1.02,   0.98,  -0.03};
    const std::initializer_list<double> fisheye = {0.02, -0.005, 0.001, 0.0002, 1.1, 0.9, 0.01, -0.012};
    out.push_back({"radial 4", Advanced(2, radial4), 1.5, 1.0});
    out.push_back({"anamorphic 6", Advanced(3, anamorphic6, 1.3), 1.5, 1.0});
    out.push_back({"radial squash", Advanced(4, squash), 1.5, 1.0});
    out.push_back({"merged", Advanced(5, merged, 1.3), 1.5, 1.0});
    out.push_back({"std radial 4", Advanced(6, radial4), 1.5, 1.0});
    out.push_back({"std anamorphic 6", Advanced(7, anamorphic6, 1.3), 1.5, 1.0});
    out.push_back({"std merged", Advanced(8, merged, 1.3), 1.5, 1.0});
    for (int kind = 9; kind <= 12; ++kind) out.push_back({LensKindName(kind), Advanced(kind, fisheye), 1.5, 1.2});
    return out;
}

std::vector<Vec2> Grid(int n, double extent) {
    std::vector<Vec2> pts;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            pts.push_back(Vec2{extent * (2.0 * i / (n - 1) - 1.0), extent * (2.0 * j / (n - 1) - 1.0)});
    return pts;
}

double Dist(const Vec2& a, const Vec2& b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(LensModels, RoundTripsOnAGrid) {
    for (const LensCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        LensRec lens(c.params, c.aspect);
        ASSERT_TRUE(lens.HasDistortion());
        int checked = 0, total = 0;
        for (const Vec2& p : Grid(21, 1.0)) {
            ++total;
            // Undistorted -> distorted -> undistorted.
            Vec2 d, u;
            int vd = -1, vu = -1;
            lens.Distort(d, p, c.f, &vd);
            lens.Undistort(u, d, c.f, &vu);
            ASSERT_TRUE(vd == 0 || vd == 1);
            ASSERT_TRUE(vu == 0 || vu == 1);
            if (vd && vu) {
                ++checked;
                EXPECT_LT(Dist(u, p), 1e-7) << p.x << " " << p.y;
            }
            // And the other way round.
            lens.Undistort(u, p, c.f, &vu);
            lens.Distort(d, u, c.f, &vd);
            if (vd && vu) {
                EXPECT_LT(Dist(d, p), 1e-7) << p.x << " " << p.y;
            }
        }
        // The coefficients are mild: nearly every point of the image maps both ways.
        EXPECT_GT(checked, total * 9 / 10);
    }
}

// With every coefficient at its default, the models themselves (run after Prepare) leave
// points where they are; only the fisheyes bend rays.
TEST(LensModels, NeutralModelsRunAsIdentity) {
    for (int kind = 1; kind <= 8; ++kind) {
        SCOPED_TRACE(kind);
        LensParams p;
        p.kind = kind;
        for (int i = 0; i < LensKindCoefCount(kind); ++i) p.coef[i] = LensKindCoefDefault(kind, i);
        LensRec lens(p, 1.5);
        ASSERT_EQ(lens.identity, 1);
        lens.Prepare();
        for (const Vec2& pt : Grid(7, 1.0)) {
            Vec2 d, u;
            int vd = 0, vu = 0;
            lens.Distort(d, pt, 1.0, &vd);
            lens.Undistort(u, pt, 1.0, &vu);
            EXPECT_EQ(vd, 1);
            EXPECT_EQ(vu, 1);
            EXPECT_LT(Dist(d, pt), 1e-9);
            EXPECT_LT(Dist(u, pt), 1e-9);
        }
    }
    LensParams fish;
    fish.kind = 10;
    for (int i = 0; i < 8; ++i) fish.coef[i] = LensKindCoefDefault(10, i);
    LensRec lens(fish, 1.0);
    EXPECT_EQ(lens.identity, 0);
    EXPECT_EQ(lens.quadraticOnly, 1);  // no angle polynomial
}

constexpr double kSentinel = -12345.678;

// A 2 x cols view inside storage with extra columns and a wider row, all set to the sentinel.
struct SentinelView {
    std::vector<double> store;
    DMatView view;
    int cols, stride;
    SentinelView(int c, int extraCols, int extraStride)
        : store(size_t(2 * (c + extraCols + extraStride)), kSentinel),
          cols(c + extraCols),
          stride(c + extraCols + extraStride) {
        view = DMatView::Init(store.data(), 2, c + extraCols, stride);
    }
    double At(int r, int col) const { return store[size_t(r * stride + col)]; }
    // Every element outside columns 0 .. n-1 of both rows still holds the sentinel.
    bool UntouchedBeyond(int n) const {
        for (int r = 0; r < 2; ++r)
            for (int col = 0; col < stride; ++col)
                if (col >= n && store[size_t(r * stride + col)] != kSentinel) return false;
        return true;
    }
};

TEST(LensModels, ClassicDerivativesWriteNothing) {
    for (const LensCase& c : Cases()) {
        if (c.params.kind != 1) continue;
        LensRec lens(c.params, c.aspect);
        SentinelView point(2, 0, 3), coefs(1, 22, 3);
        Vec2 out{kSentinel, kSentinel};
        lens.Derivatives(3, Vec2{0.4, -0.3}, out, c.f, point.view, coefs.view);
        EXPECT_TRUE(Vec2::Equal(out, Vec2{kSentinel, kSentinel})) << c.name;
        EXPECT_TRUE(point.UntouchedBeyond(0)) << c.name;
        EXPECT_TRUE(coefs.UntouchedBeyond(0)) << c.name;
    }
}

// Central differences of the forward mapping, in the point and in each coefficient.
TEST(LensModels, DerivativesMatchCentralDifferences) {
    const double h = 1e-6;
    for (const LensCase& c : Cases()) {
        if (c.params.kind == 1) continue;
        SCOPED_TRACE(c.name);
        const int n = LensKindCoefCount(c.params.kind);
        LensRec lens(c.params, c.aspect);
        lens.Prepare();
        auto forward = [&](const LensParams& p, Vec2 in, int* valid) {
            LensRec r(p, c.aspect);
            r.Prepare();
            Vec2 out;
            r.Distort(out, in, c.f, valid);
            return out;
        };
        int checked = 0;
        for (const Vec2& pt : Grid(7, 0.9)) {
            int valid = 0;
            Vec2 ref;
            lens.Distort(ref, pt, c.f, &valid);
            if (!valid) continue;
            ++checked;

            // Point partials in a 2 x 2 view with a row stride of 5; coefficient partials in
            // 2 x n with three spare columns and a stride two beyond those.
            SentinelView point(2, 0, 3), coefs(n, 3, 2);
            Vec2 out{kSentinel, kSentinel};
            lens.Derivatives(7, pt, out, c.f, point.view, coefs.view);
            EXPECT_NEAR(out.x, ref.x, 1e-12);
            EXPECT_NEAR(out.y, ref.y, 1e-12);
            EXPECT_TRUE(point.UntouchedBeyond(2));
            EXPECT_TRUE(coefs.UntouchedBeyond(n)) << "columns beyond the kind's count were written";

            auto check = [&](double got, double want, const char* what, int col, int row) {
                EXPECT_NEAR(got, want, 2e-6 * std::max(1.0, std::fabs(want)))
                    << what << " column " << col << " row " << row << " at (" << pt.x << ", " << pt.y << ")";
            };
            for (int axis = 0; axis < 2; ++axis) {
                Vec2 lo = pt, hi = pt;
                (axis == 0 ? lo.x : lo.y) -= h;
                (axis == 0 ? hi.x : hi.y) += h;
                Vec2 a, b;
                lens.Distort(a, lo, c.f);
                lens.Distort(b, hi, c.f);
                check(point.At(0, axis), (b.x - a.x) / (2 * h), "point", axis, 0);
                check(point.At(1, axis), (b.y - a.y) / (2 * h), "point", axis, 1);
            }
            for (int i = 0; i < n; ++i) {
                LensParams lo = c.params, hi = c.params;
                lo.coef[i] -= h;
                hi.coef[i] += h;
                int va = 0, vb = 0;
                const Vec2 a = forward(lo, pt, &va), b = forward(hi, pt, &vb);
                if (!va || !vb) continue;
                check(coefs.At(0, i), (b.x - a.x) / (2 * h), LensKindCoefName(c.params.kind, i), i, 0);
                check(coefs.At(1, i), (b.y - a.y) / (2 * h), LensKindCoefName(c.params.kind, i), i, 1);
            }
        }
        EXPECT_GT(checked, 40);
    }
}

// A classic lens whose only change is its centre is no identity: it shifts points by it.
TEST(LensModels, ClassicCentreAloneShifts) {
    LensParams p;
    p.centreU = 0.05;
    p.centreV = -0.03;
    LensRec lens(p, 1.5);
    EXPECT_EQ(lens.identity, 0);
    Vec2 d, u;
    int valid = 0;
    lens.Distort(d, Vec2{0.2, 0.3}, 1.0, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_DOUBLE_EQ(d.x, 0.25);
    EXPECT_DOUBLE_EQ(d.y, 0.27);
    lens.Undistort(u, Vec2{0.2, 0.3}, 1.0, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_DOUBLE_EQ(u.x, 0.15);
    EXPECT_DOUBLE_EQ(u.y, 0.33);
}

TEST(LensModels, NewtonInverseLimits) {
    auto identity = [](double X, double Y, double* g, double* j) {
        g[0] = X;
        g[1] = Y;
        j[0] = j[3] = 1.0;
        j[1] = j[2] = 0.0;
    };
    // Half the target, then clamped steps of 0.1: 24 of them reach 4.8 and no farther.
    double X = 9, Y = 9;
    EXPECT_EQ(NewtonInverse2D(0.0, 0.0, identity, X, Y), 1);
    EXPECT_EQ(X, 0.0);
    EXPECT_EQ(Y, 0.0);
    EXPECT_EQ(NewtonInverse2D(4.7, -1.0, identity, X, Y), 1);
    EXPECT_NEAR(X, 4.7, 1e-12);
    EXPECT_NEAR(Y, -1.0, 1e-12);
    EXPECT_EQ(NewtonInverse2D(0.3, -4.9, identity, X, Y), 0);
    // The 25th step lands on the target, but too late: the last iterate, reported invalid.
    EXPECT_NEAR(Y, -4.9, 1e-9);
    EXPECT_NEAR(X, 0.3, 1e-9);

    // The same limit through a neutral record that runs its model.
    for (int kind : {2, 3, 4, 5, 6, 7, 8}) {
        LensParams p;
        p.kind = kind;
        for (int i = 0; i < LensKindCoefCount(kind); ++i) p.coef[i] = LensKindCoefDefault(kind, i);
        LensRec lens(p, 1.0);
        lens.Prepare();
        const double perModelUnit = std::sqrt(2.0);  // aspect 1: x = X * diag
        Vec2 out;
        int near = 0, far = 0;
        const bool closedUndistort = kind >= 6;  // the Std. kinds solve in the forward direction
        if (closedUndistort) {
            lens.Distort(out, Vec2{4.7 * perModelUnit, 0.0}, 1.0, &near);
            lens.Distort(out, Vec2{4.9 * perModelUnit, 0.0}, 1.0, &far);
        } else {
            lens.Undistort(out, Vec2{4.7 * perModelUnit, 0.0}, 1.0, &near);
            lens.Undistort(out, Vec2{4.9 * perModelUnit, 0.0}, 1.0, &far);
        }
        EXPECT_EQ(near, 1) << kind;
        EXPECT_EQ(far, 0) << kind;
    }
}

// Each stopping rule, in its order, seen through maps that record the iterates.
TEST(LensModels, NewtonInverseStoppingRules) {
    struct Case {
        const char* what;
        double a00, a01, a10, a11;  // G = A (X, Y); the Jacobian the map reports
        double j00, j01, j10, j11;
        double tx, ty;
        int result;
        int calls;    // evaluations of the map
        double X, Y;  // the last iterate
    } cases[] = {
        // A linear map is solved by one exact step, then a zero step; a transposed or
        // misplaced Cramer term would need more and land elsewhere.
        {"linear", 2, 1, 0.5, 3, 2, 1, 0.5, 3, 0.05, -0.02, 1, 2, 0.17 / 5.5, -0.065 / 5.5},
        // The larger component of the step is clamped to 0.1, the direction kept.
        {"clamped", 1, 0, 0, 1, 1, 0, 0, 1, 4.0, 2.0, 1, 21, 4.0, 2.0},
        // A Jacobian that lies sends the step uphill: the error grows at the second look.
        {"diverges", 1, 0, 0, 1, -1, 0, 0, -1, 1.0, 0.0, 0, 2, 0.4, 0.0},
        // A starting error above 1e10 stops before any step.
        {"far", 1, 0, 0, 1, 1, 0, 0, 1, 3e5, 0.0, 0, 1, 1.5e5, 0.0},
        // Singular: no step.
        {"singular", 1, 1, 1, 1, 1, 1, 1, 1, 0.3, 0.1, 0, 1, 0.15, 0.05},
        // A vanishing Jacobian ends the search at once, as converged.
        {"flat", 1e-9, 0, 0, 1e-9, 1e-9, 0, 0, -1e-9, 0.3, 0.1, 1, 1, 0.15, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<double, double>> seen;
        auto map = [&](double X, double Y, double* g, double* j) {
            seen.emplace_back(X, Y);
            g[0] = c.a00 * X + c.a01 * Y;
            g[1] = c.a10 * X + c.a11 * Y;
            j[0] = c.j00;
            j[1] = c.j01;
            j[2] = c.j10;
            j[3] = c.j11;
        };
        double X = 9, Y = 9;
        EXPECT_EQ(NewtonInverse2D(c.tx, c.ty, map, X, Y), c.result);
        EXPECT_EQ(int(seen.size()), c.calls);
        EXPECT_NEAR(X, c.X, 1e-12);
        EXPECT_NEAR(Y, c.Y, 1e-12);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].first, 0.5 * c.tx);
        EXPECT_EQ(seen[0].second, 0.5 * c.ty);
        if (std::string(c.what) == "clamped") {
            ASSERT_GT(seen.size(), 2u);
            EXPECT_NEAR(seen[1].first, 2.1, 1e-15);
            EXPECT_NEAR(seen[1].second, 1.05, 1e-15);
        }
    }
}

}  // namespace
