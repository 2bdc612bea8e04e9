// AVX2 twins of the integer array kernels and the float blur rows; each gives its baseline's
// result. The loops over registers are unrolled by pragma: at -O2 GCC would keep the registers'
// arrays in memory.
#include <immintrin.h>

#include "numerics/arraykernels.h"

void I32VecAddAvx2(int32_t* a, const int32_t* b, int32_t n) {
    int64_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 32; k += 8) {
            auto* pa = reinterpret_cast<__m256i*>(a + i + k);
            const auto* pb = reinterpret_cast<const __m256i*>(b + i + k);
            _mm256_storeu_si256(pa, _mm256_add_epi32(_mm256_loadu_si256(pa), _mm256_loadu_si256(pb)));
        }
    for (; i + 8 <= n; i += 8) {
        auto* pa = reinterpret_cast<__m256i*>(a + i);
        _mm256_storeu_si256(
            pa, _mm256_add_epi32(_mm256_loadu_si256(pa), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i))));
    }
    for (; i < n; ++i) a[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) + static_cast<uint32_t>(b[i]));
}

// The first 32 bytes, then from the first 32-byte boundary of a in blocks of 4096 bytes tested
// once each, then 128 and 32 at a time, and the last 32 bytes again (overlap does not matter).
int MemEqualAvx2(const void* a, const void* b, int32_t n) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    if (n < 32) {
        for (int32_t i = 0; i < n; ++i)
            if (x[i] != y[i]) return 0;
        return 1;
    }
    const auto load = [](const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
    const auto loadA = [](const uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); };
    const auto same = [](__m256i d) { return _mm256_testz_si256(d, d) != 0; };
    if (!same(_mm256_xor_si256(load(x), load(y)))) return 0;
    int64_t i = 32 - (reinterpret_cast<uintptr_t>(x) & 31);
    for (; i + 4096 <= n; i += 4096) {
        __m256i d = _mm256_setzero_si256();
        for (int k = 0; k < 4096; k += 128) {
            const __m256i d0 = _mm256_xor_si256(loadA(x + i + k), load(y + i + k));
            const __m256i d1 = _mm256_xor_si256(loadA(x + i + k + 32), load(y + i + k + 32));
            const __m256i d2 = _mm256_xor_si256(loadA(x + i + k + 64), load(y + i + k + 64));
            const __m256i d3 = _mm256_xor_si256(loadA(x + i + k + 96), load(y + i + k + 96));
            d = _mm256_or_si256(d, _mm256_or_si256(_mm256_or_si256(d0, d1), _mm256_or_si256(d2, d3)));
        }
        if (!same(d)) return 0;
    }
    for (; i + 128 <= n; i += 128) {
        const __m256i d0 = _mm256_or_si256(_mm256_xor_si256(loadA(x + i), load(y + i)),
                                           _mm256_xor_si256(loadA(x + i + 32), load(y + i + 32)));
        const __m256i d1 = _mm256_or_si256(_mm256_xor_si256(loadA(x + i + 64), load(y + i + 64)),
                                           _mm256_xor_si256(loadA(x + i + 96), load(y + i + 96)));
        if (!same(_mm256_or_si256(d0, d1))) return 0;
    }
    for (; i + 32 <= n; i += 32)
        if (!same(_mm256_xor_si256(loadA(x + i), load(y + i)))) return 0;
    if (i < n && !same(_mm256_xor_si256(load(x + n - 32), load(y + n - 32)))) return 0;
    return 1;
}

namespace {

// One byte shuffle does both the rotation of the four words and the swap of their bytes.
template <bool Left>
void Quad16Rot(uint16_t* p, int32_t n) {
    // Left: word j takes old word j + 1 (mod 4); right: old word j - 1; bytes reversed.
    const __m256i order = Left ? _mm256_setr_epi8(3, 2, 5, 4, 7, 6, 1, 0, 11, 10, 13, 12, 15, 14, 9, 8, 3, 2, 5, 4, 7,
                                                  6, 1, 0, 11, 10, 13, 12, 15, 14, 9, 8)
                               : _mm256_setr_epi8(7, 6, 1, 0, 3, 2, 5, 4, 15, 14, 9, 8, 11, 10, 13, 12, 7, 6, 1, 0, 3,
                                                  2, 5, 4, 15, 14, 9, 8, 11, 10, 13, 12);
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        auto* q = reinterpret_cast<__m256i*>(p + 4 * i);
        _mm256_storeu_si256(q, _mm256_shuffle_epi8(_mm256_loadu_si256(q), order));
    }
    if (i < n) {
        if (Left)
            Quad16RotLeftByteSwap(p + 4 * i, static_cast<int32_t>(n - i));
        else
            Quad16RotRightByteSwap(p + 4 * i, static_cast<int32_t>(n - i));
    }
}

}  // namespace

void Quad16RotLeftByteSwapAvx2(uint16_t* p, int32_t n) { Quad16Rot<true>(p, n); }
void Quad16RotRightByteSwapAvx2(uint16_t* p, int32_t n) { Quad16Rot<false>(p, n); }

namespace {

// V vectors of outputs, each summed over the taps in order.
template <int V>
[[gnu::always_inline]] inline void TapBlock(float* out, const float* taps, int32_t nTaps, const float* src,
                                            int64_t step) {
    __m256 a[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) a[v] = _mm256_setzero_ps();
    for (int32_t k = 0; k < nTaps; ++k, src += step) {
        const __m256 t = _mm256_broadcast_ss(taps + k);
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) a[v] = _mm256_add_ps(_mm256_mul_ps(t, _mm256_loadu_ps(src + 8 * v)), a[v]);
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(out + 8 * v, a[v]);
}

// R output rows of V vectors from one pass over their rows: each loaded row adds into every
// output it is a tap of, so each output still takes its taps in order.
template <int R, int V>
[[gnu::always_inline]] inline void RowsBlock(float* const* outs, const float* taps, int32_t nTaps,
                                             const float* const* rows, int64_t i) {
    __m256 a[R][V];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) a[r][v] = _mm256_setzero_ps();
    for (int32_t j = 0; j < nTaps + R - 1; ++j) {
        __m256 x[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) x[v] = _mm256_loadu_ps(rows[j] + i + 8 * v);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const int32_t k = j - r;
            if (k < 0 || k >= nTaps) continue;
            const __m256 t = _mm256_broadcast_ss(taps + k);
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v) a[r][v] = _mm256_add_ps(_mm256_mul_ps(t, x[v]), a[r][v]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) _mm256_storeu_ps(outs[r] + i + 8 * v, a[r][v]);
}

template <int R>
void RowsGroup(float* const* outs, const float* taps, int32_t nTaps, const float* const* rows, int32_t n) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) RowsBlock<R, 2>(outs, taps, nTaps, rows, i);
    for (; i + 8 <= n; i += 8) RowsBlock<R, 1>(outs, taps, nTaps, rows, i);
    for (int r = 0; r < R; ++r)
        for (int64_t e = i; e < n; ++e) {
            float a = 0.0f;
            for (int32_t k = 0; k < nTaps; ++k) a = (taps[k] * rows[r + k][e]) + a;
            outs[r][e] = a;
        }
}

}  // namespace

void FVecTapSumAvx2(float* out, const float* taps, int32_t nTaps, const float* src, int32_t step, int32_t n) {
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) TapBlock<4>(out + i, taps, nTaps, src + i, step);
    for (; i + 8 <= n; i += 8) TapBlock<1>(out + i, taps, nTaps, src + i, step);
    for (; i < n; ++i) {
        float a = 0.0f;
        for (int32_t k = 0; k < nTaps; ++k) a = (taps[k] * src[i + int64_t(k) * step]) + a;
        out[i] = a;
    }
}

void FVecRowsTapSumAvx2(float* const* outs, int32_t nOut, const float* taps, int32_t nTaps, const float* const* rows,
                        int32_t n) {
    if (n < 1) return;
    int32_t r = 0;
    for (; r + 4 <= nOut; r += 4) RowsGroup<4>(outs + r, taps, nTaps, rows + r, n);
    switch (nOut - r) {
    case 3: RowsGroup<3>(outs + r, taps, nTaps, rows + r, n); break;
    case 2: RowsGroup<2>(outs + r, taps, nTaps, rows + r, n); break;
    case 1: RowsGroup<1>(outs + r, taps, nTaps, rows + r, n); break;
    default: break;
    }
}
