// AVX2 twins of the grey-row kernels of the frame views: sixteen pixels a step in integer
// arithmetic, the baseline's scalar rest.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "shot/frameviews.h"

namespace {

inline __m256i Load2(const void* lo, const void* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(hi)), 1);
}
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// A byte shuffle that puts 16-bit word from[k] of each lane at word k, zero where from[k] < 0.
struct alignas(16) WordPick {
    int8_t bytes[16];
};

constexpr WordPick Pick(const std::array<int, 8>& from) {
    WordPick pick{};
    for (size_t k = 0; k < 8; ++k) {
        pick.bytes[2 * k] = int8_t(from[k] < 0 ? -128 : 2 * from[k]);
        pick.bytes[2 * k + 1] = int8_t(from[k] < 0 ? -128 : 2 * from[k] + 1);
    }
    return pick;
}

// Eight pixels of three 16-bit samples in three registers A, B, C of eight samples: channel c
// of pixel k is sample 3 k + c of the 24. kChannelPicks[c] gathers channel c from A, B and C.
constexpr WordPick kChannelPicks[3][3] = {
    {Pick({0, 3, 6, -1, -1, -1, -1, -1}), Pick({-1, -1, -1, 1, 4, 7, -1, -1}), Pick({-1, -1, -1, -1, -1, -1, 2, 5})},
    {Pick({1, 4, 7, -1, -1, -1, -1, -1}), Pick({-1, -1, -1, 2, 5, -1, -1, -1}), Pick({-1, -1, -1, -1, -1, 0, 3, 6})},
    {Pick({2, 5, -1, -1, -1, -1, -1, -1}), Pick({-1, -1, 0, 3, 6, -1, -1, -1}), Pick({-1, -1, -1, -1, -1, 1, 4, 7})},
};

inline __m256i BothLanes(const WordPick& pick) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(pick.bytes)));
}

inline __m256i Or3(__m256i a, __m256i b, __m256i c) { return _mm256_or_si256(_mm256_or_si256(a, b), c); }

// (a + b) >> 1 per unsigned 16-bit word without overflow.
inline __m256i FloorAverage(__m256i a, __m256i b) {
    return _mm256_add_epi16(_mm256_and_si256(a, b), _mm256_srli_epi16(_mm256_xor_si256(a, b), 1));
}

}  // namespace

void Bgr8RowToGrey16Avx2(const uint8_t* bgr, uint16_t* grey, int32_t n) {
    // Four pixels a lane from twelve bytes, spread to B, G, R, 0 and weighted 1, 2, 1, 0.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128, 0, 1, 2,
                                            -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m256i weights = _mm256_set1_epi32(0x00010201);
    int64_t i = 0;
    // Each load reads sixteen bytes for twelve: stop while the last one still ends inside the row.
    for (; i + 18 <= n; i += 16) {
        const uint8_t* p = bgr + 3 * i;
        const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(Load2(p, p + 12), spread), weights);
        const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(Load2(p + 24, p + 36), spread), weights);
        // t = b + 2 g + r; the lanes hold pixels 0-3, 8-11 | 4-7, 12-15 until the permute.
        const __m256i t = _mm256_permute4x64_epi64(_mm256_hadd_epi16(a, b), 0xd8);
        // (257 t) >> 2 is 64 t + (t >> 2), as 256 t is a multiple of four; at most 65535.
        Store(grey + i, _mm256_add_epi16(_mm256_slli_epi16(t, 6), _mm256_srli_epi16(t, 2)));
    }
    if (i < n) Bgr8RowToGrey16(bgr + 3 * i, grey + i, int32_t(n - i));
}

void Rgb16RowToGrey16Avx2(const uint16_t* rgb, uint16_t* grey, int32_t n) {
    const __m256i c0a = BothLanes(kChannelPicks[0][0]), c0b = BothLanes(kChannelPicks[0][1]),
                  c0c = BothLanes(kChannelPicks[0][2]);
    const __m256i c1a = BothLanes(kChannelPicks[1][0]), c1b = BothLanes(kChannelPicks[1][1]),
                  c1c = BothLanes(kChannelPicks[1][2]);
    const __m256i c2a = BothLanes(kChannelPicks[2][0]), c2b = BothLanes(kChannelPicks[2][1]),
                  c2c = BothLanes(kChannelPicks[2][2]);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint16_t* p = rgb + 3 * i;  // lane 0 pixels 0-7, lane 1 pixels 8-15 from p + 24
        const __m256i a = Load2(p, p + 24), b = Load2(p + 8, p + 32), c = Load2(p + 16, p + 40);
        const __m256i c0 = Or3(_mm256_shuffle_epi8(a, c0a), _mm256_shuffle_epi8(b, c0b), _mm256_shuffle_epi8(c, c0c));
        const __m256i c1 = Or3(_mm256_shuffle_epi8(a, c1a), _mm256_shuffle_epi8(b, c1b), _mm256_shuffle_epi8(c, c1c));
        const __m256i c2 = Or3(_mm256_shuffle_epi8(a, c2a), _mm256_shuffle_epi8(b, c2b), _mm256_shuffle_epi8(c, c2c));
        // (c0 + 2 c1 + c2) >> 2 == (((c0 + c2) >> 1) + c1) >> 1: both halvings floor, and the
        // first drops only a half, which cannot carry into the second's result.
        Store(grey + i, FloorAverage(FloorAverage(c0, c2), c1));
    }
    if (i < n) Rgb16RowToGrey16(rgb + 3 * i, grey + i, int32_t(n - i));
}
