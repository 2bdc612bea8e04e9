#include "numerics/nonlin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// A fit whose residuals, bounds and settings come from the test.
struct Fit : NonLin {
    std::function<void(const double* x, double* r)> model;
    double lo = -1, hi = 1;
    int mode = 1, maxIter = 60;
    double maxStep = 0.08;
    int held = -1;  // a parameter held fixed
    int calls = 0;
    std::vector<double> seen;  // x[0] at every call

    void Residuals() override {
        ++calls;
        seen.push_back(x.data[0]);
        model(x.data, r.data);
    }
    double LowerBound(int) override { return lo; }
    double UpperBound(int) override { return hi; }
    int DiffMode(int i) override { return i == held ? 0 : mode; }
    int MaxIterations() override { return maxIter; }
    double MaxStep() override { return maxStep; }
};

}  // namespace

TEST(NonLin, FitsAKnownFunctionWithEitherDifference) {
    // y = a exp(-b t) + c sampled at ten points, started away from (2, 0.3, 0.5).
    auto model = [](const double* p, double* r) {
        for (int t = 0; t < 10; ++t) r[t] = (2 * std::exp(-0.3 * t) + 0.5) - (p[0] * std::exp(-p[1] * t) + p[2]);
    };
    double firstColumn[2][10];
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Fit f;
        f.model = model;
        f.lo = -3;
        f.hi = 3;
        f.mode = mode;
        f.maxIter = 200;
        ASSERT_TRUE(f.SetSizes(3, 10));
        f.x.data[0] = 1.5;
        f.x.data[1] = 0.5;
        f.x.data[2] = 0.0;
        EXPECT_EQ(f.Solve(), 1);
        EXPECT_NEAR(f.x.data[0], 2.0, 1e-6);
        EXPECT_NEAR(f.x.data[1], 0.3, 1e-6);
        EXPECT_NEAR(f.x.data[2], 0.5, 1e-6);
        EXPECT_LT(f.finalRms, 1e-6);
        EXPECT_EQ(f.sv.rows, 3);
        // The Jacobian is the negated derivative in scaled units: the same for both modes.
        f.x.data[0] = 1.5;
        for (int i = 0; i < 3; ++i) f.u.data[i] = (f.x.data[i] - f.mid.data[i]) / f.half.data[i];
        f.ComputeJacobian();
        for (int j = 0; j < 10; ++j) firstColumn[mode - 1][j] = *f.J.ElemPtr(j, 0);
    }
    for (int j = 0; j < 10; ++j) {
        EXPECT_GT(firstColumn[0][j], 0.0);
        EXPECT_NEAR(firstColumn[0][j], firstColumn[1][j], 1e-4);
    }
}

TEST(NonLin, StepIsCappedThenClamped) {
    // r = 0.2 - x from 0: the step 0.2 is scaled by 0.4 to the cap 0.08.
    Fit f;
    f.model = [](const double* p, double* r) { r[0] = 0.2 - p[0]; };
    f.maxIter = 1;
    ASSERT_TRUE(f.SetSizes(1, 1));
    f.Solve();
    EXPECT_NEAR(f.step.data[0], 0.08, 1e-15);
    EXPECT_NEAR(f.x.data[0], 0.08, 1e-15);
    EXPECT_EQ(f.iteration, 2);

    // A step that would carry u past 1 ends exactly on the bound.
    Fit g;
    g.model = [](const double* p, double* r) { r[0] = 5 - p[0]; };
    g.maxIter = 1;
    g.maxStep = 1;
    ASSERT_TRUE(g.SetSizes(1, 1));
    g.x.data[0] = 0.95;
    g.Solve();
    EXPECT_EQ(g.x.data[0], 1.0);
}

TEST(NonLin, ZeroResidualStopsAtOnce) {
    Fit f;
    f.model = [](const double*, double* r) { r[0] = r[1] = 0; };
    f.lo = -4;
    f.hi = 2;
    ASSERT_TRUE(f.SetSizes(2, 2));
    f.x.data[0] = 0.3;
    f.x.data[1] = -1.7;
    EXPECT_EQ(f.Solve(), 1);
    EXPECT_EQ(f.iteration, 1);
    EXPECT_EQ(f.finalRms, 0.0);
    EXPECT_NEAR(f.x.data[0], 0.3, 1e-15);
    EXPECT_NEAR(f.x.data[1], -1.7, 1e-15);
}

TEST(NonLin, SixtyImprovingIterationsEndTheCounterAt61) {
    Fit f;
    f.model = [](const double* p, double* r) { r[0] = 0.9 - p[0]; };
    f.maxStep = 0.001;
    ASSERT_TRUE(f.SetSizes(1, 1));
    f.x.data[0] = -0.9;
    f.Solve();
    EXPECT_EQ(f.iteration, 61);
    // Per iteration: the point and one forward difference, then the full step.
    EXPECT_EQ(f.calls, 60 * 3);
    EXPECT_NEAR(f.x.data[0], -0.9 + 0.06, 1e-12);
}

TEST(NonLin, HeldParameterKeepsItsValue) {
    Fit f;
    f.model = [](const double* p, double* r) {
        r[0] = 0.5 - p[0] - p[1];
        r[1] = 0.1 - p[0];
    };
    f.held = 1;
    ASSERT_TRUE(f.SetSizes(2, 2));
    f.x.data[0] = 0.0;
    f.x.data[1] = 0.25;
    f.Solve();
    EXPECT_NEAR(f.x.data[1], 0.25, 1e-15);
    EXPECT_EQ(*f.J.ElemPtr(0, 1), 0.0);
    EXPECT_NEAR(f.x.data[0], (0.25 + 0.1) / 2, 1e-6);
}

TEST(NonLin, RefusedSizesLeaveAnEmptyFit) {
    Fit f;
    f.model = [](const double*, double*) {};
    EXPECT_FALSE(f.SetSizes(0, 3));
    EXPECT_FALSE(f.SetSizes(3, -1));
    EXPECT_FALSE(f.SetSizes(70000, 70000));
    EXPECT_EQ(f.Solve(), 1);
    EXPECT_EQ(f.calls, 0);
    EXPECT_EQ(f.x.data, nullptr);
}

TEST(NonLin, OvershootingStepBacktracksByFactorsOf081) {
    // r = atan(5 (x - 0.3)) from -0.5 on (-10, 10): the full step lands near 4, worse than the
    // start; the trials at 0.81^k of the step improve up to k = 8 and rise at k = 9, which ends
    // them, and the point of k = 8 is taken.
    Fit f;
    f.model = [](const double* p, double* r) { r[0] = std::atan(5 * (p[0] - 0.3)); };
    f.lo = -10;
    f.hi = 10;
    f.maxStep = 1;
    f.maxIter = 1;
    ASSERT_TRUE(f.SetSizes(1, 1));
    f.x.data[0] = -0.5;
    f.Solve();
    const double u0 = f.uSaved.data[0], s = f.step.data[0];
    ASSERT_GT(u0 + s, 0.4);                  // the full step overshoots the root at 0.03
    ASSERT_EQ(f.seen.size(), 2u + 1u + 9u);  // Jacobian, full step, nine trials
    double factor = 1.0, taken = 0.0;
    for (size_t t = 0; t < 9; ++t) {
        factor *= 0.81;
        EXPECT_EQ(f.seen[3 + t], 10 * (u0 + factor * s)) << t;
        if (t == 7) taken = factor;
    }
    EXPECT_EQ(f.x.data[0], 10 * (u0 + taken * s));
    EXPECT_LT(std::fabs(std::atan(5 * (f.x.data[0] - 0.3))), 0.2);
}
