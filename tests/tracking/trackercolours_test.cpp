#include "tracking/trackercolours.h"

#include <gtest/gtest.h>

#include "tests/shot/frameviewfixture.h"

namespace {

using frameviewfixture::FrameViewTest;

// Every frame is the 64 x 48 colour ramp: R = 7x + y + 2, G = 2x + 5y + 1, B = x + 3y.
struct TrackerColourTest : FrameViewTest {
    void SetUp() override {
        FrameViewTest::SetUp();
        scene->SuspendUndo();
        scene->CreateCamera(cam);
        scene->SetI(s, tables::kObjects, cam, 2);  // the camera films the served shot
        scene->ResumeUndo();
        Serve(frameviewfixture::Colour8(64, 48));
    }
    int cam = -1;
    int TrackerAtPixel(double px, double py, int status = 7) {
        int t = -1;
        scene->SuspendUndo();
        scene->Trackers().Create(t, cam);
        scene->ResumeUndo();
        const double p[2] = {(px + 0.5) * 2 / 64 - 1, (py + 0.5) * 2 / 48 - 1};
        scene->SetEnabledFrom(t, 0, 1);
        scene->SetTrackAtFrame(t, 3, status, p, 0.0, 1);
        return t;
    }
};

TEST_F(TrackerColourTest, MeanOfTheBoxUnderEachTracker) {
    TrackerAtPixel(10, 20);      // the whole 3 x 3 box: the centre's colour
    TrackerAtPixel(0, 0);        // clipped to 2 x 2 at the corner
    TrackerAtPixel(66, 20);      // the box lies outside the image
    TrackerAtPixel(10, 20, 3);   // no valid position
    TrackerAtPixel(63.5, 47.4);  // rounds to the last pixel, halves to even
    DynArray<TrackerRgb> out;
    ASSERT_EQ(AverageTrackerColors(*scene, cam, 3, out, 0), 1);
    ASSERT_EQ(out.Count(), 5);
    const double k = 1.0 / 255;
    struct Want {
        double r, g, b;
    };
    const Want want[] = {{92 * k, 121 * k, 70 * k},
                         {6 * k, 4.5 * k, 2 * k},
                         {-1, -1, -1},
                         {-1, -1, -1},
                         // x 63.5 rounds to 64: column 63 alone, rows 46 and 47 (bytes wrap)
                         {233.5 * k, 103.5 * k, 202.5 * k}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(out[i].r, want[i].r, 1e-6) << i;
        EXPECT_NEAR(out[i].g, want[i].g, 1e-6) << i;
        EXPECT_NEAR(out[i].b, want[i].b, 1e-6) << i;
    }
}

// The items on workers give what they give inline.
TEST_F(TrackerColourTest, WorkersAndInlineAgree) {
    for (int i = 0; i < 13; ++i) TrackerAtPixel(4.0 * i + 0.3, 3.0 * i + 1.0, i % 5 == 4 ? 3 : 7);
    ImgBuffer* image = GetFrameImage(*scene, s, 3);
    ASSERT_NE(image, nullptr);
    DynArray<TrackerRgb> inlineOut, parallelOut;
    inlineOut.Resize(13);
    parallelOut.Resize(13);
    AverageTrackerColorTask one(*scene, cam, 3, image, inlineOut.Data(), 0);
    one.Run(0, 13, 0);
    // A server of its own, kept for the process as its threads never end.
    static ParallelServer* server = new ParallelServer(3);
    AverageTrackerColorTask many(*scene, cam, 3, image, parallelOut.Data(), 0);
    server->Execute(many, 0, 13, 4);
    image->Release();
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(parallelOut[i].r, inlineOut[i].r) << i;
        EXPECT_EQ(parallelOut[i].g, inlineOut[i].g) << i;
        EXPECT_EQ(parallelOut[i].b, inlineOut[i].b) << i;
        EXPECT_EQ(inlineOut[i].r < 0, i % 5 == 4) << i;
    }
}

TEST_F(TrackerColourTest, NoFrameOrNoTrackers) {
    DynArray<TrackerRgb> out;
    EXPECT_EQ(AverageTrackerColors(*scene, cam, 3, out, 0), 0);
    EXPECT_EQ(out.Count(), 0);
}

}  // namespace
