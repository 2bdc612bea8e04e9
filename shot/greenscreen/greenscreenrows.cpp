/*
 * Turns rows of pixels into key masks, and masks into output rows, four pixels or sixteen bytes at
 * a time with SSE2 and one by one for what is left. A mask row comes first: the key tests fill it
 * with bytes of 0 or 1, and the matte, overlay and select writers rely on exactly those two values
 * in their arithmetic. The functions keep no state between calls, so rows can be done in any
 * order. The AVX2 twins finish their rows by calling these functions, so a change of result here
 * must be made there too or the mask would change partway along a row. Callers reach either set
 * through a table of function pointers.
 */
#include "shot/greenscreen/greenscreenrows.h"

#include <cstring>

#include <emmintrin.h>

#include "platform/cpufeatures.h"

namespace {

// Key flags (1 or 0) of four pixels whose samples are R, G and B.
inline int KeyBits4(const GreenScreenKey& k, __m128 r, __m128 g, __m128 b) {
    // The same products and sums, in the same order, as the scalar test.
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(k.wR), r), _mm_mul_ps(_mm_set1_ps(k.wG), g)),
                                _mm_mul_ps(_mm_set1_ps(k.wB), b));
    const __m128 p = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(k.pR), r), _mm_mul_ps(_mm_set1_ps(k.pG), g)),
                                _mm_mul_ps(_mm_set1_ps(k.pB), b));
    const __m128 q = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(k.qR), r), _mm_mul_ps(_mm_set1_ps(k.qG), g)),
                                _mm_mul_ps(_mm_set1_ps(k.qB), b));
    // Clearing the sign bit gives the absolute value, so one tolerance covers hues on both sides
    // of the key.
    const __m128 absQ = _mm_and_ps(q, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    // Fails when minimum > value: a NaN passes these two, as in the scalar test, and fails
    // the third.
    const __m128 lumaFails = _mm_cmpgt_ps(_mm_set1_ps(k.lumaMin), y);
    const __m128 chromaFails = _mm_cmpgt_ps(_mm_set1_ps(k.chromaMin), p);
    const __m128 hueOk = _mm_cmple_ps(absQ, _mm_set1_ps(k.sinTolerance));
    // The and-not inverts its first operand, so a lane stays set only if neither minimum fails and
    // the hue fits. Bit k of the result is pixel k.
    return _mm_movemask_ps(_mm_andnot_ps(lumaFails, _mm_andnot_ps(chromaFails, hueOk)));
}

inline void StoreBits(int bits, uint8_t* mask) {
    // With at most four flags the upper half of the table entry is zero, so the cut to 32 bits
    // loses nothing. Bits 5 (binary 0101) store the mask bytes 1, 0, 1, 0.
    const uint32_t bytes = uint32_t(kKeyRowTables.inOrder[bits & 15]);
    std::memcpy(mask, &bytes, 4);
}

// Samples are bytes times kScale; the products are exact in 32-bit integers and floats.
template <int kScale>
void KeyRowBgr8Scaled(const GreenScreenKey& key, const uint8_t* bgr, int count, uint8_t* mask) {
    int i = 0;
    // The samples are picked byte by byte, so a step reads exactly its 12 bytes and never past the
    // row's end. The source pointer moves along with i, which lets the scalar loop carry on where
    // this one stops.
    for (; i + 4 <= count; i += 4, bgr += 12) {
        const __m128 b =
            _mm_cvtepi32_ps(_mm_setr_epi32(kScale * bgr[0], kScale * bgr[3], kScale * bgr[6], kScale * bgr[9]));
        const __m128 g =
            _mm_cvtepi32_ps(_mm_setr_epi32(kScale * bgr[1], kScale * bgr[4], kScale * bgr[7], kScale * bgr[10]));
        const __m128 r =
            _mm_cvtepi32_ps(_mm_setr_epi32(kScale * bgr[2], kScale * bgr[5], kScale * bgr[8], kScale * bgr[11]));
        StoreBits(KeyBits4(key, r, g, b), mask + i);
    }
    for (; i < count; ++i, bgr += 3) mask[i] = key.IsKey(kScale * bgr[2], kScale * bgr[1], kScale * bgr[0]) ? 1 : 0;
}

// The select bytes of 24-bit pixels from their mask bytes.
void SelectBytes(const uint8_t* mask, int n, uint8_t* select) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t four;
        std::memcpy(&four, mask + i, 4);
        // Mask bytes of 0 or 1 gathered into bits 24-27 without carries.
        const uint32_t bits = (four * 0x01020408u) >> 24 & 15;
        // The multiplier moves mask byte k from bit 8k to bit 24 + k. Mask bytes 1, 0, 1, 0 give
        // bits = 5, whose table row has 0xFF in bytes 0-2 and 6-8. Only 12 of its 16 bytes belong
        // to pixels.
        std::memcpy(select + 3 * i, kKeyRowTables.select[bits], 12);
    }
    // A mask byte of 1 wraps to 0xFF and 0 stays 0.
    for (; i < n; ++i) select[3 * i] = select[3 * i + 1] = select[3 * i + 2] = uint8_t(0 - mask[i]);
}

// Bytes k: (src x keep >> 8) + colour where select is 0xFF, src elsewhere.
void BlendBytes(const uint8_t* src, const uint8_t* select, const uint8_t* colour, int keep, int n, uint8_t* dst) {
    int k = 0;
    const __m128i zero = _mm_setzero_si128(), m = _mm_set1_epi16(int16_t(keep));
    for (; k + 16 <= n; k += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        // The largest product, 255 x 256 = 65280, still fits an unsigned 16-bit lane, so the low
        // half is the whole product, and the shift must be the logical one. With keep 192 a byte
        // of 200 gives 38400 >> 8 = 150.
        const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), m), 8);
        const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), m), 8);
        // The shifted values are at most 255, so the pack never saturates; the byte add wraps as
        // the cast in the scalar loop does.
        const __m128i blended =
            _mm_add_epi8(_mm_packus_epi16(lo, hi), _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + k)));
        const __m128i sel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(select + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                         _mm_or_si128(_mm_and_si128(sel, blended), _mm_andnot_si128(sel, s)));
    }
    for (; k < n; ++k) dst[k] = select[k] ? uint8_t((src[k] * keep >> 8) + colour[k]) : src[k];
}

}  // namespace

void KeyRowBgr8(const GreenScreenKey& key, const uint8_t* bgr, int count, uint8_t* mask) {
    KeyRowBgr8Scaled<1>(key, bgr, count, mask);
}

void KeyRowBgr8As16(const GreenScreenKey& key, const uint8_t* bgr, int count, uint8_t* mask) {
    KeyRowBgr8Scaled<257>(key, bgr, count, mask);
}

void KeyRowRgba16(const GreenScreenKey& key, const uint16_t* rgba, int count, uint8_t* mask) {
    int i = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4, rgba += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 8));
        // Interleaving with zero widens the samples unsigned, so those above 32767 stay positive.
        // Each load holds two pixels, one per half.
        __m128 p0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(a, zero));
        __m128 p1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(a, zero));
        __m128 p2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(c, zero));
        __m128 p3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(c, zero));
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // R, G, B, A of the four pixels
        StoreBits(KeyBits4(key, p0, p1, p2), mask + i);
    }
    for (; i < count; ++i, rgba += 4) mask[i] = key.IsKey(rgba[0], rgba[1], rgba[2]) ? 1 : 0;
}

void MatteRowBgra(const uint8_t* bgr, const uint8_t* mask, int count, uint8_t* bgra) {
    for (int i = 0; i < count; ++i) {
        bgra[4 * i] = bgr[3 * i];
        bgra[4 * i + 1] = bgr[3 * i + 1];
        bgra[4 * i + 2] = bgr[3 * i + 2];
        // Mask 1 gives alpha 0, and mask 0 wraps from -1 to 255.
        bgra[4 * i + 3] = uint8_t(mask[i] - 1);
    }
}

void OverlayRowBgr(const uint8_t* bgr, const uint8_t* mask, const uint8_t* colours, int keep, int count, uint8_t* out) {
    // Select bytes for one block of 64 pixels, so a row of any width needs no allocation. A full
    // block is 192 bytes, a multiple of 16, so only the last, shorter block can reach the scalar
    // loop of the blend.
    uint8_t select[3 * 64];
    for (int i = 0; i < count; i += 64) {
        const int n = count - i < 64 ? count - i : 64;
        SelectBytes(mask + i, n, select);
        BlendBytes(bgr + 3 * i, select, colours + 3 * i, keep, 3 * n, out + 3 * i);
    }
}

void SelectRowBgr(const uint8_t* mask, int count, uint8_t* out) { SelectBytes(mask, count, out); }

namespace {

constexpr GreenScreenRowKernels kBaselineGreenScreenRows{
    .keyRowBgr8 = KeyRowBgr8,
    .keyRowRgba16 = KeyRowRgba16,
    .keyRowBgr8As16 = KeyRowBgr8As16,
    .matteRowBgra = MatteRowBgra,
    .overlayRowBgr = OverlayRowBgr,
    .selectRowBgr = SelectRowBgr,
};

constexpr GreenScreenRowKernels kAvx2GreenScreenRows{
    .keyRowBgr8 = KeyRowBgr8Avx2,
    .keyRowRgba16 = KeyRowRgba16Avx2,
    .keyRowBgr8As16 = KeyRowBgr8As16Avx2,
    .matteRowBgra = MatteRowBgraAvx2,
    .overlayRowBgr = OverlayRowBgrAvx2,
    .selectRowBgr = SelectRowBgrAvx2,
};

}  // namespace

const GreenScreenRowKernels& BaselineGreenScreenRowKernels() { return kBaselineGreenScreenRows; }
// Handed out without a look at the processor; the caller must know that it has AVX2 before calling
// through the table.
const GreenScreenRowKernels& Avx2GreenScreenRowKernels() { return kAvx2GreenScreenRows; }
const GreenScreenRowKernels& GreenScreenRowKernelsForCpu() {
    return (CpuFeatures() & kCpuAvx2) ? kAvx2GreenScreenRows : kBaselineGreenScreenRows;
}
