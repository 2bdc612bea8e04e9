// The automatic coordinate system over a camera's solved trackers: refusals with their boxes,
// the trial counts, the fold of the in-plane angle, the placed ground frame with its locks and
// usage fields, the scale from distance constraints, the runs that must not move anything, and
// the same result whatever the number of workers.
#include "solver/autocoord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "base/portablerand.h"
#include "phases/passthruphase.h"
#include "phases/phasesolve.h"
#include "platform/uihost.h"
#include "settings/analytics.h"
#include "tests/support/objectscene.h"

namespace {

// Builds scenes from solved trackers of known geometry, runs the coordinate assignment on them and
// reads the outcome from two places: the AutoCoordState the run leaves filled, and the trackers in
// the scene. A successful run moves the trackers, so distances and positions of the original
// layout have to be measured before it. The random generator behind the trials is shared between
// runs, and the fixture resets it so that a scene gives the same trials again. Tests that compare
// whole runs tear the fixture down and set it up between them, which renews scene, camera and
// generator together.
constexpr double kPi = 3.14159265358979323846;

// Holds one camera and the helpers that fill its scene. The camera stands at height 15, above the
// z = 3 plane of Ground, so the side facing it is the upper one unless a test moves it.
struct AutoCoordTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        cam = NewCamera();
        scene.SuspendUndo();
        Xform34 pose;
        pose.T[0] = 0.0, pose.T[1] = -20.0, pose.T[2] = 15.0;
        scene.SetXformAt(cam, 0, pose, 2, 63, -1);
        scene.ResumeUndo();
        // The generator outlives a single test. Without this reset the drawn triples would depend
        // on which tests ran earlier.
        AutoCoordRand() = PortableRand();
    }
    // Returns the new tracker's id. Status 1 makes it a solved point; the tests pass 0 for one
    // that the run must leave out of its points.
    int Tracker(const Vec3& p, int status = 1) {
        int t = -1;
        scene.Trackers().Create(t, cam);
        scene.SetSolution(t, p, status);
        return t;
    }
    // A 7 x 7 grid of spacing 2 on the plane z = 3, turned by angle about the vertical, and
    // three points above it.
    std::vector<int> Ground(double angle) {
        // Filled with i outside and j inside, so point (i, j) is grid[7 * i + j]: grid[1] and
        // grid[7] are the two neighbours of grid[0], and grid[48] is the opposite corner.
        std::vector<int> grid;
        const double c = std::cos(angle), s = std::sin(angle);
        for (int i = 0; i < 7; ++i)
            for (int j = 0; j < 7; ++j) {
                // Before the turn x runs from -5 to 7 and y from -8 to 4, so the grid is not
                // centred on the old origin and the run has to find a new one.
                const double x = 2.0 * (i - 3) + 1.0, y = 2.0 * (j - 3) - 2.0;
                grid.push_back(Tracker(Vec3{c * x - s * y, s * x + c * y, 3.0}));
            }
        // Has to be created straight after the grid: the floor test reaches this point as
        // grid.back() + 1.
        Tracker(Vec3{1.0, 1.0, 9.0});
        Tracker(Vec3{-4.0, 2.0, 6.0});
        Tracker(Vec3{3.0, -5.0, 12.0});
        return grid;
    }
    Vec3 SolvedAt(int t) {
        Vec3 p;
        scene.Trackers().GetSolvedPos(p, t);
        return p;
    }
    Vec3 SeedAt(int t) {
        Vec3 p;
        scene.Trackers().GetSeedPos(p, t);
        return p;
    }
    // With the default null window a refusal shows no box and is seen in the return value alone.
    int Run(AutoCoordState& s, int onlySelected = 0, UIHost* window = nullptr) {
        return RunAutoCoordSystem(s, ObjIndex(cam), AskThrough(window), onlySelected);
    }
    int cam = -1;
};

TEST_F(AutoCoordTest, RefusalsShowTheirBoxOnlyWithAWindow) {
    UIHost host;
    PassThruPhase phase(&scene);
    // Five usable points, one short of the six a run needs. The unsolved and the far tracker added
    // below must not make up the number.
    for (int k = 0; k < 5; ++k) Tracker(Vec3{double(k), double(k * k), 1.0});
    Tracker(Vec3{9.0, 9.0, 9.0}, 0);  // unsolved
    const int far = Tracker(Vec3{0.0, 1.0, 0.0});
    scene.SetSolvedFar(far, 1);
    struct Case {
        int mode;
        const char* text;
    };
    // The order matters: the last case leaves the camera in mode 0, which the runs after the loop
    // rely on to get past the mode checks.
    for (const Case& c : {Case{7, "Not allowed, camera is disabled"}, Case{2, "Does not make sense for tripod shots"},
                          Case{3, "Does not make sense for tripod shots"}, Case{0, "No solved non-far trackers"}}) {
        scene.SetSolveMode(cam, SolveMode(c.mode));
        AutoCoordState s(phase);
        EXPECT_EQ(Run(s, 0, &host), 0) << c.text;
        ASSERT_FALSE(host.BoxCalls().empty());
        EXPECT_EQ(host.BoxCalls().back().text, c.text);
        EXPECT_EQ(host.BoxCalls().back().caption, "Quarvelin: Automatic coordinate-system assignment");
    }
    // Taken before the run without a window. The later check for boxes + 1 then proves both that
    // the quiet refusal added no box and that the refusal for a moving object added one.
    const size_t boxes = host.BoxCalls().size();
    AutoCoordState quiet(phase);
    EXPECT_EQ(Run(quiet), 0);
    EXPECT_EQ(quiet.totalPoints, 5);
    const int obj = NewObject();
    AutoCoordState moving(phase);
    EXPECT_EQ(RunAutoCoordSystem(moving, ObjIndex(obj), AskThrough(&host), 0), 0);
    EXPECT_EQ(host.BoxCalls().back().text, "Only permitted for cameras");
    EXPECT_EQ(host.BoxCalls().size(), boxes + 1);
    // A sixth usable tracker lets the run go on.
    Tracker(Vec3{2.0, -3.0, 1.0});
    AutoCoordState six(phase);
    EXPECT_EQ(Run(six, 0, &host), 1);
    EXPECT_EQ(six.totalPoints, 6);
}

// From three to five selected points the expected counts equal n(n-1)(n-2), as 5 * 4 * 3 = 60. Six
// points still give 60, not 120, and ten give 80; two cannot span a plane and give none.
TEST_F(AutoCoordTest, OnlySelectedTrialsDrawFromTheSelectedPart) {
    PassThruPhase phase(&scene);
    const std::vector<int> grid = Ground(0.0);
    struct Case {
        int selected, trials;
    };
    for (const Case& c : {Case{2, 0}, Case{3, 6}, Case{4, 24}, Case{5, 60}, Case{6, 60}, Case{10, 80}}) {
        // Selects c.selected points from grid[30] on, at most up to grid[39]. A run that places a
        // plane selects and locks its trackers, so selection and locks are both set afresh in each
        // round.
        for (size_t k = 0; k < grid.size(); ++k) scene.SetSelected(grid[k], int(k) >= 30 && int(k) < 30 + c.selected);
        for (int t : grid) scene.SetLockAxes(t, 0);
        UIHost host;
        AutoCoordState s(phase);
        const int ok = Run(s, 1, &host);
        EXPECT_EQ(int(s.trials.size()), c.trials) << c.selected;
        EXPECT_EQ(PlaneTrialCount(c.selected), c.trials);
        EXPECT_EQ(s.candidates, c.selected);
        EXPECT_EQ(s.selectedCount, c.selected);
        // The selected part comes first.
        EXPECT_EQ(s.points[0].tracker, grid[30]);
        if (c.trials == 0) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(host.BoxCalls().back().text, "No possible ground/wall planes");
        }
        // Three points allow one ascending triple, so the six trials all repeat 0, 1, 2.
        if (c.selected == 3) {
            for (const PlaneTrial& t : s.trials) EXPECT_TRUE(t.i == 0 && t.j == 1 && t.k == 2);
        }
    }
}

// Whole quarter turns are added or taken away until the angle fits: 60 - 90 = -30, 179 - 180 = -1,
// -50 + 90 = 40. The upper end belongs to the range, so 45 stays 45.
TEST(AutoCoordFold, FoldsIntoPlusMinus45) {
    const double cases[][2] = {{0.0, 0.0},    {45.0, 45.0},  {60.0, -30.0}, {90.0, 0.0},
                               {120.0, 30.0}, {130.0, 40.0}, {179.0, -1.0}, {-50.0, 40.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(FoldAxisAngle(c[0]), c[1]) << c[0];
}

TEST_F(AutoCoordTest, GroundGridBecomesTheLockedFloorAlignedWithItsRows) {
    PassThruPhase phase(&scene);
    const std::vector<int> grid = Ground(25.0 * kPi / 180.0);
    // An old lock is replaced, a distance constraint stays (its pair is not solved: no scale).
    const int old = Tracker(Vec3{50.0, 50.0, 50.0}, 0);
    scene.SetLockAxes(old, 3);
    scene.SetLockTarget(old, grid[0]);
    // Unsolved, so its distance of 5 gives no ratio to scale by; the size then comes from the
    // spread of the floor points, checked below through the radii.
    const int dist = Tracker(Vec3{0.0, 0.0, 0.0}, 0);
    scene.SetLockTarget(dist, grid[1]);
    scene.SetLockDistance(dist, 5.0);
    AutoCoordState s(phase);
    ASSERT_EQ(Run(s), 1);
    EXPECT_EQ(scene.Trackers().GetLockAxes(old), 0);
    EXPECT_EQ(scene.Trackers().GetLockTarget(old), -1);
    EXPECT_EQ(scene.Trackers().GetLockTarget(dist), grid[1]);
    EXPECT_EQ(s.distancePairs, 0);
    // The 49 grid points and nothing else: the three extra points lie at heights 6, 9 and 12, well
    // off the plane at 3.
    EXPECT_EQ(s.inlierCount, 49);
    std::vector<double> radii;
    for (int t : grid) {
        const Vec3 p = SolvedAt(t);
        EXPECT_NEAR(p.z, 0.0, 1e-9);
        EXPECT_EQ(scene.Trackers().GetLockAxes(t), 7);
        EXPECT_TRUE(Vec3::Equal(SeedAt(t), p));
        EXPECT_TRUE(scene.IsSelected(t));
        radii.push_back(std::hypot(p.x, p.y));
    }
    // The points above stay above, on the camera's side; the 85th-percentile radius is 40.
    EXPECT_GT(SolvedAt(grid.back() + 1).z, 0.0);
    std::sort(radii.begin(), radii.end());
    // 0.85 * 49 = 41.65 is cut to index 41, the 42nd smallest of the 49 radii.
    EXPECT_NEAR(radii[size_t(0.85 * 49)], 40.0, 1e-9);
    // Neighbours along a grid row lie along a world axis.
    const Vec3 a = SolvedAt(grid[0]), b = SolvedAt(grid[1]), c = SolvedAt(grid[7]);
    // b - a is one step in j and c - a one step in i. The remainder by 90 accepts any of the four
    // axis directions, because the fold settles the angle only up to quarter turns.
    for (const Vec3& d : {b - a, c - a}) {
        const double deg = std::atan2(d.y, d.x) * 180.0 / kPi;
        EXPECT_NEAR(std::remainder(deg, 90.0), 0.0, 0.01) << deg;
    }
    // The origin sits on a grid point, the densest spot, up to the pull of the points above.
    double nearest = 1e9;
    for (int t : grid) nearest = std::min(nearest, SolvedAt(t).Length());
    EXPECT_LT(nearest, 0.05 * (b - a).Length());
    const EventProps e = AutoPlaceEventProps(s);
    ASSERT_EQ(e.Count(), 3);
    // 54 trackers are 49 on the grid, 3 above it and the 2 unsolved ones; 52 are usable without
    // those two, and the 49 on the plane get locks.
    const std::string names[] = {"NTracker", "NUsable", "NLocks"}, values[] = {"54", "52", "49"};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(std::string(e.Name(k).CStr()), names[k]);
        EXPECT_EQ(std::string(e.Value(k).CStr()), values[k]);
    }
}

TEST_F(AutoCoordTest, DistanceConstraintsSetTheScaleAndACameraBelowFlipsTheNormal) {
    scene.SuspendUndo();
    Xform34 pose;
    pose.T[2] = -25.0;  // below the floor
    scene.SetXformAt(cam, 0, pose, 2, 63, -1);
    scene.ResumeUndo();
    PassThruPhase phase(&scene);
    const std::vector<int> grid = Ground(0.0);
    // Ratios 2 and 8 (geometric mean 4); a coincident pair says nothing.
    const int a = Tracker(Vec3{0.0, 0.0, 20.0}), b = Tracker(Vec3{3.0, 0.0, 20.0});
    scene.SetLockTarget(a, grid[3]);
    // The lock distance is twice the present distance, which makes this pair's ratio 2; the next
    // pair gets 8 in the same way. Both must be worked out before the run moves the points.
    scene.SetLockDistance(a, 2.0 * (Vec3{0.0, 0.0, 20.0} - SolvedAt(grid[3])).Length());
    scene.SetLockTarget(b, grid[10]);
    scene.SetLockDistance(b, 8.0 * (Vec3{3.0, 0.0, 20.0} - SolvedAt(grid[10])).Length());
    // Sits exactly on its target, so the present distance is 0 and no ratio can be formed. The run
    // must skip the pair, leaving two counted pairs.
    const int c = Tracker(SolvedAt(grid[20]));
    scene.SetLockTarget(c, grid[20]);
    scene.SetLockDistance(c, 1.0);
    const double before = (SolvedAt(grid[0]) - SolvedAt(grid[48])).Length();
    AutoCoordState s(phase);
    ASSERT_EQ(Run(s), 1);
    EXPECT_EQ(s.distancePairs, 2);
    // The geometric mean is sqrt(2 * 8) = 4; an arithmetic mean would give 5.
    EXPECT_NEAR(s.scale, 4.0, 1e-12);
    // Turning and shifting keep lengths, so the grid's diagonal shows the scale alone.
    EXPECT_NEAR((SolvedAt(grid[0]) - SolvedAt(grid[48])).Length(), 4.0 * before, 1e-9);
    // Distance constraints are no plane points; the plane's normal turns toward the camera.
    EXPECT_EQ(s.totalPoints, 52);
    // The floor is at z = 3 and the camera at z = -25, so the normal is (0, 0, -1) and the offset,
    // normal times point, is -1 * 3 = -3.
    EXPECT_NEAR(s.normal.z, -1.0, 1e-12);
    EXPECT_NEAR(s.offset, -3.0, 1e-9);
}

TEST_F(AutoCoordTest, MeaninglessScaleOrSingularFrameMovesNothing) {
    struct Case {
        const char* name;
        bool collinear;
    };
    for (const Case& c : {Case{"negative lock distance", false}, Case{"collinear points", true}}) {
        // Each case needs an untouched scene. SetUp then makes a new camera and resets the
        // generator, and the phase is built after that because it takes the scene's address.
        objectscene::ObjectSceneTest::TearDown();
        SetUp();
        PassThruPhase phase(&scene);
        std::vector<int> pts;
        if (c.collinear) {
            // Eight points are enough to pass the minimum of six, so the refusal comes from their
            // lying on one line, where no three of them span a plane.
            for (int k = 0; k < 8; ++k) pts.push_back(Tracker(Vec3{1.0 * k, 2.0 * k, 0.5 * k}));
        } else {
            pts = Ground(0.0);
            const int d = Tracker(Vec3{0.0, 0.0, 20.0});
            scene.SetLockTarget(d, pts[3]);
            // The points themselves would give a good floor; the negative distance alone makes the
            // ratio, and with it the scale, meaningless.
            scene.SetLockDistance(d, -3.0);
        }
        std::vector<Vec3> before;
        for (int t : pts) before.push_back(SolvedAt(t));
        AutoCoordState s(phase);
        EXPECT_EQ(Run(s), 0) << c.name;
        for (size_t k = 0; k < pts.size(); ++k) {
            EXPECT_TRUE(Vec3::Equal(SolvedAt(pts[k]), before[k])) << c.name;
            EXPECT_EQ(scene.Trackers().GetLockAxes(pts[k]), 0) << c.name;
        }
    }
}

TEST_F(AutoCoordTest, WorkerCountDoesNotChangeTheResult) {
    // Servers are never stopped: they outlive the test.
    static ParallelServer& one = *new ParallelServer(1);
    static ParallelServer& eight = *new ParallelServer(8);
    std::vector<PlaneTrial> reference;
    std::vector<Vec3> placed;
    // The run without a server comes first and becomes the reference for one and eight workers.
    // Scores, RMS and positions are compared without a tolerance.
    for (ParallelServer* server : {(ParallelServer*)nullptr, &one, &eight}) {
        objectscene::ObjectSceneTest::TearDown();
        SetUp();
        PassThruPhase ph(&scene);
        const std::vector<int> g = Ground(0.3);
        for (int k = 0; k < 12; ++k)
            Tracker(Vec3{std::sin(k * 1.7) * 9.0, std::cos(k * 2.3) * 9.0, 3.0 + 0.05 * (k % 3)});
        AutoCoordState s(ph);
        s.server = server;
        ASSERT_EQ(Run(s), 1);
        std::vector<Vec3> now;
        for (int t : g) now.push_back(SolvedAt(t));
        if (!server) {
            reference = s.trials;
            placed = now;
            continue;
        }
        ASSERT_EQ(s.trials.size(), reference.size());
        for (size_t k = 0; k < reference.size(); ++k) {
            EXPECT_EQ(s.trials[k].score, reference[k].score);
            EXPECT_EQ(s.trials[k].rms, reference[k].rms);
            // Packs a triple into one number, as 5, 12, 40 into 51240. This stays unique while
            // indices are below 100, and the scene has 49 + 3 + 12 = 64 points.
            EXPECT_EQ(s.trials[k].i * 10000 + s.trials[k].j * 100 + s.trials[k].k,
                      reference[k].i * 10000 + reference[k].j * 100 + reference[k].k);
        }
        for (size_t k = 0; k < now.size(); ++k) EXPECT_TRUE(Vec3::Equal(now[k], placed[k]));
    }
}

// Enough points for the trial list to be sorted in runs on the workers and merged: the order
// must be the one-piece sort's, ties between equal scores and RMS included.
TEST_F(AutoCoordTest, ALongTrialListSortsAsOnOneThread) {
    static ParallelServer& eight = *new ParallelServer(8);  // never stopped: outlives the test
    std::vector<PlaneTrial> reference;
    for (ParallelServer* server : {(ParallelServer*)nullptr, &eight}) {
        objectscene::ObjectSceneTest::TearDown();
        SetUp();
        PassThruPhase ph(&scene);
        // The first 180 points form a floor of 15 columns and 12 rows at height 3. The other 90
        // lie at height 5 or more, so the plane must end with exactly 180 inliers.
        for (int k = 0; k < 270; ++k) {
            const double x = k < 180 ? 1.5 * (k % 15) - 10.0 : 9.0 * std::sin(k * 1.3);
            const double y = k < 180 ? 1.5 * (k / 15) - 8.0 : 9.0 * std::cos(k * 0.7);
            Tracker(Vec3{x, y, k < 180 ? 3.0 : 5.0 + std::fabs(6.0 * std::sin(k * 2.9))});
        }
        AutoCoordState s(ph);
        s.server = server;
        ASSERT_EQ(Run(s), 1);
        ASSERT_EQ(s.trials.size(), size_t(PlaneTrialCount(270)));
        if (!server) {
            reference = s.trials;
            continue;
        }
        // Differences are counted and checked once, so a wrong order gives one failure instead of
        // one for each trial.
        size_t differ = 0;
        for (size_t k = 0; k < reference.size(); ++k) {
            const PlaneTrial &a = s.trials[k], &b = reference[k];
            differ += a.i != b.i || a.j != b.j || a.k != b.k || a.score != b.score || a.rms != b.rms ||
                      a.inliers != b.inliers || a.d != b.d;
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(s.inlierCount, 180);
    }
}

// Enters through AutoplaceWithCoordSystem, which hands back no AutoCoordState, so the lock and the
// height of a grid corner are read from the scene.
TEST_F(AutoCoordTest, TheAutoplaceKindsPlacementRunsOnItsPhase) {
    PassThruPhase phase(&scene);
    const std::vector<int> grid = Ground(0.0);
    EXPECT_TRUE(AutoplaceWithCoordSystem(phase, ObjIndex(cam), false, nullptr));
    EXPECT_EQ(scene.Trackers().GetLockAxes(grid[0]), 7);
    EXPECT_NEAR(SolvedAt(grid[0]).z, 0.0, 1e-9);
}

}  // namespace
