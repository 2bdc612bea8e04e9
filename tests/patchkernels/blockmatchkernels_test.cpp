// The block search kernels against plain loops, both twins: exact sums below the limit, the
// same partial sum at the first row group that reaches it, and pyramid halving on rows of
// exactly the pixels it may read.

#include "patchkernels/blockmatchkernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "platform/cpufeatures.h"

namespace {

std::vector<const BlockMatchKernels*> Twins() {
    DetectCpuFeatures();
    std::vector<const BlockMatchKernels*> out{&BaselineBlockMatchKernels()};
    if (CpuFeatures() & kCpuAvx2) out.push_back(&Avx2BlockMatchKernels());
    return out;
}

std::vector<uint8_t> Bytes(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = rng() % 4 == 0 ? uint8_t(255 * (rng() % 2)) : uint8_t(rng());
    return v;
}

// Per-row sums of |a - b| over the first 16 floor(width / 16) pixels.
std::vector<int64_t> RowSums(const uint8_t* a, int64_t as, const uint8_t* b, int64_t bs, int width, int rows) {
    std::vector<int64_t> sums;
    for (int r = 0; r < rows; ++r) {
        int64_t s = 0;
        for (int i = 0; i < 48 * (width / 16); ++i) s += std::abs(int(a[r * as * 3 + i]) - int(b[r * bs * 3 + i]));
        sums.push_back(s);
    }
    return sums;
}

TEST(BlockMatchKernels, BlockSadStopsAtTheFirstRowGroupReachingTheLimit) {
    struct Case {
        int width, rows;
        int64_t aStride, bStride;
    } cases[] = {{16, 1, 16, 19},     {32, 8, 32, 40}, {48, 9, 48, 50}, {128, 144, 128, 152},
                 {784, 17, 800, 811}, {15, 3, 16, 16}, {0, 5, 16, 16},  {64, 0, 64, 64}};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        // Exactly the bytes the kernel may read: ASan catches any read past them.
        const size_t aBytes = c.rows ? size_t(((c.rows - 1) * c.aStride + c.width) * 3) : 0;
        const size_t bBytes = c.rows ? size_t(((c.rows - 1) * c.bStride + c.width) * 3) : 0;
        const std::vector<uint8_t> a = Bytes(aBytes, rng), b = Bytes(bBytes, rng);
        const std::vector<int64_t> rows = RowSums(a.data(), c.aStride, b.data(), c.bStride, c.width, c.rows);
        int64_t total = 0;
        for (int64_t s : rows) total += s;
        for (const int64_t limit : {int64_t(1) << 62, total + 1, total, total / 2, int64_t(1), int64_t(0)}) {
            // The reference: the running sum after each group of eight rows and after the last.
            int64_t want = 0;
            for (int r = 0; r < c.rows; ++r) {
                want += rows[size_t(r)];
                if ((r + 1) % kBlockSadRowGroup == 0 || r + 1 == c.rows)
                    if (want >= limit) break;
            }
            for (const BlockMatchKernels* k : Twins())
                EXPECT_EQ(k->rgb8BlockSadRows(a.data(), c.aStride, b.data(), c.bStride, c.width, c.rows, limit), want)
                    << c.width << " x " << c.rows << " limit " << limit;
        }
    }
}

TEST(BlockMatchKernels, HalvingAveragesEachTwoByTwoBlockPerChannel) {
    std::mt19937 rng(9);
    for (const int outWidth : {0, 1, 7, 8, 9, 16, 17, 23, 40, 501}) {
        const size_t inBytes = size_t(6 * outWidth);
        const std::vector<uint8_t> r0 = Bytes(inBytes, rng), r1 = Bytes(inBytes, rng);
        std::vector<uint8_t> want(size_t(3 * outWidth));
        for (int x = 0; x < outWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                const int i = 6 * x + c;
                want[size_t(3 * x + c)] =
                    uint8_t((r0[size_t(i)] + r0[size_t(i + 3)] + r1[size_t(i)] + r1[size_t(i + 3)]) / 4);
            }
        for (const BlockMatchKernels* k : Twins()) {
            std::vector<uint8_t> out(size_t(3 * outWidth));
            k->rgb8HalveRow(r0.data(), r1.data(), out.data(), outWidth);
            EXPECT_EQ(out, want) << outWidth;
        }
    }
}

}  // namespace
