/*
 * The scalar row and column passes of a separable gradient filter, and the choice between them and
 * their AVX2 twins. The row pass fills d and s for one image row; the column pass then smooths a
 * window of d rows into gx and differentiates the matching s rows into gy. The AVX2 forms hand
 * leftover columns to these loops, so the rounding must stay the same in both.
 */
#include "patchkernels/cornergradient.h"

#include "platform/cpufeatures.h"

void CornerRowFilter(const uint16_t* row, int x0, int count, const int32_t* derivative, const int32_t* smooth, int taps,
                     int32_t* d, int32_t* s) {
    const int r = taps / 2;
    for (int x = x0; x < x0 + count; ++x) {
        int32_t a = 0, b = 0;
        for (int j = 0; j < taps; ++j) {
            const int32_t sample = int32_t(row[x + j - r]) - 32768;
            // The shift rounds down, so a product of -1 adds -1, not 0; shifting the finished sum
            // would give other values.
            a += (sample * derivative[j]) >> 16;
            b += (sample * smooth[j]) >> 16;
        }
        d[x] = a;
        s[x] = b;
    }
}

void CornerColumnFilter(const int32_t* const* dRows, const int32_t* const* sRows, const int32_t* smooth,
                        const int32_t* derivative, int taps, int x0, int count, int32_t* gx, int32_t* gy) {
    for (int x = x0; x < x0 + count; ++x) {
        int64_t a = 0, b = 0;
        for (int j = 0; j < taps; ++j) {
            a += (int64_t(dRows[j][x]) * smooth[j]) >> 16;
            b += (int64_t(sRows[j][x]) * derivative[j]) >> 16;
        }
        gx[x] = int32_t(a);
        gy[x] = int32_t(b);
    }
}

namespace {

constexpr CornerGradientKernels kBaseline{.rowFilter = CornerRowFilter, .columnFilter = CornerColumnFilter};
constexpr CornerGradientKernels kAvx2{.rowFilter = CornerRowFilterAvx2, .columnFilter = CornerColumnFilterAvx2};

}  // namespace

const CornerGradientKernels& BaselineCornerGradientKernels() { return kBaseline; }
const CornerGradientKernels& Avx2CornerGradientKernels() { return kAvx2; }
const CornerGradientKernels& CornerGradientKernelsForCpu() {
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) ? kAvx2 : kBaseline;
}
