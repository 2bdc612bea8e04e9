// The colour map and colour fix steps.
#include "shot/prep/prepcolour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/colormap.h"
#include "platform/cpufeatures.h"
#include "shot/prep/frameprep.h"
#include "tests/support/forcedavx2.h"
#include "tests/support/prepimages.h"

using namespace prepimages;

namespace {

// Written out to double precision, so that half a turn means sin and cos of the same double in the
// tests and in the reference below.
constexpr double kPi = 3.14159265358979323846;

// Gives multiples of 1/8 from 0 to 0.875, repeating every eight pixels, so no channel starts at
// full scale.
std::array<double, 3> Ramp(int x, int y) { return {(x % 8) / 8.0, (y % 8) / 8.0, ((x + y) % 8) / 8.0}; }

// Fixes one pixel of the given depth; the result in 0..1.
std::array<double, 3> Fix(int depth, std::array<double, 3> rgb, double low, double mid, double high, double exposure,
                          double saturation, double hue) {
    // The settings must not be neutral. With low 0, mid 0.5, high 1, exposure 0, saturation 1 and
    // hue 0, FixColorImage hands back its input even when borrowed, and both holders would then
    // own one buffer.
    Img in(Make(depth, 1, 1, [&](int, int) { return rgb; }));
    int borrowed = 1;
    Img out(FixColorImage(0, in.get(), borrowed, low, mid, high, exposure, saturation, hue));
    auto p = Pixel(out.get(), 0, 0);
    // Pixel returns raw channel units, so 8-bit and 16-bit results are divided by their full scale
    // while floats pass through and may exceed 1.
    const double unit = depth == 0 ? 255 : depth == 1 ? 65535 : 1;
    for (double& v : p) v /= unit;
    return p;
}

// The levels map v to ((v - low) / (high - low)) ^ gamma, with gamma chosen so that mid lands on
// 0.5. With mid halfway between low and high, gamma is 1 and only the linear stretch remains.
TEST(PrepColour, LevelsWithGammaOneStretchFromTheLowLevel) {
    // ln 0.5 / ln(0.45 / 0.9) = 1.
    const auto f = Fix(3, {0.1, 0.55, 1.0}, 0.1, 0.55, 1.0, 0, 1, 0);
    EXPECT_NEAR(f[1], 0.5, 1e-6);
    EXPECT_NEAR(f[2], 1.0, 1e-6);
    // (0.55 - 0.1) / 0.9 is 0.5 and (0.775 - 0.1) / 0.9 is 0.75. At 16 bits the answer may be off
    // by one step of 1/65535.
    const auto s = Fix(1, {0.55, 0.775, 0.2}, 0.1, 0.55, 1.0, 0, 1, 0);
    EXPECT_NEAR(s[0], 0.5, 1.0 / 65535);
    EXPECT_NEAR(s[1], 0.75, 1.0 / 65535);
    // A float channel below the low level maps to G (1e-10)^gamma, not to 0.
    const auto below = Fix(3, {0.05, 0.5, 0.5}, 0.1, 0.55, 1.0, 0, 1, 0);
    // The gain is 1 here because exposure is 0, and gamma is 1, so the floor value of 1e-10 comes
    // through unchanged.
    EXPECT_NEAR(below[0], 1e-10, 1e-15);
}

TEST(PrepColour, ExposureTwoDoubles) {
    // In bytes, 200 doubled is 400 and clamps to 255, 100 becomes exactly 200, and 0 stays 0. Both
    // sides are a whole number divided by 255, so exact comparison works.
    EXPECT_EQ(Fix(0, {200 / 255.0, 100 / 255.0, 0}, 0, 0.5, 1, 2, 1, 0), (std::array<double, 3>{1.0, 200 / 255.0, 0}));
    EXPECT_NEAR(Fix(3, {0.8, 0, 0}, 0, 0.5, 1, 2, 1, 0)[0], 1.6, 1e-6);  // floats are not clamped
    EXPECT_NEAR(Fix(1, {0.25, 0, 0}, 0, 0.5, 1, 2, 1, 0)[0], 0.5, 1.0 / 65535);
}

TEST(PrepColour, SaturationAndHue) {
    const std::array<double, 3> c{0.6, 0.4, 0.3};
    // The luma of this colour is 0.1794 + 0.2348 + 0.0342 = 0.4484. Saturation 0 removes both
    // colour differences, which leaves this value in the three channels.
    const double y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    for (int depth : {0, 1, 3}) {
        // One step of the stored depth for bytes and two for 16-bit, because the input is rounded
        // on storing and the result is rounded again.
        const double tol = depth == 0 ? 1.0 / 255 : depth == 1 ? 2.0 / 65535 : 1e-6;
        const auto grey = Fix(depth, c, 0, 0.5, 1, 0, 0.0, 0);
        for (double v : grey) EXPECT_NEAR(v, y, tol) << depth;
        // Half a turn: the complement around the same luma.
        const auto turned = Fix(depth, c, 0, 0.5, 1, 0, 1.0, kPi);
        // Half a turn negates both colour differences. 1.403 * 0.713 is about 1, so red goes from
        // 0.6 to about 0.4484 - 0.1516 = 0.297, and blue from 0.3 to about 0.597.
        EXPECT_NEAR(turned[0], y - 1.403 * 0.713 * (c[0] - y), 2 * tol) << depth;
        EXPECT_NEAR(turned[2], y - 1.773 * 0.564 * (c[2] - y), 2 * tol) << depth;
    }
}

// The hue/saturation transform written out: BT.601 colour differences turned by theta and
// scaled by s, brought inside the unit disc and the [-0.5, 0.5] square.
std::array<double, 3> ReferenceHueSat(std::array<double, 3> c, double s, double theta) {
    const double y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    const double cb = 0.564 * (c[2] - y), cr = 0.713 * (c[0] - y);
    double cr2 = s * (cr * std::cos(theta) + cb * std::sin(theta));
    double cb2 = s * (cb * std::cos(theta) - cr * std::sin(theta));
    const double len2 = cr2 * cr2 + cb2 * cb2;
    if (len2 > 0.5) {
        cr2 /= std::sqrt(len2);
        cb2 /= std::sqrt(len2);
    }
    // Each difference is limited on its own, which can change the hue. Magenta with s 2 and theta
    // -0.4 arrives here with cr2 near 0.48 and cb2 near 0.88, and only cb2 is cut, to 0.5.
    cr2 = std::clamp(cr2, -0.5, 0.5);
    cb2 = std::clamp(cb2, -0.5, 0.5);
    // The result is clamped for float frames too, unlike a plain exposure change, which may pass
    // 1. In the magenta case blue would be 0.413 + 1.773 * 0.5, about 1.3, and ends at 1.
    return {std::clamp(y + 1.403 * cr2, 0.0, 1.0), std::clamp(y - 0.344 * cb2 - 0.714 * cr2, 0.0, 1.0),
            std::clamp(y + 1.773 * cb2, 0.0, 1.0)};
}

TEST(PrepColour, HueTurnsAndSaturationMatchTheReference) {
    // Three moderate colours with a different dominant channel each, and full magenta, whose large
    // colour differences reach the limits of the transform.
    const std::array<double, 3> colours[] = {{200 / 255.0, 60 / 255.0, 20 / 255.0},
                                             {30 / 255.0, 180 / 255.0, 90 / 255.0},
                                             {40 / 255.0, 70 / 255.0, 230 / 255.0},
                                             {1.0, 0.0, 1.0}};
    const struct {
        double s, theta;
    } turns[] = {{1.0, kPi / 2}, {1.0, kPi / 3}, {1.0, -2 * kPi / 3}, {0.5, 1.0}, {2.0, -0.4}, {1.0, kPi}};
    for (int depth : {0, 1, 3}) {
        const double unit = depth == 0 ? 255 : depth == 1 ? 65535 : 1;
        for (const auto& t : turns)
            for (const auto& c : colours) {
                // The input as the image holds it.
                std::array<double, 3> held = c;
                // These colours are multiples of 1/255, and 65535 is 255 * 257, so both integer
                // depths hold them: 20/255 is 20 in a byte and 5140 at 16 bits. The rounding only
                // removes floating-point residue.
                if (depth != 3)
                    for (double& v : held) v = std::floor(v * unit + 0.5) / unit;
                auto want = ReferenceHueSat(held, t.s, t.theta);
                // The expected value is rounded to the stored depth as well, so the tolerance
                // below amounts to one step between two stored values.
                if (depth != 3)
                    for (double& v : want) v = std::nearbyint(v * unit) / unit;
                // Levels and exposure are neutral here, so only the hue and saturation step can
                // change the pixel.
                const auto got = Fix(depth, c, 0, 0.5, 1, 0, t.s, t.theta);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(got[size_t(k)], want[size_t(k)], depth == 3 ? 1e-6 : 1.0 / unit)
                        << "depth " << depth << " s " << t.s << " theta " << t.theta << " colour " << c[0] << ","
                        << c[1] << "," << c[2] << " channel " << k;
            }
    }
}

TEST(PrepColour, DegenerateLevelsFallBackToTheGain) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row breaks the gamma formula ln 0.5 / ln((mid - low) / (high - low)). Low equal to mid
    // gives ln 0, mid equal to high gives ln 1 = 0 as the divisor, low above mid gives the log of
    // a negative number, three equal levels give 0 / 0, and NaN or an infinite high level leaves
    // no usable ratio.
    const double levels[][3] = {{0.5, 0.5, 1},   {0, 1, 1},     {0.6, 0.5, 1},
                                {0.2, 0.2, 0.2}, {nan, 0.5, 1}, {0, 0.5, HUGE_VAL}};
    for (int depth : {0, 1, 3})
        for (const auto& l : levels) {
            const std::array<double, 3> c{0.25, 0.5, 0.75};
            const auto fixed = Fix(depth, c, l[0], l[1], l[2], 1.0, 1, 0);
            // Exposure is 1 in both calls, so the fallback is compared with a real gain. Equality
            // is exact: the bad levels have to be dropped as a whole, including the stretch from
            // low to high.
            const auto gainOnly = Fix(depth, c, 0, 0.5, 1, 1.0, 1, 0);
            EXPECT_EQ(fixed, gainOnly) << depth << " " << l[0] << " " << l[1] << " " << l[2];
            for (double v : fixed) EXPECT_TRUE(std::isfinite(v));
        }
}

TEST(PrepColour, OwnedWholeImagesChangeInPlaceAndBorrowedOnesAreCopied) {
    Img in(Make(0, 6, 4, Ramp));
    const uint64_t before = Checksum(in.get());
    int borrowed = 1;
    Img copy(FixColorImage(0, in.get(), borrowed, 0, 0.5, 1, 1, 1, 0));
    EXPECT_NE(copy.get(), in.get());
    // Clearing the flag tells the caller that it now owns the returned image. The checksum then
    // shows that the lender's pixels were left alone.
    EXPECT_EQ(borrowed, 0);
    EXPECT_EQ(Checksum(in.get()), before);

    ImgBuffer* raw = in.release();
    // The holder gave up the buffer first, so one owner remains during the call. The assignment
    // inside the argument list yields the variable itself, which lets the function still take it
    // by reference.
    ImgBuffer* same = FixColorImage(0, raw, borrowed = 0, 0, 0.5, 1, 1, 1, 0);
    in.reset(same);
    EXPECT_EQ(same, raw);
    EXPECT_EQ(Checksum(same), Checksum(copy.get()));
    // Neutral settings touch nothing.
    borrowed = 1;
    // The result is not put in a holder of its own because it is the image that the first holder
    // already owns. Borrowed stays 1 on this path, as no copy was needed.
    EXPECT_EQ(FixColorImage(0, same, borrowed, 0, 0.5, 1, 0, 1, 0), same);
}

TEST(PrepColour, ColourMapActsOnTheSourceRectangleOnly) {
    ColorMap* map = new ColorMap;
    // AllocGrid takes no arguments, so the three sizes have to be in place before it is called.
    map->sizeR = map->sizeG = map->sizeB = 2;
    ASSERT_EQ(map->AllocGrid(), 1);
    map->BeginFill(0);
    // Nodes go in with red running fastest and blue slowest. Two nodes per axis are enough, since
    // linear interpolation between 1 and 0 gives 1 - v at each point between them.
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) {
                float node[3] = {float(1 - r), float(1 - g), float(1 - b)};  // inverts
                map->PutNode(node);
            }
    FramePrepSettings settings;
    settings.SetColorMap(map);
    FramePrepCtx ctx(settings);
    for (int depth : {1, 3}) {
        Img in(Make(depth, 6, 5, Ramp));
        in->AllocMask(1);
        for (int y = 0; y < 5; ++y) {
            const uint8_t m[6] = {77, 77, 77, 77, 77, 77};
            in->WriteMaskRow(0, y, 6, m);
        }
        // The right and bottom edges are exclusive: columns 1 to 3 and rows 1 and 2 are mapped.
        const ImgRect r{1, 1, 4, 3};
        int borrowed = 1;
        Img out(ApplyColorMap3D(ctx, 0, in.get(), borrowed, r));
        const double unit = depth == 1 ? 65535 : 1;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                const auto a = Pixel(in.get(), x, y), b = Pixel(out.get(), x, y);
                // Outside the rectangle the new image is black, not a copy of the input. The
                // tolerance is about 13 steps of 65535 at 16 bits and 0.0002 for floats.
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(b[size_t(c)], inside ? unit - a[size_t(c)] : 0.0, unit * 2e-4) << depth << x << y;
            }
        uint8_t m;
        out->ReadMaskRow(2, 2, 1, &m);
        EXPECT_EQ(m, 77);  // the mask plane came along
    }
    FramePrepSettings none;
    FramePrepCtx plain(none);
    Img in(Make(0, 2, 2, Ramp));
    int borrowed = 0;
    // Without a map the input comes back as it is, so the holder keeps the only ownership.
    EXPECT_EQ(ApplyColorMap3D(plain, 0, in.get(), borrowed, {0, 0, 2, 2}), in.get());
}

TEST(PrepColour, ThinFramesStayFinite) {
    for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}})
        for (int depth : {0, 1, 3}) {
            Img in(Make(depth, w, h, Ramp));
            int borrowed = 0;
            // Ownership goes into the call and whatever comes back is taken over, so the test need
            // not know whether the work was done in place. Levels, gain, saturation and hue are
            // active together.
            ImgBuffer* out = FixColorImage(0, in.release(), borrowed, 0.1, 0.3, 0.9, 1.5, 0.5, 1.0);
            in.reset(out);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (double v : Pixel(out, x, y)) EXPECT_TRUE(std::isfinite(v));
        }
}

// Random tables over every byte value, lengths that leave a tail, in place and apart.
TEST(PrepColour, ByteTableTwinsGiveTheBaselineBytes) {
    DetectCpuFeatures();
    // The AVX2 versions are called directly below, and their instructions would stop the process
    // on a processor without them.
    if (!(CpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 g(5);
    std::vector<uint8_t> tables(3 * 256), in(3 * 300);
    for (uint8_t& t : tables) t = uint8_t(g());
    // 7 is odd, so i * 7 runs through the 256 byte values in each block of 256. Stepping by three
    // bytes also covers them, so with 300 pixels each channel meets each value.
    for (size_t i = 0; i < in.size(); ++i) in[i] = i < 768 ? uint8_t(i * 7) : uint8_t(g());
    // These are pixel counts, three bytes each, against registers of 32 bytes: 32 pixels fill
    // exactly three registers, 31 leave 29 bytes over, and 33 and 97 leave 3. Zero must write
    // nothing.
    for (size_t n : {0, 1, 31, 32, 33, 97, 300}) {
        // The two outputs start with different bytes, so a byte that only one of the versions
        // leaves unwritten shows up as a difference.
        std::vector<uint8_t> base(3 * n), twin(3 * n, 1);
        MapBytes(in.data(), base.data(), 3 * n, tables.data() + 256);
        MapBytesAvx2(in.data(), twin.data(), 3 * n, tables.data() + 256);
        EXPECT_EQ(base, twin) << n;
        // This form takes the three tables in one block, 256 bytes apart, one for each channel,
        // where the call above used just the middle one.
        MapBgrBytes(in.data(), base.data(), n, tables.data());
        MapBgrBytesAvx2(in.data(), twin.data(), n, tables.data());
        EXPECT_EQ(base, twin) << n;
        std::vector<uint8_t> same(in.begin(), in.begin() + std::ptrdiff_t(3 * n));
        // Source and destination are the same here, so a block must be read before its result is
        // written over it.
        MapBgrBytesAvx2(same.data(), same.data(), n, tables.data());
        EXPECT_EQ(same, base) << n;
    }
}

struct ForcedAvx2Test : ::testing::Test {
    // Runs even when an ASSERT ends the test body early, so a forced CPU setting cannot leak into
    // later tests.
    void TearDown() override { forcedavx2::Restore(); }
};

// An 8-bit frame whose rows leave a tail, fixed in place and from a borrowed frame, serial and
// in row bands, with the AVX2 bit on and off: the same bytes every way, with and without the
// hue step after the table.
TEST_F(ForcedAvx2Test, EightBitColourFixIsTheSameWithAndWithoutAvx2) {
    DetectCpuFeatures();
    if (!(CpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "no AVX2";
    ParallelServer::Start(4);
    // With saturation 1, hue 0 leaves only the table lookup, and hue 0.5 adds the step that mixes
    // channels after it.
    for (double hue : {0.0, 0.5}) {
        std::vector<std::vector<uint8_t>> results;
        for (int avx2 : {0, 1})
            for (int parallel : {0, 1}) {
                forcedavx2::Force(avx2 != 0);
                // A row of 77 pixels is 231 bytes, seven registers of 32 and a tail of 7.
                Img in(Make(0, 77, 70, HashedColour));
                int borrowed = 1;
                // The copy has to be made before the in-place fix below, which overwrites the
                // input that both results start from.
                Img copy(FixColorImage(parallel, in.get(), borrowed, 0.1, 0.4, 0.9, 0.7, 1, hue));
                borrowed = 0;
                ImgBuffer* same = FixColorImage(parallel, in.get(), borrowed, 0.1, 0.4, 0.9, 0.7, 1, hue);
                ASSERT_EQ(same, in.get());
                results.push_back(Rows8(copy.get()));
                results.push_back(Rows8(same));
            }
        // Each hue collects eight results. The first is the serial copy with AVX2 off, and the
        // other seven must equal it byte for byte.
        for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(results[0], results[k]) << hue << " " << k;
    }
}

}  // namespace
