// AVX2 twins of the pixel kernels: 16 samples a register, the baseline's scalar rest.
#include <immintrin.h>

#include "image/pixelkernels.h"

namespace {

// Loads and stores are the unaligned forms, because the blur moves its source pointer on by one
// sample per tap and rows may start at any address.
inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

}  // namespace

// Runs of 64 samples, then of 16, then the baseline kernel for the last 0 to 15. With n = 90 that
// is 64 + 16 + 10. The 64-bit index keeps i + 64 from overflowing near the top of int32_t, and n
// below 1 falls through every test.
void U16AccumTapAvx2(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n) {
    // The cast only keeps the bit pattern; the unsigned multiply reads a weight such as 0xC000 as
    // 49152.
    const __m256i vw = _mm256_set1_epi16(static_cast<short>(w));
    int64_t i = 0;
    for (; i + 64 <= n; i += 64)
        for (int k = 0; k < 64; k += 16)
            Store(acc + i + k, _mm256_add_epi16(Load(acc + i + k), _mm256_mulhi_epu16(Load(src + i + k), vw)));
    for (; i + 16 <= n; i += 16) Store(acc + i, _mm256_add_epi16(Load(acc + i), _mm256_mulhi_epu16(Load(src + i), vw)));
    if (i < n) U16AccumTap(acc + i, w, src + i, static_cast<int32_t>(n - i));
}

void S16AccumTapAvx2(int16_t* acc, int16_t w, const int16_t* src, int32_t n) {
    const __m256i vw = _mm256_set1_epi16(w);
    int64_t i = 0;
    // The high half of a signed product rounds towards minus infinity: w = 1 with a sample of -1
    // adds -1, not 0.
    for (; i + 16 <= n; i += 16) Store(acc + i, _mm256_add_epi16(Load(acc + i), _mm256_mulhi_epi16(Load(src + i), vw)));
    if (i < n) S16AccumTap(acc + i, w, src + i, static_cast<int32_t>(n - i));
}

void U16AccumShiftedAvx2(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n, int32_t shift) {
    pixeldetail::AccumShiftedWith(U16AccumTapAvx2, acc, w, src, n, shift, 1);
}

void Rgba16AccumShiftedAvx2(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n, int32_t shift) {
    // Here n and shift count pixels, hence the channel count of 4, while the tap itself sees plain
    // samples and needs no RGBA form.
    pixeldetail::AccumShiftedWith(U16AccumTapAvx2, acc, w, src, n, shift, 4);
}

void Pix16ToSignedAvx2(uint16_t* dst, const uint16_t* src, int32_t n) {
    // Flipping the top bit maps 0 to -32768, 32768 to 0 and 65535 to 32767; a second pass restores
    // the input.
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) Store(dst + i, _mm256_xor_si256(Load(src + i), bias));
    if (i < n) Pix16ToSigned(dst + i, src + i, static_cast<int32_t>(n - i));
}

uint64_t Pix16WeightedSumAvx2(const uint16_t* pixels, const int16_t* weights, int32_t n) {
    if (n < 1) return 0x8000800080008000ull;
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    // Each index repeats one weight pair across the four channels of a lane: pickLo gives (w0, w4)
    // and (w2, w6), pickHi (w1, w5) and (w3, w7), matching how the unpacks below pair the pixels.
    const __m256i pickLo = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
    const __m256i pickHi = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    __m256i sum = _mm256_setzero_si256();
    // The last group is read whole, so n = 9 reads 16 pixels and 16 weights; both arrays must
    // extend that far.
    for (int64_t g = 0; g < n; g += 8) {
        const __m128i W = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + g));
        // 32-bit units (w0, w4), (w1, w5), (w2, w6), (w3, w7).
        const __m256i pairs = _mm256_castsi128_si256(_mm_unpacklo_epi16(W, _mm_srli_si128(W, 8)));
        // The multiply-add takes signed words, so samples are biased first. With weights whose
        // magnitudes add up to less than 65536 the 32-bit sums cannot overflow.
        const __m256i r0 = _mm256_xor_si256(Load(pixels + 4 * g), bias);       // pixels 0-3
        const __m256i r1 = _mm256_xor_si256(Load(pixels + 4 * g + 16), bias);  // pixels 4-7
        // Per 128-bit lane the channels of pixel j and j + 4 side by side: lo (0, 4 | 2, 6), hi (1, 5 | 3, 7).
        const __m256i lo = _mm256_unpacklo_epi16(r0, r1);
        const __m256i hi = _mm256_unpackhi_epi16(r0, r1);
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(lo, _mm256_permutevar8x32_epi32(pairs, pickLo)));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(hi, _mm256_permutevar8x32_epi32(pairs, pickHi)));
    }
    // Both lanes hold their sums in channel order 0 to 3, so adding the halves completes each
    // channel.
    const __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    alignas(16) int32_t s[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), s4);
    return pixeldetail::PackWeightedChannels(s);
}

// Only whole blocks of 16 pixels count. With n = 50 there are three blocks: two go through the
// registers, the third through the baseline, and the last two pixels are ignored.
int32_t Rgb8BlockSadAvx2(const uint8_t* a, const uint8_t* b, int32_t n) {
    if (n < 16) return 0;
    const int64_t blocks = n / 16;
    __m256i acc = _mm256_setzero_si256();
    int64_t k = 0;
    // Two blocks of 16 pixels are 96 bytes: three registers.
    for (; k + 2 <= blocks; k += 2) {
        const uint8_t* x = a + 48 * k;
        const uint8_t* y = b + 48 * k;
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load(x), Load(y)));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load(x + 32), Load(y + 32)));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load(x + 64), Load(y + 64)));
    }
    const __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    // Each register's byte differences arrive as four 64-bit sums; after folding to two, their low
    // 32 bits are added.
    int32_t sum = _mm_cvtsi128_si32(s2) + _mm_cvtsi128_si32(_mm_srli_si128(s2, 8));
    if (k < blocks) sum += Rgb8BlockSad(a + 48 * k, b + 48 * k, 16);
    return sum;
}

// For a = 40000 and b = 1000 the biased values are 7232 and -31768; their difference 39000
// saturates to 32767, which flips back to 65535, the clamped result.
void Pix16DiffBiasedAvx2(uint16_t* a, const uint16_t* b, int32_t n) {
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    int64_t i = 0;
    // (a - 32768) - (b - 32768) saturated to signed 16 bits, then biased back.
    for (; i + 16 <= n; i += 16)
        Store(a + i,
              _mm256_xor_si256(
                  _mm256_subs_epi16(_mm256_xor_si256(Load(a + i), bias), _mm256_xor_si256(Load(b + i), bias)), bias));
    if (i < n) Pix16DiffBiased(a + i, b + i, static_cast<int32_t>(n - i));
}

// Bytes are zero-extended before the add. Accumulators that start at 0 hold 257 rows of 255
// exactly (65535) before they can wrap.
void U8AccumToU16Avx2(uint16_t* acc, const uint8_t* src, int32_t n) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i x = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        Store(acc + i, _mm256_add_epi16(Load(acc + i), x));
    }
    if (i < n) U8AccumToU16(acc + i, src + i, static_cast<int32_t>(n - i));
}

void Pix16ScaleTo8Avx2(uint8_t* dst, const uint16_t* src, uint16_t s, int32_t n) {
    const __m256i vs = _mm256_set1_epi16(static_cast<short>(s));
    // The pack saturates, so a product of 300 would become 255; masking first keeps its low byte,
    // 44, as the baseline does.
    const __m256i low = _mm256_set1_epi16(0xff);
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x0 = _mm256_and_si256(_mm256_mulhi_epu16(Load(src + i), vs), low);
        const __m256i x1 = _mm256_and_si256(_mm256_mulhi_epu16(Load(src + i + 16), vs), low);
        // The pack works per lane and leaves the quarters in the order x0 low, x1 low, x0 high, x1
        // high; 0xd8 swaps the middle two.
        Store(dst + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(x0, x1), 0xd8));
    }
    if (i < n) Pix16ScaleTo8(dst + i, src + i, s, static_cast<int32_t>(n - i));
}

void Rgba16RowToGreyAvx2(const uint16_t* src, uint16_t* dst, int32_t n) {
    const __m256i ones = _mm256_set1_epi16(-1);
    // The mask leaves each grey alone in its 64 bits; without it the other words would reach the
    // packs and spoil the result.
    const __m256i low = _mm256_set1_epi64x(0xffff);
    // Four pixels a register, the grey in the low word of each pixel's 64 bits. Complemented:
    // ~avg(~x, ~y) = (x + y) >> 1, and (c0 + 2 c1 + c2) >> 2 == (((c0 + c2) >> 1) + c1) >> 1.
    const auto grey4 = [&](const uint16_t* p) {
        const __m256i x = _mm256_xor_si256(Load(p), ones);
        // Shifting by 32 brings c2 under c0, and by 16 brings c1 there, so no sum needs a 17th
        // bit. For (10, 21, 13), (10 + 13) >> 1 = 11 and (11 + 21) >> 1 = 16, equal to 65 >> 2.
        const __m256i half = _mm256_avg_epu16(x, _mm256_srli_epi64(x, 32));
        return _mm256_and_si256(_mm256_xor_si256(_mm256_avg_epu16(half, _mm256_srli_epi64(x, 16)), ones), low);
    };
    // Two rounds of per-lane packing interleave the pixel pairs; this order alternates between the
    // lanes to put them back in sequence.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint16_t* p = src + 4 * i;
        const __m256i a = _mm256_packus_epi32(grey4(p), grey4(p + 16));
        const __m256i b = _mm256_packus_epi32(grey4(p + 32), grey4(p + 48));
        // Pixel pairs (0, 1), (4, 5), (8, 9), (12, 13) | (2, 3), (6, 7), (10, 11), (14, 15).
        Store(dst + i, _mm256_permutevar8x32_epi32(_mm256_packus_epi32(a, b), order));
    }
    if (i < n) Rgba16RowToGrey(src + 4 * i, dst + i, static_cast<int32_t>(n - i));
}
