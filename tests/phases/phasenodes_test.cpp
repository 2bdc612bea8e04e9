// Phase nodes and their graph: duplication, deletion with every reference, inputs, the root,
// the selection, up-to-date state, overlap and loop tests, forgetting deleted entities, and
// the kind catalogue.
#include "phases/phasenodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "phases/phasefactory.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

// Builds small graphs in the phase table with the free functions and reads them back by row, by id
// and through Phase objects. Calls take rows, but a connection stores the source's id, so links
// survive when a deletion moves rows. A test that deletes a node must therefore use the shifted
// rows or look the node up by its id. Up-to-date state and feeding the root depend on the whole
// chain of inputs, which is why loops and shared inputs have tests of their own.
constexpr int kPh = tables::kPhases;

struct PhaseGraphTest : trackerscene::TrackerSceneTest {
    // A kind that runs no solve; like every kind it starts with input 0 unconnected.
    int Node(int kind = 3) { return NewPhaseNode(scene, kind); }
    // Turns the source row into its id, which is what an input holds. A j one past the last input
    // adds one: a new node has only input 0, and Connect(y, 1, src) gives it a second.
    void Connect(int row, int j, int from) { SetInput(scene, row, j, GetPhaseId(scene, from)); }
};

TEST_F(PhaseGraphTest, DuplicateCopiesEverythingButNameIdSelectionAndRoot) {
    const int a = Node(9);
    const int b = Node();
    Connect(a, 0, b);
    SetPhaseNote(scene, a, "keep");
    const double pos[2] = {3.0, 4.0};
    SetPhasePos(scene, a, pos);
    // A value among the kind's own parameters, to show that the copy reaches past the common
    // fields.
    scene.SetD(2.5, kPh, a, phaseattr::kParam0 + 1);
    SetPhaseSelected(scene, a, true);
    SetRootPhase(scene, a);
    const int c = DuplicatePhaseNode(scene, a);
    ASSERT_EQ(c, 2);
    StrBuf s;
    GetPhaseName(scene, c, s);
    EXPECT_STREQ(s.CStr(), "Phase3");
    GetPhaseNote(scene, c, s);
    EXPECT_STREQ(s.CStr(), "keep");
    EXPECT_GT(GetPhaseId(scene, c), GetPhaseId(scene, b));
    EXPECT_EQ(FindPhaseNodeById(scene, GetPhaseId(scene, c)), c);
    EXPECT_EQ(GetPhaseKind(scene, c), 9);
    EXPECT_EQ(GetPhaseInputNode(scene, c, 0), b);
    EXPECT_EQ(scene.GetD(kPh, c, phaseattr::kParam0 + 1), 2.5);
    double p[2] = {};
    GetPhasePos(scene, c, p);
    EXPECT_EQ(p[0], 3.0);
    EXPECT_FALSE(IsPhaseSelected(scene, c));
    EXPECT_FALSE(IsRootPhase(scene, c));
    // Only rows 0 to 2 exist, so row 7 has nothing to copy.
    EXPECT_EQ(DuplicatePhaseNode(scene, 7), -1);
}

// The deleted node is the root, is selected, and feeds x on input 0 and y on input 1, so one call
// has to clean up each kind of reference. The link from x to y must survive.
TEST_F(PhaseGraphTest, DeletingTheRootClearsItAndUnconnectsEveryConsumer) {
    const int src = Node(), x = Node(), y = Node();
    Connect(x, 0, src);
    Connect(y, 0, x);
    Connect(y, 1, src);
    for (int r : {src, x, y}) SetUpToDate(scene, r, true);
    SetRootPhase(scene, src);
    SetPhaseSelected(scene, src, true);
    SetPhaseSelected(scene, y, true);
    // Taken before the deletion, because the row of y changes with it while the id does not.
    const int64_t yId = GetPhaseId(scene, y);
    DeletePhaseNode(scene, src);
    EXPECT_EQ(scene.GetL(tables::kSceneRecord, sceneattr::kRootPhase), 0);
    EXPECT_EQ(GetRootPhase(scene), -1);
    ASSERT_EQ(PhaseNodeCount(scene), 2);
    // Row 0 is gone, so x moves from row 1 to 0 and y from 2 to 1.
    const int x2 = 0, y2 = 1;
    EXPECT_EQ(GetPhaseInputId(scene, x2, 0), 0);
    EXPECT_EQ(GetPhaseInputNode(scene, y2, 0), x2);
    EXPECT_EQ(GetPhaseInputId(scene, y2, 1), 0);
    EXPECT_FALSE(IsPhaseUpToDate(scene, x2));
    EXPECT_FALSE(IsPhaseUpToDate(scene, y2));
    ASSERT_EQ(SelectedPhaseCount(scene), 1);
    EXPECT_EQ(SelectedPhase(scene, 0), FindPhaseNodeById(scene, yId));
}

TEST_F(PhaseGraphTest, InputsRootSelectionAndUpToDate) {
    const int a = Node(), b = Node();
    ASSERT_EQ(GetPhaseInputCount(scene, b), 1);
    EXPECT_EQ(GetPhaseInputNode(scene, b, 0), -1);
    Connect(b, 0, a);
    Connect(b, 1, a);
    EXPECT_EQ(GetPhaseInputCount(scene, b), 2);
    EXPECT_TRUE(HasPhaseInputId(scene, b, GetPhaseId(scene, a)));
    StrBuf label;
    GetPhaseInputLabel(scene, b, 1, label);
    EXPECT_STREQ(label.CStr(), "In1");
    // Removing input 0 moves input 1 down into its place. The input left still leads to a because
    // both inputs held it.
    DeletePhaseInput(scene, b, 0);
    EXPECT_EQ(GetPhaseInputCount(scene, b), 1);
    EXPECT_EQ(GetPhaseInputNode(scene, b, 0), a);
    // Input 5 does not exist, yet the result is a usable phase named "LeafPhase" rather than null,
    // so callers need no null test here. The caller owns it.
    std::unique_ptr<Phase> unconnected(InputPhase(scene, b, 5));
    StrBuf name;
    unconnected->GetName(name);
    EXPECT_STREQ(name.CStr(), "LeafPhase");

    SetUpToDate(scene, a, true);
    SetUpToDate(scene, b, true);
    EXPECT_TRUE(IsPhaseUpToDate(scene, b));
    // Only a is cleared, and b stops being up to date through its input.
    SetUpToDate(scene, a, false);
    EXPECT_FALSE(IsPhaseUpToDate(scene, b));
    SetUpToDate(scene, b, true);
    scene.DiscardPending();
    // Any nonzero value counts as up to date. Setting true over the stored 5 must write nothing:
    // no change is pending afterwards and the 5 is not replaced by 1.
    scene.SetI(5, kPh, b, phaseattr::kUpToDate);
    scene.DiscardPending();
    SetUpToDate(scene, b, true);
    EXPECT_EQ(Pending(), 0);
    EXPECT_EQ(scene.GetI(kPh, b, phaseattr::kUpToDate), 5);

    // With no root set, nothing feeds it, even though a is connected to b.
    EXPECT_FALSE(FeedsRoot(scene, a));
    SetRootPhase(scene, b);
    EXPECT_EQ(GetRootPhase(scene), b);
    EXPECT_TRUE(FeedsRoot(scene, a));
    SetRootPhase(scene, -1);
    EXPECT_EQ(GetRootPhase(scene), -1);

    // Selected as b, a, a, but listed as a, b: the selection reads in row order, and selecting
    // twice adds no second entry.
    SetPhaseSelected(scene, b, true);
    SetPhaseSelected(scene, a, true);
    SetPhaseSelected(scene, a, true);
    ASSERT_EQ(SelectedPhaseCount(scene), 2);
    EXPECT_EQ(SelectedPhase(scene, 0), a);
    EXPECT_EQ(SelectedPhase(scene, 1), b);
    ClearPhaseSelection(scene);
    EXPECT_EQ(SelectedPhaseCount(scene), 0);
    EXPECT_EQ(FindPhaseByName(scene, "pHaSe2"), b);
    EXPECT_EQ(FindPhaseByName(scene, "Phase9"), -1);
    // Id 0 marks an unconnected input, so it must not find a node.
    EXPECT_EQ(FindPhaseNodeById(scene, 0), -1);
}

TEST_F(PhaseGraphTest, OverlapCountsTouchingEdgesAndNegativeSizes) {
    const int a = Node(), b = Node();
    const double pa[2] = {0.0, 0.0}, sa[2] = {2.0, 1.0}, pb[2] = {10.0, 10.0}, sb[2] = {-2.0, -1.0};
    SetPhasePos(scene, a, pa);
    SetPhaseSize(scene, a, sa);
    SetPhasePos(scene, b, pb);
    SetPhaseSize(scene, b, sb);
    struct Case {
        double x, y, w, h;
        int except, want;
    };
    // The position is a corner, not the centre: a covers 0-2 by 0-1, and the first box starts
    // exactly at its far corner (2, 1). The fourth box runs backwards to 7-8 by 8-9 and meets b
    // only at the point (8, 9). Touching counts as overlap in both.
    const Case cases[] = {
        {2.0, 1.0, 1.0, 1.0, -1, a},      // corner on corner
        {2.0001, 0.0, 1.0, 1.0, -1, -1},  // just apart
        {0.5, 0.5, 0.1, 0.1, a, -1},      // inside, but excepted
        {8.0, 9.0, -1.0, -1.0, -1, b},    // b spans 8-10 and 9-10
        {3.0, 3.0, 1.0, 1.0, -1, -1},
    };
    for (const Case& c : cases) {
        const double p[2] = {c.x, c.y}, s[2] = {c.w, c.h};
        EXPECT_EQ(FindOverlappingPhase(scene, p, s, c.except), c.want) << c.x << "," << c.y;
    }
}

TEST_F(PhaseGraphTest, LoopsAreFoundAndDoNotRecurse) {
    const int a = Node(), b = Node(), c = Node();
    Connect(b, 0, a);
    Connect(c, 0, b);
    EXPECT_FALSE(HasPhaseCycle(scene));
    Connect(a, 0, b);  // a and b feed each other
    EXPECT_TRUE(HasPhaseCycle(scene));
    // All three flags are set, yet c is not up to date: it lies outside the loop but takes its
    // input from it.
    for (int r : {a, b, c}) SetUpToDate(scene, r, true);
    EXPECT_FALSE(IsPhaseUpToDate(scene, c));
    EXPECT_FALSE(FeedsRoot(scene, a));
    SetRootPhase(scene, c);
    EXPECT_TRUE(FeedsRoot(scene, a));
    // This replaces the link from b, so the loop of two is gone and only the self-link can be
    // reported.
    SetInput(scene, a, 0, GetPhaseId(scene, a));  // a node that is its own input
    EXPECT_TRUE(HasPhaseCycle(scene));
}

// A walk that forgot which nodes it had visited would double its work at each node, and the test
// would in practice never end.
TEST_F(PhaseGraphTest, SharedInputsAreWalkedOnce) {
    // Every node takes the one before it on both inputs: 2^40 paths from the last to the first.
    std::vector<int> rows{Node()};
    for (int k = 1; k < 40; ++k) {
        rows.push_back(Node());
        Connect(rows[size_t(k)], 0, rows[size_t(k) - 1]);
        Connect(rows[size_t(k)], 1, rows[size_t(k) - 1]);
    }
    for (int r : rows) SetUpToDate(scene, r, true);
    SetRootPhase(scene, rows.back());
    EXPECT_FALSE(HasPhaseCycle(scene));
    EXPECT_TRUE(IsPhaseUpToDate(scene, rows.back()));
    EXPECT_TRUE(FeedsRoot(scene, rows.front()));
    // The change at the first node has to reach the last one through all 39 links.
    SetUpToDate(scene, rows.front(), false);
    EXPECT_FALSE(IsPhaseUpToDate(scene, rows.back()));
}

TEST_F(PhaseGraphTest, ForgetTrackerShiftsResultsAndDropsTheId) {
    const int t0 = NewTracker(), t1 = NewTracker(), t2 = NewTracker();
    const int n = Node();
    // Lists 96 and 102 run in parallel, indexed by tracker row: 96 holds the tracker's id as the
    // key, 102 a result of 10 + t. Removing t1 must take element 1 from both, so that the 12 of t2
    // moves to index 1 beside its id.
    for (int t : {t0, t1, t2}) {
        scene.SetL(scene.Trackers().GetUid(t), kPh, n, 96, t);
        scene.SetD(10.0 + t, kPh, n, 102, t);
    }
    std::unique_ptr<Phase> p(MakePhaseForNode(scene, n));
    for (int t : {t0, t1, t2}) p->TrackerSetPut(t, true);
    const int64_t id1 = scene.Trackers().GetUid(t1);
    const int64_t none = 0;
    scene.NewListHdr(DT_RUID, &none, 8, kPh, n, phaseattr::kSelection);
    // The selection is a list of ids, not indexed by tracker row, so the entry has to be found by
    // its value.
    scene.SetL(id1, kPh, n, phaseattr::kSelection, 0);

    ForgetTracker(scene, t1);
    ASSERT_EQ(scene.Count(kPh, n, 96), 2);
    EXPECT_EQ(scene.GetD(kPh, n, 102, 0), 10.0);
    EXPECT_EQ(scene.GetD(kPh, n, 102, 1), 12.0);
    EXPECT_EQ(scene.GetL(kPh, n, 96, 1), scene.Trackers().GetUid(t2));
    EXPECT_EQ(scene.Count(kPh, n, phaseattr::kStoredTrackers), 2);
    EXPECT_FALSE(p->TrackerSetContains(t1));
    EXPECT_EQ(scene.Count(kPh, n, phaseattr::kSelection), 0);

    // An element whose key is not the tracker's id stays where it is.
    scene.SetL(12345, kPh, n, 96, 0);
    ForgetTracker(scene, t0);
    EXPECT_EQ(scene.Count(kPh, n, 96), 2);
    // A negative row drops the elements keyed 0.
    scene.SetL(0, kPh, n, 96, 0);
    ForgetTracker(scene, -1);
    ASSERT_EQ(scene.Count(kPh, n, 96), 1);
    EXPECT_EQ(scene.GetD(kPh, n, 102, 0), 12.0);
}

TEST_F(PhaseGraphTest, ForgetObjectAndShotCoverTheirWholeGroups) {
    const int n = Node();
    const int64_t cid = scene.Objects().GetUid(cam);
    // Lists 64 and 32 hold the keys for the object and the shot. The other lists stand for their
    // groups, including members far from the key, such as 200 and 47.
    scene.SetL(cid, kPh, n, 64, cam);
    scene.SetI(7, kPh, n, 65, cam);
    scene.SetD(1.5, kPh, n, 200, cam);
    const int shot = scene.Objects().GetShot(cam);
    scene.SetL(scene.Shots().GetShotId(shot), kPh, n, 32, shot);
    scene.SetD(24.0, kPh, n, 33, shot);
    scene.SetD(1.0, kPh, n, 47, shot);
    ForgetObject(scene, cam);
    ForgetShot(scene, shot);
    for (int a : {64, 65, 200, 32, 33, 47}) EXPECT_EQ(scene.Count(kPh, n, a), 0) << a;
}

TEST_F(PhaseGraphTest, CatalogueIsSortedByCategoryThenTitleBytewise) {
    BuildPhaseKindCatalogue(scene);
    const auto& cat = PhaseKindCatalogue();
    ASSERT_EQ(cat.size(), 52u);
    for (size_t k = 1; k < cat.size(); ++k) {
        // The strict comparison of titles also rules out two equal titles within a category.
        const int c = std::strcmp(cat[k - 1].category.CStr(), cat[k].category.CStr());
        EXPECT_TRUE(c < 0 || (c == 0 && std::strcmp(cat[k - 1].title.CStr(), cat[k].title.CStr()) < 0)) << k;
    }
    EXPECT_STREQ(cat[0].category.CStr(), "Coordinates");
    EXPECT_STREQ(cat.back().title.CStr(), "ViewShift");
    int locks = -1, hold = -1;
    for (size_t k = 0; k < cat.size(); ++k) {
        if (std::strcmp(cat[k].title.CStr(), "Add/Clear Path Locks") == 0) locks = int(k);
        if (std::strcmp(cat[k].title.CStr(), "Add/Clear hold") == 0) hold = int(k);
    }
    ASSERT_GE(locks, 0);
    // Bytewise order puts the capital P of "Path" before the small h of "hold". An order that
    // ignored case would swap the two.
    EXPECT_EQ(hold, locks + 1);
    EXPECT_EQ(cat[size_t(locks)].kind, 9);
    StrBuf t;
    GetKindTitle(scene, 18, t);
    EXPECT_STREQ(t.CStr(), "Add/Clear hold");
    // The buffer still holds the previous title, so an unknown kind has to empty it, not just
    // leave it alone.
    GetKindTitle(scene, 0, t);
    EXPECT_STREQ(t.CStr(), "");
}

TEST_F(PhaseGraphTest, DeleteUndoesAsOneStep) {
    const int a = Node(), b = Node();
    Connect(b, 0, a);
    SetRootPhase(scene, a);
    // Closes the setup as a step of its own, so the single undo below takes back only the
    // deletion. That one step must restore the row, the root and b's input together.
    scene.Accept("setup");
    DeletePhaseNode(scene, a);
    scene.Accept("Delete phase");
    scene.UndoStep();
    ASSERT_EQ(PhaseNodeCount(scene), 2);
    EXPECT_EQ(GetRootPhase(scene), a);
    EXPECT_EQ(GetPhaseInputNode(scene, b, 0), a);
}

}  // namespace
