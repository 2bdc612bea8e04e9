// Trackers in a solved scene: keys generated from the solved point land on the projected truth
// at every spacing step around the user's keys, a pattern that would cross the frame edge turns
// the tracker off instead, the prediction is the solved point's projection, and the border rule
// of that prediction flips exactly where the pattern reaches the margin; a frame without a solved
// pose falls back to the motion model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "scene/objecttypes.h"
#include "scene/quai.h"
#include "shot/views/frameviews.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"
#include "tracking/prediction.h"
#include "tracking/retrack.h"
#include "tracking/trackerops.h"
#include "tracking/trackingservices.h"
#include "tracking/trackstep.h"

namespace {

constexpr int kFrames = 101;
// Keys and tracks are kept in single precision.
constexpr double kTol = 1e-7;

struct SolvedTrackerTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        synthscene::Spec spec;
        spec.frames = kFrames;
        spec.trackers = 6;
        spec.extent = 1.0;  // every point well inside the frame over the whole shot
        spec.poseAll = true;
        truth = synthscene::Build(scene, spec);
        scene.zeroWeightedCalc = 1;
        track = truth.tracks[0];
        t = track.tracker;
        ASSERT_EQ(track.first, 0);
        ASSERT_EQ(track.last, kFrames - 1);
        const double size[2] = {0.01, 0.01};
        scene.Trackers().SetSizeDefault(t, size);
    }
    Vec2 Truth(int f) const {
        double xy[2] = {0, 0};
        EXPECT_TRUE(truth.Project(track, f, xy));
        return {xy[0], xy[1]};
    }
    void KeyAt(int f) {
        const Vec2 p = Truth(f);
        const double xy[2] = {p.x, p.y};
        scene.Trackers().SetKey(t, f, xy, 1);
    }
    // The tracker solved from its noise-free track.
    void Solve() {
        scene.Trackers().SetZwt(t, 1);
        TriangulateTracker(scene, t);
        ASSERT_EQ(scene.Trackers().GetSolveStatus(t), 1);
    }
    std::vector<int> KeyFrames() const {
        std::vector<int> out;
        for (int k = 0; k < scene.Trackers().GetKeyCount(t); ++k) out.push_back(scene.Trackers().GetKeyFrame(t, k));
        return out;
    }

    synthscene::Truth truth;
    synthscene::TrackTruth track;
    int t = -1;
};

// Interpolating a keyed path with re-triangulation asks the tracking engine the scene was given
// to solve the camera's zero-weighted trackers again; weighted ones keep their solution.
TEST_F(SolvedTrackerTest, InterpolatingThePathSolvesTheZeroWeightedTrackersAgain) {
    scene.trackerServices = &TheTrackingServices();
    for (int f = 0; f < kFrames; ++f) scene.SetXformAt(truth.camera, f, truth.cameraPose[size_t(f)], 2, 0, -1);
    const synthscene::TrackTruth &zwt = truth.tracks[1], &weighted = truth.tracks[2];
    const Vec3 parked{100.0, 200.0, 300.0};
    scene.Trackers().SetZwt(zwt.tracker, 1);
    scene.Trackers().SetSolution(zwt.tracker, parked, 0);
    scene.Trackers().SetSolution(weighted.tracker, parked, 1);

    scene.InterpolatePath(truth.camera, 0, 1);
    ASSERT_EQ(scene.Trackers().GetSolveStatus(zwt.tracker), 1);
    Vec3 p, q;
    scene.Trackers().GetSolvedPos(p, zwt.tracker);
    EXPECT_NEAR(p.x, zwt.point.x, 1e-6);
    EXPECT_NEAR(p.y, zwt.point.y, 1e-6);
    EXPECT_NEAR(p.z, zwt.point.z, 1e-6);
    scene.Trackers().GetSolvedPos(q, weighted.tracker);
    EXPECT_EQ(q.x, parked.x);
    EXPECT_EQ(q.z, parked.z);
}

// Splitting a solved tracker solves both halves again from their own tracks through the tracking
// engine the scene was given.
TEST_F(SolvedTrackerTest, SplittingASolvedTrackerSolvesBothHalvesAgain) {
    scene.trackerServices = &TheTrackingServices();
    const Vec3 parked{100.0, 200.0, 300.0};
    scene.Trackers().SetSolution(t, parked, 1);
    const int n = SplitTrackerAtFrame(scene, t, 50);
    ASSERT_GE(n, 0);
    for (int half : {t, n}) {
        ASSERT_EQ(scene.Trackers().GetSolveStatus(half), 1) << half;
        Vec3 p;
        scene.Trackers().GetSolvedPos(p, half);
        EXPECT_NEAR(p.x, track.point.x, 1e-6) << half;
        EXPECT_NEAR(p.y, track.point.y, 1e-6) << half;
        EXPECT_NEAR(p.z, track.point.z, 1e-6) << half;
    }
}

TEST_F(SolvedTrackerTest, KeysEverySpacingStepOnTheProjectedTruth) {
    KeyAt(20);
    KeyAt(50);
    scene.Trackers().SetKeyEvery(t, 10);
    AutogenerateKeys(scene, t);
    EXPECT_EQ(KeyFrames(), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(scene.Trackers().GetZwt(t), 0);  // put back
    for (int f : KeyFrames()) {
        double xy[2] = {0, 0};
        scene.Trackers().GetKeyPosAtFrame(xy, t, f, 1);
        const Vec2 want = Truth(f);
        EXPECT_NEAR(xy[0], want.x, kTol) << f;
        EXPECT_NEAR(xy[1], want.y, kTol) << f;
    }

    // Spacing 0 makes nothing.
    const int before = scene.Trackers().GetKeyCount(t);
    scene.Trackers().SetKeyEvery(t, 0);
    AutogenerateKeys(scene, t);
    EXPECT_EQ(scene.Trackers().GetKeyCount(t), before);
}

TEST_F(SolvedTrackerTest, APatternAcrossTheEdgeTurnsTheTrackerOff) {
    Solve();
    // The pattern reaches past the frame: no key, the tracker off from there on.
    const double huge[2] = {1.5, 1.5};
    scene.Trackers().SetSizeDefault(t, huge);
    KeyFromSolved(scene, t, 40);
    EXPECT_LT(scene.Trackers().FindKey(t, 40), 0);
    EXPECT_FALSE(scene.Trackers().IsEnabledAtFrame(t, 40));
    EXPECT_FALSE(scene.Trackers().IsEnabledAtFrame(t, 60));
    EXPECT_TRUE(scene.Trackers().IsEnabledAtFrame(t, 39));

    // A pattern inside turns it on again and keys it on the projection.
    const double small[2] = {0.01, 0.01};
    scene.Trackers().SetSizeDefault(t, small);
    KeyFromSolved(scene, t, 45);
    EXPECT_GE(scene.Trackers().FindKey(t, 45), 0);
    EXPECT_TRUE(scene.Trackers().IsEnabledAtFrame(t, 45));
    double xy[2] = {0, 0};
    scene.Trackers().GetKeyPosAtFrame(xy, t, 45, 1);
    EXPECT_NEAR(xy[0], Truth(45).x, kTol);
    EXPECT_NEAR(xy[1], Truth(45).y, kTol);
}

// A frame whose camera pose was removed (status 0, the path still there) is predicted by the
// motion model, not through the stale pose; the frame beside it still projects.
TEST_F(SolvedTrackerTest, NoSolvedPoseAtTheFramePredictsFromTheTrack) {
    Solve();
    scene.searchFromSolved = 1;
    HexKey pose;
    scene.Objects().GetPathAt(truth.camera, 80, pose, 0);
    pose.status = 0;
    scene.Objects().SetPathAt(truth.camera, 80, pose, 0);
    ASSERT_TRUE(scene.Objects().HasPath(truth.camera, 0));
    scene.SetMotionKind(truth.shot, int(TrackingMode::ExistingTrack));
    const Vec2 off{0.05, -0.03};
    for (int f : {79, 80}) {
        const double xy[2] = {Truth(f).x + off.x, Truth(f).y + off.y};
        scene.Trackers().SetTrackAtFrame(t, f, 7, xy, 0.0, 1);
    }
    Vec2 p;
    ASSERT_EQ(PredictTrackerPosition(scene, t, 80, p), 1);
    EXPECT_NEAR(p.x, Truth(80).x + off.x, kTol);
    EXPECT_NEAR(p.y, Truth(80).y + off.y, kTol);
    ASSERT_EQ(PredictTrackerPosition(scene, t, 79, p), 1);
    EXPECT_NEAR(p.x, Truth(79).x, kTol);
    EXPECT_NEAR(p.y, Truth(79).y, kTol);
}

TEST_F(SolvedTrackerTest, PredictionFromTheSolvedPointAndItsBorderRule) {
    Solve();
    scene.searchFromSolved = 1;
    for (int f : {0, 33, 100}) {
        Vec2 p;
        ASSERT_EQ(PredictTrackerPosition(scene, t, f, p), 1) << f;
        EXPECT_NEAR(p.x, Truth(f).x, kTol) << f;
        EXPECT_NEAR(p.y, Truth(f).y, kTol) << f;
    }

    // The border rule: the pattern must keep 3 pixels from every edge of the frame.
    const int f = 33;
    const Vec2 p = Truth(f);
    double rect[4];
    GetFrameRectNorm(scene, truth.shot, f, rect);
    int w = 0, h = 0;
    scene.GetImageSize(truth.shot, w, h);
    const double mx = 3.0 / w, my = 3.0 / h;
    const double roomX = std::min(p.x - rect[0] - mx, rect[2] - mx - p.x);
    const double roomY = std::min(p.y - rect[1] - my, rect[3] - my - p.y);
    ASSERT_GT(roomX, 0.01);
    ASSERT_GT(roomY, 0.01);
    struct Case {
        double sx, sy;
        int outside;
    };
    for (const Case& c : {Case{roomX - 1e-6, 0.001, 0}, Case{roomX + 1e-6, 0.001, 1}, Case{0.001, roomY - 1e-6, 0},
                          Case{0.001, roomY + 1e-6, 1}}) {
        const double size[2] = {c.sx, c.sy};
        scene.Trackers().SetSizeDefault(t, size);
        EXPECT_EQ(TrackerPredictedOutside(scene, t, f), c.outside) << c.sx << " " << c.sy;
    }
}

}  // namespace
