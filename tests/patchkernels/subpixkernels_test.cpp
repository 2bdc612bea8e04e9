// The tracker's sub-pixel tables: phase sums, the impulse and Mitchell goldens, the padding
// of Lanczos-3 blocks, the 16-bit order on processors without AVX2; and the patch kernels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"

namespace {

// A ZImage over the caller's floats (not owned).
void View(ZImage& z, float* data, int w, int h, int paddedWidth, int rowStride, int channels) {
    // Strides count floats, not bytes. A two-channel view passes paddedWidth 16 and rowStride 32,
    // so one row step spans both channels.
    z.data = data;
    z.width = w;
    z.height = h;
    z.paddedWidth = paddedWidth;
    z.rowStride = rowStride;
    z.channels = channels;
}

class SubpixTables : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Detection comes before the build, and Stored reads the same feature bits to know the
        // order of the 16-bit tables. The tables are global, so they are built only while
        // SubpixLanczos2F is still null.
        DetectCpuFeatures();
        if (!SubpixLanczos2F) BuildSubpixKernelTables();
    }
    // The row-major position of element e of a block as stored.
    static int Stored(int e) {
        if (CpuFeatures() & kCpuAvx2) return e;
        // Without AVX2 each group of eight holds its even elements first and its odd ones after
        // them: element 5 is stored at 4 + 5 / 2 = 6, and element 10 at 8 + 2 / 2 = 9.
        const int g = e / 8 * 8, i = e % 8;
        return g + (i % 2 == 0 ? i / 2 : 4 + i / 2);
    }
};

TEST_F(SubpixTables, EveryPhaseSumsToOne) {
    struct Table {
        const int16_t* fixed;
        const float* real;
        int stride, taps;
    };
    const Table tables[] = {{SubpixLanczos2I16, SubpixLanczos2F, 16, 16},
                            {SubpixLanczos3I16, SubpixLanczos3F, 40, 36},
                            {SubpixMitchellI16, SubpixMitchellF, 16, 16}};
    for (const Table& t : tables)
        for (int k = 0; k < 4096; ++k) {
            int sum = 0;
            double fsum = 0;
            for (int e = 0; e < t.stride; ++e) {
                sum += t.fixed[k * t.stride + e];
                fsum += t.real[k * t.stride + e];
            }
            // 16384 stands for 1.0 in the fixed tables. The sum has to be exact, since a phase
            // that is off by one would change the level of a flat area; the float tables get a
            // tolerance.
            ASSERT_EQ(sum, 16384) << k;
            ASSERT_NEAR(fsum, 1.0, 1e-5) << k;
            // This loop has work for Lanczos-3 alone, whose 36 taps are stored in blocks of 40;
            // the other tables have no padding.
            for (int e = t.taps; e < t.stride; ++e) {
                ASSERT_EQ(t.fixed[k * t.stride + e], 0);
                ASSERT_EQ(t.real[k * t.stride + e], 0.0f);
            }
        }
}

TEST_F(SubpixTables, PhaseZeroGoldens) {
    for (int e = 0; e < 16; ++e) {
        // Element 5 is row 1, column 1 of the 4 x 4 block, the pixel the phase starts from, so
        // phase zero copies it.
        EXPECT_EQ(SubpixLanczos2F[e], e == 5 ? 1.0f : 0.0f) << e;
        EXPECT_EQ(SubpixLanczos2I16[Stored(e)], e == 5 ? 16384 : 0) << e;
    }
    // The products of the one-dimensional weights 1/18, 8/9, 1/18, 0: the centre is 8/9 * 8/9 =
    // 64/81 and its neighbours 8/9 * 1/18 = 4/81. Unlike Lanczos, Mitchell blurs even at phase
    // zero.
    const double m[16] = {1.0 / 324, 4.0 / 81, 1.0 / 324, 0, 4.0 / 81, 64.0 / 81, 4.0 / 81, 0,
                          1.0 / 324, 4.0 / 81, 1.0 / 324, 0, 0,        0,         0,        0};
    for (int e = 0; e < 16; ++e) EXPECT_NEAR(SubpixMitchellF[e], m[e], 1e-7) << e;
    // The index is 64 times one phase plus the other, with four weights per entry. 32 of 64 is
    // half a pixel, which splits the weight between elements 0 and 2.
    const float* b = SubpixBilinearF + (32 * 64 + 0) * 4;
    EXPECT_EQ(std::vector<float>(b, b + 4), (std::vector<float>{0.5f, 0.0f, 0.5f, 0.0f}));
    int16_t octets[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Int16DeinterleaveOctets(octets, 16);
    EXPECT_EQ(std::vector<int16_t>(octets, octets + 16),
              (std::vector<int16_t>{0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15}));
}

TEST(PatchKernels, SampleSadAndTapSums) {
    // A 20 x 20 one-channel source holding x + 100 y.
    std::vector<float> src(20 * 20), dst(16 * 16, -1.0f);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) src[y * 20 + x] = float(x + 100 * y);
    ZImage s;
    View(s, src.data(), 20, 20, 20, 20, 1);
    ZImage d;
    View(d, dst.data(), 16, 16, 16, 16, 1);
    // The arguments are the centre of the block, 7.5 samples from its first one: 8.25 - 7.5 =
    // 0.75. Bilinear weights reproduce a linear ramp, so the expected values follow from x + 100 y
    // directly.
    ASSERT_EQ(SampleZImagePatch16(8.0, 8.25, s, d), 0);  // corner (0.5, 0.75)
    EXPECT_FLOAT_EQ(dst[0], 0.5f + 75.0f);
    EXPECT_FLOAT_EQ(dst[15 * 16 + 15], 15.5f + 1575.0f);
    std::vector<float> before = dst;
    // The last sample would lie at 12 - 7.5 + 15 = 19.5 and need column 20 of a source that ends
    // at 19. The call returns 1 and leaves the destination untouched.
    EXPECT_EQ(SampleZImagePatch16(12.0, 8.0, s, d), 1);  // the block reaches column 20
    EXPECT_EQ(dst, before);

    std::vector<float> b(256, 0.0f), w(256, 2.0f), two(2 * 16 * 16, 1.0f);
    ZImage pa, pb, pw;
    View(pa, dst.data(), 16, 16, 16, 16, 1);
    View(pb, b.data(), 16, 16, 16, 16, 1);
    View(pw, w.data(), 16, 16, 16, 16, 1);
    double expected = 0;
    for (float v : dst) expected += std::fabs(v * 2.0f);
    EXPECT_DOUBLE_EQ(WindowedPatchSad16(pa, pb, pw), expected);
    ZImage p2;
    View(p2, two.data(), 16, 16, 16, 32, 2);
    // One weight plane serves both channels: pw has a single channel while p2 has two.
    EXPECT_EQ(WindowedPatchSad16(p2, p2, pw), 0.0);

    const float rgb[6] = {-0.2f, 300.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    struct Case {
        uint8_t a0, a1;
        float w0, w1;
        uint8_t alpha;
    };
    // The alpha sums are 255.9, -3 and 50, so the cases cover the clamp at 255, the clamp at 0 and
    // a value in between.
    const Case cases[] = {{255, 1, 1.0f, 0.9f, 255}, {10, 0, -0.3f, 0.0f, 0}, {100, 0, 0.5f, 0.0f, 50}};
    for (const Case& c : cases) {
        const uint8_t alpha[2] = {c.a0, c.a1};
        const float weights[2] = {c.w0, c.w1};
        float out[3];
        uint8_t a8 = 7;
        float af = 7;
        SumTapsRgbA8(out, rgb, alpha, &a8, weights, 2);
        SumTapsRgbA8F(out, rgb, alpha, &af, weights, 2);
        EXPECT_EQ(a8, c.alpha);
        EXPECT_EQ(af, std::fmin(255.0f, std::fmax(0.0f, float(c.w0 * c.a0 + c.w1 * c.a1))));
    }
    const uint8_t one[1] = {0};
    const float unit[1] = {1.0f};
    float out[3];
    uint8_t a8;
    SumTapsRgbA8(out, rgb, one, &a8, unit, 1);
    // The colours are clamped from below but not from above: -0.2 becomes 0 while 300 passes
    // through.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 300.0f);
}

// The AVX2 patch kernels give the bytes of the baseline ones, planes and rows at odd distances.
TEST_F(SubpixTables, PatchKernelTwinsGiveTheSameBytes) {
    if (!(CpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "no AVX2";
    const Patch16Kernels& base = BaselinePatch16Kernels();
    const Patch16Kernels& avx2 = Avx2Patch16Kernels();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (int channels : {1, 3}) {
        // Source and destination use different odd plane distances, so a kernel that mixes up the
        // two or relies on aligned rows gives itself away.
        const int64_t sRow = 23 * channels + 5, sPlane = 23, dRow = 19 * channels, dPlane = 19;
        std::vector<float> src(size_t(17 * sRow + 17)), w(16 * 21), a(size_t(16 * dRow)), b(a.size());
        for (float& v : src) v = u(rng);
        for (float& v : w) v = u(rng);
        for (float& v : b) v = u(rng);
        // A plain copy, the products of 0.25 and 0.75, and a set with a negative weight that still
        // sums to 1.
        const float weights[3][4] = {{1, 0, 0, 0}, {0.0625f, 0.1875f, 0.1875f, 0.5625f}, {0.33f, -0.01f, 0.6f, 0.08f}};
        for (const auto& wt : weights) {
            std::vector<float> d0(a.size(), 7.0f), d1(a.size(), 7.0f);
            base.sample(d0.data(), dRow, dPlane, src.data(), sRow, sPlane, channels, wt);
            avx2.sample(d1.data(), dRow, dPlane, src.data(), sRow, sPlane, channels, wt);
            // The whole buffers are compared, including the gaps between planes that were filled
            // with 7, so a stray write by one twin shows up.
            EXPECT_EQ(std::memcmp(d0.data(), d1.data(), d0.size() * sizeof(float)), 0);
            const double s0 = base.windowedSad(d0.data(), dRow, dPlane, b.data(), dRow, dPlane, w.data(), 21, channels);
            const double s1 = avx2.windowedSad(d0.data(), dRow, dPlane, b.data(), dRow, dPlane, w.data(), 21, channels);
            // Equal bytes in a floating-point sum mean that both twins also have to add in the
            // same order; a faster order in one of them breaks this.
            EXPECT_EQ(std::memcmp(&s0, &s1, sizeof s0), 0) << s0 << " " << s1;
        }
    }
}

}  // namespace
