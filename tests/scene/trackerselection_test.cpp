// Selection order, the cached selection across undo, the per-tracker cache, and 3-D
// positions: lock coordinates, world positions and per-frame gap filling.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/quascene.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;

// Tests selection order, the tracker cache and the 3-D position functions, with small replacements
// for the services the scene calls: one counts cache records, two others answer for meshes. A test
// hooks its replacement into the scene by pointer and sets the pointer back to null at its end,
// because the scene outlives the local object. Selections are compared by uid, which stays with a
// tracker when indices shift. Positions are checked against the camera's transform, whose view
// direction is -Z.
struct CountingServices : TrackerServices {
    int made = 0, freed = 0;
    TrackerCacheRec* MakeCacheRec(QuaScene& s, int t) override {
        ++made;
        // The base class still makes and frees the record, so counting does not change how the
        // cache behaves.
        return TrackerServices::MakeCacheRec(s, t);
    }
    void FreeCacheRec(TrackerCacheRec* rec) override {
        ++freed;
        TrackerServices::FreeCacheRec(rec);
    }
};

TEST_F(TrackerSceneTest, SelectionOrderThenTrackerOrderBeyondSixteen) {
    for (int i = 0; i < 20; ++i) NewTracker();
    scene.SuspendUndo();
    for (int t : {5, 2, 9}) scene.SetSelected(t, 1);
    // Writing attribute 12 directly sets the selected flag without recording an order, so
    // SelectionChanged must follow for the scene to notice it.
    scene.SetI(1, tables::kTrackers, 0, 12);  // selected by other means: follows in tracker order
    scene.SelectionChanged();
    DynArray<int64_t> ids;
    scene.GetSelectionUidsInOrder(ids);
    // Tracker 0 comes last despite its low index, because the three with a recorded order go
    // first.
    const int expected[] = {5, 2, 9, 0};
    ASSERT_EQ(ids.Count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ids[i], scene.Trackers().GetUid(expected[i])) << i;

    // Reselecting moves a tracker to its later position.
    scene.SetSelected(5, 0);
    scene.SetSelected(5, 1);
    ids.Resize(0);
    scene.GetSelectionUidsInOrder(ids);
    // The order is now 2, 9, 5, 0.
    EXPECT_EQ(ids[0], scene.Trackers().GetUid(2));
    EXPECT_EQ(ids[2], scene.Trackers().GetUid(5));

    // This selects downward from 19 to 3. Together with 0 and 2 that makes 19 selected trackers,
    // and the expected list is in plain tracker order: 0, 2, 3 and so on up to 19, with the
    // unselected 1 left out. Past sixteen the order of selection no longer counts.
    for (int t = 19; t >= 3; --t) scene.SetSelected(t, 1);
    ids.Resize(0);
    scene.GetSelectionUidsInOrder(ids);
    ASSERT_EQ(ids.Count(), 19);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(ids[i], scene.Trackers().GetUid(i == 0 ? 0 : i + 1));
    scene.ResumeUndo();
}

TEST_F(TrackerSceneTest, UndoOfASelectionLeavesTheCountToTheRestoredAttributes) {
    const int a = NewTracker();
    NewTracker();
    EXPECT_EQ(scene.GetSelectedCount(), 0);
    // Begin and Accept make the selection one undo step, which UndoStep and RedoStep then move
    // over.
    scene.Begin();
    scene.SetSelected(a, 1);
    scene.Accept("Select");
    EXPECT_EQ(scene.GetSelectedCount(), 1);
    scene.UndoStep();
    // Undo restores the attributes but not the cached selection. It marks the cache stale, and the
    // next GetSelectedCount counts again from the attributes.
    EXPECT_EQ(scene.stale, 1);
    EXPECT_EQ(scene.GetSelectedCount(), 0);
    scene.RedoStep();
    EXPECT_EQ(scene.GetSelectedCount(), 1);
}

TEST_F(TrackerSceneTest, SyncCacheKeepsTheRecordsOfTheTrackersThatRemain) {
    CountingServices services;
    scene.trackerServices = &services;
    for (int i = 0; i < 10; ++i) NewTracker();
    scene.ResetCache();
    std::vector<TrackerCacheRec*> before;
    for (int i = 0; i < 10; ++i) before.push_back(scene.GetCacheRec(i));
    // Creating the trackers and resetting the cache have already moved the counters, so only the
    // differences from here on belong to the deletion.
    const int freed = services.freed, made = services.made;
    IntVec three;
    three.Push(3);
    scene.SuspendUndo();
    scene.DeleteTrackers(&three);
    scene.ResumeUndo();
    ASSERT_EQ(scene.GetCacheCount(), 9);
    // The same pointers must survive, shifted down by one from index 3: the record of old tracker
    // 4 is now at 3. Code that holds a record of a remaining tracker relies on this.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(scene.GetCacheRec(i), before[i < 3 ? i : i + 1]);
    EXPECT_EQ(services.freed - freed, 1);
    EXPECT_EQ(services.made - made, 0);
    scene.trackerServices = nullptr;
}

TEST_F(TrackerSceneTest, LockCoordsMixSeedAndSolution) {
    const int t = NewTracker();
    scene.SetSeedPos(t, Vec3{1, 2, 3});
    scene.SetSolution(t, Vec3{7, 8, 9}, 1);
    // Locked axes come from the seed and free ones from the solution. Mask 3 locks X and Y, giving
    // 1, 2 and the solved 9; mask 7 also takes Z from the seed, giving 3.
    scene.SetLockAxes(t, 3);
    Vec3 p;
    scene.GetLockCoords(p, t);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
    EXPECT_EQ(p.z, 9);
    scene.SetLockAxes(t, 7);
    scene.GetLockCoords(p, t);
    EXPECT_EQ(p.z, 3);
    // The pegged bit lives beside the lock bits.
    scene.SetPegged(t, 1);
    EXPECT_EQ(scene.GetLockAxes(t), 7);
    EXPECT_EQ(scene.GetPegged(t), 1);
}

TEST_F(TrackerSceneTest, SolvedFarTrackerIsADirectionFromTheCamera) {
    const int t = NewTracker();
    HexKey key;
    key.x = 10;
    key.y = -2;
    key.z = 4;
    key.status = 2;
    scene.SetPathAt(cam, 5, key, 0);
    // For a far tracker the solution is a direction, added to the camera position of the frame
    // asked for: (10, -2, 4) + (0, 0, -1) = (10, -2, 3).
    scene.SetSolution(t, Vec3{0, 0, -1}, 1);
    scene.SetSolvedFar(t, 1);
    Vec3 w;
    ASSERT_TRUE(scene.GetSolvedWorldPos(t, 5, w));
    EXPECT_EQ(w.x, 10);
    EXPECT_EQ(w.y, -2);
    EXPECT_EQ(w.z, 3);
    EXPECT_TRUE(scene.IsFar(t));

    const int m = NewTracker();
    // With status 2 the position comes from the per-frame list, so frame 2, which has no entry,
    // fails and frame 3 succeeds.
    scene.SetSolution(m, Vec3{}, 2);
    scene.SetMocapPos(m, 3, Vec3{1, 1, 1}, 2);
    EXPECT_FALSE(scene.GetSolvedWorldPos(m, 2, w));
    EXPECT_TRUE(scene.GetSolvedWorldPos(m, 3, w));
}

TEST_F(TrackerSceneTest, GapFillSplinesBetweenMeasuredFramesAndHoldsTheEnds) {
    scene.SetEndFrame(scene.Objects().GetShot(cam), 29);
    const int t = NewTracker();
    scene.SetMocapPos(t, 10, Vec3{1, 2, 3}, 2);
    scene.SetMocapPos(t, 20, Vec3{3, 6, 9}, 2);
    scene.FillMocapGaps(t);
    Vec3 p;
    for (int f = 0; f < 10; ++f) {
        // Filled frames carry status 1 and measured ones 2, which keeps them apart. The frames
        // before 10 hold its value.
        EXPECT_EQ(scene.GetMocapPos(t, f, &p), 1);
        EXPECT_EQ(p.x, 1.0f);
        EXPECT_EQ(p.z, 3.0f);
    }
    EXPECT_EQ(scene.GetMocapPos(t, 15, &p), 1);
    // Frame 15 is halfway between 10 and 20, so y is halfway between 2 and 6.
    EXPECT_FLOAT_EQ(float(p.y), 4.0f);
    EXPECT_EQ(scene.GetMocapPos(t, 20, &p), 2);
    // The list still ends at the last measured frame, 20 + 1 = 21, although the shot runs on to
    // 29.
    EXPECT_EQ(scene.GetIndivCount(t), 21);
}

}  // namespace

namespace {

double Distance(const Vec3& a, const Vec3& b) {
    const Vec3 d = Vec3::Sub(a, b);
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

TEST_F(TrackerSceneTest, PlaceSelectedSeedsScalesAboutTheCameraOrUsesTheRay) {
    Xform34 P;
    scene.GetXformAt(cam, 0, P, nullptr);
    const Vec3 O = P.Translation();
    const Vec3 ahead = P.MapDir(Vec3{0, 0, -1});

    const int seeded = NewTracker();
    scene.SetSeed(seeded, 1);
    scene.SetSeedPos(seeded, Vec3::Add(O, ahead));
    const int fresh = NewTracker();
    // This position is sqrt(9 + 16) = 5 units from the camera and off the view axis. The tracker's
    // seed flag is not set.
    scene.SetSeedPos(fresh, Vec3::Add(O, Vec3{3, 0, -4}));
    scene.SetEnabledFrom(fresh, 0, 1);
    const double centre[2] = {0.0, 0.0};
    scene.SetTrackAtFrame(fresh, 0, 5, centre, 1.0, 1);
    scene.SetSelected(seeded, 1);
    scene.SetSelected(fresh, 1);

    // The factor 2 applies to the seeded tracker, which moves from 1 to 2 units ahead. The other
    // one keeps its distance of 5 but moves onto the ray through its track at frame 0, straight
    // ahead here, and becomes a seed.
    scene.PlaceSelectedSeeds(0, 2.0, 0);
    Vec3 p;
    scene.GetSeedPos(p, seeded);
    const Vec3 twice = Vec3::Add(O, Vec3::Scale(ahead, 2.0));
    EXPECT_NEAR(Distance(p, twice), 0.0, 1e-12);
    scene.GetSeedPos(p, fresh);
    EXPECT_EQ(scene.GetSeed(fresh), 1);
    EXPECT_NEAR(Distance(p, O), 5.0, 1e-9);
    EXPECT_NEAR(Distance(p, Vec3::Add(O, Vec3::Scale(ahead, 5.0))), 0.0, 1e-9);
}

TEST_F(TrackerSceneTest, NamesakesAcrossAStereoPairAreLinked) {
    // Paired through their shots (roles 1 and 2), as a stereo shot is set up.
    const int right = NewCamera();
    scene.SuspendUndo();
    scene.SetI(1, tables::kShots, scene.GetShot(cam), shotattr::kStereoRole);
    scene.SetI(2, tables::kShots, scene.GetShot(right), shotattr::kStereoRole);
    scene.ResumeUndo();
    const int l1 = NewTracker(cam), l2 = NewTracker(cam);
    const int r1 = NewTracker(right);
    scene.Trackers().SetName(l1, "LTracker7");
    scene.Trackers().SetName(l2, "LTracker8");
    scene.Trackers().SetName(r1, "RTracker7");
    int partner = 0;
    // Matching names alone do not make partners: the lookup gives -1 until the lock exists.
    EXPECT_EQ(scene.FindStereoPartner(partner, l1), -1);
    scene.SetSelected(l1, 1);
    scene.SetSelected(l2, 1);
    // The names match apart from the leading L or R. LTracker8 has no namesake, so one link is
    // made and that tracker alone stays selected.
    EXPECT_EQ(scene.LockSelectedToNamesakes(), 1);
    EXPECT_EQ(scene.GetLockTarget(l1), r1);
    EXPECT_EQ(scene.GetLockAxes(l1), 7);
    EXPECT_EQ(scene.GetSelectedCount(), 1);  // only the tracker without a namesake
    scene.FindStereoPartner(partner, l1);
    EXPECT_EQ(partner, r1);
    // The link is stored on l1, but the lookup works from either side.
    scene.FindStereoPartner(partner, r1);
    EXPECT_EQ(partner, l1);
    scene.SetSelected(l1, 1);
    IntVec forRight;
    scene.GetSelectionForObject(right, forRight);
    // r1 itself is not selected; it is returned as the partner of the selected l1. The selected l2
    // has no partner and adds nothing.
    ASSERT_EQ(forRight.Count(), 1);
    EXPECT_EQ(forRight[0], r1);
}

}  // namespace

namespace {

struct OneMesh : MeshNotices {
    bool visible = true;
    double distance = 4.0;
    bool IsVisible(QuaScene&, int) override { return visible; }
    double IntersectRay(QuaScene&, int, int, const Vec3&, const Vec3&) override { return distance; }
};

TEST_F(TrackerSceneTest, SeedsDropOntoTheNearestVisibleMesh) {
    const int t = NewTracker();
    scene.SetEnabledFrom(t, 0, 1);
    const double centre[2] = {0.0, 0.0};
    scene.SetTrackAtFrame(t, 2, 5, centre, 1.0, 1);
    scene.SetSelected(t, 1);
    // The table needs one mesh, or the scene would have nothing to ask the replacement about.
    scene.NewNodeTab(tables::kMeshes, 0);
    OneMesh mesh;
    mesh.visible = false;
    scene.targets.meshes = &mesh;
    // A hidden mesh must leave the tracker as it was, with neither the seed flag nor the locks
    // set.
    scene.SeedSelectedOnMeshes(cam, 2);
    EXPECT_EQ(scene.GetSeed(t), 0);
    EXPECT_EQ(scene.GetLockAxes(t), 0);

    mesh.visible = true;
    scene.SeedSelectedOnMeshes(cam, 2);
    Xform34 P;
    scene.GetXformAt(cam, 2, P, nullptr);
    // The track is at the image centre, so its ray is the view axis and the hit lies 4 units along
    // it.
    const Vec3 expected = Vec3::Add(P.Translation(), Vec3::Scale(P.MapDir(Vec3{0, 0, -1}), 4.0));
    Vec3 p;
    scene.GetSeedPos(p, t);
    EXPECT_NEAR(Distance(p, expected), 0.0, 1e-9);
    EXPECT_EQ(scene.GetSeed(t), 1);
    EXPECT_EQ(scene.GetLockAxes(t), 7);
    scene.targets.meshes = nullptr;
}

}  // namespace

namespace {

struct HungMeshes : MeshNotices {
    // Meshes 0 and 2 hang on tracker 1, mesh 1 on tracker 0, and mesh 3 on none.
    int ParentTracker(QuaScene&, int mesh) override { return mesh == 0 || mesh == 2 ? 1 : (mesh == 1 ? 0 : -1); }
};

TEST_F(TrackerSceneTest, MeshesOfParentTrackersGivesTheLastMeshOfEachTracker) {
    for (int m = 0; m < 4; ++m) scene.NewNodeTab(tables::kMeshes, m);
    HungMeshes meshes;
    scene.targets.meshes = &meshes;
    IntVec trackers, out;
    // The result follows the order of this list, not that of the meshes. Tracker 5 has no mesh and
    // is skipped, so positions in the two lists need not correspond.
    for (int t : {1, 5, 0}) trackers.Push(t);
    scene.MeshesOfParentTrackers(trackers, out);
    ASSERT_EQ(out.Count(), 2);
    // Tracker 1 has meshes 0 and 2, and the later one is kept.
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 1);
    scene.targets.meshes = nullptr;
}

}  // namespace
