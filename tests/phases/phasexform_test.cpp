// The propagation's twin on a phase, through the pass-through phase: each camera moves once,
// partners that name each other end, a camera's moving objects and trackers follow, and the
// seed path stays.
#include <gtest/gtest.h>

#include <vector>

#include "phases/passthruphase.h"
#include "scene/objectxform.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

// The pass-through phase, counting the pose writes per object.
class CountingPhase final : public PassThruPhase {
public:
    explicit CountingPhase(QuaI& scene) : PassThruPhase(&scene) {}
    void SetXformAt(const ObjIndex& obj, int frame, const Xform34& x, int status, int flags) override {
        if (frame == 0) ++moves[size_t(obj.row)];
        PassThruPhase::SetXformAt(obj, frame, x, status, flags);
    }
    std::vector<int> moves = std::vector<int>(16, 0);
};

struct PhaseXformTest : objectscene::ObjectSceneTest {
    int Camera() {
        const int c = NewCamera();
        scene.SuspendUndo();
        const int shot = scene.GetShot(c);
        scene.SetSourceFrameCount(shot, 10);
        scene.SetEndFrame(shot, 9);
        for (int f = 0; f < 10; ++f) {
            HexKey e;
            e.x = f + c;
            e.status = 1;
            e.flags = 0x3F00;
            scene.SetPathAt(c, f, e, 0);
        }
        scene.ResumeUndo();
        return c;
    }
    int Tracker(int obj) {
        int t = -1;
        scene.Create(t, obj);
        return t;
    }
    Xform34 Pose(int obj, int frame) {
        Xform34 x;
        scene.GetSolvedXformAt(obj, frame, x, nullptr);
        return x;
    }
    void PairShots(int a, int b) {
        scene.SetI(1, tables::kShots, scene.GetShot(a), 69);
        scene.SetI(2, tables::kShots, scene.GetShot(b), 69);
    }
    static Xform34 Move() {
        Xform34 m = Xform34::RotationZ(0.3);
        m.SetRow(3, 1.0, 0.0, -2.0);
        return m;
    }
    CountingPhase phase{scene};
};

void ExpectNear(const Xform34& a, const Xform34& b) {
    for (int i = 0; i < 4; ++i) {
        const Vec3 u = i < 3 ? a.GetRow(i) : a.Translation(), v = i < 3 ? b.GetRow(i) : b.Translation();
        EXPECT_NEAR(u.x, v.x, 1e-9);
        EXPECT_NEAR(u.y, v.y, 1e-9);
        EXPECT_NEAR(u.z, v.z, 1e-9);
    }
}

TEST_F(PhaseXformTest, EveryCameraMovesOnceStereoPartnersIncluded) {
    const int left = Camera(), right = Camera(), single = Camera();
    PairShots(left, right);
    const Xform34 before[3] = {Pose(left, 4), Pose(right, 4), Pose(single, 4)};

    EXPECT_EQ(phase.TransformObject(-1, 0, 1.0, Move(), 0), 0);

    for (int c : {left, right, single}) {
        EXPECT_EQ(phase.moves[size_t(c)], 1) << c;
        ExpectNear(Pose(c, 4), before[c].Compose(Move()));
        HexKey e;
        scene.GetPathAt(c, 4, e, 0);
        EXPECT_EQ(e.flags & 0x3F00, 0) << "the move turns";
    }
}

TEST_F(PhaseXformTest, ASingleCameraCarriesItsStereoPartner) {
    const int left = Camera(), right = Camera();
    PairShots(left, right);
    const Xform34 before = Pose(right, 2);
    phase.TransformObject(left, 0, 1.0, Move(), 0);
    EXPECT_EQ(phase.moves[size_t(left)], 1);
    EXPECT_EQ(phase.moves[size_t(right)], 1);
    ExpectNear(Pose(right, 2), before.Compose(Move()));
}

TEST_F(PhaseXformTest, CamerasLockedToEachOtherEachMoveOnce) {
    const int a = Camera(), b = Camera();
    const int ta = Tracker(a), tb = Tracker(b);
    scene.SetLockTarget(ta, tb);
    scene.SetLockTarget(tb, ta);
    ObjIndex partner;
    ASSERT_EQ(phase.GetLinkedObject(partner, a).row, b);
    ASSERT_EQ(phase.GetLinkedObject(partner, b).row, a);

    phase.TransformObject(a, 0, 1.0, Move(), 0);
    EXPECT_EQ(phase.moves[size_t(a)], 1);
    EXPECT_EQ(phase.moves[size_t(b)], 1);
}

TEST_F(PhaseXformTest, ACameraCarriesItsObjectsTrackersAndChannelButNotItsSeedPath) {
    const int cam = Camera();
    int obj = -1;
    scene.CreateObject(obj, 1);
    for (int f = 0; f < 10; ++f) {
        HexKey e;
        e.z = f;
        e.status = 1;
        scene.SetPathAt(obj, f, e, 0);
    }
    const int camTracker = Tracker(cam), objTracker = Tracker(obj);
    scene.SetSolution(camTracker, Vec3{1.0, 2.0, 3.0}, 1);
    scene.SetSolution(objTracker, Vec3{1.0, 2.0, 3.0}, 1);
    scene.SetAttr268Key(cam, 0, 0.5);
    const Xform34 objBefore = Pose(obj, 3);
    HexKey seedBefore;
    scene.GetRaw(&seedBefore, int(sizeof seedBefore), tables::kObjects, cam, objectattr::kSeedPath, 3);

    phase.TransformObject(cam, 0, 2.0, Move(), 0);

    ExpectNear(Pose(obj, 3), MovedPose(objBefore, Move(), 2.0));
    Vec3 p;
    scene.GetSolvedPos(p, camTracker);
    EXPECT_NEAR(p.x, Move().MapPoint(Vec3{2.0, 4.0, 6.0}).x, 1e-12);
    scene.GetSolvedPos(p, objTracker);
    EXPECT_NEAR(p.z, 6.0, 1e-12) << "scale only for the object's trackers";
    EXPECT_DOUBLE_EQ(scene.GetAttr268AtFrame(cam, 0), 1.0);
    HexKey seed;
    scene.GetRaw(&seed, int(sizeof seed), tables::kObjects, cam, objectattr::kSeedPath, 3);
    EXPECT_FALSE(PathEntryDiffers(seed, seedBefore));
}

// A move given in the world carries a moving object and its trackers by it, as the scene does.
TEST_F(PhaseXformTest, AMovingObjectMovesWithItsTrackersInTheWorld) {
    Xform34 shift;
    shift.SetRow(3, 10.0, 0.0, 0.0);
    const struct {
        const char* name;
        Xform34 m;
        double s;
    } cases[] = {{"shift", shift, 1.0}, {"turn, shift and scale", Move(), 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const int cam = Camera();
        int obj = -1;
        scene.CreateObject(obj, 1);
        for (int f = 0; f < 10; ++f) {
            HexKey e;
            e.x = f;
            e.z = 2.0;
            e.pan = 0.1 * f;
            e.status = 1;
            scene.SetPathAt(obj, f, e, 0);
        }
        const int t = Tracker(obj);
        scene.SetSolution(t, Vec3{0.5, -1.0, 2.0}, 1);
        Xform34 before[10];
        Vec3 worldBefore[10];
        for (int f = 0; f < 10; ++f) {
            before[f] = Pose(obj, f);
            scene.GetSolvedWorldPos(t, f, worldBefore[f]);
        }
        const Xform34 camBefore = Pose(cam, 4);

        phase.TransformObject(obj, 3, c.s, c.m, 0);

        ExpectNear(Pose(cam, 4), camBefore);
        for (int f = 0; f < 10; ++f) {
            Xform34 want = before[f].RotationOnly().Compose(c.m.RotationOnly());
            want.SetRow(3, c.m.MapPoint(Vec3::Scale(before[f].Translation(), c.s)));
            ExpectNear(Pose(obj, f), want);
            Vec3 p;
            scene.GetSolvedWorldPos(t, f, p);
            const Vec3 q = c.m.MapPoint(Vec3::Scale(worldBefore[f], c.s));
            EXPECT_NEAR(p.x, q.x, 1e-9) << f;
            EXPECT_NEAR(p.y, q.y, 1e-9) << f;
            EXPECT_NEAR(p.z, q.z, 1e-9) << f;
        }
        if (c.s == 1.0) {
            // By hand: at frame 0 the object stands at (0, 0, 2) unturned and its tracker at
            // (0.5, -1, 4); both shift by 10 along X, the tracker's own coordinates stay.
            EXPECT_NEAR(Pose(obj, 0).Translation().x, 10.0, 1e-12);
            Vec3 p;
            scene.GetSolvedWorldPos(t, 0, p);
            EXPECT_NEAR(p.x, 10.5, 1e-12);
            scene.GetSolvedPos(p, t);
            EXPECT_NEAR(p.x, 0.5, 1e-12);
        }
    }
}

TEST_F(PhaseXformTest, ScaleOnlyLeavesPaths) {
    const int cam = Camera();
    const int t = Tracker(cam);
    scene.SetSolution(t, Vec3{1.0, 2.0, 3.0}, 1);
    const Xform34 before = Pose(cam, 5);
    phase.TransformObject(cam, 0, 3.0, Move(), 2);
    ExpectNear(Pose(cam, 5), before);
    Vec3 p;
    scene.GetSolvedPos(p, t);
    EXPECT_NEAR(p.y, 6.0, 1e-12);
}

// The move given relative to a moving object's pose (mode 1): the object's path moves as seen
// from its camera at each frame, not as world poses.
struct PhaseModeTest : objectscene::ObjectSceneTest {
    CountingPhase phase{scene};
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

    phase.TransformObject(obj, 3, 1.0, m, 1);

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
