// AVX2 twins of the block search kernels.
#include <immintrin.h>

#include <algorithm>

#include "patchkernels/blockmatchkernels.h"

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// (a[j] + a[j + 3] + b[j] + b[j + 3]) >> 2 for the 16 bytes j from p and q.
inline __m128i PairMeans(const uint8_t* p, const uint8_t* q) {
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(Load16(p)), _mm256_cvtepu8_epi16(Load16(p + 3))),
                         _mm256_add_epi16(_mm256_cvtepu8_epi16(Load16(q)), _mm256_cvtepu8_epi16(Load16(q + 3))));
    const __m256i mean = _mm256_srli_epi16(sum, 2);
    return _mm_packus_epi16(_mm256_castsi256_si128(mean), _mm256_extracti128_si256(mean, 1));
}

}  // namespace

int64_t Rgb8BlockSadRowsAvx2(const uint8_t* a, int64_t aStride, const uint8_t* b, int64_t bStride, int width, int rows,
                             int64_t limit) {
    const int64_t bytes = width > 0 ? 48 * int64_t(width / 16) : 0;
    const int64_t wide = bytes / 32 * 32;  // an odd block count leaves 16 bytes
    int64_t sum = 0;
    for (int y = 0; y < rows; y += kBlockSadRowGroup) {
        const int end = std::min(rows, y + kBlockSadRowGroup);
        __m256i acc = _mm256_setzero_si256();
        for (int r = y; r < end; ++r) {
            const uint8_t* p = a + r * aStride * 3;
            const uint8_t* q = b + r * bStride * 3;
            int64_t i = 0;
            for (; i + 96 <= wide; i += 96) {
                acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load32(p + i), Load32(q + i)));
                acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load32(p + i + 32), Load32(q + i + 32)));
                acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load32(p + i + 64), Load32(q + i + 64)));
            }
            for (; i < wide; i += 32) acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load32(p + i), Load32(q + i)));
            if (i < bytes)
                acc = _mm256_add_epi64(acc, _mm256_castsi128_si256(_mm_sad_epu8(Load16(p + i), Load16(q + i))));
        }
        const __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sum += _mm_cvtsi128_si64(s2) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s2, s2));
        if (sum >= limit) return sum;
    }
    return sum;
}

void Rgb8HalveRowAvx2(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int outWidth) {
    // Output byte m of a group of eight pixels is the pair mean at input byte 6 (m / 3) + m % 3,
    // from the means of input bytes 0-15 (m 0-8), 16-31 (m 9-16) and 29-44 (m 17-23): the
    // last read is byte 47, the group's own.
    const __m128i firstOf0 = _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m128i firstOf1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, 8, 9, 10, 14);
    const __m128i secondOf1 = _mm_setr_epi8(15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i secondOf2 = _mm_setr_epi8(-1, 3, 7, 8, 9, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    auto group = [&](int x) {
        const uint8_t* p = r0 + 6 * int64_t(x);
        const uint8_t* q = r1 + 6 * int64_t(x);
        const __m128i m0 = PairMeans(p, q), m1 = PairMeans(p + 16, q + 16), m2 = PairMeans(p + 29, q + 29);
        const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(m0, firstOf0), _mm_shuffle_epi8(m1, firstOf1));
        const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(m1, secondOf1), _mm_shuffle_epi8(m2, secondOf2));
        uint8_t* o = out + 3 * int64_t(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), hi);
    };
    if (outWidth < 8) {
        Rgb8HalveRow(r0, r1, out, outWidth);
        return;
    }
    int x = 0;
    for (; x + 8 <= outWidth; x += 8) group(x);
    // The rest as the last eight again: the same values written twice.
    if (x < outWidth) group(outWidth - 8);
}
