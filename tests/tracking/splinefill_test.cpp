#include "tracking/splinefill.h"

#include <gtest/gtest.h>

#include "tests/support/trackerscene.h"

namespace {

struct SplineFillTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        shot = scene.Objects().GetShot(cam);
        if (shot < 0) scene.CreateShot(shot), scene.Objects().SetShot(cam, shot);
        scene.SetEndFrame(shot, 40);
        t = NewTracker(cam);
        scene.Trackers().SetEnabledFrom(t, 0, 1);
    }
    void Key(int f, double x, double y) {
        const double xy[2] = {x, y};
        scene.Trackers().SetKey(t, f, xy, 1);
    }
    void Track(int f, double x, double y) {
        const double xy[2] = {x, y};
        scene.Trackers().SetTrackAtFrame(t, f, 7, xy, 0.0, 1);
    }
    int Status(int f, double* xy) {
        double fom = -1;
        return scene.Trackers().GetTrackAtFrame(t, f, xy, &fom, 1) & 0x1f;
    }
    int shot = -1, t = -1;
};

// Range 10 .. 19 with keys at 12 and 16 and tracked anchors at 5 and 22, all on the line
// x = 0.01 f: the natural spline is that line; keys keep status 15, the rest 7; a disabled
// frame inside is stored at (0, 0); frames outside the range are left alone.
TEST_F(SplineFillTest, RangeFollowsTheSplineThroughKeysAndAnchors) {
    scene.Trackers().SetInterpolatedFrom(t, 10, 1);
    scene.Trackers().SetInterpolatedFrom(t, 20, 0);
    Track(5, 0.05, 0.3);
    Track(22, 0.22, 0.3);
    Track(25, 0.5, 0.5);
    Key(12, 0.12, 0.3);
    Key(16, 0.16, 0.3);
    scene.Trackers().SetEnabledAtFrameOnly(t, 14, 0);
    UpdateSplineFill(scene, t, 11, int(SplineFillMode::Range));
    for (int f = 10; f <= 19; ++f) {
        SCOPED_TRACE(f);
        double xy[2];
        const int status = Status(f, xy);
        if (f == 14) {
            EXPECT_EQ(status, 0);  // a disabled frame reads 0 whatever was stored
            EXPECT_EQ(xy[0], 0.0);
            continue;
        }
        EXPECT_EQ(status, f == 12 || f == 16 ? 15 : 7);
        EXPECT_NEAR(xy[0], 0.01 * f, 1e-6);
        EXPECT_NEAR(xy[1], 0.3, 1e-6);
    }
    double xy[2];
    EXPECT_EQ(Status(20, xy) & 1, 0);
    Status(25, xy);
    EXPECT_NEAR(xy[0], 0.5, 1e-6);
}

// One key and no anchors: the key's position everywhere; one key and one anchor: the straight
// line through them, flat beyond the key. The frame mode writes its frame only.
TEST_F(SplineFillTest, OneKeyRanges) {
    scene.Trackers().SetInterpolatedFrom(t, 10, 1);
    scene.Trackers().SetInterpolatedFrom(t, 20, 0);
    Key(12, 0.4, -0.2);
    UpdateSplineFill(scene, t, 15, int(SplineFillMode::Frame));
    double xy[2];
    EXPECT_EQ(Status(15, xy), 7);
    EXPECT_NEAR(xy[0], 0.4, 1e-6);
    EXPECT_EQ(Status(16, xy), 2);  // enabled, never written
    Track(8, 0.0, -0.2);
    UpdateSplineFill(scene, t, 15, int(SplineFillMode::Range));
    Status(10, xy);
    EXPECT_NEAR(xy[0], 0.2, 1e-6);  // 0 at 8, 0.4 at 12
    Status(19, xy);
    EXPECT_NEAR(xy[0], 0.4, 1e-6);
}

// Outside every range the neighbouring ranges are refilled, since f may be their anchor; a range
// open at its far end is filled only up to the next key after the frame that changed.
TEST_F(SplineFillTest, NeighbouringAndOpenRanges) {
    scene.Trackers().SetInterpolatedFrom(t, 10, 1);
    Key(12, 0.12, 0.0);
    Key(16, 0.16, 0.0);
    Key(30, 0.9, 0.0);
    Track(9, 0.09, 0.0);
    UpdateSplineFill(scene, t, 9, int(SplineFillMode::Range));
    double xy[2];
    for (int f = 10; f <= 12; ++f) {
        EXPECT_NE(Status(f, xy) & 1, 0) << f;
        EXPECT_NEAR(xy[0], 0.01 * f, 1e-6) << f;
    }
    EXPECT_EQ(Status(13, xy) & 1, 0);
    // No spline-fill keys: nothing happens.
    const int u = NewTracker(cam);
    UpdateSplineFill(scene, u, 3, int(SplineFillMode::Range));
    EXPECT_EQ(scene.Trackers().GetTrackAtFrame(u, 3, xy, nullptr, 1) & 1, 0);
}

}  // namespace
