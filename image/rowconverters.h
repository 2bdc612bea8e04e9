#pragma once
// The pixel buffers' row converters between their storage and the row formats, over n pixels
// from the first stored pixel and the caller's row (n < 1 does nothing). "Reversed" swaps
// channels 0 and 2 (B, G, R storage against R, G, B rows). RGBA rows keep the caller's alpha
// on reads and ignore it on writes; float-to-integer forms store Quantize8 / Quantize16 of
// k x. The *Avx2 twins need the AVX2 bit of CpuFeatures() and give the same bytes; callers
// take them from RowConvertersForCpu().

#include <cstdint>

// rgba = 257 v, reversed.
void Bgr8ToRgba16(const uint8_t* bgr, uint16_t* rgba, int32_t n);
void Bgr8ToRgba16Avx2(const uint8_t* bgr, uint16_t* rgba, int32_t n);
// bgr = v >> 8, reversed.
void Rgba16ToBgr8(const uint16_t* rgba, uint8_t* bgr, int32_t n);
void Rgba16ToBgr8Avx2(const uint16_t* rgba, uint8_t* bgr, int32_t n);
// Reversed copies between three- and four-sample pixels.
void Bgr16ToRgba16(const uint16_t* bgr, uint16_t* rgba, int32_t n);
void Bgr16ToRgba16Avx2(const uint16_t* bgr, uint16_t* rgba, int32_t n);
void Rgba16ToBgr16(const uint16_t* rgba, uint16_t* bgr, int32_t n);
void Rgba16ToBgr16Avx2(const uint16_t* rgba, uint16_t* bgr, int32_t n);
// dst[i] = 257 src[i] over n values (not pixels).
void U8ToU16Widened(const uint8_t* src, uint16_t* dst, int32_t n);
void U8ToU16WidenedAvx2(const uint8_t* src, uint16_t* dst, int32_t n);
// rgb = v k in float, reversed.
void Bgr8ToRgbFloat(const uint8_t* bgr, float* rgb, int32_t n, float k);
void Bgr8ToRgbFloatAvx2(const uint8_t* bgr, float* rgb, int32_t n, float k);
void Bgr16ToRgbFloat(const uint16_t* bgr, float* rgb, int32_t n, float k);
void Bgr16ToRgbFloatAvx2(const uint16_t* bgr, float* rgb, int32_t n, float k);
// Quantized k x, reversed.
void RgbFloatToBgr8(const float* rgb, uint8_t* bgr, int32_t n, float k);
void RgbFloatToBgr8Avx2(const float* rgb, uint8_t* bgr, int32_t n, float k);
void RgbFloatToBgr16(const float* rgb, uint16_t* bgr, int32_t n, float k);
void RgbFloatToBgr16Avx2(const float* rgb, uint16_t* bgr, int32_t n, float k);
// Quantized k x, channel order kept.
void RgbFloatToRgba16(const float* rgb, uint16_t* rgba, int32_t n, float k);
void RgbFloatToRgba16Avx2(const float* rgb, uint16_t* rgba, int32_t n, float k);
// rgb = v k in float, channel order kept.
void Rgba16ToRgbFloat(const uint16_t* rgba, float* rgb, int32_t n, float k);
void Rgba16ToRgbFloatAvx2(const uint16_t* rgba, float* rgb, int32_t n, float k);
// Grey samples as three equal channels: bytes, 257 v, v, and the high bytes v >> 8.
void Grey8ToBgr8(const uint8_t* grey, uint8_t* bgr, int32_t n);
void Grey8ToBgr8Avx2(const uint8_t* grey, uint8_t* bgr, int32_t n);
void Grey8ToRgba16(const uint8_t* grey, uint16_t* rgba, int32_t n);
void Grey8ToRgba16Avx2(const uint8_t* grey, uint16_t* rgba, int32_t n);
void Grey16ToRgba16(const uint16_t* grey, uint16_t* rgba, int32_t n);
void Grey16ToRgba16Avx2(const uint16_t* grey, uint16_t* rgba, int32_t n);
void Grey16ToBgr8(const uint16_t* grey, uint8_t* bgr, int32_t n);
void Grey16ToBgr8Avx2(const uint16_t* grey, uint8_t* bgr, int32_t n);
// Quantized k x of grey floats: as they are, or as three equal channels.
void FloatToU8Quantized(const float* src, uint8_t* dst, int32_t n, float k);
void FloatToU8QuantizedAvx2(const float* src, uint8_t* dst, int32_t n, float k);
void FloatToU16Quantized(const float* src, uint16_t* dst, int32_t n, float k);
void FloatToU16QuantizedAvx2(const float* src, uint16_t* dst, int32_t n, float k);
void GreyFloatToBgr8(const float* grey, uint8_t* bgr, int32_t n, float k);
void GreyFloatToBgr8Avx2(const float* grey, uint8_t* bgr, int32_t n, float k);
void GreyFloatToRgba16(const float* grey, uint16_t* rgba, int32_t n, float k);
void GreyFloatToRgba16Avx2(const float* grey, uint16_t* rgba, int32_t n, float k);

// Grey rows from the green channel (sample 1) of three- or four-sample pixels: as it is, its
// high byte, 257 v, or quantized k x.
void GreenOfRgba16(const uint16_t* rgba, uint16_t* grey, int32_t n);
void GreenOfRgba16Avx2(const uint16_t* rgba, uint16_t* grey, int32_t n);
void GreenOfRgba16High(const uint16_t* rgba, uint8_t* grey, int32_t n);
void GreenOfRgba16HighAvx2(const uint16_t* rgba, uint8_t* grey, int32_t n);
void GreenOfBgr8(const uint8_t* bgr, uint8_t* grey, int32_t n);
void GreenOfBgr8Avx2(const uint8_t* bgr, uint8_t* grey, int32_t n);
void GreenOfBgr8Widened(const uint8_t* bgr, uint16_t* grey, int32_t n);
void GreenOfBgr8WidenedAvx2(const uint8_t* bgr, uint16_t* grey, int32_t n);
void GreenOfRgbFloat(const float* rgb, float* grey, int32_t n);
void GreenOfRgbFloatAvx2(const float* rgb, float* grey, int32_t n);
void GreenOfRgbFloatTo8(const float* rgb, uint8_t* grey, int32_t n, float k);
void GreenOfRgbFloatTo8Avx2(const float* rgb, uint8_t* grey, int32_t n, float k);
void GreenOfRgbFloatTo16(const float* rgb, uint16_t* grey, int32_t n, float k);
void GreenOfRgbFloatTo16Avx2(const float* rgb, uint16_t* grey, int32_t n, float k);
// Grey as three equal float channels: v k, or the floats as they are.
void Grey8ToRgbFloat(const uint8_t* grey, float* rgb, int32_t n, float k);
void Grey8ToRgbFloatAvx2(const uint8_t* grey, float* rgb, int32_t n, float k);
void Grey16ToRgbFloat(const uint16_t* grey, float* rgb, int32_t n, float k);
void Grey16ToRgbFloatAvx2(const uint16_t* grey, float* rgb, int32_t n, float k);
void GreyFloatToRgbFloat(const float* grey, float* rgb, int32_t n);
void GreyFloatToRgbFloatAvx2(const float* grey, float* rgb, int32_t n);

// Grey of three-sample pixels in float: (c0 + 2 c1 + c2) / 1020 or / 262140 from exact
// integer sums; (c0 + c2) 0.25 + c1 0.5 of floats.
void Rgb8ToGreyFloat(const uint8_t* rgb, float* grey, int32_t n);
void Rgb8ToGreyFloatAvx2(const uint8_t* rgb, float* grey, int32_t n);
void Rgb16ToGreyFloat(const uint16_t* rgb, float* grey, int32_t n);
void Rgb16ToGreyFloatAvx2(const uint16_t* rgb, float* grey, int32_t n);
void RgbFloatToGreyFloat(const float* rgb, float* grey, int32_t n);
void RgbFloatToGreyFloatAvx2(const float* rgb, float* grey, int32_t n);

// Floats v k from integer samples: as they are, or the green channel of pixels.
void U8ToFloat(const uint8_t* src, float* dst, int32_t n, float k);
void U8ToFloatAvx2(const uint8_t* src, float* dst, int32_t n, float k);
void U16ToFloat(const uint16_t* src, float* dst, int32_t n, float k);
void U16ToFloatAvx2(const uint16_t* src, float* dst, int32_t n, float k);
void GreenOfBgr8ToFloat(const uint8_t* bgr, float* grey, int32_t n, float k);
void GreenOfBgr8ToFloatAvx2(const uint8_t* bgr, float* grey, int32_t n, float k);
void GreenOfRgba16ToFloat(const uint16_t* rgba, float* grey, int32_t n, float k);
void GreenOfRgba16ToFloatAvx2(const uint16_t* rgba, float* grey, int32_t n, float k);

// The converters as one table: all baseline forms or all twins.
struct RowConverters {
    decltype(&Bgr8ToRgba16) bgr8ToRgba16;
    decltype(&Rgba16ToBgr8) rgba16ToBgr8;
    decltype(&Bgr16ToRgba16) bgr16ToRgba16;
    decltype(&Rgba16ToBgr16) rgba16ToBgr16;
    decltype(&U8ToU16Widened) u8ToU16Widened;
    decltype(&Bgr8ToRgbFloat) bgr8ToRgbFloat;
    decltype(&Bgr16ToRgbFloat) bgr16ToRgbFloat;
    decltype(&RgbFloatToBgr8) rgbFloatToBgr8;
    decltype(&RgbFloatToBgr16) rgbFloatToBgr16;
    decltype(&RgbFloatToRgba16) rgbFloatToRgba16;
    decltype(&Rgba16ToRgbFloat) rgba16ToRgbFloat;
    decltype(&Grey8ToBgr8) grey8ToBgr8;
    decltype(&Grey8ToRgba16) grey8ToRgba16;
    decltype(&Grey16ToRgba16) grey16ToRgba16;
    decltype(&Grey16ToBgr8) grey16ToBgr8;
    decltype(&FloatToU8Quantized) floatToU8Quantized;
    decltype(&FloatToU16Quantized) floatToU16Quantized;
    decltype(&GreyFloatToBgr8) greyFloatToBgr8;
    decltype(&GreyFloatToRgba16) greyFloatToRgba16;
    decltype(&GreenOfRgba16) greenOfRgba16;
    decltype(&GreenOfRgba16High) greenOfRgba16High;
    decltype(&GreenOfBgr8) greenOfBgr8;
    decltype(&GreenOfBgr8Widened) greenOfBgr8Widened;
    decltype(&GreenOfRgbFloat) greenOfRgbFloat;
    decltype(&GreenOfRgbFloatTo8) greenOfRgbFloatTo8;
    decltype(&GreenOfRgbFloatTo16) greenOfRgbFloatTo16;
    decltype(&Grey8ToRgbFloat) grey8ToRgbFloat;
    decltype(&Grey16ToRgbFloat) grey16ToRgbFloat;
    decltype(&GreyFloatToRgbFloat) greyFloatToRgbFloat;
    decltype(&Rgb8ToGreyFloat) rgb8ToGreyFloat;
    decltype(&Rgb16ToGreyFloat) rgb16ToGreyFloat;
    decltype(&RgbFloatToGreyFloat) rgbFloatToGreyFloat;
    decltype(&U8ToFloat) u8ToFloat;
    decltype(&U16ToFloat) u16ToFloat;
    decltype(&GreenOfBgr8ToFloat) greenOfBgr8ToFloat;
    decltype(&GreenOfRgba16ToFloat) greenOfRgba16ToFloat;
};
const RowConverters& BaselineRowConverters();
const RowConverters& Avx2RowConverters();
// The table for the feature word as it is now: read it when a call starts.
const RowConverters& RowConvertersForCpu();
