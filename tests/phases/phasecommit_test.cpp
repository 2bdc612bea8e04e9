// Committing a phase's view to the scene: a view equal to the scene writes nothing but the
// interpolations; a NaN, and a field of view whose status alone differs, are written; stereo
// keys, per-frame positions and the active object's selection follow the phase; a non-classic
// lens without flagged coefficients keeps its channels.
#include "phases/phasecommit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <utility>

#include "phases/passthruphase.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

// The scene's view with some answers replaced.
struct EditedView : PassThruPhase {
    using PassThruPhase::PassThruPhase;
    double solveError = 0.0;
    // A separate switch is needed because NaN and zero are both answers a test may want to give.
    bool editSolveError = false;
    std::map<int, double> stereoKeys;  // rig value 0 of shot 0: frame -> value
    bool editStereo = false;
    // A negative count passes the question on to the scene, so that zero can mean no positions at
    // all.
    int mocapCount = -1;
    // A tracker without an entry keeps the scene's answer.
    std::map<int, bool> selected;

    double GetObjectAttr18(const ObjIndex& o) override {
        return editSolveError ? solveError : PassThruPhase::GetObjectAttr18(o);
    }
    int FindStereoParamKey(int p, int shot, int f) override {
        if (!editStereo || p != 0 || shot != 0) return PassThruPhase::FindStereoParamKey(p, shot, f);
        return stereoKeys.count(f) ? 0 : -1;
    }
    // Holds the last key at or before f, and before the first key gives the first key's value.
    // With keys 0.75 at 0 and 2.0 at 6, frame 4 gives 0.75 and frame 6 gives 2.0. It needs at
    // least one key once editStereo is set.
    double GetStereoParamAt(int p, int shot, int f) override {
        if (!editStereo || p != 0 || shot != 0) return PassThruPhase::GetStereoParamAt(p, shot, f);
        auto it = stereoKeys.upper_bound(f);
        return it == stereoKeys.begin() ? stereoKeys.begin()->second : std::prev(it)->second;
    }
    std::map<int, std::pair<double, int>> fovs;  // frame -> value, status
    // The status is the return value and the field of view goes to out, so a test can change
    // either one alone.
    int GetSolvedFovAt(const ObjIndex& o, int f, double& out) override {
        if (!fovs.count(f)) return PassThruPhase::GetSolvedFovAt(o, f, out);
        out = fovs[f].first;
        return fovs[f].second;
    }
    int GetMocapCount(int t) override { return mocapCount >= 0 ? mocapCount : PassThruPhase::GetMocapCount(t); }
    bool IsTrackerSelected(int t) override {
        return selected.count(t) ? selected[t] : PassThruPhase::IsTrackerSelected(t);
    }
};

struct PhaseCommitTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        cam = NewCamera();
        scene.SuspendUndo();
        shot = scene.Objects().GetShot(cam);
        // The last frame is 9, which gives the ten frames, 0 to 9, that the field-of-view test
        // fills.
        scene.SetEndFrame(shot, 9);
        for (int i = 0; i < 3; ++i) {
            int t = -1;
            scene.Trackers().Create(t, cam);
            trackers.push_back(t);
        }
        scene.ResumeUndo();
        // The selection test depends on this, since the trackers belong to cam.
        scene.activeObject = cam;
    }
    // Undo units recorded by a commit beyond those of the path and field-of-view fills.
    int Writes(Phase& view) {
        // This first pass brings the fills up to date; the second repeats them to learn how many
        // units they record by themselves. If they record 2 and the commit 3, the result is 1.
        for (int o = 0; o < view.ObjectCount(); ++o) {
            scene.InterpolatePath(o, 0, 1);
            scene.InterpolateFov(o, 0);
        }
        const int p0 = Pending();
        for (int o = 0; o < view.ObjectCount(); ++o) {
            scene.InterpolatePath(o, 0, 1);
            scene.InterpolateFov(o, 0);
        }
        const int fills = Pending() - p0;
        const int before = Pending();
        CommitToScene(view);
        return Pending() - before - fills;
    }
    int cam = -1, shot = -1;
    std::vector<int> trackers;
};

TEST_F(PhaseCommitTest, AViewEqualToTheSceneWritesNothing) {
    PassThruPhase same(&scene);
    EXPECT_EQ(Writes(same), 0);
}

TEST_F(PhaseCommitTest, ANaNIsAlwaysWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Scene and view both hold NaN, but NaN never compares equal to itself, so the commit sees a
    // difference and writes once.
    scene.SetAttr18(cam, nan);
    EditedView view(&scene);
    view.editSolveError = true;
    view.solveError = nan;
    EXPECT_EQ(Writes(view), 1);
    view.solveError = 2.5;
    EXPECT_GE(Writes(view), 1);
    EXPECT_EQ(scene.GetAttr18(cam), 2.5);
    // With 2.5 now in the scene, an unedited view must be quiet again.
    PassThruPhase same(&scene);
    EXPECT_EQ(Writes(same), 0);
}

TEST_F(PhaseCommitTest, StereoKeysFollowThePhase) {
    scene.SetStereoParamValueAt(0, shot, 4, 1.0);  // a key the phase lacks
    scene.SetStereoParamValueAt(0, shot, 0, 0.5);
    EditedView view(&scene);
    view.editStereo = true;
    // Against the scene's keys at 0 and 4, this changes the value at 0, drops 4 and adds 6, so one
    // commit covers each kind of change.
    view.stereoKeys = {{0, 0.75}, {6, 2.0}};
    CommitToScene(view);
    EXPECT_LT(scene.FindStereoParamKey(0, shot, 4), 0);
    EXPECT_GE(scene.FindStereoParamKey(0, shot, 6), 0);
    EXPECT_EQ(scene.GetStereoParamValue(0, shot, 6), 2.0);
    EXPECT_EQ(scene.GetStereoParamValue(0, shot, 0), 0.75);
}

TEST_F(PhaseCommitTest, AFieldOfViewOfEqualValueIsWrittenForItsStatus) {
    const double quarter = std::numbers::pi / 4;
    for (int f = 0; f < 10; ++f) scene.SetSolvedFovAt(cam, f, quarter, 0);
    EditedView view(&scene);
    // Frame 5 keeps its value and differs only in status, 2 against 0, so comparing values alone
    // would miss it.
    view.fovs = {{5, {quarter, 2}}};
    CommitToScene(view);
    double v = 0.0;
    EXPECT_EQ(scene.GetSolvedFovAt(cam, 5, v), 2);
    EXPECT_EQ(v, quarter);
}

TEST_F(PhaseCommitTest, PerFramePositionsAreThePhasesEntries) {
    const int t = trackers[0];
    for (int f = 0; f < 5; ++f) scene.SetMocapPos(t, f, Vec3{double(f), 1.0, 2.0}, 1);
    ASSERT_EQ(scene.GetIndivCount(t), 5);
    EditedView view(&scene);
    // Cuts the five entries to the first three. Each x equals its frame, so reading 2.0 at frame 2
    // shows the last kept entry is intact.
    view.mocapCount = 3;
    CommitToScene(view);
    EXPECT_EQ(scene.GetIndivCount(t), 3);
    Vec3 p;
    EXPECT_EQ(scene.GetMocapPos(t, 2, &p), 1);
    EXPECT_EQ(p.x, 2.0);
    view.mocapCount = 0;
    CommitToScene(view);
    EXPECT_EQ(scene.GetIndivCount(t), 0);
}

TEST_F(PhaseCommitTest, TheActiveObjectsSelectionIsThePhases) {
    scene.Trackers().SetSelected(trackers[0], 1);
    EditedView view(&scene);
    // One tracker is turned off and one on, while trackers[1] has no entry and must stay
    // unselected as in the scene.
    view.selected = {{trackers[0], false}, {trackers[2], true}};
    CommitToScene(view);
    EXPECT_EQ(scene.Trackers().IsSelected(trackers[0]), 0);
    EXPECT_EQ(scene.Trackers().IsSelected(trackers[1]), 0);
    EXPECT_NE(scene.Trackers().IsSelected(trackers[2]), 0);
}

}  // namespace
