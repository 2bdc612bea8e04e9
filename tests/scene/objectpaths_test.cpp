// Paths, poses, the fill between keys, field-of-view tracks and the camera projection.
#include <gtest/gtest.h>

#include <cmath>

#include "base/spline.h"
#include "scene/tables.h"
#include "settings/startupvalues.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Fills only position, status and flags; the angles keep what a new HexKey holds. In the flags,
// the low six bits ask for linear interpolation and the bits of 0x3f00 mark components as not
// keyed, so the default of 0x3f gives a fully keyed linear entry and 0 gives a spline key.
HexKey Entry(double x, double y, double z, int status, int flags = 0x3f) {
    HexKey e;
    e.x = x;
    e.y = y;
    e.z = z;
    e.status = status;
    e.flags = flags;
    return e;
}

TEST_F(ObjectSceneTest, PathReadsClampAndChooseByMode) {
    const int cam = NewCamera();
    const int obj = NewObject();
    HexKey e;
    EXPECT_EQ(scene.GetPathAt(obj, 3, e, 0), 0);  // empty solved path
    // x equals the frame number, so a later read shows which entry it came from. Frame 5 gets
    // status 0 and serves as the hole that the mode tests fall through.
    for (int f = 0; f < 10; ++f) scene.SetPathAt(obj, f, Entry(f, 0, 0, f == 5 ? 0 : 1), 0);
    // Frame 25 lies past the ten entries and is clamped to the last one, so x is 9.
    EXPECT_EQ(scene.GetPathAt(obj, 25, e, 0), 1);
    EXPECT_EQ(e.x, 9.0);
    // A negative frame is not clamped: entry 0 has status 1, yet the read reports 0.
    EXPECT_EQ(scene.GetPathAt(obj, -1, e, 0), 0);

    // Mode 2 falls back to the seed entry where the solved one is empty.
    scene.SetPathAt(obj, 5, Entry(55, 0, 0, 2), 1);
    // Mode 2 decides for each frame. The solved entry at 5 has status 0, so the seed entry with x
    // = 55 is returned, while frame 4 has a solved entry and keeps x = 4.
    EXPECT_EQ(scene.GetPathAt(obj, 5, e, 2), 2);
    EXPECT_EQ(e.x, 55.0);
    EXPECT_EQ(scene.GetPathAt(obj, 4, e, 2), 1);
    EXPECT_EQ(e.x, 4.0);
    // Mode 3 reads the seed path under the option bit.
    EXPECT_EQ(scene.GetPathAt(obj, 5, e, 3), 0);
    // The bit is cleared again below so that the camera read at the end runs under the original
    // options.
    scene.optionFlags |= 0x20000;
    EXPECT_EQ(scene.GetPathAt(obj, 5, e, 3), 2);
    scene.optionFlags &= ~0x20000;
    // A camera without a solved path reads its seed path in mode 2.
    EXPECT_EQ(scene.GetPathAt(cam, 4, e, 2), 1);
    // The test never writes a path for the camera; this y is the seed position it was created
    // with.
    EXPECT_EQ(e.y, -100.0);
}

TEST_F(ObjectSceneTest, PosesRoundTripForCamerasAndObjects) {
    const int cam = NewCamera();
    const int obj = NewObject();
    // The conversion takes a camera flag in both directions because a camera's pose holds an
    // additional quarter turn. Both calls must pass the same flag, or the angles do not come back.
    for (const int who : {cam, obj}) {
        HexKey e = Entry(1, 2, 3, 2);
        // Three angles of different size and sign, so that a swapped axis or a lost sign shows up.
        e.tilt = 0.3;
        e.pan = -0.4;
        e.roll = 0.2;
        const Xform34 x = PathEntryToPose(e, scene.IsCamera(who));
        HexKey back;
        XformToPathEntry(x, scene.IsCamera(who), back);
        EXPECT_NEAR(back.tilt, e.tilt, 1e-12);
        EXPECT_NEAR(back.pan, e.pan, 1e-12);
        EXPECT_NEAR(back.roll, e.roll, 1e-12);
        EXPECT_EQ(back.z, 3.0);
    }
    // A camera at rest looks along the world's +Y (its -Z axis turned up by the quarter turn).
    const Xform34 rest = PathEntryToPose(Entry(0, 0, 0, 2), true);
    const Vec3 view = rest.MapDir(Vec3{0, 0, -1});
    EXPECT_NEAR(view.y, 1.0, 1e-12);
}

TEST_F(ObjectSceneTest, SetXformAtAutoKeepsAnglesContinuous) {
    const int cam = NewCamera();
    HexKey e = Entry(0, 0, 0, 2);
    // The two pans are 2 degrees apart as directions but 358 degrees apart as numbers, which is
    // the case where a plain conversion would jump.
    e.pan = -179.0 * M_PI / 180;
    scene.SetPathAt(cam, 9, e, 0);
    HexKey next = Entry(0, 0, 0, 2);
    next.pan = 179.0 * M_PI / 180;
    scene.SetXformAtAuto(cam, 10, PathEntryToPose(next, true), 2, 0x3f);
    HexKey stored;
    scene.GetPathAt(cam, 10, stored, 0);
    // The pose fits 179 as well as 179 - 360 = -181. The stored angle is the one nearest to frame
    // 9's -179, so interpolation between the frames turns by 2 degrees.
    EXPECT_NEAR(stored.pan * 180 / M_PI, -181.0, 1e-9);
    EXPECT_NEAR(stored.tilt, 0.0, 1e-12);
}

// "From the frame on" runs toward the shot's end, but toward its start for a geometric-tracker
// object while the scene reads its key lists backward (scene-record field 82).
TEST_F(ObjectSceneTest, KeyBitsFromAFrameFollowTheReadingDirection) {
    NewCamera();
    const int obj = NewObject();
    scene.SetSolveMode(obj, SolveMode::VorlTrack);
    for (int backward : {0, 1}) {
        // Both keys are written again on each pass, because the previous pass took one of them
        // away.
        for (int f : {2, 7}) scene.SetPathAt(obj, f, Entry(f, 0, 0, 2), 0);
        scene.SetI(backward, tables::kSceneRecord, 82);
        // Marks all six components as not keyed from frame 5 on. A key left with no keyed
        // component drops to status 0, so the status shows which side was reached: frame 7 when
        // reading forward, frame 2 when reading backward.
        scene.SetPathKeyBits(obj, 5, 0x3f00, 4, 0);
        HexKey e;
        EXPECT_EQ(scene.GetPathAt(obj, 2, e, 0), backward ? 0 : 2) << backward;
        EXPECT_EQ(scene.GetPathAt(obj, 7, e, 0), backward ? 2 : 0) << backward;
    }
}

TEST_F(ObjectSceneTest, KeyBitsAndSeedKeyReset) {
    const int cam = NewCamera();
    scene.SetPathAt(cam, 3, Entry(1, 1, 1, 2), 0);
    scene.SetPathAt(cam, 4, Entry(1, 1, 1, 1), 0);
    scene.SetPathKeyBits(cam, 3, 0x3f00, 0, 0);
    // The same call on an entry of status 1, which is not a key; its flags must stay 0x3f, whereas
    // the key at frame 3 ends with 0x3f | 0x3f00 = 0x3f3f.
    scene.SetPathKeyBits(cam, 4, 0x3f00, 0, 0);
    HexKey e;
    EXPECT_EQ(scene.GetPathAt(cam, 3, e, 0), 0);
    EXPECT_EQ(e.flags, 0x3f3f);
    EXPECT_EQ(scene.GetPathAt(cam, 4, e, 0), 1);
    EXPECT_EQ(e.flags, 0x3f);

    for (int f : {2, 6, 9}) scene.SetPathAt(cam, f, Entry(f, 0, 0, 2), 1);
    // An end of -1 reaches the last frame. The keys at 2, 6 and 9 must go, leaving one key at
    // frame 0 and the camera's starting position in every entry.
    scene.ResetSeedKeys(cam, 0, -1);
    for (int f = 0; f < 10; ++f) {
        EXPECT_EQ(scene.GetPathAt(cam, f, e, 1), f == 0 ? 2 : 1) << f;
        EXPECT_EQ(e.x, 0.0);
        EXPECT_EQ(e.y, -100.0);
        EXPECT_EQ(e.z, 10.0);
    }
}

TEST_F(ObjectSceneTest, LinearAndSplineKeysPerComponent) {
    NewCamera();
    const int obj = NewObject();
    scene.SetI(30, tables::kShots, 0, 68);  // a 30-frame shot
    // Empties the seed path, so the three keys below are the only ones and the fill has to create
    // the remaining entries itself.
    scene.DeleteAt(scene.Count(tables::kObjects, obj, objectattr::kSeedPath), tables::kObjects, obj,
                   objectattr::kSeedPath, 0);
    scene.SetPathAt(obj, 10, Entry(1, 10, 100, 2, 0x3f), 1);
    HexKey mid = Entry(5, 30, 0, 2, 0x3f);
    // The stored x of 5 must be ignored, while y and z of the same key still count.
    mid.flags |= 0x100;  // x not keyed here
    scene.SetPathAt(obj, 15, mid, 1);
    scene.SetPathAt(obj, 20, Entry(3, 20, 200, 2, 0x3f), 1);
    scene.InterpolatePath(obj, 1, 0);
    EXPECT_EQ(scene.Count(tables::kObjects, obj, objectattr::kSeedPath), 30);
    HexKey e;
    for (int f = 0; f < 30; ++f) {
        scene.GetPathAt(obj, f, e, 1);
        const int c = std::clamp(f, 10, 20);
        // x runs from 1 to 3 over ten frames, 0.2 per frame, so frame 15 reads 2 and not the 5
        // stored there. Outside the keys the nearest key's value is held, hence the clamp.
        EXPECT_NEAR(e.x, 1 + 0.2 * (c - 10), 1e-12) << f;  // straight from 10 to 20
        // y does use the middle key: up 4 per frame from 10 to 30, then down 2 per frame to 20.
        // Frame 17 gives 30 - 4 = 26.
        const double y = c <= 15 ? 10 + 4.0 * (c - 10) : 30 - 2.0 * (c - 15);
        EXPECT_NEAR(e.y, y, 1e-12) << f;
        EXPECT_EQ(e.status, (f == 10 || f == 15 || f == 20) ? 2 : 1) << f;
    }

    // Spline keys: frame 5 is the natural spline's value, not the straight line's.
    const int spline = NewObject();
    scene.DeleteAt(scene.Count(tables::kObjects, spline, objectattr::kSeedPath), tables::kObjects, spline,
                   objectattr::kSeedPath, 0);
    const double x[3] = {0, 10, 20}, v[3] = {0, 10, 0};
    for (int i = 0; i < 3; ++i) scene.SetPathAt(spline, int(x[i]), Entry(v[i], 0, 0, 2, 0), 1);
    const int before = Pending();
    scene.InterpolatePath(spline, 1, 0);
    // The filled entries are recorded for undo like other writes.
    EXPECT_GT(Pending(), before);
    double y2[3];
    SplineSetup(x, v, 3, y2);
    scene.GetPathAt(spline, 5, e, 1);
    // Compared exactly, so the fill has to evaluate the spline just as SplineEval does. The second
    // derivative at the middle key is -0.3, which makes frame 5 equal 5 + 1.875 = 6.875.
    EXPECT_EQ(e.x, SplineEval(x, v, y2, 3, 5));
    EXPECT_NE(e.x, 5.0);

    // Once filled, a second pass has nothing to write.
    const int filled = Pending();
    scene.InterpolatePath(spline, 1, 0);
    scene.InterpolatePath(obj, 1, 0);
    EXPECT_EQ(Pending(), filled);
}

TEST_F(ObjectSceneTest, NotKeyedKeysAndKeylessPaths) {
    NewCamera();
    const int obj = NewObject();
    scene.SetI(100, tables::kShots, 0, 68);
    scene.DeleteAt(scene.Count(tables::kObjects, obj, objectattr::kSeedPath), tables::kObjects, obj,
                   objectattr::kSeedPath, 0);
    // The entry has key status, but 0x3f3f marks all six components as not keyed, so the path
    // counts as having no keys.
    scene.SetPathAt(obj, 4, Entry(1, 1, 1, 2, 0x3f3f), 1);
    scene.InterpolatePath(obj, 1, 0);
    HexKey e;
    EXPECT_EQ(scene.Count(tables::kObjects, obj, objectattr::kSeedPath), 100);
    // A seed path without keys is filled to the shot's length with zeros of status 1; the entry at
    // frame 4 loses both its key status and its values.
    for (int f : {0, 4, 99}) {
        EXPECT_EQ(scene.GetPathAt(obj, f, e, 1), 1);
        EXPECT_EQ(e.x, 0.0);
    }
    // Writing frame 3 makes the solved path four entries long. Unlike the seed path above, it must
    // be neither zeroed nor extended to 100.
    scene.SetPathAt(obj, 3, Entry(1, 1, 1, 1), 0);
    scene.InterpolatePath(obj, 0, 0);  // no keys: the solved path stays
    EXPECT_EQ(scene.Count(tables::kObjects, obj, objectattr::kSolvedPath), 4);
    EXPECT_EQ(scene.GetPathAt(obj, 3, e, 0), 1);
    EXPECT_EQ(e.x, 1.0);
}

TEST_F(ObjectSceneTest, FieldOfViewTracks) {
    const int cam = NewCamera();
    double fov = 0.0;
    EXPECT_FALSE(scene.HasSolvedFov(cam));
    // With no solved track the read falls back to the seed track, whose frame 4 is a filled value
    // and not a key.
    EXPECT_EQ(scene.GetFovAtFrame(cam, 4, fov), 1);
    EXPECT_EQ(fov, 0.7853981633974483);
    scene.SetSolvedFovAt(cam, 0, 1.0, 0);
    // One solved entry is enough to switch the source: frame 4 now yields the value written at
    // frame 0, even though that entry has status 0.
    EXPECT_EQ(scene.GetFovAtFrame(cam, 4, fov), 0);
    EXPECT_EQ(fov, 1.0);
    EXPECT_EQ(scene.GetFovAtPreferSeed(cam, 4, fov), 0);
    scene.optionFlags |= 0x20000;
    // Despite its name, this read takes the seed track only while the option bit is set.
    EXPECT_EQ(scene.GetFovAtPreferSeed(cam, 4, fov), 1);
    scene.optionFlags &= ~0x20000;

    // Linear key types give straight lines between seed keys.
    scene.SetSeedFovAt(cam, 8, 1.2, 2);
    scene.SetSeedFovKeyType(cam, 8, 1);
    scene.InterpolateFov(cam, 1);
    scene.GetSeedFovAt(cam, 4, fov);
    // Frame 4 lies midway between the keys at 0 and 8, so the value is their mean; frame 9, after
    // the last key, holds 1.2.
    EXPECT_NEAR(fov, 0.7853981633974483 + (1.2 - 0.7853981633974483) / 2, 1e-12);
    scene.GetSeedFovAt(cam, 9, fov);
    EXPECT_EQ(fov, 1.2);

    // Clearing all seed keys still leaves a key at frame 0, and the value 1.2 gives way to pi/4.
    scene.ClearSeedFovKeys(cam, 0, -1);
    EXPECT_EQ(scene.GetSeedFovAt(cam, 0, fov), 2);
    EXPECT_EQ(scene.GetSeedFovAt(cam, 8, fov), 1);
    EXPECT_EQ(fov, 0.7853981633974483);

    scene.SetSolvedFovAt(cam, 3, 0.5, 2);
    scene.ClearFovKeys(cam, 20, 4, 0);  // after the end frame: nothing
    EXPECT_EQ(scene.GetSolvedFovAt(cam, 3, fov), 2);
    scene.ClearFovKeys(cam, 0, 8, 0);
    EXPECT_EQ(scene.GetSolvedFovAt(cam, 3, fov), 0);

    // A keyless seed track of five entries becomes pi/4 throughout; an empty one stays.
    const int obj = NewObject();
    for (int f = 0; f < 5; ++f) scene.SetSeedFovAt(obj, f, 2.0, 1);
    scene.InterpolateFov(obj, 1);
    // The reset keeps the track's own length of five.
    EXPECT_EQ(scene.Count(tables::kObjects, obj, objectattr::kSeedFov), 5);
    scene.GetSeedFovAt(obj, 2, fov);
    EXPECT_EQ(fov, 0.7853981633974483);
}

TEST_F(ObjectSceneTest, ProjectionAndFocalLength) {
    const int cam = NewCamera();
    scene.SetD(1.5, tables::kShots, 0, 1);
    scene.SetSeedFovAt(cam, 0, M_PI / 2, 2);
    Xform34 m;
    scene.GetProjMatrix(cam, 0, m);
    // For a view angle of pi/2, 1 / tan(pi/4) = 1 scales x. The y scale is that times the aspect
    // ratio 1.5 with the sign flipped, so the angle is the horizontal one.
    EXPECT_NEAR(m.R[0][0], 1.0, 1e-15);
    EXPECT_NEAR(m.R[1][1], -1.5, 1e-15);
    EXPECT_EQ(m.R[2][2], -1.0);
    EXPECT_EQ(m.T[2], 0.0);
    scene.SetD(36.0, tables::kShots, 0, 14);
    for (double f : {0.2, 0.7853981633974483, 1.9})
        EXPECT_NEAR(scene.FovFromFocal(cam, scene.FocalFromFov(cam, f)), f, 1e-14);
    // Half the width of 36 divided by tan(pi/4) gives 18.
    EXPECT_NEAR(scene.FocalFromFov(cam, M_PI / 2), 18.0, 1e-12);
}

// The geometric tracker's evaluation stand-in: every object sits at (7, 8, 9).
struct FixedLivePose : LiveHierarchyServices {
    // Ignores which object and frame are asked for. The position differs from the stored (1, 1,
    // 1), so a read shows its source.
    bool LiveWorldPose(const QuaScene&, int, int, int, Xform34& out) override {
        out.SetIdentity();
        out.T[0] = 7;
        out.T[1] = 8;
        out.T[2] = 9;
        return true;
    }
};

TEST_F(ObjectSceneTest, LiveHierarchyReadsComeFromTheEvaluation) {
    NewCamera();
    const int parent = NewObject(), child = NewObject();
    scene.SetHierParent(child, parent);
    scene.SetPathAt(child, 2, Entry(1, 1, 1, 1, 0), 0);
    // The flag on the parent alone makes the child live as well; the parent has no live ancestor
    // of its own.
    scene.SetI(1, tables::kObjects, parent, 272);
    EXPECT_TRUE(scene.InLiveHierarchy(child));
    EXPECT_TRUE(scene.ParentInLiveHierarchy(child));
    EXPECT_FALSE(scene.ParentInLiveHierarchy(parent));
    HexKey e;
    // Without the tracker the row is read as it stands.
    EXPECT_EQ(scene.GetPathAt(child, 2, e, 0), 1);
    FixedLivePose live;
    scene.liveHierarchy = &live;
    // With the services attached, the stored status 1 and flags 0 are replaced by a key with the
    // default flags at the evaluated position.
    EXPECT_EQ(scene.GetPathAt(child, 2, e, 0), 2);
    EXPECT_EQ(e.flags, DefaultKeyTypeFlags.load());
    EXPECT_EQ(e.x, 7.0);
    scene.liveHierarchy = nullptr;
    scene.ClearLiveFlags(parent);
    EXPECT_FALSE(scene.InLiveHierarchy(child));
}

}  // namespace
