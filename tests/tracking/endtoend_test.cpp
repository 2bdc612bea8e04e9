#include <gtest/gtest.h>

#include <cmath>

#include "tests/tracking/movingshot.h"
#include "tracking/searchtracker.h"
#include "tracking/trackdrivers.h"

namespace {

constexpr int kFrames = 30;

// A 1920 x 1080 texture of sinusoids with periods of 6 to 25 pixels moving along a known
// sub-pixel path; 100 trackers keyed at frame 0 and tracked over 30 frames by the driver. The
// error of every tracked position against the path, as a root mean square and the worst frame.
struct EndToEndTest : movingshot::MovingShotTest {
    void SetUp() override {
        // The searches are spread over workers as the core runs them; the histories do not
        // depend on the worker count.
        ParallelServer::Start(4);
        SetUpShot(1920, 1080, kFrames, 6.0);
    }

    struct Errors {
        double rms = 0, worst = 0;
        int lost = 0;
    };
    Errors Track(int type, int size, int mode, int invariant = 0) {
        scene->SetLightInvariant(s, invariant);
        scene->SetSupvFilterSize(s, size);
        scene->SetSupvFilterMode(s, mode);
        IntVec list;
        for (int i = 0; i < 100; ++i) {
            const double px = 200 + 150 * (i % 10) + 0.3 * i, py = 150 + 80 * (i / 10) + 0.17 * i;
            const int t = NewTracker(0, px, py, 15, 20);
            scene->Trackers().SetType(t, TrackerType(type));
            list.Push(t);
            start.push_back({px, py});
        }
        for (int f = 0; f < kFrames; ++f) TrackTrackersAtFrame(*scene, f, &list);
        Errors e;
        double sum = 0;
        int n = 0;
        for (int i = 0; i < list.Count(); ++i)
            for (int f = 1; f < kFrames; ++f) {
                double xy[2];
                const int status = scene->Trackers().GetTrackAtFrame(list[i], f, xy, nullptr, 1);
                if ((status & 7) != 7) {
                    ++e.lost;
                    continue;
                }
                const double dx = Px(xy[0]) - (start[size_t(i)].x + reader->ShiftX(f) - reader->ShiftX(0));
                const double dy = Py(xy[1]) - (start[size_t(i)].y + reader->ShiftY(f) - reader->ShiftY(0));
                const double d2 = dx * dx + dy * dy;
                sum += d2, ++n;
                e.worst = std::max(e.worst, std::sqrt(d2));
            }
        e.rms = n ? std::sqrt(sum / n) : 1e9;
        return e;
    }
    std::vector<Vec2> start;
};

// Refined 4 and 8 times with Lanczos-3, and not refined.
TEST_F(EndToEndTest, PatternTrackersLanczos3x4) {
    const Errors e = Track(int(TrackerType::PatternMatch), 4, 2);
    EXPECT_EQ(e.lost, 0);
    EXPECT_LE(e.rms, 0.06);
    EXPECT_LE(e.worst, 0.15);
    std::printf("Lanczos3 x 4: rms %.4f px, worst %.4f px\n", e.rms, e.worst);
}

TEST_F(EndToEndTest, PatternTrackersLanczos3x8) {
    const Errors e = Track(int(TrackerType::PatternMatch), 8, 2);
    EXPECT_EQ(e.lost, 0);
    EXPECT_LE(e.rms, 0.03);
    std::printf("Lanczos3 x 8: rms %.4f px, worst %.4f px\n", e.rms, e.worst);
}

TEST_F(EndToEndTest, PatternTrackersNoResampling) {
    const Errors e = Track(int(TrackerType::PatternMatch), 1, 0);
    EXPECT_EQ(e.lost, 0);
    EXPECT_LE(e.rms, 0.25);
    std::printf("No resampling: rms %.4f px, worst %.4f px\n", e.rms, e.worst);
}

// Under a gain rising from 1 to 1.5 and a bias to +0.1 the lighting-invariant search holds.
TEST_F(EndToEndTest, LightingInvariantTrackersIgnoreTheLightChange) {
    TearDown();
    SetUpShot(1920, 1080, kFrames, 6.0, [](MovingTextureReader& r) {
        r.level = 0.35, r.contrast = 0.25;
        for (int f = 0; f < kFrames; ++f) {
            r.gain.push_back(1 + 0.5 * f / (kFrames - 1));
            r.bias.push_back(0.1 * f / (kFrames - 1));
        }
    });
    const Errors e = Track(int(TrackerType::PatternMatch), 4, 2, 1);
    EXPECT_EQ(e.lost, 0);
    EXPECT_LE(e.rms, 0.08);
    std::printf("lighting-invariant: rms %.4f px, worst %.4f px\n", e.rms, e.worst);
}

// Dark blobs moving along the path: black spot trackers stay on them.
TEST_F(EndToEndTest, SpotTrackersFollowMovingBlobs) {
    TearDown();
    SetUpShot(1920, 1080, kFrames, 6.0, [](MovingTextureReader& r) {
        for (int i = 0; i < 100; ++i) {
            r.blobX.push_back(200 + 150 * (i % 10) + 0.3 * i);
            r.blobY.push_back(150 + 80 * (i / 10) + 0.17 * i - r.ShiftY(0));  // where keyed at frame 0
        }
    });
    const Errors e = Track(int(TrackerType::BlackSpot), 4, 2);
    EXPECT_EQ(e.lost, 0);
    EXPECT_LE(e.rms, 0.1);
    std::printf("spots: rms %.4f px, worst %.4f px\n", e.rms, e.worst);
}

}  // namespace
