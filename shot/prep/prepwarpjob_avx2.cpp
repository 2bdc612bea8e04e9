#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "shot/prep/prepwarpkernels.h"

namespace {

// As the scalar samplers: positions beyond this many pixels are outside any image.
constexpr double kFar = 1 << 24;

inline bool Near(double x, double y) { return x > -kFar && x < kFar && y > -kFar && y < kFar; }

inline double Floor(double x) {
    return _mm_cvtsd_f64(_mm_round_sd(_mm_setzero_pd(), _mm_set_sd(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

// x * 64 rounded in the current mode, as std::nearbyint.
inline int Times64Rounded(double x) {
    const __m128d v = _mm_set_sd(x * 64);
    return _mm_cvttsd_si32(_mm_round_sd(v, v, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC));
}

// Quantize8: clamped to 0..255 (NaN to 0), rounded to nearest, ties to even.
inline uint8_t QuantizeByte(float x) {
    const __m128 v = _mm_min_ss(_mm_max_ss(_mm_set_ss(x), _mm_setzero_ps()), _mm_set_ss(255.0f));
    return uint8_t(_mm_cvtss_si32(v));
}

// Output rows step down the source a row at a time, so each one meets a source row (or
// several, when the view is turned) not yet in cache, a few pixels of each at a time: too
// little for the hardware to see a stream. The rows of a pixel this far ahead are asked
// for early.
constexpr int kAhead = 32;

// Asks for the bytes at column x of rows y and y + 1 (clamped into the image). Always
// inlined: as a function of its own the compiler takes it for one without effects.
[[gnu::always_inline]] inline void PrefetchRowPair(const PrepWarpFloatPlanes& p, double x, double y) {
    if (!Near(x, y) || p.height < 2) return;
    const int col = std::clamp(int(x), 0, p.width - 1);
    const int row = std::clamp(int(y), 0, p.height - 2);
    const float* a = p.rgb + size_t(row) * p.rgbStride + 3 * size_t(col);
    _mm_prefetch(reinterpret_cast<const char*>(a), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(a + p.rgbStride), _MM_HINT_T0);
}

inline void Store3(float* p, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
    _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
}

// One bilinear pixel at base pixel (c, r) with fractions fx, fy, both of its rows ready and
// both of its columns inside: the scalar sampler's operations, lane by lane.
inline void BilinearPixel(const PrepWarpFloatPlanes& p, int c, int r, float fx, float fy, float* rgb, uint8_t* mask) {
    const __m128 one = _mm_set1_ps(1.0f);
    const float* a = p.rgb + size_t(r) * p.rgbStride + 3 * size_t(c);
    const float* b = a + p.rgbStride;
    // Lanes 0 to 2 of each load are the pixel's colour; lane 3 is never kept.
    const __m128 a0 = _mm_loadu_ps(a), b0 = _mm_loadu_ps(b);
    const __m128 a1 = _mm_permute_ps(_mm_loadu_ps(a + 2), _MM_SHUFFLE(3, 3, 2, 1));
    const __m128 b1 = _mm_permute_ps(_mm_loadu_ps(b + 2), _MM_SHUFFLE(3, 3, 2, 1));
    const __m128 wx = _mm_set1_ps(fx), wy = _mm_set1_ps(fy);
    const __m128 wx1 = _mm_sub_ps(one, wx), wy1 = _mm_sub_ps(one, wy);
    const __m128 top = _mm_add_ps(_mm_mul_ps(a0, wx1), _mm_mul_ps(a1, wx));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(b0, wx1), _mm_mul_ps(b1, wx));
    Store3(rgb, _mm_add_ps(_mm_mul_ps(top, wy1), _mm_mul_ps(bottom, wy)));
    if (p.withMask) {
        const uint8_t* ma = p.mask + size_t(r) * p.maskStride + c;
        const uint8_t* mb = p.mask + size_t(r + 1) * p.maskStride + c;
        const float m00 = ma[0], m01 = ma[1], m10 = mb[0], m11 = mb[1];
        *mask = QuantizeByte((m00 * (1 - fx) + m01 * fx) * (1 - fy) + (m10 * (1 - fx) + m11 * fx) * fy);
    }
}

// Pixel i on its own: left to the scalar sampler unless inside.
inline int BilinearOne(const PrepWarpFloatPlanes& p, int i, const double* xy, uint8_t* ok, float* rgb, uint8_t* mask) {
    if (ok[i] != 1) return 0;
    const double x = xy[2 * i], y = xy[2 * i + 1];
    if (!Near(x, y)) return 0;
    const double colf = Floor(x), rowf = Floor(y);
    const int c = int(colf), r = int(rowf);
    // Only the interior case of the scalar axis rule: both pixels of each axis inside.
    if (c < 0 || c > p.width - 2 || r < p.readyLo || r + 1 >= p.readyHi) return 0;
    BilinearPixel(p, c, r, float(x - colf), float(y - rowf), rgb + 3 * i, mask + i);
    ok[i] = 2;
    return 1;
}

}  // namespace

int BilinearFloatRowAvx2(const PrepWarpFloatPlanes& p, int n, const double* xy, uint8_t* ok, float* rgb,
                         uint8_t* mask) {
    const __m256d far = _mm256_set1_pd(kFar), magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    // Per lane (column, row, column, row) the lowest and highest base pixel inside.
    const __m128i lo = _mm_setr_epi32(0, p.readyLo, 0, p.readyLo);
    const __m128i hi = _mm_setr_epi32(p.width - 2, p.readyHi - 2, p.width - 2, p.readyHi - 2);
    int i = 0, done = 0;
    for (; i + 4 <= n; i += 4) {
        // Four pixels span less than a cache line: one request a group reaches every line.
        if (i + kAhead < n) PrefetchRowPair(p, xy[2 * (i + kAhead)], xy[2 * (i + kAhead) + 1]);
        uint32_t valid;
        std::memcpy(&valid, ok + i, 4);
        const __m256d p0 = _mm256_loadu_pd(xy + 2 * i), p1 = _mm256_loadu_pd(xy + 2 * i + 4);
        const int near = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(p0, magnitude), far, _CMP_LT_OQ)) &
                         _mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(p1, magnitude), far, _CMP_LT_OQ));
        if (valid != 0x01010101u || near != 15) {
            for (int k = 0; k < 4; ++k) done += BilinearOne(p, i + k, xy, ok, rgb, mask);
            continue;
        }
        const __m256d f0 = _mm256_floor_pd(p0), f1 = _mm256_floor_pd(p1);
        const __m128i i0 = _mm256_cvttpd_epi32(f0), i1 = _mm256_cvttpd_epi32(f1);  // c, r, c, r
        const __m128i out = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(lo, i0), _mm_cmpgt_epi32(i0, hi)),
                                         _mm_or_si128(_mm_cmpgt_epi32(lo, i1), _mm_cmpgt_epi32(i1, hi)));
        if (!_mm_testz_si128(out, out)) {
            for (int k = 0; k < 4; ++k) done += BilinearOne(p, i + k, xy, ok, rgb, mask);
            continue;
        }
        alignas(16) int base[8];
        alignas(16) float frac[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(base), i0);
        _mm_store_si128(reinterpret_cast<__m128i*>(base + 4), i1);
        _mm_store_ps(frac, _mm256_cvtpd_ps(_mm256_sub_pd(p0, f0)));
        _mm_store_ps(frac + 4, _mm256_cvtpd_ps(_mm256_sub_pd(p1, f1)));
        for (int k = 0; k < 4; ++k) {
            const int at = i + k;
            BilinearPixel(p, base[2 * k], base[2 * k + 1], frac[2 * k], frac[2 * k + 1], rgb + 3 * at, mask + at);
        }
        std::memcpy(ok + i, "\2\2\2\2", 4);
        done += 4;
    }
    for (; i < n; ++i) done += BilinearOne(p, i, xy, ok, rgb, mask);
    return done;
}

namespace {

// One kernel pixel: its support's first colour and mask byte, its phase's weights, and
// where it goes.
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
    // The weights as doubles once, four at a time, so that each tap only broadcasts one.
    alignas(32) double weights[G][N * N];
    for (int k = 0; k < G; ++k)
#pragma GCC unroll 9
        for (int j = 0; j < N * N / 4; ++j)
            _mm256_store_pd(weights[k] + 4 * j, _mm256_cvtps_pd(_mm_loadu_ps(taps[k].weights + 4 * j)));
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
                const __m256d w = _mm256_broadcast_sd(weights[k] + r * N + c);
                acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(w, _mm256_cvtps_pd(v)));
            }
    }
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) {
        const int i = taps[k].index;
        // r < 0 ? 0 : r, NaN kept.
        Store3(rgb + 3 * i, _mm256_cvtpd_ps(_mm256_max_pd(_mm256_setzero_pd(), acc[k])));
        if (p.withMask) {
            const __m128d ba = _mm256_extractf128_pd(acc[k], 1);
            const double a = _mm_cvtsd_f64(_mm_unpackhi_pd(ba, ba));
            mask[i] = uint8_t(a < 0 ? 0 : (a > 255 ? 255 : a));
        }
        ok[i] = 2;
    }
}

template <int N>
int KernelRow(const PrepWarpFloatPlanes& p, const float* table, int n, const double* xy, uint8_t* ok, float* rgb,
              uint8_t* mask) {
    constexpr int margin = N / 2 - 1;
    constexpr int stride = N == 4 ? 16 : 40;
    constexpr int low = 64 * margin - 1;
    constexpr int group = 4;
    Tap0 pending[group];
    int count = 0, done = 0;
    for (int i = 0; i < n; ++i) {
        // The lowest rows of the support are the new ones.
        if (i + kAhead < n) PrefetchRowPair(p, xy[2 * (i + kAhead)] - margin, xy[2 * (i + kAhead) + 1] + N / 2 - 1);
        if (ok[i] != 1) continue;
        const double x = xy[2 * i], y = xy[2 * i + 1];
        if (!Near(x, y)) continue;
        const int cx = Times64Rounded(x), cy = Times64Rounded(y);
        const int ix = cx >> 6, iy = cy >> 6;
        // The scalar samplers' fast case, with every row read among the ready ones.
        if (!(cx > low && cy > low && ix + N / 2 + 1 < p.width && iy + N / 2 + 1 < p.height)) continue;
        if (iy - margin < p.readyLo || iy + N / 2 >= p.readyHi) continue;
        const int phase = (cy & 63) * 64 + (cx & 63);
        ++done;
        pending[count++] =
            Tap0{p.rgb + size_t(iy - margin) * p.rgbStride + 3 * size_t(ix - margin),
                 p.mask + size_t(iy - margin) * p.maskStride + (ix - margin), table + size_t(phase) * stride, i};
        if (count == group) {
            SumGroup<N, group>(p, pending, rgb, mask, ok);
            count = 0;
        }
    }
    for (int k = 0; k < count; ++k) SumGroup<N, 1>(p, pending + k, rgb, mask, ok);
    return done;
}

}  // namespace

int KernelFloatRowAvx2(const PrepWarpFloatPlanes& p, int taps, const float* table, int n, const double* xy, uint8_t* ok,
                       float* rgb, uint8_t* mask) {
    if (taps == 4) return KernelRow<4>(p, table, n, xy, ok, rgb, mask);
    if (taps == 6) return KernelRow<6>(p, table, n, xy, ok, rgb, mask);
    return 0;
}
