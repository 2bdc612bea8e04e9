// The trace base and the solve's loops over traces: which constraints get traces, activation
// passes, columns, steps, transforms and the write-back, over a pass-through phase.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "constraints/advcnsdescription.h"
#include "phases/passthruphase.h"
#include "scene/constraintservices.h"
#include "scene/tables.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "tests/support/trackerscene.h"

namespace {

// Constraint indices in the order their Setup ran. All probes share it and only SetUp clears it,
// so within one test the entries of successive activation calls add up.
std::vector<int> setupLog;

// A kind of the solver's shape kinds whose counts the test sets.
class ProbeTrace final : public CnsTrace {
public:
    // The two minimums are handed back unchanged, so the kind decides whether activation waits for
    // trackers, for children or for both.
    ProbeTrace(Phase& p, CrankObj& b, int c, int kindShape, int minT, int minC)
        : CnsTrace(p, b, c, kindShape, [](int, int) { return 0; }), minT_(minT), minC_(minC) {}
    int MinTrackers() override { return minT_; }
    int MinChildren() override { return minC_; }
    // Six columns whatever the shape kind, that is two groups of three: with the first column at
    // 40, group 1 starts at 43 and the next trace at 46.
    int ColumnCount() override { return 6; }
    int ShapeKind() override { return shapeKind; }
    // Always succeeds and leaves the shape alone, so in these tests activation hangs on the
    // tracker and child counts, and the shape vectors stay as loaded or as the test sets them.
    int Setup(int) override {
        setupLog.push_back(cnsIndex);
        return 1;
    }
    // The comma keeps both sums under the one test, so with a null s nothing is written through w
    // either.
    void AddResiduals(NormalSystem&, double* s, double* w) override {
        if (s) *s += 1.0, *w += 2.0;
    }
    void ResidualText(StrBuf& out) override { out.AssignC("probe"); }

private:
    int minT_, minC_;
};

// "Straighten" gives a line trace needing two trackers; "SameSpacing" one needing two children.
class ProbeKinds final : public CnsTraceServices {
public:
    // An unknown kind gives null, which is how "Bogus" ends up without a trace. "Chain" needs one
    // child and no trackers, so its activation rests on other constraints alone.
    CnsTrace* NewCnsTrace(const char* kind, Phase& p, CrankObj& b, int c) override {
        if (std::string(kind) == "Straighten") return new ProbeTrace(p, b, c, 2, 2, 0);
        if (std::string(kind) == "SameSpacing") return new ProbeTrace(p, b, c, 1, 0, 2);
        if (std::string(kind) == "Chain") return new ProbeTrace(p, b, c, 1, 0, 1);
        return nullptr;
    }
};

struct Traces : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        // The services are one global setting, so the earlier pointer is kept here for TearDown to
        // put back. They must be in place before a test calls CreateTraces.
        previous = SetCnsTraceServices(&kinds);
        phase = NewPassThruPhase(&scene);
        cranker = std::make_unique<Cranker>(phase.get(), nullptr);
        auto b = std::make_unique<CrankObj>();
        b->object = cam;
        b->active = 1;
        // The raw pointer stays good after the move below, because moving a unique_ptr hands over
        // ownership without relocating the object.
        block = b.get();
        cranker->problem.objects.push_back(std::move(b));
        setupLog.clear();
    }
    void TearDown() override {
        // Put back before the fixture goes, since the global pointer would otherwise refer to its
        // destroyed kinds member.
        SetCnsTraceServices(previous);
        TrackerSceneTest::TearDown();
    }
    // A tracker of the camera with its solve record: valid, live on 5 frames.
    int Member(int c) {
        const int t = NewTracker(cam);
        auto e = std::make_unique<TrackerEntry>();
        e->tracker = t;
        e->valid = 1;
        e->live_cnt = 5;
        // Entries are appended in call order, so trackers[0] is the first member of the first
        // constraint built with members. Tests that invalidate a member by position rely on this.
        block->trackers.push_back(std::move(e));
        scene.AdvCnsAddTracker(c, scene.Trackers().GetUid(t));
        return t;
    }
    // Returns the constraint's index. The tests find their traces in creation order, so the first
    // constraint that qualifies is traces[0].
    int Cns(const char* kind, int members = 0) {
        const int c = scene.NewAdvCnsNode(cam);
        scene.AdvCnsSetKind(c, kind);
        for (int k = 0; k < members; ++k) Member(c);
        return c;
    }
    void Child(int parent, int child) { scene.AdvCnsAddChild(parent, scene.AdvCnsId(child), -1); }
    std::string Text(int c) {
        StrBuf s;
        scene.AdvCnsGetErrorText(c, s);
        return s.CStr();
    }

    ProbeKinds kinds;
    CnsTraceServices* previous = nullptr;
    // Declared before the cranker, which holds its raw pointer: members are destroyed in reverse
    // order, so the cranker goes first.
    std::unique_ptr<Phase> phase;
    std::unique_ptr<Cranker> cranker;
    CrankObj* block = nullptr;
};

TEST_F(Traces, OnlyEnabledConstraintsOfNonNegativeWeightGetTraces) {
    const int off = Cns("Straighten", 2), minus = Cns("Straighten", 2), zero = Cns("Straighten", 2);
    const int bogus = Cns("Bogus", 2);
    scene.AdvCnsSetEnabled(off, 0);
    scene.AdvCnsSetWeight(minus, -1.0);
    scene.AdvCnsSetWeight(zero, 0.0);
    for (int c : {off, minus, bogus}) scene.AdvCnsSetErrorText(c, "old");
    CreateTraces(*block, *phase);
    // Four constraints, one trace: the others drop out as disabled, negatively weighted and of
    // unknown kind. A weight of exactly zero still qualifies.
    ASSERT_EQ(block->traceCount(), 1);
    EXPECT_EQ(block->traces[0]->cnsIndex, zero);
    EXPECT_EQ(block->traces[0]->weight, 0.0);
    EXPECT_EQ(block->traces[0]->usableTrackerCount, 2);
    WriteTraceTexts(*block, *phase);
    EXPECT_EQ(Text(off) + Text(minus), "");
    EXPECT_EQ(Text(bogus), "old");  // enabled and weighted: only its own trace would write it
    EXPECT_EQ(Text(zero), "probe");
    block->active = 0;
    WriteTraceTexts(*block, *phase);
    EXPECT_EQ(Text(zero), "");
}

TEST_F(Traces, AParentActivatesAPassAfterItsChildren) {
    // The parent is created first and so is traces[0], ahead of the children it depends on. That
    // is why it cannot come on before the second pass.
    const int parent = Cns("SameSpacing");
    const int a = Cns("Straighten", 2), b = Cns("Straighten", 2);
    Child(parent, a);
    Child(parent, b);
    CreateTraces(*block, *phase);
    ASSERT_EQ(block->traceCount(), 3);
    EXPECT_EQ(block->traces[0]->children.size(), 2u);
    EXPECT_EQ(ActivateTraces(*block, 0), 2);  // the first pass: the children only
    EXPECT_EQ(block->traces[0]->active, 0);
    // The result counts traces that changed, not those active: three are on by now, but only the
    // parent switched in this pass.
    EXPECT_EQ(ActivateTraces(*block, 0), 1);
    EXPECT_EQ(block->traces[0]->active, 1);
    for (auto& t : block->traces) t->active = 0;
    // The full loop adds up the changes of its passes, here 2 for the lines and 1 for the parent.
    EXPECT_EQ(ActivateConstraints(cranker->problem, 0), 3);
    // Both runs are in the log. Each index appears once per run, so a trace that is already active
    // is not set up again in the following pass.
    EXPECT_EQ(setupLog, (std::vector<int>{a, b, parent, a, b, parent}));
    // A lost member switches the line off, and its parent in the next pass.
    block->trackers[0]->valid = 0;
    // Switching off counts as a change too. Constraint a has one usable tracker of the two it
    // needs, then the parent has one active child of two, while b stays on.
    EXPECT_EQ(ActivateConstraints(cranker->problem, 0), 2);
    EXPECT_EQ(block->traces[0]->active, 0);
}

TEST_F(Traces, CyclesNeverActivateAndThePassesStop) {
    const int a = Cns("Chain"), b = Cns("Chain"), self = Cns("Chain");
    Child(a, b);
    Child(b, a);
    // The self reference goes straight into the children table: InsertAt makes the slot, then SetL
    // fills it with the constraint's own id.
    scene.InsertAt(1, tables::kConstraints, self, cnsattr::kChildren, 0);
    scene.SetL(scene.AdvCnsId(self), tables::kConstraints, self, cnsattr::kChildren, 0);
    CreateTraces(*block, *phase);
    EXPECT_EQ(ActivateConstraints(cranker->problem, 0), 0);
    for (auto& t : block->traces) EXPECT_EQ(t->active, 0);
    // Forced on, a cycle that could only flip would stop after traces + 1 passes.
    for (auto& t : block->traces) t->active = 1;
    // Three traces allow at most 4 passes of at most 3 changes each, hence the bound of 12.
    EXPECT_LE(ActivateConstraints(cranker->problem, 0), 4 * 3);
}

TEST_F(Traces, FrozenTracesTakeNoColumnsAndKeepTheirShape) {
    const int line = Cns("Straighten", 2), frozen = Cns("Straighten", 2);
    scene.AdvCnsSetFrozen(frozen, 1);
    scene.AdvCnsSetVec(frozen, 0, Vec3{0, 0, 1});
    CreateTraces(*block, *phase);
    ActivateConstraints(cranker->problem, 0);
    // The next free column. The line takes 40 to 45 and moves it to 46, while the frozen trace
    // takes none and is marked by -1.
    cranker->normal.tBcol = 40;
    AllocConstraintColumns(cranker->problem, cranker->normal);
    EXPECT_EQ(block->traces[0]->firstColumn, 40);
    EXPECT_EQ(block->traces[0]->GroupColumn(1), 43);
    EXPECT_EQ(block->traces[1]->firstColumn, -1);
    EXPECT_EQ(block->traces[1]->GroupColumn(1), -1);
    EXPECT_EQ(cranker->normal.tBcol, 46);
    cranker->normal.matY.Alloc(46, 1);
    cranker->normal.matY.Zero();
    // Row 40 is x of the first group. Row 45 is 40 + 3 + 2, the z of the second group and the last
    // row of the 46.
    cranker->normal.matY.data[40] = 1.0;
    cranker->normal.matY.data[45] = 0.5;
    ApplyConstraintSteps(cranker->problem, cranker->normal);
    const Vec3 u = block->traces[0]->shape[0], p = block->traces[0]->shape[1];
    EXPECT_EQ(u.x, 1.0);  // unit((0, 0, 0) + (1, 0, 0))
    EXPECT_EQ(p.z, 0.5);
    // Still the vector stored in the scene before CreateTraces, so the step passed the frozen
    // trace by.
    EXPECT_EQ(block->traces[1]->shape[0].z, 1.0);
    (void)line;
}

TEST_F(Traces, ReuseOfAStoredShapeSkipsTheFit) {
    const int stored = Cns("Straighten", 2), fresh = Cns("Straighten", 2);
    scene.AdvCnsSetShapeKind(stored, 2);
    CreateTraces(*block, *phase);
    // Both traces become active, though only the one without a stored shape kind runs Setup.
    EXPECT_EQ(ActivateTraces(*block, 1), 2);
    EXPECT_EQ(setupLog, std::vector<int>{fresh});
    (void)stored;
}

TEST_F(Traces, WriteBackStoresTheShapeInSceneCoordinates) {
    // The second line has one member where two are needed, so it stays inactive and shows what
    // write-back does for such a trace.
    const int on = Cns("Straighten", 2), off = Cns("Straighten", 1);
    CreateTraces(*block, *phase);
    ActivateConstraints(cranker->problem, 0);
    block->traces[0]->shape[0] = Vec3{1, 0, 0};
    block->traces[0]->shape[1] = Vec3{0, 1, 0};
    block->traces[1]->shape[1] = Vec3{4, 5, 6};
    Xform34 x = Xform34::Scaling(1.0);
    x.SetRow(3, Vec3{0, 0, 10});
    WriteBackTraces(*block, *phase, x);
    Vec3 v;
    EXPECT_EQ(scene.AdvCnsShapeKind(on), 2);
    // The point (0, 1, 0) moved by (0, 0, 10) lands at z = 10.
    EXPECT_EQ(scene.AdvCnsGetVec(on, 1, v).z, 10.0);
    EXPECT_EQ(block->traces[0]->shape[1].z, 0.0);  // the trace keeps solver coordinates
    // An inactive trace stores kind 0, yet its vectors are still written.
    EXPECT_EQ(scene.AdvCnsShapeKind(off), 0);
    EXPECT_EQ(scene.AdvCnsGetVec(off, 1, v).x, 4.0);
}

struct ShapeCase {
    int kind;
    Vec3 s[4];
    Vec3 want[4];
};

TEST_F(Traces, TransformShapeAndApplyStepByShapeKind) {
    Cns("Straighten", 2);
    CreateTraces(*block, *phase);
    CnsTrace& t = *block->traces[0];
    // ApplyStep multiplies steps of positions and sizes by this scale, but not those of
    // directions. TransformShape gets its scale as an argument instead.
    block->wld_scale = 2.0;
    // Scale 2 and a move by (0, 0, 1).
    Xform34 x = Xform34::Scaling(1.0);
    x.SetRow(3, Vec3{0, 0, 1});
    // Points are scaled and then moved: (1, 2, 3) becomes (2, 4, 6) and then (2, 4, 7). Directions
    // stay, and sizes are only scaled. In kind 3 the offset along the normal (0, 0, 1) goes from 2
    // to 2 * 2 + 1 = 5.
    const ShapeCase moves[] = {
        {2, {{1, 0, 0}, {1, 2, 3}, {}, {}}, {{1, 0, 0}, {2, 4, 7}, {}, {}}},
        {3, {{0, 0, 1}, {2, 0, 0}, {}, {}}, {{0, 0, 1}, {5, 0, 0}, {}, {}}},
        {4, {{0, 1, 0}, {}, {}, {}}, {{0, 1, 0}, {}, {}, {}}},
        {5, {{1, 1, 1}, {}, {}, {}}, {{2, 2, 3}, {}, {}, {}}},
        {6, {{0, 1, 0}, {1, 0, 0}, {}, {}}, {{0, 2, 0}, {2, 0, 1}, {}, {}}},
        {7, {{1, 0, 0}, {}, {1, 2, 3}, {}}, {{2, 0, 1}, {}, {2, 4, 6}, {}}},
        {8, {{1, 0, 0}, {}, {1, 0, 0}, {-1, 1, 0}}, {{2, 0, 1}, {}, {2, 0, 0}, {-2, 2, 0}}},
        {9, {{0, 1, 0}, {1, 0, 0}, {3, 0, 0}, {}}, {{0, 1, 0}, {1, 0, 0}, {3, 0, 0}, {}}},
        {12, {{1, 1, 1}, {}, {}, {}}, {{1, 1, 1}, {}, {}, {}}},
    };
    auto same = [](const Vec3& a, const Vec3& b) {
        return std::abs(a.x - b.x) < 1e-12 && std::abs(a.y - b.y) < 1e-12 && std::abs(a.z - b.z) < 1e-12;
    };
    for (const ShapeCase& k : moves) {
        t.shapeKind = k.kind;
        // All four vectors are loaded and compared for each case, so nothing carries over from the
        // previous kind and a change to an unused slot shows up.
        for (int j = 0; j < 4; ++j) t.shape[j] = k.s[j];
        t.TransformShape(2.0, x);
        for (int j = 0; j < 4; ++j) EXPECT_TRUE(same(t.shape[j], k.want[j])) << k.kind << " vector " << j;
    }
    // Steps: (0.5, 0, 0) for the first group, (0, 0, 1) for the second, (1, 1, 1) for the third.
    t.firstColumn = 0;
    DMatrix d;
    d.Alloc(9, 1);
    d.Zero();
    d.data[0] = 0.5;
    d.data[5] = 1.0;
    d.data[6] = d.data[7] = d.data[8] = 1.0;
    // Stepping (0, 1, 0) by (0.5, 0, 0) gives length sqrt(0.25 + 1), and r brings the result back
    // to unit length.
    const double r = 1.0 / std::sqrt(1.25);
    // In kind 2 the direction takes the bare step and is normalized, while the point takes twice
    // its step: (1, 1, 1) + 2 * (0, 0, 1) = (1, 1, 3). The third vector of kind 9 takes its step
    // unscaled, and kind 1 does not move.
    const ShapeCase steps[] = {
        {2, {{0, 1, 0}, {1, 1, 1}, {}, {}}, {{0.5 * r, r, 0}, {1, 1, 3}, {}, {}}},
        {3, {{0, 1, 0}, {1, 0, 0}, {}, {}}, {{0.5 * r, r, 0}, {1, 0, 2}, {}, {}}},
        {4, {{0, 1, 0}, {}, {}, {}}, {{0.5 * r, r, 0}, {}, {}, {}}},
        {5, {{1, 1, 1}, {}, {}, {}}, {{2, 1, 1}, {}, {}, {}}},
        {6, {{0, 1, 0}, {1, 0, 0}, {}, {}}, {{1, 1, 0}, {1, 0, 2}, {}, {}}},
        {9,
         {{0, 1, 0}, {1, 0, 0}, {3, 0, 0}, {}},
         {{0.5 * r, r, 0}, {1 / std::sqrt(2.0), 0, 1 / std::sqrt(2.0)}, {4, 1, 1}, {}}},
        {1, {{1, 1, 1}, {}, {}, {}}, {{1, 1, 1}, {}, {}, {}}},
    };
    for (const ShapeCase& k : steps) {
        t.shapeKind = k.kind;
        for (int j = 0; j < 4; ++j) t.shape[j] = k.s[j];
        t.ApplyStep(d);
        for (int j = 0; j < 4; ++j) EXPECT_TRUE(same(t.shape[j], k.want[j])) << "step " << k.kind << " vector " << j;
    }
    // A posed shape: position by w d(0), angles composed with the step's, size by w d(6).
    t.shapeKind = 7;
    t.shape[0] = Vec3{};
    t.shape[1] = Vec3{0, 0, 0.25};
    t.shape[2] = Vec3{1, 1, 1};
    // Position: 2 * 0.5 = 1 along x. Size: 1 + 2 * 1 = 3. The angle step is not scaled, and as
    // both turns share the Z axis they add up to 0.25 + 1 = 1.25.
    t.ApplyStep(d);
    EXPECT_TRUE(same(t.shape[0], Vec3{1, 0, 0}));
    EXPECT_NEAR(t.shape[1].z, 1.25, 1e-12);  // two turns about Z
    EXPECT_NEAR(std::abs(t.shape[1].x) + std::abs(t.shape[1].y), 0.0, 1e-12);
    EXPECT_TRUE(same(t.shape[2], Vec3{3, 3, 3}));
}

TEST_F(Traces, ThePosedAxisAndItsDerivative) {
    Cns("Straighten", 2);
    CreateTraces(*block, *phase);
    CnsTrace& t = *block->traces[0];
    t.firstColumn = 10;
    t.shapeKind = 2;
    t.shape[0] = Vec3{0, 0, 1};
    int col = 0;
    Vec3 axis;
    double m[3][3];
    t.GetAxis(col, axis, m, 2);
    EXPECT_EQ(col, 10);
    EXPECT_EQ(axis.z, 1.0);
    // A stored direction is its own parameter, so its derivative is the identity, with a diagonal
    // sum of 3, and its columns start at the trace's first.
    EXPECT_EQ(m[0][0] + m[1][1] + m[2][2], 3.0);
    t.shapeKind = 7;
    t.shape[1] = Vec3{};
    t.GetAxis(col, axis, m, 2);
    // A posed shape takes its axis from the angles, which are the second group: 10 + 3 = 13. With
    // zero angles the axis is (0, 0, 1), leaving only the z entries of the matrix nonzero.
    EXPECT_EQ(col, 13);
    EXPECT_EQ(axis.z, 1.0);
    EXPECT_EQ(m[0][1], 1.0);  // [0, z, -y; -z, 0, x; y, -x, 0]
    EXPECT_EQ(m[1][0], -1.0);
}

}  // namespace
