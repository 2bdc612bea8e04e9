// The warp's interior runs with AVX2: two output pixels per register (one in each 128-bit
// half, a component per lane) and two registers in flight. Every lane does the baseline's
// operations in the baseline's order, multiply then add, so the bytes are the same.

#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "plugin/kerneltables.h"
#include "plugin/warp.h"

namespace {

using warpkernels::Run;

// Local helpers only: a shared template instantiated here would carry AVX2 code, and the
// linker may keep this copy for callers on any processor.
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

constexpr int kPairs = 2;  // pairs of pixels in flight

template <int Kind>
struct Taps;
template <>
struct Taps<1> {
    static constexpr int n = 4, offset = 1, stride = 16;
};
template <>
struct Taps<2> {
    static constexpr int n = 6, offset = 2, stride = 40;
};

// One pixel of each of two pixels as floats, [a | b]. RGB reads one component past the
// pixel; the run leaves a spare pixel there, and the lane is never stored.
template <class T>
inline __m256 LoadPair(const unsigned char* a, const unsigned char* b) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        int32_t ia, ib;
        std::memcpy(&ia, a, 4);
        std::memcpy(&ib, b, 4);
        const __m128i bytes = _mm_unpacklo_epi32(_mm_cvtsi32_si128(ia), _mm_cvtsi32_si128(ib));
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        const __m128i words = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
        return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(words));
    } else {
        return _mm256_set_m128(_mm_loadu_ps(reinterpret_cast<const float*>(b)),
                               _mm_loadu_ps(reinterpret_cast<const float*>(a)));
    }
}

inline __m256 Pair(float a, float b) { return _mm256_set_m128(_mm_set1_ps(b), _mm_set1_ps(a)); }

template <class T, int N>
inline void StoreOne(unsigned char* out, __m128 v) {
    if constexpr (std::is_same_v<T, float>) {
        float f[4];
        _mm_storeu_ps(f, v);
        std::memcpy(out, f, N * sizeof(float));
    } else {
        // Low 8 or 16 bits of each truncated integer, as the scalar store keeps them.
        const __m128i i = _mm_cvttps_epi32(v);
        const __m128i pick = std::is_same_v<T, uint8_t>
                                 ? _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
                                 : _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m128i packed = _mm_shuffle_epi8(i, pick);
        unsigned char bytes[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), packed);
        std::memcpy(out, bytes, N * sizeof(T));
    }
}

// Clamp and store the two pixels of v; b only when wanted.
template <class T, int N>
inline void StorePair(unsigned char* a, unsigned char* b, __m256 v, __m256 limit, bool storeB) {
    if constexpr (!std::is_same_v<T, float>) {
        v = _mm256_max_ps(_mm256_setzero_ps(), v);  // 0 > v ? 0 : v, a NaN kept
        v = _mm256_min_ps(limit, v);                // limit < v ? limit : v
        v = _mm256_add_ps(v, _mm256_set1_ps(0.5f));
    } else {
        v = _mm256_min_ps(limit, v);
    }
    StoreOne<T, N>(a, _mm256_castps256_ps128(v));
    if (storeB) StoreOne<T, N>(b, _mm256_extractf128_ps(v, 1));
}

template <int N>
inline __m256 Limits(const Run& run) {
    const float c = run.colourLimit, a = N == 4 ? run.alphaLimit : run.colourLimit;
    return _mm256_setr_ps(c, c, c, a, c, c, c, a);
}

struct TapPixel {
    const unsigned char* row;  // top-left tap
    const float* weights;
    float scale;
};

template <int Kind>
inline TapPixel TapSetup(const Run& run, int32_t i, int spb) {
    using G = Taps<Kind>;
    const double x = run.x[i], y = run.y[i];
    const double fx = double(int32_t(x)), fy = double(int32_t(y));  // x, y >= 0 in a run
    const int32_t px = Min(int32_t(kKernelPhases * (x - fx)), kKernelPhases - 1);
    const int32_t py = Min(int32_t(kKernelPhases * (y - fy)), kKernelPhases - 1);
    const int32_t phase = py * kKernelPhases + px;
    return {run.source + int64_t(int32_t(fy) - G::offset) * run.sourceRowStep + int64_t(int32_t(fx) - G::offset) * spb,
            run.table + std::size_t(phase) * G::stride, run.phaseScale[phase]};
}

// [wa | wb] from two broadcast loads: the blend keeps the shuffle port free for the pixels.
inline __m256 Weights(const float* wa, const float* wb) {
    return _mm256_blend_ps(_mm256_broadcast_ss(wa), _mm256_broadcast_ss(wb), 0xF0);
}

template <class T>
inline __m256 Tap(__m256 acc, const float* wa, const float* wb, const unsigned char* a, const unsigned char* b) {
    const __m256 w = Weights(wa, wb);
    __m256 prod = _mm256_mul_ps(w, LoadPair<T>(a, b));
    // The baseline skips zero weights of a float source (0 x inf would be NaN); a skipped tap
    // and a +0 added leave the sum alike.
    if constexpr (std::is_same_v<T, float>)
        prod = _mm256_andnot_ps(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ), prod);
    return _mm256_add_ps(acc, prod);
}

template <class T, int N, int Kind>
void TableRun(const Run& run) {
    using G = Taps<Kind>;
    constexpr int spb = N * int(sizeof(T));
    const __m256 limit = Limits<N>(run);
    for (int32_t i0 = 0; i0 < run.count; i0 += 2 * kPairs) {
        TapPixel p[2 * kPairs];
        for (int k = 0; k < 2 * kPairs; ++k) p[k] = TapSetup<Kind>(run, Min(i0 + k, run.count - 1), spb);
        // Two named accumulators, interleaved tap by tap, so both chains stay in registers.
        static_assert(kPairs == 2);
        __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
        // Rows stay a loop: unrolled whole, the scheduler hoists every load and spills.
#pragma GCC unroll 1
        for (int r = 0; r < G::n; ++r) {
            const int64_t down = int64_t(r) * run.sourceRowStep;
            const unsigned char *a0 = p[0].row + down, *b0 = p[1].row + down;
            const unsigned char *a1 = p[2].row + down, *b1 = p[3].row + down;
            const float *wa0 = p[0].weights + r * G::n, *wb0 = p[1].weights + r * G::n;
            const float *wa1 = p[2].weights + r * G::n, *wb1 = p[3].weights + r * G::n;
#pragma GCC unroll 6
            for (int c = 0; c < G::n; ++c) {
                acc0 = Tap<T>(acc0, wa0 + c, wb0 + c, a0 + c * spb, b0 + c * spb);
                acc1 = Tap<T>(acc1, wa1 + c, wb1 + c, a1 + c * spb, b1 + c * spb);
            }
        }
        const __m256 acc[kPairs] = {acc0, acc1};
        for (int g = 0; g < kPairs; ++g) {
            const int32_t ia = i0 + 2 * g, ib = ia + 1;
            if (ia >= run.count) break;
            const __m256 v = _mm256_mul_ps(acc[g], Pair(p[2 * g].scale, p[2 * g + 1].scale));
            StorePair<T, N>(run.out + std::size_t(ia) * spb, run.out + std::size_t(ib) * spb, v, limit, ib < run.count);
        }
    }
}

struct BilinearPixel {
    const unsigned char* p0;
    float w00, w01, w10, w11, scale;
};

inline BilinearPixel BilinearSetup(const Run& run, int32_t i, int spb) {
    const double x = run.x[i], y = run.y[i];
    const double fx = double(int32_t(x)), fy = double(int32_t(y));  // x, y >= 0 in a run
    const float tx = float(x - fx), ty = float(y - fy);
    BilinearPixel b;
    b.p0 = run.source + int64_t(fy) * run.sourceRowStep + int64_t(fx) * spb;
    b.w00 = (1.0f - ty) * (1.0f - tx);
    b.w01 = (1.0f - ty) * tx;
    b.w10 = ty * (1.0f - tx);
    b.w11 = ty * tx;
    const float sum = ((b.w00 + b.w01) + b.w10) + b.w11;
    b.scale = 0.0f < sum && sum < 1.0f ? 1.0f / sum : 1.0f;
    return b;
}

template <class T, int N>
void BilinearRun(const Run& run) {
    constexpr int spb = N * int(sizeof(T));
    const __m256 limit = Limits<N>(run);
    const int64_t step = run.sourceRowStep;
    for (int32_t i0 = 0; i0 < run.count; i0 += 2 * kPairs) {
        BilinearPixel p[2 * kPairs];
        for (int k = 0; k < 2 * kPairs; ++k) p[k] = BilinearSetup(run, Min(i0 + k, run.count - 1), spb);
        for (int g = 0; g < kPairs; ++g) {
            const int32_t ia = i0 + 2 * g, ib = ia + 1;
            if (ia >= run.count) break;
            const BilinearPixel& a = p[2 * g];
            const BilinearPixel& b = p[2 * g + 1];
            __m256 acc = _mm256_setzero_ps();
            acc = _mm256_add_ps(acc, _mm256_mul_ps(Pair(a.w00, b.w00), LoadPair<T>(a.p0, b.p0)));
            acc = _mm256_add_ps(acc, _mm256_mul_ps(Pair(a.w01, b.w01), LoadPair<T>(a.p0 + spb, b.p0 + spb)));
            acc = _mm256_add_ps(acc, _mm256_mul_ps(Pair(a.w10, b.w10), LoadPair<T>(a.p0 + step, b.p0 + step)));
            acc = _mm256_add_ps(acc,
                                _mm256_mul_ps(Pair(a.w11, b.w11), LoadPair<T>(a.p0 + step + spb, b.p0 + step + spb)));
            acc = _mm256_mul_ps(acc, Pair(a.scale, b.scale));
            StorePair<T, N>(run.out + std::size_t(ia) * spb, run.out + std::size_t(ib) * spb, acc, limit,
                            ib < run.count);
        }
    }
}

template <class T, int N>
void FillKinds(warpkernels::RunKernel (&k)[3]) {
    k[0] = BilinearRun<T, N>;
    k[1] = TableRun<T, N, 1>;
    k[2] = TableRun<T, N, 2>;
}

}  // namespace

namespace warpkernels {

const RunKernels& Avx2RunKernels() {
    static const RunKernels kernels = [] {
        RunKernels k;
        FillKinds<uint8_t, 3>(k.kernel[0][0]);
        FillKinds<uint8_t, 4>(k.kernel[0][1]);
        FillKinds<uint16_t, 3>(k.kernel[1][0]);
        FillKinds<uint16_t, 4>(k.kernel[1][1]);
        FillKinds<float, 3>(k.kernel[2][0]);
        FillKinds<float, 4>(k.kernel[2][1]);
        return k;
    }();
    return kernels;
}

}  // namespace warpkernels
