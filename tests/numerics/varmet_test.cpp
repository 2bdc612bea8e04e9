#include "numerics/varmet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

// A minimisation whose objective, bounds and settings come from the test.
struct Min : VarMet {
    std::function<double(const double*)> objective;
    std::vector<double> lo, hi;
    std::vector<int> modes;
    double eps = 3e-8, step = 0.01;
    int maxIter = 60, restarts = 3;
    int calls = 0;
    std::vector<std::vector<double>> points;  // every point evaluated

    double LowerBound(int i) override { return lo[size_t(i)]; }
    double UpperBound(int i) override { return hi[size_t(i)]; }
    int DiffMode(int i) override { return modes.empty() ? 1 : modes[size_t(i)]; }
    double Evaluate() override {
        ++calls;
        points.emplace_back(x, x + n);
        return objective(x);
    }
    double Eps() override { return eps; }
    double MaxStep() override { return step; }
    int MaxIterations() override { return maxIter; }
    int MaxRestarts() override { return restarts; }
};

}  // namespace

TEST(VarMet, SetupCarvesOneBlock) {
    Min m;
    m.lo = {-1, -2, 0};
    m.hi = {1, 2, 4};
    m.objective = [](const double*) { return 0.0; };
    ASSERT_TRUE(m.Setup(3));
    EXPECT_EQ(m.x, m.block);
    EXPECT_EQ(m.H - m.block, 33);  // 3 * (3 + 11) = 42 doubles, H the last 9
    EXPECT_EQ(m.gTemp - m.block, 30);
    EXPECT_EQ(m.half[1], 2.0);
    EXPECT_EQ(m.mid[2], 2.0);
    EXPECT_EQ(m.x[2], 0.0);
    EXPECT_EQ(m.h, 4e-5);
    EXPECT_EQ(m.calls, 0);  // no objective during Setup
    EXPECT_DOUBLE_EQ(m.StepTolerance(), 1.2e-7);
    m.eps = 1e-6;
    EXPECT_DOUBLE_EQ(m.StepTolerance(), 4e-6);
    EXPECT_EQ(m.HessianAt(2, 1), m.H + 7);
    ASSERT_TRUE(m.Setup(1));  // again with another size: the old block is freed
    EXPECT_EQ(m.H - m.block, 11);
}

TEST(VarMet, ConvergesOnBoundedAndUnboundedMinima) {
    struct Case {
        const char* name;
        std::function<double(const double*)> f;
        std::vector<double> lo, hi, start, want;
        double step;
        int maxIter;
        double tol;
        int mode;
    };
    const Case cases[] = {
        {"quadratic",
         [](const double* x) { return (x[0] - 0.3) * (x[0] - 0.3) + 2 * (x[1] + 0.2) * (x[1] + 0.2); },
         {-1, -1},
         {1, 1},
         {-0.5, 0.5},
         {0.3, -0.2},
         0.01,
         60,
         1e-3,
         1},
        {"outside the bounds",
         [](const double* x) { return (x[0] - 3) * (x[0] - 3) + 1; },
         {-1},
         {1},
         {0},
         {3},
         0.5,
         60,
         1e-3,
         1},
        {"Rosenbrock",
         [](const double* x) { return 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]); },
         {-2, -2},
         {2, 2},
         {-1.2, 1},
         {1, 1},
         0.1,
         200,
         1e-3,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Min m;
        m.objective = c.f;
        m.lo = c.lo;
        m.hi = c.hi;
        m.step = c.step;
        m.maxIter = c.maxIter;
        const int n = int(c.lo.size());
        m.modes.assign(size_t(n), c.mode);
        ASSERT_TRUE(m.Setup(n));
        for (int i = 0; i < n; ++i) m.x[i] = c.start[size_t(i)];
        EXPECT_EQ(m.Minimize(), 1);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(m.x[i], c.want[size_t(i)], c.tol) << i;
    }
}

TEST(VarMet, FirstDirectionIsTheCappedNegativeGradient) {
    Min m;
    m.objective = [](const double* x) { return 3 * x[0] * x[0] + x[1] * x[1]; };
    m.lo = {-1, -1};
    m.hi = {1, 1};
    ASSERT_TRUE(m.Setup(2));
    m.x[0] = 0.5;
    m.x[1] = 0.5;
    m.Minimize();
    // The point, two forward differences, then the first trial of the line search.
    ASSERT_GT(m.points.size(), 3u);
    const std::vector<double>& trial = m.points[3];
    EXPECT_NEAR(trial[0], 0.5 - 0.01, 1e-12);
    EXPECT_NEAR(trial[1], 0.5 - 0.01 / 3, 1e-6);
}

TEST(VarMet, NeverConvergingMakes240LineSearches) {
    // Unbounded below: every line search succeeds at once and nothing converges.
    Min m;
    m.objective = [](const double* x) { return -(x[0] + x[1]); };
    m.lo = {-1, -1};
    m.hi = {1, 1};
    ASSERT_TRUE(m.Setup(2));
    EXPECT_EQ(m.Minimize(), 0);
    // 4 passes of one gradient (3 evaluations), then 60 x (one trial + one gradient).
    EXPECT_EQ(m.calls, 4 * (3 + 60 * (1 + 3)));
    EXPECT_EQ(m.pass, 4);
}

TEST(VarMet, HeldVariableStaysFixed) {
    Min m;
    m.objective = [](const double* x) {
        return (x[0] - 0.2) * (x[0] - 0.2) + (x[1] - 0.9) * (x[1] - 0.9) + x[0] * x[1];
    };
    m.lo = {-1, -1};
    m.hi = {1, 1};
    m.modes = {1, 0};
    ASSERT_TRUE(m.Setup(2));
    m.x[0] = -0.5;
    m.x[1] = 0.4;
    EXPECT_EQ(m.Minimize(), 1);
    EXPECT_EQ(m.x[1], 0.4);
    for (const std::vector<double>& p : m.points) ASSERT_EQ(p[1], 0.4);
    EXPECT_EQ(*m.HessianAt(1, 1), 1.0);
    EXPECT_EQ(*m.HessianAt(1, 0), 0.0);
    EXPECT_NEAR(m.x[0], 0.2 - 0.4 / 2, 1e-3);
}

TEST(VarMet, UphillDirectionIsReversed) {
    Min m;
    m.objective = [](const double* x) { return x[0]; };
    m.lo = {-1};
    m.hi = {1};
    ASSERT_TRUE(m.Setup(1));
    double p[1] = {0.5}, xi[1] = {0.005}, out[1];
    const double f0 = m.Gradient(p);
    m.maxStep = 0.01;
    m.LineSearch(p, f0, xi, out);
    EXPECT_LT(xi[0], 0.0);
    EXPECT_NEAR(out[0], 0.495, 1e-15);
    EXPECT_LT(m.f, f0);
}

TEST(VarMet, CubicWithoutRealRootHalvesTheStep) {
    // Trials at 1 and 0.5 on the cubic -a^3/3 + 0.99 a^2 - a: the model's slope never reaches
    // zero, so the cubic step has no root.
    auto c = [](double a) { return -a * a * a / 3 + 0.99 * a * a - a; };
    EXPECT_EQ(VarMet::BacktrackStep(0.5, 1.0, c(0.5), c(1.0), 0.0, -1.0), 0.25);
    // With a root the cubic's minimiser is taken: here 0.6 from the model 0.5 a^3 ... fitted
    // exactly, capped at half the step.
    auto r = [](double a) { return 2 * a * a * a + 1.5 * a * a - a; };
    const double next = VarMet::BacktrackStep(0.5, 1.0, r(0.5), r(1.0), 0.0, -1.0);
    EXPECT_NEAR(next, std::min((std::sqrt(1.5 * 1.5 + 6.0 * 1.0) - 1.5) / 6.0, 0.25), 1e-12);
    // After the first trial, the quadratic model.
    EXPECT_DOUBLE_EQ(VarMet::BacktrackStep(1.0, 0.0, 1.0, 0.0, 0.0, -1.0), 0.25);
}

TEST(VarMet, LineSearchNeverEndsAboveItsStart) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1, 1);
    for (int t = 0; t < 300; ++t) {
        const double A = 3 * d(rng), w = 20 * std::fabs(d(rng)) + 1, c = d(rng), ph = 3 * d(rng);
        Min m;
        m.objective = [=](const double* x) {
            return A * std::sin(w * x[0] + ph) + c * x[0] * x[0] + 0.1 * x[1] * x[1];
        };
        m.lo = {-1, -1};
        m.hi = {1, 1};
        ASSERT_TRUE(m.Setup(2));
        double p[2] = {d(rng), d(rng)}, xi[2] = {d(rng), d(rng)}, out[2];
        const double f0 = m.Gradient(p);
        m.maxStep = 0.5;
        m.LineSearch(p, f0, xi, out);
        ASSERT_LE(m.EvalScaled(out), f0) << t;
    }
}

TEST(VarMet, RefusedSizesLeaveAnEmptyMinimisation) {
    Min m;
    m.objective = [](const double*) { return 0.0; };
    EXPECT_FALSE(m.Setup(0));
    EXPECT_FALSE(m.Setup(50000));
    EXPECT_EQ(m.block, nullptr);
    EXPECT_EQ(m.Minimize(), 0);
    EXPECT_EQ(m.calls, 0);
}

TEST(VarMet, EqualBoundsHoldTheVariable) {
    Min m;
    m.objective = [](const double* x) { return (x[0] - 0.3) * (x[0] - 0.3) + (x[1] - 5) * (x[1] - 5); };
    m.lo = {-1, 2};
    m.hi = {1, 2};
    ASSERT_TRUE(m.Setup(2));
    m.x[0] = 0.0;
    m.x[1] = 7.0;
    EXPECT_EQ(m.Minimize(), 1);
    EXPECT_NEAR(m.x[0], 0.3, 1e-3);
    EXPECT_EQ(m.x[1], 2.0);
}

TEST(VarMet, DifferenceStepTuning) {
    // Smooth: the three gradients agree and h stays.
    Min m;
    m.objective = [](const double* x) { return x[0] * x[0] + 3 * x[0]; };
    m.lo = {-1};
    m.hi = {1};
    ASSERT_TRUE(m.Setup(1));
    double p[1] = {0.5};
    m.TuneDiffStep(p);
    EXPECT_EQ(m.h, 4e-5);

    // Strong curvature: the forward difference at 2 h is off by more than a tenth, the one at
    // h / 2 by less, so the step halves once; the gradients kept beside it belong to h / 2,
    // h and 2 h.
    Min noisy;
    noisy.objective = [](const double* x) { return 3 * x[0] + 1e4 * (x[0] - 0.5) * (x[0] - 0.5); };
    noisy.lo = {-1};
    noisy.hi = {1};
    ASSERT_TRUE(noisy.Setup(1));
    noisy.TuneDiffStep(p);
    EXPECT_EQ(noisy.h, 2e-5);
    const double h = noisy.h, g = noisy.g[0], gHalf = noisy.gHalf[0], gDouble = noisy.gDouble[0];
    noisy.Gradient(p);
    EXPECT_EQ(noisy.g[0], g);
    noisy.h = h / 2;
    noisy.Gradient(p);
    EXPECT_EQ(noisy.g[0], gHalf);
    noisy.h = 2 * h;
    noisy.Gradient(p);
    EXPECT_EQ(noisy.g[0], gDouble);
}

// One iteration of one pass, then the inverse Hessian as the curvature test left it. Along a
// concave line the gradient change opposes the step (fac < 0, its square large): updated to
// the secant value 1 / f''. Along a line where the gradient barely turns (fac tiny against
// |dg| |xi|): skipped, H stays the identity.
TEST(VarMet, CurvatureTestDecidesTheUpdate) {
    struct Case {
        const char* name;
        std::function<double(const double*)> f;
        std::vector<double> start;
        std::vector<double> wantH;  // row-major
    };
    const Case cases[] = {
        {"concave", [](const double* x) { return -x[0] * x[0]; }, {0.5}, {-0.5}},
        {"gradient nearly still", [](const double* x) { return x[0] + x[1] * x[1]; }, {0.2, 1e-5}, {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Min m;
        m.objective = c.f;
        const int n = int(c.start.size());
        m.lo.assign(size_t(n), -1);
        m.hi.assign(size_t(n), 1);
        m.modes.assign(size_t(n), 2);
        m.maxIter = 1;
        m.restarts = 0;
        ASSERT_TRUE(m.Setup(n));
        for (int i = 0; i < n; ++i) m.x[i] = c.start[size_t(i)];
        EXPECT_EQ(m.Minimize(), 0);  // neither test converges in one iteration
        for (int i = 0; i < n * n; ++i) EXPECT_NEAR(m.H[i], c.wantH[size_t(i)], 1e-6) << i;
    }
}

// A subclass that takes the difference points at once sees the same points in the same order
// (the point, then plus and minus per central variable, plus per forward one, none for a held
// one) and ends at the same bits as one evaluation after another, whatever order it scores in.
TEST(VarMet, GradientPointsTogetherMatchOneByOne) {
    struct Batch : Min {
        bool together = false;
        std::vector<int> sizes;
        bool EvaluatesPoints() override { return together; }
        void EvaluatePoints(const double* p, int count, double* values) override {
            sizes.push_back(count);
            for (int j = 0; j < count; ++j) points.emplace_back(p + j * n, p + (j + 1) * n);
            for (int j = count - 1; j >= 0; --j) values[j] = objective(p + j * n);
            std::copy(p + (count - 1) * n, p + count * n, x);
        }
    };
    Batch runs[2];
    for (int r = 0; r < 2; ++r) {
        Batch& m = runs[r];
        m.together = r == 1;
        m.objective = [](const double* x) {
            return std::pow(x[0] - 0.3, 2) + 3 * std::pow(x[1] + 0.2, 2) + x[0] * x[1] + std::pow(x[2], 2);
        };
        m.lo = {-1, -1, -1};
        m.hi = {1, 1, 1};
        m.modes = {2, 1, 0};
        ASSERT_TRUE(m.Setup(3));
        m.x[0] = -0.6;
        m.x[1] = 0.5;
        m.x[2] = 0.25;
        m.Minimize();
    }
    const Batch &one = runs[0], &together = runs[1];
    ASSERT_FALSE(together.sizes.empty());
    for (int s : together.sizes) EXPECT_EQ(s, 4);
    EXPECT_EQ(together.points, one.points);
    EXPECT_EQ(together.f, one.f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(together.x[i], one.x[i]) << i;
    EXPECT_EQ(together.x[2], 0.25);
}
