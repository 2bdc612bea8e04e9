/*
 * Builds the phase tables of resampling weights, and samples and compares 16 x 16 float patches.
 * BuildSubpixKernelTables() has to run before the table pointers are read, since they are null
 * until then. The patch functions do not use those tables: they work out their own bilinear
 * weights and go through a kernel pair picked on first use. The tap sums at the end take whatever
 * weights the caller passes and do not normalise them.
 */
#include "patchkernels/subpixkernels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

#include "image/pixelkernels.h"
#include "patchkernels/subpixkernels_avx2.h"
#include "platform/cpufeatures.h"

const int16_t* SubpixLanczos2I16 = nullptr;
const float* SubpixLanczos2F = nullptr;
const int16_t* SubpixLanczos3I16 = nullptr;
const float* SubpixLanczos3F = nullptr;
const int16_t* SubpixMitchellI16 = nullptr;
const float* SubpixMitchellF = nullptr;
const float* SubpixBilinearF = nullptr;

namespace {

template <typename T>
T* AlignedTable(size_t elements) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up to whole 64s. The zero fill matters too: it supplies the unused elements that end each
    // 40-element block of a 6 x 6 kernel.
    const size_t bytes = (elements * sizeof(T) + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, bytes);
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, bytes);
    return static_cast<T*>(p);
}

double Lanczos(double d, double a, bool zeroPhase) {
    // The formula would be 0 / 0 here. The whole-distance case below is needed because sin(pi d)
    // in floating point is not exactly zero.
    if (d == 0) return 1.0;
    if (zeroPhase) return 0.0;  // whole distances are exact zeros
    if (d >= a) return 0.0;
    const double pi = std::numbers::pi;
    return a * std::sin(pi * d) * std::sin(pi * d / a) / (pi * pi * d * d);
}

// The two cubics meet at d = 1, both giving 1/18, and the second reaches 0 at d = 2. At d = 0 the
// weight is 8/9, not 1, so even phase 0 spreads over neighbouring taps and needs no exact-zero
// case.
double Mitchell(double d) {
    if (d < 1) return (7 * d * d * d - 12 * d * d + 16.0 / 3) / 6;
    if (d < 2) return (-7.0 / 3 * d * d * d + 12 * d * d - 20 * d + 32.0 / 3) / 6;
    return 0.0;
}

enum class Kernel { Lanczos2, Lanczos3, Mitchell };

double Weight(Kernel k, int tap, int margin, int phase) {
    // Distance in pixels from the tap to the sample point. With margin 1 and phase 16, taps 0 to 3
    // lie at 1.25, 0.25, 0.75 and 1.75.
    const double d = std::fabs(double((tap - margin) * 64 - phase) / 64.0);
    switch (k) {
    case Kernel::Lanczos2: return Lanczos(d, 2.0, phase == 0);
    case Kernel::Lanczos3: return Lanczos(d, 3.0, phase == 0);
    default: return Mitchell(d);
    }
}

void BuildPair(Kernel k, int taps, int margin, int stride, int16_t*& fixed, float*& real) {
    fixed = AlignedTable<int16_t>(size_t(stride) * kSubpixPhases * kSubpixPhases);
    real = AlignedTable<float>(size_t(stride) * kSubpixPhases * kSubpixPhases);
    const bool avx2 = (CpuFeatures() & kCpuAvx2) != 0;
    // The four taps around the sample point in row order: rows and columns 1 and 2 of a 4 x 4
    // block, or 2 and 3 of a 6 x 6 one.
    const int centre[4] = {taps == 4 ? 5 : 14, taps == 4 ? 6 : 15, taps == 4 ? 9 : 20, taps == 4 ? 10 : 21};
    double w[36];
    for (int py = 0; py < kSubpixPhases; ++py)
        for (int px = 0; px < kSubpixPhases; ++px) {
            double s = 0;
            for (int r = 0; r < taps; ++r)
                for (int c = 0; c < taps; ++c) {
                    w[r * taps + c] = Weight(k, r, margin, py) * Weight(k, c, margin, px);
                    s += w[r * taps + c];
                }
            int16_t* f = fixed + size_t(py * kSubpixPhases + px) * stride;
            float* x = real + size_t(py * kSubpixPhases + px) * stride;
            int sum = 0;
            for (int t = 0; t < taps * taps; ++t) {
                // Dividing by s makes the phase sum to 1; the truncated kernels do not do so by
                // themselves.
                x[t] = float(w[t] * (1.0 / s));
                f[t] = int16_t(std::nearbyint(w[t] * (16384.0 / s)));
                sum += f[t];
            }
            // Rounding each tap separately can leave the sum a little off 16384. The whole
            // difference goes to the largest central tap, where it is relatively smallest; on a
            // tie the first one listed takes it. A sum of 16382, for example, raises that tap by
            // 2.
            int best = centre[0];
            for (int i = 1; i < 4; ++i)
                if (f[centre[i]] > f[best]) best = centre[i];
            f[best] = int16_t(f[best] + (16384 - sum));
            // This must follow the correction, because the centre indices assume row order. The
            // float table keeps row order on every processor.
            if (!avx2) Int16DeinterleaveOctets(f, stride);
        }
}

}  // namespace

// The pointers are published by plain writes without locking, so the build must finish before
// another thread reads them.
void BuildSubpixKernelTables() {
    int16_t* fixed;
    float* real;
    BuildPair(Kernel::Lanczos2, 4, 1, kSubpix4Stride, fixed, real);
    SubpixLanczos2I16 = fixed;
    SubpixLanczos2F = real;
    BuildPair(Kernel::Lanczos3, 6, 2, kSubpix6Stride, fixed, real);
    SubpixLanczos3I16 = fixed;
    SubpixLanczos3F = real;
    BuildPair(Kernel::Mitchell, 4, 1, kSubpix4Stride, fixed, real);
    SubpixMitchellI16 = fixed;
    SubpixMitchellF = real;
    float* bilinear = AlignedTable<float>(size_t(kSubpixBilinearStride) * kSubpixPhases * kSubpixPhases);
    for (int py = 0; py < kSubpixPhases; ++py)
        for (int px = 0; px < kSubpixPhases; ++px) {
            const float fy = float(py) / 64.0f, fx = float(px) / 64.0f;
            float* b = bilinear + size_t(py * kSubpixPhases + px) * kSubpixBilinearStride;
            // No normalising is needed: the fractions are 64ths, so each product is an exact
            // multiple of 1/4096 and the four sum to exactly 1. Phases py = 16, px = 32 give
            // 0.375, 0.375, 0.125, 0.125.
            b[0] = (1 - fy) * (1 - fx);
            b[1] = (1 - fy) * fx;
            b[2] = fy * (1 - fx);
            b[3] = fy * fx;
        }
    SubpixBilinearF = bilinear;
}

namespace {

// Reads 17 rows of 17 floats in each plane, one more each way than it writes.
void SamplePatch16Rows(float* d, int64_t dRow, int64_t dPlane, const float* s, int64_t sRow, int64_t sPlane,
                       int channels, const float* w) {
    for (int ch = 0; ch < channels; ++ch)
        for (int r = 0; r < 16; ++r) {
            const float* s0 = s + r * sRow + ch * sPlane;
            const float* s1 = s0 + sRow;
            float* o = d + r * dRow + ch * dPlane;
            for (int c = 0; c < 16; ++c) o[c] = w[0] * s0[c] + w[1] * s0[c + 1] + w[2] * s1[c] + w[3] * s1[c + 1];
        }
}

// Sixteen column sums, so that the vector form keeps the same order of additions.
double WindowedSad16Rows(const float* a, int64_t aRow, int64_t aPlane, const float* b, int64_t bRow, int64_t bPlane,
                         const float* w, int64_t wRow, int channels) {
    double column[16] = {};
    for (int r = 0; r < 16; ++r)
        for (int ch = 0; ch < channels; ++ch) {
            const float* pa = a + r * aRow + ch * aPlane;
            const float* pb = b + r * bRow + ch * bPlane;
            const float* pw = w + r * wRow;
            for (int c = 0; c < 16; ++c) column[c] += std::fabs((pa[c] - pb[c]) * pw[c]);
        }
    double t[4];
    // The grouping follows the vector lanes. Floating-point addition is not associative, so
    // another order could change the last bits.
    for (int l = 0; l < 4; ++l) t[l] = (column[l] + column[l + 4]) + (column[l + 8] + column[l + 12]);
    return (t[0] + t[2]) + (t[1] + t[3]);
}

constexpr Patch16Kernels kBaselinePatch16{.sample = SamplePatch16Rows, .windowedSad = WindowedSad16Rows};
constexpr Patch16Kernels kAvx2Patch16{.sample = SamplePatch16RowsAvx2, .windowedSad = WindowedSad16RowsAvx2};

// Chosen once, on first use.
const Patch16Kernels& Patch16() {
    // The reference is kept for the life of the process, so a later change of the feature word
    // does not reach the two patch functions.
    static const Patch16Kernels& k = Patch16KernelsForCpu();
    return k;
}

}  // namespace

const Patch16Kernels& BaselinePatch16Kernels() { return kBaselinePatch16; }
const Patch16Kernels& Avx2Patch16Kernels() { return kAvx2Patch16; }
const Patch16Kernels& Patch16KernelsForCpu() {
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) ? kAvx2Patch16 : kBaselinePatch16;
}

int SampleZImagePatch16(double x, double y, const ZImage& src, ZImage& dst) {
    // The 16 pixel centres run from x - 7.5 to x + 7.5. For x = 20.25 the first is 12.75, giving
    // xi = 12 and fx = 0.75. The range test below is a negated "less than" so that NaN is refused
    // as well.
    const double cx = x - 7.5, cy = y - 7.5;
    const double xt = std::trunc(cx), yt = std::trunc(cy);
    // Far outside any image: refuse before converting.
    if (!(std::fabs(xt) < 1e9 && std::fabs(yt) < 1e9)) return 1;
    const int xi = int(xt), yi = int(yt);
    const double fx = cx - xi, fy = cy - yi;
    const int64_t sx = int64_t(xi) - src.originX, sy = int64_t(yi) - src.originY;
    // Seventeen, because the last output also reads its right and lower neighbours: a source 32
    // wide allows sx up to 15.
    if (sx < 0 || sy < 0 || sx + 17 > src.width || sy + 17 > src.height) return 1;
    const float w[4] = {float((1 - fy) * (1 - fx)), float((1 - fy) * fx), float(fy * (1 - fx)), float(fy * fx)};
    // The plane count comes from dst, so src must hold at least as many planes.
    Patch16().sample(dst.data, dst.rowStride, dst.paddedWidth, src.data + sy * src.rowStride + sx, src.rowStride,
                     src.paddedWidth, dst.channels, w);
    return 0;
}

double WindowedPatchSad16(const ZImage& a, const ZImage& b, const ZImage& window) {
    // Only a is checked; b must have the same number of planes.
    if (a.channels != 1 && a.channels != 3) return 0.0;
    return Patch16().windowedSad(a.data, a.rowStride, a.paddedWidth, b.data, b.rowStride, b.paddedWidth, window.data,
                                 window.rowStride, a.channels);
}

namespace {

double SumTaps(float* result, const float* rgb, const uint8_t* alpha, const float* weights, int n) {
    double r = 0, g = 0, b = 0, a = 0;
    for (int i = 0; i < n; ++i) {
        const double w = weights[i];
        r += w * rgb[3 * i];
        g += w * rgb[3 * i + 1];
        b += w * rgb[3 * i + 2];
        a += w * alpha[i];
    }
    // Kernels with negative lobes can push a sum below zero next to a bright edge. Colour has no
    // upper limit here, while alpha is clamped so that the byte conversion in SumTapsRgbA8 stays
    // in range.
    result[0] = float(r < 0 ? 0 : r);
    result[1] = float(g < 0 ? 0 : g);
    result[2] = float(b < 0 ? 0 : b);
    return a < 0 ? 0 : (a > 255 ? 255 : a);
}

}  // namespace

void SumTapsRgbA8(float* result, const float* rgb, const uint8_t* alpha, uint8_t* alphaOut, const float* weights,
                  int n) {
    *alphaOut = uint8_t(SumTaps(result, rgb, alpha, weights, n));
}

void SumTapsRgbA8F(float* result, const float* rgb, const uint8_t* alpha, float* alphaOut, const float* weights,
                   int n) {
    *alphaOut = float(SumTaps(result, rgb, alpha, weights, n));
}
