/*
 * Checks the cubic spline routines against hand-worked values, known curves and each other. A
 * setup call first fills the table of second derivatives, and the evaluation calls then need that
 * table together with the same x and y. Separate tests cover natural, piecewise and periodic
 * splines, slopes, straight-line interpolation and the tridiagonal solvers. Tables of zero, one or
 * two points are included, since they take their own paths.
 */
#include "base/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

}  // namespace

TEST(Spline, NaturalSplineGoldenValues) {
    const double x[] = {0, 1, 2}, y[] = {0, 1, 0};
    double y2[3];
    SplineSetup(x, y, 3, y2);
    EXPECT_EQ(y2[0], 0.0);
    // The middle equation is (1 + 1) / 3 * y2 = -1 - 1, so y2 = -3. At 0.5 the chord gives 0.5 and
    // the cubic term adds (0.125 - 0.5) * -3 / 6 = 0.1875, hence 0.6875.
    EXPECT_DOUBLE_EQ(y2[1], -3.0);
    EXPECT_EQ(y2[2], 0.0);
    EXPECT_DOUBLE_EQ(SplineEval(x, y, y2, 3, 0.5), 0.6875);
    EXPECT_DOUBLE_EQ(SplineEval(x, y, y2, 3, 1.5), 0.6875);
}

TEST(Spline, ClampsAtEndsAndHitsKnotsExactly) {
    const double x[] = {-1, 0.5, 2, 3.25, 7}, y[] = {4, -2, 0.3, 9, 1};
    double y2[5];
    SplineSetup(x, y, 5, y2);
    // Outside the table the end value is held; the end cubic is not continued.
    EXPECT_EQ(SplineEval(x, y, y2, 5, -100), 4);
    EXPECT_EQ(SplineEval(x, y, y2, 5, -1), 4);
    EXPECT_EQ(SplineEval(x, y, y2, 5, 7), 1);
    EXPECT_EQ(SplineEval(x, y, y2, 5, 1e9), 1);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(SplineEval(x, y, y2, 5, x[k]), y[k]) << k;

    // Point and vector forms apply the same cubic per component.
    double pts[10], pts2[10], vecs[15], vecs2[15];
    for (int k = 0; k < 5; ++k) {
        // The curve is linear in y and y2 together, so negating or scaling both must do the same
        // to the result. That gives the expected components without a second table.
        pts[2 * k] = y[k], pts[2 * k + 1] = -y[k];
        pts2[2 * k] = y2[k], pts2[2 * k + 1] = -y2[k];
        for (int c = 0; c < 3; ++c) vecs[3 * k + c] = y[k] * (c + 1), vecs2[3 * k + c] = y2[k] * (c + 1);
    }
    for (double v : {-2.0, 0.0, 1.7, 3.25, 6.9, 8.0}) {
        double s = SplineEval(x, y, y2, 5, v);
        Vec2 p = SplineEvalPoint2(x, pts, pts2, 5, v);
        Vec3 q = SplineEvalVec3(x, vecs, vecs2, 5, v);
        EXPECT_EQ(p.x, s);
        EXPECT_EQ(p.y, -s);
        EXPECT_EQ(q.x, s);
        EXPECT_DOUBLE_EQ(q.z, 3 * s);
    }
}

TEST(Spline, SmallTables) {
    const double x[] = {1, 3}, y[] = {2, 6};
    // Filled with 7 so that the zeros checked below must have been written by the setup.
    double y2[2] = {7, 7};
    SplineSetup(x, y, 2, y2);
    EXPECT_EQ(y2[0], 0.0);
    EXPECT_EQ(y2[1], 0.0);
    EXPECT_DOUBLE_EQ(SplineEval(x, y, y2, 2, 2.5), 5.0);  // the straight line
    // A single point gives a constant curve, and no points give 0.
    EXPECT_EQ(SplineEval(x, y, y2, 1, 100), 2.0);
    EXPECT_EQ(SplineEval(x, y, y2, 0, 2), 0.0);
    Vec3 z = SplineEvalVec3(x, y, y2, 0, 2);
    EXPECT_TRUE(Vec3::Equal(z, Vec3{0, 0, 0}));
    y2[0] = 5;
    SplineSetup(x, y, 0, y2);  // writes nothing
    EXPECT_EQ(y2[0], 5.0);
}

TEST(Spline, PiecesRestartAtRepeatedX) {
    const double x[] = {0, 1, 2, 2, 3, 4}, y[] = {0, 1, 0, 5, 2, 8};
    double y2[6], first[3], second[3];
    SplineSetupPieces(x, y, 6, y2);
    SplineSetup(x, y, 3, first);
    SplineSetup(x + 3, y + 3, 3, second);
    // Each half must equal a spline set up on its own, so nothing leaks across the repeated x.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(y2[k], first[k]);
        EXPECT_EQ(y2[3 + k], second[k]);
    }
    EXPECT_EQ(SplineEval(x, y, y2, 6, 2.0), 5.0);  // the new piece starts at the repeat

    // A repeat of the first abscissa splits too, instead of filling the piece with NaN.
    const double xs[] = {0, 0, 1, 2, 3}, ys[] = {1, 2, 0, 4, 1};
    double ys2[5];
    SplineSetupPieces(xs, ys, 5, ys2);
    for (double v : ys2) EXPECT_TRUE(std::isfinite(v));
    double rest[4];
    SplineSetup(xs + 1, ys + 1, 4, rest);
    // The first piece is the lone point at index 0; the other four must match a spline of their
    // own.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ys2[1 + k], rest[k]);
    EXPECT_TRUE(std::isfinite(SplineEval(xs, ys, ys2, 5, 0.5)));
}

TEST(Spline, SlopeCodes) {
    const double x[] = {0, 2}, y[] = {1, 5}, y2[] = {0, 0};
    const struct {
        double v;
        int code;
    } cases[] = {{-1, 2}, {0, 2}, {1, 1}, {2, 3}, {3, 3}};
    // The code is 2 at or before the first point, 3 at or past the last and 1 between them. The
    // slope is (5 - 1) / 2 = 2 in all of them, so outside the table the end slope is reported.
    for (const auto& c : cases) {
        double s = 0;
        EXPECT_EQ(SplineSlope(x, y, y2, 2, c.v, &s), c.code) << c.v;
        EXPECT_DOUBLE_EQ(s, 2.0) << c.v;
    }
    double s = 9;
    EXPECT_EQ(SplineSlope(x, y, y2, 0, 1, &s), -1);
    // Without points the output is left as it was, while a single point sets it to 0.
    EXPECT_EQ(s, 9.0);
    EXPECT_EQ(SplineSlope(x, y, y2, 1, 1, &s), 0);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(SplineSlope(x, y, y2, 2, 1, nullptr), 1);

    // Inside and at the ends the slope is the derivative of the evaluated curve.
    const double xc[] = {0, 1, 2.5, 3, 5}, yc[] = {0, 2, -1, 1, 0};
    double yc2[5];
    SplineSetup(xc, yc, 5, yc2);
    for (double v : {0.3, 1.0, 2.0, 2.75, 4.9}) {
        const double h = 1e-6;
        // A central difference, whose error shrinks with the square of h. Every v is at least h
        // inside the table, so no sample falls on the clamped part.
        double fd = (SplineEval(xc, yc, yc2, 5, v + h) - SplineEval(xc, yc, yc2, 5, v - h)) / (2 * h);
        EXPECT_EQ(SplineSlope(xc, yc, yc2, 5, v, &s), 1);
        EXPECT_NEAR(s, fd, 1e-6) << v;
    }
    SplineSlope(xc, yc, yc2, 5, 0, &s);
    // At the ends only a one-sided difference is possible, as the curve is flat beyond them. It is
    // less exact, hence the wider tolerance.
    EXPECT_NEAR(s, (SplineEval(xc, yc, yc2, 5, 1e-7) - yc[0]) / 1e-7, 1e-5);
    SplineSlope(xc, yc, yc2, 5, 5, &s);
    EXPECT_NEAR(s, (yc[4] - SplineEval(xc, yc, yc2, 5, 5 - 1e-7)) / 1e-7, 1e-5);
}

TEST(Spline, Periodic) {
    const int n = 12;
    const double P = 2 * kPi;
    // There is one more x than y: x[n] closes the period, and its value is that of point 0.
    double x[n + 1], y[n], y2[n];
    for (int i = 0; i <= n; ++i) x[i] = P * i / n;
    for (int i = 0; i < n; ++i) y[i] = std::sin(x[i]);
    SplineSetupPeriodic(x, y, n, y2);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(y2[i], -y[i], 0.03) << i;  // the second derivative of sine

    // A full period wraps back to the first knot, which is hit exactly.
    EXPECT_EQ(SplineEvalPeriodic(x, y, y2, n, P), y[0]);
    EXPECT_DOUBLE_EQ(SplineEvalPeriodic(x, y, y2, n, -P / 2), SplineEvalPeriodic(x, y, y2, n, P / 2));
    for (double v : {0.1, 1.0, 3.0, 6.2}) {
        EXPECT_NEAR(SplineEvalPeriodic(x, y, y2, n, v), std::sin(v), 2e-3) << v;
        EXPECT_NEAR(SplineEvalPeriodic(x, y, y2, n, v + 3 * P), SplineEvalPeriodic(x, y, y2, n, v), 1e-12);
    }
    // The last interval closes on the first point and stays smooth across the seam.
    EXPECT_NEAR(SplineEvalPeriodic(x, y, y2, n, P - 1e-9), y[0], 1e-8);

    // Far-away and infinite arguments end (an endless wrap before).
    EXPECT_TRUE(std::isfinite(SplineEvalPeriodic(x, y, y2, n, 1e300)));
    // Infinity has no place within a period, so NaN is expected instead of some arbitrary point.
    EXPECT_TRUE(std::isnan(SplineEvalPeriodic(x, y, y2, n, std::numeric_limits<double>::infinity())));
    EXPECT_EQ(SplineEvalPeriodic(x, y, y2, 1, 3.0), y[0]);
    EXPECT_EQ(SplineEvalPeriodic(x, y, y2, 0, 3.0), 0.0);
    const double zeroPeriod[] = {0, 0};
    EXPECT_EQ(SplineEvalPeriodic(zeroPeriod, y, y2, 1, 3.0), y[0]);
}

TEST(Spline, LinearInterp) {
    const double x[] = {0, 1, 3}, y[] = {10, 20, 0};
    const double cases[][2] = {{-5, 10}, {0, 10}, {0.5, 15}, {1, 20}, {2, 10}, {3, 0}, {9, 0}};
    // At 2, halfway from 1 to 3, the value is halfway from 20 to 0, so 10. Outside the table the
    // end values hold.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(LinearInterp(x, y, 3, c[0]), c[1]) << c[0];
    EXPECT_EQ(LinearInterp(x, y, 0, 1), 0.0);
    EXPECT_EQ(LinearInterp(x, y, 1, 2), 10.0);
}

TEST(Spline, TridiagonalSolvers) {
    // [2 1 0; 1 3 1; 0 1 4] u = (3, 5, 5) has u = (1, 1, 1).
    const double a[] = {0, 1, 1}, b[] = {2, 3, 4}, c[] = {1, 1, 0}, r[] = {3, 5, 5};
    double u[3];
    // The result is 1 when solved and 0 when a pivot is zero. a[0] and c[2] lie outside the
    // matrix.
    ASSERT_EQ(TridiagSolve(a, b, c, r, u, 3), 1);
    for (double v : u) EXPECT_NEAR(v, 1.0, 1e-15);
    const double b0[] = {0, 3, 4};
    // A zero first diagonal entry stops the solver at once, although other row orders might be
    // solvable.
    EXPECT_EQ(TridiagSolve(a, b0, c, r, u, 3), 0);
    const double bLate[] = {1, 1, 4};  // second pivot 1 - 1 * 1 = 0
    EXPECT_EQ(TridiagSolve(a, bLate, c, r, u, 3), 0);

    // Cyclic: compare against the dense matrix with both corners.
    const int n = 6;
    double ca[n], cb[n], cc[n], want[n], rhs[n], got[n];
    for (int i = 0; i < n; ++i) {
        ca[i] = 0.5 + 0.1 * i;
        // The diagonal outweighs the two other entries in every row (4 against 0.8 in the first, 9
        // against 2.8 in the last), so the system has one solution and is well conditioned.
        cb[i] = 4 + i;
        cc[i] = -0.3 * (i + 1);
        want[i] = std::cos(i + 1.0);
    }
    for (int i = 0; i < n; ++i) {
        int prev = (i + n - 1) % n, next = (i + 1) % n;
        // The wrapped indices put the corners in: row 0 uses want[5] through ca[0], and row 5 uses
        // want[0] through cc[5].
        rhs[i] = ca[i] * want[prev] + cb[i] * want[i] + cc[i] * want[next];
    }
    ASSERT_EQ(CyclicTridiagSolve(ca, cb, cc, rhs, got, n), 1);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], 1e-13) << i;
}
