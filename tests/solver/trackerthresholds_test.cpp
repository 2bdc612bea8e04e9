// Tracker counts a frame needs per solving mode, read from the scene.
#include "solver/trackerthresholds.h"

#include <gtest/gtest.h>

#include "tests/support/objectscene.h"

namespace {

struct TrackerThresholdsTest : objectscene::ObjectSceneTest {};

// Lens mode 2 raises the first count from 6 to 7 in modes 0 and 8, but leaves modes 2 and -1 at 3
// and 6. The other three counts do not depend on the lens mode in these rows.
TEST_F(TrackerThresholdsTest, ByModeAndZoom) {
    const struct {
        int mode;
        int lensMode;
        int want[4];
    } cases[] = {
        {0, 1, {6, 4, 3, 2}}, {0, 2, {7, 4, 3, 2}},  {8, 2, {7, 4, 3, 2}},  {2, 2, {3, 2, 3, 2}},  {3, 1, {3, 2, 3, 2}},
        {9, 1, {1, 0, 1, 0}}, {10, 1, {0, 0, 0, 0}}, {11, 1, {6, 4, 6, 4}}, {-1, 2, {6, 4, 6, 4}},
    };
    for (const auto& k : cases) {
        const int cam = NewCamera();
        scene.SetSolveMode(cam, SolveMode(k.mode));
        scene.SetLensMode(cam, k.lensMode);
        // No row expects -9, so an output that is left unwritten fails the comparison.
        int got[4] = {-9, -9, -9, -9};
        SolveModeTrackerThresholds(scene, cam, got[0], got[1], got[2], got[3]);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], k.want[i]) << k.mode << " " << k.lensMode << " " << i;
    }
    // A moving object follows its camera's lens.
    const int cam = NewCamera();
    scene.SetLensMode(cam, 2);
    const int obj = NewObject();
    // The lens mode was set on the camera only. Sharing its shot is what lets the object reach it,
    // and 7 instead of 6 shows that it did.
    scene.SetShot(obj, scene.GetShot(cam));
    scene.SetSolveMode(obj, SolveMode::Automatic);
    int n = 0, m = 0, ns = 0, ms = 0;
    SolveModeTrackerThresholds(scene, obj, n, m, ns, ms);
    EXPECT_EQ(n, 7);
}

}  // namespace
