#include "tracking/trackstep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/cpufeatures.h"
#include "tests/shot/frameviewfixture.h"
#include "tests/support/movingtexture.h"
#include "tracking/kernels/subpixkernels.h"
#include "tracking/patterncache.h"
#include "tracking/searchtracker.h"

namespace {

using namespace trackstatus;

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
        scene->ObjectAccess::SetShot(cam, s);
        scene->TrackerAccess::Create(t, cam);
        scene->ResetCache();
        scene->TrackerAccess::SetEnabledFrom(t, 0, 1);
        const double size[2] = {14.0 / kW, 14.0 / kH}, search[2] = {16.0 / kW, 16.0 / kH};
        scene->TrackerAccess::SetSizeDefault(t, size);
        scene->TrackerAccess::SetSearchSizeDefault(t, search);
        Key(2, 40, 30);
    }
    static double Nx(double px) { return (px + 0.5) * 2 / kW - 1; }
    static double Ny(double py) { return (py + 0.5) * 2 / kH - 1; }
    void Key(int f, double px, double py) {
        const double xy[2] = {Nx(px), Ny(py)};
        scene->TrackerAccess::SetKey(t, f, xy, 1);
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
            x.scene->TrackerAccess::SetSizeDefault(x.t, size);
            x.scene->TrackerAccess::SetSearchSizeDefault(x.t, search);
        };
    };
    const Case cases[] = {
        {"tracked", [](TrackStepTest&) {}, 3, kTracked},
        {"disabled", [](TrackStepTest& x) { x.scene->TrackerAccess::SetEnabledFrom(x.t, 3, 0); }, 3, kOff},
        {"keyed", [](TrackStepTest& x) { x.Key(3, 41, 30); }, 3, kKeyed},
        {"no earlier key", [](TrackStepTest&) {}, 1, kLost},
        {"neural net", [](TrackStepTest& x) { x.scene->TrackerAccess::SetType(x.t, 5); }, 3, kLost},
        {"size not a number", sizes(nan, 16.0 / kW), 3, kLost},
        {"huge size", sizes(1e300, 16.0 / kW), 3, kLost},
        {"negative size", sizes(-0.1, 16.0 / kW), 3, kLost},
        {"search size not a number", sizes(14.0 / kW, nan), 3, kLost},
        {"filter size 1000 counts 1", [](TrackStepTest& x) { x.scene->SetSupvFilterSize(x.s, 1000); }, 3, kTracked},
        {"channel 9 counts RGB", [](TrackStepTest& x) { x.scene->TrackerAccess::SetImageChannel(x.t, 9); }, 3,
         kTracked},
        {"leaves the image", [](TrackStepTest& x) { x.Key(2, 8, 30); }, 3, kOff},
        {"cliffhanger is searched",
         [](TrackStepTest& x) {
             x.Key(2, 8, 30);
             x.scene->TrackerAccess::SetCliffhanger(x.t, 1);
             x.scene->SetSupvFilterSize(x.s, 1);  // the upsampler's taps would reach past the edge
         },
         3, kTracked},
        {"key spacing not reached", [](TrackStepTest& x) { x.scene->TrackerAccess::SetKeySpacing(x.t, 2); }, 3,
         kTracked},
        {"key spacing reached", [](TrackStepTest& x) { x.scene->TrackerAccess::SetKeySpacing(x.t, 1); }, 3, kKeyed},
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
            EXPECT_GE(scene->TrackerAccess::FindKey(t, c.frame), 0);
        }
        if (std::string(c.name) == "leaves the image") {
            EXPECT_FALSE(scene->TrackerAccess::IsEnabledAtFrame(t, 4));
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

// A locked tracker answers its stored status and nothing is written; a spline-filled frame
// takes the fill instead of a search.
TEST_F(TrackStepTest, LockedAndSplineFilledFrames) {
    ASSERT_EQ(TrackerTrackFrame(*scene, t, 2, nullptr, nullptr, 0), kKeyed);
    scene->TrackerAccess::Lock(t, 1);
    EXPECT_EQ(TrackerTrackFrame(*scene, t, 3, nullptr, nullptr, 0), scene->TrackerAccess::GetStatusAtFrame(t, 3));
    EXPECT_EQ(History(3).status, 0);
    scene->TrackerAccess::Lock(t, 0);
    scene->TrackerAccess::SetInterpolatedFrom(t, 3, 1);
    Key(6, 46, 30);
    EXPECT_EQ(TrackerTrackFrame(*scene, t, 4, nullptr, nullptr, 0), kTracked);
    const SnHist h = History(4);
    EXPECT_EQ(h.status, kTracked);
    EXPECT_NEAR((h.x + 1) * kW / 2 - 0.5, 43, 1e-3);  // on the line from the key at 2 to the key at 6
    EXPECT_EQ(History(3).status, 0);                  // one frame filled
}

}  // namespace
