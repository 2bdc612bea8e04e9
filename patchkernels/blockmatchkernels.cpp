/*
 * Compares and halves rows of packed RGB bytes, and picks a kernel table by processor so that
 * callers can use either implementation through the same pointers.
 */
#include "patchkernels/blockmatchkernels.h"

#include <emmintrin.h>

#include <algorithm>

#include "platform/cpufeatures.h"

int64_t Rgb8BlockSadRows(const uint8_t* a, int64_t aStride, const uint8_t* b, int64_t bStride, int width, int rows,
                         int64_t limit) {
    // Only whole groups of 16 pixels count: width 40 gives 96 bytes, and the last 8 pixels are
    // ignored. Each group is exactly three 16-byte loads.
    const int64_t bytes = width > 0 ? 48 * int64_t(width / 16) : 0;
    int64_t sum = 0;
    for (int y = 0; y < rows; y += kBlockSadRowGroup) {
        const int end = std::min(rows, y + kBlockSadRowGroup);
        __m128i acc = _mm_setzero_si128();
        for (int r = y; r < end; ++r) {
            const uint8_t* p = a + r * aStride * 3;
            const uint8_t* q = b + r * bStride * 3;
            for (int64_t i = 0; i < bytes; i += 16)
                acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i))));
        }
        // The SAD instruction leaves separate totals in the two 64-bit halves.
        sum += _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
        // The limit is tested once per row group, so a result at or above it may be a partial sum.
        if (sum >= limit) return sum;
    }
    return sum;
}

void Rgb8HalveRow(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int outWidth) {
    for (int x = 0; x < outWidth; ++x)
        for (int c = 0; c < 3; ++c) {
            const int i = 6 * x + c;
            // The average rounds down: 1, 1, 1 and 2 give 5 >> 2 = 1.
            out[3 * x + c] = uint8_t((r0[i] + r0[i + 3] + r1[i] + r1[i + 3]) >> 2);
        }
}

namespace {

constexpr BlockMatchKernels kBaseline{.rgb8BlockSadRows = Rgb8BlockSadRows, .rgb8HalveRow = Rgb8HalveRow};
constexpr BlockMatchKernels kAvx2{.rgb8BlockSadRows = Rgb8BlockSadRowsAvx2, .rgb8HalveRow = Rgb8HalveRowAvx2};

}  // namespace

const BlockMatchKernels& BaselineBlockMatchKernels() { return kBaseline; }
const BlockMatchKernels& Avx2BlockMatchKernels() { return kAvx2; }
const BlockMatchKernels& BlockMatchKernelsForCpu() {
    // Detection must come before the flags are read.
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) ? kAvx2 : kBaseline;
}
