// The preparation blurs: kernels, whole-image and region blurs, hipass, luma/chroma blur.
#include "shot/prep/prepblur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "numerics/arraykernels.h"
#include "platform/cpufeatures.h"
#include "tests/support/forcedavx2.h"
#include "tests/support/prepimages.h"

using namespace prepimages;

namespace {

// An ASSERT that fails returns from the test body at once, so the Restore after a Force has to sit
// in TearDown, which still runs then. Without it a forced feature word would leak into the tests
// that follow.
struct PrepBlurTest : ::testing::Test {
    void TearDown() override { forcedavx2::Restore(); }
};

// The generator is seeded from the coordinates, so a pixel's value depends on x and y alone and
// not on the order of calls. The tests rely on this when they build the same picture twice, or
// rebuild a cut-out of it by adding an offset to x and y. The values are k / 255 with k from 0 to
// 255.
std::array<double, 3> Noise(int x, int y) {
    std::mt19937 g(uint32_t(x * 7919 + y * 104729));
    return {(g() % 256) / 255.0, (g() % 256) / 255.0, (g() % 256) / 255.0};
}

// A radius of -1 marks a sigma that cannot be used: negative, NaN, infinite or too wide. Under the
// 16-bit rule the limit falls between 10570, which still gives 32767, and 10571, which is refused.
// Sigma 0 is usable and gives radius 0, a single tap.
TEST_F(PrepBlurTest, RadiusRules) {
    const struct {
        double sigma;
        bool rule16;
        int radius;
    } cases[] = {{1, false, 3},         {1, true, 3},
                 {2, false, 6},         {2, true, 6},
                 {0, true, 0},          {0.1, false, 1},
                 {10570, true, 32767},  {10571, true, -1},
                 {-1, true, -1},        {std::numeric_limits<double>::quiet_NaN(), true, -1},
                 {HUGE_VAL, false, -1}, {1e12, true, -1}};
    for (const auto& c : cases) EXPECT_EQ(BlurRadius(c.sigma, c.rule16), c.radius) << c.sigma << " " << c.rule16;
}

// Taps are fixed point with 65536 standing for one. A sum above that could push a full-scale pixel
// past 65535 and wrap it, so the error may only go downwards, by at most one unit a tap: sigma 1
// has radius 3 and 7 taps, so its sum must lie in 65529 to 65536.
TEST_F(PrepBlurTest, SixteenBitTapsSumToAtMostOne) {
    for (double sigma : {0.0, 0.3, 1.0, 2.5, 7.0}) {
        BlurTaps16Kernel k;
        ASSERT_TRUE(BlurTaps16(sigma, true, k));
        int64_t sum = 0;
        for (size_t i = 0; i < k.taps.size(); ++i) {
            sum += k.taps[i];
            // The kernel must mirror exactly, or the blur would shift the picture to one side.
            EXPECT_EQ(k.taps[i], k.taps[k.taps.size() - 1 - i]);
        }
        EXPECT_LE(sum, 65536) << sigma;
        EXPECT_GE(sum, 65536 - int64_t(k.taps.size())) << sigma;
    }
}

// Fixed-point loss only darkens: the taps may sum to less than 65536 and products are truncated,
// in both passes. The tolerance is therefore one-sided, with nothing allowed above the input and
// up to 60 levels below it at 16 bits, or 1 level at 8 bits.
TEST_F(PrepBlurTest, AConstantImageNeverBrightens) {
    for (int depth : {0, 1})
        for (double sigma : {1.0, 3.0})
            for (double v : {0.2, 1.0}) {
                Img in(MakeFlat(depth, 23, 17, v));
                const double unit = depth ? 65535 : 255;
                const double input = std::round(v * unit);
                Img out(BlurImage16(in.get(), sigma, 1.0, depth, 1));
                Img region(BlurRegion16(in.get(), sigma, 1.0, depth, {2, 3, 20, 15}, 1));
                for (int y = 0; y < 17; ++y)
                    for (int x = 0; x < 23; ++x) {
                        const double got = Pixel(out.get(), x, y)[1];
                        EXPECT_LE(got, input);
                        EXPECT_GE(got, input - (depth ? 60 : 1));
                        // The rectangle is half open: {2, 3, 20, 15} covers x 2 to 19 and y 3 to
                        // 14. Pixels outside it are not checked against the input, as the region
                        // blur leaves its canvas black there.
                        if (x >= 2 && x < 20 && y >= 3 && y < 15) {
                            const double r = Pixel(region.get(), x, y)[1];
                            EXPECT_LE(r, input);
                            EXPECT_GE(r, input - (depth ? 60 : 1));
                        }
                    }
            }
}

// The float blur written out from its definition, in double precision, edges replicated.
double ReferenceBlur(ImgBuffer* in, double sigma, int x, int y, int c) {
    // Both axes use the same taps, so this only stands in for a blur whose aspect is 1. It sums
    // the full square of tap products instead of two passes, and nothing is divided at the end, so
    // the taps themselves must already sum to about one.
    BlurTapsFloatKernel k;
    BlurTapsFloat(sigma, k);
    const int r = k.radius, W = in->Width(), H = in->Height();
    double sum = 0;
    for (int i = 0; i <= 2 * r; ++i)
        for (int j = 0; j <= 2 * r; ++j)
            sum += double(k.taps[size_t(i)]) * k.taps[size_t(j)] *
                   Pixel(in, std::clamp(x - r + j, 0, W - 1), std::clamp(y - r + i, 0, H - 1))[size_t(c)];
    return sum;
}

// The 16-bit whole-image blur written out from its definition: each product truncated, the
// horizontal sums kept per row, edges replicated, the vertical taps from sigma / aspect.
TEST_F(PrepBlurTest, SixteenBitBlurMatchesTheDefinition) {
    const int W = 19, H = 13;
    // The vertical sigma becomes 1.5 / 0.6 = 2.5. The two radii are asserted to differ below, so
    // that a blur which swapped the axes or ignored the aspect could not pass.
    const double sigma = 1.5, aspect = 0.6;
    Img in(Make(1, W, H, Noise));
    BlurTaps16Kernel kh, kv;
    ASSERT_TRUE(BlurTaps16(sigma, true, kh));
    ASSERT_TRUE(BlurTaps16(sigma / aspect, true, kv));
    ASSERT_NE(kh.radius, kv.radius);
    std::vector<uint16_t> across(size_t(W * H) * 3);  // horizontal pass, R G B a pixel
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) {
                uint16_t sum = 0;
                for (int j = 0; j <= 2 * kh.radius; ++j) {
                    const uint32_t v = uint32_t(Pixel(in.get(), std::clamp(x + j - kh.radius, 0, W - 1), y)[size_t(c)]);
                    // The shift comes before the addition, and the order shows in the result: four
                    // taps of 16384 on a value of 3 give 49152 >> 16 = 0 each, so 0 in total,
                    // while shifting the sum 196608 once would give 3. The 16-bit sum cannot wrap,
                    // because the taps add up to at most 65536.
                    sum = uint16_t(sum + ((kh.taps[size_t(j)] * v) >> 16));
                }
                across[size_t(y * W + x) * 3 + size_t(c)] = sum;
            }
    // The expected rows are worked out once, and both code paths are held to exactly the same
    // numbers.
    for (int avx2 = 0; avx2 < 2; ++avx2) {
        forcedavx2::Force(avx2 != 0);
        Img out(BlurImage16(in.get(), sigma, aspect, 1, 1));
        ASSERT_NE(out.get(), nullptr);
        ASSERT_TRUE(out->Is16Bit());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) {
                    uint32_t sum = 0;
                    for (int k = 0; k <= 2 * kv.radius; ++k) {
                        const int yy = std::clamp(y + k - kv.radius, 0, H - 1);
                        // The vertical pass reads the already truncated 16-bit horizontal sums, so
                        // the loss of the first pass carries into the second. A reference that
                        // kept more precision between the passes would differ in the low bits.
                        sum += (uint32_t(kv.taps[size_t(k)]) * across[size_t(yy * W + x) * 3 + size_t(c)]) >> 16;
                    }
                    ASSERT_EQ(Pixel(out.get(), x, y)[size_t(c)], double(uint16_t(sum)))
                        << "avx2 " << avx2 << " at " << x << "," << y << " channel " << c;
                }
    }
}

TEST_F(PrepBlurTest, FloatBlursMatchTheDefinition) {
    Img in(Make(3, 13, 9, Noise));
    Img whole(BlurImageFloat(in.get(), 1.5, 1.0, 1));
    // The region reaches the right and bottom edges of the 13 by 9 image, which makes it 10 by 7
    // and lets the check below test only its left and top limits.
    const ImgRect r{3, 2, 13, 9};
    Img region(BlurRegionFloat(in.get(), 1.5, 1.0, r, 1));
    // The region alone, as its own image, is what the region blur sees.
    Img alone(Make(3, 10, 7, [](int x, int y) { return Noise(x + 3, y + 2); }));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x)
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(Pixel(whole.get(), x, y)[size_t(c)], ReferenceBlur(in.get(), 1.5, x, y, c), 2e-6);
                if (x >= r.x0 && y >= r.y0) {
                    EXPECT_NEAR(Pixel(region.get(), x, y)[size_t(c)], ReferenceBlur(alone.get(), 1.5, x - 3, y - 2, c),
                                2e-6);
                }
            }
}

// The whole-image float blur is, bit for bit, a zeroed row and one shifted pass a tap across,
// then a zeroed row and one pass a tap over the clamped rows down: with either feature word,
// at odd widths, on frames narrower or lower than the kernel and on frames taller than it.
TEST_F(PrepBlurTest, FloatBlurSumsEachPixelTapByTap) {
    // Among the cases are a 5 by 3 frame, whose vertical sigma of 2.0 / 0.5 = 4 reaches far beyond
    // its three rows, and a frame one pixel wide, where each horizontal neighbour is the pixel
    // itself.
    const struct {
        int w, h;
        double sigma, aspect;
    } cases[] = {{37, 23, 2.5, 0.8}, {61, 9, 1.0, 1.0}, {5, 3, 2.0, 0.5},  {1, 11, 0.7, 1.0},
                 {250, 4, 5.0, 1.0}, {7, 40, 1.0, 1.0}, {13, 57, 1.5, 2.0}};  // the last two wrap the row ring
    for (const auto& c : cases) {
        Img in(Make(3, c.w, c.h, Noise));
        BlurTapsFloatKernel hk, vk;
        ASSERT_TRUE(BlurTapsFloat(c.sigma, hk));
        ASSERT_TRUE(BlurTapsFloat(c.sigma / c.aspect, vk));
        const size_t n = 3 * size_t(c.w);
        // Both accumulators must start at zero, because the passes below only add to them. A row
        // holds n floats, three a pixel, so row y begins at n * y.
        std::vector<float> across(n * size_t(c.h), 0.0f), src(n), want(n * size_t(c.h), 0.0f);
        for (int y = 0; y < c.h; ++y) {
            in->ReadRowFloat(0, y, c.w, src.data());
            // Taps are added in ascending order. Float addition is not associative, so another
            // order could change the last bits and fail the byte comparison below. The shift runs
            // from +radius at the first tap to -radius at the last.
            for (int j = 0; j <= 2 * hk.radius; ++j)
                Vec3fAxpyShifted(&across[n * size_t(y)], hk.taps[size_t(j)], src.data(), c.w, hk.radius - j);
        }
        for (int y = 0; y < c.h; ++y)
            for (int k = 0; k <= 2 * vk.radius; ++k)
                FVecAxpy(&want[n * size_t(y)], vk.taps[size_t(k)],
                         &across[n * size_t(std::clamp(y - vk.radius + k, 0, c.h - 1))], int32_t(n));
        for (bool avx2 : {false, true}) {
            forcedavx2::Force(avx2);
            Img out(BlurImageFloat(in.get(), c.sigma, c.aspect, 1));
            ASSERT_NE(out.get(), nullptr);
            for (int y = 0; y < c.h; ++y) {
                // src is reused here as the read-back buffer, since its input row is no longer
                // needed once the expected image is complete.
                out->ReadRowFloat(0, y, c.w, src.data());
                ASSERT_EQ(std::memcmp(src.data(), &want[n * size_t(y)], 4 * n), 0)
                    << c.w << "x" << c.h << " row " << y << " avx2 " << avx2;
            }
        }
    }
}

// Two images that agree inside the region and differ outside it must blur to identical pixels
// there. One read across the border would show up, since the surroundings are replaced and not
// merely shifted a little.
TEST_F(PrepBlurTest, RegionBlurIgnoresPoisonOutsideTheRegion) {
    const ImgRect r{4, 3, 10, 8};
    auto poisoned = [&](double poison) {
        return [=](int x, int y) {
            const bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
            return inside ? Noise(x, y) : std::array<double, 3>{poison, poison, poison};
        };
    };
    for (int depth : {0, 1, 3}) {
        // Only the float image can hold NaN, which spreads through any sum it enters, even with a
        // tiny tap. The integer depths use full white against the black surroundings of the second
        // image.
        const double poison = depth == 3 ? std::numeric_limits<double>::quiet_NaN() : 1.0;
        Img a(Make(depth, 14, 11, poisoned(poison)));
        Img b(Make(depth, 14, 11, poisoned(0.0)));
        Img ba(BlurRegion16(a.get(), 2.0, 1.0, depth == 1, r, 1));
        Img bb(BlurRegion16(b.get(), 2.0, 1.0, depth == 1, r, 1));
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                const auto pa = Pixel(ba.get(), x, y);
                EXPECT_EQ(pa, Pixel(bb.get(), x, y)) << depth << " " << x << " " << y;
                EXPECT_FALSE(std::isnan(pa[0]));
            }
        EXPECT_EQ(Pixel(ba.get(), 0, 0)[0], 0.0);  // the canvas is black outside
    }
}

TEST_F(PrepBlurTest, WideRegionBlurOfWhiteStaysWhite) {
    // With wide kernels the rounded normaliser times a full-scale tap sum passes 2^32.
    for (double sigma : {10.0, 18.15, 21.0, 40.0}) {
        Img in(MakeFlat(1, 40, 6, 1.0));
        Img out(BlurRegion16(in.get(), sigma, 1.0, 1, {0, 0, 40, 6}, 1));
        // The columns sampled are 0, 13, 26 and 39, so both side edges are included. The floor of
        // 65000 leaves room for rounding loss but not for a sum that has wrapped round.
        for (int x = 0; x < 40; x += 13) EXPECT_GE(Pixel(out.get(), x, 3)[0], 65000) << sigma;
    }
}

TEST_F(PrepBlurTest, HipassOfAFlatImageIsMidGrey) {
    Img f(MakeFlat(3, 9, 7, 0.3));
    Img fb(BlurImageFloat(f.get(), 2.0, 1.0, 1));
    // SubtractBlur writes its result into the first image, so the blur has to be taken beforehand.
    // Where picture and blur agree, what remains is the middle value, 0.5 in float or 32768 at 16
    // bits.
    SubtractBlur(f.get(), {0, 0, 9, 7}, fb.get());
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_NEAR(Pixel(f.get(), x, y)[0], 0.5, 1e-6);

    // 16-bit: 32768 plus at most the truncation the fixed-point blur loses.
    Img s(MakeFlat(1, 9, 7, 0.3));
    Img sb(BlurImage16(s.get(), 2.0, 1.0, 1, 1));
    SubtractBlur(s.get(), {1, 1, 8, 6}, sb.get());
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const double v = Pixel(s.get(), x, y)[2];
            if (x >= 1 && x < 8 && y >= 1 && y < 6) {
                EXPECT_GE(v, 32768);
                EXPECT_LE(v, 32768 + 30);
            } else {
                EXPECT_EQ(v, std::round(0.3 * 65535));  // outside the region: kept
            }
        }
    // Black has nothing to truncate: its blur is exactly 0, so the result must be exactly 32768,
    // with no tolerance.
    Img z(MakeFlat(1, 4, 4, 0.0));
    Img zb(BlurImage16(z.get(), 1.0, 1.0, 1, 1));
    SubtractBlur(z.get(), {0, 0, 4, 4}, zb.get());
    EXPECT_EQ(Pixel(z.get(), 2, 2)[0], 32768);
}

TEST_F(PrepBlurTest, LumaSigmaZeroLeavesLumaUnblurred) {
    // The noise is squeezed into 0.3 to 0.7, which leaves headroom at both ends when blurred
    // colour is put back on the sharp luma.
    Img in(Make(3, 12, 10, [](int x, int y) {
        const auto n = Noise(x, y);
        return std::array<double, 3>{0.3 + 0.4 * n[0], 0.3 + 0.4 * n[1], 0.3 + 0.4 * n[2]};
    }));
    int borrowed = 1;
    Img out(LumaChromaBlur(in.get(), 0.0, 2.0, 1.0, borrowed));
    // The flag is passed by reference. It goes in as 1, for an input the caller keeps, and comes
    // back 0 because the result is a new image that the caller now owns.
    EXPECT_EQ(borrowed, 0);
    bool chromaMoved = false;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const auto a = Pixel(in.get(), x, y), b = Pixel(out.get(), x, y);
            const double la = 0.2126 * a[0] + 0.7152 * a[1] + 0.0722 * a[2];
            const double lb = 0.2126 * b[0] + 0.7152 * b[1] + 0.0722 * b[2];
            EXPECT_NEAR(la, lb, 2e-5);
            // Equal luma alone would also hold for a plain copy of the input, so at least one red
            // value has to move by more than 0.001.
            chromaMoved = chromaMoved || std::fabs(a[0] - b[0]) > 1e-3;
        }
    EXPECT_TRUE(chromaMoved);
}

TEST_F(PrepBlurTest, PullBackKeepsLuma) {
    // Luma is -0.0213 + 0.3576 + 0.0361 = 0.3724. Once red is raised to 0, green and blue must
    // drop to about 0.473 to keep it, since 0.7874 * 0.473 = 0.3724. Clamping red alone would
    // brighten the pixel.
    float p[3] = {-0.1f, 0.5f, 0.5f};
    const float before = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    PullIntoRange(p);
    EXPECT_NEAR(p[0], 0.0f, 1e-7);
    EXPECT_NEAR(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2], before, 1e-6);
    // The luma here is about 1.028, above what any colour in range can have, so only the ceiling
    // is checked and not that luma is kept.
    float hot[3] = {1.5f, 0.9f, 0.9f};
    PullIntoRange(hot);
    for (float c : hot) EXPECT_LE(c, 1.0f);
    float dark[3] = {-1.0f, 0.1f, 0.0f};
    PullIntoRange(dark);
    EXPECT_EQ(dark[0] + dark[1] + dark[2], 0.0f);  // luma below 0: black
}

TEST_F(PrepBlurTest, UnusableSettingsLeaveTheImage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An aspect of 0 or NaN spoils the vertical sigma, which is sigma / aspect, even though the
    // sigma of 2 is fine by itself.
    const struct { double sigma, aspect; } cases[] = {{nan, 1}, {1e12, 1}, {2, 0}, {2, nan}, {HUGE_VAL, 1}};
    for (const auto& c : cases) {
        Img in(Make(1, 6, 5, Noise));
        const uint64_t before = Checksum(in.get());
        // With a last argument of 0 a refused blur hands back the input pointer itself; with 1 it
        // returns null, so a caller that keeps its image never ends up with two owners of it. The
        // returned pointer is only compared here, as in still owns the image.
        EXPECT_EQ(BlurImage16(in.get(), c.sigma, c.aspect, 1, 0), in.get());
        EXPECT_EQ(BlurImage16(in.get(), c.sigma, c.aspect, 1, 1), nullptr);
        EXPECT_EQ(BlurRegion16(in.get(), c.sigma, c.aspect, 1, {1, 1, 4, 4}, 0), in.get());
        SubtractBlur(in.get(), {0, 0, 6, 5}, nullptr);
        int borrowed = 0;
        EXPECT_EQ(LumaChromaBlur(in.get(), c.sigma, 1.0, c.aspect, borrowed), in.get());
        // The one image goes through the whole sequence of calls, so this single checksum covers
        // them together, the SubtractBlur with a null blur included.
        EXPECT_EQ(Checksum(in.get()), before);
    }
}

TEST_F(PrepBlurTest, Avx2AndBaselineGiveTheSameBytes) {
    Img in(Make(1, 37, 21, Noise));
    Img floats(Make(3, 37, 21, Noise));
    uint64_t sums[2][3];
    for (int avx2 = 0; avx2 < 2; ++avx2) {
        forcedavx2::Force(avx2 != 0);
        Img b(BlurImage16(in.get(), 2.5, 0.8, 1, 1));
        sums[avx2][0] = Checksum(b.get());
        // SubtractBlur changes its image in place, so it works on a clone. Otherwise the second
        // round would start from different pixels and the checksums could not match.
        Img h(in->Clone());
        SubtractBlur(h.get(), {0, 0, 37, 21}, b.get());
        sums[avx2][1] = Checksum(h.get());
        // The flag is set afresh in each round, because a successful LumaChromaBlur clears it.
        int borrowed = 1;
        Img lc(LumaChromaBlur(floats.get(), 1.5, 4.0, 0.8, borrowed));
        sums[avx2][2] = Checksum(lc.get());
    }
    EXPECT_EQ(sums[0][0], sums[1][0]);
    EXPECT_EQ(sums[0][1], sums[1][1]);
    EXPECT_EQ(sums[0][2], sums[1][2]);
}

TEST_F(PrepBlurTest, ThinFramesBlurWithoutNaN) {
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}};
    for (const auto& sz : sizes)
        for (int depth : {0, 1, 3}) {
            Img in(Make(depth, sz[0], sz[1], Noise));
            Img a(BlurImage16(in.get(), 3.0, 1.0, depth == 1, 1));
            // The aspect of 0.5 doubles the vertical sigma to 6, so on these frames the kernel is
            // mostly made of replicated edge pixels, in one direction or both.
            Img b(BlurRegion16(in.get(), 3.0, 0.5, depth == 1, {0, 0, sz[0], sz[1]}, 1));
            int borrowed = 1;
            Img c(LumaChromaBlur(in.get(), 2.0, 3.0, 1.0, borrowed));
            for (ImgBuffer* img : {a.get(), b.get(), c.get()})
                for (int y = 0; y < sz[1]; ++y)
                    for (int x = 0; x < sz[0]; ++x)
                        for (double v : Pixel(img, x, y)) EXPECT_FALSE(std::isnan(v));
        }
}

}  // namespace
