/*
 * Checks that a gyro pass sends tracker positions and keys through the frame warp, once for each
 * position, both serially and on worker threads. SetUp fills a scene with trackers and installs a
 * warp factory whose result is easy to compute by hand, so ApplyGyro runs against that warp.
 * ExpectMapped then recomputes the expected value for each tracker and frame. Both tests share
 * this one check, so a band that was skipped or mapped twice in the parallel run would fail it.
 */
#include "shot/gyro.h"

#include <gtest/gtest.h>

#include <memory>

#include "shot/frameprep.h"
#include "tests/support/trackerscene.h"

namespace {

// Halves and shifts points; points right of 0.9 have no image.
struct HalfWarp : PrepWarp {
    bool MapPoint(int flags, const double* p, double* out) override {
        // Refusing other flag values also proves that ApplyGyro passes its flags through: with the
        // wrong ones nothing would move.
        if (flags != 0x2 || p[0] > 0.9) return false;
        out[0] = p[0] * 0.5 + 0.1;
        out[1] = p[1] * 0.5 - 0.2;
        return true;
    }
    void SourceBounds(double& a, double& b, double& c, double& d) override { a = b = -1, c = d = 1; }
    int MapToSource(const double* p, double* out) override { return out[0] = p[0], out[1] = p[1], 1; }
    void CentreAndDerivatives(double* p, double* dx, double* dy) override {
        p[0] = p[1] = dx[1] = dy[0] = 0;
        dx[0] = dy[1] = 1;
    }
};

struct HalfSeams : FramePrepSeams {
    std::unique_ptr<PrepWarp> MakeWarp(const FramePrepSettings&, int, int, int, int) override {
        return std::make_unique<HalfWarp>();
    }
};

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
            // Tracker 0 has x = -0.89 here and must end at -0.345; mapping track and key one after
            // the other would give -0.0725.
            scene.SetKey(t, 1, keyAtTrack, 1);  // equal to the track: mapped once
            const double own[2] = {0.05 * i - 1, 0.4};
            scene.SetKey(t, 2, own, 1);
            if (i % 7 == 0) scene.TrackerAccess::Lock(t, 1);
        }
        SetFramePrepSeams(&seams);
    }
    void TearDown() override {
        // The seams object is a member of this fixture, so the global pointer to it must be
        // cleared before the fixture is destroyed.
        SetFramePrepSeams(nullptr);
        trackerscene::TrackerSceneTest::TearDown();
    }
    static double Track(int i, int k) { return -0.9 + 0.046 * i + 0.01 * k; }
    // Narrows to float before and after the mapping, which lets the checks compare exactly instead
    // of within a tolerance.
    static float Half(double v, double shift) { return float(double(float(v)) * 0.5 + shift); }

    void ExpectMapped() {
        for (int t = 0; t < kTrackers; ++t) {
            EXPECT_EQ(scene.IsLocked(t), t % 7 == 0 ? 1 : 0);
            for (int k = 0; k < kFrames; ++k) {
                double xy[2], fom;
                scene.GetTrackAtFrame(t, k, xy, &fom, 1);
                if (t % 5 == 1 && k == 2) continue;
                const double x = Track(t, k);
                // Tracker 39 alone crosses the limit: 0.894 at frame 0 is mapped, 0.904 at frame 1
                // is not.
                if (float(x) > 0.9f) {
                    EXPECT_EQ(float(xy[0]), float(x));  // no image: position kept, status 1
                    continue;
                }
                EXPECT_EQ(float(xy[0]), Half(x, 0.1)) << t << " " << k;
                EXPECT_EQ(float(xy[1]), Half(-0.3 + 0.01 * t, -0.2)) << t << " " << k;
            }
            double key[2];
            scene.GetKeyPos(key, t, scene.FindKey(t, 1), 1);
            if (float(Track(t, 1)) <= 0.9f) {
                EXPECT_EQ(float(key[0]), Half(Track(t, 1), 0.1)) << t;
            }
            // A key on its own is mapped alone; without an image it is left as it is.
            scene.GetKeyPos(key, t, scene.FindKey(t, 2), 1);
            // Tracker 38 sits on the limit and is still mapped, because 0.9 as a float is slightly
            // below 0.9 as a double.
            const bool inside = float(0.05 * t - 1) <= 0.9f;
            EXPECT_EQ(float(key[0]), inside ? Half(0.05 * t - 1, 0.1) : float(0.05 * t - 1)) << t;
            EXPECT_EQ(float(key[1]), inside ? Half(0.4, -0.2) : 0.4f) << t;
        }
    }
    HalfSeams seams;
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
