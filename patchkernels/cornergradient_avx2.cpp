#include <immintrin.h>

#include "patchkernels/cornergradient.h"

namespace {

// Beyond this many taps a row value could pass 16 bits far enough for a column product to
// leave 32 bits: the baseline's 64-bit sums take over.
constexpr int kMaxTaps = 4096;

}  // namespace

// Eight columns at a time; the products fit 32 bits (samples and row values are 16-bit
// ranged, taps at most 32767), so 32-bit lanes give the baseline's values exactly.
void CornerRowFilterAvx2(const uint16_t* row, int x0, int count, const int32_t* derivative, const int32_t* smooth,
                         int taps, int32_t* d, int32_t* s) {
    if (taps > kMaxTaps) return CornerRowFilter(row, x0, count, derivative, smooth, taps, d, s);
    const int r = taps / 2;
    const __m256i bias = _mm256_set1_epi32(32768);
    int x = x0;
    for (; x + 8 <= x0 + count; x += 8) {
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        for (int j = 0; j < taps; ++j) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + j - r));
            const __m256i sample = _mm256_sub_epi32(_mm256_cvtepu16_epi32(raw), bias);
            a = _mm256_add_epi32(a,
                                 _mm256_srai_epi32(_mm256_mullo_epi32(sample, _mm256_set1_epi32(derivative[j])), 16));
            b = _mm256_add_epi32(b, _mm256_srai_epi32(_mm256_mullo_epi32(sample, _mm256_set1_epi32(smooth[j])), 16));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + x), b);
    }
    if (x < x0 + count) CornerRowFilter(row, x, x0 + count - x, derivative, smooth, taps, d, s);
}

void CornerColumnFilterAvx2(const int32_t* const* dRows, const int32_t* const* sRows, const int32_t* smooth,
                            const int32_t* derivative, int taps, int x0, int count, int32_t* gx, int32_t* gy) {
    if (taps > kMaxTaps) return CornerColumnFilter(dRows, sRows, smooth, derivative, taps, x0, count, gx, gy);
    int x = x0;
    for (; x + 8 <= x0 + count; x += 8) {
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        for (int j = 0; j < taps; ++j) {
            const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dRows[j] + x));
            const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sRows[j] + x));
            a = _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_mullo_epi32(dv, _mm256_set1_epi32(smooth[j])), 16));
            b = _mm256_add_epi32(b, _mm256_srai_epi32(_mm256_mullo_epi32(sv, _mm256_set1_epi32(derivative[j])), 16));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gx + x), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gy + x), b);
    }
    if (x < x0 + count) CornerColumnFilter(dRows, sRows, smooth, derivative, taps, x, x0 + count - x, gx, gy);
}
