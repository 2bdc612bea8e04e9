#include "tracking/trackstep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "tests/shot/frameviewfixture.h"
#include "tests/support/movingtexture.h"
#include "tracking/patterncache.h"
#include "tracking/prediction.h"
#include "tracking/searchtracker.h"

namespace {

// The history statuses as the step returns them.
constexpr int kOff = int(TrackStatus::Off);
constexpr int kLost = int(TrackStatus::Lost);
constexpr int kTracked = int(TrackStatus::Tracked);
constexpr int kKeyed = int(TrackStatus::Keyed);
constexpr int kOnBorder = int(TrackStatus::OnBorder);

constexpr int kW = 96, kH = 72;

// A texture moving a known sub-pixel step a frame; a Pattern Match tracker keyed at frame 2 at
// pixel (40, 30), 15 pixels wide, searched 8 pixels each way, refined 4 times with Lanczos-3.
struct TrackStepTest : frameviewfixture::FrameViewTest {
    void SetUp() override {
        FrameViewTest::SetUp();
        if (!SubpixLanczos2F) DetectCpuFeatures(), BuildSubpixKernelTables();  // the core's start-up builds them once
        scene->trackerServices = &services;
        const std::filesystem::path file = dir / "moving.png";
        std::ofstream(file) << "x";
        reader = new MovingTextureReader(file.c_str(), kW, kH, 20, 12.0);
        ReaderPool::Get().Put(reader);
        scene->SetImageFileName(s, file.c_str());
        scene->RebuildShotCaches();
        scene->SetSupvFilterSize(s, 4);
        scene->SetSupvFilterMode(s, 2);
        scene->SuspendUndo();
        int cam = -1;
        scene->CreateCamera(cam);
        scene->Objects().SetShot(cam, s);
        scene->Trackers().Create(t, cam);
        scene->ResetCache();
        scene->Trackers().SetEnabledFrom(t, 0, 1);
        const double size[2] = {14.0 / kW, 14.0 / kH}, search[2] = {16.0 / kW, 16.0 / kH};
        scene->Trackers().SetSizeDefault(t, size);
        scene->Trackers().SetSearchSizeDefault(t, search);
        Key(2, 40, 30);
    }
    static double Nx(double px) { return (px + 0.5) * 2 / kW - 1; }
    static double Ny(double py) { return (py + 0.5) * 2 / kH - 1; }
    void Key(int f, double px, double py) {
        const double xy[2] = {Nx(px), Ny(py)};
        scene->Trackers().SetKey(t, f, xy, 1);
    }
    SnHist History(int f) {
        SnHist h;
        scene->GetRaw(&h, int(sizeof h), tables::kTrackers, t, trackerattr::kHistory, f);
        return h;
    }

    PatternCacheServices services;
    MovingTextureReader* reader = nullptr;
    int t = -1;
};

// Every path of the step, one case each: what it returns and stores.
TEST_F(TrackStepTest, StatusOfEveryPath) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(TrackStepTest&)> setup;
        int frame, status;
    };
    auto sizes = [](double a, double b) {
        return [=](TrackStepTest& x) {
            const double size[2] = {a, 14.0 / kH}, search[2] = {b, 16.0 / kH};
            x.scene->Trackers().SetSizeDefault(x.t, size);
            x.scene->Trackers().SetSearchSizeDefault(x.t, search);
        };
    };
    const Case cases[] = {
        {"tracked", [](TrackStepTest&) {}, 3, kTracked},
        {"disabled", [](TrackStepTest& x) { x.scene->Trackers().SetEnabledFrom(x.t, 3, 0); }, 3, kOff},
        {"keyed", [](TrackStepTest& x) { x.Key(3, 41, 30); }, 3, kKeyed},
        {"no earlier key", [](TrackStepTest&) {}, 1, kLost},
        {"neural net", [](TrackStepTest& x) { x.scene->Trackers().SetType(x.t, TrackerType::NeuralNet); }, 3, kLost},
        {"size not a number", sizes(nan, 16.0 / kW), 3, kLost},
        {"huge size", sizes(1e300, 16.0 / kW), 3, kLost},
        {"negative size", sizes(-0.1, 16.0 / kW), 3, kLost},
        {"search size not a number", sizes(14.0 / kW, nan), 3, kLost},
        {"filter size 1000 counts 1", [](TrackStepTest& x) { x.scene->SetSupvFilterSize(x.s, 1000); }, 3, kTracked},
        {"channel 9 counts RGB", [](TrackStepTest& x) { x.scene->Trackers().SetImageChannel(x.t, 9); }, 3, kTracked},
        {"leaves the image", [](TrackStepTest& x) { x.Key(2, 8, 30); }, 3, kOff},
        {"cliffhanger is searched",
         [](TrackStepTest& x) {
             x.Key(2, 8, 30);
             x.scene->Trackers().SetCliffhanger(x.t, 1);
             x.scene->SetSupvFilterSize(x.s, 1);  // the upsampler's taps would reach past the edge
         },
         3, kTracked},
        {"key spacing not reached", [](TrackStepTest& x) { x.scene->Trackers().SetKeyEvery(x.t, 2); }, 3, kTracked},
        {"key spacing reached", [](TrackStepTest& x) { x.scene->Trackers().SetKeyEvery(x.t, 1); }, 3, kKeyed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(*this);
        unsigned keys = 0;
        ASSERT_EQ(TrackerTrackFrame(*scene, t, 2, &keys, nullptr, 0), kKeyed);
        EXPECT_EQ(TrackerTrackFrame(*scene, t, c.frame, &keys, nullptr, 0), c.status);
        const SnHist h = History(c.frame);
        EXPECT_EQ(h.status, c.status);
        EXPECT_EQ(keys, std::string(c.name) == "key spacing reached" ? 1u : 0u);
        if (c.status == kLost || c.status == kOff) {
            EXPECT_EQ(h.x, 0.0f);
            EXPECT_EQ(h.fom, 0.0f);
        }
        if (c.status == kKeyed) {
            EXPECT_GE(scene->Trackers().FindKey(t, c.frame), 0);
        }
        if (std::string(c.name) == "leaves the image") {
            EXPECT_FALSE(scene->Trackers().IsEnabledAtFrame(t, 4));
        }
        if (std::string(c.name) == "tracked") {
            // The texture moved by the reader's step between frames 2 and 3.
            EXPECT_NEAR((h.x + 1) * kW / 2 - 0.5, 40 + reader->ShiftX(3) - reader->ShiftX(2), 0.05);
            EXPECT_NEAR((h.y + 1) * kH / 2 - 0.5, 30 + reader->ShiftY(3) - reader->ShiftY(2), 0.05);
            EXPECT_GT(h.fom, 0.0f);
        }
        TearDown();
    }
    SetUp();
}

// Pixel position of the feature keyed at frame 2 as it stands at frame f.
struct Feature {
    const MovingTextureReader& r;
    double X(int f) const { return 40 + r.ShiftX(f) - r.ShiftX(2); }
    double Y(int f) const { return 30 + r.ShiftY(f) - r.ShiftY(2); }
};

// The blend with the search from the key ahead: searched from the key behind alone (blend off)
// the step gives p1, from the key ahead alone (the tracker made backward) p2; with the blend
// the step stores (p1 - p2) w + p2 for w = |f - I| / min(|I - h|, E + 1), and nothing past E.
TEST_F(TrackStepTest, BlendWithTheKeyAhead) {
    const Feature at{*reader};
    scene->SetMotionKind(s, int(TrackingMode::ExistingTrack));  // predicted on the feature
    struct Case {
        int ahead, frame;
        double w;  // negative: no blend
    } const cases[] = {
        {19, 16, 3.0 / 6.0},  // keys 17 apart, blend distance 5: min(17, 6) = 6
        {19, 14, 5.0 / 6.0},
        {19, 13, -1},       // 6 frames from the key ahead
        {6, 3, 3.0 / 4.0},  // keys 4 apart: min(4, 6) = 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // The key ahead sits off the feature, so the search from it lands beside p1.
        Key(c.ahead, at.X(c.ahead) + 1.5, at.Y(c.ahead) - 1.0);
        auto step = [&](int backward, int blend) {
            scene->Trackers().SetBackward(t, backward);
            scene->Trackers().SetEnabledFrom(t, backward ? 19 : 0, 1);
            scene->Trackers().SetBlendDistance(t, blend);
            const double xy[2] = {Nx(at.X(c.frame)), Ny(at.Y(c.frame))};
            scene->Trackers().SetTrackAtFrame(t, c.frame, kTracked, xy, 0.0, 1);
            EXPECT_EQ(TrackerTrackFrame(*scene, t, c.frame, nullptr, nullptr, 0), kTracked);
            return History(c.frame);
        };
        const SnHist p1 = step(0, 0), p2 = step(1, 0), blended = step(0, 5);
        ASSERT_GT(std::fabs(p1.x - p2.x), 1.0 / kW);
        const double w = c.w < 0 ? 1.0 : c.w;
        EXPECT_NEAR(blended.x, (double(p1.x) - p2.x) * w + p2.x, 1e-6);
        EXPECT_NEAR(blended.y, (double(p1.y) - p2.y) * w + p2.y, 1e-6);
        EXPECT_NEAR(blended.fom, (double(p1.fom) - p2.fom) * w + p2.fom, 1e-6);
        scene->Trackers().DeleteKey(t, scene->Trackers().FindKey(t, c.ahead));
    }
}

// The refinement window spans 1.75 pixels each way around the coarse match; a match on its
// border is searched once more in a window twice as wide, whose result stands. With the
// prediction 5 or 6 pixels off (3 pixels of search) the wider window reaches the feature; at 8
// it still ends on its border.
TEST_F(TrackStepTest, BorderRefinementIsRetriedInADoubledWindow) {
    const Feature at{*reader};
    const int f = 16;
    scene->SetLightInvariant(s, 0);
    scene->SetMotionKind(s, int(TrackingMode::ExistingTrack));
    const double search[2] = {6.0 / kW, 6.0 / kH};
    scene->Trackers().SetSearchSizeDefault(t, search);
    for (double d : {5.0, 6.0, 8.0}) {
        SCOPED_TRACE(d);
        const double xy[2] = {Nx(at.X(f) + d), Ny(at.Y(f))};
        scene->Trackers().SetTrackAtFrame(t, f, kTracked, xy, 0.0, 1);
        const int status = TrackerTrackFrame(*scene, t, f, nullptr, nullptr, 0);
        const SnHist h = History(f);
        const double px = (h.x + 1) * kW / 2 - 0.5, py = (h.y + 1) * kH / 2 - 0.5;
        if (d < 8) {
            EXPECT_EQ(status, kTracked);
            EXPECT_NEAR(px, at.X(f), 0.05);
            EXPECT_NEAR(py, at.Y(f), 0.05);
        } else {
            EXPECT_EQ(status, kOnBorder);
            EXPECT_GT(px, at.X(f) + 1);
        }
    }
}

// A first search whose best match stays on the border of its doubled refinement window, with a
// good search from the key ahead: the position is the second search's alone, the status 23.
TEST_F(TrackStepTest, BorderFirstSearchTakesTheSecondWhole) {
    const Feature at{*reader};
    const int f = 16, ahead = 19;
    scene->SetLightInvariant(s, 0);
    scene->SetMotionKind(s, int(TrackingMode::ExistingTrack));
    const double search[2] = {6.0 / kW, 6.0 / kH};  // 3 pixels each way
    scene->Trackers().SetSearchSizeDefault(t, search);
    // Predicted 8 pixels right of the feature, where the key ahead's pattern lands.
    Key(ahead, at.X(ahead) + 8, at.Y(ahead));
    auto step = [&](int backward, int blend) {
        scene->Trackers().SetBackward(t, backward);
        scene->Trackers().SetEnabledFrom(t, backward ? 19 : 0, 1);  // enabled towards its direction
        scene->Trackers().SetBlendDistance(t, blend);
        const double xy[2] = {Nx(at.X(f) + 8), Ny(at.Y(f))};
        scene->Trackers().SetTrackAtFrame(t, f, kTracked, xy, 0.0, 1);
        return TrackerTrackFrame(*scene, t, f, nullptr, nullptr, 0);
    };
    ASSERT_EQ(step(0, 0), kOnBorder);  // from the key behind: the feature lies beyond the window
    ASSERT_EQ(step(1, 0), kTracked);   // from the key ahead
    const SnHist second = History(f);
    EXPECT_EQ(step(0, 5), kOnBorder);
    const SnHist h = History(f);
    EXPECT_EQ(h.status, kOnBorder);
    EXPECT_EQ(h.x, second.x);
    EXPECT_EQ(h.y, second.y);
    EXPECT_EQ(h.fom, second.fom);
}

// A locked tracker answers its stored status and nothing is written; a spline-filled frame
// takes the fill instead of a search.
TEST_F(TrackStepTest, LockedAndSplineFilledFrames) {
    ASSERT_EQ(TrackerTrackFrame(*scene, t, 2, nullptr, nullptr, 0), kKeyed);
    scene->Trackers().Lock(t, 1);
    EXPECT_EQ(TrackerTrackFrame(*scene, t, 3, nullptr, nullptr, 0), scene->Trackers().GetStatusAtFrame(t, 3));
    EXPECT_EQ(History(3).status, 0);
    scene->Trackers().Lock(t, 0);
    scene->Trackers().SetInterpolatedFrom(t, 3, 1);
    Key(6, 46, 30);
    EXPECT_EQ(TrackerTrackFrame(*scene, t, 4, nullptr, nullptr, 0), kTracked);
    const SnHist h = History(4);
    EXPECT_EQ(h.status, kTracked);
    EXPECT_NEAR((h.x + 1) * kW / 2 - 0.5, 43, 1e-3);  // on the line from the key at 2 to the key at 6
    EXPECT_EQ(History(3).status, 0);                  // one frame filled
}

}  // namespace
