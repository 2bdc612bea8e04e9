// Phase nodes and the factory: a new node's fields, the kinds the factory knows, and undo.
#include "phases/phasefactory.h"

#include <gtest/gtest.h>

#include <memory>

#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

using PhaseNodeTest = objectscene::ObjectSceneTest;

// Two nodes of different kinds go into an empty scene. The default name counts nodes from one and
// ignores the kind: row 0 with kind 1 becomes "Phase1", row 1 with kind 52 becomes "Phase2". Ids
// need only be positive and rising, which leaves 0 free to mean "no phase".
TEST_F(PhaseNodeTest, NewNodesHaveNumberedNamesRisingIdsAndDefaults) {
    const int a = NewPhaseNode(scene, 1);
    const int b = NewPhaseNode(scene, 52);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    EXPECT_EQ(scene.Count(tables::kPhases), 2);
    StrBuf s;
    scene.GetString(s, tables::kPhases, a, phaseattr::kName);
    EXPECT_STREQ(s.CStr(), "Phase1");
    scene.GetString(s, tables::kPhases, b, phaseattr::kName);
    EXPECT_STREQ(s.CStr(), "Phase2");
    const int64_t idA = scene.GetL(tables::kPhases, a, phaseattr::kId);
    EXPECT_GT(idA, 0);
    EXPECT_GT(scene.GetL(tables::kPhases, b, phaseattr::kId), idA);
    for (int row : {a, b}) {
        // The position starts at 9, 9 because its expected value is zero: a read that stored
        // nothing would otherwise pass. The size can start at zero, since 2 and 1 are expected.
        double size[2] = {}, pos[2] = {9, 9};
        scene.GetPnt(size, tables::kPhases, row, phaseattr::kSize);
        scene.GetPnt(pos, tables::kPhases, row, phaseattr::kPos);
        EXPECT_EQ(size[0], 2.0);
        EXPECT_EQ(size[1], 1.0);
        EXPECT_EQ(pos[0], 0.0);
        EXPECT_EQ(pos[1], 0.0);
        EXPECT_EQ(scene.GetI(tables::kPhases, row, phaseattr::kColor), 0x818283);
        EXPECT_EQ(scene.GetI(tables::kPhases, row, phaseattr::kUpToDate), 0);
        EXPECT_EQ(scene.GetL(tables::kPhases, row, phaseattr::kObject), 0);
        EXPECT_EQ(scene.GetTypeAt(tables::kPhases, row, phaseattr::kStoredTrackers), DT_LIS);
        for (int at : {phaseattr::kInputs, phaseattr::kExtraNode, 32, 47, 64, 78, 96, 107, 112, 125, 128, 255})
            EXPECT_EQ(scene.GetTypeAt(tables::kPhases, row, at), DT_NOD) << at;
    }
    EXPECT_EQ(scene.GetI(tables::kPhases, a, phaseattr::kKind), 1);
    EXPECT_EQ(scene.GetI(tables::kPhases, b, phaseattr::kKind), 52);
}

// Every field of a new node's record below the parameters, as a hand-made table of ranges:
// what is not listed is empty. Tables are empty; the parameters from kParam0 on are the kind's.
TEST_F(PhaseNodeTest, NewNodeRecordHoldsExactlyItsFields) {
    struct Range {
        int first, last, type;
    };
    const Range fields[] = {
        {0, 0, DT_STR},   {1, 1, DT_INT},   {2, 2, DT_RUID},   {3, 3, DT_INT},     {4, 4, DT_NOD},    {5, 6, DT_PNT},
        {7, 7, DT_INT},   {8, 8, DT_STR},   {9, 9, DT_RUID},   {10, 11, DT_LIS},   {12, 12, DT_NOD},  {32, 34, DT_NOD},
        {42, 47, DT_NOD}, {64, 78, DT_NOD}, {96, 107, DT_NOD}, {112, 114, DT_NOD}, {125, 255, DT_NOD}};
    for (int kind : {1, 38}) {
        const int row = NewPhaseNode(scene, kind);
        // Each attribute is looked up in the ranges. For example, 6 falls in {5, 6, DT_PNT} and
        // must be a point, while 13 falls in no range, so want stays DT_NUL and a stray field
        // there fails the test.
        for (int a = 0; a < phaseattr::kParam0; ++a) {
            int want = DT_NUL;
            for (const Range& f : fields)
                if (a >= f.first && a <= f.last) want = f.type;
            EXPECT_EQ(scene.GetTypeAt(tables::kPhases, row, a), want) << "kind " << kind << " attribute " << a;
            // The input table is exempt from the empty check because a new node already has input
            // 0 in it, unconnected.
            if (want == DT_NOD && a != phaseattr::kInputs) {
                EXPECT_EQ(scene.Count(tables::kPhases, row, a), 0) << "kind " << kind << " attribute " << a;
            }
        }
    }
}

// Both ways in must refuse a kind outside the known range: node creation with -1, the factory with
// null. The row count is checked after each kind, so a row added before the refusal shows up at
// the kind that caused it.
TEST_F(PhaseNodeTest, UnknownKindsLeaveNoRow) {
    for (int kind : {0, -1, PhaseKindLimit(), 1000}) {
        EXPECT_EQ(NewPhaseNode(scene, kind), -1) << kind;
        EXPECT_EQ(scene.Count(tables::kPhases), 0) << kind;
        EXPECT_EQ(PhaseFactory(kind, &scene, -1), nullptr) << kind;
    }
}

TEST_F(PhaseNodeTest, NewNodeUndoesAsOneStep) {
    // Drops what the setup left pending, so that the step closed by Accept holds the new node
    // alone.
    scene.DiscardPending();
    ASSERT_EQ(NewPhaseNode(scene, 21), 0);
    scene.Accept("New phase");
    EXPECT_EQ(scene.Count(tables::kPhases), 1);
    scene.UndoStep();
    EXPECT_EQ(scene.Count(tables::kPhases), 0);
}

TEST_F(PhaseNodeTest, FactoryKindsKnowTheirNode) {
    const int row = NewPhaseNode(scene, 9);
    // The caller owns the phase the factory returns, hence the unique_ptr.
    std::unique_ptr<Phase> p(PhaseFactory(9, &scene, row));
    ASSERT_NE(p, nullptr);
    StrBuf s;
    p->GetKindName(s);
    EXPECT_STREQ(s.CStr(), "Add Path Locks");
    p->GetCategory(s);
    EXPECT_STREQ(s.CStr(), "Solver");
    EXPECT_EQ(p->GetKind(), 9);
    EXPECT_EQ(p->GetNodeIndex(), row);
    EXPECT_EQ(p->GetNodeId(), scene.GetL(tables::kPhases, row, phaseattr::kId));
    // A known kind with row -1 still gives a phase, one without a node. Its kind name comes from
    // the kind alone, and its node id reads 0.
    std::unique_ptr<Phase> free(PhaseFactory(51, &scene, -1));
    free->GetKindName(s);
    EXPECT_STREQ(s.CStr(), "ViewShift");
    EXPECT_EQ(free->GetNodeId(), 0);
}

}  // namespace
