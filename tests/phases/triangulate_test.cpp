// Tracker triangulation through a phase: the edge cases of single, 360-degree and stereo
// trackers, accuracy without and with noise, answers read through the phase's own queries, and
// the same results from the workers as from one thread.
#include "phases/triangulate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "lens/lensrec.h"
#include "phases/passthruphase.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"
#include "tests/support/startedcore.h"

namespace {

// The 2 * atan(1 / 1.5) that Camera() stores is about 1.176 radians, and 1 / tan of half of it
// gives 1.5 back. Project() multiplies by this same constant, so the stored field of view and the
// hand-made tracks must change together.
constexpr double kFocal = 1.5;   // 1 / tan(fov / 2)
constexpr double kAspect = 1.5;  // image width over height
// Given to each camera as its world size. It is also the length expected of a far tracker and the
// scale of the tightest accuracy limit below.
constexpr double kWorld = 10.0;
constexpr int kValid = 4;

// Shared scene builder: a test makes a camera with poses, adds a tracker, writes image points made
// by Project(), runs the phase and reads the result back with Solved(). Poses must be stored
// before tracks are projected, because Project() reads them from the scene.
struct TriangulateTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};

    int Camera(int frames) {
        const int c = NewCamera();
        const int shot = scene.GetShot(c);
        scene.SetSourceFrameCount(shot, frames);
        // The end frame is inclusive, so 5 frames run from 0 to 4.
        scene.SetEndFrame(shot, frames - 1);
        scene.SetAspect(shot, kAspect);
        scene.SetWorldSize(c, kWorld);
        for (int f = 0; f < frames; ++f) scene.SetSolvedFovAt(c, f, 2.0 * std::atan(1.0 / kFocal), 1);
        return c;
    }
    // A camera on a circle of radius r about the origin, turning through arc radians over the
    // frames, looking at the origin.
    int OrbitCamera(int frames, double r = 10.0, double arc = 1.0) {
        const int c = Camera(frames);
        for (int f = 0; f < frames; ++f) {
            // The angle runs evenly from -arc/2 to arc/2: five frames over one radian give -0.5,
            // -0.25, 0, 0.25 and 0.5. A single frame takes angle 0, which avoids dividing by
            // frames - 1 = 0.
            const double a = frames > 1 ? arc * (f / double(frames - 1) - 0.5) : 0.0;
            Pose(c, f, LookAt(Vec3{r * std::sin(a), 1.0 + 0.5 * std::cos(3.0 * a), r * std::cos(a)}, Vec3{}));
        }
        return c;
    }
    // Builds a pose whose rows are the camera's x, y and z axes in the world, then its position.
    // The eye must not coincide with the target or lie straight above or below it, since the cross
    // product with the up vector would then have no length to normalise.
    static Xform34 LookAt(const Vec3& eye, const Vec3& target) {
        // The z axis points from the target back to the eye, because the camera looks along -z.
        const Vec3 z = Vec3::Unit(Vec3::Sub(eye, target));
        const Vec3 x = Vec3::Unit(Vec3::Cross(Vec3{0.0, 1.0, 0.0}, z));
        Xform34 m;
        m.SetRow(0, x);
        // Since z and x are perpendicular unit vectors, their cross product already has length
        // one.
        m.SetRow(1, Vec3::Cross(z, x));
        m.SetRow(2, z);
        m.SetRow(3, eye);
        return m;
    }
    void Pose(int obj, int frame, const Xform34& x) { scene.SetXformAt(obj, frame, x, 1, 0, -1); }
    Xform34 PoseOf(int obj, int frame) {
        Xform34 x;
        scene.GetXformAt(obj, frame, x, nullptr);
        return x;
    }
    // The single weight key at frame 0 is the tracker's only one, so the weight is constant unless
    // a test adds keys. Passing 0.0 gives a tracker that is enabled but counts for nothing.
    int Tracker(int obj, double weight = 1.0) {
        int t = -1;
        scene.Create(t, obj);
        scene.SetEnabledFrom(t, 0, 1);
        scene.SetWeightKey(t, 0, weight);
        return t;
    }
    // Where a world point lands in the camera's image (undistorted), as the camera model says:
    // the camera looks along -z, x across the width, y down across the height.
    Vec2 Project(int cam, int frame, const Vec3& world) {
        // Stored poses map camera space to the world, so the inverse brings the world point into
        // the camera's frame.
        const Vec3 c = PoseOf(cam, frame).Inverse().MapPoint(world);
        // A visible point has negative z, so x keeps its sign and y flips. For example (1, 1, -3)
        // gives x = 1.5 * 1 / 3 = 0.5 and y = 1.5 * 1.5 * 1 / -3 = -0.75.
        return {kFocal * c.x / -c.z, kFocal * kAspect * c.y / c.z};
    }
    void Track(int t, int frame, const Vec2& xy) {
        const double p[2] = {xy.x, xy.y};
        scene.SetTrackAtFrame(t, frame, kValid, p, 1.0, 1);
    }
    // Both ends are included, so first == last tracks exactly one frame.
    void TrackPoint(int t, int cam, const Vec3& world, int first, int last) {
        for (int f = first; f <= last; ++f) Track(t, f, Project(cam, f, world));
    }
    // Reads the position back from the scene instead of recomputing it, so an error worked out by
    // hand starts from the same stored values as the phase. The figure of merit is fetched only
    // because the call returns it.
    Vec2 Tracked(int t, int frame) {
        double xy[2], fom;
        scene.GetTrackAtFrame(t, frame, xy, &fom, 1);
        return {xy[0], xy[1]};
    }
    // The reprojection error of a position seen through an undistorted camera, by hand.
    double ErrorOf(int t, int cam, const Vec3& p, int first, int last) {
        // The result is the root of the mean squared distance per frame, both axes together, not
        // per coordinate. The range must hold at least one frame, or the mean divides by zero.
        double sum = 0.0;
        int n = 0;
        for (int f = first; f <= last; ++f, ++n) {
            const Vec2 a = Project(cam, f, p), b = Tracked(t, f);
            // Dividing the y difference by the aspect puts it in the same units as x. With
            // differences of 0.03 in x and 0.06 in y, y counts as 0.04 and the distance is 0.05.
            sum += (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) / (kAspect * kAspect);
        }
        return std::sqrt(sum / n);
    }
    Vec3 Solved(int t) {
        Vec3 p;
        scene.GetSolvedPos(p, t);
        return p;
    }
    // The order of the arguments matters: the first camera's shot gets stereo role 1 and the
    // second's gets role 2.
    void PairShots(int a, int b) {
        scene.SetI(1, tables::kShots, scene.GetShot(a), shotattr::kStereoRole);
        scene.SetI(2, tables::kShots, scene.GetShot(b), shotattr::kStereoRole);
    }
};

// A tolerance of 0 asks for exact equality, which the failure cases use for positions that must be
// zeroed or left untouched.
void ExpectNear(const Vec3& a, const Vec3& b, double tol, const char* what) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// ---- The edge cases: each builds its scene, names the tracker to triangulate and what the
// tracker must hold afterwards.

struct Expected {
    Vec3 pos;
    // The defaults describe a near tracker that solves, with no partner. A braced list assigned to
    // the whole struct also sets every member it omits back to these defaults.
    int status = 1;
    double error = 0.0;  // negative: below the magnitude given
    bool solvedFar = false;
    double tol = 1e-5;
    int partner = -1;  // gets the same position, status, error and far flag
};

// One row of the parameterised test. The builder fills the fixture's scene, writes its
// expectations through the reference and returns the tracker to triangulate; the name becomes part
// of the test's name, so it must be unique and made of letters, digits or underscores.
struct EdgeCase {
    const char* name;
    std::function<int(TriangulateTest&, Expected&)> build;
};

const Vec3 kPoint = {0.5, 0.3, -0.2};

const EdgeCase kEdgeCases[] = {
    {"OneFrameFailsAndKeepsTheFarFlag",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.OrbitCamera(5), t = s.Tracker(cam);
         // One frame gives two equations for three unknowns, so no position can be found.
         s.TrackPoint(t, cam, kPoint, 2, 2);
         s.scene.SetSolvedFar(t, 1);
         // A failure writes a zero position, status and error, yet the solved-far flag set just
         // above must survive.
         e = {Vec3{}, 0, 0.0, true, 0.0};
         return t;
     }},
    {"NoPathKeepsThePreviousSolution",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.Camera(5), t = s.Tracker(cam);
         for (int f = 0; f < 5; ++f) s.Track(t, f, Vec2{0.1, 0.2});
         // Both the solved and the seed path are emptied, so the phase has neither to fall back
         // on. The count is taken first because the deletion needs to know how many entries to
         // remove.
         for (int a : {objectattr::kSolvedPath, objectattr::kSeedPath})
             if (const int n = s.scene.Count(tables::kObjects, cam, a))
                 s.scene.DeleteAt(n, tables::kObjects, cam, a, 0);
         EXPECT_FALSE(s.phase.HasPath(cam, true));
         s.scene.SetSolution(t, Vec3{1.0, 2.0, 3.0}, 1);
         s.scene.SetError(t, 0.25);
         // Without a path the tracker is not touched at all: position, status and error stay as
         // stored, unlike the one-frame case, where they are zeroed.
         e = {Vec3{1.0, 2.0, 3.0}, 1, 0.25, false, 0.0};
         return t;
     }},
    {"ObjectWhoseCameraIsNotThereIsLeftAlone",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.OrbitCamera(4);
         const int obj = s.NewObject(1), t = s.Tracker(obj);
         for (int f = 0; f < 4; ++f) {
             s.Pose(obj, f, Xform34{});
             // The track itself is sound on all four frames, so the missing camera is the only
             // thing that can stop the solve.
             s.Track(t, f, s.Project(cam, f, kPoint));
         }
         s.scene.SetSolution(t, Vec3{1.0, 2.0, 3.0}, 1);
         // A damaged file: the object's parent names no row.
         s.scene.SetParent(obj, 99);
         e = {Vec3{1.0, 2.0, 3.0}, 1, 0.0, false, 0.0};
         return t;
     }},
    {"SameRayTwiceIsRankDeficient",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.Camera(2), t = s.Tracker(cam);
         for (int f = 0; f < 2; ++f) {
             // Both frames share one pose and one image position. That makes four equations,
             // enough by count, but they describe a single ray and leave the depth free, so the
             // failure must come from the rank and not from the number of equations.
             s.Pose(cam, f, TriangulateTest::LookAt(Vec3{0.0, 0.0, 10.0}, Vec3{}));
             s.Track(t, f, Vec2{0.1, -0.2});
         }
         e = {Vec3{}, 0, 0.0, false, 0.0};
         return t;
     }},
    {"CameraTracker",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.OrbitCamera(9), t = s.Tracker(cam);
         s.TrackPoint(t, cam, kPoint, 0, 8);
         e = {kPoint, 1, -1e-6};
         return t;
     }},
    {"MovingObjectTrackerInObjectCoordinates",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.OrbitCamera(9);
         const int obj = s.NewObject(1);
         const int t = s.Tracker(obj);
         for (int f = 0; f < 9; ++f) {
             // The object turns 0.1 radians and moves 0.2 along x per frame, so at frame 8 it has
             // turned 0.8 and moved 1.6. The point is fixed in the object's frame and goes through
             // the object's pose to the world before it is projected.
             Xform34 m = Xform34::RotationY(0.1 * f);
             m.SetRow(3, 0.2 * f, -0.1, 0.3);
             s.Pose(obj, f, m);
             s.Track(t, f, s.Project(cam, f, s.PoseOf(obj, f).MapPoint(kPoint)));
         }
         // The expected point is in the object's coordinates; a result left in world coordinates
         // would not match.
         e = {kPoint, 1, -1e-6};
         return t;
     }},
    {"AllAxesLockedToZeroTakeTheOriginsError",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.OrbitCamera(4), t = s.Tracker(cam);
         s.TrackPoint(t, cam, kPoint, 0, 3);
         s.scene.SetSeedPos(t, Vec3{4.0, 4.0, 4.0});
         // The seed (4, 4, 4) must not appear in the result: with 8 added to the three axis bits,
         // the axes are held at zero.
         s.scene.SetLockAxes(t, 7 | 8);
         // Nothing is left to solve, yet the error is still measured from the tracks, here against
         // the origin.
         e = {Vec3{}, 1, s.ErrorOf(t, cam, Vec3{}, 0, 3), false, 0.0};
         return t;
     }},
    {"OneAxisLockedToTheSeed",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.OrbitCamera(9), t = s.Tracker(cam);
         s.TrackPoint(t, cam, kPoint, 0, 8);
         // Only z is locked, by bit 4, and only z holds the true value. The 9s in x and y would
         // spoil the position if the seed were used for a free axis.
         s.scene.SetSeedPos(t, Vec3{9.0, 9.0, kPoint.z});
         s.scene.SetLockAxes(t, 4);
         e = {kPoint, 1, -1e-6};
         return t;
     }},
    {"LockedToAnotherObjectsSolvedTracker",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.OrbitCamera(4), other = s.OrbitCamera(4);
         const int t = s.Tracker(cam), target = s.Tracker(other);
         s.TrackPoint(t, cam, kPoint, 0, 3);
         // The target carries a solved position and a different seed, so the result shows which of
         // the two was taken. The tracks point at kPoint and therefore affect only the error.
         s.scene.SetSolution(target, Vec3{3.0, 4.0, 5.0}, 1);
         s.scene.SetSeedPos(target, Vec3{-1.0, 2.0, 0.5});
         s.scene.SetLockTarget(t, target);
         e = {Vec3{3.0, 4.0, 5.0}, 1, s.ErrorOf(t, cam, Vec3{3.0, 4.0, 5.0}, 0, 3), false, 1e-12};
         return t;
     }},
    {"LockedToAnotherObjectsUnsolvedTrackerTakesItsSeed",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.OrbitCamera(4), other = s.OrbitCamera(4);
         const int t = s.Tracker(cam), target = s.Tracker(other);
         s.TrackPoint(t, cam, kPoint, 0, 3);
         // The position (3, 4, 5) is still stored, but with status 0. The choice of the seed must
         // rest on the status, not on whether a position is present.
         s.scene.SetSolution(target, Vec3{3.0, 4.0, 5.0}, 0);
         s.scene.SetSeedPos(target, Vec3{-1.0, 2.0, 0.5});
         s.scene.SetLockTarget(t, target);
         e = {Vec3{-1.0, 2.0, 0.5}, 1, s.ErrorOf(t, cam, Vec3{-1.0, 2.0, 0.5}, 0, 3), false, 1e-12};
         return t;
     }},
    {"FarTrackerHasTheWorldSizeAsLength",
     [](TriangulateTest& s, Expected& e) {
         // An arc of 0.01 at radius 10 moves the camera only about 0.1 units, so the frames see
         // almost the same direction.
         const int cam = s.OrbitCamera(6, 10.0, 0.01), t = s.Tracker(cam);
         const Vec3 dir = Vec3::Unit(Vec3{1.0, 0.4, -3.0});
         s.TrackPoint(t, cam, Vec3::Scale(dir, 1e7), 0, 5);
         s.scene.SetFar(t, 1);
         // The eye lies about 10 units from the origin and the point 1e7 away, so the direction is
         // off by at most about 1e-6 radians. At length 10 that is 1e-5, inside the tolerance of
         // 1e-4.
         e = {Vec3::Scale(dir, kWorld), 1, -1e-5, true, 1e-4};
         return t;
     }},
    {"FarTrackerWithoutAValidFrameFails",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.OrbitCamera(4), t = s.Tracker(cam);
         s.scene.SetFar(t, 1);
         s.scene.SetSolution(t, Vec3{1.0, 1.0, 1.0}, 1);
         s.scene.SetError(t, 0.5);
         // The earlier solution and its error must be cleared, and the solved-far flag stays off
         // because nothing set it.
         e = {Vec3{}, 0, 0.0, false, 0.0};
         return t;
     }},
    {"FarTrackerWeightedZeroEverywhereFails",
     [](TriangulateTest& s, Expected& e) {
         const int cam = s.OrbitCamera(4), t = s.Tracker(cam, 0.0);
         s.TrackPoint(t, cam, Vec3{0.0, 0.0, -1e6}, 0, 3);
         s.scene.SetFar(t, 1);
         // Set before the solve to show that a failing far tracker also leaves this flag as it
         // was.
         s.scene.SetSolvedFar(t, 1);
         e = {Vec3{}, 0, 0.0, true, 0.0};
         return t;
     }},
    {"StereoCounterpartGetsThePairsPosition",
     [](TriangulateTest& s, Expected& e) {
         const int left = s.Camera(4), right = s.Camera(4);
         s.PairShots(left, right);
         for (int f = 0; f < 4; ++f) {
             // The pair moves 0.3 along x per frame and the right eye sits 0.4 beside the left
             // one.
             const Vec3 eye = {0.3 * f, 0.5, 8.0};
             s.Pose(left, f, TriangulateTest::LookAt(eye, Vec3{}));
             s.Pose(right, f, TriangulateTest::LookAt(Vec3::Add(eye, Vec3{0.4, 0.0, 0.0}), Vec3{}));
         }
         const int a = s.Tracker(left), b = s.Tracker(right);
         s.scene.SetLockTarget(b, a);
         s.scene.SetLockAxes(b, 7);
         s.TrackPoint(a, left, kPoint, 0, 3);
         s.TrackPoint(b, right, kPoint, 0, 3);
         e = {kPoint, 1, -1e-6};
         // The partner has to be set after the braced assignment, which resets it to -1.
         e.partner = a;
         // The solve starts from the locked tracker of the pair here; the next case starts from
         // the other one. Either way both must receive the result.
         return b;
     }},
    {"StereoPairFailsTogether",
     [](TriangulateTest& s, Expected& e) {
         const int left = s.OrbitCamera(4), right = s.OrbitCamera(4);
         s.PairShots(left, right);
         const int a = s.Tracker(left), b = s.Tracker(right);
         s.scene.SetLockTarget(b, a);
         s.scene.SetLockAxes(b, 7);
         // One frame in one eye is all the pair has: two equations for three unknowns. The old
         // solution given to b below must be wiped although the solve is asked for a.
         s.TrackPoint(a, left, kPoint, 1, 1);
         s.scene.SetSolution(b, Vec3{1.0, 1.0, 1.0}, 1);
         e = {Vec3{}, 0, 0.0, false, 0.0};
         e.partner = a;
         return a;
     }},
};

class TriangulateEdgeTest : public TriangulateTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(TriangulateEdgeTest, TrackerHoldsTheExpectedSolution) {
    Expected e;
    const int t = GetParam().build(*this, e);
    phase.TriangulateTracker(t);
    // The partner goes through the same checks as the tracker itself; -1 means there is none.
    for (int k : {t, e.partner}) {
        if (k < 0) continue;
        ExpectNear(Solved(k), e.pos, e.tol, "position");
        EXPECT_EQ(scene.GetSolveStatus(k), e.status);
        if (e.error >= 0.0)
            EXPECT_NEAR(scene.GetError(k), e.error, 1e-12);
        else
            EXPECT_LT(scene.GetError(k), -e.error);
        EXPECT_EQ(scene.GetSolvedFar(k) != 0, e.solvedFar);
    }
    if (e.partner >= 0) {
        // Exact equality, without tolerance: the two trackers must hold the same numbers, not two
        // separately computed ones that agree closely.
        EXPECT_EQ(scene.GetError(t), scene.GetError(e.partner));
        EXPECT_TRUE(Vec3::Equal(Solved(t), Solved(e.partner)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TriangulateEdgeTest, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// ---- 360-degree shots

// The equirectangular image point of a direction in the camera's frame.
Vec2 EquirectOf(const Vec3& d) {
    const double n = d.Length();
    // Straight ahead (0, 0, -1) maps to (0, 0), right (1, 0, 0) to x = 0.5, and straight up to y =
    // -1. The direction need not be a unit vector, but it must not be zero.
    return {std::atan2(d.x, -d.z) / M_PI, 2.0 * -std::asin(d.y / n) / M_PI};
}

TEST_F(TriangulateTest, Sphere360RaysNearAndAwayFromTheZAxisEachGiveTwoEquations) {
    // Two frames are four equations: the auxiliary axis must never be the ray itself.
    const struct {
        Vec3 point;
        const char* what;
    } rows[] = {{{0.0, 0.0, -12.0}, "along z"}, {{12.0, 0.3, 0.4}, "along x"}, {{0.1, 9.0, -0.3}, "along y"}};
    for (const auto& row : rows) {
        const int cam = Camera(2);
        scene.SetI(1, tables::kShots, scene.GetShot(cam), shotattr::kVRFlags);
        Pose(cam, 0, Xform34{});
        Xform34 second = Xform34::RotationY(0.3);
        // The second camera is both turned and moved, so the two rays meet at the point from
        // different places. The first camera stays at the origin with its axes unturned, so the
        // first point lies exactly on its -z axis.
        second.SetRow(3, 1.0, 0.5, 0.2);
        Pose(cam, 1, second);
        const int t = Tracker(cam);
        for (int f = 0; f < 2; ++f) Track(t, f, EquirectOf(PoseOf(cam, f).Inverse().MapPoint(row.point)));
        phase.TriangulateTracker(t);
        EXPECT_EQ(scene.GetSolveStatus(t), 1) << row.what;
        ExpectNear(Solved(t), row.point, 1e-4, row.what);
        EXPECT_LT(scene.GetError(t), 1e-6) << row.what;
    }
}

TEST_F(TriangulateTest, Sphere360OneFrameFailsAndLocksCountAsEquations) {
    const int cam = Camera(3);
    scene.SetI(1, tables::kShots, scene.GetShot(cam), shotattr::kVRFlags);
    for (int f = 0; f < 3; ++f) {
        Xform34 m;
        m.SetRow(3, 0.5 * f, 0.0, 0.0);
        Pose(cam, f, m);
    }
    const Vec3 p = {1.0, 0.5, -6.0};
    const int t = Tracker(cam);
    Track(t, 1, EquirectOf(PoseOf(cam, 1).Inverse().MapPoint(p)));
    phase.TriangulateTracker(t);
    EXPECT_EQ(scene.GetSolveStatus(t), 0);
    // The error must be exactly zero after a failure, not a leftover of the attempt.
    EXPECT_EQ(scene.GetError(t), 0.0);

    // One locked axis makes the third equation, two the fourth: the ray and the two values fix it.
    scene.SetSeedPos(t, Vec3{p.x, 0.0, p.z});
    // The bits 1 and 4 lock x and z to the seed. Its y of 0 is wrong, the true value being 0.5, so
    // y has to come from the one ray. The earlier failure must not stop this second solve.
    scene.SetLockAxes(t, 1 | 4);
    phase.TriangulateTracker(t);
    EXPECT_EQ(scene.GetSolveStatus(t), 1);
    ExpectNear(Solved(t), p, 1e-4, "locked");
}

// ---- Accuracy

// Twenty cameras in four headings, each at a power-of-two distance with offsets that put the
// point on image positions a float holds exactly, so the track carries no rounding.
TEST_F(TriangulateTest, NoiseFreeTrackerOfTwentyCamerasToOneBillionthOfTheWorldSize) {
    const Vec3 p = {0.25, -0.5, 0.75};
    const int cam = Camera(20);
    const int t = Tracker(cam);
    const double offsets[5][3] = {
        {0.5, 0.25, 2.0}, {-1.0, 0.5, 4.0}, {0.0, -0.75, 8.0}, {1.5, 1.0, 4.0}, {-0.5, 0.0, 2.0}};
    for (int f = 0; f < 20; ++f) {
        // The heading changes each frame in quarter turns and the offset every fourth frame, so
        // all 20 pairings of four headings and five offsets occur once.
        Xform34 m = Xform34::RotationY(M_PI / 2.0 * (f % 4));
        const double* o = offsets[f / 4];
        const Vec3 eye =
            Vec3::Add(p, Vec3::Add(Vec3::Add(Vec3::Scale(m.GetRow(0), o[0]), Vec3::Scale(m.GetRow(1), o[1])),
                                   Vec3::Scale(m.GetRow(2), o[2])));
        m.SetRow(3, eye);
        Pose(cam, f, m);
        // The eye is the point plus the offset, so in the camera's frame the point is at minus the
        // offset. The first frame gives x = -1.5 * 0.5 / 2 = -0.375 and y = 2.25 * 0.25 / 2 =
        // 0.28125, with no detour through an inverted matrix.
        Track(t, f, Vec2{-kFocal * o[0] / o[2], kFocal * kAspect * o[1] / o[2]});
    }
    phase.TriangulateTracker(t);
    EXPECT_EQ(scene.GetSolveStatus(t), 1);
    ExpectNear(Solved(t), p, kWorld * 1e-9, "position");
    EXPECT_LT(scene.GetError(t), 1e-12);
}

TEST_F(TriangulateTest, HalfAPixelOfNoiseThroughALensStaysWithinATenthOfAPercentOfTheDepth) {
    const int frames = 40;
    const int cam = OrbitCamera(frames, 10.0, 1.2);
    scene.SetLensKindRaw(cam, 1);
    scene.SetDistortion(cam, -0.05);
    const int t = Tracker(cam);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double pixel = 2.0 / 1920.0;  // x spans 1920 pixels, y 1280
    LensParams lp;
    scene.GetLensParams(cam, 0, lp);
    // Guards the test itself: without a real distortion term it would pass while exercising no
    // lens at all.
    ASSERT_NE(lp.quadratic, 0.0);
    const LensRec lens(lp, kAspect);
    for (int f = 0; f < frames; ++f) {
        Vec2 d;
        // A track holds what the image shows, so the ideal projection is distorted before noise is
        // added.
        lens.Distort(d, Project(cam, f, kPoint), kFocal);
        // Image y also spans 2 units but over 1280 pixels, so a pixel is 1.5 times larger in y;
        // hence the factor kAspect.
        Track(t, f, Vec2{d.x + 0.5 * pixel * noise(rng), d.y + 0.5 * pixel * kAspect * noise(rng)});
    }
    phase.TriangulateTracker(t);
    ASSERT_EQ(scene.GetSolveStatus(t), 1);
    // The middle frame's distance to the point is about 10.3, which allows a position error of
    // about 0.01.
    const double depth = Vec3::Sub(kPoint, PoseOf(cam, frames / 2).Translation()).Length();
    EXPECT_LT(Vec3::Sub(Solved(t), kPoint).Length(), 1e-3 * depth);
    // Half a pixel on each axis is about 0.7 pixels in all.
    const double px = scene.GetError(t) / pixel;
    // The bounds are wide because the standard fixes the generator's output but not how
    // normal_distribution uses it, so the noise can differ between standard libraries.
    EXPECT_GT(px, 0.5);
    EXPECT_LT(px, 0.9);
}

TEST_F(TriangulateTest, AnyConstantWeightGivesTheSamePositionAndError) {
    const int cam = OrbitCamera(12);
    const int t = Tracker(cam);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jitter(-1e-3, 1e-3);
    for (int f = 0; f < 12; ++f) {
        const Vec2 xy = Project(cam, f, kPoint);
        Track(t, f, Vec2{xy.x + jitter(rng), xy.y + jitter(rng)});
    }
    phase.TriangulateTracker(t);
    const Vec3 first = Solved(t);
    const double error = scene.GetError(t);
    // With an error near zero, the relative comparison at the end would prove nothing.
    ASSERT_GT(error, 1e-5);
    // An error that was not divided by the total weight would grow by a factor of sqrt(7.5), about
    // 2.7.
    scene.SetWeightKey(t, 0, 7.5);
    ASSERT_FALSE(phase.HasSeveralWeights(t));
    phase.TriangulateTracker(t);
    ExpectNear(Solved(t), first, 1e-12, "position");
    EXPECT_NEAR(scene.GetError(t), error, 1e-12 * error);
}

// ---- Through the phase's own answers

// A phase that presents every camera pose moved by one unit along x.
class ShiftedPhase final : public PassThruPhase {
public:
    explicit ShiftedPhase(QuaI& scene) : PassThruPhase(&scene) {}
    int GetXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) override {
        const int status = PassThruPhase::GetXformAt(obj, frame, out, flags);
        // Only the translation changes, so the rays keep their directions and start one unit
        // further along x.
        out.T[0] += 1.0;
        return status;
    }
};

TEST_F(TriangulateTest, ReadsThePosesThePhasePresents) {
    const int cam = OrbitCamera(9);
    const int t = Tracker(cam);
    TrackPoint(t, cam, kPoint, 0, 8);
    ShiftedPhase shifted(scene);
    shifted.TriangulateTracker(t);
    // The tracks were made from the unshifted poses, so the rays now meet at (1.5, 0.3, -0.2). An
    // answer of 0.5 in x would mean the poses were read from the scene, past the phase.
    ExpectNear(Solved(t), Vec3::Add(kPoint, Vec3{1.0, 0.0, 0.0}), 1e-5, "shifted");
}

// ---- Many trackers at once

TEST_F(TriangulateTest, EightWorkersWriteWhatOneThreadWrites) {
    const int frames = 30;
    const int cam = OrbitCamera(frames, 10.0, 1.5);
    scene.SetLensKindRaw(cam, 1);
    scene.SetDistortion(cam, 0.03);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> spread(-2.0, 2.0), jitter(-2e-4, 2e-4);
    std::vector<int> trackers;
    for (int k = 0; k < 64; ++k) {
        const int t = Tracker(cam);
        const Vec3 p = {spread(rng), spread(rng), spread(rng)};
        // Start and end vary by tracker: number 14 covers frames 2 to 25. Even the shortest range
        // has 24 frames, so the work is uneven but each near tracker has plenty of equations.
        for (int f = k % 3; f < frames - k % 5; ++f) {
            const Vec2 xy = Project(cam, f, p);
            Track(t, f, Vec2{xy.x + jitter(rng), xy.y + jitter(rng)});
        }
        // Locks to trackers that are solved in the same run: the workers read while none writes.
        if (k % 4 == 1) {
            // The target k - 1 is already in the list, and as a multiple of 4 it has no lock of
            // its own, so no chains of locks arise.
            scene.SetLockTarget(t, trackers[size_t(k - 1)]);
            scene.SetLockAxes(t, 2);
        }
        // Some trackers are far and locked at once, such as number 13, and some far ones are lock
        // targets, such as number 4.
        if (k % 9 == 4) scene.SetFar(t, 1);
        trackers.push_back(t);
    }
    auto run = [&](ParallelServer* server) {
        // Each run starts from the same unsolved state. Otherwise locked trackers would see their
        // targets solved by the run before and the runs could not be compared.
        for (int t : trackers) scene.SetSolution(t, Vec3{}, 0);
        TriangulateTrackers(phase, trackers.data(), int(trackers.size()), server);
        std::vector<double> out;
        for (int t : trackers) {
            const Vec3 p = Solved(t);
            // Five numbers per tracker, with the status last, which the index 5 * k + 4 below
            // relies on.
            out.insert(out.end(), {p.x, p.y, p.z, scene.GetError(t), double(scene.GetSolveStatus(t))});
        }
        return out;
    };
    static ParallelServer* none = new ParallelServer(0);   // never stopped
    static ParallelServer* eight = new ParallelServer(8);  // never stopped
    const std::vector<double> serial = run(none);
    // The vectors are compared exactly, so the number of workers may not change even the last bit
    // of a sum.
    EXPECT_EQ(run(eight), serial);
    // Without this check, runs in which every tracker failed alike would also count as equal.
    for (size_t k = 0; k < trackers.size(); ++k) EXPECT_EQ(serial[5 * k + 4], 1.0) << k;
    // And without a server argument, on the server the core starts.
    InStartedCore(3, [&] { EXPECT_EQ(run(nullptr), serial); });
}

}  // namespace
