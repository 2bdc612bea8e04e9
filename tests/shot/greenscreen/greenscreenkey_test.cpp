// The chroma key: its arithmetic on known colours, the nominal colour, the coverage box, the
// feature filter and the settings derived from a picked colour or from a whole frame.

#include "shot/greenscreen/greenscreenkey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "image/bufferfactory.h"
#include "scene/shotseams.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotframes.h"
#include "tests/support/fakereader.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

using Painter = std::function<void(int x, int y, uint16_t* rgb)>;

// A reader of one 16-bit frame painted by a function of the pixel.
struct PaintedReader : FakeReader {
    PaintedReader(const char* file, int w, int h, Painter paint)
        : FakeReader(file), w(w), h(h), paint(std::move(paint)) {}
    int Width() override { return w; }
    int Height() override { return h; }
    ImgBuffer* ReadFrame(int, const FrameReadSettings*) override {
        ImgBuffer* image = NewImgBuffer(w, h, 1, 1);
        std::vector<uint16_t> row(size_t(w) * 4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) paint(x, y, &row[size_t(x) * 4]);
            image->WriteRow16Rgba(0, y, w, row.data());
        }
        return image;
    }
    int w, h;
    Painter paint;
};

struct GreenScreenKeyTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        InstallShotFrameSources();
        ReaderPool::Get().Clear();
    }
    void TearDown() override {
        scene.reset();
        SetShotSeams(nullptr);
        ReaderPool::Get().Clear();
        ShotTest::TearDown();
    }
    // Gives the shot a frame of w x h painted by paint.
    void Frame(int w, int h, Painter paint) {
        const fs::path p = dir / "frame.png";
        std::ofstream(p) << "x";
        ReaderPool::Get().Put(new PaintedReader(p.c_str(), w, h, std::move(paint)));
        scene->SetImageFileName(s, p.c_str());
        scene->SetBitsPerChannel(s, 1);  // the painted frames are 16-bit; 8-bit output would round them
        scene->SetEndFrame(s, 0);
        scene->RebuildShotCaches();
    }
    GreenScreenKey Key(double scale) {
        GreenScreenKey key;
        key.Setup(*scene, s, scale);
        key.SetupArea();
        return key;
    }
    TempFolder temp{"qv_greenkey"};
    fs::path dir = temp.Path();
};

TEST_F(GreenScreenKeyTest, DefaultKeyTakesGreenAndNotBlueOrWhite) {
    const GreenScreenKey key = Key(256);
    EXPECT_TRUE(key.IsKey(0, 255, 0));
    EXPECT_FALSE(key.IsKey(0, 0, 255));
    EXPECT_FALSE(key.IsKey(255, 255, 255));
    EXPECT_FALSE(key.IsKey(0, 0, 0));
    EXPECT_NEAR(key.wG * 255, 0.498, 1e-3);
    EXPECT_NEAR(key.pR * 0 + key.pG * 255 + key.pB * 0, 0.939, 1e-3);
    EXPECT_NEAR(key.pB * 255, -0.470, 1e-3);
    int r, g, b;
    key.GetKeyColor(r, g, b);
    EXPECT_EQ(r, 91);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 91);
    // The same colour on 16-bit samples.
    EXPECT_TRUE(Key(65536).IsKey(0, 65280, 0));
}

TEST_F(GreenScreenKeyTest, EyedropperOnPureGreen) {
    scene->SetGreenScreenRadius(s, 7);
    SetKeyFromColor(*scene, s, 0x0000FF00);
    EXPECT_NEAR(scene->GetGreenScreenHue(s), -135, 1e-12);
    EXPECT_NEAR(scene->GetGreenScreenLuma(s), 0, 1e-15);
    EXPECT_NEAR(scene->GetGreenScreenChroma(s), 2 * std::sqrt(8.0 / 9.0) - 1, 1e-12);  // 0.8856
    EXPECT_EQ(scene->GetGreenScreenRadius(s), 7);
    // Dark colours take half their value instead of a negative one.
    SetKeyFromColor(*scene, s, 0x00101010);
    EXPECT_NEAR(scene->GetGreenScreenLuma(s), (64.0 / 1020) / 2, 1e-15);
    EXPECT_NEAR(scene->GetGreenScreenChroma(s), 0, 1e-15);
}

TEST_F(GreenScreenKeyTest, CoverageCountsTheClippedBox) {
    // 1681 pixels in a 41 x 41 box; 75 % needs 1261 key pixels.
    constexpr int W = 101, H = 101;
    Rgba16Plane plane;
    plane.width = W;
    plane.height = H;
    plane.stride = (W + 3) & ~3;
    plane.pixels.assign(size_t(plane.stride) * H * 4, 0);
    const auto paintKeyPixels = [&](int n) {
        std::fill(plane.pixels.begin(), plane.pixels.end(), 0);
        for (int i = 0; i < n; ++i) {
            const int x = 30 + i % 41, y = 30 + i / 41;
            plane.pixels[(size_t(y) * plane.stride + x) * 4 + 1] = 65280;
        }
    };
    const GreenScreenKey key = Key(65536);
    ASSERT_EQ(key.radiusX, 20);
    ASSERT_EQ(key.coverage, 0.75);
    // The centre of pixel (50, 50).
    const double x = (50 + 0.5) / W * 2 - 1, y = (50 + 0.5) / H * 2 - 1;
    paintKeyPixels(1261);
    EXPECT_TRUE(key.CoverageTest(x, y, plane));
    paintKeyPixels(1260);
    EXPECT_FALSE(key.CoverageTest(x, y, plane));

    // At the corner only columns and rows 0-20 count: 21 x 21 = 441 pixels, 331 needed.
    std::fill(plane.pixels.begin(), plane.pixels.end(), 0);
    for (int i = 0; i < 331; ++i) plane.pixels[(size_t(i / 21) * plane.stride + i % 21) * 4 + 1] = 65280;
    EXPECT_TRUE(key.CoverageTest(-1, -1, plane));
    plane.pixels[1] = 0;
    EXPECT_FALSE(key.CoverageTest(-1, -1, plane));

    // Outside the image, or nowhere at all, the test fails.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {-3.0, 3.0, nan, 1e300}) EXPECT_FALSE(key.CoverageTest(bad, 0, plane)) << bad;
}

TEST_F(GreenScreenKeyTest, FilterKeepsFeaturesOnTheScreenAndUpdatesTheHistogram) {
    // Left half green, right half grey.
    Frame(200, 100, [](int x, int, uint16_t* p) {
        p[0] = x < 100 ? 0 : 30000;
        p[1] = x < 100 ? 65280 : 30000;
        p[2] = x < 100 ? 0 : 30000;
    });
    scene->SetGreenScreenRadius(s, 5);
    std::vector<BlipRec> features(5);
    const float xs[5] = {0.9f, -0.5f, 0.5f, -0.6f, 0.6f};
    const uint16_t strength[5] = {100, 200, 30000, 640, 64};
    for (int i = 0; i < 5; ++i) {
        features[size_t(i)].x = xs[i];
        features[size_t(i)].y = 0;
        features[size_t(i)].merit = strength[i];
    }
    int histogram[kStrengthBuckets] = {};
    for (const BlipRec& f : features) ++histogram[StrengthBucket(f.merit)];
    ASSERT_EQ(StrengthBucket(30000), 383);

    // The first feature is before the new ones: it stays although it is off the screen.
    FilterFeaturesByKey(*scene, s, 0, features, 1, histogram);
    ASSERT_EQ(features.size(), 3u);
    EXPECT_EQ(features[0].x, 0.9f);
    EXPECT_EQ(features[1].x, -0.5f);
    EXPECT_EQ(features[2].x, -0.6f);
    EXPECT_EQ(histogram[383], 0);
    EXPECT_EQ(histogram[1], 1);  // 64 dropped, 100 before the new ones kept
    EXPECT_EQ(histogram[10], 1);
    EXPECT_EQ(histogram[3], 1);
}

TEST_F(GreenScreenKeyTest, ProposalFindsTheScreenHue) {
    // A green frame with a red stripe: the hue of green, thresholds half its luma and chroma.
    Frame(96, 64, [](int x, int, uint16_t* p) {
        const bool red = x < 8;
        p[0] = red ? 60000 : 4000;
        p[1] = red ? 4000 : 50000;
        p[2] = 4000;
    });
    ProposeKeySettings(*scene, s, 0);
    const double r = 4000, g = 50000, b = 4000;
    const double y = (r + 2 * g + b) / 262144.0, u = (r / 65536 - y) * 4 / 3, v = (b / 65536 - y) * 4 / 3;
    EXPECT_EQ(scene->GetGreenScreenHue(s), std::nearbyint(std::atan2(v, u) * 57.29577951308232));
    EXPECT_NEAR(scene->GetGreenScreenLuma(s), y / 2, 1e-12);
    EXPECT_NEAR(scene->GetGreenScreenChroma(s), std::sqrt(u * u + v * v) / 2, 1e-12);
}

TEST_F(GreenScreenKeyTest, GreyFrameProposesHueZero) {
    Frame(50, 40, [](int x, int y, uint16_t* p) { p[0] = p[1] = p[2] = uint16_t(1000 * ((x + y) % 7)); });
    ProposeKeySettings(*scene, s, 0);
    EXPECT_EQ(scene->GetGreenScreenHue(s), 0);
    EXPECT_NEAR(scene->GetGreenScreenChroma(s), 0, 1e-15);
    EXPECT_GT(scene->GetGreenScreenLuma(s), 0);
}

}  // namespace
