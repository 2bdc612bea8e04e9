// Object hierarchies, rest transforms and motion channels; path locks and the other
// per-frame channels; vertex subsets, the weight-map stamp and the per-frame value RMS.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// A rotation together with a translation makes products depend on their order, so a parent and
// child multiplied the wrong way round would show.
Xform34 Pose(double x, double y, double z, double a) {
    Xform34 r = Xform34::RotationZ(a);
    r.T[0] = x;
    r.T[1] = y;
    r.T[2] = z;
    return r;
}

// Compares within 1e-12, because these poses pass through products, inverses or angle conversions
// that leave rounding in the last digits.
void ExpectNearXform(const Xform34& a, const Xform34& b) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.R[i][j], b.R[i][j], 1e-12);
        EXPECT_NEAR(a.T[i], b.T[i], 1e-12);
    }
}

TEST_F(ObjectSceneTest, HierarchyRefusesCyclesAndCameras) {
    const int cam = NewCamera();
    const int a = NewObject(), b = NewObject(), c = NewObject();
    scene.SetHierParent(b, a);
    scene.SetHierParent(c, b);
    EXPECT_EQ(scene.GetHierParent(c), b);
    EXPECT_EQ(scene.GetHierRoot(c), a);
    scene.SetHierParent(a, c);  // would close a cycle
    EXPECT_EQ(scene.GetHierParent(a), -1);
    // An object as its own parent is the shortest cycle; -1 means no parent.
    scene.SetHierParent(a, a);
    EXPECT_EQ(scene.GetHierParent(a), -1);
    // A camera can be neither the child nor the parent in a hierarchy, so both directions are
    // refused.
    scene.SetHierParent(cam, a);
    scene.SetHierParent(a, cam);
    EXPECT_EQ(scene.GetHierParent(cam), -1);
    EXPECT_EQ(scene.GetHierParent(a), -1);

    // b is already a child of a, so adding it again must not list it twice. c hangs below b, so
    // removing it from a changes nothing.
    scene.AddHierChild(a, b);
    EXPECT_EQ(scene.GetHierChildCount(a), 1);
    scene.RemoveHierChild(a, c);
    EXPECT_EQ(scene.GetHierChildCount(a), 1);
    // Moving c has to take it off b's child list as well as put it on a's, which leaves 0 and 2.
    scene.SetHierParent(c, a);
    EXPECT_EQ(scene.GetHierChildCount(b), 0);
    EXPECT_EQ(scene.GetHierChildCount(a), 2);
}

TEST_F(ObjectSceneTest, ReparentKeepsTheRestWorldPose) {
    NewCamera();
    const int a = NewObject(), b = NewObject(), obj = NewObject();
    // The parents are posed at frame 4 only, so the world pose is read at that frame both before
    // and after. Keeping it still means that the rest transform relative to the new parent must be
    // recomputed.
    scene.SetXformAt(a, 4, Pose(1, 2, 3, 0.3), 2, 0x3f, -2);
    scene.SetXformAt(b, 4, Pose(-5, 0, 1, -0.7), 2, 0x3f, -2);
    scene.SetHierParent(obj, a);
    scene.SetRestXform(obj, Pose(0.5, 0, 0, 0.1));
    Xform34 before, after;
    scene.GetRestWorld(obj, 4, before);
    scene.ReparentKeepWorld(obj, 4, b, -1);
    EXPECT_EQ(scene.GetHierParent(obj), b);
    scene.GetRestWorld(obj, 4, after);
    ExpectNearXform(after, before);
}

TEST_F(ObjectSceneTest, EditFreezeBlocksTheGuardedSetters) {
    NewCamera();
    const int obj = NewObject();
    scene.SetEditFreeze(obj, 1);
    // An unchanged count shows that a refused setter records no undo unit, beyond leaving the
    // value alone.
    const int before = Pending();
    scene.SetChannelKey(obj, 0, 5, 1.0);
    scene.SetFrameMark(obj, 5, 1);
    scene.SetRestXform(obj, Pose(1, 1, 1, 0));
    scene.SetLowerLimit(obj, 0, -1);
    EXPECT_EQ(Pending(), before);
    EXPECT_EQ(scene.FindChannelKey(obj, 0, 5), -1);
    EXPECT_FALSE(scene.IsFrameMarked(obj, 5));
    scene.SetEditFreeze(obj, 0);
    scene.SetFrameMark(obj, 5, 1);
    scene.SetFrameMark(obj, 2, 1);
    // Frame 5 is already marked, so the list stays at two entries. It is kept in frame order,
    // which puts 2 first although it was added later.
    scene.SetFrameMark(obj, 5, 1);
    EXPECT_EQ(scene.GetFrameMarkCount(obj), 2);
    EXPECT_EQ(scene.GetFrameMark(obj, 0), 2);
}

TEST_F(ObjectSceneTest, LockStatesKeyFramesAndScaling) {
    NewCamera();
    const int obj = NewObject();
    // Without any lock key, channels 0 to 5 count as locked and channel 6 as unlocked.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(scene.GetChannelKeyState(obj, i, 3), 1) << i;
    EXPECT_EQ(scene.GetChannelKeyState(obj, 6, 3), 0);

    scene.SetChannelKey(obj, 0, 4, 2.0);
    scene.SetChannelKey(obj, 3, 4, 0.5);
    scene.SetChannelKey(obj, 6, 9, 50.0);
    // A key packs its frame in the low bits and its state in the top bit: this one means on from
    // frame 7.
    const uint32_t onAt7 = 7u | 0x80000000u;
    scene.SetValue(DT_ENAKEY, &onAt7, 4, tables::kObjects, obj, 66, 0);  // affect-parent key
    scene.SetFrameMark(obj, 12, 1);
    IntVec frames;
    scene.CollectKeyFrames(obj, 0, 20, frames);
    // The frames are 4, 7, 9 and 12. Two channels have a key at 4, but a frame is listed once; the
    // affect-parent key at 7 is included here, while the search for the next key below skips it.
    ASSERT_EQ(frames.Count(), 4);
    EXPECT_EQ(frames[1], 7);
    EXPECT_EQ(scene.NextKeyFrame(obj, 4), 9);  // the affect-parent key does not count
    EXPECT_EQ(scene.PrevKeyFrame(obj, 12), 9);
    EXPECT_EQ(scene.NextKeyFrame(obj, 12), -1);

    // Only lengths are scaled: channel 0 goes from 2 to 4, channel 6 from 50 to 100 and the
    // position limits from 100 to 200. Channel 3 is an angle, so its value and its limit of -120
    // degrees in radians stay.
    scene.ScaleObject(obj, 2.0, true);
    EXPECT_EQ(scene.GetLowerLimit(obj, 0), -200.0);
    EXPECT_EQ(scene.GetUpperLimit(obj, 2), 200.0);
    EXPECT_EQ(scene.GetLowerLimit(obj, 3), -2.0943951023931953);
    EXPECT_EQ(scene.EvalPathChannel(obj, 0, 4), 4.0);
    EXPECT_EQ(scene.EvalPathChannel(obj, 3, 4), 0.5);
    EXPECT_EQ(scene.EvalPathChannel(obj, 6, 9), 100.0);
}

// Lists 87-92 hold the unlocked state, list 93 the locked one; scene-record field 82 turns the
// reading backward (the key at or after the frame decides).
TEST_F(ObjectSceneTest, ChannelLocksAndAffectParentKeys) {
    NewCamera();
    const int obj = NewObject();
    scene.SetChannelLock(obj, 0, 10, 0);
    scene.SetChannelLock(obj, 6, 5, 1);
    // In lists 87 to 92 the top bit means unlocked, so unlocking channel 0 at frame 10 stores 10
    // with that bit set. In list 93 the same bit means locked.
    EXPECT_EQ(scene.GetI(tables::kObjects, obj, 87, 0), int(10u | 0x80000000u));
    EXPECT_EQ(scene.FindChannelLockKey(obj, 0, 10), 0);
    EXPECT_EQ(scene.FindChannelLockKey(obj, 0, 11), -1);
    const struct {
        int channel, frame, locked;
    } forward[] = {{0, 9, 1}, {0, 10, 0}, {0, 30, 0}, {6, 4, 0}, {6, 5, 1}, {6, 30, 1}, {1, 10, 1}};
    for (const auto& c : forward)
        EXPECT_EQ(scene.GetChannelKeyState(obj, c.channel, c.frame), c.locked) << c.channel << " " << c.frame;

    scene.SetI(1, tables::kSceneRecord, 82);
    // Reading backward, the key at 5 holds for frames up to 5; frame 6 has no key after it and
    // falls back to unlocked. Likewise the key at 10 opens channel 0 at frame 3 but no longer at
    // 11.
    EXPECT_EQ(scene.GetChannelKeyState(obj, 6, 5), 1);
    EXPECT_EQ(scene.GetChannelKeyState(obj, 6, 6), 0);
    EXPECT_EQ(scene.GetChannelKeyState(obj, 0, 3), 0);
    EXPECT_EQ(scene.GetChannelKeyState(obj, 0, 11), 1);
    // Backward, locking channel 6 at 8 writes a key there rather than at 5.
    scene.SetChannelLock(obj, 6, 8, 1);
    // The list now has keys at 5 and 8, so the new one has index 1.
    EXPECT_EQ(scene.FindChannelLockKey(obj, 6, 8), 1);
    scene.SetI(0, tables::kSceneRecord, 82);

    EXPECT_EQ(scene.DeleteChannelLockKeys(obj, 6, 7, 0), 0);
    // Starting at frame 5 with a length of 4 reaches frame 8, so both keys go. The result of 1
    // tells that something was deleted, not how many keys.
    EXPECT_EQ(scene.DeleteChannelLockKeys(obj, 6, 5, 4), 1);
    EXPECT_EQ(scene.Count(tables::kObjects, obj, 93), 0);

    // The direction is forward again, so the state is off up to frame 6 and on from 7.
    scene.SetAffectParentAt(obj, 7, 1);
    EXPECT_EQ(scene.GetAffectParentAt(obj, 6), 0);
    EXPECT_EQ(scene.GetAffectParentAt(obj, 8), 1);
    EXPECT_EQ(scene.FindAffectParentKey(obj, 7), 0);

    scene.SetEditFreeze(obj, 1);
    // While the object is frozen, setters, deletions and the reversal must all leave the lists
    // alone and record nothing, and the deletions report 0.
    const int before = Pending();
    scene.SetChannelLock(obj, 1, 3, 0);
    scene.SetAffectParentAt(obj, 2, 1);
    EXPECT_EQ(scene.DeleteChannelLockKeys(obj, 0, 0, 8), 0);
    EXPECT_EQ(scene.DeleteAffectParentKeys(obj, 0, 8), 0);
    scene.ReverseLockLists(obj, 1);
    EXPECT_EQ(Pending(), before);
    EXPECT_EQ(scene.GetChannelKeyState(obj, 1, 3), 1);
    scene.SetEditFreeze(obj, 0);
    EXPECT_EQ(scene.DeleteAffectParentKeys(obj, 0, 8), 1);
    EXPECT_EQ(scene.Count(tables::kObjects, obj, 66), 0);
}

// Switching the tracking direction re-anchors every object's lists: no channel's state flips.
TEST_F(ObjectSceneTest, SwitchingTheVorlDirectionKeepsEveryChannelState) {
    NewCamera();
    const int objs[2] = {NewObject(), NewObject()};
    for (int obj : objs) {
        // Poses at frames 2 to 6 give the object its solved span, and the states are compared over
        // exactly these frames.
        for (int f = 2; f <= 6; ++f) scene.SetXformAt(obj, f, Pose(f, 0, 0, 0), 2, 0x3f, -2);
        scene.SetAffectParentAt(obj, 3, 1);
        scene.SetChannelLock(obj, 6, 4, 1);
        scene.SetChannelLock(obj, 2, 5, 1);
    }
    // Makes the two objects differ, so that lists converted from the wrong object would be
    // noticed.
    scene.SetChannelLock(objs[1], 6, 5, 0);
    auto states = [&](int obj, int f) {
        return std::vector<int>{scene.GetAffectParentAt(obj, f), scene.GetChannelKeyState(obj, 6, f),
                                scene.GetChannelKeyState(obj, 2, f)};
    };
    // Indexed by frame number directly, so only entries 2 to 6 are filled.
    std::vector<int> forward[2][7];
    for (int i = 0; i < 2; ++i)
        for (int f = 2; f <= 6; ++f) forward[i][f] = states(objs[i], f);
    // Makes sure that the state really changes inside the span; constant states would survive a
    // faulty switch too.
    ASSERT_EQ(forward[1][4][1], 1);  // channel 6 of the second object: on at 4, off from 5
    ASSERT_EQ(forward[1][5][1], 0);
    // Goes backward and then forward again, comparing both times with the states read at the
    // start.
    for (int backward : {1, 0}) {
        scene.SetVorlTrackBackward(backward);
        for (int i = 0; i < 2; ++i)
            for (int f = 2; f <= 6; ++f) EXPECT_EQ(states(objs[i], f), forward[i][f]) << backward << i << f;
    }
}

// Reversing turns each list into one that reads the same states the other way, bounded by the
// first and last solved frames; reversing back restores the lists.
TEST_F(ObjectSceneTest, ReversedLockListsReadTheSameStates) {
    NewCamera();
    const int obj = NewObject();
    for (int f = 2; f <= 6; ++f) scene.SetXformAt(obj, f, Pose(f, 0, 0, 0), 2, 0x3f, -2);
    // Status 2 marks a solved frame. Frame 2 has it and frame 1 has not, so the reversal has its
    // first bound at 2.
    ASSERT_EQ(scene.GetPathStatusAt(obj, 2, 0), 2);
    ASSERT_NE(scene.GetPathStatusAt(obj, 1, 0), 2);
    scene.SetAffectParentAt(obj, 3, 1);
    scene.SetChannelLock(obj, 6, 4, 1);
    scene.SetChannelLock(obj, 2, 0, 0);
    scene.SetChannelLock(obj, 2, 5, 1);  // a key at frame 0, which reversing drops
    int states[3][7];
    for (int f = 0; f <= 6; ++f) {
        states[0][f] = scene.GetAffectParentAt(obj, f);
        states[1][f] = scene.GetChannelKeyState(obj, 6, f);
        states[2][f] = scene.GetChannelKeyState(obj, 2, f);
    }
    // Keeps the raw key, with its frame and state bit, since the double reversal must restore the
    // entry itself and not merely what it evaluates to.
    const uint32_t affect = scene.GetI(tables::kObjects, obj, 66, 0);
    // The reversal rewrites the lists but not the reading direction. Field 82 has to be switched
    // along with it, because a reversed list read in the old direction gives other states.
    scene.ReverseLockLists(obj, 1);
    scene.SetI(1, tables::kSceneRecord, 82);
    for (int f = 2; f <= 6; ++f) {
        EXPECT_EQ(scene.GetAffectParentAt(obj, f), states[0][f]) << f;
        EXPECT_EQ(scene.GetChannelKeyState(obj, 6, f), states[1][f]) << f;
        EXPECT_EQ(scene.GetChannelKeyState(obj, 2, f), states[2][f]) << f;
    }
    scene.SetI(0, tables::kSceneRecord, 82);
    scene.ReverseLockLists(obj, 0);
    EXPECT_EQ(scene.Count(tables::kObjects, obj, 66), 1);
    EXPECT_EQ(uint32_t(scene.GetI(tables::kObjects, obj, 66, 0)), affect);
    // Channel 6 lost no key and is compared from frame 0. Channel 2 is left out, as its key at
    // frame 0 did not survive.
    for (int f = 0; f <= 6; ++f) EXPECT_EQ(scene.GetChannelKeyState(obj, 6, f), states[1][f]) << f;
}

TEST_F(ObjectSceneTest, NewTrackedObjectIsKeyedAndLimitedByTheCamera) {
    const int cam = NewCamera();
    scene.SetWorldSize(cam, 40.0);
    const int parent = NewObject();
    // Clears the current item, so that creating an object without selecting it can be told from
    // creating one with it.
    scene.SetI(-1, tables::kSceneRecord, 2);
    const int obj = scene.NewVorlObject(0, 6, parent, -1, 0);
    // The owning camera and the hierarchy parent are separate relations, and the new object gets
    // both.
    EXPECT_EQ(scene.GetParent(obj), cam);
    EXPECT_EQ(scene.GetHierParent(obj), parent);
    EXPECT_EQ(scene.GetSolveMode(obj), SolveMode::VorlTrack);
    // The colour packs three bytes with the first in the lowest position.
    EXPECT_EQ(scene.GetColor(obj), 63 | (142 << 8) | (176 << 16));
    // The position limits come from the camera's world size of 40, set above, in place of the
    // usual 100.
    EXPECT_EQ(scene.GetLowerLimit(obj, 1), -40.0);
    EXPECT_EQ(scene.GetUpperLimit(obj, 2), 40.0);
    EXPECT_TRUE(scene.IsFrameMarked(obj, 6));
    // Index 0 means that the key at frame 6 is the first in each of the six position and angle
    // channels.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(scene.FindChannelKey(obj, i, 6), 0) << i;
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 2), -1);  // not asked to select: no current item

    const int picked = scene.NewVorlObject(0, 6, parent, -1, 1);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 2), 7);  // a moving object
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 3), picked);
}

// Mesh 0 (id 77) only; records what the object accessors ask of it.
struct RecordingMesh : ObjectMeshServices {
    int64_t MeshId(QuaScene&, int mesh) override { return mesh == 0 ? 77 : 0; }
    // Adds up the factors, so a mesh reached twice would show 6 rather than 3.
    void ScaleMesh(QuaScene&, int mesh, double s) override { scaled += mesh == 0 ? s : 0; }
    void TransformMesh(QuaScene&, int, const Xform34& d) override { moved = d.T[0]; }
    double scaled = 0;
    double moved = 0;
};

TEST_F(ObjectSceneTest, TreeScalingAndRestChangesReachChildrenAndLinkedMeshes) {
    NewCamera();
    const int parent = NewObject(), child = NewObject();
    scene.SuspendUndo();
    // Creates row 0 of the mesh table for the link to refer to; it is set up with undo suspended
    // because it is not part of the test.
    scene.NewNodeTab(tables::kMeshes, 0);
    scene.ResumeUndo();
    RecordingMesh mesh;
    // The scene holds a plain pointer to a local object, so it must be cleared before the test
    // returns.
    scene.meshServices = &mesh;
    scene.SetHierParent(child, parent);
    scene.AddLinkedMesh(child, 0);
    // Linking the same mesh again must not add a second link, or it would be scaled twice.
    scene.AddLinkedMesh(child, 0);
    EXPECT_EQ(scene.GetLinkedMeshCount(child), 1);
    EXPECT_EQ(scene.GetLinkedMesh(child, 0), 0);
    // Scaling starts at the parent and has to reach the child, whose limit goes from 100 to 300,
    // and through the child its linked mesh, once.
    scene.ScaleObjectTree(parent, 3.0);
    EXPECT_EQ(scene.GetUpperLimit(child, 0), 300.0);
    EXPECT_EQ(mesh.scaled, 3.0);

    // A rest moved by (2, 0, 0) with the object at rest moves its meshes and children back.
    scene.SetXformAt(child, 0, Xform34(), 2, 0x3f, -2);
    scene.SetRestFromWorld(child, 0, Pose(2, 0, 0, 0), 1);
    Xform34 rest;
    scene.GetRestXform(child, rest);
    EXPECT_EQ(rest.T[0], 2.0);
    EXPECT_EQ(mesh.moved, -2.0);
    scene.RemoveLinkedMesh(child, 0);
    EXPECT_EQ(scene.GetLinkedMeshCount(child), 0);
    scene.meshServices = nullptr;
}

TEST_F(ObjectSceneTest, ChannelsFromAPoseReproduceIt) {
    NewCamera();
    const int obj = NewObject();
    // The order in which the angles apply comes from the object itself. Both conversions must use
    // the same one, otherwise identical angles would describe another rotation.
    const Xform34 x = Xform34::FromAnglesOrder(Vec3{0.1, -0.2, 0.3}, scene.GetAttr271(obj));
    scene.SetChannelsFromXform(obj, 6, x, 1);
    double six[6];
    for (int i = 0; i < 6; ++i) six[i] = scene.EvalPathChannel(obj, i, 6);
    Xform34 back;
    PosAnglesToXform(six, &back, scene.GetAttr271(obj));
    ExpectNearXform(back, x);
}

TEST_F(ObjectSceneTest, PathLockCarryAndClear) {
    NewCamera();
    const int obj = NewObject();
    scene.SetI(100, tables::kShots, 0, 68);
    // The last argument carries the state forward: only frame 10 gets a key, but the flag is
    // written on every later frame as well.
    scene.SetPathLock(obj, 10, 1, 1);
    EXPECT_EQ(scene.GetPathLockKeys(obj, 10), 1);
    for (int f : {10, 11, 50, 99}) EXPECT_EQ(scene.GetPathLockFlags(obj, f), 1) << f;
    EXPECT_EQ(scene.GetPathLockFlags(obj, 9), 0);
    scene.SetPathLock(obj, 50, 0, 1);
    for (int f : {50, 51, 99}) EXPECT_EQ(scene.GetPathLockFlags(obj, f), 0) << f;
    EXPECT_EQ(scene.GetPathLockFlags(obj, 49), 1);
    // Carrying stops at the next key. Frame 50 has one from the unlock above, so frame 60 stays
    // unlocked.
    scene.SetPathLock(obj, 10, 1, 1);
    EXPECT_EQ(scene.GetPathLockFlags(obj, 60), 0);
    EXPECT_EQ(scene.SummarizePathLocks(obj), 0);  // the shot's working range is 0-9 here
    // Field 3 is the last frame of the shot's working range. Extending it to 99 brings in the
    // locks on frames 10 to 49, so the summary now shows flag 1 along with bit 12.
    scene.SetI(99, tables::kShots, 0, 3);
    EXPECT_EQ(scene.SummarizePathLocks(obj), 1 | (1 << 12));
    // Frame 50 has a key although that key unlocks; frame 51 only inherits its state.
    EXPECT_TRUE(scene.HasLockKeyAt(obj, 50));
    EXPECT_FALSE(scene.HasLockKeyAt(obj, 51));

    scene.ClearPathLockKeys(obj, 0, 1);
    // Frame 30 never had a key and was locked only by carrying from 10, so clearing has to wipe
    // the carried flags along with the keys.
    for (int f : {0, 10, 30, 50}) {
        EXPECT_EQ(scene.GetPathLockFlags(obj, f), 0) << f;
        EXPECT_EQ(scene.GetPathLockKeys(obj, f), 0) << f;
    }
}

TEST_F(ObjectSceneTest, LockRegionFadesInsideTheRange) {
    NewCamera();
    const int obj = NewObject();
    scene.SetI(100, tables::kShots, 0, 68);
    for (int f = 20; f <= 39; ++f) scene.SetI(0x100, tables::kObjects, obj, 41, f);
    IntVec toggles, mask;
    scene.BuildLockRegionMask(obj, 0, 99, toggles, mask);
    ASSERT_EQ(toggles.Count(), 2);
    // Three frames are trimmed from each end of the locked run 20 to 39, which leaves 23 to 36.
    // The two toggles are its start and its end.
    for (int f = 0; f < 100; ++f) EXPECT_EQ(mask[f], (f >= 23 && f <= 36) ? 1 : 0) << f;

    // A region from the range's first frame keeps its start.
    IntVec t2, m2;
    scene.BuildLockRegionMask(obj, 20, 99, t2, m2);
    EXPECT_EQ(m2[20], 1);
    EXPECT_EQ(m2[36], 1);
    EXPECT_EQ(m2[37], 0);
}

TEST_F(ObjectSceneTest, SlotsMotionEstimatesAndDepthWarp) {
    const int cam = NewCamera();
    scene.SetI(5, tables::kShots, 0, 10);
    scene.SetSlotPosition(cam, 0.25);
    // The accepted interval is half open, from 0.25 - 0.125 inclusive to 0.25 + 0.125 exclusive.
    // These bounds are exact in binary, so rounding cannot tip the edge cases.
    for (const auto& [x, at] : {std::pair{0.125, true}, {0.374, true}, {0.375, false}, {0.1, false}})
        EXPECT_EQ(scene.IsAtSlotPosition(cam, x), at) << x;

    MotionEstimate m;
    m.bytes[0] = 9;
    for (int f = 0; f < 6; ++f) scene.SetMotionEstimate(cam, f, m);
    // The arguments are the first and last frame, not a start and a count: 2 and 3 are reset and 4
    // keeps its 9. The reset zeroes the entries without shortening the list.
    scene.ResetMotionEstimates(cam, 2, 3);
    MotionEstimate r;
    scene.GetMotionEstimate(cam, 2, r);
    EXPECT_EQ(r.bytes[0], 0);
    scene.GetMotionEstimate(cam, 4, r);
    EXPECT_EQ(r.bytes[0], 9);
    EXPECT_EQ(scene.Count(tables::kObjects, cam, 28), 6);

    // The camera at rest looks along +Y: a point at depth 5 with display size 10 stays.
    scene.SetWorldSize(cam, 10.0);
    scene.SetNearClip(10.0);
    scene.SetAttr268Key(cam, 0, 1.0);
    Vec3 out;
    scene.DepthWarpPoint(out, cam, 0, Vec3{0.0, -95.0, 11.0});
    EXPECT_EQ(out.z, 11.0);
    // With y = -95 at depth 5, y = -50 lies at depth 50, beyond the display size of 10, so z is
    // warped. Unwarping must then give 11 back.
    scene.DepthWarpPoint(out, cam, 0, Vec3{0.0, -50.0, 11.0});
    EXPECT_NE(out.z, 11.0);
    Vec3 back;
    scene.DepthUnwarpPoint(back, cam, 0, out);
    EXPECT_NEAR(back.z, 11.0, 1e-12);
    EXPECT_EQ(scene.GetAttr268State(cam), 1);
}

TEST_F(ObjectSceneTest, SmoothedPathAtTheFirstFrameIsUnsmoothed) {
    NewCamera();
    const int obj = NewObject();
    // The x position is the square of the frame, a convex curve, so averaging with neighbours
    // raises it: at frame 5 the values 16 and 36 on either side average 26, above 25.
    for (int f = 0; f < 10; ++f) scene.SetPathAt(obj, f, HexKey{double(f * f), 0, 0, 0, 0, 0, 1, 0x3f}, 0);
    Vec3 p;
    // Frame 0 has no earlier neighbours, so the requested width of 3 does not apply and the stored
    // value comes back exactly.
    ASSERT_TRUE(scene.GetSmoothedPathPoint(obj, 0, 3, p, 0));
    EXPECT_EQ(p.x, 0.0);
    ASSERT_TRUE(scene.GetSmoothedPathPoint(obj, 5, 2, p, 0));
    EXPECT_GT(p.x, 25.0);  // a convex path is pulled outward by its neighbours
    // The path ends at frame 9, so a later frame is reported as a failure.
    EXPECT_FALSE(scene.GetSmoothedPathPoint(obj, 12, 2, p, 0));
    Xform34 x;
    ASSERT_TRUE(scene.GetPathAlignedXform(obj, 5, 2, x, 0));
    // The path runs along X, so the aligned transform's first axis must point that way.
    EXPECT_NEAR(x.R[0][0], 1.0, 1e-12);
}

// One mesh: four vertices on a square, two triangles.
struct SquareMesh : ObjectMeshServices {
    // Can be changed during a test, to make a stored subset outdated.
    int vertices = 4;
    int64_t MeshId(QuaScene&, int mesh) override { return mesh == 0 ? 77 : 0; }
    int MeshVertexCount(QuaScene&, int mesh) override { return mesh == 0 ? vertices : 0; }
    int MeshFaceCount(QuaScene&, int mesh) override { return mesh == 0 ? 2 : 0; }
    bool MeshFace(QuaScene&, int, int f, int out[3]) override {
        // Both triangles share the diagonal from 0 to 2, so a subset without vertex 2 contains no
        // whole face.
        const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int k = 0; k < 3; ++k) out[k] = tris[f][k];
        return true;
    }
    bool MeshVertexAt(QuaScene&, int, int, int v, Vec3& out) override {
        const double xy[4][2] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
        // There are only four positions, so a fifth vertex is counted but cannot be placed.
        if (v >= 4) return false;
        out = Vec3{xy[v][0], xy[v][1], 0};
        return true;
    }
    int ObjectMesh(QuaScene&, int) override { return 0; }
};

TEST_F(ObjectSceneTest, VertexSubsetsAndTheirCentroid) {
    NewCamera();
    const int obj = NewObject();
    scene.SuspendUndo();
    scene.NewNodeTab(tables::kMeshes, 0);
    scene.ResumeUndo();
    SquareMesh mesh;
    scene.meshServices = &mesh;
    // An object without a stored subset counts as current.
    EXPECT_TRUE(scene.IsVertexSubsetCurrent(obj, 0));
    const uint8_t flags[4] = {1, 1, 0, 1};
    scene.SetVertexSubset(obj, 0, flags, nullptr);
    EXPECT_EQ(scene.GetSubsetVertexCount(obj), 3);
    EXPECT_EQ(scene.GetSubsetWeightCount(obj), 0);
    EXPECT_EQ(scene.GetSubsetFaceCount(obj), 0);  // both triangles miss vertex 2
    EXPECT_EQ(scene.GetSubsetMesh(obj), 0);
    // The subset lists vertices 0, 1 and 3, so mesh vertex 3 is at index 2. The unweighted
    // centroid has x = (0 + 4 + 0) / 3.
    EXPECT_EQ(scene.FindSubsetVertex(obj, 3), 2);
    Vec3 c = scene.SubsetCentroid(obj, 0);
    EXPECT_NEAR(c.x, 4.0 / 3, 1e-15);
    EXPECT_NEAR(c.y, 4.0 / 3, 1e-15);

    const float weights[4] = {1, 3, 0, 0};
    scene.SetVertexSubset(obj, 0, flags, weights);
    c = scene.SubsetCentroid(obj, 0);
    // Weighted, x is (1 * 0 + 3 * 4 + 0 * 0) / 4 = 3.
    EXPECT_EQ(c.x, 3.0);

    mesh.vertices = 5;  // the mesh gained a vertex: the subset no longer fits
    EXPECT_EQ(scene.GetSubsetMesh(obj), -1);
    // Once the subset no longer fits, the centroid covers the whole mesh: the four placed corners
    // give (0 + 4 + 4 + 0) / 4 = 2.
    c = scene.SubsetCentroid(obj, 0);
    EXPECT_EQ(c.x, 2.0);
    scene.meshServices = nullptr;
}

TEST_F(ObjectSceneTest, FrameValueRmsAndWeightMapStamp) {
    NewCamera();
    const int obj = NewObject();
    scene.SetI(2, tables::kShots, 0, 3);  // a three-frame working range
    const float v[3] = {3, -1, 4};
    for (int f = 0; f < 3; ++f) scene.SetFrameValue(obj, f, v[f]);
    scene.UpdateFrameValueRms(obj);
    // The negative value is left out of both the sum and the count: sqrt((9 + 16) / 2) =
    // sqrt(12.5). Including it would give sqrt(26 / 3), about 2.94.
    EXPECT_EQ(scene.GetAttr18(obj), 3.5355339059327378);

    // The file does not exist, yet the path is stored as given and the stamp still has its full
    // form.
    scene.SetWeightMapFile(obj, "/no/such/weights.png");
    StrBuf path, stamp;
    scene.GetWeightMapInfo(obj, path, stamp);
    EXPECT_STREQ(path.CStr(), "/no/such/weights.png");
    // "YYYY-MM-DDThh:mm:ss (YYYY-MM-DDThh:mm:ssGMT)", digits where the pattern has 9.
    const std::string pattern = "9999-99-99T99:99:99 (9999-99-99T99:99:99GMT)";
    const std::string text = stamp.CStr();
    ASSERT_EQ(text.size(), pattern.size()) << text;
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_TRUE(pattern[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == pattern[i])
            << text;
}

}  // namespace
