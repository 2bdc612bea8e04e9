#include "tracking/searchtracker.h"

#include <gtest/gtest.h>

#include <cstring>

#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "shot/views/samplepatch.h"
#include "tests/shot/frameviewfixture.h"
#include "tests/support/movingtexture.h"
#include "tracking/patterncache.h"
#include "tracking/patternsearch.h"

namespace {

using frameviewfixture::FrameViewTest;

TEST(RefinementRequestTest, WindowOfTheUpsampledSearch) {
    struct Case {
        int n;
        bool widened;
        double pixels;  // half range in pixels of the frame
    };
    const Case cases[] = {{4, false, 1.75}, {4, true, 3.5}, {8, false, 1.875}, {1, false, 1.0}};
    TrackSearchRequest request;
    request.width = 64;
    request.height = 48;
    request.searchSize = Vec2{0.5, 0.5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        request.filterSize = c.n;
        const TrackSearchRequest r = RefinementRequest(request, Vec2{0.25, -0.5}, c.widened);
        EXPECT_DOUBLE_EQ(r.searchSize.x * 0.5 * 64, c.pixels);
        EXPECT_DOUBLE_EQ(r.searchSize.y * 0.5 * 48, c.pixels);
        EXPECT_EQ(r.predicted.x, 0.25);
        EXPECT_EQ(r.predicted.y, -0.5);
    }
}

// A dark disc on a bright ground: the black spot search centres its window on it, the white
// one avoids it; the window weights stay in the cache until the size changes.
TEST(SpotWindowSearchTest, DarkestAndBrightestWindows) {
    RectRgba16* image = new RectRgba16(24, 20, ImgRect{0, 0, 24, 20});
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            const double r2 = (x - 11) * (x - 11) + (y - 9) * (y - 9);
            const uint16_t v = r2 <= 6.0 ? 2000 : 50000 + 300 * x;
            uint16_t* p = image->pixels + (y * image->stride + x) * 4;
            p[0] = p[1] = p[2] = v;
            p[3] = 0;
        }
    TrackerPatternCacheRec cache;
    Vec2 off;
    double fom = -1;
    EXPECT_EQ(SpotWindowSearch(*image, ImgRect{0, 0, 7, 7}, off, fom, 1, &cache), 1);
    EXPECT_NEAR(off.x, 8.0, 0.5);  // window centre on the disc, 11 - 3
    EXPECT_NEAR(off.y, 6.0, 0.5);
    EXPECT_GT(fom, 0.0);
    ASSERT_NE(cache.spotWeights, nullptr);
    EXPECT_EQ(cache.spotWidth, 7);
    EXPECT_EQ(cache.spotStride, 8);
    // Centre weight cos(0) = 65535; corners beyond the unit circle are 0.
    EXPECT_EQ(cache.spotWeights[3 * 8 + 3], 65535);
    EXPECT_EQ(cache.spotWeights[0], 0);
    const uint16_t* weights = cache.spotWeights;
    EXPECT_EQ(SpotWindowSearch(*image, ImgRect{0, 0, 7, 7}, off, fom, -1, &cache), 2);
    EXPECT_EQ(cache.spotWeights, weights);
    EXPECT_EQ(off.x, 16.0);  // brightest: the right edge of the ramp, on the border
    FreeSamplePatch(image);
}

struct SearchTrackerTest : FrameViewTest {
    void SetUp() override {
        FrameViewTest::SetUp();
        if (!SubpixLanczos2F) DetectCpuFeatures(), BuildSubpixKernelTables();  // the core's start-up builds them once
        scene->trackerServices = &services;
        scene->SuspendUndo();
        int cam = -1;
        scene->CreateCamera(cam);
        scene->Objects().SetShot(cam, s);
        scene->Trackers().Create(t, cam);
        scene->ResumeUndo();
        scene->ResetCache();
        Serve(frameviewfixture::Colour8(64, 48));
    }
    static Vec2 At(double px, double py) { return Vec2{(px + 0.5) * 2 / 64 - 1, (py + 0.5) * 2 / 48 - 1}; }
    TrackSearchRequest Request(int type, int n, int mode) {
        scene->SetSupvFilterSize(s, n);
        scene->SetSupvFilterMode(s, mode);
        TrackSearchRequest r;
        r.tracker = t;
        r.type = TrackerType(type);
        r.filterSize = n;
        r.filterMode = mode;
        r.shot = s;
        r.width = 64;
        r.height = 48;
        r.frame = 3;
        r.refFrame = 2;
        r.refPos = At(12, 20);  // where the colour ramps do not wrap
        r.predicted = At(14, 21);
        r.size = Vec2{7.0 / 64, 7.0 / 48};
        r.searchSize = Vec2{10.0 / 64, 10.0 / 48};
        r.slot = 1;
        return r;
    }

    PatternCacheServices services;
    int t = -1;
};

TEST_F(SearchTrackerTest, PatternMatchIsRefinedOnTheUpsampledFrame) {
    struct Case {
        int n, mode;
    };
    for (const Case c : {Case{1, 0}, Case{4, 0}, Case{4, 2}, Case{8, 1}}) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.mode);
        Vec2 pos;
        double fom = -1;
        ASSERT_EQ(SearchTrackerPattern(*scene, Request(0, c.n, c.mode), pos, fom), 1);
        // The same image every frame: the feature is where it was keyed.
        EXPECT_NEAR((pos.x + 1) * 32 - 0.5, 12.0, 0.02);
        EXPECT_NEAR((pos.y + 1) * 24 - 0.5, 20.0, 0.02);
        TrackerPatternCacheRec* rec = PatternCacheOf(*scene, t);
        ASSERT_NE(rec, nullptr);
        EXPECT_NE(rec->coarse[1], nullptr);
        EXPECT_EQ(rec->refine[1] != nullptr, c.n > 1);
    }
}

TEST_F(SearchTrackerTest, NeuralNetAndLostSearchesWriteNothing) {
    Vec2 pos{5, 5};
    double fom = 5;
    EXPECT_EQ(SearchTrackerPattern(*scene, Request(int(TrackerType::NeuralNet), 4, 0), pos, fom), 0);
    TrackSearchRequest lost = Request(0, 4, 0);
    lost.refPos = At(1, 20);
    EXPECT_EQ(SearchTrackerPattern(*scene, lost, pos, fom), 0);
    EXPECT_EQ(pos.x, 5.0);
    EXPECT_EQ(fom, 5.0);
}

// A dark disc on a grey ground, at the frame's centre (where pixels of the upsampled frame and
// of the frame place a point alike); black spot windows are 0.6 times the tracker's size in
// upsampled pixels, symmetric spot windows full size.
TEST_F(SearchTrackerTest, SpotTrackersCentreOnTheSpot) {
    ImgBuffer* image = NewGeneric24(64, 48, nullptr);
    std::vector<uint8_t> row(64 * 3);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const double r2 = (x - 31.5) * (x - 31.5) + (y - 23.5) * (y - 23.5);
            std::memset(&row[size_t(x) * 3], r2 <= 6.5 ? 20 : 200, 3);
        }
        image->WriteRow8(0, y, 64, row.data());
    }
    Serve(image);
    struct Case {
        TrackerType type;
        int window;  // 2 round(size scale 0.5 (4 (64 - 1) + 1)) + 1
    };
    for (const Case c : {Case{TrackerType::BlackSpot, 25}, Case{TrackerType::SymmetricSpot, 41}}) {
        SCOPED_TRACE(int(c.type));
        TrackSearchRequest r = Request(int(c.type), 4, 0);
        r.refPos = At(31.5, 23.5);
        r.predicted = At(32, 23);
        r.size = Vec2{10.0 / 64, 10.0 / 48};
        Vec2 pos;
        double fom = -1;
        ASSERT_GT(SearchTrackerPattern(*scene, r, pos, fom), 0);
        EXPECT_NEAR((pos.x + 1) * 32 - 0.5, 31.5, 0.05);
        EXPECT_NEAR((pos.y + 1) * 24 - 0.5, 23.5, 0.05);
        TrackerPatternCacheRec* rec = PatternCacheOf(*scene, t);
        ASSERT_NE(rec->refine[1], nullptr);
        EXPECT_EQ(rec->refine[1]->width, c.window);
        if (c.type == TrackerType::BlackSpot) {
            EXPECT_EQ(rec->spotWidth, c.window);
        }
    }
}

TEST_F(SearchTrackerTest, WorkerKeepsTheRefinementSearchImage) {
    TrackGeomCache geom;
    TrackSearchRequest r = Request(0, 4, 0);
    r.geom = &geom;
    Vec2 pos;
    double fom = -1;
    ASSERT_EQ(SearchTrackerPattern(*scene, r, pos, fom), 1);
    EXPECT_NE(geom.searchImage, nullptr);
}

// A dark disc 11 pixels left of the centre: the refinement places magnified pixel X at frame
// pixel X / n, as the sampler does, so the spot is found where it is and not pulled towards the
// centre. A Pattern Match tracker is not refined; a Neural Net one gets the neural code.
TEST_F(SearchTrackerTest, SpotRefineRecentresOffCentreSpots) {
    ImgBuffer* image = NewGeneric24(64, 48, nullptr);
    std::vector<uint8_t> row(64 * 3);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const double r2 = (x - 20.5) * (x - 20.5) + (y - 23.5) * (y - 23.5);
            std::memset(&row[size_t(x) * 3], r2 <= 6.5 ? 20 : 200, 3);
        }
        image->WriteRow8(0, y, 64, row.data());
    }
    Serve(image);
    scene->SetSupvFilterSize(s, 4);
    const double size[2] = {10.0 / 64, 10.0 / 48};
    scene->Trackers().SetSizeDefault(t, size);
    struct Case {
        TrackerType type;
        int result;
    };
    for (const Case c : {Case{TrackerType::BlackSpot, 1}, Case{TrackerType::SymmetricSpot, 1},
                         Case{TrackerType::PatternMatch, 0}, Case{TrackerType::NeuralNet, kNeuralSearchMissing}}) {
        SCOPED_TRACE(int(c.type));
        scene->Trackers().SetType(t, c.type);
        const Vec2 start = At(20.8, 23.3);
        Vec2 pos = start;
        double fom = -1;
        EXPECT_EQ(SpotRefine(*scene, t, 3, 1.0, pos, fom), c.result);
        if (c.result == 1) {
            EXPECT_NEAR((pos.x + 1) * 32 - 0.5, 20.5, 0.03);
            EXPECT_NEAR((pos.y + 1) * 24 - 0.5, 23.5, 0.03);
        } else {
            EXPECT_EQ(pos.x, start.x);
            EXPECT_EQ(fom, -1.0);
        }
    }
    // A window that does not fit the frame finds nothing.
    scene->Trackers().SetType(t, TrackerType::BlackSpot);
    Vec2 edge = At(1, 23.5);
    double fom = -1;
    EXPECT_EQ(SpotRefine(*scene, t, 3, 1.0, edge, fom), 0);
}

// The texture (periods 12 to 25 pixels) moves a known sub-pixel step between the reference
// frame and the searched one,
// which is also brighter by a gain of 1.5 and a bias of 0.1: the lighting-invariant search
// follows it, at the frame's resolution and refined on the upsampled frame.
TEST_F(SearchTrackerTest, LightingInvariantSearchIgnoresGainAndBias) {
    const std::filesystem::path file = dir / "moving.png";
    std::ofstream(file) << "x";
    auto* reader = new MovingTextureReader(file.c_str(), 64, 48, 20, 12.0);
    reader->level = 0.35, reader->contrast = 0.25;
    reader->gain.assign(20, 1.0);
    reader->bias.assign(20, 0.0);
    reader->gain[3] = 1.5, reader->bias[3] = 0.1;
    ReaderPool::Get().Put(reader);
    scene->SetImageFileName(s, file.c_str());
    scene->RebuildShotCaches();
    struct Case {
        int n, mode;
        double tolerance;
    };
    for (const Case c : {Case{1, 0, 0.3}, Case{4, 2, 0.06}, Case{8, 1, 0.06}}) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.mode);
        TrackSearchRequest r = Request(0, c.n, c.mode);
        r.lightingInvariant = 1;
        r.refPos = At(30, 22);
        const double dx = reader->ShiftX(3) - reader->ShiftX(2), dy = reader->ShiftY(3) - reader->ShiftY(2);
        r.predicted = At(31, 23);
        Vec2 pos;
        double fom = -1;
        ASSERT_GT(SearchTrackerPattern(*scene, r, pos, fom), 0);
        EXPECT_NEAR((pos.x + 1) * 32 - 0.5, 30 + dx, c.tolerance);
        EXPECT_NEAR((pos.y + 1) * 24 - 0.5, 22 + dy, c.tolerance);
        EXPECT_LT(fom, 0.01);
        TrackerPatternCacheRec* rec = PatternCacheOf(*scene, t);
        EXPECT_NE(rec->liCoarse[1], nullptr);
        EXPECT_EQ(rec->liRefine[1] != nullptr, c.n > 1);
    }
}

}  // namespace
