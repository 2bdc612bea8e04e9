#include "shot/views/gyro.h"

#include <gtest/gtest.h>

#include "scene/shotseams.h"
#include "shot/prep/prepwarp.h"
#include "shot/sources/frameprepsettings.h"
#include "shot/sources/shotframes.h"
#include "tests/support/trackerscene.h"

namespace {

struct GyroTest : trackerscene::TrackerSceneTest {
    static constexpr int kFrames = 5;
    static constexpr int kTrackers = 40;  // more than two bands of 16

    void SetUp() override {
        trackerscene::TrackerSceneTest::SetUp();
        shot = scene.GetShot(cam);
        scene.SetEndFrame(shot, kFrames - 1);
        for (int i = 0; i < kTrackers; ++i) {
            const int t = NewTracker(cam);
            scene.SetEnabledFrom(t, 0, 1);
            for (int k = 0; k < kFrames; ++k) {
                if (i % 5 == 1 && k == 2) continue;  // not tracked here
                const double xy[2] = {Track(i, k), -0.3 + 0.01 * i};
                scene.SetTrackAtFrame(t, k, 0x5, xy, 0.25, 1);
            }
            const double keyAtTrack[2] = {Track(i, 1), -0.3 + 0.01 * i};
            scene.SetKey(t, 1, keyAtTrack, 1);  // equal to the track: mapped once
            const double own[2] = {0.05 * i - 1, 0.4};
            scene.SetKey(t, 2, own, 1);
            if (i % 7 == 0) scene.Trackers().Lock(t, 1);
        }
        // Zoomed out and turned about Y so far that points on the right have no image.
        scene.SetAspect(shot, 1.5);
        scene.SetPictureAspect(shot, 1.5);
        scene.SetOutputZoomAt(shot, 0, 0.5);
        const double turn[2] = {0, -1.4};
        scene.SetOutputOffsetAt(shot, 0, turn);
        // The reader's size through the shot cache (a 1920 x 1080 stand-in).
        InstallShotFrameSources();
        scene.RebuildShotCaches();
        // The job's inputs, read as it reads them.
        for (int t = 0; t < kTrackers; ++t) {
            Stored& s = before[t];
            double fom;
            for (int k = 0; k < kFrames; ++k) scene.GetTrackAtFrame(t, k, s.track[k], &fom, 1);
            scene.GetKeyPos(s.keyAtTrack, t, scene.FindKey(t, 1), 1);
            scene.GetKeyPos(s.ownKey, t, scene.FindKey(t, 2), 1);
        }
    }
    void TearDown() override {
        scene.ClearShotCaches();
        SetShotSeams(nullptr);
        trackerscene::TrackerSceneTest::TearDown();
    }
    static double Track(int i, int k) { return -0.9 + 0.046 * i + 0.01 * k; }

    // The frame's own warp applied to a point as the scene stored it; false without image.
    // The input is the stored value read back, not a hand-rounded one: g++ 12 at -O2 drops a
    // pair of double -> float -> double conversions, which would map the unrounded point.
    bool Expected(int k, const double* in, float* out) {
        const FramePrepSettings settings(scene, shot, k, FramePrepSettings::kFull);
        PrepWarp warp;
        warp.Setup(settings, 0, GetReaderWidth(scene, shot), GetReaderHeight(scene, shot), 0);
        double m[2];
        if (!warp.MapPoint(0x2, in, m)) return false;
        out[0] = float(m[0]);
        out[1] = float(m[1]);
        return true;
    }

    void ExpectMapped() {
        int lost = 0, mapped = 0;
        for (int t = 0; t < kTrackers; ++t) {
            EXPECT_EQ(scene.IsLocked(t), t % 7 == 0 ? 1 : 0);
            for (int k = 0; k < kFrames; ++k) {
                double xy[2], fom;
                const int status = scene.GetTrackAtFrame(t, k, xy, &fom, 1);
                if (t % 5 == 1 && k == 2) continue;
                const double* in = before[t].track[k];
                EXPECT_EQ(float(in[0]), float(Track(t, k))) << t << " " << k;
                float want[2];
                if (!Expected(k, in, want)) {
                    ++lost;
                    EXPECT_EQ(xy[0], in[0]);  // no image: position kept, status 1
                    EXPECT_EQ(xy[1], in[1]);
                    EXPECT_EQ(status & 0x04, 0) << t << " " << k;
                    continue;
                }
                ++mapped;
                EXPECT_EQ(float(xy[0]), want[0]) << t << " " << k;
                EXPECT_EQ(float(xy[1]), want[1]) << t << " " << k;
            }
            double key[2];
            float want[2];
            scene.GetKeyPos(key, t, scene.FindKey(t, 1), 1);
            if (Expected(1, before[t].keyAtTrack, want)) {
                EXPECT_EQ(float(key[0]), want[0]) << t;
            }
            // A key on its own is mapped alone; without an image it is left as it is.
            const double* own = before[t].ownKey;
            EXPECT_EQ(float(own[0]), float(0.05 * t - 1)) << t;
            scene.GetKeyPos(key, t, scene.FindKey(t, 2), 1);
            const bool inside = Expected(2, own, want);
            EXPECT_EQ(float(key[0]), inside ? want[0] : float(own[0])) << t;
            EXPECT_EQ(float(key[1]), inside ? want[1] : float(own[1])) << t;
        }
        EXPECT_GT(lost, 10);
        EXPECT_GT(mapped, 100);
    }
    struct Stored {
        double track[kFrames][2];
        double keyAtTrack[2], ownKey[2];
    };
    Stored before[kTrackers] = {};
    int shot = -1;
};

TEST_F(GyroTest, SerialRunMapsTracksAndKeysOnce) {
    ApplyGyro(scene, shot, 0x2, nullptr);
    ExpectMapped();
}

TEST_F(GyroTest, ParallelRunGivesTheSerialResult) {
    // Servers are never stopped; this one lives as long as the process.
    static ParallelServer* server = new ParallelServer(4);
    ApplyGyro(scene, shot, 0x2, server);
    ExpectMapped();
}

}  // namespace
