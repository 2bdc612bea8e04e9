// The leaf phase: its identity, stages that ignore the scene, the pass-through's answers, and
// edits refused except the write-back of constraint shapes.
#include "phases/leafphase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

// Runs a leaf phase over a scene with one camera, its shot of ten frames, one tracker and one
// constraint row. Tests write values straight into the scene tables and read them through the
// leaf, or call the leaf's setters and look at the tables and the pending undo count. The leaf is
// built by a member initializer, before SetUp adds these rows, so its answers must come from the
// scene as it stands at each call. Setup runs with undo suspended and drops what is pending, so a
// later nonzero count comes from the test itself.
struct LeafPhaseTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        cam = NewCamera();
        shot = scene.Objects().GetShot(cam);
        scene.SuspendUndo();
        scene.SetSourceFrameCount(shot, 10);
        scene.SetEndFrame(shot, 9);
        scene.Create(tracker, cam);
        scene.InsertAt(1, tables::kConstraints, 0);
        scene.NewNodeTab(tables::kConstraints, 0);
        scene.ResumeUndo();
        scene.DiscardPending();
    }
    int cam = -1, shot = -1, tracker = -1;
    const int cns = 0;
    std::unique_ptr<Phase> leaf{NewLeafPhase(&scene)};
};

TEST_F(LeafPhaseTest, IdentityGraphAndRun) {
    Phase& p = *leaf;
    StrBuf s;
    p.GetKindName(s);
    EXPECT_STREQ(s.CStr(), "LeafKind");
    p.GetName(s);
    EXPECT_STREQ(s.CStr(), "LeafPhase");
    p.GetDescription(s);
    EXPECT_STREQ(s.CStr(), "Read-only Access to 'Regular' Scene");
    p.GetCategory(s);
    EXPECT_STREQ(s.CStr(), "");
    // The leaf stands for no node in the phase table: kind -1, id 0 and index -1 mark that, and
    // the table is still empty after the run below.
    EXPECT_EQ(p.GetKind(), -1);
    EXPECT_EQ(p.GetNodeId(), 0);
    EXPECT_EQ(p.GetNodeIndex(), -1);
    EXPECT_EQ(p.InputCount(), 0);
    EXPECT_EQ(p.GetInput(0), nullptr);
    const PhaseParamDesc* rows = nullptr;
    EXPECT_EQ(p.GetParamTable(rows, 0), 0);
    EXPECT_EQ(rows, nullptr);
    // A leaf never solves: the run succeeds at once and changes nothing.
    EXPECT_TRUE(p.Update());
    EXPECT_TRUE(p.IsUpToDate());
    EXPECT_TRUE(p.Execute());
    EXPECT_EQ(scene.Count(tables::kPhases), 0);
    EXPECT_EQ(Pending(), 0);
}

TEST_F(LeafPhaseTest, StagesIgnoreTheScene) {
    // Where the pass-through follows attribute 62 and fullAutoPending, the leaf does not.
    for (int flags : {0, 1}) {
        scene.SuspendUndo();
        scene.SetI(flags, tables::kSceneRecord, 62);
        scene.ResumeUndo();
        scene.fullAutoPending = flags;
        // The same answers are expected for both flag values: true for the sampled stages up to
        // 99, false from 100 on.
        for (int stage : {0, 1, 5, 6, 9, 99}) EXPECT_TRUE(leaf->QueryOption(stage)) << stage;
        EXPECT_FALSE(leaf->QueryOption(100));
        EXPECT_FALSE(leaf->QueryOption(101));
    }
}

TEST_F(LeafPhaseTest, QueriesAnswerTheRegularScene) {
    scene.SuspendUndo();
    // Each value differs from the others and is exact in binary, so plain equality works and a
    // getter that read the wrong attribute would show.
    scene.SetD(0.125, tables::kObjects, cam, 12);
    scene.SetD(48.0, tables::kShots, shot, 4);
    scene.SetD(0.75, tables::kTrackers, tracker, 23);
    scene.SetI(3, tables::kConstraints, cns, 17);
    scene.ResumeUndo();
    std::unique_ptr<Phase> pass{NewPassThruPhase(&scene)};
    EXPECT_EQ(leaf->GetDistortion(cam), 0.125);
    EXPECT_EQ(leaf->GetFrameRate(shot), 48.0);
    EXPECT_EQ(leaf->GetSolveError(tracker), 0.75);
    EXPECT_EQ(leaf->GetAdvCnsShapeKind(cns), 3);
    // The end frame is compared with the pass-through's answer instead of a number, which ties the
    // two phases to the same reading of the scene.
    EXPECT_EQ(leaf->GetShotEndFrame(shot), pass->GetShotEndFrame(shot));
    EXPECT_EQ(leaf->ObjectTrackerCount(cam), 1);
}

// Each edit leaves the scene as it was and records no undo unit.
TEST_F(LeafPhaseTest, EditsAreRefusedSilently) {
    Phase& p = *leaf;
    const int c = cam, t = tracker, s = shot;
    // One refused edit, with the table and attribute to watch around it. For edits such as
    // SetSeedPos and SetPathAt the change would show elsewhere, so the loop also compares the
    // tracker's seed and the path entry at frame 2 for every case.
    struct Case {
        const char* name;
        int table;
        int attribute;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"SetFrameRate", tables::kShots, 4, [&] { p.SetFrameRate(s, 48.0); }},
        {"SetShotAttr16", tables::kShots, 16, [&] { p.SetShotAttr16(s, 0.5); }},
        {"SetSeedStartFrame", tables::kObjects, 22, [&] { p.SetSeedStartFrame(c, 4); }},
        {"SetObjectAttr18", tables::kObjects, 18, [&] { p.SetObjectAttr18(c, 0.25); }},
        {"SetDistortion", tables::kObjects, 12, [&] { p.SetDistortion(c, 0.125); }},
        {"SetVScale", tables::kObjects, 122, [&] { p.SetVScale(c, 1.5); }},
        {"SetLockAxes", tables::kTrackers, 19, [&] { p.SetLockAxes(t, 5); }},
        {"SetSolveError", tables::kTrackers, 23, [&] { p.SetSolveError(t, 0.75); }},
        {"SetFar", tables::kTrackers, 22, [&] { p.SetFar(t, true); }},
        {"SetZwt", tables::kTrackers, 36, [&] { p.SetZwt(t, true); }},
        {"SetSeedPos", tables::kTrackers, 19,
         [&] {
             p.SetSeedPos(t, Vec3{1, 2, 3});
         }},
        {"SetPathAt", tables::kObjects, 22, [&] { p.SetPathAt(c, 2, HexKey{}, 0); }},
        {"OnSolveFinished", tables::kTrackers, 23, [&] { p.OnSolveFinished(2); }},
        {"InterpolatePath", tables::kObjects, 22, [&] { p.InterpolatePath(c, 0, 1); }},
        {"InterpolateFov", tables::kObjects, 22, [&] { EXPECT_EQ(p.InterpolateFov(c), 0.0); }},
        {"UpdateZwtTrackers", tables::kTrackers, 23, [&] { p.UpdateZwtTrackers(c); }},
        {"PlaceStereoPartner", tables::kShots, 4, [&] { EXPECT_EQ(p.PlaceStereoPartner(s, 0, 9, 1, 0, -1), 0); }},
    };
    for (const Case& k : cases) {
        const int row = k.table == tables::kShots ? s : k.table == tables::kObjects ? c : t;
        // Reads the watched attribute by its stored type and widens integers to double, so one
        // comparison serves both kinds.
        auto read = [&] {
            return scene.GetTypeAt(k.table, row, k.attribute) == DT_DBL ? scene.GetD(k.table, row, k.attribute)
                                                                        : double(scene.GetI(k.table, row, k.attribute));
        };
        // Taken anew for each case, since all cases run in turn on the same scene.
        const double before = read();
        Vec3 seed;
        // Kept as a copy, because the later GetSeedPos call fills the same seed variable again.
        const Vec3 seedBefore = p.GetSeedPos(seed, t);
        HexKey entry{};
        const int pathBefore = p.GetPathAt(c, 2, entry, 0);
        // Some edits also check their own result here: InterpolateFov and PlaceStereoPartner must
        // return 0 when refused.
        k.edit();
        EXPECT_EQ(Pending(), 0) << k.name;
        EXPECT_EQ(read(), before) << k.name;
        EXPECT_EQ(p.GetSeedPos(seed, t).x, seedBefore.x) << k.name;
        EXPECT_EQ(p.GetPathAt(c, 2, entry, 0), pathBefore) << k.name;
    }
}

// The constraint shape is the one thing a leaf writes, with undo.
TEST_F(LeafPhaseTest, ConstraintShapeWritesTheSceneWithUndo) {
    leaf->SetAdvCnsShapeKind(cns, 2);
    // Accept closes the write as one undo unit, so the single UndoStep below takes back the shape
    // and nothing else. The kind goes from 0 to 2 and back to 0.
    scene.Accept("shape");
    EXPECT_EQ(scene.GetI(tables::kConstraints, cns, 17), 2);
    EXPECT_EQ(leaf->GetAdvCnsShapeKind(cns), 2);
    scene.UndoStep();
    EXPECT_EQ(scene.GetI(tables::kConstraints, cns, 17), 0);

    Vec3 v;
    // The y part is nonzero, so -2 after the write and 0 after the undo cannot be confused.
    leaf->SetAdvCnsVec(cns, 1, Vec3{1.5, -2, 4});
    scene.Accept("vec");
    EXPECT_EQ(leaf->GetAdvCnsVec(v, cns, 1).y, -2);
    scene.UndoStep();
    EXPECT_EQ(leaf->GetAdvCnsVec(v, cns, 1).y, 0);
}

}  // namespace
