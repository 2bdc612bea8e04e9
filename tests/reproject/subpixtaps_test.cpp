// The colour-only tap sums texture extraction samples with: the colour of the tap sum with
// alpha, four samples at a time, and the AVX2 twin with the same bits.
#include "patchkernels/subpixtaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "patchkernels/subpixkernels.h"

namespace {

TEST(SubpixTaps, ColourSumsAsWithAlphaFourAtATime) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-0.2f, 1.5f), weight(-0.3f, 0.6f);
    for (int n : {16, 36}) {
        const int stride = 3 * n + 1;
        std::vector<float> rgb(size_t(4 * stride)), w(size_t(4 * n));
        for (float& v : rgb) v = value(rng);
        for (float& v : w) v = weight(rng);
        // Sample 3 sums below zero in every channel: floored at 0.
        for (int i = 0; i < 3 * n; ++i) rgb[size_t(3 * stride + i)] = -1.0f;
        for (int i = 0; i < n; ++i) w[size_t(3 * n + i)] = 0.1f;
        const float* weights[4] = {&w[0], &w[size_t(n)], &w[size_t(2 * n)], &w[size_t(3 * n)]};
        float want[12];
        for (int k = 0; k < 4; ++k) {
            const std::vector<uint8_t> alpha(size_t(n), 255);
            float a = 0;
            SumTapsRgbA8F(want + 3 * k, &rgb[size_t(k * stride)], alpha.data(), &a, weights[k], n);
            float one[3];
            SumTapsRgb(one, &rgb[size_t(k * stride)], weights[k], n);
            for (int c = 0; c < 3; ++c) ASSERT_EQ(one[c], want[3 * k + c]) << n << " " << k;
        }
        for (int c = 0; c < 3; ++c) EXPECT_EQ(want[9 + c], 0.0f);
        // The twin where this processor runs it.
        std::vector<const SubpixTapKernels*> tables{&BaselineSubpixTapKernels()};
        if (&SubpixTapKernelsForCpu() == &Avx2SubpixTapKernels()) tables.push_back(&Avx2SubpixTapKernels());
        for (const SubpixTapKernels* t : tables) {
            float got[12];
            t->sumTapsRgb4(got, rgb.data(), stride, weights, n);
            for (int i = 0; i < 12; ++i) ASSERT_EQ(got[i], want[i]) << n << " " << i;
        }
    }
}

}  // namespace
