#include "tracking/lightinvariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "tracking/floatpatch.h"

namespace {

double Texture(double x, double y) {
    return 0.5 + 0.2 * std::sin(0.9 * x + 0.3 * y) + 0.15 * std::cos(0.4 * x - 1.1 * y + 0.7) +
           0.1 * std::sin(0.25 * x + 0.6 * y + 2.0);
}

std::unique_ptr<FloatPatch> Patch(const ImgRect& rect, double gain, double bias, int W = 200, int H = 200) {
    std::unique_ptr<FloatPatch> p(FloatPatch::Create(rect, W, H));
    for (int y = 0; y < p->height; ++y)
        for (int x = 0; x < p->width; ++x) p->Row(y)[x] = float(gain * Texture(rect.x0 + x, rect.y0 + y) + bias);
    return p;
}

struct LightInvariantTest : testing::Test {
    void SetUp() override {
        if (!SubpixLanczos2F) DetectCpuFeatures(), BuildSubpixKernelTables();  // the core's start-up builds them once
    }
};

// The pattern is the search's own block at (6, 4) times 2 plus 0.1: it scores 0 there, and the
// match is found there whatever the gain; an inverted pattern and a flat window never match.
TEST_F(LightInvariantTest, GainAndBiasDoNotMoveTheMatch) {
    auto search = Patch(ImgRect{10, 20, 40, 44}, 1.0, 0.0);
    struct Case {
        double gain, bias;
        int result;
    };
    for (const Case c : {Case{2.0, 0.1, 1}, Case{0.5, -0.2, 1}}) {
        SCOPED_TRACE(c.gain);
        auto pattern = Patch(ImgRect{16, 24, 27, 35}, c.gain, c.bias);
        Vec2 off{-7, -7};
        double fom = -1;
        ASSERT_EQ(LIMatch(*search, *pattern, off, fom), c.result);
        if (c.result == 0) continue;
        EXPECT_NEAR(off.x, 6.0, 0.05);
        EXPECT_NEAR(off.y, 4.0, 0.05);
        EXPECT_LT(fom, 1e-4);
    }
    auto flat = Patch(ImgRect{0, 0, 30, 24}, 0.0, 0.5);
    auto pattern = Patch(ImgRect{16, 24, 27, 35}, 1.0, 0.0);
    Vec2 off;
    double fom = -1;
    EXPECT_EQ(LIMatch(*flat, *pattern, off, fom), 0);
    // A ramp searched for its own inverse: every fit would need a negative gain.
    std::unique_ptr<FloatPatch> ramp(FloatPatch::Create(ImgRect{0, 0, 30, 24}, 64, 64));
    std::unique_ptr<FloatPatch> inverse(FloatPatch::Create(ImgRect{0, 0, 9, 9}, 64, 64));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 30; ++x) {
            ramp->Row(y)[x] = float(0.02 * x + 0.01 * y);
            if (x < 9 && y < 9) inverse->Row(y)[x] = float(1 - 0.02 * x - 0.01 * y);
        }
    EXPECT_EQ(LIMatch(*ramp, *inverse, off, fom), 0);
    // A window exactly as wide as the pattern has no offsets.
    auto narrow = Patch(ImgRect{16, 20, 27, 44}, 1.0, 0.0);
    EXPECT_EQ(LIMatch(*narrow, *pattern, off, fom), 0);
}

// Exact fits leave rounding residues either side of 0: none may come out negative (a NaN
// figure of merit), and degenerate or inverted fits score 2e10.
TEST(LIScoreTest, NeverNegativeAndRefusesDegenerateFits) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int trial = 0; trial < 2000; ++trial) {
        const int N = 9 + trial % 40;
        const double g = 0.1 + 3 * u(rng), b = u(rng) - 0.5;
        double Sp = 0, Spp = 0, Ss = 0, Sss = 0, Sps = 0;
        for (int i = 0; i < N; ++i) {
            const float s = u(rng), p = float(g * s + b);
            Sp += p, Spp += double(p) * p, Ss += s, Sss += double(s) * s, Sps += double(p) * s;
        }
        const double score = LIScore(N, Sp, Spp, Ss, Sss, Sps);
        ASSERT_GE(score, 0.0);
        ASSERT_LT(score, 1e-9);
    }
    EXPECT_EQ(LIScore(4, 2, 1, 2, 1, 1), 2e10);  // flat window: D = 4 - 4 = 0
    EXPECT_EQ(LIScore(2, 1, 1, 1, 1, 0), 2e10);  // negative gain
}

TEST(FilterMarginTest, MarginsOfTheFilters) {
    EXPECT_EQ(FilterMargin(0), 0);
    EXPECT_EQ(FilterMargin(1), 1);
    EXPECT_EQ(FilterMargin(2), 2);
    EXPECT_EQ(FilterMargin(3), 1);
    EXPECT_EQ(FilterMargin(9), 0);
}

// Magnified pixel X stands for source pixel X / n: a ramp comes back exactly with the bilinear
// kernel, which Lanczos-3 falls back to on a source only 5 pixels wide; a smooth texture comes
// back close with every kernel.
TEST_F(LightInvariantTest, UpsampledPixelsStandAtTheirSourcePositions) {
    std::unique_ptr<FloatPatch> ramp(FloatPatch::Create(ImgRect{10, 10, 15, 30}, 64, 64));
    for (int y = 0; y < ramp->height; ++y)
        for (int x = 0; x < ramp->width; ++x) ramp->Row(y)[x] = float(0.01 * (10 + x) + 0.003 * (10 + y));
    std::unique_ptr<FloatPatch> up(UpsampleFloatPatch(*ramp, 4, 2, ImgRect{40, 48, 57, 100}));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->frameWidth, 4 * 63 + 1);
    EXPECT_EQ(up->window.x0, 40);
    EXPECT_EQ(up->window.x1, 57);  // the source's last column, 14, is magnified column 56
    for (int y = 0; y < up->height; ++y)
        for (int x = 0; x < up->width; ++x) {
            const double X = up->window.x0 + x, Y = up->window.y0 + y;
            ASSERT_NEAR(up->Row(y)[x], 0.01 * X / 4 + 0.003 * Y / 4, 1e-6) << X << " " << Y;
        }
    auto source = Patch(ImgRect{20, 20, 60, 60}, 1.0, 0.0);
    for (int mode = 0; mode <= 3; ++mode)
        for (int n : {2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << mode << " " << n);
            const ImgRect rect{25 * n, 27 * n, 50 * n, 55 * n};
            std::unique_ptr<FloatPatch> u(UpsampleFloatPatch(*source, n, mode, rect));
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(u->window.x0, rect.x0);
            EXPECT_EQ(u->window.y1, rect.y1);
            double worst = 0;
            for (int y = 0; y < u->height; y += 3)
                for (int x = 0; x < u->width; x += 3)
                    worst = std::max(
                        worst, std::fabs(u->Row(y)[x] - Texture((rect.x0 + x) / double(n), (rect.y0 + y) / double(n))));
            EXPECT_LT(worst, mode == 1 || mode == 2 ? 0.02 : 0.05) << worst;
        }
}

}  // namespace
