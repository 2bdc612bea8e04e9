#include "geotrack/jeovarmet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

TEST(JeoTermBlock, TotalsAddThePriorWeightedByAQuarterOfTheWeights) {
    std::vector<double> scratch(64);
    struct Case {
        std::vector<std::pair<double, double>> terms;
        double prior;
        double value, weight;
    };
    const Case cases[] = {
        {{}, 0.0, 0.0, 1.0},                            // no terms: weight 1
        {{{0, 0}, {0, 0}, {0, 0}}, 2.0, 4.0, 1.0},      // weights 0: the prior counts once
        {{{1, 3}, {2, 5}}, 0.5, 3.0 + 1.0, 8.0 + 4.0},  // weight 8: +0.25 x 4 and +4
        {{{1, 1}, {2, 1}, {4, 1}}, 0.0, 7.0, 3.0},
    };
    for (const Case& c : cases) {
        JeoTermBlock b(int(c.terms.size()));
        for (size_t i = 0; i < c.terms.size(); ++i) b.SetTerm(int(i), c.terms[i].first, c.terms[i].second);
        b.SetPrior(c.prior);
        const JeoTermBlock::Sums s = b.Totals(scratch.data());
        EXPECT_EQ(s.value, c.value);
        EXPECT_EQ(s.weight, c.weight);
    }
}

TEST(JeoTermBlock, TermsAreSummedPairwise) {
    // Three terms add as (t0 + t2) + t1: the two small values survive beside the large one,
    // which a running sum would lose.
    std::vector<double> scratch(16);
    JeoTermBlock b(3);
    b.SetTerm(0, 1.0, 1.0);
    b.SetTerm(1, 1e16, 1.0);
    b.SetTerm(2, 1.0, 1.0);
    EXPECT_EQ(b.Totals(scratch.data()).value, 1e16 + 2.0);
    // Cached until a change.
    b.SetTerm(1, 5.0, 1.0);
    EXPECT_EQ(b.Totals(scratch.data()).value, 7.0);
}

TEST(JeoTermBlock, IntersectionClearsTermsValidInOneBlockOnly) {
    std::vector<double> scratch(256);
    JeoTermBlock a(100), b(100);
    for (int i = 0; i < 100; ++i) {
        a.SetTerm(i, 1.0, 1.0);
        b.SetTerm(i, 2.0, 1.0);
    }
    EXPECT_EQ(a.Intersect(b), 0);
    EXPECT_EQ(a.ValidCount(), 100);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    a.SetTerm(70, 0.0, 0.0);  // invalid here: b loses it
    b.SetTerm(3, 0.0, 0.0);   // invalid there: a loses it
    b.SetTerm(90, 2.0, nan);  // a NaN weight is valid
    EXPECT_EQ(a.Totals(scratch.data()).value, 99.0);
    EXPECT_EQ(a.Intersect(b), 3);
    EXPECT_EQ(a.ValidCount(), 98);
    EXPECT_EQ(b.ValidCount(), 98);
    EXPECT_FALSE(a.IsValid(3));
    EXPECT_FALSE(b.IsValid(70));
    EXPECT_TRUE(b.IsValid(90));
    EXPECT_EQ(a.Value(3), 0.0);
    EXPECT_EQ(b.Weight(70), 0.0);
    EXPECT_EQ(a.Totals(scratch.data()).value, 98.0);  // recomputed after the change
}

TEST(JeoTermSet, TheMeanIsOverAllBlocksAndZeroWithoutWeight) {
    std::vector<double> scratch(16);
    const int points[] = {2, 0, 1};
    JeoTermSet set;
    set.Build(points);
    ASSERT_EQ(set.Count(), 3);
    set.Block(0).SetTerm(0, 3.0, 1.0);
    set.Block(0).SetTerm(1, 1.0, 1.0);
    set.Block(2).SetTerm(0, 0.0, 0.0);
    // (4 + 0 + 0) / (2 + 1 + 0): the empty block weighs 1.
    EXPECT_DOUBLE_EQ(set.Mean(scratch.data()), 4.0 / 3.0);

    const int one[] = {1};
    JeoTermSet zero;
    zero.Build(one);
    zero.Block(0).SetTerm(0, 5.0, 0.0);
    EXPECT_EQ(zero.Mean(scratch.data()), 0.0);
}

// A minimiser over a function of the real variables, one term per variable per evaluation,
// recording the points it applies to the trial set.
struct Fitted : JeoVarMet {
    std::function<double(const std::vector<double>&)> f;
    std::vector<double> lower, upper;
    std::vector<std::vector<double>> trials;
    std::vector<double> scratch = std::vector<double>(16);

    double LowerBound(int i) override { return lower[size_t(i)]; }
    double UpperBound(int i) override { return upper[size_t(i)]; }
    void Apply(JeoTermSet& set) override {
        set.Invalidate();
        set.Block(0).SetTerm(0, f(x), 1.0);
        if (&set == &T) trials.push_back(x);
    }
    double Evaluate(JeoTermSet& set) override { return set.Mean(scratch.data()); }
};

const int kOneBlock[] = {1};

TEST(JeoVarMet, MinimisesABoundedQuadraticToItsMinimum) {
    Fitted m;
    m.lower = {-10, 0, -1};
    m.upper = {10, 200, 3};
    m.f = [](const std::vector<double>& v) {
        const double a = v[0] - 1.5, b = v[1] - 120.0, c = v[2] - 0.25;
        return a * a + 0.001 * b * b + 4 * c * c + 0.5 * a * c;
    };
    m.Setup(3);
    m.x = {0.0, 100.0, 0.0};
    EXPECT_EQ(m.Minimize(kOneBlock), 1);
    EXPECT_NEAR(m.x[0], 1.5, 1e-3);
    EXPECT_NEAR(m.x[1], 120.0, 0.1);
    EXPECT_NEAR(m.x[2], 0.25, 1e-3);
    EXPECT_NEAR(m.objective, 0.0, 1e-6);
}

TEST(JeoVarMet, TheLineSearchCapsTheStepAndBacksOffQuadratically) {
    Fitted m;
    m.lower = {-1};
    m.upper = {1};
    m.f = [](const std::vector<double>& v) { return (v[0] - 0.004) * (v[0] - 0.004); };
    m.Setup(1);
    m.P.Build(kOneBlock);
    m.Q.Build(kOneBlock);
    m.T.Build(kOneBlock);
    m.S.Build(kOneBlock);
    m.Gplus.Build(kOneBlock);
    m.Gminus.Build(kOneBlock);
    double p[] = {0.0}, d[] = {1.0}, next[] = {0.0};
    m.Gradient(p);
    EXPECT_NEAR(m.g[0], -0.008, 1e-12);
    m.LineSearch(p, d, next);
    ASSERT_GE(m.trials.size(), 2u);
    // A direction of 1 is cut to the maximum step 0.01.
    EXPECT_DOUBLE_EQ(m.trials[0][0], 0.01);
    // f(0.01) = 3.6e-5 does not decrease f(0) = 1.6e-5: the quadratic minimum of the slope
    // -8e-5 gives lambda 0.4, the line's minimum.
    const double slope = m.g[0] * 0.01, f0 = 1.6e-5, f1 = 3.6e-5;
    EXPECT_NEAR(m.trials[1][0], 0.01 * (-slope / (2 * (f1 - f0 - slope))), 1e-15);
    EXPECT_NEAR(m.trials[1][0], 0.004, 1e-12);
    EXPECT_NEAR(next[0], 0.004, 1e-12);
}

TEST(JeoVarMet, ATrialThatIsNotFiniteEndsTheSearchAtItsStart) {
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        Fitted m;
        m.lower = {-1};
        m.upper = {1};
        m.f = [bad](const std::vector<double>& v) { return v[0] > 0.001 ? bad : (v[0] - 1.0) * (v[0] - 1.0); };
        m.Setup(1);
        for (JeoTermSet* s : {&m.P, &m.Q, &m.T, &m.S, &m.Gplus, &m.Gminus}) s->Build(kOneBlock);
        double p[] = {0.0}, d[] = {1.0}, next[] = {0.5};
        m.Gradient(p);
        m.LineSearch(p, d, next);
        EXPECT_EQ(m.trials.size(), 1u);
        EXPECT_EQ(next[0], 0.0);
        EXPECT_EQ(m.objective, 1.0);
    }
}

// A first trial far worse than the slope promised: the quadratic step would be a
// ten-thousandth of the first, the search takes a tenth.
TEST(JeoVarMet, TheLineSearchBacksOffByATenthAtMost) {
    Fitted m;
    m.lower = {-1};
    m.upper = {1};
    m.f = [](const std::vector<double>& v) { return v[0] <= 0.0005 ? -v[0] : 1e6 * v[0]; };
    m.Setup(1);
    for (JeoTermSet* s : {&m.P, &m.Q, &m.T, &m.S, &m.Gplus, &m.Gminus}) s->Build(kOneBlock);
    double p[] = {0.0}, d[] = {1.0}, next[] = {0.0};
    m.Gradient(p);
    ASSERT_NEAR(m.g[0], -1.0, 1e-9);
    m.LineSearch(p, d, next);
    ASSERT_GE(m.trials.size(), 2u);
    EXPECT_DOUBLE_EQ(m.trials[0][0], 0.01);
    EXPECT_DOUBLE_EQ(m.trials[1][0], 0.001);
}

}  // namespace
