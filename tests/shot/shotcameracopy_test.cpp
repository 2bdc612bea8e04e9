// A shot takes its camera's solved field of view and lens into its preparation: which frames
// get keys, and that earlier keys go.

#include <gtest/gtest.h>

#include "lens/lenskind.h"
#include "shot/views/orientation.h"
#include "shot/views/stabilise.h"
#include "tests/support/trackerscene.h"

namespace {

struct ShotCameraCopyTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        trackerscene::TrackerSceneTest::SetUp();
        shot = scene.GetShot(cam);
        ASSERT_GE(shot, 0);
        scene.SetEndFrame(shot, 4);
    }
    std::vector<int> OutputAngleKeyFrames() {
        std::vector<int> frames;
        for (int f = -2; f <= 8; ++f)
            if (scene.FindOutputViewAngleKey(shot, f) >= 0) frames.push_back(f);
        return frames;
    }
    int shot = -1;
};

TEST_F(ShotCameraCopyTest, FieldOfViewKeysFollowTheStatusAndTheLensMode) {
    // Status per frame 0-4: none, interpolated, keyed, none, keyed.
    const int status[5] = {0, 1, 2, 0, 2};
    for (int f = 0; f < 5; ++f) scene.SetSolvedFovAt(cam, f, 0.5 + 0.1 * f, status[f]);
    ASSERT_TRUE(scene.HasSolvedFov(cam));
    const struct {
        int lensMode;
        std::vector<int> frames;
    } cases[] = {
        // Clearing the channel leaves its default as a key at frame 0.
        {0, {0, 1, 2, 4}},  // a solved, varying lens: every available frame
        {1, {0, 2, 4}},     // a fixed lens: the start frame when available, then the keyed frames
        {3, {0, 2, 4}},
    };
    for (const auto& c : cases) {
        scene.SetOutputViewAngleAt(shot, 7, 1.25);  // an old key, outside the range
        scene.SetLensMode(cam, c.lensMode);
        CopyCameraFovToShot(scene, shot);
        EXPECT_EQ(OutputAngleKeyFrames(), c.frames) << "mode " << c.lensMode;
        for (int f : c.frames) {
            if (f > 0) {
                EXPECT_DOUBLE_EQ(scene.GetOutputViewAngleAt(shot, f), 0.5 + 0.1 * f);
            }
        }
    }

    // With an available start frame, a fixed lens keys it too.
    scene.SetSolvedFovAt(cam, 0, 0.5, 1);
    scene.SetLensMode(cam, 1);
    CopyCameraFovToShot(scene, shot);
    EXPECT_EQ(OutputAngleKeyFrames(), (std::vector<int>{0, 2, 4}));
    EXPECT_DOUBLE_EQ(scene.GetOutputViewAngleAt(shot, 0), 0.5);
}

TEST_F(ShotCameraCopyTest, LensCoefficientKeysAreCopiedWithTheKind) {
    constexpr int kind = 4;
    const int n = LensKindCoefCount(kind);
    ASSERT_GT(n, 0);
    scene.SetLensKind(cam, kind);
    for (int i = 0; i < n; ++i) {
        scene.SetLensCoefKey(cam, i, 0, 0.01 * (i + 1));
        scene.SetLensCoefKey(cam, i, 3, -0.02 * (i + 1));
    }
    // Keys the shot had before are replaced, not merged.
    scene.SetPrepLensKind(shot, kind);
    for (int i = 0; i < n; ++i) scene.SetPrepLensCoefAt(i, shot, 2, 9.0);

    CopyCameraLensToShot(scene, shot);
    EXPECT_EQ(scene.GetPrepLensKind(shot), kind);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(scene.GetPrepLensCoefKeyCount(i, shot), scene.GetLensParamKeyCount(cam, i)) << i;
        EXPECT_DOUBLE_EQ(scene.GetPrepLensCoefAt(i, shot, 0), 0.01 * (i + 1)) << i;
        EXPECT_DOUBLE_EQ(scene.GetPrepLensCoefAt(i, shot, 3), -0.02 * (i + 1)) << i;
        EXPECT_FALSE(scene.HasPrepLensKeyAt(shot, 2)) << i;
    }
}

}  // namespace
