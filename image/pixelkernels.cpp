// Baseline pixel kernels: 128-bit integer vectors where a row is hot, plain loops elsewhere
// (integer results, so every order of evaluation agrees).
#include "image/pixelkernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/cpufeatures.h"

// Adds one weighted row to a running sum. The weight is a fraction of 65536, so w = 32768 turns
// 1000 into 500, and each product is rounded down before it is added. Sums wrap at 16 bits, so the
// weights of all taps together should not exceed 65536. n counts values, not pixels.
void U16AccumTap(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n) {
    const __m128i vw = _mm_set1_epi16(static_cast<short>(w));
    int64_t i = 0;
    // The 64-bit index keeps i + 8 from overflowing for n near the int32_t limit.
    for (; i + 8 <= n; i += 8) {
        auto* pa = reinterpret_cast<__m128i*>(acc + i);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(pa, _mm_add_epi16(_mm_loadu_si128(pa), _mm_mulhi_epu16(x, vw)));
    }
    // The last n mod 8 values, with the same truncation and wrapping as the vector lanes, so a
    // value does not depend on its place in the row.
    for (; i < n; ++i) acc[i] = static_cast<uint16_t>(acc[i] + ((uint32_t(w) * src[i]) >> 16));
}

// Signed form of U16AccumTap. The high half of the product rounds towards minus infinity: w =
// 16384 with -3 gives -49152, which becomes -1 and not 0.
void S16AccumTap(int16_t* acc, int16_t w, const int16_t* src, int32_t n) {
    const __m128i vw = _mm_set1_epi16(w);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        auto* pa = reinterpret_cast<__m128i*>(acc + i);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(pa, _mm_add_epi16(_mm_loadu_si128(pa), _mm_mulhi_epi16(x, vw)));
    }
    // Adding as uint16_t makes the sum wrap as the vector addition does.
    for (; i < n; ++i) acc[i] = static_cast<int16_t>(uint16_t(acc[i]) + uint16_t((int32_t(w) * src[i]) >> 16));
}

namespace {

// Outputs before the first source sample, and past the last one.
void ShiftSplit(int32_t n, int32_t shift, int64_t& lead, int64_t& trail) {
    // At most one of the two is above zero: for n = 10, shift 3 gives lead 3 and trail 0, shift -3
    // the reverse, and shift 15 gives lead 10. Callers rule out n < 1 first, since clamp needs
    // ordered bounds.
    lead = std::clamp<int64_t>(shift, 0, n);
    // Widened before the negation, because the smallest int32_t has no positive counterpart.
    trail = std::clamp<int64_t>(-int64_t(shift), 0, n);
}

}  // namespace

// Adds the weighted row moved right by shift pixels, repeating the edge pixel where the source
// runs out. For n = 10 and shift 3, outputs 0 to 2 take source pixel 0 and outputs 3 to 9 take
// pixels 0 to 6. The tap is a parameter, so the edge handling is the same whichever row kernel
// does the middle.
void pixeldetail::AccumShiftedWith(pixeldetail::TapFn tap, uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n,
                                   int32_t shift, int channels) {
    if (n < 1) return;
    int64_t lead, trail;
    ShiftSplit(n, shift, lead, trail);
    for (int c = 0; c < channels; ++c) {
        // Edge products are formed once per channel, with the tap's own truncation, so no seam
        // appears where the middle begins.
        const uint16_t first = static_cast<uint16_t>((uint32_t(w) * src[c]) >> 16);
        const uint16_t last = static_cast<uint16_t>((uint32_t(w) * src[(n - 1) * int64_t(channels) + c]) >> 16);
        for (int64_t j = 0; j < lead; ++j) acc[j * channels + c] = static_cast<uint16_t>(acc[j * channels + c] + first);
        for (int64_t j = n - trail; j < n; ++j)
            acc[j * channels + c] = static_cast<uint16_t>(acc[j * channels + c] + last);
    }
    // Zero when the shift is n or more. The test below then also avoids forming a source pointer
    // outside the row, such as pixel 10 - 15 = -5.
    const int64_t inner = n - lead - trail;
    if (inner > 0)
        tap(acc + lead * channels, w, src + (lead - shift) * channels, static_cast<int32_t>(inner * channels));
}

void U16AccumShifted(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n, int32_t shift) {
    pixeldetail::AccumShiftedWith(U16AccumTap, acc, w, src, n, shift, 1);
}

// n and shift count whole pixels of four values, so shift 3 moves the row by 12 values and
// channels never mix.
void Rgba16AccumShifted(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n, int32_t shift) {
    pixeldetail::AccumShiftedWith(U16AccumTap, acc, w, src, n, shift, 4);
}

// Flipping the top bit subtracts 32768 when the result is read as signed: 0 becomes -32768 and
// 65535 becomes 32767. Applying it twice restores the input.
void Pix16ToSigned(uint16_t* dst, const uint16_t* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] ^ 0x8000u;
}

// Shift, saturate to signed 16 bits, unbias; channel 0 lowest.
uint64_t pixeldetail::PackWeightedChannels(const int32_t sums[4]) {
    uint64_t r = 0;
    for (int c = 0; c < 4; ++c) {
        // 16384 stands for a weight of one. The clamp comes before the bias is added back, so
        // overshoot from negative weights ends at 0 or 65535 instead of wrapping.
        const int32_t v = std::clamp(sums[c] >> 14, -32768, 32767) + 32768;
        r |= uint64_t(uint16_t(v)) << (16 * c);
    }
    return r;
}

// Weighted sum of n four-channel pixels. Weights must be in the order Int16DeinterleaveOctets
// leaves, and should total 16384: a constant 40000 then becomes 7232 after the bias, and 7232 +
// 32768 restores it. Whole groups of eight are read, so n = 5 needs 8 weights and 32 pixel values,
// with zero weights in the padding. Absolute weights totalling less than 65536 keep the 32-bit
// sums in range.
uint64_t Pix16WeightedSum(const uint16_t* pixels, const int16_t* weights, int32_t n) {
    // The same result as an empty sum: zero plus the bias in each channel.
    if (n < 1) return 0x8000800080008000ull;
    // The multiply-add treats its inputs as signed, so unsigned pixels are first moved down by
    // 32768.
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i sum = _mm_setzero_si128();
    for (int64_t g = 0; g < n; g += 8) {
        const __m128i W = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + g));
        // 32-bit units (w_k, w_k+4): the weights of pixels 2k and 2k + 1.
        const __m128i pairs = _mm_unpacklo_epi16(W, _mm_srli_si128(W, 8));
        const __m128i* P = reinterpret_cast<const __m128i*>(pixels + 4 * g);
        const auto term = [&](int k, __m128i wk) {
            const __m128i p = _mm_xor_si128(_mm_loadu_si128(P + k), bias);
            // Channels of the two pixels side by side: (a0, b0, a1, b1, ...).
            const __m128i ab = _mm_unpacklo_epi16(p, _mm_srli_si128(p, 8));
            // Each 32-bit lane now holds one channel of both pixels, so one multiply-add yields
            // first times w_k plus second times w_k+4.
            sum = _mm_add_epi32(sum, _mm_madd_epi16(ab, wk));
        };
        // Each shuffle copies one weight pair to all four lanes, so the four channels get equal
        // weights.
        term(0, _mm_shuffle_epi32(pairs, 0x00));
        term(1, _mm_shuffle_epi32(pairs, 0x55));
        term(2, _mm_shuffle_epi32(pairs, 0xaa));
        term(3, _mm_shuffle_epi32(pairs, 0xff));
    }
    alignas(16) int32_t s[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sum);
    return pixeldetail::PackWeightedChannels(s);
}

// Puts the weights of even pixels before those of odd ones within each eight: 0 1 2 3 4 5 6 7
// becomes 0 2 4 6 1 3 5 7. A second pass would not undo this, so run it once. The array must
// extend to a multiple of eight, as the last group is rewritten whole.
void Int16DeinterleaveOctets(int16_t* p, int32_t n) {
    for (int64_t g = 0; g < n; g += 8) {
        int16_t e[8];
        // The copy is needed because the loop overwrites entries it has yet to read.
        std::copy_n(p + g, 8, e);
        for (int k = 0; k < 4; ++k) {
            p[g + k] = e[2 * k];
            p[g + 4 + k] = e[2 * k + 1];
        }
    }
}

// Here every channel value has its own weight, four a pixel. An odd n is rounded up, so n = 3
// reads and adds 4 pixels, and the extra weights must be zero to have no effect. Scale 65536
// leaves a sum below 65536 unchanged and 32768 halves it; scale times sum must fit 32 bits. With n
// < 1, out is left untouched.
void Rgba16TapSum(const uint16_t* pixels, const uint16_t* weights, int32_t n, uint32_t scale, uint16_t* out) {
    if (n < 1) return;
    uint32_t sum[4] = {0, 0, 0, 0};
    const int64_t values = 8 * ((int64_t(n) + 1) / 2);
    for (int64_t i = 0; i < values; ++i) sum[i & 3] += (uint32_t(weights[i]) * pixels[i]) >> 16;
    for (int c = 0; c < 4; ++c) out[c] = static_cast<uint16_t>((scale * sum[c]) >> 16);
}

// Sums the high halves of the products over n rounded up to eight, so both arrays must reach that
// far and the padding counts unless one side is zero. A term is at most 65534, so 65536 values
// cannot overflow the sum.
double U16MulHiSum(const uint16_t* a, const uint16_t* b, int32_t n) {
    if (n < 1) return 0.0;
    uint32_t sum = 0;
    const int64_t values = 8 * ((int64_t(n) + 7) / 8);
    for (int64_t i = 0; i < values; ++i) sum += (uint32_t(a[i]) * b[i]) >> 16;
    return double(sum);
}

// Only whole blocks of 16 pixels, 48 bytes each, are compared: n = 20 leaves out the last 4 pixels
// and n < 16 gives 0. Rgb8RowAbsDiff covers the full row.
int32_t Rgb8BlockSad(const uint8_t* a, const uint8_t* b, int32_t n) {
    int32_t sum = 0;
    const int64_t bytes = n > 0 ? 48 * int64_t(n / 16) : 0;
    for (int64_t i = 0; i < bytes; i += 16) {
        const __m128i d = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        sum += _mm_cvtsi128_si32(d) + _mm_cvtsi128_si32(_mm_srli_si128(d, 8));
    }
    return sum;
}

int32_t Rgb8RowAbsDiff(const uint8_t* a, const uint8_t* b, int32_t n) {
    const int64_t bytes = 3 * int64_t(n);
    // Short rows go byte by byte, since the tail step below needs 16 bytes before the row's end.
    if (bytes < 16) {
        int32_t sum = 0;
        for (int64_t i = 0; i < bytes; ++i) sum += std::abs(int32_t(a[i]) - int32_t(b[i]));
        return sum;
    }
    __m128i acc = _mm_setzero_si128();
    int64_t i = 0;
    for (; i + 16 <= bytes; i += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    if (i < bytes) {
        // The last 16 bytes of the row, without those already counted: no read past its end.
        alignas(16) static const uint8_t kKeep[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                      0,    0,    0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        // For 7 pixels, 21 bytes, the loop stops at i = 16 and the final load covers bytes 5 to
        // 20. Of these 11 are already counted, and the mask clears them in both rows so that they
        // differ by nothing.
        const int64_t counted = i + 16 - bytes;
        const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - counted));
        const __m128i va = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + bytes - 16)), keep);
        const __m128i vb = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + bytes - 16)), keep);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
    }
    return int32_t(_mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
}

// The fourth channel is skipped. Even at the largest differences, rows of up to 10922 pixels fit
// the 32-bit sum.
int32_t Rgba16RowAbsDiff(const uint16_t* a, const uint16_t* b, int32_t n) {
    int32_t sum = 0;
    for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) sum += std::abs(int32_t(a[4 * i + c]) - int32_t(b[4 * i + c]));
    return sum;
}

// Compares a with b read from its far end: for n = 4, pixel 0 meets pixel 3. Pixels are reversed,
// but channels within them are not.
int32_t Rgba16RowAbsDiffMirrored(const uint16_t* a, const uint16_t* b, int32_t n) {
    int32_t sum = 0;
    for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) sum += std::abs(int32_t(a[4 * i + c]) - int32_t(b[4 * (n - 1 - i) + c]));
    return sum;
}

// Overwrites a with the difference, where 32768 means equal. Large differences saturate: 60000 -
// 10000 would be 82768 and is stored as 65535.
void Pix16DiffBiased(uint16_t* a, const uint16_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        a[i] = static_cast<uint16_t>(std::clamp(int32_t(a[i]) - int32_t(b[i]) + 32768, 0, 65535));
}

// Channel 1 counts double and the fourth is ignored: 100, 201, 50 gives 552 / 4 = 138, rounded
// down.
void Rgba16RowToGrey(const uint16_t* src, uint16_t* dst, int32_t n) {
    for (int64_t i = 0; i < n; ++i)
        dst[i] = static_cast<uint16_t>((uint32_t(src[4 * i]) + 2 * uint32_t(src[4 * i + 1]) + src[4 * i + 2]) >> 2);
}

float GradMagnitudeRow(float* out, const int16_t* gy, const int16_t* gx, int32_t n) {
    float largest = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x2 = int32_t(gx[i]) * gx[i], y2 = int32_t(gy[i]) * gy[i];
        // Each square fits 32 bits, but two of 32768 squared would overflow together, so they are
        // added as floats.
        out[i] = std::sqrt(float(x2) + float(y2));
        largest = std::max(largest, out[i]);
    }
    return largest;
}

// Sums wrap at 16 bits; 257 rows of 255 reach exactly 65535, so that is the most that always fit.
void U8AccumToU16(uint16_t* acc, const uint8_t* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) acc[i] = static_cast<uint16_t>(acc[i] + src[i]);
}

// Can turn sums from U8AccumToU16 into averages: 16 rows of 200 sum to 3200, and s = 4096 gives
// 200. The result is cut to 8 bits, not clamped, so s times src must stay below 2 to the 24th.
void Pix16ScaleTo8(uint8_t* dst, const uint16_t* src, uint16_t s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((uint32_t(s) * src[i]) >> 16);
}

namespace {

// Designated initialisers must follow the member order of PixelKernels. A new kernel needs an
// entry here and in the table below, or callers get whatever default the member has.
constexpr PixelKernels kBaselinePixelKernels{
    .u16AccumTap = U16AccumTap,
    .s16AccumTap = S16AccumTap,
    .u16AccumShifted = U16AccumShifted,
    .rgba16AccumShifted = Rgba16AccumShifted,
    .pix16ToSigned = Pix16ToSigned,
    .pix16WeightedSum = Pix16WeightedSum,
    .rgb8BlockSad = Rgb8BlockSad,
    .pix16DiffBiased = Pix16DiffBiased,
    .u8AccumToU16 = U8AccumToU16,
    .pix16ScaleTo8 = Pix16ScaleTo8,
    .rgba16RowToGrey = Rgba16RowToGrey,
};

// Building this table runs no AVX2 code; calling its entries does, so they need a processor that
// has it.
constexpr PixelKernels kAvx2PixelKernels{
    .u16AccumTap = U16AccumTapAvx2,
    .s16AccumTap = S16AccumTapAvx2,
    .u16AccumShifted = U16AccumShiftedAvx2,
    .rgba16AccumShifted = Rgba16AccumShiftedAvx2,
    .pix16ToSigned = Pix16ToSignedAvx2,
    .pix16WeightedSum = Pix16WeightedSumAvx2,
    .rgb8BlockSad = Rgb8BlockSadAvx2,
    .pix16DiffBiased = Pix16DiffBiasedAvx2,
    .u8AccumToU16 = U8AccumToU16Avx2,
    .pix16ScaleTo8 = Pix16ScaleTo8Avx2,
    .rgba16RowToGrey = Rgba16RowToGreyAvx2,
};

}  // namespace

const PixelKernels& BaselinePixelKernels() { return kBaselinePixelKernels; }
// Does not test the processor; the caller must do so before calling an entry.
const PixelKernels& Avx2PixelKernels() { return kAvx2PixelKernels; }
// Both tables have static storage, so the reference may be kept for the whole run.
const PixelKernels& PixelKernelsForCpu() {
    return (CpuFeatures() & kCpuAvx2) ? kAvx2PixelKernels : kBaselinePixelKernels;
}
