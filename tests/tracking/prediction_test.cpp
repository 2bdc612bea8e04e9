#include "tracking/prediction.h"

#include <gtest/gtest.h>

#include "scene/tables.h"
#include "settings/prefs.h"
#include "tests/support/trackerscene.h"

namespace {

constexpr int kPrefStayAlive = 78;

struct PredictionTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        shot = scene.Objects().GetShot(cam);
        if (shot < 0) scene.CreateShot(shot), scene.Objects().SetShot(cam, shot);
        scene.SetEndFrame(shot, 40);
        t = Enabled();
        GetPrefs().SetInt(10, kPrefStayAlive);
    }
    int Enabled() {
        const int u = NewTracker(cam);
        scene.Trackers().SetEnabledFrom(u, 0, 1);
        return u;
    }
    void Track(int tracker, int f, double x, double y) {
        const double xy[2] = {x, y};
        scene.Trackers().SetTrackAtFrame(tracker, f, 7, xy, 0.0, 1);
    }
    void Mode(TrackingMode m) { scene.SetMotionKind(shot, int(m)); }
    int shot = -1, t = -1;
};

// The nearest tracked position, accepted within "Stay Alive" frames (any distance at 0, one
// frame with shot attribute 106): the position is written even when it is too far.
TEST_F(PredictionTest, NearestTrackedPositionWithinStayAlive) {
    Mode(TrackingMode::HandHeld);
    Track(t, 7, 0.25, -0.5);
    struct Case {
        int stayAlive, flag106, frame, result;
    };
    const Case cases[] = {{2, 0, 10, 0}, {3, 0, 10, 1}, {0, 0, 30, 1}, {5, 1, 10, 0}, {5, 1, 8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stayAlive << " " << c.flag106 << " " << c.frame);
        GetPrefs().SetInt(c.stayAlive, kPrefStayAlive);
        scene.SetI(c.flag106, tables::kShots, shot, 106);
        Vec2 p{9, 9};
        EXPECT_EQ(PredictTrackerPosition(scene, t, c.frame, p), c.result);
        EXPECT_EQ(p.x, 0.25);
        EXPECT_EQ(p.y, -0.5);
    }
    Vec2 p{9, 9};
    EXPECT_EQ(PredictTrackerPosition(scene, t, 5, p), 0);  // nothing before frame 5
    EXPECT_EQ(p.x, 0.0);
    scene.Trackers().SetBackward(t, 1);
    scene.Trackers().SetEnabledFrom(t, 40, 1);
    EXPECT_EQ(FindNearestTrackedFrame(scene, t, 5), 7);
}

// Smooth mode: a straight line through two samples, a quadratic through more, clamped to the
// -2 .. 2 band; a key at the frame wins.
TEST_F(PredictionTest, ExtrapolationOfTheRecentTrack) {
    Mode(TrackingMode::Smooth);
    Track(t, 9, 0.1, 0.3);
    Track(t, 8, 0.2, 0.3);
    Vec2 p;
    ASSERT_EQ(PredictTrackerPosition(scene, t, 10, p), 1);
    EXPECT_NEAR(p.x, 0.0, 1e-6);
    EXPECT_NEAR(p.y, 0.3, 1e-6);
    Track(t, 7, 0.4, 0.3);  // x 0.4, 0.2, 0.1 at frames 7, 8, 9: second differences 0.1
    ASSERT_EQ(PredictTrackerPosition(scene, t, 10, p), 1);
    EXPECT_NEAR(p.x, 0.1, 1e-6);  // 0.1 - 0.1 + 0.1
    Track(t, 9, 1.9, 0), Track(t, 8, 1.0, 0), Track(t, 7, 0.1, 0);
    ASSERT_EQ(PredictTrackerPosition(scene, t, 10, p), 1);
    EXPECT_EQ(p.x, 2.0);
    const double key[2] = {0.5, 0.6};
    scene.Trackers().SetKey(t, 10, key, 1);
    ASSERT_EQ(PredictTrackerPosition(scene, t, 10, p), 1);
    EXPECT_NEAR(p.x, 0.5, 1e-6);
}

// Following the other trackers: two of them give their mean motion; three or more an affine
// map fitted to them.
TEST_F(PredictionTest, MotionOfTheOtherTrackers) {
    Mode(TrackingMode::FollowOthers);
    Track(t, 4, 0.1, 0.2);
    const int a = Enabled(), b = Enabled();
    Track(a, 4, 0.0, 0.0), Track(a, 5, 0.1, 0.0);
    Track(b, 4, 0.5, 0.5), Track(b, 5, 0.5, 0.7);
    Vec2 p;
    ASSERT_EQ(PredictTrackerPosition(scene, t, 5, p), 1);
    EXPECT_NEAR(p.x, 0.15, 1e-6);
    EXPECT_NEAR(p.y, 0.3, 1e-6);
    // Scale 2 about the origin and a shift (0.1, -0.1) for every other tracker.
    const int c = Enabled();
    const double from[3][2] = {{0.0, 0.0}, {0.3, 0.1}, {-0.2, 0.4}};
    const int others[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        Track(others[i], 4, from[i][0], from[i][1]);
        Track(others[i], 5, 2 * from[i][0] + 0.1, 2 * from[i][1] - 0.1);
    }
    ASSERT_EQ(PredictTrackerPosition(scene, t, 5, p), 1);
    EXPECT_NEAR(p.x, 0.3, 1e-6);
    EXPECT_NEAR(p.y, 0.3, 1e-6);
    // Nothing valid before the frame: no motion to follow, and no nearest position either.
    EXPECT_EQ(PredictFromNeighbours(scene, t, 4, p), 0);
}

}  // namespace
