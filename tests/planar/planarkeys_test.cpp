// Planar tracker operations that key and reshape trackers: set-up, corner turns (undoable),
// keys from positions, moving the pattern or its search region, the search area and the
// re-solve of an imported track.

#include "planar/planarkeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "planar/importedtrack.h"
#include "planar/planarattrs.h"
#include "planar/planarops.h"
#include "planar/planarpose.h"
#include "planar/planarservices.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;
constexpr int T = tables::kTrackers;
const double kCorners[4][2] = {{-0.2, -0.1}, {0.2, -0.1}, {-0.2, 0.1}, {0.2, 0.1}};

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << i;
}

struct PlanarKeysTest : TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.trackerServices = &ThePlanarTrackingServices();
        shot = scene.Objects().GetShot(cam);
        if (shot < 0) scene.CreateShot(shot), scene.Objects().SetShot(cam, shot);
        scene.SetEndFrame(shot, 20);
        aspect = scene.Shots().GetAspect(shot);
    }
    int Planar(int flags, int type = int(TrackerType::Planar)) {
        const int t = NewTracker(cam);
        scene.SetI(type, T, t, trackerattr::kType);
        SetPlanarTrackerDefaults(scene, t);
        PlanarSetFlags(scene, t, flags);
        scene.Trackers().SetEnabledFrom(t, 0, 1);
        return t;
    }
    // Corner set and track at f from image positions (2-D mode).
    void Track(int t, int f, const double (*c)[2], int status = 7) {
        double cs[4][3];
        for (int k = 0; k < 4; ++k) cs[k][0] = c[k][0], cs[k][1] = c[k][1], cs[k][2] = 1;
        PlanarSetCornerSet(scene, t, f, cs);
        const double xy[2] = {(c[0][0] + c[3][0]) / 2, (c[0][1] + c[3][1]) / 2};
        scene.Trackers().SetTrackAtFrame(t, f, status, xy, 0.5, 1);
    }
    std::vector<double> Keys(int t, int f) {
        std::vector<double> out;
        for (int k = 0; k < 4; ++k) {
            double xy[2];
            PlanarGetCornerKey(scene, t, k, f, xy);
            out.insert(out.end(), {xy[0], xy[1]});
        }
        return out;
    }
    int shot = -1;
    double aspect = 1;
};

TEST_F(PlanarKeysTest, SetUp2DKeysTheSquareAndTakesLimitsFromTheShot) {
    struct Case {
        int motion, lens;
        double rotation, scale;
    };
    // Preference defaults: rotation 1 or 2.5 degrees, scale 0.5 % fixed or 2.5 % zoom.
    const Case cases[] = {{0, 0, 1.0, 0.005}, {1, 0, 2.5, 0.005}, {0, 2, 1.0, 0.025}, {1, 2, 2.5, 0.025}};
    for (const Case& c : cases) {
        const int t = Planar(planarflag::kPerspective);
        scene.Shots().SetMotionKind(shot, c.motion);
        scene.Objects().SetLensMode(cam, c.lens);
        const double centre[2] = {0.1, -0.2};
        PlanarSetUp2D(scene, t, centre, 0.25, 3);
        EXPECT_EQ(PlanarGetFlags(scene, t), 14);
        EXPECT_EQ(TrackerGetChannel(scene, t), 4);
        EXPECT_EQ(scene.GetI(T, t, trackerattr::kReferenceFrame), 3);
        const double ha = float(0.25 * aspect);
        EXPECT_EQ(Keys(t, 3), (std::vector<double>{0.1 - 0.25, -0.2 - ha, 0.1 + 0.25, -0.2 - ha, 0.1 - 0.25, -0.2 + ha,
                                                   0.1 + 0.25, -0.2 + ha}));
        double rotation, scale, asp;
        PlanarGetLimits(scene, t, &rotation, &scale, &asp);
        EXPECT_NEAR(rotation, c.rotation * M_PI / 180, 1e-12) << c.motion << c.lens;
        EXPECT_NEAR(scale, c.scale, 1e-12) << c.motion << c.lens;
        EXPECT_NEAR(asp, 0.01, 1e-12);
        // Keyed corners stay as they are on a second set-up.
        const double other[2] = {0.5, 0.5};
        PlanarSetUp2D(scene, t, other, 0.1, 5);
        EXPECT_FALSE(PlanarHasCornerKey(scene, t, 5));
    }
}

TEST_F(PlanarKeysTest, TurnCornersReordersKeysRegionsAndSetsUndoably) {
    // New corner k is old corner order[k].
    const struct {
        int mode;
        int order[4];
    } cases[] = {{0, {2, 0, 3, 1}}, {1, {1, 3, 0, 2}}, {2, {1, 0, 3, 2}}, {3, {0, 1, 2, 3}}, {-1, {0, 1, 2, 3}}};
    const double p[4][2] = {{0.0, 0.0}, {1.0, 0.1}, {2.0, 0.2}, {3.0, 0.3}};
    for (const auto& c : cases) {
        const int t = Planar(0);
        const double hot[2] = {0.3, 0.7};
        PlanarSetHotSpot(scene, t, hot);
        double cs[4][3];
        for (int k = 0; k < 4; ++k) {
            PlanarSetCornerKey(scene, t, k, 2, p[k]);
            PlanarSetSearchRegionKey(scene, t, k, 2, p[k]);
            cs[k][0] = p[k][0], cs[k][1] = p[k][1], cs[k][2] = 1;
        }
        PlanarSetCornerSet(scene, t, 2, cs);
        scene.Accept("set");
        PlanarTurnCorners(scene, t, c.mode);
        double set[4][3];
        bool persp = false;
        PlanarGetCornerSet(scene, t, 2, set, &persp, nullptr);
        for (int k = 0; k < 4; ++k) {
            double key[2], region[2];
            PlanarGetCornerKey(scene, t, k, 2, key);
            PlanarGetSearchRegionKey(scene, t, k, 2, region);
            EXPECT_EQ(key[0], p[c.order[k]][0]) << c.mode << " corner " << k;
            EXPECT_EQ(region[0], p[c.order[k]][0]) << c.mode << " corner " << k;
            EXPECT_EQ(set[k][0], p[c.order[k]][0]) << c.mode << " corner " << k;
        }
        PlanarGetHotSpot(scene, t, cs[0]);
        EXPECT_EQ(cs[0][0], 0.3);
        // One undo step gives the old order back.
        scene.Accept("turn");
        scene.UndoStep();
        double key[2];
        PlanarGetCornerKey(scene, t, 0, 2, key);
        EXPECT_EQ(key[0], 0.0) << c.mode;
    }
    // Mode 2 twice, and mode 0 then 1, give back the start; locked trackers are not turned.
    const int t = Planar(0);
    for (int k = 0; k < 4; ++k) PlanarSetCornerKey(scene, t, k, 0, p[k]);
    for (const std::vector<int>& modes : {std::vector<int>{2, 2}, std::vector<int>{0, 1}}) {
        for (int m : modes) PlanarTurnCorners(scene, t, m);
        EXPECT_EQ(Keys(t, 0), (std::vector<double>{0.0, 0.0, 1.0, 0.1, 2.0, 0.2, 3.0, 0.3}));
    }
    scene.Trackers().SetLocked(t, 1);
    PlanarTurnCorners(scene, t, 0);
    EXPECT_EQ(Keys(t, 0), (std::vector<double>{0.0, 0.0, 1.0, 0.1, 2.0, 0.2, 3.0, 0.3}));
}

TEST_F(PlanarKeysTest, KeysFromPositionsAndAddedKeys) {
    const int t = Planar(0);
    Track(t, 4, kCorners);
    // Tracked there: the corners move so the hot spot (the centre) lands on the position.
    const double p[2] = {0.5, 0.25};
    TrackerAddKeyAt(scene, t, 4, p);
    ExpectNear(Keys(t, 4), {0.3, 0.15, 0.7, 0.15, 0.3, 0.35, 0.7, 0.35});
    double key[2];
    ASSERT_GE(scene.Trackers().GetKeyAtFrame(t, 4, key, 1), 0);
    EXPECT_EQ(key[0], 0.5);
    EXPECT_TRUE(TrackerKeyedAt(scene, t, 4));
    // Not tracked at 9: keyed from the nearest tracked frame, the hot spot as the 2-D key.
    scene.Trackers().SetEnabledFrom(t, 6, 0);
    TrackerAddKeyAt(scene, t, 9, nullptr);
    EXPECT_TRUE(scene.Trackers().IsEnabledAtFrame(t, 9));
    ExpectNear(Keys(t, 9), {-0.2, -0.1, 0.2, -0.1, -0.2, 0.1, 0.2, 0.1});
    ASSERT_GE(scene.Trackers().FindKey(t, 9), 0);
    scene.Trackers().GetKeyAtFrame(t, 9, key, 1);
    EXPECT_NEAR(key[0], 0.0, 1e-15);

    // A point tracker: its 2-D key from the position, or from the track there.
    const int q = NewTracker(cam);
    scene.Trackers().SetEnabledFrom(q, 0, 1);
    const double xy[2] = {0.125, -0.5};
    scene.Trackers().SetTrackAtFrame(q, 2, 7, xy, 0.5, 1);
    TrackerAddKeyAt(scene, q, 2, nullptr);
    scene.Trackers().GetKeyAtFrame(q, 2, key, 1);
    EXPECT_EQ(key[0], 0.125);
    EXPECT_TRUE(TrackerKeyedAt(scene, q, 2));
    EXPECT_TRUE(TrackerDeleteKeyAt(scene, q, 2));
    EXPECT_FALSE(TrackerKeyedAt(scene, q, 2));
    EXPECT_FALSE(TrackerDeleteKeyAt(scene, q, 2));
}

TEST_F(PlanarKeysTest, MovePatternAndSearchRegion) {
    const int t = Planar(0, int(TrackerType::PeltaPlanar));
    Track(t, 1, kCorners);
    const double p[2] = {0.1, 0.2};
    // Not keyed at 2: the corners come from the nearest tracked frame (1); an imported track keys
    // its 2-D position too.
    ASSERT_TRUE(PlanarMovePattern(scene, t, 2, p, false));
    ExpectNear(Keys(t, 2), {-0.1, 0.1, 0.3, 0.1, -0.1, 0.3, 0.3, 0.3});
    double key[2];
    ASSERT_GE(scene.Trackers().GetKeyAtFrame(t, 2, key, 1), 0);
    EXPECT_FLOAT_EQ(float(key[1]), 0.2f);
    // The region flag keys the moved box widened by half the search size.
    const double size[2] = {0.1, 0.05};
    scene.Trackers().SetSearchSize(t, size);
    ASSERT_TRUE(PlanarMovePattern(scene, t, 2, p, true));
    double corners[4][2];
    ASSERT_TRUE(PlanarSearchAreaCorners(scene, t, 2, corners));
    const double want[4][2] = {{-0.15, 0.075}, {0.35, 0.075}, {-0.15, 0.325}, {0.35, 0.325}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(corners[k][0], want[k][0], 1e-15) << k;
        EXPECT_NEAR(corners[k][1], want[k][1], 1e-15) << k;
    }
    // Nothing tracked anywhere: no frame to move from.
    const int u = Planar(0);
    EXPECT_FALSE(PlanarMovePattern(scene, u, 2, p, false));
    EXPECT_FALSE(PlanarSearchAreaCorners(scene, u, 2, corners));
}

TEST_F(PlanarKeysTest, MovingAPerspectivePatternMovesThePoseCentre) {
    const int t = Planar(planarflag::kPerspective);
    PlanarPose pose;
    const double v[8] = {0.02, -0.01, 0.35, 0.2, 0.1, 0.4, 1.25, 0.5};
    for (int i = 0; i < 8; ++i) pose.v[i] = v[i];
    PlanarQuad q = pose.Corners(aspect);
    PlanarSetCornerSet(scene, t, 3, q.c);
    const double xy[2] = {0, 0};
    scene.Trackers().SetTrackAtFrame(t, 3, 7, xy, 0, 1);
    for (int k = 0; k < 4; ++k) {
        double img[2] = {q.c[k][0] / q.c[k][2], q.c[k][1] / q.c[k][2]};
        PlanarSetCornerKey(scene, t, k, 3, img);
    }
    double cs[4][3], img[4][2];
    bool persp = false;
    PlanarGetCornerSet(scene, t, 3, cs, &persp, img);
    double hot[2];
    PlanarGetHotSpot(scene, t, hot);
    const QuadPoint h = QuadMap(hot[0], hot[1], q, true);
    const double p[2] = {h.x + 0.05, h.y - 0.03};
    ASSERT_TRUE(PlanarMovePattern(scene, t, 3, p, false));
    QuadPoint moved[4];
    for (int k = 0; k < 4; ++k) {
        double c[2];
        PlanarGetCornerKey(scene, t, k, 3, c);
        moved[k] = {c[0], c[1]};
    }
    const PoseResult r = PlanarPoseFromCorners(moved, aspect);
    ASSERT_EQ(r.status, PoseStatus::Perspective);
    const QuadPoint was = WorkingToPicture({v[0], v[1]}, aspect),
                    now = WorkingToPicture({r.pose.X(), r.pose.Y()}, aspect);
    EXPECT_NEAR(now.x - was.x, 0.05, 1e-9);
    EXPECT_NEAR(now.y - was.y, -0.03, 1e-9);
    for (int i = 2; i < 8; ++i) EXPECT_NEAR(r.pose.v[i], v[i], 1e-9) << i;
}

// Records the frames handed over and answers with one moved frame.
struct RecordingEngine : ImportedTrackEngine {
    bool Empty() const override { return false; }
    ImportedTrackResult Resolve(PlanarTrackContext&, const std::map<int, ImportedMatrix>& m) override {
        for (const auto& e : m) frames.push_back(e.first);
        ImportedTrackResult r;
        r.valid = true;
        ImportedFrameResult moved{};
        for (int k = 0; k < 4; ++k) moved.corners.c[k][0] = 0.5, moved.corners.c[k][2] = 1;
        moved.position[0] = 0.75, moved.position[1] = -0.25;
        r.further[3] = moved;
        r.further[12] = moved;  // not tracked: left alone
        return r;
    }
    std::vector<int> frames;
};

TEST_F(PlanarKeysTest, ResolveImportedTrackCollectsBetweenKeys) {
    const int t = Planar(0, int(TrackerType::PeltaPlanar));
    const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int f = 0; f <= 10; ++f) {
        Track(t, f, kCorners);
        if (f != 9) PlanarSetMatrix(scene, t, f, m);
    }
    for (int k = 0; k < 4; ++k) PlanarSetCornerKey(scene, t, k, 4, kCorners[k]);
    for (int k = 0; k < 4; ++k) PlanarSetCornerKey(scene, t, k, 6, kCorners[k]);

    // The empty engine changes nothing.
    ResolveImportedTrack(scene, t, 4);
    double xy[2], fom;
    scene.Trackers().GetTrackAtFrame(t, 3, xy, &fom, 1);
    EXPECT_NEAR(xy[0], 0.0, 1e-15);

    RecordingEngine engine;
    SetImportedTrackEngine(&engine);
    // Back from 4 stops before frame 0; forward the key at 6 is the last frame.
    ResolveImportedTrack(scene, t, 4);
    EXPECT_EQ(engine.frames, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(scene.Trackers().GetTrackAtFrame(t, 3, xy, &fom, 1), 7);
    EXPECT_EQ(xy[0], 0.75);
    EXPECT_EQ(fom, 0.5);
    double cs[4][3];
    bool persp = false;
    PlanarGetCornerSet(scene, t, 3, cs, &persp, nullptr);
    EXPECT_EQ(cs[2][0], 0.5);
    // Backward, the key at 4 stops before it; forward, a frame without a matrix ends the pass.
    engine.frames.clear();
    ResolveImportedTrack(scene, t, 6);
    EXPECT_EQ(engine.frames, (std::vector<int>{5, 6, 7, 8}));
    // Only keyed imported tracks are re-solved.
    engine.frames.clear();
    ResolveImportedTrack(scene, t, 5);
    EXPECT_TRUE(engine.frames.empty());
    SetImportedTrackEngine(nullptr);
}

}  // namespace
