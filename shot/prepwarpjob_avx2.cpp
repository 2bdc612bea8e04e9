#include <immintrin.h>

#include <cstring>

#include "shot/prepwarpjobkernels.h"

namespace {

// As the scalar samplers: positions beyond this many pixels are outside any image.
constexpr double kFar = 1 << 24;

inline bool Near(double x, double y) { return x > -kFar && x < kFar && y > -kFar && y < kFar; }

inline double Floor(double x) {
    return _mm_cvtsd_f64(_mm_round_sd(_mm_setzero_pd(), _mm_set_sd(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

// x * 64 rounded in the current mode, as std::nearbyint.
inline int Quarter64(double x) {
    const __m128d v = _mm_set_sd(x * 64);
    return _mm_cvttsd_si32(_mm_round_sd(v, v, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC));
}

// Quantize8: clamped to 0..255 (NaN to 0), rounded to nearest, ties to even.
inline uint8_t QuantizeByte(float x) {
    const __m128 v = _mm_min_ss(_mm_max_ss(_mm_set_ss(x), _mm_setzero_ps()), _mm_set_ss(255.0f));
    return uint8_t(_mm_cvtss_si32(v));
}

inline void Store3(float* p, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
    _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
}

}  // namespace

void BilinearFloatRowAvx2(const PrepWarpFloatPlanes& p, int n, const double* xy, uint8_t* ok, float* rgb,
                          uint8_t* mask) {
    const __m128 one = _mm_set1_ps(1.0f);
    for (int i = 0; i < n; ++i) {
        if (ok[i] != 1) continue;
        const double x = xy[2 * i], y = xy[2 * i + 1];
        if (!Near(x, y)) continue;
        const double colf = Floor(x), rowf = Floor(y);
        const int c = int(colf), r = int(rowf);
        // Only the interior case of the scalar axis rule: both pixels of each axis inside.
        if (c < 0 || c > p.width - 2 || r < p.readyLo || r + 1 >= p.readyHi) continue;
        const float fx = float(x - colf), fy = float(y - rowf);
        const float* a = p.rgb + size_t(r) * p.rgbStride + 3 * size_t(c);
        const float* b = a + p.rgbStride;
        // Lanes 0 to 2 of each load are the pixel's colour; lane 3 is never kept.
        const __m128 a0 = _mm_loadu_ps(a), b0 = _mm_loadu_ps(b);
        const __m128 a1 = _mm_shuffle_ps(_mm_loadu_ps(a + 2), _mm_loadu_ps(a + 2), _MM_SHUFFLE(3, 3, 2, 1));
        const __m128 b1 = _mm_shuffle_ps(_mm_loadu_ps(b + 2), _mm_loadu_ps(b + 2), _MM_SHUFFLE(3, 3, 2, 1));
        const __m128 wx = _mm_set1_ps(fx), wy = _mm_set1_ps(fy);
        const __m128 wx1 = _mm_sub_ps(one, wx), wy1 = _mm_sub_ps(one, wy);
        const __m128 top = _mm_add_ps(_mm_mul_ps(a0, wx1), _mm_mul_ps(a1, wx));
        const __m128 bottom = _mm_add_ps(_mm_mul_ps(b0, wx1), _mm_mul_ps(b1, wx));
        Store3(rgb + 3 * i, _mm_add_ps(_mm_mul_ps(top, wy1), _mm_mul_ps(bottom, wy)));
        if (p.withMask) {
            const uint8_t* ma = p.mask + size_t(r) * p.maskStride + c;
            const uint8_t* mb = p.mask + size_t(r + 1) * p.maskStride + c;
            const float m00 = ma[0], m01 = ma[1], m10 = mb[0], m11 = mb[1];
            mask[i] = QuantizeByte((m00 * (1 - fx) + m01 * fx) * (1 - fy) + (m10 * (1 - fx) + m11 * fx) * fy);
        }
        ok[i] = 2;
    }
}

namespace {

// One kernel pixel: its first colour, mask byte and weight.
struct Tap0 {
    const float* rgb;
    const uint8_t* mask;
    const float* weights;
    int index;
};

// N bytes into the low lanes, reading nothing beyond them (in whole words, so that no
// narrow store has to be forwarded to a wide load).
template <int N>
inline __m128i LoadBytes(const uint8_t* p) {
    uint32_t lo;
    std::memcpy(&lo, p, 4);
    if constexpr (N == 4) return _mm_cvtsi32_si128(int(lo));
    uint16_t hi;
    std::memcpy(&hi, p + 4, 2);
    return _mm_cvtsi64_si128(int64_t(uint64_t(lo) | uint64_t(hi) << 32));
}

// G pixels' sums side by side: lanes R, G, B, A of one accumulator a pixel, each lane the
// scalar sum's terms in its order, so the chains of the pixels overlap instead of the
// adds of one pixel waiting on each other.
template <int N, int G>
void SumGroup(const PrepWarpFloatPlanes& p, const Tap0* taps, float* rgb, uint8_t* mask, uint8_t* ok) {
    __m256d acc[G];
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) acc[k] = _mm256_setzero_pd();
    for (int r = 0; r < N; ++r) {
        alignas(16) float alpha[G][8];
#pragma GCC unroll 4
        for (int k = 0; k < G; ++k) {
            const __m128i a8 = LoadBytes<N>(taps[k].mask + size_t(r) * p.maskStride);
            _mm_store_ps(alpha[k], _mm_cvtepi32_ps(_mm_cvtepu8_epi32(a8)));
            _mm_store_ps(alpha[k] + 4, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(a8, 4))));
        }
#pragma GCC unroll 6
        for (int c = 0; c < N; ++c)
#pragma GCC unroll 4
            for (int k = 0; k < G; ++k) {
                // The fourth float read belongs to the next pixel: the alpha replaces it.
                const __m128 v = _mm_insert_ps(_mm_loadu_ps(taps[k].rgb + size_t(r) * p.rgbStride + 3 * c),
                                               _mm_load_ss(alpha[k] + c), 3 << 4);
                const __m256d w = _mm256_set1_pd(double(taps[k].weights[r * N + c]));
                acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(w, _mm256_cvtps_pd(v)));
            }
    }
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) {
        const int i = taps[k].index;
        // r < 0 ? 0 : r, NaN kept.
        Store3(rgb + 3 * i, _mm256_cvtpd_ps(_mm256_max_pd(_mm256_setzero_pd(), acc[k])));
        if (p.withMask) {
            const double a = _mm_cvtsd_f64(_mm_unpackhi_pd(_mm256_extractf128_pd(acc[k], 1), _mm256_extractf128_pd(acc[k], 1)));
            mask[i] = uint8_t(a < 0 ? 0 : (a > 255 ? 255 : a));
        }
        ok[i] = 2;
    }
}

template <int N>
void KernelRow(const PrepWarpFloatPlanes& p, const float* table, int n, const double* xy, uint8_t* ok, float* rgb,
               uint8_t* mask) {
    constexpr int margin = N / 2 - 1;
    constexpr int stride = N == 4 ? 16 : 40;
    constexpr int low = 64 * margin - 1;
    constexpr int group = 4;
    Tap0 pending[group];
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (ok[i] != 1) continue;
        const double x = xy[2 * i], y = xy[2 * i + 1];
        if (!Near(x, y)) continue;
        const int cx = Quarter64(x), cy = Quarter64(y);
        const int ix = cx >> 6, iy = cy >> 6;
        // The scalar samplers' fast case, with every row read among the ready ones.
        if (!(cx > low && cy > low && ix + N / 2 + 1 < p.width && iy + N / 2 + 1 < p.height)) continue;
        if (iy - margin < p.readyLo || iy + N / 2 >= p.readyHi) continue;
        const int phase = (cy & 63) * 64 + (cx & 63);
        pending[count++] = Tap0{p.rgb + size_t(iy - margin) * p.rgbStride + 3 * size_t(ix - margin),
                                p.mask + size_t(iy - margin) * p.maskStride + (ix - margin),
                                table + size_t(phase) * stride, i};
        if (count == group) {
            SumGroup<N, group>(p, pending, rgb, mask, ok);
            count = 0;
        }
    }
    for (int k = 0; k < count; ++k) SumGroup<N, 1>(p, pending + k, rgb, mask, ok);
}

}  // namespace

void KernelFloatRowAvx2(const PrepWarpFloatPlanes& p, int taps, const float* table, int n, const double* xy,
                        uint8_t* ok, float* rgb, uint8_t* mask) {
    if (taps == 4)
        KernelRow<4>(p, table, n, xy, ok, rgb, mask);
    else if (taps == 6)
        KernelRow<6>(p, table, n, xy, ok, rgb, mask);
}
