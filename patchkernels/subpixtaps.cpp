/*
 * Sums weighted RGB taps for one sample or for four, and picks the scalar or AVX2 form of the
 * four-sample version; the weights are used as given, with no division by their total.
 */
#include "patchkernels/subpixtaps.h"

#include "platform/cpufeatures.h"

void SumTapsRgb(float* result, const float* rgb, const float* weights, int n) {
    double r = 0, g = 0, b = 0;
    for (int i = 0; i < n; ++i) {
        const double w = weights[i];
        r += w * rgb[3 * i];
        g += w * rgb[3 * i + 1];
        b += w * rgb[3 * i + 2];
    }
    result[0] = float(r < 0 ? 0 : r);
    result[1] = float(g < 0 ? 0 : g);
    result[2] = float(b < 0 ? 0 : b);
}

// Each sample has its own weights, so the four may be at different phases; they share only n and
// the spacing.
void SumTapsRgb4(float* result, const float* rgb, int stride, const float* const* weights, int n) {
    for (int k = 0; k < 4; ++k) SumTapsRgb(result + 3 * k, rgb + k * stride, weights[k], n);
}

namespace {

constexpr SubpixTapKernels kBaseline{.sumTapsRgb4 = SumTapsRgb4};
constexpr SubpixTapKernels kAvx2{.sumTapsRgb4 = SumTapsRgb4Avx2};

}  // namespace

const SubpixTapKernels& BaselineSubpixTapKernels() { return kBaseline; }
const SubpixTapKernels& Avx2SubpixTapKernels() { return kAvx2; }

const SubpixTapKernels& SubpixTapKernelsForCpu() {
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) ? kAvx2 : kBaseline;
}
