// Every geometric term's value and blocks against central differences over a few
// configurations, shared and missing columns, evaluation mode, and assembled rows against a
// dense JᵀJ and Jᵀr.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "constraints/residualrow.h"
#include "solver/cranker.h"

namespace {

using Add = std::function<void(ResidualRow&, const Vec3* g, const int* col)>;

// A term as the tests drive it: add reads its vectors from g and their first columns from col.
// groups tells how many of the four vectors are used, so that the others are neither perturbed nor
// expected to have blocks.
struct Term {
    const char* name;
    int vector;  // 1 for a three-component row
    int groups;
    Add add;
};

// Built once and shared by the difference test and the assembly test, so a term added here is
// covered by both.
const std::vector<Term>& Terms() {
    static const std::vector<Term> terms = {
        {"Dot", 0, 2, [](ResidualRow& r, const Vec3* g, const int* c) { r.AddDotTerm(-1.5, g[0], c[0], g[1], c[1]); }},
        {"Plane", 0, 3,
         [](ResidualRow& r, const Vec3* g, const int* c) { r.AddPlaneTerm(g[0], c[0], g[1], c[1], g[2], c[2]); }},
        {"OffsetAlong", 0, 3,
         [](ResidualRow& r, const Vec3* g, const int* c) { r.AddOffsetAlongTerm(g[0], c[0], g[1], c[1], g[2], c[2]); }},
        {"UnitNorm", 0, 1, [](ResidualRow& r, const Vec3* g, const int* c) { r.AddUnitNormTerm(g[0], c[0]); }},
        {"DistanceRatio", 0, 4,
         [](ResidualRow& r, const Vec3* g, const int* c) {
             r.AddDistanceRatioTerm(g[0], c[0], g[1], c[1], 1.7, g[2], c[2], g[3], c[3]);
         }},
        {"UnitDot", 0, 4,
         [](ResidualRow& r, const Vec3* g, const int* c) {
             r.AddUnitDotTerm(g[0], c[0], g[1], c[1], g[2], c[2], g[3], c[3]);
         }},
        {"UnitDotShared", 0, 3,
         [](ResidualRow& r, const Vec3* g, const int* c) {
             // g[1] ends both directions and its column is passed twice. The derivative for it is
             // the sum of two parts, which the tests must gather by column.
             r.AddUnitDotTerm(g[0], c[0], g[1], c[1], g[2], c[2], g[1], c[1]);
         }},
        {"VertexCosine", 0, 3,
         [](ResidualRow& r, const Vec3* g, const int* c) {
             r.AddVertexCosineTerm(g[0], c[0], g[1], c[1], g[2], c[2]);
         }},
        {"Cross", 1, 2,
         [](ResidualRow& r, const Vec3* g, const int* c) { r.AddCrossTerm(0.5, g[0], c[0], g[1], c[1]); }},
        {"Sum", 1, 2, [](ResidualRow& r, const Vec3* g, const int* c) { r.AddSumTerm(g[0], c[0], -1.0, g[1], c[1]); }},
        {"Linear", 1, 2,
         [](ResidualRow& r, const Vec3* g, const int* c) { r.AddLinearTerm(2.0, g[0], c[0], -0.5, g[1], c[1]); }},
        {"LineOffset", 1, 3,
         [](ResidualRow& r, const Vec3* g, const int* c) { r.AddLineOffsetTerm(g[0], c[0], g[1], c[1], g[2], c[2]); }},
        {"LineOffsetNorm", 1, 3,
         [](ResidualRow& r, const Vec3* g, const int* c) {
             r.AddLineOffsetNormTerm(g[0], c[0], g[1], c[1], g[2], c[2]);
         }},
        {"Step", 1, 3,
         [](ResidualRow& r, const Vec3* g, const int* c) { r.AddStepTerm(g[0], c[0], 3.0, g[1], c[1], g[2], c[2]); }},
        {"UnitParallel", 1, 4,
         [](ResidualRow& r, const Vec3* g, const int* c) {
             r.AddUnitParallelTerm(g[0], c[0], g[1], c[1], g[2], c[2], g[3], c[3]);
         }},
        {"UnitParallelShared", 1, 3,
         [](ResidualRow& r, const Vec3* g, const int* c) {
             // The vector counterpart of the shared case: each of the three rows gets two
             // contributions for g[1].
             r.AddUnitParallelTerm(g[0], c[0], g[1], c[1], g[2], c[2], g[1], c[1]);
         }},
        {"FarStep", 1, 4,
         [](ResidualRow& r, const Vec3* g, const int* c) {
             // The spacing factor is group 3's x.
             r.AddFarStepTerm(g[0], c[0], 0.3, g[1], c[1], g[2], c[2], g[3].x, c[3]);
         }},
    };
    return terms;
}

// One line per configuration, one vector per group; a term with fewer groups ignores the rest.
const Vec3 kConfigs[3][4] = {
    {{0.3, -1.2, 2.0}, {1.1, 0.4, -0.7}, {-0.6, 0.9, 0.25}, {2.0, 1.5, -1.0}},
    {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.2}, {0.5, 0.5, 3.0}, {-1.0, 2.0, 0.5}},
    {{-2.0, 0.7, 1.3}, {0.2, -0.3, 0.9}, {1.4, 2.2, -0.4}, {0.8, 0.1, 1.9}},
};

struct Eval {
    double r[3];
    std::map<int, ResidualRow::Block> blocks;  // summed by column
};

// Runs a single term with weight one, so that the blocks are plain derivatives. With evaluating
// set, the sum pointers switch the blocks off.
Eval RunTerm(Cranker& c, const Term& t, const Vec3* g, const int* col, bool evaluating) {
    ResidualRow row;
    double s = 0.0, n = 0.0;
    row.Begin(c.normal, 1.0, evaluating ? &s : nullptr, evaluating ? &n : nullptr);
    t.add(row, g, col);
    Eval e{{row.residual[0], row.residual[1], row.residual[2]}, {}};
    for (size_t i = 0; i < row.columns.size(); ++i) {
        auto& b = e.blocks[row.columns[i]];
        for (int k = 0; k < 9; ++k) b[size_t(k)] += row.blocks[i][size_t(k)];
    }
    row.Release();
    return e;
}

double& Comp(Vec3& v, int j) { return j == 0 ? v.x : j == 1 ? v.y : v.z; }

TEST(ResidualTerms, ValuesAndBlocksAgainstCentralDifferences) {
    // These tests use nothing of the cranker but its normal equations, so it is built without a
    // phase.
    Cranker c(nullptr, nullptr);
    const double h = 1e-6;
    for (const Term& t : Terms()) {
        for (int cfg = 0; cfg < 3; ++cfg) {
            // -1 leaves every group its columns; after that each group in turn loses them, as a
            // pegged point would.
            for (int missing = -1; missing < t.groups; ++missing) {  // one group without columns
                Vec3 g[4];
                int col[4];
                for (int k = 0; k < 4; ++k) {
                    g[k] = kConfigs[cfg][k];
                    col[k] = k == missing ? -1 : 3 * k;
                }
                const Eval base = RunTerm(c, t, g, col, false);
                const Eval evaluated = RunTerm(c, t, g, col, true);
                EXPECT_TRUE(evaluated.blocks.empty()) << t.name;
                // All three components are compared for scalar terms too, so the unused ones must
                // agree in both modes.
                for (int q = 0; q < 3; ++q) EXPECT_EQ(base.r[q], evaluated.r[q]) << t.name;
                EXPECT_EQ(base.blocks.count(-1), 0u);
                for (int k = 0; k < t.groups; ++k) {
                    const auto it = base.blocks.find(3 * k);
                    if (k == missing) {
                        // A group without columns must not be stored, while its value still shapes
                        // the residual and the other blocks.
                        EXPECT_EQ(it, base.blocks.end()) << t.name << " group " << k;
                        continue;
                    }
                    for (int j = 0; j < 3; ++j) {
                        Vec3 gp[4], gm[4];
                        // Both sides start from fresh copies, so a single component of a single
                        // group differs by h in each.
                        for (int m = 0; m < 4; ++m) gp[m] = gm[m] = g[m];
                        Comp(gp[k], j) += h;
                        Comp(gm[k], j) -= h;
                        const Eval p = RunTerm(c, t, gp, col, true), m = RunTerm(c, t, gm, col, true);
                        for (int q = 0; q < (t.vector ? 3 : 1); ++q) {
                            const double fd = (p.r[q] - m.r[q]) / (2 * h);
                            // A group that the term left without a block counts as a zero
                            // derivative and must match a zero difference. Vector blocks are read
                            // as row q, column j; scalar ones use the first three entries.
                            const double got =
                                it == base.blocks.end() ? 0.0 : it->second[size_t(t.vector ? 3 * q + j : j)];
                            EXPECT_NEAR(got, fd, 1e-6 * (1.0 + std::abs(fd)))
                                << t.name << " config " << cfg << " group " << k << " param " << j << " row " << q;
                        }
                    }
                }
            }
        }
    }
}

TEST(ResidualTerms, EvaluationModeAddsWeightedSquares) {
    Cranker c(nullptr, nullptr);
    ResidualRow row;
    double s = 0.0, n = 0.0;
    // The residual for (2, 0, 0) is 4 - 1 = 3, the squared length less one. With weight 0.5 that
    // adds 1.5 squared, 2.25, to s and 0.25 to n.
    row.Begin(c.normal, 0.5, &s, &n);
    row.AddUnitNormTerm(Vec3{2, 0, 0}, 0);
    EXPECT_TRUE(row.blocks.empty());
    row.FinishScalar();
    EXPECT_EQ(s, 2.25);
    EXPECT_EQ(n, 0.25);
    // The sums carry on from the first row, as Begin does not clear them. The residual (1, 2, 2)
    // has squared length 9, times 4 is 36, and its three components add 3 * 4 = 12 to n.
    row.Begin(c.normal, 2.0, &s, &n);
    row.AddSumTerm(Vec3{1, 2, 2}, 0, 0.0, Vec3{}, 3);
    row.FinishVector();
    EXPECT_EQ(s, 2.25 + 4.0 * 9.0);
    EXPECT_EQ(n, 0.25 + 12.0);
}

TEST(ResidualTerms, MapHomographyDividesByTheProjectiveRow) {
    // The ninth element is fixed at 1. For (2, 4) the divisor is 1 + 1 + 1 = 3 and the numerators
    // are 4 + 0 + 1 = 5 and 0 + 12 - 1 = 11.
    const double h[8] = {2, 0, 1, 0, 3, -1, 0.5, 0.25};
    const Vec2 p = MapHomography(h, Vec2{2, 4});
    EXPECT_DOUBLE_EQ(p.x, 5.0 / 3.0);
    EXPECT_DOUBLE_EQ(p.y, 11.0 / 3.0);
    const double identity[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_TRUE(Vec2::Equal(MapHomography(identity, Vec2{-7, 0.5}), Vec2{-7, 0.5}));
}

TEST(ResidualTerms, EdgeValues) {
    Cranker c(nullptr, nullptr);
    ResidualRow row;
    double J[9];
    // A zero vector has no direction; its Jacobian is defined as zero so that no division by the
    // length reaches a row.
    UnitJacobian(J, Vec3{});
    for (double v : J) EXPECT_EQ(v, 0.0);
    struct Case {
        const char* what;
        std::function<void(ResidualRow&)> add;
        double r[3];
        size_t blocks;
    };
    // Degenerate inputs fall into two groups: those that keep a residual with the blocks that
    // still make sense, and those that drop the row, with zero residual and no blocks.
    const Case cases[] = {
        {"dot without a",
         [](ResidualRow& r) {
             r.AddDotTerm(1.0, Vec3{1, 2, 3}, -1, Vec3{1, 0, 0}, 3);
         },
         {1, 0, 0},
         1},
        {"opposite directions",
         [](ResidualRow& r) {
             // The cross product of opposite unit vectors is zero just as for equal ones, so the
             // term does not tell the senses apart. The blocks stay, because a small turn still
             // changes the residual.
             r.AddUnitParallelTerm(Vec3{2, 0, 0}, 0, Vec3{}, 3, Vec3{-5, 0, 0}, 6, Vec3{}, 9);
         },
         {0, 0, 0},
         4},
        {"equal directions",
         [](ResidualRow& r) {
             r.AddUnitParallelTerm(Vec3{2, 0, 0}, 0, Vec3{}, 3, Vec3{5, 0, 0}, 6, Vec3{}, 9);
         },
         {0, 0, 0},
         4},
        {"point on the line",
         [](ResidualRow& r) {
             r.AddLineOffsetTerm(Vec3{3, 1, 1}, 0, Vec3{1, 0, 0}, 3, Vec3{-2, 1, 1}, 6);
         },
         {0, 0, 0},
         3},
        {"far step of zero",
         [](ResidualRow& r) {
             // A zero step has no direction, so just the first point's block remains and the
             // residual is that point negated.
             r.AddFarStepTerm(Vec3{1, 2, 3}, 0, 0.5, Vec3{}, 3, Vec3{}, 6, 1.0, 9);
         },
         {-1, -2, -3},
         1},
        {"zero first distance",
         [](ResidualRow& r) {
             // 0 / 2 - 1 is -1. |AB| has no gradient at zero, so A and B get no blocks and the two
             // reference points keep theirs.
             r.AddDistanceRatioTerm(Vec3{1, 1, 1}, 0, Vec3{1, 1, 1}, 3, 1.0, Vec3{}, 6, Vec3{0, 2, 0}, 9);
         },
         {-1, 0, 0},
         2},
        {"no reference distance",
         [](ResidualRow& r) {
             r.AddDistanceRatioTerm(Vec3{1, 1, 1}, 0, Vec3{}, 3, 1.0, Vec3{}, 6, Vec3{}, 9);
         },
         {0, 0, 0},
         0},
        {"negative ratio",
         [](ResidualRow& r) {
             // A ratio below zero can never be met by two lengths, so it is treated like a missing
             // reference distance.
             r.AddDistanceRatioTerm(Vec3{1, 1, 1}, 0, Vec3{}, 3, -1.0, Vec3{}, 6, Vec3{1, 0, 0}, 9);
         },
         {0, 0, 0},
         0},
        {"zero normalised direction",
         [](ResidualRow& r) {
             // With no direction to project out, the whole offset (1, 2, 3) stays in the residual.
             r.AddLineOffsetNormTerm(Vec3{1, 2, 3}, 0, Vec3{}, 3, Vec3{}, 6);
         },
         {1, 2, 3},
         3},
    };
    for (const Case& k : cases) {
        row.Begin(c.normal, 1.0, nullptr, nullptr);
        k.add(row);
        for (int q = 0; q < 3; ++q) EXPECT_NEAR(row.residual[q], k.r[q], 1e-15) << k.what;
        EXPECT_EQ(row.blocks.size(), k.blocks) << k.what;
        for (const auto& b : row.blocks)
            for (double v : b) EXPECT_TRUE(std::isfinite(v)) << k.what;
        row.Release();
    }
}

// Rows assembled into the solve's normal equations equal the dense sums of JᵀJ and Jᵀ(-r), and
// rows holding a NaN add nothing.
TEST(ResidualTerms, AssembledRowsEqualDenseNormalEquations) {
    Cranker c(nullptr, nullptr);
    // Four groups of three columns, the most that a term in the table uses.
    const int n = 12;
    c.normal.tBcol = n;
    c.normal.colL = 0;  // every column lies past the tracker blocks: nothing is marked
    c.normal.matS.Resize(n, n);
    c.normal.matS.Zero();
    c.normal.vecG.Alloc(n, 1);
    c.normal.vecG.Zero();
    std::vector<double> JtJ(n * n, 0.0), Jtr(n, 0.0);
    // Builds the expected sums independently: it spreads the blocks into full rows of J, adds up
    // the products, and lets the row itself do the same through its Finish call.
    auto dense = [&](const Term& t, const Vec3* g, const int* col, double w) {
        ResidualRow row;
        row.Begin(c.normal, w, nullptr, nullptr);
        t.add(row, g, col);
        const int k = t.vector ? 3 : 1;
        for (int q = 0; q < k; ++q) {
            std::vector<double> J(n, 0.0);
            for (size_t b = 0; b < row.columns.size(); ++b)
                for (int j = 0; j < 3; ++j)
                    J[size_t(row.columns[b] + j)] += row.blocks[b][size_t(t.vector ? 3 * q + j : j)];
            for (int x = 0; x < n; ++x) {
                // The residual is multiplied by w here but J is not, in either sum: the blocks
                // already carry the row weight, while the residual is stored without it.
                Jtr[size_t(x)] += J[size_t(x)] * -w * row.residual[q];
                for (int y = 0; y < n; ++y) JtJ[size_t(x * n + y)] += J[size_t(x)] * J[size_t(y)];
            }
        }
        if (t.vector)
            row.FinishVector();
        else
            row.FinishScalar();
        row.Release();
    };
    const int cols[4] = {0, 3, 6, 9};
    // Groups 0 and 2 both land on column 6, so different vectors share unknowns and their cross
    // products fall into the same entries.
    const int shared[4] = {6, 0, 6, 3};  // columns named twice
    // The rows of all terms pile up in one system and are compared at the end, which also shows a
    // row overwriting what an earlier one added.
    for (const Term& t : Terms()) {
        dense(t, kConfigs[0], cols, 0.7);
        dense(t, kConfigs[1], shared, 1.3);
    }
    ResidualRow bad;
    bad.Begin(c.normal, 1.0, nullptr, nullptr);
    // The NaN row names columns 0 and 3 and is finished before the comparison. Had it added
    // anything, those entries would be NaN, and EXPECT_NEAR fails on NaN.
    bad.AddSumTerm(Vec3{std::numeric_limits<double>::quiet_NaN(), 0, 0}, 0, 1.0, Vec3{}, 3);
    bad.FinishVector();
    for (int x = 0; x < n; ++x) {
        EXPECT_NEAR(c.normal.vecG.data[x], Jtr[size_t(x)], 1e-9 * (1 + std::abs(Jtr[size_t(x)]))) << x;
        // Just the lower triangle is compared, diagonal included; the dense sum is symmetric, so
        // it holds every product needed.
        for (int y = 0; y <= x; ++y)
            EXPECT_NEAR(c.normal.matS.data[x * c.normal.matS.cols + y], JtJ[size_t(x * n + y)],
                        1e-9 * (1 + std::abs(JtJ[size_t(x * n + y)])))
                << x << "," << y;
    }
}

}  // namespace
