// The propagation's twin on a phase, with the move given relative to a moving object's pose
// (mode 1): the object's path moves as seen from its camera at each frame, not as world poses.
#include <gtest/gtest.h>

#include "scene/phasexform.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

// Forwards to the scene's accessors.
class ScenePhase final : public Phase {
public:
    explicit ScenePhase(QuaScene& scene) : sc(scene) {}

    int ObjectCount() override { return sc.ObjectAccess::GetCount(); }
    bool IsCamera(int obj) override { return sc.IsCamera(obj); }
    int ObjectParent(int& out, int obj) override { return out = sc.GetParent(obj); }
    int ObjectShot(int& out, int obj) override { return out = sc.ObjectAccess::GetShot(obj); }
    int GetShotStartFrame(int shot) override { return sc.GetStartFrame(shot); }
    int GetShotEndFrame(int shot) override { return sc.GetEndFrame(shot); }
    int ShotFrameCount(int shot) override { return sc.GetShotLength(shot); }
    int GetStereoPartner(int& out, int obj) override { return sc.GetStereoPartner(out, obj); }
    int TrackerCount() override { return sc.TrackerAccess::GetCount(); }
    int ObjectTrackerCount(int obj) override { return sc.GetObjectTrackerCount(obj); }
    int ObjectTracker(int& out, int obj, int k) override {
        sc.GetObjectTracker(out, obj, k);
        return out;
    }
    int TrackerObject(int& out, int t) override {
        sc.GetObject(out, t);
        return out;
    }
    int GetXformAt(int obj, int frame, Xform34& out, int* flags) override {
        return sc.GetXformAt(obj, frame, out, flags);
    }
    bool HasPath(int obj, bool any) override { return sc.HasPath(obj, any); }
    int GetPathAt(int obj, int frame, HexKey& out, int mode) override { return sc.GetPathAt(obj, frame, out, mode); }
    void SetXformAt(int obj, int frame, const Xform34& x, int status, int flags) override {
        sc.SetXformAt(obj, frame, x, status, flags, -1);
    }
    void InterpolatePath(int obj, int mode, int flags) override { sc.InterpolatePath(obj, mode, flags); }
    int GetLensExtraKeyCount(int obj) override { return sc.GetAttr268KeyCount(obj); }
    int GetLensExtraKeyFrame(int obj, int key) override { return sc.GetAttr268KeyFrame(obj, key); }
    double GetLensExtraAt(int obj, int frame) override { return sc.GetAttr268AtFrame(obj, frame); }
    void SetLensExtraKey(int obj, int frame, double v) override { sc.SetAttr268Key(obj, frame, v); }
    int GetLockTarget(int& out, int t) override { return out = sc.GetLockTarget(t); }
    int GetLockAxes(int t) override { return sc.GetLockAxes(t); }
    bool IsSeedTracker(int t) override { return sc.GetSeed(t) != 0; }
    bool GetFar(int t) override { return sc.GetFar(t) != 0; }
    bool GetSolvedFar(int t) override { return sc.GetSolvedFar(t) != 0; }
    bool IsZwt(int t) override { return sc.GetZwt(t) != 0; }
    int GetSolveStatus(int t) override { return sc.GetSolveStatus(t); }
    Vec3& GetSolvedPos(Vec3& out, int t) override {
        sc.GetSolvedPos(out, t);
        return out;
    }
    Vec3& GetSeedPos(Vec3& out, int t) override {
        sc.GetSeedPos(out, t);
        return out;
    }
    int GetMocapCount(int t) override { return sc.GetIndivCount(t); }
    int GetMocapPos(int t, int frame, Vec3& out) override { return sc.GetMocapPos(t, frame, &out); }
    void SetSolution(int t, const Vec3& p, int status) override { sc.SetSolution(t, p, status); }
    void SetSeedPos(int t, const Vec3& p) override { sc.SetSeedPos(t, p); }
    void SetMocapPos(int t, int frame, const Vec3& p, int status) override { sc.SetMocapPos(t, frame, p, status); }

    QuaScene& sc;
};

struct PhaseModeTest : objectscene::ObjectSceneTest {
    ScenePhase phase{scene};
};

TEST_F(PhaseModeTest, RelativeMoveOfAMovingObjectKeepsItSeenFromItsCamera) {
    // A camera sliding along X and, on it, an unturned object at (f, 0, 2) at frame f.
    int cam = -1, obj = -1;
    scene.CreateCamera(cam);
    const int shot = scene.GetShot(cam);
    scene.SetSourceFrameCount(shot, 10);
    scene.SetEndFrame(shot, 9);
    scene.CreateObject(obj, 1);
    ASSERT_EQ(scene.GetParent(obj), cam);
    for (int f = 0; f < 10; ++f) {
        HexKey e;
        e.x = 5.0 - f;
        e.status = 1;
        scene.SetPathAt(cam, f, e, 0);
        e.x = f;
        e.z = 2.0;
        scene.SetPathAt(obj, f, e, 0);
    }
    Xform34 m;
    m.SetRow(3, 10.0, 0.0, 0.0);

    phase.ApplyObjectXform(obj, 3, 1.0, m, 1);

    // By hand: the move is the object's pose at frame 3, (3, 0, 2), followed by m: a shift t of
    // (13, 0, 2). Seen from the camera W, the object's pose A = W inv(E) shifts by t, and the
    // entry becomes inv(A + t) W = E - t, wherever the camera stands; the world move would give
    // E + t.
    for (int f = 0; f < 10; ++f) {
        SCOPED_TRACE(f);
        HexKey e;
        ASSERT_EQ(scene.GetPathAt(obj, f, e, 0), 1);
        EXPECT_NEAR(e.x, f - 13.0, 1e-9);
        EXPECT_NEAR(e.y, 0.0, 1e-9);
        EXPECT_NEAR(e.z, 0.0, 1e-9);
        EXPECT_NEAR(e.pan, 0.0, 1e-9);
        EXPECT_NEAR(e.tilt, 0.0, 1e-9);
        EXPECT_NEAR(e.roll, 0.0, 1e-9);
        ASSERT_EQ(scene.GetPathAt(cam, f, e, 0), 1);
        EXPECT_EQ(e.x, 5.0 - f);  // the camera stays
    }
}

}  // namespace
