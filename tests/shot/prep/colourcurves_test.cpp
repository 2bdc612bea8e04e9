// The colour curves on frames, and their LUT export.
#include "shot/prep/colourcurves.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/colormap.h"
#include "image/lutfile.h"
#include "platform/cpufeatures.h"
#include "scene/tables.h"
#include "shot/sources/frameprepsettings.h"
#include "tests/support/commalocale.h"
#include "tests/support/forcedavx2.h"
#include "tests/support/prepimages.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;
using namespace prepimages;

namespace {

// Indices into curveIn and curveOut; 1 shifted left by the index is the curve's bit in the enable
// mask.
enum { kY = 0, kR = 1, kG = 2, kB = 3, kS = 4 };

// Curves from (x, y) points, range input 0..1 to output lo..hi.
FramePrepSettings Curves(std::initializer_list<std::pair<int, std::vector<std::pair<double, double>>>> curves,
                         double lo = 0.0, double hi = 1.0) {
    FramePrepSettings s;
    // Pairs of input and output bounds, low pair first. Swapping the middle two values would turn
    // the output limits into input limits.
    const double range[4] = {0.0, lo, 1.0, hi};
    for (int k = 0; k < 4; ++k) s.curveRange[k] = range[k];
    for (const auto& [k, points] : curves) {
        s.curveFlags |= 1 << k;
        for (auto [x, y] : points) {
            s.curveIn[k].Push(x);
            s.curveOut[k].Push(y);
        }
    }
    return s;
}

// Runs one pixel through the curves and returns it in the units of the depth: 0..255 for depth 0,
// 0..65535 for depth 1, plain floats for depth 3. At least one curve must be enabled, because with
// an empty mask the step returns its input and both Img holders would then own the same buffer.
std::array<double, 3> Apply(const FramePrepSettings& s, int depth, std::array<double, 3> rgb) {
    Img in(Make(depth, 1, 1, [&](int, int) { return rgb; }));
    int borrowed = 1;
    Img out(ApplyTonvaleCurves(0, in.get(), borrowed, s));
    return Pixel(out.get(), 0, 0);
}

TEST(TonvaleCurves, RedCurveHalvesRedOnly) {
    const auto s = Curves({{kR, {{0, 0}, {1, 0.5}}}});
    // The half rounds to the even neighbour 128, while green and blue must come back as the exact
    // bytes they went in as.
    EXPECT_EQ(Apply(s, 0, {1.0, 100 / 255.0, 7 / 255.0}), (std::array<double, 3>{128, 100, 7}));  // rint(127.5)
    const auto f = Apply(s, 3, {1.0, 0.4, 0.1});
    EXPECT_NEAR(f[0], 0.5, 1e-6);
    EXPECT_NEAR(f[1], 0.4, 1e-6);
}

TEST(TonvaleCurves, IdentityLumaCurveKeepsEightBitPixelsWithinOneStep) {
    const auto s = Curves({{kY, {{0, 0}, {1, 1}}}});
    for (int v = 0; v < 256; v += 5) {
        // Three unequal channels for nearly every v, for example 10, 245 and 70 for v = 10, so the
        // luma differs from the single channels.
        const std::array<double, 3> c{v / 255.0, (255 - v) / 255.0, ((v * 7) % 256) / 255.0};
        const auto out = Apply(s, 0, c);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[size_t(k)], std::round(c[size_t(k)] * 255), 1.0) << v << " " << k;
    }
}

TEST(TonvaleCurves, BlackPassesTheLumaCurveOnTheFloatPath) {
    const auto s = Curves({{kY, {{0, 0.3}, {1, 1}}}});
    // The curve sends 0 to 0.3, yet a black pixel must stay black instead of turning grey.
    EXPECT_EQ(Apply(s, 3, {0, 0, 0}), (std::array<double, 3>{0, 0, 0}));
    const auto brighter = Apply(s, 3, {0.2, 0.2, 0.2});
    EXPECT_GT(brighter[0], 0.2);
}

TEST(TonvaleCurves, OutputRangeClampsFloatAndSixteenBitButNotTheTablePath) {
    const auto s = Curves({{kR, {{0, 0}, {1, 1}}}}, 0.1, 0.9);
    const auto f = Apply(s, 3, {0.0, 1.0, 0.5});
    EXPECT_NEAR(f[0], 0.1, 1e-7);
    EXPECT_NEAR(f[1], 0.9, 1e-7);
    const auto w = Apply(s, 1, {0.0, 1.0, 0.5});
    // The bound 0.1 is 6553.5 in 16-bit units, so the tolerance of 1 accepts either rounding.
    EXPECT_NEAR(w[0], 0.1 * 65535, 1);
    EXPECT_NEAR(w[1], 0.9 * 65535, 1);
    // The same settings at 8 bits reach the full 0 and 255; a lone red curve is served from a
    // table that does not apply the output range.
    EXPECT_EQ(Apply(s, 0, {0.0, 1.0, 0.5}), (std::array<double, 3>{0, 255, 128}));

    // The S curve sends an 8-bit frame through the float path, where the range clamps.
    const auto sat = Curves({{kS, {{0, 1}, {1, 1}}}}, 0.1, 0.9);
    const auto e = Apply(sat, 0, {0.0, 1.0, 0.5});
    // 0.1 x 255 is 25.5, so 0.6 admits both 25 and 26.
    EXPECT_NEAR(e[0], 0.1 * 255, 0.6);
    EXPECT_NEAR(e[1], 0.9 * 255, 0.6);
}

TEST(TonvaleCurves, BorrowedFramesAreCopiedAndMaskZeroChangesNothing) {
    Img in(Make(1, 4, 3, [](int x, int y) { return std::array<double, 3>{x / 4.0, y / 3.0, 0.5}; }));
    const uint64_t before = Checksum(in.get());
    // The flag is passed by reference: the step clears it once the result is a new buffer that the
    // caller has to release.
    int borrowed = 1;
    Img out(ApplyTonvaleCurves(0, in.get(), borrowed, Curves({{kG, {{0, 1}, {1, 0}}}})));
    EXPECT_NE(out.get(), in.get());
    EXPECT_EQ(borrowed, 0);
    EXPECT_EQ(Checksum(in.get()), before);
    borrowed = 1;
    // The result is the input itself, which the holder above already owns, so it must not be
    // wrapped in a second Img.
    EXPECT_EQ(ApplyTonvaleCurves(0, in.get(), borrowed, FramePrepSettings()), in.get());
}

TEST(TonvaleCurves, ThinFramesPassEveryPath) {
    const FramePrepSettings sets[] = {Curves({{kR, {{0, 0}, {1, 0.5}}}}), Curves({{kY, {{0, 0}, {0.5, 0.7}, {1, 1}}}}),
                                      Curves({{kS, {{0, 0.5}, {1, 1.5}}}, {kY, {{0, 0.1}, {1, 0.9}}}})};
    for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}})
        for (int depth : {0, 1, 3})
            for (const auto& s : sets) {
                Img in(Make(depth, w, h, [](int x, int y) { return std::array<double, 3>{x / 9.0, y / 9.0, 0.5}; }));
                int borrowed = 0;
                // release() hands the frame to the step along with borrowed = 0, so out ends up as
                // the single owner whether the step worked in place or made a new buffer.
                Img out(ApplyTonvaleCurves(0, in.release(), borrowed, s));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (double v : Pixel(out.get(), x, y)) EXPECT_TRUE(std::isfinite(v));
            }
}

// Random 12-bit and gain tables (the gain up to its 16-bit top) over every byte value and
// lengths that leave a tail or span several blocks of steps, with and without the channel
// tables, in place and apart.
TEST(TonvaleCurves, LumaTableTwinGivesTheBaselineBytes) {
    // Detection has to run before the feature bits are read, otherwise the skip below could be
    // decided on unset bits.
    DetectCpuFeatures();
    if (!(CpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 g(11);
    std::vector<uint16_t> t12(3 * 256), gain(1025);
    for (uint16_t& v : t12) v = uint16_t(g() % 4096);
    // About a third of the gains lie in 65532..65535 and the rest below 2048, which catches a twin
    // that treats 16-bit gains as signed or lets a product overflow differently.
    for (uint16_t& v : gain) v = uint16_t(g() % 3 == 0 ? 65535 - g() % 4 : g() % 2048);
    const std::vector<uint8_t> bytes = SplitTable12(t12.data());
    std::vector<uint8_t> in(3 * 600);
    // Within a channel the value moves by 15 per pixel, and 15 is odd, so each channel meets all
    // 256 byte values in the first 256 pixels. Later pixels are random.
    for (size_t i = 0; i < in.size(); ++i) in[i] = i < 768 ? uint8_t(i * 5) : uint8_t(g());
    for (bool tables : {false, true})
        for (size_t n : {0, 1, 31, 32, 33, 97, 256, 300, 583}) {
            const uint16_t* t = tables ? t12.data() : nullptr;
            // The twin's buffer starts as ones and the baseline's as zeros, so bytes that neither
            // routine writes show up as a difference.
            std::vector<uint8_t> base(3 * n), twin(3 * n, 1);
            CurvesLuma8(in.data(), base.data(), n, t, gain.data());
            CurvesLuma8Avx2(in.data(), twin.data(), n, t, tables ? bytes.data() : nullptr, gain.data());
            EXPECT_EQ(base, twin) << tables << " " << n;
            std::vector<uint8_t> same(in.begin(), in.begin() + std::ptrdiff_t(3 * n));
            // Source and destination are the same here, so a block that wrote ahead of its own
            // reads would corrupt later pixels.
            CurvesLuma8Avx2(same.data(), same.data(), n, t, tables ? bytes.data() : nullptr, gain.data());
            EXPECT_EQ(same, base) << tables << " " << n;
        }
}

// The 8-bit table paths through the step with the AVX2 bit on and off, serial and in row
// bands, in place and from a borrowed frame.
TEST(TonvaleCurves, EightBitTablePathsAreTheSameWithAndWithoutAvx2) {
    DetectCpuFeatures();
    if (!(CpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "no AVX2";
    ParallelServer::Start(4);
    const std::vector<std::pair<double, double>> bend{{0, 0.1}, {0.5, 0.7}, {1, 0.9}};
    const FramePrepSettings sets[] = {Curves({{kR, bend}, {kB, {{0, 1}, {1, 0}}}}), Curves({{kY, bend}}),
                                      Curves({{kY, bend}, {kG, bend}})};
    for (const auto& s : sets) {
        std::vector<std::vector<uint8_t>> results;
        for (int avx2 : {0, 1})
            for (int parallel : {0, 1}) {
                forcedavx2::Force(avx2 != 0);
                // A width of 77 is no multiple of a vector width, so rows end in a tail.
                Img in(Make(0, 77, 70, HashedColour));
                int borrowed = 1;
                Img copy(ApplyTonvaleCurves(parallel, in.get(), borrowed, s));
                // The borrowed run has to come first: the owned run that follows overwrites the
                // input in place.
                borrowed = 0;
                ASSERT_EQ(ApplyTonvaleCurves(parallel, in.get(), borrowed, s), in.get());
                results.push_back(Rows8(copy.get()));
                results.push_back(Rows8(in.get()));
            }
        // The forced setting is global and must be undone before other tests run.
        forcedavx2::Restore();
        // Two AVX2 settings, two parallel settings and two ownership modes give 8 images, all
        // compared with the first.
        for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(results[0], results[k]) << k;
    }
}

struct TonvaleLutTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        // The curves need their starting points before a test can move one with SetCurvePointAt.
        scene->InitTonvaleCurves(tables::kShots, s);
    }
    std::string Text(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> Lines(const fs::path& p) {
        std::ifstream in(p);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    TempFolder temp{"qv_tonvale"};
    fs::path dir = temp.Path();
};

TEST_F(TonvaleLutTest, RedOnlyGivesAOneDimensionalPart) {
    scene->SetTonvaleEnable(s, 1 << kR);
    scene->SetCurvePointAt(s, kR, 1, 0, 1.0, 0.5);
    const fs::path p = dir / "red.cube";
    ASSERT_TRUE(ExportTonvaleLut(*scene, s, 0, 33, p.c_str()));
    const auto lines = Lines(p);
    // Two header lines, then 16 rows for each of the 33 steps: 528. The last row is white, with
    // red halved by the curve and the other channels untouched.
    ASSERT_EQ(lines.size(), 2u + 528u);
    EXPECT_EQ(lines[0], "LUT_1D_SIZE 528");
    EXPECT_EQ(lines[1], "LUT_1D_INPUT_RANGE 0.000000 1");
    EXPECT_EQ(lines[2], "0.00000 0.00000 0.00000");
    EXPECT_EQ(lines.back(), "0.50000 1.00000 1.00000");
    EXPECT_EQ(Text(p).find("LUT_3D"), std::string::npos);

    // The readers take it back: red at full scale halves.
    ColorMap* map = new ColorMap;
    ASSERT_TRUE(ReadCubeFile(map, p.c_str()));
    float rgb[3] = {1.0f, 1.0f, 0.0f};
    map->ApplyFloat(rgb, rgb, 1);
    EXPECT_NEAR(rgb[0], 0.5f, 1e-4);
    EXPECT_NEAR(rgb[1], 1.0f, 1e-4);
    map->Release();
}

TEST_F(TonvaleLutTest, LumaOnGivesACubeOfNCubedLinesUnderAnyLocale) {
    scene->SetTonvaleEnable(s, 1 << kY);
    scene->SetCurvePointAt(s, kY, 1, 0, 1.0, 0.8);
    const fs::path p = dir / "luma.cube", q = dir / "luma_comma.cube";
    ASSERT_TRUE(ExportTonvaleLut(*scene, s, 0, 5, p.c_str()));
    {
        CommaLocale comma;
        ASSERT_TRUE(comma.ok());
        ASSERT_TRUE(ExportTonvaleLut(*scene, s, 0, 5, q.c_str()));
    }
    const auto lines = Lines(p);
    ASSERT_EQ(lines.size(), 2u + 125u);
    EXPECT_EQ(lines[0], "LUT_3D_SIZE 5");
    EXPECT_EQ(lines[1], "LUT_3D_INPUT_RANGE 0 1");
    EXPECT_EQ(lines[2], "0.00000 0.00000 0.00000");
    EXPECT_EQ(lines.back(), "0.80000 0.80000 0.80000");
    // Comparing the whole text catches a decimal comma in the headers as well as in the rows.
    EXPECT_EQ(Text(p), Text(q));
}

TEST_F(TonvaleLutTest, EmptyMaskWritesAnEmptyFile) {
    scene->SetTonvaleEnable(s, 0);
    const fs::path p = dir / "empty.cube";
    // Having no curve to export counts as success and still creates the file, unlike the refusals
    // in the next test.
    ASSERT_TRUE(ExportTonvaleLut(*scene, s, 0, 17, p.c_str()));
    EXPECT_TRUE(fs::exists(p));
    EXPECT_EQ(fs::file_size(p), 0u);
}

TEST_F(TonvaleLutTest, RefusesBadSizesShotsAndValuesKeepingTheOldFile) {
    scene->SetTonvaleEnable(s, 1 << kG);
    const fs::path p = dir / "kept.cube";
    // Size 2 is the smallest accepted, and this file is the one that the refused exports must
    // leave untouched.
    ASSERT_TRUE(ExportTonvaleLut(*scene, s, 0, 2, p.c_str()));
    const std::string before = Text(p);
    for (int n : {-1, 0, 1, 257, 100000}) EXPECT_FALSE(ExportTonvaleLut(*scene, s, 0, n, p.c_str())) << n;
    EXPECT_FALSE(ExportTonvaleLut(*scene, 7, 0, 4, p.c_str()));
    // The NaN sits in the curve, not in an argument, so the export has to notice it before it
    // replaces the existing file.
    scene->SetCurvePointAt(s, kG, 1, 0, 1.0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(ExportTonvaleLut(*scene, s, 0, 4, p.c_str()));
    EXPECT_FALSE(ExportTonvaleLut(*scene, s, 0, 4, (dir / "no" / "such" / "folder.cube").c_str()));
    EXPECT_EQ(Text(p), before);
}

}  // namespace
