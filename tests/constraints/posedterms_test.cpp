// The posed terms and the posed axes of child traces: value and every block against central
// differences, the rotation turned through the trace's own ApplyStep, over poses at general
// angles, with pegged members and frozen traces.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "constraints/residualrow.h"
#include "numerics/dmatrix.h"
#include "phases/passthruphase.h"
#include "scene/advcnsaccess.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "tests/support/trackerscene.h"

namespace {

// Checks the derivative blocks that ResidualRow's posed terms write, using a trace whose nine
// shape columns the tests set by hand. The probe supplies no residuals of its own and asks for no
// trackers or children, so its shape, firstColumn and ApplyStep are what matter. RunTerm collects
// one row from a table entry, with blocks or in evaluation mode, and the tests compare those
// blocks with the change of the residual under tiny steps. Hand-worked values cover the cases
// where a direction vanishes, and the last test joins two probes in one row.
class PosedProbe final : public CnsTrace {
public:
    PosedProbe(Phase& p, CrankObj& b, int c, int kind) : CnsTrace(p, b, c, kind, [](int, int) { return 0; }) {}
    int MinTrackers() override { return 0; }
    int MinChildren() override { return 0; }
    int ColumnCount() override { return 9; }
    int ShapeKind() override { return shapeKind; }
    int Setup(int) override { return 1; }
    void AddResiduals(NormalSystem&, double*, double*) override {}
    void ResidualText(StrBuf&) override {}
};

// Rebuilt from shape[0] (position) and shape[1] (angles) at every call, so a term run after
// ApplyStep sees the moved shape.
Xform34 Pose(const CnsTrace& t) {
    Xform34 x;
    PoseFromAngles(x, t.shape[0], t.shape[1]);
    return x;
}

// One posed term on member P (column a) and the trace's shape.
using PosedAdd = std::function<void(ResidualRow&, const Vec3& P, int a, CnsTrace& t)>;

// One entry runs over many shapes, so add has to read the trace when it is called and must not
// capture a pose.
struct PosedTerm {
    const char* name;
    PosedAdd add;
};

const PosedTerm kPosedTerms[] = {
    {"PosedPoint",
     [](ResidualRow& r, const Vec3& P, int a, CnsTrace& t) {
         // The size goes in as a whole vector, so each of its three columns can move the point.
         // The terms that read just shape[2].x must show zero derivatives for the y and z of that
         // group.
         r.AddPosedPointTerm(P, a, Vec3{0.5, -0.5, 0.5}, Pose(t), t.GroupColumn(0), t.GroupColumn(1), t.shape[2],
                             t.GroupColumn(2));
     }},
    {"ScaledPosedPoint",
     [](ResidualRow& r, const Vec3& P, int a, CnsTrace& t) {
         r.AddScaledPosedPointTerm(P, a, Vec3{0.7, -1.1, 0.4}, Pose(t), t.GroupColumn(0), t.GroupColumn(1),
                                   t.shape[2].x, t.GroupColumn(2));
     }},
    {"Circle",
     [](ResidualRow& r, const Vec3& P, int a, CnsTrace& t) {
         // The transposed rotation takes a world offset into the trace's own frame, where distance
         // from the axis and height along it separate by component.
         r.AddCircleTerm(P, a, t.shape[0], t.GroupColumn(0), Pose(t).TransposeRotation(), t.GroupColumn(1),
                         t.shape[2].x, t.GroupColumn(2));
     }},
    {"Cylinder",
     [](ResidualRow& r, const Vec3& P, int a, CnsTrace& t) {
         r.AddCylinderTerm(P, a, t.shape[0], t.GroupColumn(0), Pose(t).TransposeRotation(), t.GroupColumn(1),
                           t.shape[2].x, t.GroupColumn(2));
     }},
    {"PosedOffset",
     [](ResidualRow& r, const Vec3& P, int a, CnsTrace& t) {
         r.AddPosedOffsetTerm(P, a, t.shape[0], t.GroupColumn(0), Pose(t), t.GroupColumn(1), 1);
     }},
    {"AxisLine",
     [](ResidualRow& r, const Vec3& P, int a, CnsTrace& t) {
         // No size is passed, so columns 6 to 8 get no block. The derivative test counts a missing
         // block as zero, which agrees with a residual that ignores the size.
         r.AddAxisLineTerm(P, a, t.shape[0], t.GroupColumn(0), Pose(t).TransposeRotation(), t.GroupColumn(1));
     }},
};

// The member is a plain point outside the trace; position, angles and size become shape[0],
// shape[1] and shape[2].
struct PoseConfig {
    Vec3 member, position, angles, size;
};

const PoseConfig kPoses[] = {
    {{0.3, -1.2, 2.0}, {1.1, 0.4, -0.7}, {0.4, -0.9, 2.3}, {1.7, 0.6, 0.2}},
    {{-2.0, 0.7, 1.3}, {0.2, -0.3, 0.9}, {-1.2, 0.35, -2.8}, {0.8, 2.1, 1.4}},
    {{1.0, 2.0, -0.5}, {-0.6, 0.9, 0.25}, {1.3, 2.0, 0.1}, {2.5, 1.0, 0.7}},
};

// The trace holds columns 0 to 8, so the member's three start at 9 and no column is shared.
constexpr int kMemberColumn = 9;

// Blocks are keyed by the first column of their group and hold three rows of three, row by row.
struct Rows {
    double r[3];
    std::map<int, ResidualRow::Block> blocks;
};

// Passing the two sum pointers is what selects evaluation mode, in which a term gives its residual
// but no blocks. The sums themselves are dropped here. Residual and blocks are copied out before
// Release.
Rows RunTerm(Cranker& c, const PosedAdd& add, const Vec3& P, int a, CnsTrace& t, bool evaluating) {
    ResidualRow row;
    double s = 0.0, n = 0.0;
    row.Begin(c.normal, 1.0, evaluating ? &s : nullptr, evaluating ? &n : nullptr);
    add(row, P, a, t);
    Rows out{{row.residual[0], row.residual[1], row.residual[2]}, {}};
    for (size_t i = 0; i < row.columns.size(); ++i) {
        // A term may name one column twice; adding the blocks gives the total derivative for that
        // column, where assignment would keep just the last part.
        auto& b = out.blocks[row.columns[i]];
        for (int k = 0; k < 9; ++k) b[size_t(k)] += row.blocks[i][size_t(k)];
    }
    row.Release();
    return out;
}

double& Comp(Vec3& v, int j) { return j == 0 ? v.x : j == 1 ? v.y : v.z; }

// The cranker is declared after the phase it is built on, so it is destroyed first. Probes refer
// to phase and block, and live as locals of a test body, which ends before the fixture goes.
struct PosedTerms : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        phase = NewPassThruPhase(&scene);
        cranker = std::make_unique<Cranker>(phase.get(), nullptr);
        block.object = cam;
        block.wld_scale = 1.0;
    }
    std::unique_ptr<PosedProbe> Probe(int kind) {
        const int c = scene.NewAdvCnsNode(cam);
        return std::make_unique<PosedProbe>(*phase, block, c, kind);
    }
    // The step vector with h at column k.
    void Step(CnsTrace& t, int k, double h) {
        DMatrix d;
        // Eighteen rows leave room for two traces of nine columns side by side, as the child axis
        // test needs.
        d.Alloc(18, 1);
        d.Zero();
        d.data[k] = h;
        t.ApplyStep(d);
    }
    std::unique_ptr<Phase> phase;
    std::unique_ptr<Cranker> cranker;
    CrankObj block;
};

// Each column of each block against (r(+h) - r(-h)) / 2h, the shape moved by ApplyStep.
TEST_F(PosedTerms, BlocksAreTheDerivativesUnderTheStep) {
    auto t = Probe(8);
    // Central differences have an error of order h squared, so 1e-6 leaves rounding, roughly 1e-10
    // for values near one, as the main error, well inside the tolerance.
    const double h = 1e-6;
    for (const PosedTerm& term : kPosedTerms)
        for (const PoseConfig& cfg : kPoses)
            for (int variant = 0; variant < 3; ++variant) {  // 0 all columns, 1 pegged member, 2 frozen trace
                t->shape[0] = cfg.position;
                t->shape[1] = cfg.angles;
                t->shape[2] = cfg.size;
                // A first column of -1 marks the trace as frozen: its groups must then yield no
                // blocks, while the residual is still computed from the shape.
                t->firstColumn = variant == 2 ? -1 : 0;
                const int a = variant == 1 ? -1 : kMemberColumn;
                const Rows base = RunTerm(*cranker, term.add, cfg.member, a, *t, false);
                const Rows evaluated = RunTerm(*cranker, term.add, cfg.member, a, *t, true);
                EXPECT_TRUE(evaluated.blocks.empty());
                // Exact equality is meant: leaving out the blocks must not change the arithmetic
                // of the residual.
                for (int q = 0; q < 3; ++q) EXPECT_EQ(base.r[q], evaluated.r[q]) << term.name;
                EXPECT_EQ(base.blocks.count(-1), 0u);
                // Nine trace columns and three of the member. Column 7, for example, gives group 6
                // and j 1, the y of the size.
                for (int col = 0; col < 12; ++col) {
                    const int group = col / 3 * 3, j = col % 3;
                    const bool has = group == kMemberColumn ? a >= 0 : t->firstColumn >= 0;
                    const auto it = base.blocks.find(group);
                    // A pegged or frozen group must have no entry at all, not a zero block.
                    // Skipping it here also means that a frozen trace is never stepped.
                    if (!has) {
                        EXPECT_EQ(it, base.blocks.end()) << term.name << " column " << col;
                        continue;
                    }
                    Rows p, m;
                    if (group == kMemberColumn) {
                        Vec3 Pp = cfg.member, Pm = cfg.member;
                        Comp(Pp, j) += h;
                        Comp(Pm, j) -= h;
                        p = RunTerm(*cranker, term.add, Pp, a, *t, true);
                        m = RunTerm(*cranker, term.add, Pm, a, *t, true);
                    } else {
                        // One save serves both sides, so RestoreShape has to leave the saved copy
                        // intact. Without the restore between the steps, the second would start
                        // from the moved shape and the difference would come to about half its
                        // value.
                        t->SaveShape();
                        Step(*t, col, h);
                        p = RunTerm(*cranker, term.add, cfg.member, a, *t, true);
                        t->RestoreShape();
                        Step(*t, col, -h);
                        m = RunTerm(*cranker, term.add, cfg.member, a, *t, true);
                        t->RestoreShape();
                    }
                    for (int q = 0; q < 3; ++q) {
                        const double fd = (p.r[q] - m.r[q]) / (2 * h);
                        const double got = it == base.blocks.end() ? 0.0 : it->second[size_t(3 * q + j)];
                        // The bound is absolute near zero and grows with the derivative, so large
                        // entries are judged relatively.
                        EXPECT_NEAR(got, fd, 1e-6 * (1.0 + std::abs(fd)))
                            << term.name << " variant " << variant << " column " << col << " row " << q;
                    }
                }
            }
}

// Hand values: a unit corner of a turned box, a member at the radius, on the axis, on the line.
TEST_F(PosedTerms, HandValues) {
    Cranker& c = *cranker;
    ResidualRow row;
    const Xform34 quarter = Xform34::RotationZ(std::acos(0.0));  // x -> (0, 1, 0)
    // X maps the local frame to the world, with the translation in row 3. F is the bare inverse
    // rotation, as the circle, cylinder and line terms expect.
    Xform34 X = quarter;
    X.SetRow(3, Vec3{10, 0, 0});
    const Xform34 F = quarter.TransposeRotation();
    struct Case {
        const char* what;
        std::function<void(ResidualRow&)> add;
        double r[3];
        size_t blocks;
    };
    const Case cases[] = {
        {"corner of a turned box",
         [&](ResidualRow& r) {
             // The local corner times the size is (2, 1, 0). The quarter turn makes it (-1, 2, 0),
             // the translation (9, 2, 0), and the member at the origin takes nothing off.
             r.AddPosedPointTerm(Vec3{}, 0, Vec3{0.5, 0.5, 0}, X, 3, 6, Vec3{4, 2, 0}, 9);
         },
         {9, 2, 0},
         4},
        {"scaled point",
         [&](ResidualRow& r) {
             // (1, 0, 0) times 2 turns into (0, 2, 0) and moves to (10, 2, 0); less the member
             // this is (0, 2, 0).
             r.AddScaledPosedPointTerm(Vec3{10, 0, 0}, 0, Vec3{1, 0, 0}, X, 3, 6, 2.0, 9);
         },
         {0, 2, 0},
         4},
        {"circle member at the radius keeps its height",
         [&](ResidualRow& r) {
             // The offset from the centre is (0, 3, 5), which reads (3, 0, 5) in the frame. The
             // radius 3 cancels the radial part and the height 5 stays; the cylinder below drops
             // the height as well.
             r.AddCircleTerm(Vec3{0, 3, 7}, 0, Vec3{0, 0, 2}, 3, F, 6, 3.0, 9);
         },
         {0, 0, 5},
         4},
        {"cylinder member at the radius",
         [&](ResidualRow& r) {
             r.AddCylinderTerm(Vec3{0, 3, 7}, 0, Vec3{0, 0, 2}, 3, F, 6, 3.0, 9);
         },
         {0, 0, 0},
         4},
        {"circle member on the axis",
         [&](ResidualRow& r) {
             // On the axis no radial direction exists. The residual still reports the missing
             // radius as -3, but no blocks are written, so the row cannot push anything along an
             // undefined direction.
             r.AddCircleTerm(Vec3{0, 0, 7}, 0, Vec3{0, 0, 2}, 3, F, 6, 3.0, 9);
         },
         {-3, 0, 5},
         0},
        {"cylinder member on the axis",
         [&](ResidualRow& r) {
             r.AddCylinderTerm(Vec3{0, 0, 7}, 0, Vec3{0, 0, 2}, 3, F, 6, 3.0, 9);
         },
         {-3, 0, 0},
         0},
        {"member on the frame's x line",
         [&](ResidualRow& r) {
             r.AddAxisLineTerm(Vec3{0, -4, 2}, 0, Vec3{0, 0, 2}, 3, F, 6);
         },
         {0, 0, 0},
         3},
        {"member off the line",
         [&](ResidualRow& r) {
             // The offset (1, -4, 3) is (-4, -1, 3) in the frame. The part along the frame's x is
             // free, which leaves (0, -1, 3).
             r.AddAxisLineTerm(Vec3{1, -4, 5}, 0, Vec3{0, 0, 2}, 3, F, 6);
         },
         {0, -1, 3},
         3},
    };
    for (const Case& k : cases) {
        // One row object serves all cases, so Begin must clear the residual and blocks of the case
        // before.
        row.Begin(c.normal, 1.0, nullptr, nullptr);
        k.add(row);
        for (int q = 0; q < 3; ++q) EXPECT_NEAR(row.residual[q], k.r[q], 1e-12) << k.what << " " << q;
        EXPECT_EQ(row.blocks.size(), k.blocks) << k.what;
        for (const auto& b : row.blocks)
            for (double v : b) EXPECT_TRUE(std::isfinite(v)) << k.what;
        row.Release();
    }
}

// A posed child's axis (row 2 of its rotation) in the parent terms, turned through ApplyStep.
TEST_F(PosedTerms, PosedAxesOfChildTraces) {
    auto A = Probe(7), B = Probe(8);
    const double h = 1e-6;
    struct Axes {
        const char* name;
        int vector;
        std::function<void(ResidualRow&)> add;
    };
    const Axes terms[] = {
        {"AxisDot", 0, [&](ResidualRow& r) { r.AddAxisDotTerm(0.8, *A, *B); }},
        {"AxisParallel", 1, [&](ResidualRow& r) { r.AddAxisParallelTerm(1.0, *A, 1.0, *B); }},
    };
    const ResidualRow::Block none{};
    for (const Axes& term : terms)
        for (size_t k = 0; k + 1 < std::size(kPoses); ++k) {
            A->shape[1] = kPoses[k].angles;
            B->shape[1] = kPoses[k + 1].angles;
            // Adjacent column ranges keep the two traces apart: A has 0 to 8 and B has 9 to 17.
            A->firstColumn = 0;
            B->firstColumn = 9;
            ResidualRow row;
            row.Begin(cranker->normal, 1.0, nullptr, nullptr);
            term.add(row);
            std::map<int, ResidualRow::Block> blocks;
            for (size_t i = 0; i < row.columns.size(); ++i) blocks[row.columns[i]] = row.blocks[i];
            row.Release();
            // An axis depends on rotation alone, so each trace may contribute one block and no
            // position or size block.
            ASSERT_EQ(blocks.size(), 2u) << term.name;
            // These are the rotation columns, the second group of each trace: 0 + 3 to 5 and 9 + 3
            // to 5.
            for (int col : {3, 4, 5, 12, 13, 14}) {
                CnsTrace& t = col < 9 ? *A : *B;
                const int local = col - t.firstColumn;
                double r[2][3];
                for (int side = 0; side < 2; ++side) {
                    t.SaveShape();
                    DMatrix d;
                    d.Alloc(18, 1);
                    d.Zero();
                    d.data[t.firstColumn + local] = side == 0 ? h : -h;
                    t.ApplyStep(d);
                    double s = 0.0;
                    row.Begin(cranker->normal, 1.0, &s, nullptr);
                    term.add(row);
                    for (int q = 0; q < 3; ++q) r[side][q] = row.residual[q];
                    row.Release();
                    t.RestoreShape();
                }
                const auto it = blocks.find(col / 3 * 3);
                // The count above does not say which columns were filled, so a wrong column
                // compares as zeros instead of dereferencing end().
                const ResidualRow::Block& b = it == blocks.end() ? none : it->second;
                for (int q = 0; q < (term.vector ? 3 : 1); ++q) {
                    const double fd = (r[0][q] - r[1][q]) / (2 * h);
                    // A scalar term keeps its derivatives in the first three entries of the block,
                    // a vector term in row q. Both traces start at a multiple of three, so col % 3
                    // is the parameter within the group.
                    EXPECT_NEAR(b[size_t(term.vector ? 3 * q + col % 3 : col % 3)], fd, 1e-6 * (1.0 + std::abs(fd)))
                        << term.name << " pose " << k << " column " << col << " row " << q;
                }
            }
        }
}

}  // namespace
