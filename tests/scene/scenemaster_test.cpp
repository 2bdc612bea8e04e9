// The scene master: current frame, activation with undo, deletion of cameras, objects and
// trackers with every reference following, the solve reset question, and the lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/uihost.h"
#include "scene/quascene.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::Recorder;
using trackerscene::TrackerSceneTest;

TEST_F(TrackerSceneTest, CurrentFrameIsClampedToTheActiveShot) {
    scene.SetEndFrame(0, 99);
    scene.SetCurrentFrame(-5);
    EXPECT_EQ(scene.currentFrame, 0);
    scene.SetCurrentFrame(150);
    EXPECT_EQ(scene.currentFrame, 99);
    scene.SetCurrentFrame(42);
    EXPECT_EQ(scene.currentFrame, 42);
}

TEST_F(TrackerSceneTest, ActivationAcrossShotsMovesThePlayRangeDeselectsAndUndoes) {
    scene.SetEndFrame(0, 49);
    const int other = NewCamera();
    const int s2 = scene.Objects().GetShot(other);
    scene.SetEndFrame(s2, 19);
    const int t = NewTracker(cam);
    scene.SuspendUndo();
    scene.SetSelected(t, 1);
    scene.ResumeUndo();
    scene.playLast = 49;
    // An object of the same shot keeps the play range and the selection.
    scene.activeObject = cam;
    const int same = NewObject(1);
    scene.SetActiveObject(same, 0);
    EXPECT_EQ(scene.playLast, 49);
    EXPECT_EQ(scene.IsSelected(t), 1);
    scene.SetActiveObject(cam, 0);

    scene.Begin();
    scene.SetActiveObject(other, 0);
    scene.Accept("Activate");
    EXPECT_EQ(scene.activeObject, other);
    EXPECT_EQ(scene.activeShot, s2);
    EXPECT_EQ(scene.playLast, 19);
    EXPECT_EQ(scene.IsSelected(t), 0);

    scene.UndoStep();
    EXPECT_EQ(scene.activeObject, cam);
    EXPECT_EQ(scene.activeShot, 0);
    EXPECT_EQ(scene.playLast, 49);
    EXPECT_EQ(scene.IsSelected(t), 1);
    scene.RedoStep();
    EXPECT_EQ(scene.activeObject, other);
    EXPECT_EQ(scene.playLast, 19);
}

// Cameras A, B (with objects o1 and o2) and C, each camera with its shot; trackers on every
// row; preparation sets of shots 0, 1 and 2; a flex on o1 and one on C.
struct DeleteCameraTest : TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.SuspendUndo();
        b = NewCamera();
        scene.activeObject = b;
        scene.activeShot = scene.Objects().GetShot(b);
        o1 = NewObject(1);
        o2 = NewObject(1);
        c = NewCamera();
        for (int row : {cam, b, o1, o2, c}) {
            NewTracker(row);
            NewTracker(row);
        }
        for (int s = 0; s < 3; ++s) {
            scene.NewNodeTab(tables::kPrepSets, s);
            scene.SetI(s, tables::kPrepSets, s, 0);
        }
        scene.NewNodeTab(tables::kFlexes, 0);
        scene.NewNodeTab(tables::kFlexes, 1);
        scene.SetI(o1, tables::kFlexes, 0, 2);
        scene.SetI(c, tables::kFlexes, 1, 2);
        BlipRec blip;
        blip.kind = 0;
        scene.AppendBlip(2, 4, blip);
        scene.SetLockTarget(9, 1);  // C's tracker locked to A's
        scene.SetLockAxes(9, 7);
        scene.SetLockTarget(8, 4);  // C's tracker locked to one of o2's
        scene.SetLockAxes(8, 7);
        scene.ResumeUndo();
        rec.Install(scene);
    }
    int b = -1, o1 = -1, o2 = -1, c = -1;
    Recorder rec;
};

TEST_F(DeleteCameraTest, DeletingACameraTakesItsObjectsTrackersAndShot) {
    ASSERT_EQ(scene.Objects().GetCount(), 5);
    ASSERT_EQ(scene.Count(tables::kShots), 3);
    const int64_t cId = scene.Objects().GetUid(c);
    int row = b;
    scene.SuspendUndo();
    EXPECT_EQ(scene.DeleteObject(row), 1);
    scene.ResumeUndo();

    EXPECT_EQ(scene.Objects().GetCount(), 2);
    EXPECT_EQ(scene.Count(tables::kShots), 2);
    EXPECT_EQ(scene.Count(tables::kBlips), 2);
    int cNow = -1;
    scene.Objects().FindByUid(cNow, cId);
    EXPECT_EQ(cNow, 1);
    EXPECT_EQ(scene.Objects().GetShot(cNow), 1);
    // The blips of C's shot moved down with it.
    EXPECT_EQ(scene.GetBlipCount(1, 4), 1);
    // Trackers: A's two and C's two remain, C's on row 1.
    ASSERT_EQ(scene.Trackers().GetCount(), 4);
    int o = -1;
    scene.GetObject(o, 2);
    EXPECT_EQ(o, 1);
    EXPECT_EQ(scene.GetObjectTrackerCount(1), 2);
    // A lock to a deleted tracker is dropped with its lock bits; a kept one follows.
    EXPECT_EQ(scene.GetLockTarget(3), 1);
    EXPECT_EQ(scene.GetLockTarget(2), -1);
    EXPECT_EQ(scene.GetLockAxes(2), 0);
    // Preparation sets: shot 1's gone, shot 2's now names 1.
    ASSERT_EQ(scene.Count(tables::kPrepSets), 2);
    EXPECT_EQ(scene.GetI(tables::kPrepSets, 0, 0), 0);
    EXPECT_EQ(scene.GetI(tables::kPrepSets, 1, 0), 1);
    // Flexes: o1's loses its object, C's follows down.
    EXPECT_EQ(scene.GetI(tables::kFlexes, 0, 2), -1);
    EXPECT_EQ(scene.GetI(tables::kFlexes, 1, 2), 1);

    auto has = [&](const std::string& s) {
        return std::find(rec.calls.begin(), rec.calls.end(), s) != rec.calls.end();
    };
    EXPECT_TRUE(has("roto.deleteShot 1"));
    EXPECT_TRUE(has("shot.deleted 1"));
    EXPECT_TRUE(has("solve.objectDeleted 1"));
    // The objects went before their camera, each told to the views after its row went.
    const auto first = std::find(rec.calls.begin(), rec.calls.end(), "object.deleted 2");
    const auto camGone = std::find(rec.calls.begin(), rec.calls.end(), "object.deleted 1");
    EXPECT_LT(first - rec.calls.begin(), camGone - rec.calls.begin());
    EXPECT_LT(camGone - rec.calls.begin(),
              std::find(rec.calls.begin(), rec.calls.end(), "roto.deleteShot 1") - rec.calls.begin());
}

// Shot caches that bind to the shots' image files when the list is rebuilt.
struct BoundCaches : ShotSeams {
    BoundCaches() { SetShotSeams(this); }
    ~BoundCaches() override { SetShotSeams(nullptr); }
    void RebuildShotCaches(QuaScene& sc) override {
        bound.clear();
        for (int s = 0; s < sc.Count(tables::kShots); ++s) {
            StrBuf name;
            sc.GetImageFileName(name, s);
            bound.emplace_back(name.CStr());
        }
    }
    std::vector<std::string> bound;
};

TEST_F(TrackerSceneTest, DeletingACameraRebindsTheShotCachesThroughUndoAndRedo) {
    const int second = NewCamera();
    scene.SuspendUndo();
    scene.SetImageFileName(0, "a.mov");
    scene.SetImageFileName(1, "b.mov");
    const int stray = NewObject(0);  // an object of the deleted shot that hangs from the other camera
    scene.Objects().SetParent(stray, second);
    scene.Objects().SetShot(stray, 0);
    scene.ResumeUndo();
    BoundCaches caches;
    caches.RebuildShotCaches(scene);
    using Names = std::vector<std::string>;
    ASSERT_EQ(caches.bound, (Names{"a.mov", "b.mov"}));

    scene.Begin();
    int row = cam;
    scene.DeleteObject(row);
    scene.Accept("Delete");
    EXPECT_EQ(caches.bound, (Names{"b.mov"}));
    EXPECT_EQ(scene.Objects().GetShot(0), 0);
    EXPECT_EQ(scene.Objects().GetShot(1), -1);  // a row left on the deleted shot names none, not the next

    scene.UndoStep();
    EXPECT_EQ(caches.bound, (Names{"a.mov", "b.mov"}));
    EXPECT_EQ(scene.Objects().GetShot(cam), 0);
    EXPECT_EQ(scene.Objects().GetShot(second), 1);
    scene.RedoStep();
    EXPECT_EQ(caches.bound, (Names{"b.mov"}));
}

TEST_F(TrackerSceneTest, RefreshingTheActiveObjectRebuildsTheShotCaches) {
    BoundCaches caches;
    scene.SuspendUndo();
    scene.SetImageFileName(0, "loaded.mov");
    scene.ResumeUndo();
    scene.RefreshActiveObject();
    EXPECT_EQ(caches.bound, (std::vector<std::string>{"loaded.mov"}));
}

TEST_F(TrackerSceneTest, TheLastCameraIsRefusedBeforeAnythingIsDeleted) {
    NewObject(1);
    for (int i = 0; i < 5; ++i) NewTracker(i % 2);
    Recorder rec;
    rec.Install(scene);
    GetUIHost().Reset();
    int row = cam;
    EXPECT_EQ(scene.DeleteObject(row), 0);
    EXPECT_EQ(scene.Objects().GetCount(), 2);
    EXPECT_EQ(scene.Trackers().GetCount(), 5);
    EXPECT_TRUE(rec.calls.empty());
    const auto calls = GetUIHost().BoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "The last camera can not be deleted");
    EXPECT_EQ(calls[0].flags & MB_ICONMASK, MB_ICONEXCLAMATION);
}

TEST_F(TrackerSceneTest, DeleteTrackersMapsTheRemainingIndices) {
    for (int i = 0; i < 8; ++i) NewTracker();
    IntVec list;
    // Entries outside the table and repeats are skipped.
    for (int k : {2, 5, 99, -3, 5}) list.Push(k);
    scene.SuspendUndo();
    scene.DeleteTrackers(&list);
    scene.ResumeUndo();
    const int expected[] = {0, 1, -1, 2, 3, -1, 4, 5};
    ASSERT_EQ(scene.lastTrackerMap.Count(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(scene.lastTrackerMap[i], expected[i]) << i;
    EXPECT_EQ(scene.Trackers().GetCount(), 6);
    EXPECT_EQ(scene.GetObjectTrackerCount(cam), 6);

    // Without a list the selection goes; the current tracker entity follows the map.
    scene.SuspendUndo();
    scene.SetSelected(1, 1);
    scene.SetI(1, tables::kSceneRecord, 2);
    scene.SetI(4, tables::kSceneRecord, 3);
    scene.DeleteTrackers(nullptr);
    scene.ResumeUndo();
    EXPECT_EQ(scene.Trackers().GetCount(), 5);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 3), 3);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 2), 1);
}

TEST_F(TrackerSceneTest, ResetSolveAsksAboutRefineRows) {
    const int t = NewTracker();
    scene.SetSolution(t, Vec3{1, 2, 3}, 1);
    scene.SetSolveMode(cam, SolveMode::Refine);
    GetUIHost().Reset();
    GetUIHost().ScriptAnswers({IDNO});
    scene.ResetSolve(0);
    auto calls = GetUIHost().BoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(
        calls[0].text,
        "Cameras/Objects in Refine mode are not reset. Click YES to restore Automatic mode and reset, or NO to not "
        "reset this camera or object.");
    EXPECT_EQ(calls[0].flags, MB_YESNO | MB_ICONINFORMATION);
    EXPECT_EQ(scene.GetSolveStatus(t), 1);
    EXPECT_EQ(scene.GetSolveMode(cam), SolveMode::Refine);

    scene.SetSolveMode(cam, SolveMode::RefineTripod);
    GetUIHost().Reset();
    GetUIHost().ScriptAnswers({IDYES});
    scene.ResetSolve(0);
    calls = GetUIHost().BoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].text.find("restore Tripod mode"), std::string::npos);
    EXPECT_EQ(scene.GetSolveMode(cam), SolveMode::Tripod);
    EXPECT_EQ(scene.GetSolveStatus(t), 0);
}

TEST_F(TrackerSceneTest, FindRowByIdAndNumberedNames) {
    EXPECT_EQ(scene.FindRowById(5, tables::kFlexes, 7), -1);
    for (int r = 0; r < 3; ++r) {
        scene.NewNodeTab(tables::kFlexes, r);
        scene.SetL(100 + 10 * r, tables::kFlexes, r, 7);
    }
    EXPECT_EQ(scene.FindRowById(120, tables::kFlexes, 7), 2);
    EXPECT_EQ(scene.FindRowById(110, tables::kFlexes, 7), 1);
    EXPECT_EQ(scene.FindRowById(115, tables::kFlexes, 7), -1);

    StrBuf name, none;
    scene.MakeNumberedName(tables::kFlexes, 0, "Flex", name, StrBuf::FormatConstruct("%s", "%02d"));
    EXPECT_STREQ(name.CStr(), "Flex01");
    const char* names[] = {"Flex1", "Flex7", "Flex3"};
    for (int r = 0; r < 3; ++r) scene.SetS(names[r], tables::kFlexes, r, 0);
    scene.MakeNumberedName(tables::kFlexes, 0, "Flex", name, none);
    EXPECT_STREQ(name.CStr(), "Flex4");
}

}  // namespace

namespace {

TEST_F(TrackerSceneTest, MotionOverTheShot) {
    int row = cam;
    EXPECT_TRUE(scene.IsFovConstant(row));
    EXPECT_EQ(scene.GetMotionKinds(cam), 0);
    HexKey key;
    key.status = 2;
    for (int f = 0; f <= 9; ++f) scene.SetPathAt(cam, f, key, 0);
    key.x = 1.0;
    scene.SetPathAt(cam, 6, key, 0);
    EXPECT_EQ(scene.GetMotionKinds(cam), 1);
    key.pan = 0.5;
    scene.SetPathAt(cam, 7, key, 0);
    EXPECT_EQ(scene.GetMotionKinds(cam), 3);

    const int t = NewTracker();
    scene.SetSolution(t, Vec3{1, 2, 3}, 1);
    EXPECT_FALSE(scene.TrackerMoves(t));
    scene.SetSolvedFar(t, 1);
    EXPECT_TRUE(scene.TrackerMoves(t));
}

}  // namespace

namespace {

TEST_F(TrackerSceneTest, TrackerListsFromAFileWithIndicesOutsideTheTable) {
    const int other = NewCamera();
    const int t = NewTracker(other);
    NewTracker(cam);
    // The second camera's list names rows that do not exist.
    scene.SetI(99, tables::kObjects, other, 8, 1);
    scene.SetI(-4, tables::kObjects, other, 8, 2);
    scene.activeObject = other;
    scene.SetSelected(t, 1);
    EXPECT_EQ(scene.GetSelectedCount(), 1);
    int row = other;
    scene.SuspendUndo();
    EXPECT_EQ(scene.DeleteObject(row), 1);
    scene.ResumeUndo();
    EXPECT_EQ(scene.Trackers().GetCount(), 1);
    EXPECT_EQ(scene.Objects().GetCount(), 1);
}

}  // namespace
