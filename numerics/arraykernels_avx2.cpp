// AVX2 twins of the integer array kernels; each gives its baseline's result.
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
