// The scaling kinds: tables and starting values, the factor each measures and applies through
// its own results, every refusal (factors that are zero or not finite included), the lock the
// tracker distance presents, and the store button.
#include "phases/scalephases.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

// Puts a camera on a simple ten-frame path and feeds it through one kind-5 node, main, which the
// scaling nodes built by Kind take as input 0. Make builds a new Phase object for a row on each
// call, so a value set through one temporary is seen by the next only because it is kept with the
// node in the scene. The tests lean on this wherever they chain Make(n) calls.
struct ScalePhaseTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
        const int s = scene.Objects().GetShot(cam);
        scene.SetSourceFrameCount(s, 10);
        scene.SetEndFrame(s, 9);
        SetHeight(2.0);
        // Set before the nodes are made, because a new node takes its target object from the
        // active object.
        scene.activeObject = cam;
        main = NewPhaseNode(scene, 5);
    }
    // Puts the camera at (f, 1, z) on frame f. Since x grows by one per frame, frame 5 has x 5.0,
    // and one key is enough to tell a scaled path from an unscaled one.
    void SetHeight(double z) {
        for (int f = 0; f < 10; ++f) {
            HexKey e;
            e.x = f, e.y = 1.0, e.z = z, e.status = 2;
            scene.SetPathAt(cam, f, e, 0);
        }
    }
    int Kind(int kind) {
        const int n = NewPhaseNode(scene, kind);
        SetInput(scene, n, 0, GetPhaseId(scene, main));
        return n;
    }
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
    std::vector<std::string> log;
    int main = -1;
};

TEST_F(ScalePhaseTest, TablesTitlesAndStartingValues) {
    struct Case {
        int kind, rows;
        const char *title, *group, *firstKey;
    };
    const Case cases[] = {
        {37, 7, "Travel of Cam/Obj", "Camera Travel Phase", "object"},
        {38, 4, "Camera Height", "Camera Height Phase", "camera"},
        {39, 8, "Distance to Tracker", "Distance to Tracker Phase", "frame"},
        {44, 7, "Tracker/Tracker Distance", "Tracker/Tracker Distance Phase", "dist"},
    };
    // Set to a value other than zero before the nodes exist, so that the 4 read back from kind 39
    // below must come from the current frame.
    scene.currentFrame = 4;
    for (const Case& c : cases) {
        auto p = Make(NewPhaseNode(scene, c.kind));
        StrBuf s;
        p->GetKindName(s);
        EXPECT_STREQ(s.CStr(), c.title);
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), "Coordinates");
        const PhaseParamDesc* rows = nullptr;
        for (int v : {0, 2}) {
            // Stops the test on a wrong row count, since the checks after it index rows with
            // c.rows and could read past the table.
            ASSERT_EQ(p->GetParamTable(rows, v), c.rows) << c.kind;
            EXPECT_STREQ(rows[0].key, c.firstKey);
            EXPECT_STREQ(rows[c.rows - 1].group, c.group);
        }
    }
    auto travel = Make(NewPhaseNode(scene, 37));
    EXPECT_EQ(travel->GetParamInt(1), 9);
    EXPECT_EQ(travel->GetParamDouble(2), 10.0);
    auto tk = Make(NewPhaseNode(scene, 39));
    EXPECT_EQ(tk->GetParamInt(0), 4);
    StrBuf text;
    tk->GetParamString(2, text);
    EXPECT_STREQ(text.CStr(), "(no tracker set)");
    const int old = NewPhaseNode(scene, 44);
    auto tk2 = Make(old);
    EXPECT_EQ(tk2->GetParamInt(3), 0);
    EXPECT_FALSE(tk2->UpgradeParams());
    // Deleting this cell leaves the node one parameter short. UpgradeParams then reports a change
    // and brings the count back to 4, whereas the complete node above had nothing to add.
    scene.DeleteAt(1, tables::kPhases, old, 256 + 3);
    EXPECT_TRUE(Make(old)->UpgradeParams());
    EXPECT_EQ(Make(old)->ParamCount(), 4);
}

TEST_F(ScalePhaseTest, HeightTriplesThePathAndTrackersInTheResultsOnly) {
    const int t = NewTracker();
    Make(main)->SetSolution(t, Vec3{1.0, 2.0, 0.5}, 1);
    const int n = Kind(38);
    Make(n)->SetParamInt(0, 3);
    // The camera is 2.0 high on each frame, so asking for 6.0 gives a factor of 6.0 / 2.0 = 3. At
    // frame 5 that takes x from 5 to 15 and z from 2 to 6, and the tracker's y goes from 2 to 6.
    Make(n)->SetParamDouble(1, 6.0);
    ASSERT_TRUE(Make(n)->Execute());
    auto p = Make(n);
    HexKey e;
    p->GetPathAt(ObjIndex(cam), 5, e, 0);
    EXPECT_NEAR(e.x, 15.0, 1e-9);
    EXPECT_NEAR(e.z, 6.0, 1e-9);
    Vec3 pos;
    p->GetSolvedPos(pos, t);
    EXPECT_NEAR(pos.y, 6.0, 1e-9);
    HexKey before;
    std::unique_ptr<Phase> up(Make(main));
    up->GetPathAt(ObjIndex(cam), 5, before, 0);
    EXPECT_EQ(before.x, 5.0) << "the input keeps its path";
    EXPECT_EQ(up->GetSolvedPos(pos, t).y, 2.0);
}

// Each fixture provokes one refusal; the phase's view is then the input's.
TEST_F(ScalePhaseTest, RefusalsAndTheirTexts) {
    const int a = NewTracker(), b = NewTracker(), other = NewTracker(NewObject(1));
    struct Case {
        int kind;
        std::function<void(Phase&)> setUp;
        const char* text;
    };
    const std::vector<Case> cases = {
        {37, [](Phase& p) { p.SetTargetObject(ObjIndex(-1)); }, "No camera/object to scale"},
        {37, [](Phase& p) { p.SetParamInt(1, 0); }, "Scale factor is zero or not finite"},  // no travel
        {38, [](Phase& p) { p.SetTargetObject(ObjIndex(-1)); }, "No camera to scale"},
        {38, [](Phase& p) { p.SetParamDouble(1, -6.0); }, "Camera and height have opposing signs!"},
        {38, [](Phase& p) { p.SetParamDouble(1, 0.0); }, "Scale factor is zero or not finite"},
        {39, [](Phase&) {}, "Not exactly one tracker to measure to"},
        {44, [&](Phase& p) { p.TrackerSetPut(a, true); }, "Not exactly two trackers to measure between"},
        {44, [&](Phase& p) { p.TrackerSetPut(a, true), p.TrackerSetPut(b, true); }, "The trackers are not solved"},
        {44,
         [&](Phase& p) {
             p.TrackerSetPut(a, true), p.TrackerSetPut(b, true);
             // Both are solved and one unit apart, which leaves the Far flag on b as the only
             // reason to refuse.
             p.SetSolution(a, Vec3{1, 1, 1}, 1), p.SetSolution(b, Vec3{2, 1, 1}, 1), p.SetSolvedFar(b, true);
         },
         "One or both trackers are Far"},
        {44,
         [&](Phase& p) {
             p.TrackerSetPut(a, true), p.TrackerSetPut(other, true);
             p.SetSolution(a, Vec3{1, 1, 1}, 1), p.SetSolution(other, Vec3{2, 1, 1}, 1);
         },
         "Trackers are on different objects"},
        {44,
         [&](Phase& p) {
             p.TrackerSetPut(a, true), p.TrackerSetPut(b, true);
             p.SetSolution(a, Vec3{1, 1, 1}, 1), p.SetSolution(b, Vec3{1, 1, 1}, 1);
         },
         "Trackers are at the same location"},
        {44,
         [&](Phase& p) {
             p.TrackerSetPut(a, true), p.TrackerSetPut(b, true);
             // The measured distance is 1, so a wanted 0.0 gives a factor of 0 / 1 = 0.
             p.SetSolution(a, Vec3{1, 1, 1}, 1), p.SetSolution(b, Vec3{2, 1, 1}, 1), p.SetParamDouble(0, 0.0);
         },
         "Scale factor is zero or not finite"},
    };
    for (const Case& c : cases) {
        // A new node per case keeps one case's tracker set, solutions and parameters out of the
        // next.
        const int n = Kind(c.kind);
        c.setUp(*Make(n));
        // Cleared after the setup so that the comparison sees only what Execute reports.
        log.clear();
        auto p = Make(n);
        EXPECT_FALSE(p->Execute()) << c.text;
        EXPECT_EQ(log, std::vector<std::string>{c.text});
        HexKey e;
        p->GetPathAt(ObjIndex(cam), 5, e, 0);
        EXPECT_EQ(e.x, 5.0) << c.text << ": nothing changed";
    }
    // A height of 0 cannot be multiplied up to another height, so this is refused with its own
    // text. The path is put back to 2.0 afterwards, because the tracker case below needs the
    // camera at (3, 1, 2) on frame 3.
    SetHeight(0.0);
    log.clear();
    EXPECT_FALSE(Make(Kind(38))->Execute());
    EXPECT_EQ(log, std::vector<std::string>{"Camera is on the ground plane, shift instead"});
    SetHeight(2.0);
    const int n = Kind(39);
    Make(n)->TrackerSetPut(a, true);
    Make(main)->SetSolution(a, Vec3{3.0, 1.0, 2.0}, 1);  // on the camera at frame 3
    Make(n)->SetParamInt(0, 3);
    log.clear();
    EXPECT_FALSE(Make(n)->Execute());
    EXPECT_EQ(log, std::vector<std::string>{"Tracker is AT the camera"});
}

TEST_F(ScalePhaseTest, DistanceLockBetweenTheStoredTrackers) {
    const int a = NewTracker(), b = NewTracker(), c = NewTracker();
    const int n = Kind(44);
    {
        auto p = Make(n);
        p->TrackerSetPut(a, true), p->TrackerSetPut(b, true);
        p->SetParamDouble(0, 2.5);
    }
    // Both phases stay open through the test and see each later change, since the lock answers are
    // worked out when asked.
    auto in = Make(main);
    auto p = Make(n);
    int out = -2;
    EXPECT_EQ(p->GetLockTarget(out, a), in->GetLockTarget(out, a)) << "genCns off";
    p->SetParamInt(3, 1);
    EXPECT_EQ(p->GetLockTarget(out, a), b);
    EXPECT_EQ(p->GetLockDistance(a), 2.5);
    EXPECT_EQ(p->GetLockTarget(out, b), -1) << "the second is left as it came in";
    EXPECT_EQ(p->GetLockDistance(b), in->GetLockDistance(b));

    // Once a has a lock to c on the input, the generated lock cannot sit there, so it moves to b
    // and points back at a with the same 2.5.
    in->SetLockTarget(a, c);
    EXPECT_EQ(p->GetLockTarget(out, a), c) << "the first keeps its own lock";
    EXPECT_EQ(p->GetLockDistance(a), in->GetLockDistance(a));
    EXPECT_EQ(p->GetLockTarget(out, b), a);
    EXPECT_EQ(p->GetLockDistance(b), 2.5);
}

TEST_F(ScalePhaseTest, StoreButtonNeedsTheRightSelection) {
    const int a = NewTracker(), b = NewTracker();
    const int n = Kind(44);
    scene.Trackers().SetSelected(a, 1);
    Make(n)->OnButton(0);
    StrBuf text;
    Make(n)->GetParamString(1, text);
    EXPECT_STREQ(text.CStr(), "(no tracker set)");
    EXPECT_EQ(Make(n)->TrackerSetCount(), 0);
    scene.Trackers().SetSelected(b, 1);
    // Closes the selection as its own undo step; the single UndoStep at the end then takes back
    // only the store.
    scene.Accept("select");
    Make(n)->OnButton(0);
    auto p = Make(n);
    EXPECT_EQ(p->TrackerSetCount(), 2);
    p->GetParamString(1, text);
    EXPECT_EQ(std::string(text.CStr()), Name(a) + "/" + Name(b));
    scene.UndoStep();
    EXPECT_EQ(Make(n)->TrackerSetCount(), 0);
}

// Flash replaces the application's list without undo; select puts the stored trackers in
// place of the active object's selection in one undo step.
TEST_F(ScalePhaseTest, FlashAndSelectButtonsPickOutTheStoredTrackers) {
    const int a = NewTracker(), b = NewTracker(), c = NewTracker();
    const int n = Kind(44);
    Make(n)->TrackerSetPut(a, true), Make(n)->TrackerSetPut(b, true);
    // c is flashed and selected beforehand, so the test can tell replacing a list from adding to
    // it.
    scene.trackerFlashList.Push(c);
    scene.Trackers().SetSelected(c, 1);
    scene.Accept("select");
    Make(n)->OnButton(1);
    EXPECT_TRUE(scene.IsTrackerFlashed(a) && scene.IsTrackerFlashed(b));
    EXPECT_FALSE(scene.IsTrackerFlashed(c));
    EXPECT_EQ(scene.Trackers().GetSelectedCount(), 1) << "flash selects nothing";

    // Emptied so that the two entries counted next can only come from the select button, which
    // flashes as well as selects.
    scene.trackerFlashList.Clear();
    Make(n)->OnButton(2);
    EXPECT_EQ(scene.trackerFlashList.Count(), 2);
    EXPECT_EQ(scene.Trackers().GetSelectedCount(), 2);
    EXPECT_TRUE(scene.Trackers().IsSelected(a) && scene.Trackers().IsSelected(b));
    scene.UndoStep();
    EXPECT_EQ(scene.Trackers().GetSelectedCount(), 1);
    EXPECT_TRUE(scene.Trackers().IsSelected(c));
    EXPECT_EQ(scene.trackerFlashList.Count(), 2) << "the flash list is not undone";

    // Kind 39 has the same buttons with a single stored tracker. The flash list drops from two
    // entries to one, so it was replaced and not extended.
    const int one = Kind(39);
    Make(one)->TrackerSetPut(c, true);
    Make(one)->OnButton(2);
    EXPECT_EQ(scene.trackerFlashList.Count(), 1);
    EXPECT_TRUE(scene.IsTrackerFlashed(c));
    EXPECT_EQ(scene.Trackers().GetSelectedCount(), 1);
}

}  // namespace
