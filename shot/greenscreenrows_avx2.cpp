// AVX2 twins of the greenscreen key's row tests: eight pixels at a time with the products
// and sums of the scalar test in the same order (no fused multiply-add), so the masks are
// the same bytes.
#include <immintrin.h>

#include <cstring>

#include "shot/greenscreenrows.h"

namespace {

// Returns one bit for each lane, set when the pixel is key: y at least lumaMin, p at least
// chromaMin and q no further than sinTolerance from 0 on either side.
inline int KeyBits8(const GreenScreenKey& k, __m256 r, __m256 g, __m256 b) {
    const __m256 y = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(k.wR), r), _mm256_mul_ps(_mm256_set1_ps(k.wG), g)),
        _mm256_mul_ps(_mm256_set1_ps(k.wB), b));
    const __m256 p = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(k.pR), r), _mm256_mul_ps(_mm256_set1_ps(k.pG), g)),
        _mm256_mul_ps(_mm256_set1_ps(k.pB), b));
    const __m256 q = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(k.qR), r), _mm256_mul_ps(_mm256_set1_ps(k.qG), g)),
        _mm256_mul_ps(_mm256_set1_ps(k.qB), b));
    // Clearing the sign bit gives the absolute value.
    const __m256 absQ = _mm256_and_ps(q, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    // The first two tests are phrased as failures and the compares are ordered, so a NaN in y or p
    // does not fail them, while a NaN in q rejects the pixel.
    const __m256 lumaFails = _mm256_cmp_ps(_mm256_set1_ps(k.lumaMin), y, _CMP_GT_OQ);
    const __m256 chromaFails = _mm256_cmp_ps(_mm256_set1_ps(k.chromaMin), p, _CMP_GT_OQ);
    const __m256 hueOk = _mm256_cmp_ps(absQ, _mm256_set1_ps(k.sinTolerance), _CMP_LE_OQ);
    return _mm256_movemask_ps(_mm256_andnot_ps(lumaFails, _mm256_andnot_ps(chromaFails, hueOk)));
}

inline void StoreBytes(uint64_t bytes, uint8_t* mask) { std::memcpy(mask, &bytes, 8); }

}  // namespace

void KeyRowBgr8Avx2(const GreenScreenKey& key, const uint8_t* bgr, int count, uint8_t* mask) {
    // Puts bytes 0, 3, 6 and 9 of each 16-byte half into the low bytes of four 32-bit lanes; -1
    // zeroes the other bytes. Adding 1 to the low bytes moves the pattern on to green, then to
    // red.
    const __m256i pickB = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1, 3,
                                           -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i pickG = _mm256_add_epi8(pickB, _mm256_setr_epi8(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                                                                   0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0));
    const __m256i pickR = _mm256_add_epi8(pickG, _mm256_setr_epi8(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                                                                   0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0));
    // The bound below is 10, not 8, because nine pixels hold only 27 bytes. For 256 pixels the
    // loop stops at i = 248 and the scalar test does the last 8.
    int i = 0;
    // Each step reads 28 bytes: pixels 0-3 from the first 16, pixels 4-7 from 16 at byte 12.
    for (; i + 10 <= count; i += 8, bgr += 24) {
        // The byte shuffle cannot cross the 128-bit halves, so each half gets four pixels of its
        // own, starting at its first byte.
        const __m256i v = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 12)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr)));
        const __m256 b = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, pickB));
        const __m256 g = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, pickG));
        const __m256 r = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, pickR));
        StoreBytes(kKeyRowTables.inOrder[KeyBits8(key, r, g, b)], mask + i);
    }
    // bgr has moved on with the loop but mask has not, hence the different offsets.
    KeyRowBgr8(key, bgr, count - i, mask + i);
}

void KeyRowRgba16Avx2(const GreenScreenKey& key, const uint16_t* rgba, int count, uint8_t* mask) {
    // The unpacks below leave pixel order[k] in lane k, order {0, 4, 2, 6, 1, 5, 3, 7}.
    int i = 0;
    // Eight pixels are exactly the 32 samples loaded, so this bound needs no spare pixels.
    for (; i + 8 <= count; i += 8, rgba += 32) {
        // Loads pixels 2k and 2k + 1 as floats, one in each 128-bit half.
        const auto pair = [rgba](int k) {
            return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 8 * k))));
        };
        const __m256 q0 = pair(0), q1 = pair(1), q2 = pair(2), q3 = pair(3);
        // Transposes within each half: t0 begins R0 R2 G0 G2 and t2 begins R4 R6 G4 G6, so r
        // begins R0 R4 R2 R6. The fourth samples stay behind in t1 and t3.
        const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpackhi_ps(q0, q1);
        const __m256 t2 = _mm256_unpacklo_ps(q2, q3), t3 = _mm256_unpackhi_ps(q2, q3);
        const __m256 r = _mm256_unpacklo_ps(t0, t2), g = _mm256_unpackhi_ps(t0, t2), b = _mm256_unpacklo_ps(t1, t3);
        // This table puts the pixels back in order while it widens bits to bytes, which saves a
        // permute: bit 1 stands for pixel 4.
        StoreBytes(kKeyRowTables.unpacked[KeyBits8(key, r, g, b)], mask + i);
    }
    KeyRowRgba16(key, rgba, count - i, mask + i);
}

// Copies the colours and sets alpha from the mask, which must hold only 0 or 1.
void MatteRowBgraAvx2(const uint8_t* bgr, const uint8_t* mask, int count, uint8_t* bgra) {
    // Pixels 0-3 from the first 16 bytes, 4-7 from 16 at byte 12; alpha bytes left 0.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                            -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i one = _mm256_set1_epi32(1);
    int i = 0;
    for (; i + 10 <= count; i += 8, bgr += 24) {
        const __m256i v = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 12)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr)));
        // Alpha 255 - 255 x mask in the top byte of each pixel.
        const __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i)));
        // A mask of 0 gives -1, which shifts to 0xFF000000; a mask of 1 gives 0.
        const __m256i alpha = _mm256_slli_epi32(_mm256_sub_epi32(m, one), 24);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgra + 4 * i),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, spread), alpha));
    }
    MatteRowBgra(bgr, mask + i, count - i, bgra + 4 * i);
}
