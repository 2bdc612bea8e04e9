// F16C twins of the half rows. Imath's header stays out of this unit: compiled with -mf16c
// its inline conversions would differ from the ones the portable units link.
#include "image/halfrows.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "image/quantize.h"
#include "image/zimagekernels.h"
#include "platform/cpufeatures.h"

namespace {

// Conversions to half carry this mode in the instruction itself, so MXCSR does not affect them.
// The float-to-integer step in Quantize16Halves takes no such operand and does follow MXCSR.
constexpr int kRound = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

// F and H use the same hardware conversions as the vector loops, so a pixel gets the same value
// whether it falls in a full block or in the scalar tail.
inline float F(uint16_t h) { return _cvtsh_ss(h); }
inline uint16_t H(float f) { return _cvtss_sh(f, kRound); }

// Strides count elements, not bytes. Widening the row before the multiply keeps a large row times
// stride from overflowing 32 bits, and a negative stride works too.
const uint16_t* SrcRow(const ZSampleTask* t, int row) {
    return static_cast<const uint16_t*>(t->src) + ptrdiff_t(row) * t->srcStride;
}
float* DstRow(const ZSampleTask* t, int row) { return t->dst + ptrdiff_t(row) * t->dstStride; }

inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Quantize16 of k times eight halves as eight words, in AVX and F16C alone: 0 unless the
// product is > 0, 65535 from 65535 up, else the processor's rounding as in the scalar form.
inline __m128i Quantize16Halves(const uint16_t* src, __m256 k) {
    const __m256 m = _mm256_mul_ps(k, _mm256_cvtph_ps(Load16(src)));
    // Products beyond the int32 range, infinities and NaN all convert to 0x80000000 here, so the
    // two masks below must replace those lanes. The masking works on float casts because 256-bit
    // integer logic would need AVX2.
    const __m256 q = _mm256_castsi256_ps(_mm256_cvtps_epi32(m));
    // The ordered comparison is false for NaN as well as for zero and negatives, so the AND turns
    // all of these into 0.
    const __m256 positive = _mm256_cmp_ps(m, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 full = _mm256_cmp_ps(m, _mm256_set1_ps(65535.0f), _CMP_GE_OQ);
    const __m256i v = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_and_ps(q, positive), _mm256_castsi256_ps(_mm256_set1_epi32(65535)), full));
    // Every lane is now within 0 to 65535, so the saturating pack changes nothing. Packing the two
    // 128-bit halves keeps the words in order, where a single 256-bit pack would work per lane and
    // interleave them.
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extractf128_si256(v, 1));
}

// Eight words or the low eight bytes as floats times k, and eight floats stored as halves.
inline __m256 WordsTimes(__m128i w, __m256 k) {
    // The first argument is the upper half: shifting by 8 bytes brings words 4-7 down to be
    // widened there, while words 0-3 go to the lower half.
    const __m256i v = _mm256_set_m128i(_mm_cvtepu16_epi32(_mm_srli_si128(w, 8)), _mm_cvtepu16_epi32(w));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), k);
}
inline __m256 BytesTimes(__m128i b, __m256 k) {
    const __m256i v = _mm256_set_m128i(_mm_cvtepu8_epi32(_mm_srli_si128(b, 4)), _mm_cvtepu8_epi32(b));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), k);
}
inline void StoreHalves(uint16_t* out, __m256 v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvtps_ph(v, kRound));
}

// Channel 1 of four three-float pixels a = (r0, g0, b0, r1), b = (g1, b1, r2, g2),
// c = (b2, r3, g3, b3).
inline __m128 Green4(__m128 a, __m128 b, __m128 c) {
    const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));  // a1 a1 b0 b0
    const __m128 bc = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));  // b3 b3 c2 c2
    // Takes elements 0 and 2 of each, that is a1, b0, b3, c2, which are g0, g1, g2, g3.
    return _mm_shuffle_ps(ab, bc, _MM_SHUFFLE(2, 0, 2, 0));
}
// The three channels of four pixels of halves as floats.
inline void Channels4(const uint16_t* src, __m128& r, __m128& g, __m128& b) {
    // Three 8-byte loads cover exactly the 12 halves of four pixels, so nothing past the last
    // pixel is read. They give x = (r0, g0, b0, r1), y = (g1, b1, r2, g2) and z = (b2, r3, g3,
    // b3).
    const __m128 x = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
    const __m128 y = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 4)));
    const __m128 z = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 8)));
    // The inner shuffles give (r0, r1, r2, r2) and (r2, r2, r3, r3); the outer one takes elements
    // 0 and 1 of the first and 0 and 2 of the second.
    r = _mm_shuffle_ps(_mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 2, 3, 0)), _mm_shuffle_ps(y, z, _MM_SHUFFLE(1, 1, 2, 2)),
                       _MM_SHUFFLE(2, 0, 1, 0));
    g = Green4(x, y, z);
    // The inner shuffles give (b0, b0, b1, b1) and (b2, b2, b3, b3), and elements 0 and 2 of each
    // are kept.
    b = _mm_shuffle_ps(_mm_shuffle_ps(x, y, _MM_SHUFFLE(1, 1, 2, 2)), _mm_shuffle_ps(z, z, _MM_SHUFFLE(3, 3, 0, 0)),
                       _MM_SHUFFLE(2, 0, 2, 0));
}

// Two pixels' samples (words 0-2 and 3-5, or one grey word each) into two RGBA16 pixels
// at out, whose alpha words stay.
inline void StoreRgbaPair(uint16_t* out, __m128i samples, __m128i spread) {
    auto* p = reinterpret_cast<__m128i*>(out);
    // Mask 0x88 picks words 3 and 7, the two alphas, from what is already at out. This is a read
    // and rewrite of 16 bytes, so another thread must not change those alphas meanwhile.
    _mm_storeu_si128(p, _mm_blend_epi16(_mm_shuffle_epi8(samples, spread), _mm_loadu_si128(p), 0x88));
}

}  // namespace

void HalfRowToFloatF16c(const uint16_t* src, float* dst, int n) {
    int i = 0;
    // The aligned stores below fault unless dst sits on a 32-byte boundary, so single values are
    // converted until it does. A dst 20 bytes past a boundary takes three of them. The source may
    // have any alignment.
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 31); ++i) dst[i] = F(src[i]);
    for (; i + 32 <= n; i += 32)
        for (int j = 0; j < 32; j += 8)
            _mm256_store_ps(dst + i + j,
                            _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + j))));
    for (; i + 8 <= n; i += 8)
        _mm256_store_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
    for (; i < n; ++i) dst[i] = F(src[i]);
}

void FloatRowToHalfF16c(const float* src, uint16_t* dst, int n) {
    int i = 0;
    // Eight halves fill 16 bytes, so 16-byte alignment of dst is enough here, reached after at
    // most seven single values when dst is aligned for its type.
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15); ++i) dst[i] = H(src[i]);
    for (; i + 32 <= n; i += 32)
        for (int j = 0; j < 32; j += 8)
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + i + j),
                            _mm256_cvtps_ph(_mm256_loadu_ps(src + i + j), kRound));
    for (; i + 8 <= n; i += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_cvtps_ph(_mm256_loadu_ps(src + i), kRound));
    for (; i < n; ++i) dst[i] = H(src[i]);
}

void GenericHalfWriteRow8F16c(const uint8_t* bgr, uint16_t* dst, int n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    // Samples 0-7, 8-15, 16-23 of eight pixels with B and R swapped, from loads at 0, 4, 8.
    const __m128i order0 = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    // Indices count from byte 4. Sample 8 is the blue of pixel 2, source byte 6, hence index 2;
    // sample 9 is the red of pixel 3, source byte 11, hence index 7.
    const __m128i order1 = _mm_setr_epi8(2, 7, 6, 5, 10, 9, 8, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    // Indices count from byte 8: sample 16 is the green of pixel 5, source byte 16, hence index 8.
    // The load ends at byte 23, the last byte of the eight pixels, so no source padding is needed.
    const __m128i order2 = _mm_setr_epi8(8, 7, 12, 11, 10, 15, 14, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = 0;
    for (; i + 8 <= n; i += 8, bgr += 24, dst += 24) {
        StoreHalves(dst, BytesTimes(_mm_shuffle_epi8(Load16(bgr), order0), vk));
        StoreHalves(dst + 8, BytesTimes(_mm_shuffle_epi8(Load16(bgr + 4), order1), vk));
        StoreHalves(dst + 16, BytesTimes(_mm_shuffle_epi8(Load16(bgr + 8), order2), vk));
    }
    for (; i < n; ++i, bgr += 3, dst += 3) {
        dst[0] = H(bgr[2] * k);
        dst[1] = H(bgr[1] * k);
        dst[2] = H(bgr[0] * k);
    }
}

void GenericHalfWriteRow16RgbaF16c(const uint16_t* rgba, uint16_t* dst, int n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    // Two pixels' samples 0-2 as words 0-5, words 6 and 7 zero.
    const __m128i close = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    int i = 0;
    for (; i + 8 <= n; i += 8, rgba += 32, dst += 24) {
        // Each c holds the six colour words of two pixels, their alphas dropped. The 24 words are
        // then closed up into three stores of eight.
        const __m128i c0 = _mm_shuffle_epi8(Load16(rgba), close), c1 = _mm_shuffle_epi8(Load16(rgba + 8), close);
        const __m128i c2 = _mm_shuffle_epi8(Load16(rgba + 16), close), c3 = _mm_shuffle_epi8(Load16(rgba + 24), close);
        StoreHalves(dst, WordsTimes(_mm_or_si128(c0, _mm_slli_si128(c1, 12)), vk));
        // Words 2-5 of c1 land in places 0-3 and words 0-3 of c2 in places 4-7. The OR works
        // because close left words 6 and 7 zero, so the shifted c1 has nothing where c2 goes.
        StoreHalves(dst + 8, WordsTimes(_mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)), vk));
        StoreHalves(dst + 16, WordsTimes(_mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)), vk));
    }
    for (; i < n; ++i, rgba += 4, dst += 3)
        for (int c = 0; c < 3; ++c) dst[c] = H(rgba[c] * k);
}

void GenericHalfReadGreyRowFloatF16c(const uint16_t* src, float* out, int n) {
    // Grey is (R + 2G + B) / 4: for (1, 0.5, 0) that is (1 + 1 + 0) x 0.25 = 0.5. The vector loop
    // and the tail add in the same order, so that rounding agrees.
    const __m128 two = _mm_set1_ps(2.0f), quarter = _mm_set1_ps(0.25f);
    int i = 0;
    for (; i + 4 <= n; i += 4, src += 12) {
        __m128 r, g, b;
        Channels4(src, r, g, b);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_add_ps(_mm_add_ps(r, _mm_mul_ps(two, g)), b), quarter));
    }
    for (; i < n; ++i, src += 3) out[i] = ((F(src[0]) + 2.0f * F(src[1])) + F(src[2])) * 0.25f;
}

void GenericHalfReadRow16RgbaF16c(const uint16_t* src, uint16_t* rgba, int n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    // An index with its top bit set yields a zero byte. These fall on the alpha words, which
    // StoreRgbaPair then takes from the destination.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, 3, 4, 5, -128, -128, 6, 7, 8, 9, 10, 11, -128, -128);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint16_t* s = src + 3 * ptrdiff_t(i);
        uint16_t* o = rgba + 4 * ptrdiff_t(i);
        const __m128i w0 = Quantize16Halves(s, vk), w1 = Quantize16Halves(s + 8, vk), w2 = Quantize16Halves(s + 16, vk);
        // Pixel pairs from samples 0, 6, 12 and 18.
        StoreRgbaPair(o, w0, spread);
        // Shifting w1:w0 right by 12 bytes drops samples 0-5 and leaves 6-13 at the bottom; spread
        // uses the first six, which are pixels 2 and 3.
        StoreRgbaPair(o + 8, _mm_alignr_epi8(w1, w0, 12), spread);
        StoreRgbaPair(o + 16, _mm_alignr_epi8(w2, w1, 8), spread);
        StoreRgbaPair(o + 24, _mm_srli_si128(w2, 4), spread);
    }
    // The tail writes words 0-2 of each pixel and skips word 3, so alpha survives here as it does
    // in the blocks.
    for (; i < n; ++i)
        for (int c = 0; c < 3; ++c) rgba[4 * ptrdiff_t(i) + c] = Quantize16(k * F(src[3 * ptrdiff_t(i) + c]));
}

void MonoHalfReadRow16RgbaF16c(const uint16_t* src, uint16_t* rgba, int n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    // Each of the low two grey words is repeated over R, G and B of its pixel, so the stores below
    // move w down by two words (4 bytes) for every pair.
    const __m128i spread = _mm_setr_epi8(0, 1, 0, 1, 0, 1, -128, -128, 2, 3, 2, 3, 2, 3, -128, -128);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i w = Quantize16Halves(src + i, vk);
        uint16_t* o = rgba + 4 * ptrdiff_t(i);
        StoreRgbaPair(o, w, spread);
        StoreRgbaPair(o + 8, _mm_srli_si128(w, 4), spread);
        StoreRgbaPair(o + 16, _mm_srli_si128(w, 8), spread);
        StoreRgbaPair(o + 24, _mm_srli_si128(w, 12), spread);
    }
    for (; i < n; ++i) {
        uint16_t* o = rgba + 4 * ptrdiff_t(i);
        o[0] = o[1] = o[2] = Quantize16(k * F(src[i]));
    }
}

// Returns 1 once the row is done, whereas the default grey rows of ImgBuffer transfer nothing and
// return 0.
int MonoHalfReadGreyRow16F16c(const uint16_t* src, uint16_t* out, int n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Quantize16Halves(src + i, vk));
    for (; i < n; ++i) out[i] = Quantize16(k * F(src[i]));
    return 1;
}

void MonoHalfReadRowFloatF16c(const uint16_t* src, float* rgb, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4, rgb += 12) {
        const __m128 v = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
        // The three stores hold v0 v0 v0 v1, then v1 v1 v2 v2, then v2 v3 v3 v3: each grey value
        // three times in a row.
        _mm_storeu_ps(rgb, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 0, 0)));
        _mm_storeu_ps(rgb + 4, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 1, 1)));
        _mm_storeu_ps(rgb + 8, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 2)));
    }
    for (; i < n; ++i, rgb += 3) rgb[0] = rgb[1] = rgb[2] = F(src[i]);
}

void MonoHalfWriteRowFloatF16c(const float* rgb, uint16_t* dst, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const float* p = rgb + 3 * ptrdiff_t(i);
        // Grey is taken from the green sample alone; red and blue are ignored, not averaged.
        // Reading a grey row back as RGB and writing it again therefore keeps its values.
        const __m128 g = Green4(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_cvtps_ph(g, kRound));
    }
    for (; i < n; ++i) dst[i] = H(rgb[3 * ptrdiff_t(i) + 1]);
}

void MonoHalfWriteRow16RgbaF16c(const uint16_t* rgba, uint16_t* dst, int n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    // Sample 1 of two pixels as words 0 and 1.
    const __m128i green = _mm_setr_epi8(2, 3, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint16_t* p = rgba + 4 * ptrdiff_t(i);
        // Pair m covers pixels 2m and 2m + 1, whose greens are words 1 and 5 of the load. The
        // unpacks then join pairs into greens 0-3 and 4-7.
        const auto pair = [&](int m) { return _mm_shuffle_epi8(Load16(p + 8 * m), green); };
        const __m128i g =
            _mm_unpacklo_epi64(_mm_unpacklo_epi32(pair(0), pair(1)), _mm_unpacklo_epi32(pair(2), pair(3)));
        StoreHalves(dst + i, WordsTimes(g, vk));
    }
    for (; i < n; ++i) dst[i] = H(rgba[4 * ptrdiff_t(i) + 1] * k);
}

void MonoHalfWriteRow8F16c(const uint8_t* bgr, uint16_t* dst, int n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    // Byte 1 of eight three-byte pixels: pixels 0-4 from a load at 0, 5-7 from one at 8.
    const __m128i first = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i second = _mm_setr_epi8(-1, -1, -1, -1, -1, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* p = bgr + 3 * ptrdiff_t(i);
        // Index 8 of the second load is source byte 16, the green of pixel 5 (3 x 5 + 1). Each
        // mask zeroes the places the other fills, so OR merges them.
        const __m128i g = _mm_or_si128(_mm_shuffle_epi8(Load16(p), first), _mm_shuffle_epi8(Load16(p + 8), second));
        StoreHalves(dst + i, BytesTimes(g, vk));
    }
    for (; i < n; ++i) dst[i] = H(bgr[3 * ptrdiff_t(i) + 1] * k);
}

int MonoHalfReadGreyRowFloatF16c(const uint16_t* src, float* out, int n) {
    HalfRowToFloatF16c(src, out, n);
    return 1;
}

int MonoHalfWriteGreyRowFloatF16c(const float* in, uint16_t* dst, int n) {
    FloatRowToHalfF16c(in, dst, n);
    return 1;
}

int MonoHalfWriteGreyRow16F16c(const uint16_t* in, uint16_t* dst, int n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int i = 0;
    for (; i + 8 <= n; i += 8) StoreHalves(dst + i, WordsTimes(Load16(in + i), vk));
    for (; i < n; ++i) dst[i] = H(in[i] * k);
    return 1;
}

int MonoHalfWriteGreyRow8F16c(const uint8_t* in, uint16_t* dst, int n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int i = 0;
    // The 8-byte load reads just the bytes of this block, so the last block cannot run past the
    // end of the row.
    for (; i + 8 <= n; i += 8)
        StoreHalves(dst + i, BytesTimes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)), vk));
    for (; i < n; ++i) dst[i] = H(in[i] * k);
    return 1;
}

// The float images' triple rows of depth 2 (Rgb, Red, Green, Blue, Luma).
void HalfRgbRowToPlanesF16c(const ZSampleTask* t, int row) { ZTripleRowsAvx2(2, false)[0](t, row); }

// Tests the feature bit on each row and leaves the destination row untouched when it is missing.
// The Rgb, Blue and Luma rows make no such test of their own, so their caller must have checked
// kCpuF16c.
void HalfRowRedToFloatF16c(const ZSampleTask* t, int row) {
    if (CpuFeatures() & kCpuF16c) ZTripleRowsAvx2(2, false)[1](t, row);
}

void HalfRowGreenToFloatF16c(const ZSampleTask* t, int row) {
    if (CpuFeatures() & kCpuF16c) ZTripleRowsAvx2(2, false)[2](t, row);
}

void HalfRowBlueToFloatF16c(const ZSampleTask* t, int row) { ZTripleRowsAvx2(2, false)[3](t, row); }

void HalfRowLumaToFloatF16c(const ZSampleTask* t, int row) { ZTripleRowsAvx2(2, false)[4](t, row); }

// Writes only width floats; the padding after them is zeroed once the converter is done. No value
// scale is applied.
void HalfGreyRowToPlaneF16c(const ZSampleTask* t, int row) {
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = F(s[i]);
}

// step is the distance in bytes between samples, so one channel of interleaved pixels can be read.
// Byte 255 gives about 1.0000001, which rounds to exactly 1.0 as a half.
void U8StridedToHalfF16c(const uint8_t* src, int step, uint16_t* dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = H(src[ptrdiff_t(i) * step] * 0.003921569f);
}

// The fourth byte of each pixel is skipped and the channel order kept, unlike Bgr8ToHalfRgbF16c,
// which swaps the outer two.
void Rgbx8ToHalfRgbF16c(const uint8_t* src, float x, uint16_t* dst, int n) {
    for (int i = 0; i < n; ++i, src += 4, dst += 3) {
        dst[0] = H(src[0] * x);
        dst[1] = H(src[1] * x);
        dst[2] = H(src[2] * x);
    }
}

void Bgr8ToHalfRgbF16c(const uint8_t* src, float x, uint16_t* dst, int n) {
    for (int i = 0; i < n; ++i, src += 3, dst += 3) {
        dst[0] = H(src[2] * x);
        dst[1] = H(src[1] * x);
        dst[2] = H(src[0] * x);
    }
}

// x has to bring 16-bit samples into range, for example 1 / 65535 for a scale of 1. The fourth
// sample is dropped.
void Rgba16ToHalfRgbF16c(const uint16_t* src, float x, uint16_t* dst, int n) {
    for (int i = 0; i < n; ++i, src += 4, dst += 3) {
        dst[0] = H(src[0] * x);
        dst[1] = H(src[1] * x);
        dst[2] = H(src[2] * x);
    }
}
