// The corner detector's gradient filters, both twins against plain loops with 64-bit sums:
// rows of extreme and random samples, counts with and without a tail of fewer than 8, on
// exactly the samples a pass may read; tap sets of the detector's filter sizes.

#include "patchkernels/cornergradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/cpufeatures.h"

namespace {

// Detection runs first because the feature bits decide whether the AVX2 twin is listed; without
// AVX2 the tests cover the baseline alone.
std::vector<const CornerGradientKernels*> Twins() {
    DetectCpuFeatures();
    std::vector<const CornerGradientKernels*> out{&BaselineCornerGradientKernels()};
    if (CpuFeatures() & kCpuAvx2) out.push_back(&Avx2CornerGradientKernels());
    return out;
}

// Derivative and smoothing taps scaled to 32767 over the sum of their magnitudes.
void Taps(int radius, double sigma, std::vector<int32_t>& d, std::vector<int32_t>& s) {
    std::vector<double> dd, ss;
    double sd = 0, sm = 0;
    for (int j = -radius; j <= radius; ++j) {
        const double g = j / sigma;
        // The derivative taps are odd around j = 0 and positive to the right, so brightness rising
        // with x gives a positive result. With radius 1 they are 0 in the middle and about half of
        // 32767 on either side.
        dd.push_back(g * std::exp(-g * g)), ss.push_back(std::exp(-g * g));
        sd += std::fabs(dd.back()), sm += ss.back();
    }
    d.clear(), s.clear();
    for (size_t j = 0; j < dd.size(); ++j) {
        d.push_back(int32_t(std::nearbyint(dd[j] * 32767 / sd)));
        s.push_back(int32_t(std::nearbyint(ss[j] * 32767 / sm)));
    }
}

TEST(CornerGradientKernels, TwinsEqualPlainLoops) {
    std::mt19937 rng(11);
    for (const int radius : {1, 3, 10, 17}) {
        std::vector<int32_t> d, s;
        Taps(radius, radius / 3.8 + 0.3, d, s);
        const int taps = 2 * radius + 1;
        // 1 and 7 are all tail, 8 and 64 have none, and 9 and 301 = 37 * 8 + 5 mix whole groups
        // with a tail.
        for (const int count : {1, 7, 8, 9, 64, 301}) {
            // Each result reads radius samples on both sides, so the row holds exactly count
            // results plus the two margins: 301 + 34 = 335 samples at radius 17.
            const int width = count + 2 * radius;
            // Rows of 0, 65535 and random samples, then the row pass's results as the column
            // pass's input: the largest values the detector can feed it.
            std::vector<std::vector<uint16_t>> rows(size_t(taps), std::vector<uint16_t>(static_cast<size_t>(width)));
            for (auto& row : rows)
                for (uint16_t& v : row) v = rng() % 3 == 0 ? uint16_t(65535 * (rng() % 2)) : uint16_t(rng());
            std::vector<std::vector<int32_t>> wantD(static_cast<size_t>(taps)), wantS(static_cast<size_t>(taps));
            for (int r = 0; r < taps; ++r) {
                wantD[size_t(r)].assign(size_t(width), 0), wantS[size_t(r)].assign(size_t(width), 0);
                for (int x = radius; x < radius + count; ++x) {
                    int64_t a = 0, b = 0;
                    for (int j = 0; j < taps; ++j) {
                        const int64_t v = int64_t(rows[size_t(r)][size_t(x + j - radius)]) - 32768;
                        // Each product is shifted before it is added, and the shift rounds down,
                        // so the order matters: three products of -1 add up to -3 here, while
                        // shifting their sum would give -1. A kernel that sums first would not
                        // match.
                        a += (v * d[size_t(j)]) >> 16, b += (v * s[size_t(j)]) >> 16;
                    }
                    // Results sit at their own column and the margins stay 0. As whole rows are
                    // compared below, a kernel that writes outside radius..radius + count - 1
                    // fails too.
                    wantD[size_t(r)][size_t(x)] = int32_t(a), wantS[size_t(r)][size_t(x)] = int32_t(b);
                }
            }
            std::vector<int32_t> wantX(static_cast<size_t>(width), 0), wantY(static_cast<size_t>(width), 0);
            for (int x = radius; x < radius + count; ++x) {
                int64_t a = 0, b = 0;
                for (int j = 0; j < taps; ++j) {
                    // The passes are crossed: the x gradient smooths the derivative rows down the
                    // column, and the y gradient differentiates the smoothed rows.
                    a += (int64_t(wantD[size_t(j)][size_t(x)]) * s[size_t(j)]) >> 16;
                    b += (int64_t(wantS[size_t(j)][size_t(x)]) * d[size_t(j)]) >> 16;
                }
                wantX[size_t(x)] = int32_t(a), wantY[size_t(x)] = int32_t(b);
            }
            for (const CornerGradientKernels* k : Twins()) {
                std::vector<std::vector<int32_t>> gotD(static_cast<size_t>(taps)), gotS(static_cast<size_t>(taps));
                std::vector<const int32_t*> dRows, sRows;
                for (int r = 0; r < taps; ++r) {
                    gotD[size_t(r)].assign(size_t(width), 0), gotS[size_t(r)].assign(size_t(width), 0);
                    k->rowFilter(rows[size_t(r)].data(), radius, count, d.data(), s.data(), taps,
                                 gotD[size_t(r)].data(), gotS[size_t(r)].data());
                    // These rows feed the column pass, so a mismatch ends the test here instead of
                    // showing up again as a wrong gradient.
                    ASSERT_EQ(gotD[size_t(r)], wantD[size_t(r)]) << radius << " " << count;
                    ASSERT_EQ(gotS[size_t(r)], wantS[size_t(r)]) << radius << " " << count;
                    dRows.push_back(gotD[size_t(r)].data()), sRows.push_back(gotS[size_t(r)].data());
                }
                std::vector<int32_t> gx(static_cast<size_t>(width), 0), gy(static_cast<size_t>(width), 0);
                // The taps come in the opposite order to the row pass, smoothing first, because
                // they pair with dRows and sRows in turn.
                k->columnFilter(dRows.data(), sRows.data(), s.data(), d.data(), taps, radius, count, gx.data(),
                                gy.data());
                EXPECT_EQ(gx, wantX) << radius << " " << count;
                EXPECT_EQ(gy, wantY) << radius << " " << count;
            }
        }
    }
}

}  // namespace
