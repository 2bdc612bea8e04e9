#pragma once
// Integer kernels over caller-owned rows of 16-bit samples, 16-bit RGBA pixels (four channels,
// alpha last) and 8-bit RGB pixels: blur taps, the resampling weighted sum, sums of absolute
// differences and row conversions. A count below 1 does nothing. Accumulators wrap modulo
// 65536; blur taps are unsigned with 65536 meaning 1.0, product (w x) >> 16. The *Avx2 twins
// need the AVX2 bit of CpuFeatures(); callers take them from PixelKernelsForCpu() and get the
// same bits, except that Pix16WeightedSumAvx2 takes its weights in natural order.

#include <cstdint>

// acc[i] += (w src[i]) >> 16, unsigned.
void U16AccumTap(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n);
void U16AccumTapAvx2(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n);
// acc[i] += the high half of the signed product w src[i].
void S16AccumTap(int16_t* acc, int16_t w, const int16_t* src, int32_t n);
void S16AccumTapAvx2(int16_t* acc, int16_t w, const int16_t* src, int32_t n);
// acc[j] += (w src[clamp(j - shift, 0, n - 1)]) >> 16 for j < n: one tap of a filter whose
// centre lies shift samples right of the output, the edge sample repeated.
void U16AccumShifted(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n, int32_t shift);
void U16AccumShiftedAvx2(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n, int32_t shift);
// The same over n RGBA pixels, the edge pixel repeated whole.
void Rgba16AccumShifted(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n, int32_t shift);
void Rgba16AccumShiftedAvx2(uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n, int32_t shift);
// dst[i] = src[i] ^ 0x8000: unsigned to biased signed and back.
void Pix16ToSigned(uint16_t* dst, const uint16_t* src, int32_t n);
void Pix16ToSignedAvx2(uint16_t* dst, const uint16_t* src, int32_t n);

// Weighted sum of n RGBA pixels with signed weights (16384 = 1.0): per channel the sum of
// (x - 32768) w in 32 bits, >> 14, saturated to 16 bits signed, + 32768; channel 0 in the low
// 16 bits of the result. ceil(n / 8) whole groups of eight pixels and weights are read (pad
// with zero weights); n < 1 gives 0x8000 in every channel. The baseline pairs pixel 2k of a
// group with weight k and pixel 2k + 1 with weight k + 4 (tables made with
// Int16DeinterleaveOctets); the twin pairs pixel j with weight j.
uint64_t Pix16WeightedSum(const uint16_t* pixels, const int16_t* weights, int32_t n);
uint64_t Pix16WeightedSumAvx2(const uint16_t* pixels, const int16_t* weights, int32_t n);
// In place over ceil(n / 8) whole groups of eight: (e0 .. e7) becomes (e0, e2, e4, e6, e1, e3, e5, e7).
void Int16DeinterleaveOctets(int16_t* p, int32_t n);
// One blurred RGBA pixel: per channel the sum over ceil(n / 2) pairs of pixels of
// (w x) >> 16 (weights laid out like the pixels), then out = (scale sum) >> 16 modulo 2^32.
void Rgba16TapSum(const uint16_t* pixels, const uint16_t* weights, int32_t n, uint32_t scale, uint16_t* out);
// Sum over ceil(n / 8) whole groups of eight of (a[i] b[i]) >> 16, a 32-bit sum; 0.0 for n < 1.
double U16MulHiSum(const uint16_t* a, const uint16_t* b, int32_t n);

// Sums of absolute differences.
// Over the bytes of the first 16 floor(n / 16) RGB pixels.
int32_t Rgb8BlockSad(const uint8_t* a, const uint8_t* b, int32_t n);
int32_t Rgb8BlockSadAvx2(const uint8_t* a, const uint8_t* b, int32_t n);
// Over all 3n bytes.
int32_t Rgb8RowAbsDiff(const uint8_t* a, const uint8_t* b, int32_t n);
// Over channels 0, 1 and 2 of n RGBA pixels; the mirrored form reads b backwards by pixel.
int32_t Rgba16RowAbsDiff(const uint16_t* a, const uint16_t* b, int32_t n);
int32_t Rgba16RowAbsDiffMirrored(const uint16_t* a, const uint16_t* b, int32_t n);

// Row conversions.
// a[i] = clamp(a[i] - b[i] + 32768, 0, 65535).
void Pix16DiffBiased(uint16_t* a, const uint16_t* b, int32_t n);
void Pix16DiffBiasedAvx2(uint16_t* a, const uint16_t* b, int32_t n);
// dst[i] = (c0 + 2 c1 + c2) >> 2.
void Rgba16RowToGrey(const uint16_t* src, uint16_t* dst, int32_t n);
void Rgba16RowToGreyAvx2(const uint16_t* src, uint16_t* dst, int32_t n);
// out[i] = sqrt(gx^2 + gy^2) in float from exact integer squares; the largest value, 0 for n < 1.
float GradMagnitudeRow(float* out, const int16_t* gy, const int16_t* gx, int32_t n);
// acc[i] += src[i], wrapping.
void U8AccumToU16(uint16_t* acc, const uint8_t* src, int32_t n);
void U8AccumToU16Avx2(uint16_t* acc, const uint8_t* src, int32_t n);
// dst[i] = (s src[i]) >> 16 as a byte (its low eight bits when s > 256).
void Pix16ScaleTo8(uint8_t* dst, const uint16_t* src, uint16_t s, int32_t n);
void Pix16ScaleTo8Avx2(uint8_t* dst, const uint16_t* src, uint16_t s, int32_t n);

// The kernels above that have an AVX2 twin, as one table: all baseline forms or all twins.
struct PixelKernels {
    decltype(&U16AccumTap) u16AccumTap;
    decltype(&S16AccumTap) s16AccumTap;
    decltype(&U16AccumShifted) u16AccumShifted;
    decltype(&Rgba16AccumShifted) rgba16AccumShifted;
    decltype(&Pix16ToSigned) pix16ToSigned;
    decltype(&Pix16WeightedSum) pix16WeightedSum;  // its weight layout goes with the table
    decltype(&Rgb8BlockSad) rgb8BlockSad;
    decltype(&Pix16DiffBiased) pix16DiffBiased;
    decltype(&U8AccumToU16) u8AccumToU16;
    decltype(&Pix16ScaleTo8) pix16ScaleTo8;
    decltype(&Rgba16RowToGrey) rgba16RowToGrey;
};
const PixelKernels& BaselinePixelKernels();
const PixelKernels& Avx2PixelKernels();
// The table for the feature word as it is now: read it when a job or call starts.
const PixelKernels& PixelKernelsForCpu();

// Shared by the baseline kernels and their twins.
namespace pixeldetail {
using TapFn = void (*)(uint16_t*, uint16_t, const uint16_t*, int32_t);
// One shifted tap over n pixels of the given channel count: edges here, the inner run by tap.
void AccumShiftedWith(TapFn tap, uint16_t* acc, uint16_t w, const uint16_t* src, int32_t n, int32_t shift,
                      int channels);
// The four 32-bit channel sums of the weighted sum as its result word.
uint64_t PackWeightedChannels(const int32_t sums[4]);
}  // namespace pixeldetail
