// AVX2 twins of the grey-row kernels of the frame views: sixteen pixels a step in integer
// arithmetic, the baseline's scalar rest.
#include <immintrin.h>

#include <cstdint>

#include "shot/views/frameviews.h"

namespace {

inline __m256i Load2(const void* lo, const void* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(hi)), 1);
}
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// A byte shuffle that puts 16-bit word from[k] of each lane at word k.
__m256i WordOrder(int w0, int w1, int w2, int w3, int w4, int w5, int w6, int w7) {
    const int from[8] = {w0, w1, w2, w3, w4, w5, w6, w7};
    alignas(16) int8_t bytes[16];
    for (int k = 0; k < 8; ++k) {
        bytes[2 * k] = int8_t(2 * from[k]);
        bytes[2 * k + 1] = int8_t(2 * from[k] + 1);
    }
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
}

}  // namespace

void Bgr8RowToGrey16Avx2(const uint8_t* bgr, uint16_t* grey, int32_t n) {
    // Four pixels a lane from twelve bytes, spread to B, G, R, 0 and weighted 1, 2, 1, 0.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128, 0, 1, 2, -128,
                                            3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m256i weights = _mm256_set1_epi32(0x00010201);
    const __m256i by257 = _mm256_set1_epi16(257);
    int64_t i = 0;
    // Each load reads sixteen bytes for twelve: stop while the last one still ends inside the row.
    for (; i + 18 <= n; i += 16) {
        const uint8_t* p = bgr + 3 * i;
        // Pixels 0-3 | 8-11 and 4-7 | 12-15, so that the pack leaves them in order.
        const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(Load2(p, p + 24), spread), weights);
        const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(Load2(p + 12, p + 36), spread), weights);
        // 257 (b + 2 g + r) in 32 bits, >> 2, at most 65535.
        const __m256i ga = _mm256_srli_epi32(_mm256_madd_epi16(a, by257), 2);
        const __m256i gb = _mm256_srli_epi32(_mm256_madd_epi16(b, by257), 2);
        Store(grey + i, _mm256_packus_epi32(ga, gb));
    }
    if (i < n) Bgr8RowToGrey16(bgr + 3 * i, grey + i, int32_t(n - i));
}

void Rgb16RowToGrey16Avx2(const uint16_t* rgb, uint16_t* grey, int32_t n) {
    // Eight pixels a lane in three registers A, B, C of eight samples: channel c of pixel k is
    // sample 3 k + c of the 24. Two blends take each channel's words (channel 0 at A 0, 3, 6,
    // B 1, 4, 7 and C 2, 5), one shuffle puts them in pixel order.
    const __m256i order0 = WordOrder(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i order1 = WordOrder(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i order2 = WordOrder(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256i ones = _mm256_set1_epi16(-1);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint16_t* p = rgb + 3 * i;  // lane 0 pixels 0-7, lane 1 pixels 8-15 from p + 24
        // Complemented: the rounding-up average of complements is the complement of the
        // rounding-down one, ~avg(~x, ~y) = (x + y) >> 1.
        const __m256i a = _mm256_xor_si256(Load2(p, p + 24), ones);
        const __m256i b = _mm256_xor_si256(Load2(p + 8, p + 32), ones);
        const __m256i c = _mm256_xor_si256(Load2(p + 16, p + 40), ones);
        const __m256i c0 = _mm256_shuffle_epi8(_mm256_blend_epi16(_mm256_blend_epi16(a, b, 0x92), c, 0x24), order0);
        const __m256i c1 = _mm256_shuffle_epi8(_mm256_blend_epi16(_mm256_blend_epi16(a, b, 0x24), c, 0x49), order1);
        const __m256i c2 = _mm256_shuffle_epi8(_mm256_blend_epi16(_mm256_blend_epi16(a, b, 0x49), c, 0x92), order2);
        // (c0 + 2 c1 + c2) >> 2 == (((c0 + c2) >> 1) + c1) >> 1: the first halving drops only a
        // half, which cannot carry into the second's result.
        Store(grey + i, _mm256_xor_si256(_mm256_avg_epu16(_mm256_avg_epu16(c0, c2), c1), ones));
    }
    if (i < n) Rgb16RowToGrey16(rgb + 3 * i, grey + i, int32_t(n - i));
}
