// Baseline row converters: plain loops, the reference their AVX2 twins are held to.
#include "image/rowconverters.h"

#include "image/quantize.h"
#include "platform/cpufeatures.h"

// Multiplying by 257 repeats the byte in both halves, so 0 stays 0, 128 becomes 32896 and 255
// becomes 65535 exactly. Alpha (out[3]) is not written and keeps what the caller put there. A
// count below 1 does nothing, here and in the other converters.
void Bgr8ToRgba16(const uint8_t* s, uint16_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3, out += 4) {
        out[0] = uint16_t(257 * s[2]);
        out[1] = uint16_t(257 * s[1]);
        out[2] = uint16_t(257 * s[0]);
    }
}

// Keeps the high byte without rounding, which exactly undoes the widening by 257: 32896 gives 128
// again. Alpha is skipped.
void Rgba16ToBgr8(const uint16_t* in, uint8_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i, d += 3, in += 4) {
        d[2] = uint8_t(in[0] >> 8);
        d[1] = uint8_t(in[1] >> 8);
        d[0] = uint8_t(in[2] >> 8);
    }
}

// Only the channel order changes; sample values are copied, and the fourth output word is left
// untouched.
void Bgr16ToRgba16(const uint16_t* s, uint16_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3, out += 4) {
        out[0] = s[2];
        out[1] = s[1];
        out[2] = s[0];
    }
}

// Drops alpha, so a round trip through three channels cannot bring it back.
void Rgba16ToBgr16(const uint16_t* in, uint16_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i, d += 3, in += 4) {
        d[2] = in[0];
        d[1] = in[1];
        d[0] = in[2];
    }
}

// Here n counts samples, not pixels, so interleaved data needs its channel count multiplied in.
void U8ToU16Widened(const uint8_t* src, uint16_t* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = uint16_t(257 * src[i]);
}

// The factor sets the output range: k = 1/255 brings full white to about 1.0. The channels are
// swapped from blue first to red first.
void Bgr8ToRgbFloat(const uint8_t* s, float* out, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i, s += 3, out += 3) {
        out[0] = s[2] * k;
        out[1] = s[1] * k;
        out[2] = s[0] * k;
    }
}

// A 16-bit sample converts to float exactly, so the product is the only step that rounds.
void Bgr16ToRgbFloat(const uint16_t* s, float* out, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i, s += 3, out += 3) {
        out[0] = s[2] * k;
        out[1] = s[1] * k;
        out[2] = s[0] * k;
    }
}

// Scaling comes before clamping and rounding. With k = 255, 0.5 becomes 127.5 and is stored as
// 128, the even neighbour; values above 1.0 stop at 255, and negatives and NaN become 0.
void RgbFloatToBgr8(const float* in, uint8_t* d, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i, d += 3, in += 3) {
        d[2] = Quantize8(k * in[0]);
        d[1] = Quantize8(k * in[1]);
        d[0] = Quantize8(k * in[2]);
    }
}

// As for 8 bits but with a ceiling of 65535: with k = 65535, 0.5 scales to 32767.5 and is stored
// as 32768.
void RgbFloatToBgr16(const float* in, uint16_t* d, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i, d += 3, in += 3) {
        d[2] = Quantize16(k * in[0]);
        d[1] = Quantize16(k * in[1]);
        d[0] = Quantize16(k * in[2]);
    }
}

// Both sides are red first, so channels keep their order. Only three of the four words are
// written, and the caller supplies alpha.
void RgbFloatToRgba16(const float* s, uint16_t* out, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i, s += 3, out += 4)
        for (int c = 0; c < 3; ++c) out[c] = Quantize16(k * s[c]);
}

// The input steps by four and the output by three, so alpha is left out. Nothing is clamped: the
// result is the sample times k.
void Rgba16ToRgbFloat(const uint16_t* in, float* d, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i, d += 3, in += 4)
        for (int c = 0; c < 3; ++c) d[c] = in[c] * k;
}

// With all three channels equal, the result reads the same in either channel order.
void Grey8ToBgr8(const uint8_t* s, uint8_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i, out += 3) out[0] = out[1] = out[2] = s[i];
}

// Widening happens once per pixel, and the same word goes to three channels; alpha is not set.
void Grey8ToRgba16(const uint8_t* s, uint16_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i, out += 4) out[0] = out[1] = out[2] = uint16_t(257 * s[i]);
}

void Grey16ToRgba16(const uint16_t* s, uint16_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i, out += 4) out[0] = out[1] = out[2] = s[i];
}

// Truncates as the colour path does, so a grey pixel gets the same byte whether it was expanded to
// RGBA before or after narrowing.
void Grey16ToBgr8(const uint16_t* s, uint8_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i, out += 3) out[0] = out[1] = out[2] = uint8_t(s[i] >> 8);
}

// n counts samples here too. The quantiser handles out-of-range input, so callers need not clamp
// first.
void FloatToU8Quantized(const float* src, uint8_t* dst, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i) dst[i] = Quantize8(k * src[i]);
}

void FloatToU16Quantized(const float* src, uint16_t* dst, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i) dst[i] = Quantize16(k * src[i]);
}

// The value is quantised once and copied, so the three bytes cannot differ by a rounding step.
void GreyFloatToBgr8(const float* s, uint8_t* out, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i, out += 3) out[0] = out[1] = out[2] = Quantize8(k * s[i]);
}

void GreyFloatToRgba16(const float* s, uint16_t* out, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i, out += 4) out[0] = out[1] = out[2] = Quantize16(k * s[i]);
}

// Takes channel 1 of each four-word pixel as the grey value instead of a weighted mix, so a pure
// red or blue pixel gives 0.
void GreenOfRgba16(const uint16_t* in, uint16_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i) d[i] = in[4 * i + 1];
}

// Truncates rather than rounds: 0x80FF gives 0x80.
void GreenOfRgba16High(const uint16_t* in, uint8_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i) d[i] = uint8_t(in[4 * i + 1] >> 8);
}

// Green is the middle byte, so this works for blue-first and red-first pixels alike.
void GreenOfBgr8(const uint8_t* in, uint8_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i) d[i] = in[3 * i + 1];
}

// Picks green and widens it in one pass, giving the same word as Bgr8ToRgba16 followed by
// GreenOfRgba16.
void GreenOfBgr8Widened(const uint8_t* in, uint16_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i) d[i] = uint16_t(257 * in[3 * i + 1]);
}

// A plain copy: values outside 0 to 1, and NaN, pass through unchanged.
void GreenOfRgbFloat(const float* in, float* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i) d[i] = in[3 * i + 1];
}

// Only the green value is scaled and quantised, so a NaN in red or blue has no effect.
void GreenOfRgbFloatTo8(const float* in, uint8_t* d, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i) d[i] = Quantize8(k * in[3 * i + 1]);
}

void GreenOfRgbFloatTo16(const float* in, uint16_t* d, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i) d[i] = Quantize16(k * in[3 * i + 1]);
}

// The product is formed once per pixel and stored three times, which keeps the channels identical.
void Grey8ToRgbFloat(const uint8_t* s, float* out, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i, out += 3) out[0] = out[1] = out[2] = s[i] * k;
}

void Grey16ToRgbFloat(const uint16_t* s, float* out, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i, out += 3) out[0] = out[1] = out[2] = s[i] * k;
}

void GreyFloatToRgbFloat(const float* s, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i, out += 3) out[0] = out[1] = out[2] = s[i];
}

// Weights are 1, 2, 1, and 1020 is 4 x 255, so white gives 1.0: (10, 20, 30) sums to 80 and gives
// about 0.078. The outer channels weigh the same, so their order does not matter.
void Rgb8ToGreyFloat(const uint8_t* s, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3) out[i] = float(s[0] + 2 * s[1] + s[2]) / 1020.0f;
}

// The divisor is 4 x 65535. The integer sum stays below 2^24, so it becomes a float without loss
// and only the division rounds.
void Rgb16ToGreyFloat(const uint16_t* s, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3) out[i] = float(s[0] + 2 * s[1] + s[2]) / 262140.0f;
}

// The same 1:2:1 weights with no change of range and no clamp. The outer channels are added first;
// another grouping could round differently in the last bit.
void RgbFloatToGreyFloat(const float* s, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3) out[i] = (s[0] + s[2]) * 0.25f + s[1] * 0.5f;
}

// Takes a count of samples, so interleaved rows of any channel count go through it with their
// order kept.
void U8ToFloat(const uint8_t* src, float* dst, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] * k;
}

void U16ToFloat(const uint16_t* src, float* dst, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] * k;
}

void GreenOfBgr8ToFloat(const uint8_t* in, float* d, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i) d[i] = in[3 * i + 1] * k;
}

// Reads word 1 of each four-word pixel. As with the other float outputs, k alone decides the
// range.
void GreenOfRgba16ToFloat(const uint16_t* in, float* d, int32_t n, float k) {
    for (int32_t i = 0; i < n; ++i) d[i] = in[4 * i + 1] * k;
}

namespace {

// Designated initialisers must follow the declaration order of RowConverters, and an entry left
// out would be a null pointer, so a new field needs a line here and in the table below.
constexpr RowConverters kBaselineRowConverters{
    .bgr8ToRgba16 = Bgr8ToRgba16,
    .rgba16ToBgr8 = Rgba16ToBgr8,
    .bgr16ToRgba16 = Bgr16ToRgba16,
    .rgba16ToBgr16 = Rgba16ToBgr16,
    .u8ToU16Widened = U8ToU16Widened,
    .bgr8ToRgbFloat = Bgr8ToRgbFloat,
    .bgr16ToRgbFloat = Bgr16ToRgbFloat,
    .rgbFloatToBgr8 = RgbFloatToBgr8,
    .rgbFloatToBgr16 = RgbFloatToBgr16,
    .rgbFloatToRgba16 = RgbFloatToRgba16,
    .rgba16ToRgbFloat = Rgba16ToRgbFloat,
    .grey8ToBgr8 = Grey8ToBgr8,
    .grey8ToRgba16 = Grey8ToRgba16,
    .grey16ToRgba16 = Grey16ToRgba16,
    .grey16ToBgr8 = Grey16ToBgr8,
    .floatToU8Quantized = FloatToU8Quantized,
    .floatToU16Quantized = FloatToU16Quantized,
    .greyFloatToBgr8 = GreyFloatToBgr8,
    .greyFloatToRgba16 = GreyFloatToRgba16,
    .greenOfRgba16 = GreenOfRgba16,
    .greenOfRgba16High = GreenOfRgba16High,
    .greenOfBgr8 = GreenOfBgr8,
    .greenOfBgr8Widened = GreenOfBgr8Widened,
    .greenOfRgbFloat = GreenOfRgbFloat,
    .greenOfRgbFloatTo8 = GreenOfRgbFloatTo8,
    .greenOfRgbFloatTo16 = GreenOfRgbFloatTo16,
    .grey8ToRgbFloat = Grey8ToRgbFloat,
    .grey16ToRgbFloat = Grey16ToRgbFloat,
    .greyFloatToRgbFloat = GreyFloatToRgbFloat,
    .rgb8ToGreyFloat = Rgb8ToGreyFloat,
    .rgb16ToGreyFloat = Rgb16ToGreyFloat,
    .rgbFloatToGreyFloat = RgbFloatToGreyFloat,
    .u8ToFloat = U8ToFloat,
    .u16ToFloat = U16ToFloat,
    .greenOfBgr8ToFloat = GreenOfBgr8ToFloat,
    .greenOfRgba16ToFloat = GreenOfRgba16ToFloat,
};

// Building this table only takes addresses and runs no AVX2 code, so it can exist on any
// processor; the feature bit matters once an entry is called.
constexpr RowConverters kAvx2RowConverters{
    .bgr8ToRgba16 = Bgr8ToRgba16Avx2,
    .rgba16ToBgr8 = Rgba16ToBgr8Avx2,
    .bgr16ToRgba16 = Bgr16ToRgba16Avx2,
    .rgba16ToBgr16 = Rgba16ToBgr16Avx2,
    .u8ToU16Widened = U8ToU16WidenedAvx2,
    .bgr8ToRgbFloat = Bgr8ToRgbFloatAvx2,
    .bgr16ToRgbFloat = Bgr16ToRgbFloatAvx2,
    .rgbFloatToBgr8 = RgbFloatToBgr8Avx2,
    .rgbFloatToBgr16 = RgbFloatToBgr16Avx2,
    .rgbFloatToRgba16 = RgbFloatToRgba16Avx2,
    .rgba16ToRgbFloat = Rgba16ToRgbFloatAvx2,
    .grey8ToBgr8 = Grey8ToBgr8Avx2,
    .grey8ToRgba16 = Grey8ToRgba16Avx2,
    .grey16ToRgba16 = Grey16ToRgba16Avx2,
    .grey16ToBgr8 = Grey16ToBgr8Avx2,
    .floatToU8Quantized = FloatToU8QuantizedAvx2,
    .floatToU16Quantized = FloatToU16QuantizedAvx2,
    .greyFloatToBgr8 = GreyFloatToBgr8Avx2,
    .greyFloatToRgba16 = GreyFloatToRgba16Avx2,
    .greenOfRgba16 = GreenOfRgba16Avx2,
    .greenOfRgba16High = GreenOfRgba16HighAvx2,
    .greenOfBgr8 = GreenOfBgr8Avx2,
    .greenOfBgr8Widened = GreenOfBgr8WidenedAvx2,
    .greenOfRgbFloat = GreenOfRgbFloatAvx2,
    .greenOfRgbFloatTo8 = GreenOfRgbFloatTo8Avx2,
    .greenOfRgbFloatTo16 = GreenOfRgbFloatTo16Avx2,
    .grey8ToRgbFloat = Grey8ToRgbFloatAvx2,
    .grey16ToRgbFloat = Grey16ToRgbFloatAvx2,
    .greyFloatToRgbFloat = GreyFloatToRgbFloatAvx2,
    .rgb8ToGreyFloat = Rgb8ToGreyFloatAvx2,
    .rgb16ToGreyFloat = Rgb16ToGreyFloatAvx2,
    .rgbFloatToGreyFloat = RgbFloatToGreyFloatAvx2,
    .u8ToFloat = U8ToFloatAvx2,
    .u16ToFloat = U16ToFloatAvx2,
    .greenOfBgr8ToFloat = GreenOfBgr8ToFloatAvx2,
    .greenOfRgba16ToFloat = GreenOfRgba16ToFloatAvx2,
};

}  // namespace

const RowConverters& BaselineRowConverters() { return kBaselineRowConverters; }
// Hands out the twins without testing the processor, so the caller must have checked the feature
// bit.
const RowConverters& Avx2RowConverters() { return kAvx2RowConverters; }
// The feature word is tested at each call, so two calls can return different tables if it changes
// in between. Keep one reference for a whole job to avoid mixing them; both tables are static, so
// it stays valid.
const RowConverters& RowConvertersForCpu() {
    return (CpuFeatures() & kCpuAvx2) ? kAvx2RowConverters : kBaselineRowConverters;
}
