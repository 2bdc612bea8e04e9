// Moving cameras and objects with everything attached: paths and their lock bits, far and near
// trackers, meshes that follow or stay, flexes and lights, stereo and lock partners, the fixed
// point of a scene scale, frozen paths, one undo for the whole move, and damaged trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/undo.h"
#include "scene/meshplacement.h"
#include "scene/nodetree/noderecords.h"
#include "scene/nodetree/nodetab.h"
#include "scene/objectxform.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

// The tolerance leaves room for rounding in chained rotations; the label tells which of a test's
// many comparisons failed.
void ExpectNear(const Vec3& a, const Vec3& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-9) << what;
    EXPECT_NEAR(a.y, b.y, 1e-9) << what;
    EXPECT_NEAR(a.z, b.z, 1e-9) << what;
}

void ExpectNear(const Xform34& a, const Xform34& b, const char* what) {
    for (int i = 0; i < 3; ++i) ExpectNear(a.GetRow(i), b.GetRow(i), what);
    ExpectNear(a.Translation(), b.Translation(), what);
}

Xform34 Translation(double x, double y, double z) {
    Xform34 m;
    // Row 3 is the translation, and the rotation stays at the identity of a new Xform34.
    m.SetRow(3, x, y, z);
    return m;
}

// A turn about Z and X with a shift: moves everything noticeably.
Xform34 TurnAndShift() {
    // Compose applies the left matrix first: the turn about Z, then the one about X. The shift is
    // set last so that it is not turned itself.
    Xform34 m = Xform34::RotationZ(0.4).Compose(Xform34::RotationX(-0.3));
    m.SetRow(3, 1.0, -2.0, 0.5);
    return m;
}

// The whole tree as record bytes.
class TreeBytes final : public scene::QVSWriter {
public:
    int64_t Write(const void* buffer, int64_t n) override {
        const auto* b = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), b, b + n);
        // Reports everything as taken, as the tree's writer expects a byte count back.
        return n;
    }
    std::vector<uint8_t> bytes;
};

// Comparing bytes covers the whole tree, including attributes that a test does not look at by
// name.
std::vector<uint8_t> Snapshot(const Scene& scene) {
    TreeBytes out;
    EXPECT_TRUE(scene.root->Write(out));
    return out.bytes;
}

// Starts each test with one camera on a ten-frame shot. The helpers build their data with undo
// suspended, so what is pending afterwards comes from the test's own calls and the move.
struct ObjectXformTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        cam = NewCamera();
        SetFrames(cam, 10);
    }
    void SetFrames(int obj, int frames) {
        scene.SuspendUndo();
        const int shot = scene.GetShot(obj);
        scene.SetSourceFrameCount(shot, frames);
        // Count and end frame are changed together; ten frames end at frame 9.
        scene.SetEndFrame(shot, frames - 1);
        scene.ResumeUndo();
    }
    // A solved path over every frame: position (f, 1, 2), a small pan, status 1, the flags.
    void SolvedPath(int obj, int flags, int missing = -1) {
        scene.SuspendUndo();
        for (int f = 0; f < 10; ++f) {
            HexKey e;
            e.x = f;
            e.y = 1.0;
            e.z = 2.0;
            e.pan = 0.05 * f;
            // The missing frame keeps its position and pan and only loses its status, so a move
            // that ignored the status would still find numbers to change.
            e.status = f == missing ? 0 : 1;
            e.flags = flags;
            scene.SetPathAt(obj, f, e, 0);
        }
        scene.ResumeUndo();
    }
    HexKey Entry(int obj, int frame, int path = 0) {
        HexKey e;
        // Reads the stored row directly: 6 is the solved path, 7 the seed path. GetPathAt would
        // clamp the frame and could fall back to another source.
        scene.GetRaw(&e, int(sizeof e), tables::kObjects, obj, path == 0 ? 6 : 7, frame);
        return e;
    }
    int Tracker(int obj) {
        int t = -1;
        scene.SuspendUndo();
        scene.Create(t, obj);
        scene.ResumeUndo();
        return t;
    }
    int SolvedTracker(int obj, const Vec3& p, int far = 0) {
        const int t = Tracker(obj);
        scene.SuspendUndo();
        scene.SetSolution(t, p, 1);
        // For a far tracker the stored vector is a direction, not a point.
        scene.SetSolvedFar(t, far);
        scene.ResumeUndo();
        return t;
    }
    int LockedTracker(int obj, const Vec3& seed) {
        const int t = Tracker(obj);
        scene.SuspendUndo();
        scene.SetSeedPos(t, seed);
        // 7 sets one bit for each of the three axes. With fewer locked, the seed position does not
        // take part in a move.
        scene.SetLockAxes(t, 7);
        scene.ResumeUndo();
        return t;
    }
    // A mesh row with only the placement attributes.
    int Mesh(int parent, const char* kind, const Xform34& local) {
        const int m = scene.Count(tables::kMeshes);
        scene.SuspendUndo();
        scene.NewNodeTab(tables::kMeshes, m);
        scene.SetS("Mesh", tables::kMeshes, m, 0);
        // Parent -1 makes a mesh that hangs on no object.
        scene.SetI(parent, tables::kMeshes, m, 1);
        const double one[3] = {1.0, 1.0, 1.0};
        scene.SetVec(one, tables::kMeshes, m, 3);
        scene.SetValue(DT_XFM, &local, int(sizeof local), tables::kMeshes, m, 7);
        scene.SetS(kind, tables::kMeshes, m, 12);
        // Attribute 50 set to 1 would make the mesh follow its object in position only.
        scene.SetI(0, tables::kMeshes, m, 50);
        scene.ResumeUndo();
        return m;
    }
    Xform34 Pose(int obj, int frame) {
        Xform34 x;
        scene.GetXformAt(obj, frame, x, nullptr);
        return x;
    }
    Vec3 Solved(int t) {
        Vec3 p;
        scene.GetSolvedPos(p, t);
        return p;
    }
    Vec3 Seed(int t) {
        Vec3 p;
        scene.GetSeedPos(p, t);
        return p;
    }
    int cam = -1;
};

// ---- Paths and trackers

TEST_F(ObjectXformTest, TurnsClearPathLockBitsAndMoveFarTrackersAsDirections) {
    struct Case {
        const char* name;
        Xform34 m;
        bool clears;
    };
    const Case cases[] = {
        {"pure rotation", Xform34::RotationZ(0.7), true},
        {"pure translation", Translation(3.0, -4.0, 5.0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a new scene for each case, so that moves do not add up. Rows obtained in an
        // earlier case are no longer valid after this.
        TearDown();
        SetUp();
        SolvedPath(cam, 0x1F02, 4);
        const Vec3 dir{0.0, 1.0, 0.0}, point{1.0, 2.0, 3.0};
        const int far = SolvedTracker(cam, dir, 1);
        const int near = SolvedTracker(cam, point);
        std::vector<Xform34> before;
        // Kept for all frames, because the move must reach the whole path and not just the frame
        // passed to it.
        for (int f = 0; f < 10; ++f) before.push_back(Pose(cam, f));

        // The arguments after the target are the frame, the scale, the move and affectWhole.
        ApplyObjectXform(scene, cam, 0, 1.0, c.m, 0);

        for (int f = 0; f < 10; ++f) {
            const HexKey e = Entry(cam, f);
            if (f == 4) {
                EXPECT_EQ(e.status, 0) << "a missing entry stays missing";
                continue;
            }
            EXPECT_EQ(e.status, 1);
            // A turn strips the bits 0x1F00 and leaves the 0x0002 beneath them; a plain shift
            // keeps 0x1F02 whole.
            EXPECT_EQ(e.flags, c.clears ? 0x0002 : 0x1F02) << f;
            // The move stands on the right: it is applied in the world, after the camera's own
            // pose.
            ExpectNear(PathEntryToPose(e, true), before[size_t(f)].Compose(c.m), "pose");
        }
        // A direction goes through the rotation alone, so in the translation case the far tracker
        // stays at (0, 1, 0) while the near one shifts.
        ExpectNear(Solved(far), c.m.MapDir(dir), "far tracker");
        ExpectNear(Solved(near), c.m.MapPoint(point), "near tracker");
    }
}

TEST_F(ObjectXformTest, TrackersMoveByKind) {
    // Scale 2 and a shift: points scale about the origin and shift, directions only turn.
    const Xform34 m = TurnAndShift();
    const double s = 2.0;
    const Vec3 p{1.0, -1.0, 4.0};
    const int solved = SolvedTracker(cam, p);
    const int zeroWeighted = SolvedTracker(cam, p);
    // Zero weight is set after solving, so the tracker does have a solved position that could be
    // moved by mistake.
    scene.SetZwt(zeroWeighted, 1);
    const int seed = Tracker(cam);
    scene.SetSeed(seed, 1);
    scene.SetSeedPos(seed, p);
    const int farSeed = LockedTracker(cam, p);
    // A locked seed marked far is a direction: it turns but takes neither the scale of 2 nor the
    // shift.
    scene.SetFar(farSeed, 1);
    const int partlyLocked = Tracker(cam);
    scene.SetSeedPos(partlyLocked, p);
    // 3 locks two of the three axes, which is not enough for the seed position to move.
    scene.SetLockAxes(partlyLocked, 3);
    const int mocap = Tracker(cam);
    // Status 2 marks a tracker with a position for each frame. Only frames 3 and 5 get one, with
    // different statuses that must survive the move.
    scene.SetSolution(mocap, p, 2);
    scene.SetMocapPos(mocap, 3, Vec3{1.0, 2.0, 3.0}, 2);
    scene.SetMocapPos(mocap, 5, Vec3{2.0, 2.0, 2.0}, 1);

    ApplyObjectXform(scene, cam, 0, s, m, 0);

    // The scale comes first, about the origin: (1, -1, 4) becomes (2, -2, 8), which is then turned
    // and shifted.
    const Vec3 moved = m.MapPoint(Vec3::Scale(p, s));
    ExpectNear(Solved(solved), moved, "solved");
    ExpectNear(Solved(zeroWeighted), p, "zero-weighted stays");
    ExpectNear(Seed(seed), moved, "seed tracker");
    ExpectNear(Seed(farSeed), m.MapDir(p), "far locked seed");
    ExpectNear(Seed(partlyLocked), p, "two locked axes stay");
    ExpectNear(Solved(mocap), p, "a per-frame tracker's solved slot stays");
    Vec3 q;
    EXPECT_EQ(scene.GetMocapPos(mocap, 3, &q), 2);
    const Vec3 want = m.MapPoint(Vec3{2.0, 4.0, 6.0});
    EXPECT_NEAR(q.x, want.x, 1e-5);
    EXPECT_NEAR(q.z, want.z, 1e-5);
    EXPECT_EQ(scene.GetMocapPos(mocap, 5, &q), 1);
    EXPECT_EQ(scene.GetMocapPos(mocap, 4, &q), 0) << "no entry, none made";
}

TEST_F(ObjectXformTest, FrozenPathsStayWhileTrackersMove) {
    // Attribute 272 on the camera, or on a moving object's hierarchy ancestor.
    SolvedPath(cam, 0);
    const int parent = NewObject();
    const int child = NewObject();
    scene.SetHierParent(child, parent);
    SolvedPath(child, 0);
    // The flag freezes the camera by its own attribute, and the child through its parent.
    scene.SetI(1, tables::kObjects, cam, 272);
    scene.SetI(1, tables::kObjects, parent, 272);
    const int t = SolvedTracker(cam, Vec3{1.0, 2.0, 3.0});
    // Raw entries of both paths are kept, since a frozen object must keep its seed path as well as
    // its solved one.
    const HexKey camBefore = Entry(cam, 3), seedBefore = Entry(cam, 3, 1), childBefore = Entry(child, 3);

    ApplyObjectXform(scene, cam, 0, 1.0, TurnAndShift(), 0);

    EXPECT_FALSE(PathEntryDiffers(Entry(cam, 3), camBefore));
    EXPECT_FALSE(PathEntryDiffers(Entry(cam, 3, 1), seedBefore));
    EXPECT_FALSE(PathEntryDiffers(Entry(child, 3), childBefore));
    // Freezing covers only paths; the tracker on the frozen camera still moves.
    ExpectNear(Solved(t), TurnAndShift().MapPoint(Vec3{1.0, 2.0, 3.0}), "tracker");
}

// A moving object's path holds world poses and its trackers its own coordinates: moving it by
// (M, s) moves the object, its trackers, the meshes on it and its hierarchy child in the world,
// at every frame, while the camera stays.
TEST_F(ObjectXformTest, AMovingObjectCarriesItsTrackersMeshesAndChildInTheWorld) {
    struct Case {
        const char* name;
        Xform34 m;
        double s;
        bool child;
    };
    const Case cases[] = {
        {"shift", Translation(10.0, 0.0, 0.0), 1.0, false},
        {"turn, shift and scale", TurnAndShift(), 2.0, false},
        {"turn with a child", TurnAndShift(), 1.0, true},
        {"turn, scale and a child", TurnAndShift(), 2.0, true},
    };
    // Pose, point and placement a under the move, from the rows: rotation R_a R_M, translation
    // (s T_a) R_M + T_M.
    auto movedPoint = [](const Case& c, const Vec3& p) { return c.m.MapPoint(Vec3::Scale(p, c.s)); };
    auto movedPose = [&](const Case& c, const Xform34& a) {
        // The scale touches only the position. The rotation part is composed without it, so poses
        // stay free of scaling.
        Xform34 r = a.RotationOnly().Compose(c.m.RotationOnly());
        r.SetRow(3, movedPoint(c, a.Translation()));
        return r;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SolvedPath(cam, 0);
        const int obj = NewObject();
        SolvedPath(obj, 0);
        std::vector<int> objects{obj};
        if (c.child) {
            const int child = NewObject();
            scene.SetHierParent(child, obj);
            SolvedPath(child, 0);
            // With a child present, the same attachments and checks are repeated for it, although
            // only the parent is given to the move.
            objects.push_back(child);
        }
        // On each object: a solved tracker, a locked one, a mesh on the solved tracker, a mesh
        // on the object and a position-only one.
        std::vector<int> solved, locked, meshes;
        for (int o : objects) {
            solved.push_back(SolvedTracker(o, Vec3{0.5, -1.0, 2.0}));
            locked.push_back(LockedTracker(o, Vec3{-1.0, 0.5, 0.25}));
            const Xform34 local = Xform34::RotationX(0.2).Compose(Translation(0.0, 0.5, -1.0));
            const int onTracker = Mesh(-1, "TrackerMesh", local);
            // Ties the mesh to the tracker by its id; its parent row stays -1.
            scene.SetL(scene.Trackers().GetUid(solved.back()), tables::kMeshes, onTracker, 78);
            const int positionOnly = Mesh(o, "Custom", local);
            scene.SetI(1, tables::kMeshes, positionOnly, 50);
            for (int m : {onTracker, Mesh(o, "Custom", local), positionOnly}) meshes.push_back(m);
        }
        // Everything is compared in world coordinates, because trackers and meshes on a moving
        // object may keep their stored values while they move with it.
        struct World {
            std::vector<Xform34> poses, meshes;
            std::vector<Vec3> solved, locked;
        };
        auto world = [&](int f) {
            World w;
            for (size_t i = 0; i < objects.size(); ++i) {
                w.poses.push_back(Pose(objects[i], f));
                Vec3 p, q;
                EXPECT_TRUE(scene.GetSolvedWorldPos(solved[i], f, p));
                scene.GetSeedWorldPos(locked[i], f, q);
                w.solved.push_back(p);
                w.locked.push_back(q);
            }
            for (int m : meshes) w.meshes.push_back(meshplacement::GetWorldXform(scene, m, f));
            return w;
        };
        std::vector<World> before;
        for (int f = 0; f < 10; ++f) before.push_back(world(f));
        const Xform34 camBefore = Pose(cam, 4);

        // The move is made at frame 3 but must hold at all ten frames compared below.
        ApplyObjectXform(scene, obj, 3, c.s, c.m, 1);

        ExpectNear(Pose(cam, 4), camBefore, "the camera stays");
        for (int f = 0; f < 10; ++f) {
            SCOPED_TRACE(f);
            const World w = world(f), &b = before[size_t(f)];
            for (size_t i = 0; i < objects.size(); ++i) {
                ExpectNear(w.poses[i], movedPose(c, b.poses[i]), "object pose");
                ExpectNear(w.solved[i], movedPoint(c, b.solved[i]), "solved tracker");
                ExpectNear(w.locked[i], movedPoint(c, b.locked[i]), "locked tracker");
            }
            for (size_t i = 0; i < meshes.size(); ++i) ExpectNear(w.meshes[i], movedPose(c, b.meshes[i]), "mesh");
        }
        if (c.s == 1.0 && !c.child && !c.m.HasRotation()) {
            // By hand: at frame 0 the object stands at (0, 1, 2) unturned, its tracker at
            // (0.5, -1, 2) in its own axes; both shift by 10 along X.
            ExpectNear(Pose(obj, 0).Translation(), Vec3{10.0, 1.0, 2.0}, "object at frame 0");
            Vec3 p;
            scene.GetSolvedWorldPos(solved[0], 0, p);
            ExpectNear(p, Vec3{10.5, 0.0, 4.0}, "tracker at frame 0");
            ExpectNear(Solved(solved[0]), Vec3{0.5, -1.0, 2.0}, "the tracker keeps its own coordinates");
        }
    }
}

// ---- Meshes, flexes and lights

TEST_F(ObjectXformTest, WithoutAffectWholeOnlyTrackerMeshesFollow) {
    struct Case {
        int affectWhole;
        bool attachedFollows, looseFollows;
    };
    for (const Case c : {Case{0, false, false}, Case{1, true, true}}) {
        SCOPED_TRACE(c.affectWhole);
        TearDown();
        SetUp();
        SolvedPath(cam, 0);
        const Xform34 local = Translation(0.0, 0.0, -3.0);
        const int attached = Mesh(cam, "Custom", local);
        const int loose = Mesh(-1, "Plane", local);
        const int trackerMesh = Mesh(-1, "TrackerMesh", local);
        // The attached mesh is judged by its world placement, the two without a parent by their
        // stored transform.
        const Xform34 attachedWorld = meshplacement::GetWorldXform(scene, attached, 0);
        const Xform34 m = TurnAndShift();

        ApplyObjectXform(scene, cam, 0, 1.0, m, c.affectWhole);

        ExpectNear(meshplacement::GetWorldXform(scene, attached, 0),
                   c.attachedFollows ? attachedWorld.Compose(m) : attachedWorld, "attached mesh");
        // A mesh without a parent belongs to the scene, so it goes along only when affectWhole is
        // set.
        ExpectNear(meshplacement::GetXform(scene, loose), c.looseFollows ? local.Compose(m) : local, "loose mesh");
        // Expected in both cases: a tracker mesh moves even without affectWhole.
        ExpectNear(meshplacement::GetXform(scene, trackerMesh), local.Compose(m), "tracker mesh");
    }
}

TEST_F(ObjectXformTest, ACameraCarriesLooseFlexesAndWithAffectWholeTheLights) {
    const Xform34 m = Translation(1.0, 2.0, 3.0);
    const int flex = scene.CreateFlex();
    scene.InsertSeedPoint(flex, 0);
    scene.SetSeedPoint(flex, 0, Vec3{1.0, 1.0, 1.0});
    const int owned = scene.CreateFlex();
    // Gives the second flex to a different camera, so moving cam must leave it alone.
    scene.SetFlexObject(owned, NewCamera());
    scene.InsertSeedPoint(owned, 0);
    scene.SetSeedPoint(owned, 0, Vec3{1.0, 1.0, 1.0});
    const int point = scene.CreateLight();
    scene.SetPosition(point, Vec3{0.0, 0.0, 5.0});
    const int directional = scene.CreateLight();
    // Type 1 makes the light directional, for which the position acts as a direction.
    scene.SetI(1, tables::kLights, directional, 1);
    scene.SetPosition(directional, Vec3{0.0, 0.0, 5.0});

    ApplyObjectXform(scene, cam, 0, 2.0, m, 0);
    // (1, 1, 1) is doubled and then shifted by (1, 2, 3).
    ExpectNear(scene.GetSeedPoint(flex, 0), Vec3{3.0, 4.0, 5.0}, "loose flex");
    ExpectNear(scene.GetSeedPoint(owned, 0), Vec3{1.0, 1.0, 1.0}, "another camera's flex");
    ExpectNear(scene.GetStoredPosition(point), Vec3{0.0, 0.0, 5.0}, "lights stay without affectWhole");

    ApplyObjectXform(scene, cam, 0, 2.0, m, 1);
    // Only the second move counts, since the first left the lights alone: (0, 0, 5) doubles to (0,
    // 0, 10), then shifts to (1, 2, 13).
    ExpectNear(scene.GetStoredPosition(point), Vec3{1.0, 2.0, 13.0}, "point light");
    ExpectNear(scene.GetStoredPosition(directional), Vec3{0.0, 0.0, 10.0}, "directional light: no shift");
}

// ---- Partners

// The order in which the objects' path lists received their first write.
std::vector<int> WriteOrder(Scene& scene, const std::vector<int>& objects) {
    std::vector<int> order;
    for (int i = 0; i < scene.pending.Count(); ++i) {
        // The pending undo units stand in the order of the writes. Units of other types are
        // skipped, and each object is listed once, at its first path write.
        const auto* unit = dynamic_cast<const ListChgUndo*>(scene.pending.At(i));
        if (!unit) continue;
        for (int o : objects)
            for (int a : {6, 7})
                if (unit->list == AsList(scene.GetNodeAt(tables::kObjects, o, a)) &&
                    std::find(order.begin(), order.end(), o) == order.end())
                    order.push_back(o);
    }
    return order;
}

TEST_F(ObjectXformTest, StereoPartnersMoveAfterTheTargetAndLockPartnersBefore) {
    const int right = NewCamera();
    SetFrames(right, 10);
    const int locked = NewCamera();
    SetFrames(locked, 10);
    for (int c : {cam, right, locked}) SolvedPath(c, 0);
    // cam's trackers are locked to those of `locked`.
    const int t = Tracker(cam);
    // A tracker of cam locked to one of the other camera makes that camera the lock partner of
    // cam.
    scene.SetLockTarget(t, Tracker(locked));
    scene.SetLockAxes(t, 7);
    const Xform34 m = TurnAndShift();
    const Xform34 rightBefore = Pose(right, 2), lockedBefore = Pose(locked, 2), camBefore = Pose(cam, 2);

    ApplyObjectXform(scene, cam, 0, 1.0, m, 0);
    // The partner's path is written before the target's own. The third camera does not appear, as
    // nothing links it to cam yet.
    EXPECT_EQ(WriteOrder(scene, {cam, right, locked}), (std::vector<int>{locked, cam}));
    ExpectNear(Pose(locked, 2), lockedBefore.Compose(m), "lock partner");
    ExpectNear(Pose(cam, 2), camBefore.Compose(m), "target");
    ExpectNear(Pose(right, 2), rightBefore, "an unrelated camera stays");

    // Shots 0 and 1 as a stereo pair: the partner follows the target with the same move.
    scene.DiscardPending();
    // Roles 1 and 2 on shots with equal frame ranges turn the two cameras into a stereo pair.
    scene.SetI(1, tables::kShots, scene.GetShot(cam), 69);
    scene.SetI(2, tables::kShots, scene.GetShot(right), 69);
    ApplyObjectXform(scene, right, 0, 1.0, m, 0);
    // The target is now the other camera of the pair. cam follows as its stereo partner but does
    // not pull its own lock partner along, so `locked` is absent.
    EXPECT_EQ(WriteOrder(scene, {cam, right, locked}), (std::vector<int>{right, cam}));
    ExpectNear(Pose(right, 2), rightBefore.Compose(m), "stereo target");
    // cam has been through both moves, hence the move composed twice.
    ExpectNear(Pose(cam, 2), camBefore.Compose(m).Compose(m), "stereo partner");
}

TEST_F(ObjectXformTest, CamerasLockedToTheTargetFollowIt) {
    const int follower = NewCamera();
    SetFrames(follower, 10);
    SolvedPath(follower, 0);
    const int t = Tracker(follower);
    scene.SetLockTarget(t, Tracker(cam));
    const Xform34 before = Pose(follower, 1);
    EXPECT_EQ(FindLockPartner(scene, follower), cam);
    // The lookup runs only from the locked camera to its target. The move below must therefore
    // find the follower by searching from the other side.
    EXPECT_EQ(FindLockPartner(scene, cam), -1);

    ApplyObjectXform(scene, cam, 0, 1.0, TurnAndShift(), 0);
    ExpectNear(Pose(follower, 1), before.Compose(TurnAndShift()), "follower");
}

TEST_F(ObjectXformTest, LockTargetsOnTwoObjectsNameNoPartner) {
    const int a = NewObject(), b = NewObject();
    const int t1 = Tracker(cam), t2 = Tracker(cam), own = Tracker(cam);
    // A lock between two trackers of the same camera names no partner and does not disturb the
    // search.
    scene.SetLockTarget(own, Tracker(cam));
    scene.SetLockTarget(t1, Tracker(a));
    EXPECT_EQ(FindLockPartner(scene, cam), a);
    scene.SetLockTarget(t2, Tracker(a));
    // Two locks to the same object still agree on one partner; once the second points at b, the
    // choice is ambiguous and the answer is -1.
    EXPECT_EQ(FindLockPartner(scene, cam), a);
    scene.SetLockTarget(t2, Tracker(b));
    EXPECT_EQ(FindLockPartner(scene, cam), -1);
}

// ---- Scaling about a point

TEST_F(ObjectXformTest, ScaleSceneAboutPointKeepsItsPoint) {
    struct Case {
        const char* name;
        bool lockedTracker;
    };
    for (const Case c : {Case{"locked tracker", true}, Case{"camera position", false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SolvedPath(cam, 0);
        // Without a usable locked tracker, the fixed point is the camera's position at frame 0,
        // here (0, 1, 2).
        const Vec3 fixed = c.lockedTracker ? Vec3{1.0, 2.0, 3.0} : Pose(cam, 0).Translation();
        int anchor = -1;
        if (c.lockedTracker) {
            // Created first, so it would be picked if far trackers were not passed over.
            scene.SetFar(LockedTracker(cam, Vec3{9.0, 9.0, 9.0}), 1);  // far: not a fixed point
            anchor = LockedTracker(cam, fixed);
        }
        const Vec3 p{4.0, -2.0, 7.0};
        const int other = SolvedTracker(cam, p);
        const Vec3 camAt3 = Pose(cam, 3).Translation();
        scene.activeObject = cam;
        // The current frame differs from 0 on purpose: the fixed point must not be taken from the
        // frame in view.
        scene.currentFrame = 3;

        // Going from size 2 to size 4 gives a factor of 2.
        ScaleSceneAboutPoint(scene, 2.0, 4.0);

        if (anchor >= 0) ExpectNear(Seed(anchor), fixed, "fixed point");
        // With the fixed point (1, 2, 3), the offset (3, -4, 4) doubles and the tracker lands at
        // (7, -6, 11).
        ExpectNear(Solved(other), fixed + Vec3::Scale(p - fixed, 2.0), "tracker");
        ExpectNear(Pose(cam, 3).Translation(), fixed + Vec3::Scale(camAt3 - fixed, 2.0), "camera");
    }
}

TEST_F(ObjectXformTest, ScaleSceneAboutPointIgnoresAZeroSize) {
    SolvedPath(cam, 0);
    const int t = SolvedTracker(cam, Vec3{1.0, 2.0, 3.0});
    ScaleSceneAboutPoint(scene, 0.0, 4.0);
    // A zero old size would mean dividing by zero, and a zero new size would collapse the scene
    // into one point. Both calls must return before writing.
    ScaleSceneAboutPoint(scene, 2.0, 0.0);
    ExpectNear(Solved(t), Vec3{1.0, 2.0, 3.0}, "unchanged");
    // Nothing is pending, because the setup ran with undo suspended and the two calls recorded no
    // change.
    EXPECT_EQ(Pending(), 0);
}

// ---- Undo and damaged trees

TEST_F(ObjectXformTest, OneUndoRestoresTheWholeMove) {
    // The scene gets paths, trackers, meshes, a flex, a light and a hierarchy child, so that a
    // write which escapes undo shows up in the byte comparison.
    SolvedPath(cam, 0x3F00);
    const int obj = NewObject();
    SolvedPath(obj, 0);
    const int child = NewObject();
    scene.SetHierParent(child, obj);
    SolvedTracker(cam, Vec3{1.0, 2.0, 3.0});
    SolvedTracker(obj, Vec3{0.5, 0.5, 0.5});
    Mesh(cam, "Custom", Translation(0.0, 1.0, 0.0));
    Mesh(-1, "Custom", Translation(2.0, 0.0, 0.0));
    const int flex = scene.CreateFlex();
    scene.InsertSeedPoint(flex, 0);
    scene.SetSeedPoint(flex, 0, Vec3{1.0, 1.0, 1.0});
    scene.SetPosition(scene.CreateLight(), Vec3{0.0, 0.0, 5.0});
    scene.SetAttr268Key(cam, 2, 0.25);
    // Closes the setup as a step of its own; otherwise the undo below would take it back together
    // with the move.
    scene.Accept("Setup");
    const std::vector<uint8_t> before = Snapshot(scene);

    scene.Begin();
    ApplyObjectXform(scene, cam, 2, 1.5, TurnAndShift(), 1);
    scene.Accept("Move");
    const std::vector<uint8_t> after = Snapshot(scene);
    // If the move changed nothing, the comparisons after undo and redo would pass without proving
    // anything.
    ASSERT_NE(after, before);
    // The value at the key scales with the scene: 0.25 * 1.5 = 0.375.
    EXPECT_DOUBLE_EQ(scene.GetAttr268AtFrame(cam, 2), 0.375);

    scene.UndoStep();
    EXPECT_EQ(Snapshot(scene), before);
    scene.RedoStep();
    EXPECT_EQ(Snapshot(scene), after);
}

TEST_F(ObjectXformTest, DamagedTreesNeitherCrashNorHang) {
    SolvedPath(cam, 0);
    const int a = NewObject(), b = NewObject();
    // Hierarchy children that list each other, and a child list naming rows that do not exist.
    scene.SetHierParent(b, a);
    // a already lists b as its child, so this closes a loop that a plain walk down the hierarchy
    // would never leave.
    scene.SetL(scene.GetUid(a), tables::kObjects, b, objectattr::kChildren, 0);
    scene.SetL(int64_t(12345), tables::kObjects, a, objectattr::kChildren, 1);
    // Trackers of two cameras locked to each other.
    const int other = NewCamera();
    SetFrames(other, 10);
    const int t1 = Tracker(cam), t2 = Tracker(other);
    scene.SetLockTarget(t1, t2);
    // Each camera is now the lock partner of the other, a second loop the move has to get out of.
    scene.SetLockTarget(t2, t1);
    scene.SetLockTarget(Tracker(cam), 999);
    // A mesh whose parent names no object, a stereo partner attribute naming no object.
    Mesh(77, "Custom", Xform34{});
    scene.SetI(55, tables::kObjects, a, objectattr::kPartner);

    // -1 and 999 name no object; the other targets enter the loops from different sides.
    for (int target : {cam, a, b, other, -1, 999}) ApplyObjectXform(scene, target, 0, 2.0, TurnAndShift(), 0);
    ApplyObjectXform(scene, a, 0, 1.0, TurnAndShift(), 1);
    // Reaching this line is the result. The values after such moves are not checked.
    SUCCEED();
}

// A path whose entries a file left too short, or held as a single value, is not read as a
// path: the move writes none of its frames.
TEST_F(ObjectXformTest, PathsOfTheWrongShapeAreLeftAlone) {
    const int shortEntries = NewCamera(), single = NewCamera();
    SetFrames(shortEntries, 10);
    SetFrames(single, 10);
    // Two doubles make 16 bytes, fewer than a path entry, so reading a HexKey from such a list
    // would run past the data.
    const double one[2] = {1.0, 1.0};
    scene.NewListHdr(DT_DBL, one, 16, tables::kObjects, shortEntries, objectattr::kSolvedPath);
    for (int f = 0; f < 10; ++f)
        scene.SetValue(DT_DBL, one, 16, tables::kObjects, shortEntries, objectattr::kSolvedPath, f);
    HexKey e;
    e.status = 1;
    // Stores one entry directly in the attribute, where a path is a list with an entry for each
    // frame.
    scene.SetValue(DT_HEXKEY, &e, int(sizeof e), tables::kObjects, single, objectattr::kSolvedPath);
    for (int target : {shortEntries, single}) ApplyObjectXform(scene, target, 0, 2.0, TurnAndShift(), 0);
    // Still ten entries: the list was not rebuilt in the proper shape either.
    EXPECT_EQ(scene.Count(tables::kObjects, shortEntries, objectattr::kSolvedPath), 10);
    for (int f = 0; f < 10; ++f) {
        double back[2] = {0.0, 0.0};
        scene.GetRaw(back, 16, tables::kObjects, shortEntries, objectattr::kSolvedPath, f);
        EXPECT_EQ(back[0], 1.0);
        EXPECT_EQ(back[1], 1.0);
    }
    HexKey kept;
    scene.GetRaw(&kept, int(sizeof kept), tables::kObjects, single, objectattr::kSolvedPath);
    EXPECT_EQ(kept.status, 1);
    // A move would have brought the shift of 1 into x, so 0 shows that the entry was not written.
    EXPECT_EQ(kept.x, 0.0);
}

}  // namespace

namespace {

// Constraints kept by the test: one per shape kind, all on one object.
struct FakeConstraints final : PropagationServices {
    // Only the object in this row reports constraints; for others the count is 0.
    int owner = -1;
    std::vector<int> kinds;
    std::vector<std::array<Vec3, 4>> vecs;
    int ObjAdvCnsCount(QuaScene&, int obj) override { return obj == owner ? int(kinds.size()) : 0; }
    // The constraint's id is simply its index, which the other methods use to address kinds and
    // vecs.
    int ObjAdvCns(QuaScene&, int, int k) override { return k; }
    int AdvCnsShapeKind(QuaScene&, int c) override { return kinds[size_t(c)]; }
    Vec3 AdvCnsGetVec(QuaScene&, int c, int k) override { return vecs[size_t(c)][size_t(k)]; }
    // Writes go into the same table the test reads, so the moved vectors can be checked
    // afterwards.
    void AdvCnsSetVec(QuaScene&, int c, int k, const Vec3& v) override { vecs[size_t(c)][size_t(k)] = v; }
};

TEST_F(ObjectXformTest, ConstraintShapesMoveByKind) {
    FakeConstraints cns;
    cns.owner = cam;
    const Vec3 a{1.0, 0.0, 0.0}, p{1.0, 1.0, 1.0}, size{1.0, 2.0, 3.0}, zero{0.0, 0.0, 0.0};
    const struct {
        int kind;
        std::array<Vec3, 4> v;
    } shapes[] = {
        {2, {a, p, zero, zero}},    {3, {Vec3{0, 0, 1}, Vec3{2, 0, 0}, zero, zero}},
        {4, {a, zero, zero, zero}}, {5, {p, zero, zero, zero}},
        {6, {a, p, zero, zero}},    {7, {p, zero, size, size}},
        {8, {p, zero, size, size}}, {9, {a, p, zero, zero}},
        {11, {a, p, size, size}},
    };
    for (const auto& s : shapes) {
        cns.kinds.push_back(s.kind);
        cns.vecs.push_back(s.v);
    }
    // The services are shared beyond this test and cns is a local, so the previous ones are put
    // back right after the move.
    PropagationServices* previous = SetPropagationServices(&cns);
    Xform34 m = Xform34::RotationZ(0.3);
    m.SetRow(3, 1.0, 2.0, 3.0);
    ApplyObjectXform(scene, cam, 0, 2.0, m, 0);
    SetPropagationServices(previous);

    // The two ways a vector can move: a direction only turns, while a point is scaled to (2, 2,
    // 2), turned and shifted.
    const Vec3 ra = m.MapDir(a), mp = m.MapPoint(Vec3::Scale(p, 2.0));
    // c is the position in the table above, not the kind: v(0, ...) is kind 2 and v(8, ...) kind
    // 11.
    auto v = [&](int c, int k) { return cns.vecs[size_t(c)][size_t(k)]; };
    ExpectNear(v(0, 0), ra, "line axis");
    ExpectNear(v(0, 1), mp, "line point");
    ExpectNear(v(1, 0), Vec3{0, 0, 1}, "plane normal");
    // The turn about Z leaves the normal as it is, so of the shift (1, 2, 3) only the 3 along Z
    // adds to the offset.
    ExpectNear(v(1, 1), Vec3{7, 0, 0}, "plane offset: 2 * 2 + 3");
    ExpectNear(v(2, 0), ra, "far plane");
    ExpectNear(v(3, 0), mp, "point");
    // The step is a difference between points: it turns and scales but takes no shift.
    ExpectNear(v(4, 0), Vec3::Scale(ra, 2.0), "spacing step");
    ExpectNear(v(4, 1), mp, "spacing point");
    for (int c : {5, 6}) {
        ExpectNear(v(c, 0), mp, "box position");
        // The second vector holds angles, so it is turned back into a rotation and compared by its
        // first row.
        ExpectNear(cns.AdvCnsRotationXform(v(c, 1), zero).RotationOnly().GetRow(0), m.GetRow(0), "box turn");
        ExpectNear(v(c, 2), Vec3::Scale(size, 2.0), "box size");
    }
    // Kinds 7 and 8 share the first three vectors' treatment and differ here: only the cylinder's
    // fourth one scales.
    ExpectNear(v(5, 3), size, "a box has no fourth vector");
    ExpectNear(v(6, 3), Vec3::Scale(size, 2.0), "cylinder");
    ExpectNear(v(7, 0), ra, "far spacing");
    // In the far kind both vectors are directions, so the scale of 2 has no effect on either.
    ExpectNear(v(7, 1), m.MapDir(p), "far spacing");
    ExpectNear(v(8, 1), p, "other kinds stay");
}

}  // namespace
