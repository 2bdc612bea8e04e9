// AVX2 twins of the greenscreen key's row tests: eight pixels at a time with the products
// and sums of the scalar test in the same order (no fused multiply-add), or, for the luma of
// 24-bit rows, an integer sum where that is exact, so the masks are the same bytes. Also the
// overlay's and matte's row writers.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "shot/greenscreen/greenscreenrows.h"

namespace {

// The key's values in registers, read once per row rather than after every mask store.
struct KeyConsts8 {
    explicit KeyConsts8(const GreenScreenKey& k)
        : wR(_mm256_set1_ps(k.wR)),
          wG(_mm256_set1_ps(k.wG)),
          wB(_mm256_set1_ps(k.wB)),
          pR(_mm256_set1_ps(k.pR)),
          pG(_mm256_set1_ps(k.pG)),
          pB(_mm256_set1_ps(k.pB)),
          qR(_mm256_set1_ps(k.qR)),
          qG(_mm256_set1_ps(k.qG)),
          qB(_mm256_set1_ps(k.qB)),
          lumaMin(_mm256_set1_ps(k.lumaMin)),
          chromaMin(_mm256_set1_ps(k.chromaMin)),
          sinTolerance(_mm256_set1_ps(k.sinTolerance)) {
        // Weights w, 2w, w with w a power of two (as every key set up for 8- or 16-bit
        // samples has): for integer samples below 65536 each product and sum of the luma is
        // then exact, y = w S with S = R + 2G + B, and lumaMin > y exactly when S < lumaMin / w,
        // that is S < lumaBelow, the smallest integer not below lumaMin / w (exact in double).
        int e = 0;
        const float w = k.wR;
        lumaSum = w >= 0x1p-100f && w <= 1.0f && std::frexp(w, &e) == 0.5f && k.wB == w && k.wG == 2 * w;
        const double bound = double(k.lumaMin) / double(w);
        // S never reaches 2^20; a NaN minimum never fails, as in the float test.
        const int32_t below = !(bound > 0) ? 0 : bound >= 0x1p30 ? (1 << 30) : int32_t(std::ceil(bound));
        lumaBelow = _mm256_set1_epi32(below);
    }
    __m256 wR, wG, wB, pR, pG, pB, qR, qG, qB, lumaMin, chromaMin, sinTolerance;
    bool lumaSum = false;
    __m256i lumaBelow;
};

// All ones in the lanes of key pixels, given those where the luma test fails.
inline __m256 KeyLanesGivenLuma8(const KeyConsts8& k, __m256 lumaFails, __m256 r, __m256 g, __m256 b) {
    const __m256 p =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.pR, r), _mm256_mul_ps(k.pG, g)), _mm256_mul_ps(k.pB, b));
    const __m256 q =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.qR, r), _mm256_mul_ps(k.qG, g)), _mm256_mul_ps(k.qB, b));
    const __m256 absQ = _mm256_and_ps(q, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    const __m256 chromaFails = _mm256_cmp_ps(k.chromaMin, p, _CMP_GT_OQ);
    const __m256 hueOk = _mm256_cmp_ps(absQ, k.sinTolerance, _CMP_LE_OQ);
    return _mm256_andnot_ps(lumaFails, _mm256_andnot_ps(chromaFails, hueOk));
}

// All ones in the lanes of key pixels.
inline __m256 KeyLanes8(const KeyConsts8& k, __m256 r, __m256 g, __m256 b) {
    const __m256 y =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.wR, r), _mm256_mul_ps(k.wG, g)), _mm256_mul_ps(k.wB, b));
    const __m256 lumaFails = _mm256_cmp_ps(k.lumaMin, y, _CMP_GT_OQ);
    return KeyLanesGivenLuma8(k, lumaFails, r, g, b);
}

inline int KeyBits8(const KeyConsts8& k, __m256 r, __m256 g, __m256 b) {
    return _mm256_movemask_ps(KeyLanes8(k, r, g, b));
}

// Shuffle controls taking one channel of eight 24-bit pixels into 32-bit lanes: the byte
// alone, or twice (v + 256 v = 257 v). The low 128-bit lane holds bytes 0-15 of the eight
// pixels, the high one bytes 8-23, so pixels 4-7 start at its byte 4.
struct BgrPicks {
    int8_t channel[3][32];
};

constexpr BgrPicks MakeBgrPicks(bool twice) {
    BgrPicks t{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 32; ++k) {
            const int pixel = (k % 16) / 4, byte = k % 4, base = k < 16 ? 0 : 4;
            t.channel[c][k] = int8_t(byte == 0 || (twice && byte == 1) ? base + 3 * pixel + c : -1);
        }
    return t;
}

constexpr BgrPicks kPicks8 = MakeBgrPicks(false);
constexpr BgrPicks kPicks16 = MakeBgrPicks(true);

inline __m256i Load32(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// The key lanes of the eight 24-bit pixels at bgr, read as 16 bytes from byte 0 and from byte 8.
template <bool kLumaSum>
inline __m256 KeyLanesBgr8(const KeyConsts8& k, const __m256i picks[3], const uint8_t* bgr) {
    const __m256i v = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 8)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr)));
    const __m256i bi = _mm256_shuffle_epi8(v, picks[0]), gi = _mm256_shuffle_epi8(v, picks[1]),
                  ri = _mm256_shuffle_epi8(v, picks[2]);
    const __m256 b = _mm256_cvtepi32_ps(bi), g = _mm256_cvtepi32_ps(gi), r = _mm256_cvtepi32_ps(ri);
    if constexpr (kLumaSum) {
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(ri, gi), _mm256_add_epi32(gi, bi));
        return KeyLanesGivenLuma8(k, _mm256_castsi256_ps(_mm256_cmpgt_epi32(k.lumaBelow, sum)), r, g, b);
    } else {
        return KeyLanes8(k, r, g, b);
    }
}

template <bool kLumaSum, void (*Tail)(const GreenScreenKey&, const uint8_t*, int, uint8_t*)>
void KeyRowBgrLoop(const GreenScreenKey& key, const KeyConsts8& k, const BgrPicks& picks, const uint8_t* bgr, int count,
                   uint8_t* mask) {
    const __m256i pick[3] = {Load32(picks.channel[0]), Load32(picks.channel[1]), Load32(picks.channel[2])};
    int i = 0;
    // 32 pixels a step: the four lane masks narrowed to bytes in vector registers, one store.
    const __m256i one = _mm256_set1_epi8(1), order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 32 <= count; i += 32, bgr += 96) {
        const __m256i l0 = _mm256_castps_si256(KeyLanesBgr8<kLumaSum>(k, pick, bgr));
        const __m256i l1 = _mm256_castps_si256(KeyLanesBgr8<kLumaSum>(k, pick, bgr + 24));
        const __m256i l2 = _mm256_castps_si256(KeyLanesBgr8<kLumaSum>(k, pick, bgr + 48));
        const __m256i l3 = _mm256_castps_si256(KeyLanesBgr8<kLumaSum>(k, pick, bgr + 72));
        // The lane-wise packs leave the 32-bit groups as pixels 0-3 of l0, l1, l2, l3, then
        // 4-7 of each; the permutation puts them in pixel order.
        const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(l0, l1), _mm256_packs_epi32(l2, l3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + i),
                            _mm256_and_si256(_mm256_permutevar8x32_epi32(bytes, order), one));
    }
    for (; i + 8 <= count; i += 8, bgr += 24) {
        const uint64_t bytes = kKeyRowTables.inOrder[_mm256_movemask_ps(KeyLanesBgr8<kLumaSum>(k, pick, bgr))];
        std::memcpy(mask + i, &bytes, 8);
    }
    Tail(key, bgr, count - i, mask + i);
}

template <void (*Tail)(const GreenScreenKey&, const uint8_t*, int, uint8_t*)>
void KeyRowBgrPicked(const GreenScreenKey& key, const BgrPicks& picks, const uint8_t* bgr, int count, uint8_t* mask) {
    const KeyConsts8 k(key);
    if (k.lumaSum)
        KeyRowBgrLoop<true, Tail>(key, k, picks, bgr, count, mask);
    else
        KeyRowBgrLoop<false, Tail>(key, k, picks, bgr, count, mask);
}

inline void StoreBytes(uint64_t bytes, uint8_t* mask) { std::memcpy(mask, &bytes, 8); }

}  // namespace

void KeyRowBgr8Avx2(const GreenScreenKey& key, const uint8_t* bgr, int count, uint8_t* mask) {
    KeyRowBgrPicked<KeyRowBgr8>(key, kPicks8, bgr, count, mask);
}

void KeyRowBgr8As16Avx2(const GreenScreenKey& key, const uint8_t* bgr, int count, uint8_t* mask) {
    KeyRowBgrPicked<KeyRowBgr8As16>(key, kPicks16, bgr, count, mask);
}

void KeyRowRgba16Avx2(const GreenScreenKey& key, const uint16_t* rgba, int count, uint8_t* mask) {
    // The unpacks below leave pixel order[k] in lane k, order {0, 4, 2, 6, 1, 5, 3, 7}.
    const KeyConsts8 k(key);
    int i = 0;
    for (; i + 8 <= count; i += 8, rgba += 32) {
        const auto pair = [rgba](int k) {
            return _mm256_cvtepi32_ps(
                _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 8 * k))));
        };
        const __m256 q0 = pair(0), q1 = pair(1), q2 = pair(2), q3 = pair(3);
        const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpackhi_ps(q0, q1);
        const __m256 t2 = _mm256_unpacklo_ps(q2, q3), t3 = _mm256_unpackhi_ps(q2, q3);
        const __m256 r = _mm256_unpacklo_ps(t0, t2), g = _mm256_unpackhi_ps(t0, t2), b = _mm256_unpacklo_ps(t1, t3);
        StoreBytes(kKeyRowTables.unpacked[KeyBits8(k, r, g, b)], mask + i);
    }
    KeyRowRgba16(key, rgba, count - i, mask + i);
}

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
        const __m256i alpha = _mm256_slli_epi32(_mm256_sub_epi32(m, one), 24);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgra + 4 * i),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, spread), alpha));
    }
    MatteRowBgra(bgr, mask + i, count - i, bgra + 4 * i);
}

namespace {

// Shuffle controls spreading the mask bytes of 32 pixels over their 96 bytes. Output vector
// v, lane l covers pixels (32 v + 16 l) / 3 .. (32 v + 16 l + 15) / 3, which lie in one half
// of the 32 mask bytes: the low half for v = 0, the high one for v = 2, lane l's for v = 1.
struct SpreadTables {
    int8_t index[3][32];
};

constexpr SpreadTables MakeSpreadTables() {
    SpreadTables t{};
    for (int v = 0; v < 3; ++v)
        for (int k = 0; k < 32; ++k) {
            const int half = v == 0 ? 0 : v == 2 ? 1 : k / 16;
            t.index[v][k] = int8_t((32 * v + k) / 3 - 16 * half);
        }
    return t;
}

constexpr SpreadTables kSpread = MakeSpreadTables();

// The select bytes (0xFF on key pixels) of pixels i .. i + 31 from mask bytes of 0 or 1.
inline void SpreadMask32(const uint8_t* mask, __m256i select[3]) {
    const __m256i m = Load32(mask), zero = _mm256_setzero_si256();
    const __m256i halves[3] = {_mm256_permute2x128_si256(m, m, 0x00), m, _mm256_permute2x128_si256(m, m, 0x11)};
    for (int v = 0; v < 3; ++v)
        select[v] = _mm256_sub_epi8(zero, _mm256_shuffle_epi8(halves[v], Load32(kSpread.index[v])));
}

}  // namespace

void OverlayRowBgrAvx2(const uint8_t* bgr, const uint8_t* mask, const uint8_t* colours, int keep, int count,
                       uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256(), m = _mm256_set1_epi16(int16_t(keep));
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i select[3];
        SpreadMask32(mask + i, select);
        for (int v = 0; v < 3; ++v) {
            const size_t at = 3 * size_t(i) + 32 * size_t(v);
            const __m256i s = Load32(bgr + at);
            // The lane-wise unpacks and pack undo each other, so bytes keep their places. The
            // unpacks give 256 v, whose high product half is v x keep >> 8 for keep up to 256.
            const __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, s), m);
            const __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, s), m);
            const __m256i blended = _mm256_add_epi8(_mm256_packus_epi16(lo, hi), Load32(colours + at));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), _mm256_blendv_epi8(s, blended, select[v]));
        }
    }
    OverlayRowBgr(bgr + 3 * i, mask + i, colours + 3 * i, keep, count - i, out + 3 * i);
}

void SelectRowBgrAvx2(const uint8_t* mask, int count, uint8_t* out) {
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i select[3];
        SpreadMask32(mask + i, select);
        for (int v = 0; v < 3; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * i + 32 * v), select[v]);
    }
    SelectRowBgr(mask + i, count - i, out + 3 * i);
}
