// AVX2 twins of the row converters: eight or sixteen pixels a step, the baseline's scalar rest.
// Loads and stores stay inside the n pixels; RGBA reads blend the caller's alpha words back in.
#include <immintrin.h>

#include <array>

#include "image/rowconverters.h"

namespace {

// Unaligned loads, so rows may start at any address; 32 bytes are read here, 16 in Load16.
inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
// Two separate 16-byte loads, one a lane. The byte shuffles can't move bytes between lanes, so
// callers choose each start so that the pixels a lane needs lie wholly inside it.
inline __m256i Load2(const void* lo, const void* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(lo)), Load16(hi), 1);
}
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
// The low 24 bytes of v.
inline void Store24(void* p, __m256i v) {
    // Written as 16 + 8 bytes rather than one 32-byte store, which would run 8 bytes past the last
    // group of a row. The top 8 bytes of v may hold anything.
    _mm_storeu_si128(static_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(static_cast<uint8_t*>(p) + 16), _mm256_extracti128_si256(v, 1));
}

using Bytes32 = std::array<int8_t, 32>;

// A byte shuffle from f(lane, byte of the lane): a source byte of the lane, or -1 for zero.
template <class F>
constexpr Bytes32 Shuffle(F f) {
    Bytes32 a{};
    for (int i = 0; i < 32; ++i) {
        // f sees the lane number and the byte within it, and answers with an index 0-15 into the
        // same lane of the source, since the AVX2 byte shuffle works on the two lanes apart.
        const int from = f(i / 16, i % 16);
        // The shuffle writes zero where the index byte has its top bit set, so -1 becomes -128. An
        // index over 15 would lose its high bits and pick a wrong byte, so f has to stay in 0-15.
        a[size_t(i)] = int8_t(from < 0 ? -128 : from);
    }
    return a;
}
// The tables are constants in memory; the converters load them once before their loops.
inline __m256i Vec(const Bytes32& a) { return Load(a.data()); }

// The shuffles to RGBA16 fill word w of a lane with channel c = w % 4 of the lane's pixel
// q = w / 4 (alpha, c = 3, left 0), from source channel 2 - c where the order reverses.
// Pixels 0-3 of eight B, G, R byte pixels, two a lane, from a load at byte 0.
constexpr Bytes32 kBgr8To16Lo = Shuffle([](int l, int b) {
    const int w = b / 2, q = w / 4, c = w % 4;
    // Odd bytes are zeroed, so each word holds a value 0-255, as Widen257 needs. Lane 1, byte 0
    // has w = 0, q = 0, c = 0 and takes byte 3 * 2 + 2 = 8, channel 2 of pixel 2. The highest
    // index is 11, inside the 16 bytes loaded.
    return (b % 2 || c == 3) ? -1 : 3 * (2 * l + q) + 2 - c;
});
// Pixels 4-7 from a load eight bytes in.
constexpr Bytes32 kBgr8To16Hi = Shuffle([](int l, int b) {
    const int w = b / 2, q = w / 4, c = w % 4;
    // The - 8 allows for the later load. The first channel of pixel 7 (l = 1, q = 1, c = 0) takes
    // 21 - 8 + 2 = 15, the last byte loaded and byte 23 of the group, so the load ends exactly
    // where the eight pixels do.
    return (b % 2 || c == 3) ? -1 : 3 * (4 + 2 * l + q) - 8 + 2 - c;
});
// Four RGBA8 pixels a lane to twelve B, G, R bytes.
constexpr Bytes32 kRgba8ToBgr8 = Shuffle([](int, int b) { return b < 12 ? 4 * (b / 3) + 2 - b % 3 : -1; });
// Pixels 0, 1 of lane 0 from word 0, pixels 2, 3 of lane 1 from word 4.
constexpr Bytes32 kBgr16To16 = Shuffle([](int l, int b) {
    const int w = b / 2, q = w / 4, c = w % 4;
    // In lane 1 pixel 2 starts at word 6 of the group, which is word 2 of a load from word 4;
    // hence 2 + 3 q. The highest word is 5 + 2 = 7, the last of the lane. b % 2 keeps the two
    // bytes of a word together.
    return c == 3 ? -1 : 2 * ((l ? 2 + 3 * q : 3 * q) + 2 - c) + b % 2;
});
// Two RGBA16 pixels a lane to six words, reversed or in order.
constexpr Bytes32 kRgba16ToBgr16 = Shuffle([](int, int b) {
    const int w = b / 2;
    // Drops the alpha word and packs the rest into bytes 0-11; bytes 12-15 are zeroed and later
    // removed by Close12. Word 3, for example, takes word 4 * 1 + 2 - 0 = 6, channel 2 of the
    // second pixel.
    return w < 6 ? 2 * (4 * (w / 3) + 2 - w % 3) + b % 2 : -1;
});
// As above with w % 3 in place of 2 - w % 3: word 3 takes word 4, channel 0 of the second pixel.
constexpr Bytes32 kRgba16ToRgb16 = Shuffle([](int, int b) {
    const int w = b / 2;
    return w < 6 ? 2 * (4 * (w / 3) + w % 3) + b % 2 : -1;
});
// Sixteen grey bytes as 48 bytes of three equal channels: chunk 0 | 1, then chunk 2.
constexpr Bytes32 kGreyTriple01 = Shuffle([](int l, int b) { return (16 * l + b) / 3; });
// Output byte 32 + b belongs to pixel (32 + b) / 3, so this chunk uses grey bytes 10-15. Both
// lanes are alike, and StoreGreyTriples stores the low one.
constexpr Bytes32 kGreyTriple2 = Shuffle([](int, int b) { return (32 + b) / 3; });
// Grey sample q of a lane's two pixels as channels 0-2 of RGBA16, pixels 4 m + 2 l + q.
template <int Size>
constexpr Bytes32 GreyToRgba16(int m) {
    return Shuffle([m](int l, int b) {
        // m counts the 32-byte output vectors of four pixels. The grey samples are broadcast to
        // both lanes, so pixel is an index within the lane: m = 3, l = 1, w = 4 gives 12 + 2 + 1 =
        // 15, the last of sixteen bytes.
        const int w = b / 2, c = w % 4, pixel = 4 * m + 2 * l + w / 4;
        if (c == 3) return -1;
        // Grey bytes go to the low byte of a word with the high byte zero, ready for Widen257;
        // grey words are copied as both of their bytes.
        return Size == 1 ? (b % 2 ? -1 : pixel) : 2 * pixel + b % 2;
    });
}
// Four vectors of four pixels use up sixteen grey bytes; for words, two vectors use up the eight
// in one 16-byte load.
constexpr Bytes32 kGrey8ToRgba16[4] = {GreyToRgba16<1>(0), GreyToRgba16<1>(1), GreyToRgba16<1>(2), GreyToRgba16<1>(3)};
constexpr Bytes32 kGrey16ToRgba16[2] = {GreyToRgba16<2>(0), GreyToRgba16<2>(1)};

// Each lane's first twelve bytes, side by side.
inline __m256i Close12(__m256i v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7)); }

// 257 v of words holding bytes.
inline __m256i Widen257(__m256i v) { return _mm256_or_si256(v, _mm256_slli_epi16(v, 8)); }

// v with the alpha words (3 and 7 of each lane) of old.
inline __m256i KeepAlpha(__m256i v, const uint16_t* old) { return _mm256_blend_epi16(v, Load(old), 0x88); }

// Channels 0 and 2 swapped in the 24 values a, b, c of eight three-value pixels: value j
// comes from 3 (j / 3) + 2 - j % 3.
inline void Reverse3(__m256i& a, __m256i& b, __m256i& c) {
    // A permute over all eight 32-bit elements, which may cross lanes. Where a blend then takes
    // another register's element, the index given here is a filler.
    const auto perm = [](__m256i v, int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7) {
        return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(i0, i1, i2, i3, i4, i5, i6, i7));
    };
    // Outputs 0-7 are values 2, 1, 0, 5, 4, 3, 8, 7. Value 8 is element 0 of b, so mask 0x40 takes
    // output 6 from there.
    const __m256i o0 = _mm256_blend_epi32(perm(a, 2, 1, 0, 5, 4, 3, 0, 7), perm(b, 0, 0, 0, 0, 0, 0, 0, 0), 0x40);
    // Outputs 8-15 are values 6, 11, 10, 9, 14, 13, 12, 17. Pixel 2 lies across a and b, and pixel
    // 5 across b and c, so output 8 comes from a (mask 0x01) and output 15 from c (mask 0x80).
    const __m256i o1 =
        _mm256_blend_epi32(_mm256_blend_epi32(perm(b, 0, 3, 2, 1, 6, 5, 4, 0), perm(a, 6, 6, 6, 6, 6, 6, 6, 6), 0x01),
                           perm(c, 1, 1, 1, 1, 1, 1, 1, 1), 0x80);
    // Outputs 16-23 are values 16, 15, 20, 19, 18, 23, 22, 21; value 15 is element 7 of b, taken
    // by mask 0x02.
    const __m256i o2 = _mm256_blend_epi32(perm(c, 0, 0, 4, 3, 2, 7, 6, 5), perm(b, 7, 7, 7, 7, 7, 7, 7, 7), 0x02);
    // Assigned after all three are computed: o1 needs the old a, and o2 the old b.
    a = o0;
    b = o1;
    c = o2;
}

// Quantize8 / Quantize16 of m: 0 unless m > 0, top from top up, else rounded by the
// processor's rounding, as the scalar conversion does.
inline __m256i Quantize(__m256 m, __m256 top, __m256i topInt) {
    // A NaN or a value beyond 32 bits converts to 0x80000000. Neither reaches the result, because
    // the two comparisons below decide those elements.
    const __m256i q = _mm256_cvtps_epi32(m);
    // Ordered comparisons are false for NaN, so NaN fails both tests and ends as 0, like negative
    // values.
    const __m256 positive = _mm256_cmp_ps(m, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 full = _mm256_cmp_ps(m, top, _CMP_GE_OQ);
    // The result lies in 0 to topInt, so the unsigned packs that follow don't clip it. With top
    // 255, m = 300 gives 255, m = -4 gives 0, and m = 2.5 gives 2 under the default round-to-even
    // mode.
    return _mm256_blendv_epi8(_mm256_and_si256(q, _mm256_castps_si256(positive)), topInt, _mm256_castps_si256(full));
}

// v k in float.
inline void StoreScaled(float* out, __m256i v, __m256 k) {
    // The samples passed in are at most 65535, which a float holds exactly, so the product with k
    // is the one rounding step.
    _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_cvtepi32_ps(v), k));
}

}  // namespace

void Bgr8ToRgba16Avx2(const uint8_t* bgr, uint16_t* rgba, int32_t n) {
    const __m256i lo = Vec(kBgr8To16Lo), hi = Vec(kBgr8To16Hi);
    // A 64-bit index: with n near the int32_t limit, i + 8 and 4 * i would overflow 32 bits. For n
    // < 1 neither the loop nor the call after it runs.
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* p = bgr + 3 * i;
        uint16_t* o = rgba + 4 * i;
        // The same 16 bytes go to both lanes, since pixels 2 and 3, wanted in lane 1, lie in bytes
        // 6-11, which a plain 32-byte load would put in lane 0.
        const __m256i a = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(Load16(p)), lo);
        const __m256i b = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(Load16(p + 8)), hi);
        // KeepAlpha reads the output row before Store overwrites it, so the alpha words are
        // written back with the values they had.
        Store(o, KeepAlpha(Widen257(a), o));
        Store(o + 16, KeepAlpha(Widen257(b), o + 16));
    }
    // The baseline finishes the 1-7 pixels left, starting at pixel i in both rows; since it gives
    // the same bytes, the seam doesn't show.
    if (i < n) Bgr8ToRgba16(bgr + 3 * i, rgba + 4 * i, int32_t(n - i));
}

void Rgba16ToBgr8Avx2(const uint16_t* rgba, uint8_t* bgr, int32_t n) {
    const __m256i order = Vec(kRgba8ToBgr8);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint16_t* p = rgba + 4 * i;
        // After the shift the words are at most 255, so the saturating pack keeps them exact. It
        // packs lane by lane, which puts pixels 4, 5 before 2, 3.
        const __m256i hi = _mm256_packus_epi16(_mm256_srli_epi16(Load(p), 8), _mm256_srli_epi16(Load(p + 16), 8));
        // Pixels 0, 1, 4, 5 | 2, 3, 6, 7 put in order, four a lane.
        const __m256i px = _mm256_permute4x64_epi64(hi, 0xd8);
        // Twelve bytes a lane are closed up to 24, and Store24 writes just those, so the last
        // group ends at the end of the row.
        Store24(bgr + 3 * i, Close12(_mm256_shuffle_epi8(px, order)));
    }
    if (i < n) Rgba16ToBgr8(rgba + 4 * i, bgr + 3 * i, int32_t(n - i));
}

void Bgr16ToRgba16Avx2(const uint16_t* bgr, uint16_t* rgba, int32_t n) {
    const __m256i order = Vec(kBgr16To16);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint16_t* p = bgr + 3 * i;
        uint16_t* o = rgba + 4 * i;
        // Loads from words 0 and 4 cover words 0-11, exactly four pixels; the pair at 12 and 16
        // ends at word 24, the end of the eight.
        Store(o, KeepAlpha(_mm256_shuffle_epi8(Load2(p, p + 4), order), o));
        Store(o + 16, KeepAlpha(_mm256_shuffle_epi8(Load2(p + 12, p + 16), order), o + 16));
    }
    if (i < n) Bgr16ToRgba16(bgr + 3 * i, rgba + 4 * i, int32_t(n - i));
}

void Rgba16ToBgr16Avx2(const uint16_t* rgba, uint16_t* bgr, int32_t n) {
    const __m256i order = Vec(kRgba16ToBgr16);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint16_t* p = rgba + 4 * i;
        uint16_t* o = bgr + 3 * i;
        // Each load holds four pixels, two a lane, which leave twelve words or 24 bytes, so the
        // second half starts at o + 12.
        Store24(o, Close12(_mm256_shuffle_epi8(Load(p), order)));
        Store24(o + 12, Close12(_mm256_shuffle_epi8(Load(p + 16), order)));
    }
    if (i < n) Rgba16ToBgr16(rgba + 4 * i, bgr + 3 * i, int32_t(n - i));
}

void U8ToU16WidenedAvx2(const uint8_t* src, uint16_t* dst, int32_t n) {
    int64_t i = 0;
    // Here n counts samples, so both rows advance by i without a pixel factor. A byte 0x12 becomes
    // 0x1212, which is 257 * 18.
    for (; i + 16 <= n; i += 16) Store(dst + i, Widen257(_mm256_cvtepu8_epi16(Load16(src + i))));
    if (i < n) U8ToU16Widened(src + i, dst + i, int32_t(n - i));
}

void Bgr8ToRgbFloatAvx2(const uint8_t* bgr, float* rgb, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* p = bgr + 3 * i;
        float* o = rgb + 3 * i;
        // Three 8-byte loads take exactly the 24 bytes of eight pixels, where 16-byte loads would
        // read past the end on the last one.
        __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)));
        __m256i c = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)));
        // Swapped as integers before scaling; each register then holds eight consecutive output
        // values, though pixels 2 and 5 lie across two registers.
        Reverse3(a, b, c);
        StoreScaled(o, a, vk);
        StoreScaled(o + 8, b, vk);
        StoreScaled(o + 16, c, vk);
    }
    if (i < n) Bgr8ToRgbFloat(bgr + 3 * i, rgb + 3 * i, int32_t(n - i), k);
}

void Bgr16ToRgbFloatAvx2(const uint16_t* bgr, float* rgb, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint16_t* p = bgr + 3 * i;
        float* o = rgb + 3 * i;
        // Three loads of eight words cover exactly the 24 samples of eight pixels.
        __m256i a = _mm256_cvtepu16_epi32(Load16(p));
        __m256i b = _mm256_cvtepu16_epi32(Load16(p + 8));
        __m256i c = _mm256_cvtepu16_epi32(Load16(p + 16));
        Reverse3(a, b, c);
        StoreScaled(o, a, vk);
        StoreScaled(o + 8, b, vk);
        StoreScaled(o + 16, c, vk);
    }
    if (i < n) Bgr16ToRgbFloat(bgr + 3 * i, rgb + 3 * i, int32_t(n - i), k);
}

void RgbFloatToBgr8Avx2(const float* rgb, uint8_t* bgr, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k), top = _mm256_set1_ps(255.0f);
    const __m256i topInt = _mm256_set1_epi32(255);
    // Joins the 4-byte pieces after the two packs: elements 0 and 4 are a, 1 and 5 are b, 2 and 6
    // are c. The last two places fill the 8 bytes that Store24 leaves out.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 7, 7);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const float* p = rgb + 3 * i;
        __m256i a = Quantize(_mm256_mul_ps(vk, _mm256_loadu_ps(p)), top, topInt);
        __m256i b = Quantize(_mm256_mul_ps(vk, _mm256_loadu_ps(p + 8)), top, topInt);
        __m256i c = Quantize(_mm256_mul_ps(vk, _mm256_loadu_ps(p + 16)), top, topInt);
        // Reverse3 moves 32-bit elements, so it has to come before the packs narrow them.
        Reverse3(a, b, c);
        // Lane 0 holds bytes 0-3 of a, b, c (c twice), lane 1 bytes 4-7.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, c));
        Store24(bgr + 3 * i, _mm256_permutevar8x32_epi32(bytes, order));
    }
    if (i < n) RgbFloatToBgr8(rgb + 3 * i, bgr + 3 * i, int32_t(n - i), k);
}

void RgbFloatToBgr16Avx2(const float* rgb, uint16_t* bgr, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k), top = _mm256_set1_ps(65535.0f);
    const __m256i topInt = _mm256_set1_epi32(65535);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const float* p = rgb + 3 * i;
        uint16_t* o = bgr + 3 * i;
        __m256i a = Quantize(_mm256_mul_ps(vk, _mm256_loadu_ps(p)), top, topInt);
        __m256i b = Quantize(_mm256_mul_ps(vk, _mm256_loadu_ps(p + 8)), top, topInt);
        __m256i c = Quantize(_mm256_mul_ps(vk, _mm256_loadu_ps(p + 16)), top, topInt);
        Reverse3(a, b, c);
        // The pack leaves a0-3, b0-3 | a4-7, b4-7; 0xd8 swaps the middle 64-bit units to give
        // a0-7, then b0-7.
        Store(o, _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xd8));
        // c holds the last eight of the 24 words. Packed with itself, its halves are in units 0
        // and 2, which 0x08 brings together in the low 16 bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(c, c), 0x08)));
    }
    if (i < n) RgbFloatToBgr16(rgb + 3 * i, bgr + 3 * i, int32_t(n - i), k);
}

void RgbFloatToRgba16Avx2(const float* rgb, uint16_t* rgba, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k), top = _mm256_set1_ps(65535.0f);
    const __m256i topInt = _mm256_set1_epi32(65535);
    // Puts one pixel in each lane: three floats from its start, then the first float of the
    // following pixel.
    const auto pair = [](const float* lo, const float* hi) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
    };
    int64_t i = 0;
    // Four floats a pixel are read, the fourth the next pixel's: the last load must end inside.
    for (; i + 5 <= n; i += 4) {
        const float* p = rgb + 3 * i;
        uint16_t* o = rgba + 4 * i;
        // The fourth element of each lane is quantized too, but it lands in the alpha word, which
        // KeepAlpha replaces.
        const __m256i a = Quantize(_mm256_mul_ps(vk, pair(p, p + 3)), top, topInt);      // pixels 0 | 1
        const __m256i b = Quantize(_mm256_mul_ps(vk, pair(p + 6, p + 9)), top, topInt);  // pixels 2 | 3
        // The pack gives pixels 0, 2 | 1, 3, and 0xd8 puts them in order.
        Store(o, KeepAlpha(_mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xd8), o));
    }
    if (i < n) RgbFloatToRgba16(rgb + 3 * i, rgba + 4 * i, int32_t(n - i), k);
}

void Rgba16ToRgbFloatAvx2(const uint16_t* rgba, float* rgb, int32_t n, float k) {
    const __m256i order = Vec(kRgba16ToRgb16);
    const __m256 vk = _mm256_set1_ps(k);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint16_t* p = rgba + 4 * i;
        float* o = rgb + 3 * i;
        // Twelve words each: the samples of pixels 0-3 and 4-7.
        const __m256i a = Close12(_mm256_shuffle_epi8(Load(p), order));
        const __m256i b = Close12(_mm256_shuffle_epi8(Load(p + 16), order));
        const __m128i b0 = _mm256_castsi256_si128(b);
        const __m128i w0 = _mm256_castsi256_si128(a);
        // The 24 samples are cut again into three runs of eight. w1 joins words 8-11 of a with
        // words 0-3 of b.
        const __m128i w1 = _mm_unpacklo_epi64(_mm256_extracti128_si256(a, 1), b0);
        // The byte align takes the upper half of b0 and then the low half of b's high lane, which
        // are words 4-7 and 8-11 of b.
        const __m128i w2 = _mm_alignr_epi8(_mm256_extracti128_si256(b, 1), b0, 8);
        StoreScaled(o, _mm256_cvtepu16_epi32(w0), vk);
        StoreScaled(o + 8, _mm256_cvtepu16_epi32(w1), vk);
        StoreScaled(o + 16, _mm256_cvtepu16_epi32(w2), vk);
    }
    if (i < n) Rgba16ToRgbFloat(rgba + 4 * i, rgb + 3 * i, int32_t(n - i), k);
}

namespace {

// Sixteen grey bytes at three bytes a pixel.
inline void StoreGreyTriples(uint8_t* out, __m128i grey, __m256i first, __m256i last) {
    // Both lanes get all sixteen greys, so either can reach any sample: output byte 17, in lane 1,
    // takes grey 17 / 3 = 5.
    const __m256i g = _mm256_broadcastsi128_si256(grey);
    Store(out, _mm256_shuffle_epi8(g, first));
    // 32 + 16 bytes make the 48 of sixteen pixels, with nothing written beyond them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm256_castsi256_si128(_mm256_shuffle_epi8(g, last)));
}

}  // namespace

void Grey8ToBgr8Avx2(const uint8_t* grey, uint8_t* bgr, int32_t n) {
    const __m256i first = Vec(kGreyTriple01), last = Vec(kGreyTriple2);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) StoreGreyTriples(bgr + 3 * i, Load16(grey + i), first, last);
    if (i < n) Grey8ToBgr8(grey + i, bgr + 3 * i, int32_t(n - i));
}

void Grey16ToBgr8Avx2(const uint16_t* grey, uint8_t* bgr, int32_t n) {
    const __m256i first = Vec(kGreyTriple01), last = Vec(kGreyTriple2);
    int64_t i = 0;
    // The sixteen high bytes are gathered into one register first, and then follow the same path
    // as byte greys. The 128-bit pack has no lanes to put back in order.
    for (; i + 16 <= n; i += 16) {
        const __m128i hi =
            _mm_packus_epi16(_mm_srli_epi16(Load16(grey + i), 8), _mm_srli_epi16(Load16(grey + i + 8), 8));
        StoreGreyTriples(bgr + 3 * i, hi, first, last);
    }
    if (i < n) Grey16ToBgr8(grey + i, bgr + 3 * i, int32_t(n - i));
}

void Grey8ToRgba16Avx2(const uint8_t* grey, uint16_t* rgba, int32_t n) {
    __m256i order[4];
    for (int m = 0; m < 4; ++m) order[m] = Vec(kGrey8ToRgba16[m]);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // One load of sixteen greys feeds all four output vectors, each with its own shuffle.
        const __m256i g = _mm256_broadcastsi128_si256(Load16(grey + i));
        uint16_t* o = rgba + 4 * i;
        for (int m = 0; m < 4; ++m)
            Store(o + 16 * m, KeepAlpha(Widen257(_mm256_shuffle_epi8(g, order[m])), o + 16 * m));
    }
    if (i < n) Grey8ToRgba16(grey + i, rgba + 4 * i, int32_t(n - i));
}

void Grey16ToRgba16Avx2(const uint16_t* grey, uint16_t* rgba, int32_t n) {
    const __m256i first = Vec(kGrey16ToRgba16[0]), second = Vec(kGrey16ToRgba16[1]);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Eight grey words fill 16 bytes, so a step is eight pixels and two output vectors.
        const __m256i g = _mm256_broadcastsi128_si256(Load16(grey + i));
        uint16_t* o = rgba + 4 * i;
        Store(o, KeepAlpha(_mm256_shuffle_epi8(g, first), o));
        Store(o + 16, KeepAlpha(_mm256_shuffle_epi8(g, second), o + 16));
    }
    if (i < n) Grey16ToRgba16(grey + i, rgba + 4 * i, int32_t(n - i));
}

namespace {

// Quantize8 of k times sixteen floats as sixteen bytes, Quantize16 of eight as eight words.
inline __m128i Quantize8x16(__m256 lo, __m256 hi, __m256 k) {
    const __m256 top = _mm256_set1_ps(255.0f);
    const __m256i topInt = _mm256_set1_epi32(255);
    const __m256i a = Quantize(_mm256_mul_ps(k, lo), top, topInt);
    const __m256i b = Quantize(_mm256_mul_ps(k, hi), top, topInt);
    // Undoes the lane order of the 256-bit pack, so the words run a0-7, b0-7 before the last pack,
    // which keeps that order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xd8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}
inline __m128i Quantize8x16(const float* p, __m256 k) {
    return Quantize8x16(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), k);
}
inline __m128i Quantize16x8(__m256 v, __m256 k) {
    // Packing a with itself leaves elements 0-3 in unit 0 and 4-7 in unit 2; 0x08 moves both into
    // the low half.
    const __m256i a = Quantize(_mm256_mul_ps(k, v), _mm256_set1_ps(65535.0f), _mm256_set1_epi32(65535));
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(a, a), 0x08));
}
inline __m128i Quantize16x8(const float* p, __m256 k) { return Quantize16x8(_mm256_loadu_ps(p), k); }

}  // namespace

void FloatToU8QuantizedAvx2(const float* src, uint8_t* dst, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), Quantize8x16(src + i, vk));
    if (i < n) FloatToU8Quantized(src + i, dst + i, int32_t(n - i), k);
}

void FloatToU16QuantizedAvx2(const float* src, uint16_t* dst, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), Quantize16x8(src + i, vk));
    if (i < n) FloatToU16Quantized(src + i, dst + i, int32_t(n - i), k);
}

void GreyFloatToBgr8Avx2(const float* grey, uint8_t* bgr, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    const __m256i first = Vec(kGreyTriple01), last = Vec(kGreyTriple2);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) StoreGreyTriples(bgr + 3 * i, Quantize8x16(grey + i, vk), first, last);
    if (i < n) GreyFloatToBgr8(grey + i, bgr + 3 * i, int32_t(n - i), k);
}

void GreyFloatToRgba16Avx2(const float* grey, uint16_t* rgba, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    const __m256i first = Vec(kGrey16ToRgba16[0]), second = Vec(kGrey16ToRgba16[1]);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Quantizing to words first lets the float greys use the same shuffles as
        // Grey16ToRgba16Avx2.
        const __m256i g = _mm256_broadcastsi128_si256(Quantize16x8(grey + i, vk));
        uint16_t* o = rgba + 4 * i;
        Store(o, KeepAlpha(_mm256_shuffle_epi8(g, first), o));
        Store(o + 16, KeepAlpha(_mm256_shuffle_epi8(g, second), o + 16));
    }
    if (i < n) GreyFloatToRgba16(grey + i, rgba + 4 * i, int32_t(n - i), k);
}

namespace {

// Sixteen words from the low words of the 64-bit units of a, b, c, d (their other bits 0).
inline __m256i LowWordsOf4(__m256i a, __m256i b, __m256i c, __m256i d) {
    // The first pack halves the 64-bit units to a value and a zero word; the second sees each pair
    // as one 32-bit number and keeps its value. Stray upper bits would make the signed-to-unsigned
    // packs saturate, so callers mask first.
    const __m256i words = _mm256_packus_epi32(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    // Pairs (0, 1), (4, 5), (8, 9), (12, 13) | (2, 3), (6, 7), (10, 11), (14, 15).
    return _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Sample 1 of sixteen RGBA16 pixels, shifted down by shift bits and masked.
inline __m256i GreenWords(const uint16_t* p, int shift, __m256i mask) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    // An RGBA16 pixel is one 64-bit unit with sample 1 in bits 16-31. Shift 16 with mask 0xffff
    // gives the whole sample, and shift 24 with mask 0xff its high byte.
    const auto one = [&](const uint16_t* q) { return _mm256_and_si256(_mm256_srl_epi64(Load(q), count), mask); };
    return LowWordsOf4(one(p), one(p + 16), one(p + 32), one(p + 48));
}

// Byte 1 of each of sixteen three-byte pixels, from 48 bytes in three loads: bytes 0-15 |
// 16-31, then 32-47.
constexpr Bytes32 kGreenOfBgr8 = Shuffle([](int l, int b) {
    // Result byte b is source byte 3 b + 1, less the 16 bytes that lane 1 starts at. Lane 0
    // supplies pixels 0-4 and lane 1 pixels 5-10: b = 5 takes 16 - 16 = 0.
    const int from = 3 * b + 1 - 16 * l;
    return from >= 0 && from < 16 ? from : -1;
});
constexpr Bytes32 kGreenOfBgr8Last = Shuffle([](int, int b) {
    // The third load supplies pixels 11-15: b = 11 takes 34 - 32 = 2.
    const int from = 3 * b + 1 - 32;
    return from >= 0 && from < 16 ? from : -1;
});
inline __m128i GreenBytes(const uint8_t* p, __m256i first, __m256i last) {
    const __m256i ab = _mm256_shuffle_epi8(Load2(p, p + 16), first);
    const __m128i c = _mm_shuffle_epi8(Load16(p + 32), _mm256_castsi256_si128(last));
    // Each result byte is set in just one of the three parts and zero in the other two, so OR
    // merges them without mixing values.
    return _mm_or_si128(_mm_or_si128(_mm256_castsi256_si128(ab), _mm256_extracti128_si256(ab, 1)), c);
}

// Element 1 of each of eight three-float pixels.
inline __m256 GreenFloats(const float* p) {
    // The zeros in the index lists below are mostly fillers that the blends discard; the one at
    // position 5 of the third list is a real index.
    const auto perm = [](const float* q, int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7) {
        return _mm256_permutevar8x32_ps(_mm256_loadu_ps(q), _mm256_setr_epi32(i0, i1, i2, i3, i4, i5, i6, i7));
    };
    // The wanted floats are 1, 4, 7, then 10 and 13, which are elements 2 and 5 of the second
    // load; 0x18 selects places 3 and 4.
    const __m256 ab = _mm256_blend_ps(perm(p, 1, 4, 7, 0, 0, 0, 0, 0), perm(p + 8, 0, 0, 0, 2, 5, 0, 0, 0), 0x18);
    // Floats 16, 19 and 22 are elements 0, 3 and 6 of the third load, put in places 5-7 by 0xe0.
    return _mm256_blend_ps(ab, perm(p + 16, 0, 0, 0, 0, 0, 0, 3, 6), 0xe0);
}

// Eight grey floats as 24, each three times.
inline void StoreFloatTriples(float* out, __m256 g) {
    const auto perm = [g](int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7) {
        return _mm256_permutevar8x32_ps(g, _mm256_setr_epi32(i0, i1, i2, i3, i4, i5, i6, i7));
    };
    // Output value j is g[j / 3], so greys 2 and 5 are split between two stores.
    _mm256_storeu_ps(out, perm(0, 0, 0, 1, 1, 1, 2, 2));
    _mm256_storeu_ps(out + 8, perm(2, 3, 3, 3, 4, 4, 4, 5));
    _mm256_storeu_ps(out + 16, perm(5, 5, 6, 6, 6, 7, 7, 7));
}

}  // namespace

void GreenOfRgba16Avx2(const uint16_t* rgba, uint16_t* grey, int32_t n) {
    const __m256i mask = _mm256_set1_epi64x(0xffff);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) Store(grey + i, GreenWords(rgba + 4 * i, 16, mask));
    if (i < n) GreenOfRgba16(rgba + 4 * i, grey + i, int32_t(n - i));
}

void GreenOfRgba16HighAvx2(const uint16_t* rgba, uint8_t* grey, int32_t n) {
    const __m256i mask = _mm256_set1_epi64x(0xff);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // Shift 24 brings bits 8-15 of the green sample to the bottom of the unit, so the mask is
        // one byte wide.
        const __m256i w = GreenWords(rgba + 4 * i, 24, mask);
        // The words are at most 255 after the mask, so the byte pack doesn't saturate.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(grey + i),
                         _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
    }
    if (i < n) GreenOfRgba16High(rgba + 4 * i, grey + i, int32_t(n - i));
}

void GreenOfBgr8Avx2(const uint8_t* bgr, uint8_t* grey, int32_t n) {
    const __m256i first = Vec(kGreenOfBgr8), last = Vec(kGreenOfBgr8Last);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(grey + i), GreenBytes(bgr + 3 * i, first, last));
    if (i < n) GreenOfBgr8(bgr + 3 * i, grey + i, int32_t(n - i));
}

void GreenOfBgr8WidenedAvx2(const uint8_t* bgr, uint16_t* grey, int32_t n) {
    const __m256i first = Vec(kGreenOfBgr8), last = Vec(kGreenOfBgr8Last);
    int64_t i = 0;
    // The sixteen green bytes are widened to words with zero high bytes, as Widen257 needs.
    for (; i + 16 <= n; i += 16) Store(grey + i, Widen257(_mm256_cvtepu8_epi16(GreenBytes(bgr + 3 * i, first, last))));
    if (i < n) GreenOfBgr8Widened(bgr + 3 * i, grey + i, int32_t(n - i));
}

void GreenOfRgbFloatAvx2(const float* rgb, float* grey, int32_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(grey + i, GreenFloats(rgb + 3 * i));
    if (i < n) GreenOfRgbFloat(rgb + 3 * i, grey + i, int32_t(n - i));
}

void GreenOfRgbFloatTo8Avx2(const float* rgb, uint8_t* grey, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const float* p = rgb + 3 * i;
        // Sixteen pixels are 48 floats, gathered as two groups of eight pixels that start 24
        // floats apart.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(grey + i), Quantize8x16(GreenFloats(p), GreenFloats(p + 24), vk));
    }
    if (i < n) GreenOfRgbFloatTo8(rgb + 3 * i, grey + i, int32_t(n - i), k);
}

void GreenOfRgbFloatTo16Avx2(const float* rgb, uint16_t* grey, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(grey + i), Quantize16x8(GreenFloats(rgb + 3 * i), vk));
    if (i < n) GreenOfRgbFloatTo16(rgb + 3 * i, grey + i, int32_t(n - i), k);
}

void Grey8ToRgbFloatAvx2(const uint8_t* grey, float* rgb, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Reads eight bytes only, the greys of this step, and widens them to 32-bit integers
        // before the conversion to float.
        const __m256i g = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(grey + i)));
        StoreFloatTriples(rgb + 3 * i, _mm256_mul_ps(_mm256_cvtepi32_ps(g), vk));
    }
    if (i < n) Grey8ToRgbFloat(grey + i, rgb + 3 * i, int32_t(n - i), k);
}

void Grey16ToRgbFloatAvx2(const uint16_t* grey, float* rgb, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        StoreFloatTriples(rgb + 3 * i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(Load16(grey + i))), vk));
    if (i < n) Grey16ToRgbFloat(grey + i, rgb + 3 * i, int32_t(n - i), k);
}

void GreyFloatToRgbFloatAvx2(const float* grey, float* rgb, int32_t n) {
    int64_t i = 0;
    // The floats are only moved, with no arithmetic, so their bit patterns stay as they are.
    for (; i + 8 <= n; i += 8) StoreFloatTriples(rgb + 3 * i, _mm256_loadu_ps(grey + i));
    if (i < n) GreyFloatToRgbFloat(grey + i, rgb + 3 * i, int32_t(n - i));
}

namespace {

// Channel Ch of eight three-value pixels held in a, b, c (values 0-7, 8-15, 16-23).
template <int Ch>
inline __m256i Channel3(__m256i a, __m256i b, __m256i c) {
    // Bit j is set when value 3 j + Ch lies in [lo, hi), that is, in the register that holds those
    // values. For Ch = 1, maskOf(8, 16) is 0x18 and maskOf(16, 24) is 0xe0. It is evaluated at
    // compile time because the blend mask must be a constant, which is also why Ch is a template
    // parameter.
    constexpr auto maskOf = [](int lo, int hi) {
        int m = 0;
        for (int j = 0; j < 8; ++j)
            if (3 * j + Ch >= lo && 3 * j + Ch < hi) m |= 1 << j;
        return m;
    };
    // The place of value 3 j + Ch inside its own register, so one index list serves a, b and c.
    // For Ch = 1 it is 1, 4, 7, 2, 5, 0, 3, 6, and the blends choose the register.
    const __m256i idx = _mm256_setr_epi32(Ch % 8, (3 + Ch) % 8, (6 + Ch) % 8, (9 + Ch) % 8, (12 + Ch) % 8,
                                          (15 + Ch) % 8, (18 + Ch) % 8, (21 + Ch) % 8);
    const __m256i ab =
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, idx), _mm256_permutevar8x32_epi32(b, idx), maskOf(8, 16));
    return _mm256_blend_epi32(ab, _mm256_permutevar8x32_epi32(c, idx), maskOf(16, 24));
}

// c0 + 2 c1 + c2 of eight pixels, exact in 32 bits.
inline __m256i Sum121(__m256i a, __m256i b, __m256i c) {
    const __m256i c1 = Channel3<1>(a, b, c);
    // At most 4 * 65535 = 262140 for 16-bit samples, which is also below 2^24, so the later
    // conversion to float is exact too.
    return _mm256_add_epi32(_mm256_add_epi32(Channel3<0>(a, b, c), _mm256_add_epi32(c1, c1)), Channel3<2>(a, b, c));
}

}  // namespace

void Rgb8ToGreyFloatAvx2(const uint8_t* rgb, float* grey, int32_t n) {
    // 1020 is 4 * 255, so three samples of 255 give exactly 1. Dividing rounds once; multiplying
    // by 1 / 1020, which a float can't hold exactly, could change the last bit.
    const __m256 d = _mm256_set1_ps(1020.0f);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* p = rgb + 3 * i;
        const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)));
        const __m256i c = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)));
        _mm256_storeu_ps(grey + i, _mm256_div_ps(_mm256_cvtepi32_ps(Sum121(a, b, c)), d));
    }
    if (i < n) Rgb8ToGreyFloat(rgb + 3 * i, grey + i, int32_t(n - i));
}

void Rgb16ToGreyFloatAvx2(const uint16_t* rgb, float* grey, int32_t n) {
    // 4 * 65535, the largest sum of 16-bit samples, so full white is again exactly 1.
    const __m256 d = _mm256_set1_ps(262140.0f);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint16_t* p = rgb + 3 * i;
        const __m256i a = _mm256_cvtepu16_epi32(Load16(p));
        const __m256i b = _mm256_cvtepu16_epi32(Load16(p + 8));
        const __m256i c = _mm256_cvtepu16_epi32(Load16(p + 16));
        _mm256_storeu_ps(grey + i, _mm256_div_ps(_mm256_cvtepi32_ps(Sum121(a, b, c)), d));
    }
    if (i < n) Rgb16ToGreyFloat(rgb + 3 * i, grey + i, int32_t(n - i));
}

void RgbFloatToGreyFloatAvx2(const float* rgb, float* grey, int32_t n) {
    const __m256 quarter = _mm256_set1_ps(0.25f), half = _mm256_set1_ps(0.5f);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const float* p = rgb + 3 * i;
        // The casts reinterpret the bits and convert nothing, so that Channel3, which only moves
        // 32-bit elements, also serves floats.
        const __m256i a = _mm256_castps_si256(_mm256_loadu_ps(p));
        const __m256i b = _mm256_castps_si256(_mm256_loadu_ps(p + 8));
        const __m256i c = _mm256_castps_si256(_mm256_loadu_ps(p + 16));
        const __m256 c0 = _mm256_castsi256_ps(Channel3<0>(a, b, c));
        const __m256 c1 = _mm256_castsi256_ps(Channel3<1>(a, b, c));
        const __m256 c2 = _mm256_castsi256_ps(Channel3<2>(a, b, c));
        // Keep the order of these operations: c0 + c2 first, then the two products, then their
        // sum. Another grouping could round differently and break the match with the baseline.
        // Channels 1, 0.5, 0 give 0.25 + 0.25 = 0.5.
        _mm256_storeu_ps(grey + i,
                         _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(c0, c2), quarter), _mm256_mul_ps(c1, half)));
    }
    if (i < n) RgbFloatToGreyFloat(rgb + 3 * i, grey + i, int32_t(n - i));
}

namespace {

// Sixteen words or bytes as floats times k at out.
inline void StoreWordsScaled(float* out, __m256i words, __m256 k) {
    // The low eight words go to the first eight floats and the high eight to the next, so the
    // words have to be in order across the lanes already.
    StoreScaled(out, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(words)), k);
    StoreScaled(out + 8, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(words, 1)), k);
}
inline void StoreBytesScaled(float* out, __m128i bytes, __m256 k) {
    StoreScaled(out, _mm256_cvtepu8_epi32(bytes), k);
    // The widening reads the low eight bytes of its source, so the upper eight are shifted down
    // first.
    StoreScaled(out + 8, _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), k);
}

}  // namespace

void U8ToFloatAvx2(const uint8_t* src, float* dst, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) StoreBytesScaled(dst + i, Load16(src + i), vk);
    if (i < n) U8ToFloat(src + i, dst + i, int32_t(n - i), k);
}

void U16ToFloatAvx2(const uint16_t* src, float* dst, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    int64_t i = 0;
    // Sixteen words fill one 32-byte load and give 64 bytes of floats, written as two stores.
    for (; i + 16 <= n; i += 16) StoreWordsScaled(dst + i, Load(src + i), vk);
    if (i < n) U16ToFloat(src + i, dst + i, int32_t(n - i), k);
}

void GreenOfBgr8ToFloatAvx2(const uint8_t* bgr, float* grey, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    const __m256i first = Vec(kGreenOfBgr8), last = Vec(kGreenOfBgr8Last);
    int64_t i = 0;
    // The green bytes are gathered first and then scaled by the path U8ToFloatAvx2 uses.
    for (; i + 16 <= n; i += 16) StoreBytesScaled(grey + i, GreenBytes(bgr + 3 * i, first, last), vk);
    if (i < n) GreenOfBgr8ToFloat(bgr + 3 * i, grey + i, int32_t(n - i), k);
}

void GreenOfRgba16ToFloatAvx2(const uint16_t* rgba, float* grey, int32_t n, float k) {
    const __m256 vk = _mm256_set1_ps(k);
    const __m256i mask = _mm256_set1_epi64x(0xffff);
    int64_t i = 0;
    // Shift 16 and the 0xffff mask give the full sample; LowWordsOf4 has already put the words in
    // pixel order, as StoreWordsScaled needs.
    for (; i + 16 <= n; i += 16) StoreWordsScaled(grey + i, GreenWords(rgba + 4 * i, 16, mask), vk);
    if (i < n) GreenOfRgba16ToFloat(rgba + 4 * i, grey + i, int32_t(n - i), k);
}
