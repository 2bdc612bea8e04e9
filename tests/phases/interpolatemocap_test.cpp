// A phase's gap filling of per-frame tracker positions: the frames between keys get the natural
// cubic splines through the keys, with status 1, and the keys stay as they are.
#include <gtest/gtest.h>

#include "phases/passthruphase.h"
#include "tests/support/objectscene.h"

namespace {

struct InterpolateMocapTest : objectscene::ObjectSceneTest {};

TEST_F(InterpolateMocapTest, KeysOnFramesZeroFourAndEightFillTheFramesBetween) {
    const int cam = NewCamera();
    scene.SetEndFrame(scene.Objects().GetShot(cam), 11);
    int t = -1;
    scene.Trackers().Create(t, cam);
    PassThruPhase phase(&scene);
    // x peaks at the middle key, y is a line, z constant.
    phase.SetIndivPos(t, 0, Vec3{0, 0, 3}, 2);
    phase.SetIndivPos(t, 4, Vec3{16, 2, 3}, 2);
    phase.SetIndivPos(t, 8, Vec3{0, 4, 3}, 2);
    // A stale fill and an unmeasured entry beyond the last key are replaced too.
    phase.SetIndivPos(t, 2, Vec3{-7, -7, -7}, 1);
    phase.SetIndivPos(t, 10, Vec3{-7, -7, -7}, 0);
    phase.SplineFillTracker(t, 0.0, 0.0);

    // By hand: the natural spline's curvature at the middle key is 3 (0 - 2*16 + 0) / (2 * 4^2) =
    // -3, so on [0, 4] x = 4f + (-3) (f^3 - 16 f) / 24, and the same mirrored on [4, 8].
    const double x[11] = {0, 5.875, 11, 14.625, 16, 14.625, 11, 5.875, 0, 0, 0};
    for (int f = 0; f <= 10; ++f) {
        Vec3 p;
        const bool key = f == 0 || f == 4 || f == 8;
        EXPECT_EQ(phase.GetIndivPos(t, f, p), key ? 2 : 1) << f;
        EXPECT_EQ(p.x, x[f]) << f;
        EXPECT_EQ(p.y, f <= 8 ? 0.5 * f : 4.0) << f;
        EXPECT_EQ(p.z, 3.0) << f;
    }
    // No entry is made beyond the ones there were.
    EXPECT_EQ(phase.GetMocapCount(t), 11);
}

TEST_F(InterpolateMocapTest, WithoutKeysNothingChanges) {
    const int cam = NewCamera();
    int t = -1;
    scene.Trackers().Create(t, cam);
    PassThruPhase phase(&scene);
    phase.SplineFillTracker(t, 0.0, 0.0);
    EXPECT_EQ(phase.GetMocapCount(t), 0);
    phase.SetIndivPos(t, 3, Vec3{1, 2, 3}, 0);
    phase.SplineFillTracker(t, 0.0, 0.0);
    Vec3 p;
    EXPECT_EQ(phase.GetIndivPos(t, 3, p), 0);
    EXPECT_EQ(p.x, 1.0);
}

}  // namespace
