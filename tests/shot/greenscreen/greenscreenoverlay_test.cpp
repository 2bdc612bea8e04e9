// The greenscreen jobs over whole frames: overlay blending and checker cells, the matte
// copy, the matte written into masks and second images, and parallel runs against serial.

#include "shot/greenscreen/greenscreenoverlay.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "platform/cpufeatures.h"
#include "scene/shotseams.h"
#include "settings/uicolor.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotframes.h"
#include "tests/support/fakereader.h"
#include "tests/support/forcedavx2.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

// 8-bit colours per pixel: R, G, B.
using Painter = std::function<void(int x, int y, uint8_t* rgb)>;

// Serves frames that a test paints as 8-bit R, G, B but hands them out as 16-bit images. The
// fixture puts such a reader into the pool under a file name, points the shot at that name and
// rebuilds the caches; the greenscreen jobs then fetch frame 0 through the shot. Expected values
// can so be written as plain bytes, while the row tests further down bypass the frames and feed
// the kernels directly.
struct RgbReader : FakeReader {
    RgbReader(const char* file, int w, int h, Painter paint) : FakeReader(file), w(w), h(h), paint(std::move(paint)) {}
    int Width() override { return w; }
    int Height() override { return h; }
    ImgBuffer* ReadFrame(int, const FrameReadSettings*) override {
        ImgBuffer* image = NewImgBuffer(w, h, 1, 1);
        std::vector<uint16_t> row(size_t(w) * 4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Not initialised, so a painter has to set all three bytes.
                uint8_t rgb[3];
                paint(x, y, rgb);
                // Multiplying by 257 repeats the byte in both halves of the sample: 200 becomes
                // 51400 (0xC8C8) and 255 becomes 65535, so the high byte is the painted value. The
                // fourth sample stays 0.
                for (int c = 0; c < 3; ++c) row[size_t(x) * 4 + size_t(c)] = uint16_t(rgb[c] * 257);
            }
            image->WriteRow16Rgba(0, y, w, row.data());
        }
        return image;
    }
    int w, h;
    Painter paint;
};

constexpr uint8_t kKey[3] = {0, 200, 0};
// Three different values, so exchanged red and blue would show; in kKey both are 0 and would hide
// it.
constexpr uint8_t kGrey[3] = {90, 100, 110};

struct OverlayTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        InstallShotFrameSources();
        ReaderPool::Get().Clear();
    }
    // The scene goes first, while the seams and pooled readers that its caches were set up with
    // still exist; the base class tears down last.
    void TearDown() override {
        scene.reset();
        SetShotSeams(nullptr);
        ReaderPool::Get().Clear();
        ShotTest::TearDown();
    }
    // The counter gives each call a file name of its own, so a test that calls this twice gets a
    // separate reader for each frame. The caches are rebuilt last, once the name and the one-frame
    // range are set.
    void Frame(int w, int h, Painter paint) {
        const fs::path p = dir / ("frame" + std::to_string(++frames) + ".png");
        std::ofstream(p) << "x";
        ReaderPool::Get().Put(new RgbReader(p.c_str(), w, h, std::move(paint)));
        scene->SetImageFileName(s, p.c_str());
        scene->SetEndFrame(s, 0);
        scene->RebuildShotCaches();
    }
    // Key pixels left of column split, grey to the right.
    void SplitFrame(int w, int h, int split) {
        // With split equal to w the condition holds in each column and the whole frame is key.
        Frame(w, h, [split](int x, int, uint8_t* p) {
            for (int c = 0; c < 3; ++c) p[c] = x < split ? kKey[c] : kGrey[c];
        });
    }
    // R, G, B of the picture's pixel (x, y), y counted from the top.
    static std::array<int, 3> Pixel(const BmpImage& image, int x, int y) {
        // Rows are stored bottom up, so the top row y = 0 is found at index lastRow. Bytes lie in
        // B, G, R order and are turned round on return. Holds for 3-byte pixels only; the 32-bit
        // matte copy is read by hand in its test.
        const uint8_t* p = image.pixels + size_t(image.lastRow - y) * size_t(image.stride) + size_t(x) * 3;
        return {p[2], p[1], p[0]};
    }
    // Red is the low byte: 0x0000FF00 gives {0, 255, 0}.
    static std::array<int, 3> Rgb(uint32_t colour) {
        return {int(colour & 0xFF), int(colour >> 8 & 0xFF), int(colour >> 16 & 0xFF)};
    }
    TempFolder temp{"qv_greenoverlay"};
    fs::path dir = temp.Path();
    int frames = 0;
};

TEST_F(OverlayTest, OpacityWeightsTheCheckerColours) {
    struct Case {
        double opacity;
        int c;
    };
    // The fraction, clamped; halves go to even.
    const Case cases[] = {{0.5, 128}, {1, 256}, {0, 0}, {1.5, 256}, {-0.2, 0}, {std::nan(""), 0}, {2.5 / 256, 2}};
    // 2.5 / 256 is exact in binary, so the weight is a true tie at 2.5 and has to give 2; rounding
    // halves up would give 3.
    for (const Case& k : cases) EXPECT_EQ(GreenScreenOpacityWeight(k.opacity), k.c) << k.opacity;
}

TEST_F(OverlayTest, HalfOpacityBlendsKeyPixelsWithTheChecker) {
    // Columns 0-31 are key, which covers one cell of each checker colour in the top row at 16
    // pixels a cell.
    SplitFrame(64, 32, 32);
    scene->greenScreenAlpha = 0.5;
    BmpImage out = GreenScreenOverlay(*scene, s, 0, 0);
    ASSERT_NE(out.pixels, nullptr);
    ASSERT_EQ(out.width, 64);
    const auto first = Rgb(uint32_t(UIColor(292))), second = Rgb(uint32_t(UIColor(293)));
    // Pixel (0, 0) lies in a first-colour cell, (16, 0) in a second-colour one.
    const auto a = Pixel(out, 0, 0), b = Pixel(out, 16, 0);
    for (int c = 0; c < 3; ++c) {
        // Both shares are cut to whole numbers before they are added. Green keeps 200 * 128 / 256
        // = 100, and a checker byte of 255 would add 127, not 127.5.
        EXPECT_EQ(a[size_t(c)], kKey[c] * 128 / 256 + (first[size_t(c)] * 128 >> 8)) << c;
        EXPECT_EQ(b[size_t(c)], kKey[c] * 128 / 256 + (second[size_t(c)] * 128 >> 8)) << c;
    }
    // Subtracting the checker's share leaves the picture's share as a literal 100, independent of
    // the configured colours.
    EXPECT_EQ(a[1] - (first[1] * 128 >> 8), 100);
    // Grey is not key and stays.
    EXPECT_EQ(Pixel(out, 40, 5), (std::array<int, 3>{kGrey[0], kGrey[1], kGrey[2]}));
    out.Free();
}

TEST_F(OverlayTest, FullOpacityShowsTheCheckerAlone) {
    SplitFrame(64, 32, 32);
    // Opacity 1 is weight 256, which leaves nothing of the picture in key pixels: the checker
    // colours have to come out exactly, with no rounding loss.
    scene->greenScreenAlpha = 1;
    BmpImage out = GreenScreenOverlay(*scene, s, 0, 0);
    ASSERT_NE(out.pixels, nullptr);
    EXPECT_EQ(Pixel(out, 0, 0), Rgb(uint32_t(UIColor(292))));
    EXPECT_EQ(Pixel(out, 16, 0), Rgb(uint32_t(UIColor(293))));
    // The colour depends on the parity of cell column plus cell row: one step right or down
    // changes it, and the diagonal step to (16, 16) brings the first colour back.
    EXPECT_EQ(Pixel(out, 0, 16), Rgb(uint32_t(UIColor(293))));
    EXPECT_EQ(Pixel(out, 16, 16), Rgb(uint32_t(UIColor(292))));
    EXPECT_EQ(Pixel(out, 63, 31), (std::array<int, 3>{kGrey[0], kGrey[1], kGrey[2]}));
    out.Free();
}

TEST_F(OverlayTest, CheckerCellsFollowWidthAndPixelAspect) {
    struct Case {
        int width, size;
    };
    // Pairs on both sides of each limit: the size doubles at 3840 and again at 8192, and 4096 lies
    // inside the middle range.
    const Case sizes[] = {{1920, 16}, {3839, 16}, {3840, 32}, {4096, 32}, {8191, 32}, {8192, 64}};
    for (const Case& k : sizes) EXPECT_EQ(GreenScreenCheckerSize(k.width), k.size) << k.width;

    // A 4096-wide frame: 32-pixel cells along a row.
    SplitFrame(4096, 4, 4096);
    scene->greenScreenAlpha = 1;
    BmpImage wide = GreenScreenOverlay(*scene, s, 0, 0);
    ASSERT_NE(wide.pixels, nullptr);
    const auto first = Rgb(uint32_t(UIColor(292))), second = Rgb(uint32_t(UIColor(293)));
    // With equal colours the position checks below would pass without any cells, so the test stops
    // here in that case.
    ASSERT_NE(first, second);
    // Columns 31 and 32 straddle the first border; column 64 shows that the pattern returns after
    // two cells.
    EXPECT_EQ(Pixel(wide, 31, 0), first);
    EXPECT_EQ(Pixel(wide, 32, 0), second);
    EXPECT_EQ(Pixel(wide, 64, 0), first);
    wide.Free();

    // Pixel aspect 2 (aspect 4 at 64 x 32): cells 16 wide and 32 rows tall.
    SplitFrame(64, 64, 64);
    // The frame is 64 x 64, so its width-to-height ratio is 1 and an image aspect of 2.0 is also
    // the pixel aspect. 64 rows leave room for two cells of 32.
    scene->SetAspect(s, 2.0);
    ASSERT_DOUBLE_EQ(scene->GetPixelAspect(s), 2.0);
    BmpImage tall = GreenScreenOverlay(*scene, s, 0, 0);
    ASSERT_NE(tall.pixels, nullptr);
    // Rows 31 and 32 bracket the stretched border, columns 15 and 16 the unchanged one.
    EXPECT_EQ(Pixel(tall, 0, 31), first);
    EXPECT_EQ(Pixel(tall, 0, 32), second);
    EXPECT_EQ(Pixel(tall, 15, 0), first);
    EXPECT_EQ(Pixel(tall, 16, 0), second);
    tall.Free();
}

// The two outputs have opposite senses: the matte-only overlay paints key pixels white, while the
// copy keeps the picture's colours and gives key pixels alpha 0 and the rest 255.
TEST_F(OverlayTest, MatteOnlyAndTheMatteCopy) {
    SplitFrame(20, 6, 10);
    BmpImage matte = GreenScreenOverlay(*scene, s, 0, 1);
    ASSERT_NE(matte.pixels, nullptr);
    EXPECT_EQ(Pixel(matte, 3, 2), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(Pixel(matte, 13, 2), (std::array<int, 3>{0, 0, 0}));
    // Row padding is written too.
    EXPECT_EQ(matte.stride, 60);
    matte.Free();

    BmpImage copy = MatteScreenOverlay(*scene, s, 0);
    ASSERT_NE(copy.pixels, nullptr);
    ASSERT_EQ(copy.header.biBitCount, 32);
    // The top row is the last one stored. Pixels are B, G, R, alpha, so offset 12 * 4 is column
    // 12, right of the split at 10.
    const uint8_t* top = copy.pixels + size_t(copy.lastRow) * size_t(copy.stride);
    EXPECT_EQ(top[0], kKey[2]);
    EXPECT_EQ(top[1], kKey[1]);
    EXPECT_EQ(top[3], 0);
    EXPECT_EQ(top[12 * 4 + 0], kGrey[2]);
    EXPECT_EQ(top[12 * 4 + 2], kGrey[0]);
    EXPECT_EQ(top[12 * 4 + 3], 255);
    copy.Free();
}

// IsKey is the reference: each row function has to give its answer pixel by pixel, for 8-bit and
// 16-bit rows. The AVX2 forms are compared with the baseline rows when the processor has them,
// which ties them to IsKey as well.
TEST_F(OverlayTest, RowTestsMatchThePixelTest) {
    DetectCpuFeatures();
    const bool avx2 = (CpuFeatures() & kCpuAvx2) != 0;
    uint32_t seed = 12345;
    // A fixed seed with 32-bit wraparound gives the same pixels on each run, so a failure can be
    // repeated.
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    struct Settings {
        double luma, chroma, hue, tolerance;
    };
    const Settings settings[] = {{0.375, 0.25, -135, 10}, {0, 0, 0, 180}, {0.1, 0.05, 40, 35}, {0.9, 0.9, -180, 1}};
    int keyed8 = 0, keyed16 = 0;
    for (const Settings& k : settings) {
        scene->SetGreenScreenLuma(s, k.luma);
        scene->SetGreenScreenChroma(s, k.chroma);
        scene->SetGreenScreenHue(s, k.hue);
        scene->SetGreenScreenHueTolerance(s, k.tolerance);
        GreenScreenKey key8, key16;
        // The second figure is the sample range, 256 or 65536, so both keys apply the same
        // thresholds to samples of different depth.
        key8.Setup(*scene, s, 256);
        key16.Setup(*scene, s, 65536);
        // Lengths 0 to 40 one by one, then 77, 114 and so on up to 299. The short ones reach the
        // empty row and the various leftovers after whole vectors, the long ones the main loop.
        for (int count = 0; count <= 300; count += count < 40 ? 1 : 37) {
            std::vector<uint8_t> bgr(size_t(count) * 3);
            std::vector<uint16_t> rgba(size_t(count) * 4);
            for (int i = 0; i < count; ++i) {
                // Greens near the thresholds as well as anything at all.
                const uint32_t v = next();
                // True for three values in four. Those get blue and red of 0-63 and green of
                // 128-255; the rest take any bytes.
                const bool greenish = (v & 3) != 0;
                bgr[size_t(i) * 3] = uint8_t(greenish ? (v >> 8) & 63 : v >> 8);
                bgr[size_t(i) * 3 + 1] = uint8_t(greenish ? 128 + ((v >> 16) & 127) : v >> 16);
                bgr[size_t(i) * 3 + 2] = uint8_t(greenish ? (v >> 24) & 63 : v >> 24);
                // Each channel draws a number of its own. A shift of 18 leaves 14 bits, so red and
                // blue of greenish pixels stay below 16384, while green uses the full 16 bits.
                for (int c = 0; c < 4; ++c)
                    rgba[size_t(i) * 4 + size_t(c)] = uint16_t(next() >> (greenish && c != 1 ? 18 : 16));
            }
            // One byte more than the row, preset to 9. Mask bytes are 0 or 1, so a 9 can't be
            // mistaken for an answer, and comparing whole vectors also checks that byte.
            std::vector<uint8_t> a(size_t(count) + 1, 9), b(size_t(count) + 1, 9), c(size_t(count) + 1, 9),
                d(size_t(count) + 1, 9);
            KeyRowBgr8(key8, bgr.data(), count, a.data());
            KeyRowRgba16(key16, rgba.data(), count, c.data());
            if (avx2) {
                KeyRowBgr8Avx2(key8, bgr.data(), count, b.data());
                KeyRowRgba16Avx2(key16, rgba.data(), count, d.data());
                EXPECT_EQ(a, b) << count;
                EXPECT_EQ(c, d) << count;
                std::vector<uint8_t> e(size_t(count) * 4 + 1, 9), f(size_t(count) * 4 + 1, 9);
                // The mask just computed is an input here; the output has four bytes a pixel,
                // again with one guard byte.
                MatteRowBgra(bgr.data(), a.data(), count, e.data());
                MatteRowBgraAvx2(bgr.data(), a.data(), count, f.data());
                EXPECT_EQ(e, f) << count;
            }
            for (int i = 0; i < count; ++i) {
                const uint8_t* p = &bgr[size_t(i) * 3];
                const uint16_t* q = &rgba[size_t(i) * 4];
                // IsKey takes R, G, B: the 8-bit row is stored B, G, R and is read backwards, the
                // 16-bit row is already in that order.
                ASSERT_EQ(a[size_t(i)], key8.IsKey(p[2], p[1], p[0]) ? 1 : 0) << count << " " << i;
                ASSERT_EQ(c[size_t(i)], key16.IsKey(q[0], q[1], q[2]) ? 1 : 0) << count << " " << i;
                keyed8 += a[size_t(i)];
                keyed16 += c[size_t(i)];
            }
            EXPECT_EQ(a[size_t(count)], 9);  // nothing written past the row
            EXPECT_EQ(c[size_t(count)], 9);
        }
    }
    // Both answers occur often.
    EXPECT_GT(keyed8, 1000);
    EXPECT_GT(keyed16, 500);
}

TEST_F(OverlayTest, WideKeyAndOverlayRowsMatchTheirReferences) {
    DetectCpuFeatures();
    const bool avx2 = (CpuFeatures() & kCpuAvx2) != 0;
    uint32_t seed = 777;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    scene->SetGreenScreenLuma(s, 0.1);
    scene->SetGreenScreenChroma(s, 0.05);
    scene->SetGreenScreenHue(s, 40);
    scene->SetGreenScreenHueTolerance(s, 35);
    GreenScreenKey key16;
    key16.Setup(*scene, s, 65536);
    int keyed = 0;
    // Single steps up to 70, then 111, 152 and so on up to 275.
    for (int count = 0; count <= 300; count += count < 70 ? 1 : 41) {
        std::vector<uint8_t> bgr(size_t(count) * 3), colours(size_t(count) * 3);
        std::vector<uint16_t> rgba(size_t(count) * 4, 0);
        for (int i = 0; i < count; ++i) {
            const uint32_t v = next();
            const bool greenish = (v & 3) != 0;
            const uint8_t p[3] = {uint8_t(greenish ? (v >> 8) & 63 : v >> 8),
                                  uint8_t(greenish ? 128 + ((v >> 16) & 127) : v >> 16),
                                  uint8_t(greenish ? (v >> 24) & 63 : v >> 24)};
            for (int c = 0; c < 3; ++c) {
                bgr[size_t(i) * 3 + size_t(c)] = p[c];
                // The index 2 - c turns B, G, R into R, G, B, and 257 widens the byte, so both
                // rows hold the same colours and one key has to give the same mask for both.
                rgba[size_t(i) * 4 + size_t(2 - c)] = uint16_t(p[c] * 257);
                colours[size_t(i) * 3 + size_t(c)] = uint8_t(next() >> 24);
            }
        }
        // 8-bit rows keyed as 16-bit samples give the 16-bit rows' mask.
        std::vector<uint8_t> m16(size_t(count) + 1, 9), a(size_t(count) + 1, 9), b(size_t(count) + 1, 9);
        KeyRowRgba16(key16, rgba.data(), count, m16.data());
        KeyRowBgr8As16(key16, bgr.data(), count, a.data());
        EXPECT_EQ(a, m16) << count;
        if (avx2) {
            KeyRowBgr8As16Avx2(key16, bgr.data(), count, b.data());
            EXPECT_EQ(b, m16) << count;
        }
        for (int i = 0; i < count; ++i) keyed += m16[size_t(i)];
        // Without the guard byte: from here on the mask is input only.
        const std::vector<uint8_t> mask(m16.begin(), m16.begin() + count);

        // The overlay bytes against their per-byte definition, over the edge weights.
        for (const int keep : {0, 1, 127, 128, 255, 256}) {
            std::vector<uint8_t> want(size_t(count) * 3 + 1, 9), base(want.size(), 9), vec(want.size(), 9);
            // The colours are added unweighted and the sum is cut to a byte, so it wraps instead
            // of saturating: 200 at keep 255 gives 199, and adding 100 makes 299, stored as 43.
            // The row functions have to wrap in the same way. Non-key bytes are copied unchanged.
            for (size_t k = 0; k < size_t(count) * 3; ++k)
                want[k] = mask[k / 3] ? uint8_t((bgr[k] * keep >> 8) + colours[k]) : bgr[k];
            OverlayRowBgr(bgr.data(), mask.data(), colours.data(), keep, count, base.data());
            EXPECT_EQ(base, want) << count << " " << keep;
            if (avx2) {
                OverlayRowBgrAvx2(bgr.data(), mask.data(), colours.data(), keep, count, vec.data());
                EXPECT_EQ(vec, want) << count << " " << keep;
            }
        }
        std::vector<uint8_t> want(size_t(count) * 3 + 1, 9), base(want.size(), 9), vec(want.size(), 9);
        // One mask byte widens to three output bytes, 0xFF for key and 0 otherwise.
        for (size_t k = 0; k < size_t(count) * 3; ++k) want[k] = mask[k / 3] ? 0xFF : 0;
        SelectRowBgr(mask.data(), count, base.data());
        EXPECT_EQ(base, want) << count;
        if (avx2) {
            SelectRowBgrAvx2(mask.data(), count, vec.data());
            EXPECT_EQ(vec, want) << count;
        }
    }
    EXPECT_GT(keyed, 1000);
}

TEST_F(OverlayTest, KeyRowsAtTheLumaThreshold) {
    // Only the luma decides: thresholds on and between the sums R + 2G + B of the pixels, and
    // the ends; also weights that are not powers of two.
    DetectCpuFeatures();
    // The vector forms are checked directly against IsKey here, so without AVX2 there is nothing
    // to run.
    if (!(CpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "no AVX2";
    const int count = 512;
    std::vector<uint8_t> bgr(size_t(count) * 3, 0);
    // Red is the low bit of x and green the remaining bits, so R + 2G + B equals x: pixel 383 has
    // R = 1 and G = 191. The row thus holds each sum from 0 to 511 once.
    for (int x = 0; x < count; ++x) {
        bgr[size_t(x) * 3 + 2] = uint8_t(x & 1);
        bgr[size_t(x) * 3 + 1] = uint8_t(x >> 1);
    }
    const double inf = std::numeric_limits<double>::infinity();
    // In units of that sum: -1 lies below the whole row, 383.5 between two neighbouring pixels,
    // 384 exactly on one and 512 just above the last. The infinite and NaN thresholds have to
    // agree with IsKey too.
    const double steps[] = {-1, 0, 0.5, 1, 100, 383.5, 384, 510.5, 511, 512, 1e9, inf, std::nan("")};
    for (const bool wide : {false, true}) {
        for (const bool powerOfTwo : {true, false}) {
            GreenScreenKey key;
            key.Setup(*scene, s, wide ? 65536 : 256);
            if (!powerOfTwo) key.wG = key.wR * 2.5f;
            // These two limits take the chroma and hue tests out of play, so a wrong mask byte can
            // only come from the luma comparison.
            key.chromaMin = -std::numeric_limits<float>::infinity();
            key.sinTolerance = std::numeric_limits<float>::infinity();
            const int scale = wide ? 257 : 1;
            for (const double t : steps) {
                // The wide form runs a second time with the threshold raised by half a 16-bit
                // step, a position whole samples can't reach; the 8-bit form repeats the same
                // threshold.
                for (const double extra : {0.0, wide ? 0.5 : 0.0}) {
                    // Multiplying by the red weight turns a sum into a luma. For the wide form the
                    // sum is first scaled by 257 like the samples.
                    key.lumaMin = float(key.wR * (t * scale + extra));
                    std::vector<uint8_t> got(static_cast<size_t>(count));
                    (wide ? KeyRowBgr8As16Avx2 : KeyRowBgr8Avx2)(key, bgr.data(), count, got.data());
                    for (int x = 0; x < count; ++x) {
                        const uint8_t* p = &bgr[size_t(x) * 3];
                        // The reference gets the widened samples when the row function treats
                        // bytes as 16-bit samples.
                        ASSERT_EQ(got[size_t(x)], key.IsKey(scale * p[2], scale * p[1], scale * p[0]) ? 1 : 0)
                            << wide << powerOfTwo << " " << t << " " << x;
                    }
                }
            }
        }
    }
}

// The alpha job is called with a camera, not a shot, so the fixture adds a camera and ties it to
// the shot that holds the key settings.
struct AlphaTest : OverlayTest {
    void SetUp() override {
        OverlayTest::SetUp();
        scene->CreateCamera(cam);
        scene->SetShot(cam, s);
    }
    // 8 x 2, key in the left half.
    static ImgBuffer* Image() {
        ImgBuffer* image = NewImgBuffer(8, 2, 1, 1);
        std::vector<uint16_t> row(8 * 4, 0);
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c) row[size_t(x) * 4 + size_t(c)] = uint16_t((x < 4 ? kKey[c] : kGrey[c]) * 257);
        for (int y = 0; y < 2; ++y) image->WriteRow16Rgba(0, y, 8, row.data());
        return image;
    }
    // Reads through the image's own accessor, so callers need not know how the mask plane is laid
    // out.
    static std::vector<uint8_t> MaskRow(ImgBuffer* image, int y) {
        std::vector<uint8_t> row(size_t(image->Width()));
        image->ReadMaskRow(0, y, image->Width(), row.data());
        return row;
    }
    int cam = -1;
};

TEST_F(AlphaTest, MatteIntoTheMaskPlane) {
    ImgBuffer* image = Image();
    // Without a second image the matte goes into the image's own mask, which is allocated on the
    // way: key gives 0, the rest 255.
    SetGrnScrnAlpha(*scene, cam, 0, image, nullptr, 0);
    ASSERT_NE(image->Mask(), nullptr);
    for (int y = 0; y < 2; ++y) EXPECT_EQ(MaskRow(image, y), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}));
    image->Release();
}

TEST_F(AlphaTest, CombineKeepsTheExistingMask) {
    ImgBuffer* image = Image();
    image->AllocMask(1);
    // 128 tells combining from replacing: a plain matte would put 255 into the right half.
    const std::vector<uint8_t> half(8, 128);
    for (int y = 0; y < 2; ++y) image->WriteMaskRow(0, y, 8, half.data());
    SetGrnScrnAlpha(*scene, cam, 0, image, nullptr, 1);
    EXPECT_EQ(MaskRow(image, 1), (std::vector<uint8_t>{0, 0, 0, 0, 128, 128, 128, 128}));
    image->Release();

    // Combining onto an image without a mask starts from full coverage in a plane of its own.
    ImgBuffer* bare = Image();
    SetGrnScrnAlpha(*scene, cam, 0, bare, nullptr, 1);
    ASSERT_NE(bare->Mask(), nullptr);
    EXPECT_EQ(MaskRow(bare, 0), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}));
    bare->Release();
}

TEST_F(AlphaTest, SecondImageTakesTheMatteAsGrey) {
    ImgBuffer* image = Image();
    ImgBuffer* second = NewImgBuffer(8, 2, 1, 1);
    SetGrnScrnAlpha(*scene, cam, 0, image, second, 0);
    // With a second image given, the first one gets no mask at all.
    EXPECT_EQ(image->Mask(), nullptr);
    std::vector<uint16_t> row(8 * 4);
    second->ReadRow16Rgba(0, 1, 8, row.data());
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[2], 0);
    // Column 5 is grey in the source, so its matte is full scale in the 16-bit samples.
    EXPECT_EQ(row[5 * 4 + 0], 65535);
    EXPECT_EQ(row[5 * 4 + 1], 65535);
    // A second image too small for the rows is left alone.
    ImgBuffer* small = NewImgBuffer(4, 2, 1, 1);
    SetGrnScrnAlpha(*scene, cam, 0, image, small, 0);
    small->Release();
    second->Release();
    image->Release();
}

TEST_F(AlphaTest, EightBitImagesGiveTheMatteOfTheirSixteenBitSamples) {
    // 8-bit images take a path of their own; a 16-bit copy of the same pixels takes the
    // general one, with the processor's AVX2 bit forced either way.
    constexpr int w = 301, h = 40;  // more rows than one quantum of the server
    // Servers are never stopped; this one lives as long as the process.
    static ParallelServer* server = new ParallelServer(3);
    uint32_t seed = 4242;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    ImgBuffer* colour8 = NewImgBuffer(w, h, 0, 0);
    ImgBuffer* grey8 = NewMono24(w, h, nullptr);
    std::vector<uint8_t> bgr(size_t(w) * 3);
    std::vector<uint16_t> rgba(size_t(w) * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t v = next();
            // Three pixels in four get green of 160-223 with blue and red of 0-31, so key and
            // non-key pixels alternate irregularly along the rows.
            const bool key = (v & 3) != 0;
            bgr[size_t(x) * 3] = uint8_t(key ? (v >> 8) & 31 : v >> 8);
            bgr[size_t(x) * 3 + 1] = uint8_t(key ? 160 + ((v >> 16) & 63) : v >> 16);
            bgr[size_t(x) * 3 + 2] = uint8_t(key ? (v >> 24) & 31 : v >> 24);
        }
        colour8->WriteRow8(0, y, w, bgr.data());
        grey8->WriteRow8(0, y, w, bgr.data());
    }
    // Reads the 8-bit image through the 16-bit accessor, so the copy holds exactly the samples the
    // general path would see. The caller releases the copy.
    const auto sixteen = [&](ImgBuffer* eight) {
        ImgBuffer* copy = NewImgBuffer(w, h, 1, 1);
        for (int y = 0; y < h; ++y) {
            eight->ReadRow16Rgba(0, y, w, rgba.data());
            copy->WriteRow16Rgba(0, y, w, rgba.data());
        }
        return copy;
    };
    const auto masks = [&](ImgBuffer* image) {
        std::vector<uint8_t> all;
        for (int y = 0; y < h; ++y) {
            const std::vector<uint8_t> row = MaskRow(image, y);
            all.insert(all.end(), row.begin(), row.end());
        }
        return all;
    };
    std::vector<uint8_t> start(static_cast<size_t>(w));
    // Steps of 7 wrapping at 256: 0, 7, 14 up to 252, then 3. Neighbouring columns differ, so a
    // shifted or skipped column shows when combining.
    for (size_t i = 0; i < start.size(); ++i) start[i] = uint8_t(i * 7);
    for (const bool on : {true, false}) {
        forcedavx2::Force(on);
        for (ImgBuffer* eight : {colour8, grey8}) {
            ImgBuffer* wide = sixteen(eight);
            for (const int combine : {0, 1}) {
                for (ImgBuffer* image : {eight, wide}) {
                    image->AllocMask(1);
                    // Both images start each pass from the same mask, since the runs before have
                    // written over it.
                    for (int y = 0; y < h; ++y) image->WriteMaskRow(0, y, w, start.data());
                }
                SetGrnScrnAlpha(*scene, cam, 0, eight, nullptr, combine);
                SetGrnScrnAlpha(*scene, cam, 0, wide, nullptr, combine);
                const std::vector<uint8_t> got = masks(eight), want = masks(wide);
                EXPECT_EQ(got, want) << on << " " << combine;
                if (eight == colour8) {
                    // About three quarters of the colour image is key, so zeros have to fill more
                    // than half the plane; this guards against two equal but empty results.
                    EXPECT_GT(std::count(want.begin(), want.end(), 0), w * h / 2);
                    // When combining, 7 can only survive at non-key pixels in columns 1 and 257,
                    // where the starting mask holds it; otherwise non-key pixels are 255.
                    EXPECT_GT(std::count(want.begin(), want.end(), combine ? 7 : 255), 0);
                }
                // Workers each keying their own rows give the same plane.
                for (int y = 0; y < h; ++y) eight->WriteMaskRow(0, y, w, start.data());
                SetGrnScrnAlpha(*scene, cam, 0, eight, nullptr, combine, server);
                EXPECT_EQ(masks(eight), want) << on << " " << combine;
            }
            // The matte as grey into a second image.
            ImgBuffer* second8 = NewImgBuffer(w, h, 1, 1);
            ImgBuffer* second16 = NewImgBuffer(w, h, 1, 1);
            SetGrnScrnAlpha(*scene, cam, 0, eight, second8, 0);
            SetGrnScrnAlpha(*scene, cam, 0, wide, second16, 0);
            std::vector<uint16_t> a(size_t(w) * 4), b(size_t(w) * 4);
            for (int y = 0; y < h; ++y) {
                second8->ReadRow16Rgba(0, y, w, a.data());
                second16->ReadRow16Rgba(0, y, w, b.data());
                EXPECT_EQ(a, b) << on << " " << y;
            }
            second8->Release();
            second16->Release();
            wide->Release();
        }
    }
    forcedavx2::Restore();
    colour8->Release();
    grey8->Release();
}

TEST_F(OverlayTest, ParallelRunsGiveTheSerialBytes) {
    // Servers are never stopped; this one lives as long as the process.
    static ParallelServer* server = new ParallelServer(4);
    // Key blocks of 7 x 5 pixels alternate with a gradient, so both kinds of pixel occur across
    // the frame, and 97 rows can't be split evenly among workers.
    Frame(300, 97, [](int x, int y, uint8_t* p) {
        const bool key = ((x / 7) ^ (y / 5)) & 1;
        for (int c = 0; c < 3; ++c) p[c] = key ? kKey[c] : uint8_t(x + y + c);
    });
    // 0.37 * 256 = 94.72 rounds to weight 95, so the blend has real rounding in it, unlike at one
    // half.
    scene->greenScreenAlpha = 0.37;
    for (int matte = 0; matte < 2; ++matte) {
        BmpImage serial = GreenScreenOverlay(*scene, s, 0, matte),
                 parallel = GreenScreenOverlay(*scene, s, 0, matte, server);
        ASSERT_NE(parallel.pixels, nullptr);
        EXPECT_EQ(std::memcmp(serial.pixels, parallel.pixels, size_t(serial.stride) * 97), 0) << matte;
        serial.Free();
        parallel.Free();
    }
    BmpImage serial = MatteScreenOverlay(*scene, s, 0), parallel = MatteScreenOverlay(*scene, s, 0, server);
    EXPECT_EQ(std::memcmp(serial.pixels, parallel.pixels, size_t(serial.stride) * 97), 0);
    serial.Free();
    parallel.Free();

    int cam = -1;
    scene->CreateCamera(cam);
    scene->SetShot(cam, s);
    ImgBuffer* a = GetFrameImage(*scene, s, 0);
    // Cloned before the first call; afterwards the copy would carry the finished mask and the
    // second run would prove nothing.
    ImgBuffer* b = a->Clone();
    SetGrnScrnAlpha(*scene, cam, 0, a, nullptr, 0);
    SetGrnScrnAlpha(*scene, cam, 0, b, nullptr, 0, server);
    // Both planes have to exist before they are compared as 97 rows of 300 bytes.
    ASSERT_TRUE(a->Mask() && b->Mask());
    EXPECT_EQ(std::memcmp(a->Mask(), b->Mask(), 300 * 97), 0);
    a->Release();
    b->Release();
}

}  // namespace
