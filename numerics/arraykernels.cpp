// The float, geometry, byte-order and scalar kernels: plain loops over the written formulas
// (element-wise, so any vector form gives the same bits).
#include "numerics/arraykernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/cpufeatures.h"

void FVecFill(float* a, float s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) a[i] = s;
}

// The multiply and add must stay two rounded steps. The tap sums below are built on this loop, and
// a fused form would break their bit equality with the AVX2 twins.
void FVecAxpy(float* a, float s, const float* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) a[i] = (s * b[i]) + a[i];
}

void FVecScaleOffset(float* a, float s, float t, int32_t n) {
    for (int32_t i = 0; i < n; ++i) a[i] = (s * a[i]) + t;
}

void FVecScaleCopy(float* out, float s, const float* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = s * b[i];
}

// Equal inputs give 0.5. Nothing is clamped, so a difference beyond 0.5 either way leaves the
// range 0 to 1.
void FVecDiffBiased(float* a, const float* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) a[i] = (a[i] - b[i]) + 0.5f;
}

void FVecAddScaledSum(float* a, float s, const float* b, const float* c, int32_t n) {
    for (int32_t i = 0; i < n; ++i) a[i] = ((b[i] + c[i]) * s) + a[i];
}

void FVecScaledSum(float* out, float s, const float* b, const float* c, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = (b[i] + c[i]) * s;
}

void FVecMaxScalar(float* out, float s, const float* b, int32_t n) {
    // A NaN in b fails the comparison and is replaced by s.
    for (int32_t i = 0; i < n; ++i) out[i] = (b[i] > s) ? b[i] : s;
}

void FVecAddClamp01(float* a, int32_t n, float s) {
    for (int32_t i = 0; i < n; ++i) {
        float v = a[i] + s;
        // A NaN sum fails this comparison and becomes 0. 0.7 + 0.5 passes it and is cut to 1 by
        // the next line.
        v = (v > 0.0f) ? v : 0.0f;
        a[i] = (v < 1.0f) ? v : 1.0f;
    }
}

// Splits the row so that the middle needs no index clamping. With n = 5 and shift = 2, outputs 0
// and 1 take triple 0 and outputs 2 to 4 take triples 0 to 2. With shift = -2, outputs 0 to 2 take
// triples 2 to 4 and the last two repeat triple 4. When the shift reaches n either way, the middle
// is empty.
void Vec3fAxpyShifted(float* acc, float s, const float* src, int32_t n, int32_t shift) {
    if (n < 1) return;
    // Outputs whose source index falls off the row take the edge triple.
    const int64_t lead = std::clamp<int64_t>(shift, 0, n);             // outputs before the first source
    // Negated in 64 bits because the smallest int32 has no positive counterpart.
    const int64_t trail = std::clamp<int64_t>(-int64_t(shift), 0, n);  // outputs past the last source
    for (int64_t j = 0; j < lead; ++j)
        for (int c = 0; c < 3; ++c) acc[3 * j + c] = (s * src[c]) + acc[3 * j + c];
    const int64_t inner = n - lead - trail;
    if (inner > 0) FVecAxpy(acc + 3 * (lead), s, src + 3 * (lead - shift), static_cast<int32_t>(3 * inner));
    for (int64_t j = n - trail; j < n; ++j)
        for (int c = 0; c < 3; ++c) acc[3 * j + c] = (s * src[3 * (n - 1) + c]) + acc[3 * j + c];
}

// One pass a tap, so each output adds its terms in tap order, which fixes the rounding. Taps 1, 2,
// 1 over 1, 2, 3, 4 with step 1 and n = 2 give 8 and 12. With a positive step, src must hold
// (nTaps - 1) * step + n floats.
void FVecTapSum(float* out, const float* taps, int32_t nTaps, const float* src, int32_t step, int32_t n) {
    if (n < 1) return;
    std::fill(out, out + n, 0.0f);
    for (int32_t k = 0; k < nTaps; ++k) FVecAxpy(out, taps[k], src + int64_t(k) * step, n);
}

void FVecRowsTapSum(float* const* outs, int32_t nOut, const float* taps, int32_t nTaps, const float* const* rows,
                    int32_t n) {
    if (n < 1) return;
    for (int32_t r = 0; r < nOut; ++r) {
        std::fill(outs[r], outs[r] + n, 0.0f);
        // The window of rows slides by one for each output: with 3 taps and 2 outputs, output 0
        // uses rows 0 to 2 and output 1 uses rows 1 to 3.
        for (int32_t k = 0; k < nTaps; ++k) FVecAxpy(outs[r], taps[k], rows[r + k], n);
    }
}

namespace {

constexpr FloatTapKernels kBaselineFloatTaps{.tapSum = FVecTapSum, .rowsTapSum = FVecRowsTapSum};
constexpr FloatTapKernels kAvx2FloatTaps{.tapSum = FVecTapSumAvx2, .rowsTapSum = FVecRowsTapSumAvx2};

}  // namespace

const FloatTapKernels& BaselineFloatTapKernels() { return kBaselineFloatTaps; }
// Returned without a look at the processor; calling through this table needs the AVX2 bit to have
// been tested.
const FloatTapKernels& Avx2FloatTapKernels() { return kAvx2FloatTaps; }
const FloatTapKernels& FloatTapKernelsForCpu() {
    return (CpuFeatures() & kCpuAvx2) ? kAvx2FloatTaps : kBaselineFloatTaps;
}

void I32VecAdd(int32_t* a, const int32_t* b, int32_t n) {
    // Added as unsigned because signed overflow is undefined: 2147483647 + 1 becomes -2147483648.
    for (int32_t i = 0; i < n; ++i)
        a[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) + static_cast<uint32_t>(b[i]));
}

namespace {

// Shared walk of the two match costs: term(a, b, w) gives one column's weighted difference.
template <int Planes>
void WeightedAbsDiff(int32_t row, const float* imageA, const float* imageB, int32_t columnB, int32_t planeOffset,
                     int32_t stride, int32_t x0, int32_t x1, double* absSum, double* wSum) {
    if (x1 <= x0) return;
    const float* a = imageA + int64_t(row) * stride;
    const float* b = columnB < 0 ? imageB + int64_t(row) * stride : imageB + columnB;
    double G[4] = {0, 0, 0, 0}, H[4] = {0, 0, 0, 0};
    float F[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Always walks whole groups: x0 = 0 and x1 = 10 cover columns 0 to 15. Columns 10 to 15 must
    // be readable and also enter the sums, where a zero weight in either image cancels finite
    // values.
    for (int64_t c0 = x0; c0 < x1; c0 += 8)
        for (int lane = 0; lane < 8; ++lane) {
            const int64_t c = c0 + lane;
            const float w = a[c] * b[c];
            // The plane terms are added in float and widened only when they reach G or H; the
            // order decides the rounding.
            float t = std::fabs(w * (a[c + planeOffset] - b[c + planeOffset]));
            for (int p = 2; p <= Planes; ++p)
                t = t + std::fabs(w * (a[c + int64_t(p) * planeOffset] - b[c + int64_t(p) * planeOffset]));
            F[lane] = F[lane] + w;
            if (lane < 4)
                G[lane] += t;
            else
                H[lane - 4] += t;
        }
    // Folds eight lanes into four, lane k with lane k + 4. The results are added to the caller's
    // arrays, so calls for several rows accumulate and the caller sets the start values.
    for (int k = 0; k < 4; ++k) {
        absSum[k] += H[k] + G[k];
        wSum[k] += double(F[k + 4]) + double(F[k]);
    }
}

}  // namespace

void PatchWeightedAbsDiff(int32_t row, const float* imageA, const float* imageB, int32_t columnB, int32_t planeOffset,
                          int32_t stride, int32_t x0, int32_t x1, double* absSum, double* wSum) {
    WeightedAbsDiff<1>(row, imageA, imageB, columnB, planeOffset, stride, x0, x1, absSum, wSum);
}

void PatchWeightedAbsDiff3(int32_t row, const float* imageA, const float* imageB, int32_t columnB, int32_t planeOffset,
                           int32_t stride, int32_t x0, int32_t x1, double* absSum, double* wSum) {
    WeightedAbsDiff<3>(row, imageA, imageB, columnB, planeOffset, stride, x0, x1, absSum, wSum);
}

void FPlanes3FillPairs(uint32_t colourA, uint32_t colourB, float* plane0, float* plane1, float* plane2, int32_t n) {
    float* planes[3] = {plane0, plane1, plane2};
    for (int k = 0; k < 3; ++k) {
        // The lowest byte goes to plane0. The factor is 1/255 as a float: byte 128 gives about
        // 0.502.
        const float va = float((colourA >> (8 * k)) & 0xff) * 0.003921569f;
        const float vb = float((colourB >> (8 * k)) & 0xff) * 0.003921569f;
        for (int64_t i = 0; i < n; ++i) {
            std::fill_n(planes[k] + 16 * i, 8, va);
            std::fill_n(planes[k] + 16 * i + 8, 8, vb);
        }
    }
}

namespace {

// A NaN coordinate fails both comparisons and is ignored. With n < 1 each minimum stays at +big
// and each maximum at -big, so a minimum above its maximum marks an empty set. Coordinates are
// expected within big: a lone x of 2e20 would leave the minimum at 1e20.
template <class T>
void Bounds(const T* points, int32_t n, double* out, T big) {
    T lo[3] = {big, big, big}, hi[3] = {-big, -big, -big};
    for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const T v = points[3 * i + c];
            lo[c] = (v < lo[c]) ? v : lo[c];
            hi[c] = (v > hi[c]) ? v : hi[c];
        }
    for (int c = 0; c < 3; ++c) {
        out[c] = double(lo[c]);
        out[3 + c] = double(hi[c]);
    }
}

// (q - p) x (r - p) over four lanes as the shuffled vector form gives it (lane w = 0 when finite).
void TriNormal(const float* p, const float* q, const float* r, float n[4]) {
    float a[4], b[4];
    for (int c = 0; c < 4; ++c) {
        a[c] = q[c] - p[c];
        b[c] = r[c] - p[c];
    }
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
    // Not a plain 0: an infinite or NaN fourth float makes this NaN, which TriNormalDot passes on.
    // All four floats of each point are therefore read.
    n[3] = a[3] * b[3] - a[3] * b[3];
}

// Accurate to about 12 bits, and the exact bits can differ between processor models. Zero gives
// infinity, so callers test for it first.
float RSqrtEstimate(float x) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x))); }

float Dot3(const float* a, const float* b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

// v scaled to unit length by the estimate; a zero vector stays zero.
void Unit(const float* v, float u[3]) {
    const float l2 = Dot3(v, v);
    // Without the zero test the estimate would be infinite, and 0 times infinity would make every
    // component NaN.
    const float k = l2 != 0.0f ? RSqrtEstimate(l2) : 0.0f;
    for (int c = 0; c < 3; ++c) u[c] = l2 != 0.0f ? v[c] * k : v[c];
}

}  // namespace

void Vec3fBounds(const float* points, int32_t n, double* out) { Bounds<float>(points, n, out, 1e20f); }
void Vec3dBounds(const double* points, int32_t n, double* out) { Bounds<double>(points, n, out, 1e20); }

float TriVolumeTerm(const float* p, const float* q, const float* r, int32_t flip) {
    float n[4];
    TriNormal(p, q, r, n);
    const float sgn = flip ? -1.0f : 1.0f;
    float t[3];
    // For the points (1,0,0), (0,1,0) and (0,0,1) the normal is (1,1,1) and the centroid a third
    // in each axis, so the sum is about 1: six times the tetrahedron's 1/6. With flip it is about
    // -1.
    for (int c = 0; c < 3; ++c) t[c] = (n[c] * sgn) * (((p[c] + q[c]) + r[c]) * 0.33333334f);
    return (t[0] + t[1]) + t[2];
}

float TriNormalDot(const float* p, const float* q, const float* r, const float* v) {
    float n[4];
    TriNormal(p, q, r, n);
    // Summed in pairs, unlike Dot3, so the rounding can differ from a left-to-right sum.
    return (n[0] * v[0] + n[1] * v[1]) + (n[2] * v[2] + n[3] * v[3]);
}

// The caller's normal is overwritten first, and the light terms depend on that unit length.
void ShadeVertex(int32_t index, const float* position, float* normal, const float* colour, int32_t lightCount,
                 const float* lights, const int32_t* lightIsDirection, uint32_t flags, float* colourOut,
                 uint32_t* packedOut) {
    const float l2 = Dot3(normal, normal);
    if (l2 != 0.0f) {
        const float k = RSqrtEstimate(l2);
        for (int c = 0; c < 3; ++c) normal[c] = normal[c] * k;
    }
    float f;
    if (lightCount < 1) {
        float u[3];
        Unit(position, u);
        // With no lights, the light direction runs from the vertex to the origin. The result is
        // not clamped here: a normal facing away gives negative values in colourOut, while the
        // packed bytes stop at 0.
        f = -Dot3(u, normal);
    } else {
        f = 0.0f;
        for (int32_t i = 0; i < lightCount; ++i) {
            const float* light = lights + 4 * int64_t(i);
            float l[3];
            if (lightIsDirection[i]) {
                // A direction is used as given, so its length scales the light's share; a light
                // position is turned into a unit direction first.
                std::memcpy(l, light, sizeof l);
            } else {
                const float d[3] = {light[0] - position[0], light[1] - position[1], light[2] - position[2]};
                Unit(d, l);
            }
            const float d = Dot3(normal, l);
            f = f + ((d > 0.0f) ? d : 0.0f);
        }
        // Averages over all lights, including those that added 0: terms 1.0 and 0.5 give 0.75,
        // terms 1.0 and 0 give 0.5.
        if (lightCount >= 2) f = f * (1.0f / float(lightCount));
    }
    if (colourOut)
        for (int c = 0; c < 4; ++c) colourOut[4 * int64_t(index) + c] = f * colour[c];
    if (packedOut) {
        uint32_t packed = 0;
        for (int c = 0; c < 3; ++c) {
            const float v = std::rint((f * colour[c]) * 255.0f);
            // Clamped before the conversion, which is undefined for negative or oversized floats.
            // A NaN fails the first test and gives 0.
            const uint32_t b = v > 0.0f ? (v < 255.0f ? uint32_t(v) : 255u) : 0u;
            packed |= b << (8 * c);
        }
        // flags is combined by OR, so bits it has in the low 24 would mix with the colour.
        packedOut[index] = flags | (packed & 0xffffffu);
    }
}

void ByteSwap16(uint16_t* p) { *p = __builtin_bswap16(*p); }
void ByteSwap32(uint32_t* p) { *p = __builtin_bswap32(*p); }
uint32_t ByteSwap32Get(uint32_t* p) { return *p = __builtin_bswap32(*p); }

void ByteSwap32Array(uint32_t* p, int32_t n) {
    for (int32_t i = 0; i < n; ++i) p[i] = __builtin_bswap32(p[i]);
}

// A count of 0 touches nothing, as for every other kernel.
void ByteSwap64Array(uint64_t* p, int32_t n) {
    for (int32_t i = 0; i < n; ++i) p[i] = __builtin_bswap64(p[i]);
}

// n counts groups of four words. The first word is saved because it is overwritten before its
// value is needed in the last place.
void Quad16RotLeftByteSwap(uint16_t* p, int32_t n) {
    for (int64_t i = 0; i < n; ++i) {
        uint16_t* g = p + 4 * i;
        const uint16_t w0 = g[0];
        g[0] = __builtin_bswap16(g[1]);
        g[1] = __builtin_bswap16(g[2]);
        g[2] = __builtin_bswap16(g[3]);
        g[3] = __builtin_bswap16(w0);
    }
}

// Works from the last word down, so each source is read before it is replaced. It undoes the left
// rotation because a second byte swap restores each word.
void Quad16RotRightByteSwap(uint16_t* p, int32_t n) {
    for (int64_t i = 0; i < n; ++i) {
        uint16_t* g = p + 4 * i;
        const uint16_t w3 = g[3];
        g[3] = __builtin_bswap16(g[2]);
        g[2] = __builtin_bswap16(g[1]);
        g[1] = __builtin_bswap16(g[0]);
        g[0] = __builtin_bswap16(w3);
    }
}

// The full-precision root, unlike the estimate used for shading; a negative x gives NaN.
float FSqrt(float x) { return std::sqrt(x); }
