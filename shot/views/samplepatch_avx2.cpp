/*
 * Weighs one gathered neighbourhood of RGBA pixels with a run of prepared phases, eight taps at a
 * time in 256-bit integer arithmetic. The first function spreads each phase's weights into the
 * lane order that the second one's multiply-adds expect, so weights prepared in another order give
 * wrong sums. The second interleaves the pixels once and reuses them for each output position.
 */
#include <immintrin.h>

#include "shot/views/samplepatchkernels.h"

namespace {

__m256i Load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

}  // namespace

void PrepareCellWeightsAvx2(const int16_t* weights, ptrdiff_t weightStep, int count, int taps, uint8_t* prepared) {
    const int groups = (taps + 7) / 8;
    // Only units 0 to 3 of the widened register are defined, and the picks stay within them. The
    // low lane serves pixels 0 and 4 (or 1 and 5), the high lane pixels 2 and 6 (or 3 and 7).
    const __m256i pickLo = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
    const __m256i pickHi = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    __m256i* out = reinterpret_cast<__m256i*>(prepared);
    for (int i = 0; i < count; ++i, weights += weightStep)
        for (int g = 0; g < groups; ++g) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * g));
            // 32-bit units (w0, w4), (w1, w5), (w2, w6), (w3, w7).
            const __m256i pairs = _mm256_castsi128_si256(_mm_unpacklo_epi16(w, _mm_srli_si128(w, 8)));
            _mm256_store_si256(out++, _mm256_permutevar8x32_epi32(pairs, pickLo));
            _mm256_store_si256(out++, _mm256_permutevar8x32_epi32(pairs, pickHi));
        }
}

void CellWeightedSumsAvx2(const uint16_t* neighbourhood, int taps, const uint8_t* prepared, int s, int x0, int x1,
                          int y0, int y1, uint16_t* out, ptrdiff_t outStride) {
    const int groups = (taps + 7) / 8;
    // The register arrays hold five groups, 40 taps; for other counts out stays untouched.
    if (groups < 1 || groups > 5) return;
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    // Per group, per 128-bit lane the channels of pixels j and j + 4 side by side.
    __m256i lo[5], hi[5];
    for (int g = 0; g < groups; ++g) {
        // Flipping the top bit turns unsigned x into the signed x - 32768 that the signed multiply
        // takes: 40000 becomes 7232.
        const __m256i r0 = _mm256_xor_si256(Load(neighbourhood + 32 * g), bias);
        const __m256i r1 = _mm256_xor_si256(Load(neighbourhood + 32 * g + 16), bias);
        lo[g] = _mm256_unpacklo_epi16(r0, r1);
        hi[g] = _mm256_unpackhi_epi16(r0, r1);
    }
    const __m128i bias4 = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i colour = _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
    const size_t phaseBytes = CellPhaseBytes(taps);
    for (int y = y0; y < y1; ++y) {
        // A phase of 36 taps takes 5 groups, 320 bytes. The aligned loads below fault unless
        // prepared starts on a 32-byte boundary.
        const __m256i* w = reinterpret_cast<const __m256i*>(prepared + (size_t(y) * s + x0) * phaseBytes);
        uint16_t* o = out + 4 * (y - y0) * outStride;
        for (int x = x0; x < x1; ++x, o += 4) {
            // Two chains of additions; the sums wrap alike in any order.
            __m256i sum = _mm256_setzero_si256(), other = _mm256_setzero_si256();
            for (int g = 0; g < groups; ++g, w += 2) {
                sum = _mm256_add_epi32(sum, _mm256_madd_epi16(lo[g], _mm256_load_si256(w)));
                other = _mm256_add_epi32(other, _mm256_madd_epi16(hi[g], _mm256_load_si256(w + 1)));
            }
            sum = _mm256_add_epi32(sum, other);
            const __m128i s4 =
                _mm_srai_epi32(_mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)), 14);
            const __m128i packed = _mm_and_si128(_mm_xor_si128(_mm_packs_epi32(s4, s4), bias4), colour);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
        }
    }
}
