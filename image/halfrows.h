#pragma once
// Half-float row conversions through the processor's F16C instructions (round to nearest,
// ties to even, whatever the rounding state). They give the same values as the portable
// table path of the half buffers, which pick them only when CpuFeatures() has kCpuF16c and
// kCpuAvx2 (the unit is compiled for AVX2); the plane converters need kCpuF16c.
// Halves are passed as their 16-bit patterns. k is the per-call integer-to-half factor
// 1 / (scale x 255) or 1 / (scale x 65535), formed in float.

#include <cstdint>

struct ZSampleTask;
// Converts `width` pixels of source row r into destination row r.
using ZSampleRowFn = void (*)(const ZSampleTask* task, int row);

// The trackers' image sampling task: what the float-plane row converters read, and the
// converter its rows go through (image/zimage.h runs it on the task server).
struct ZSampleTask {
    const void* src;      // source pixels
    int32_t srcStride;    // source row stride, in source elements
    float* dst;           // destination planes
    int32_t width;        // pixels per row
    int32_t planeStride;  // floats between the colour planes of one destination row
    int32_t dstStride;    // floats between destination rows
    int32_t planes = 0;   // planes the converter fills; their padding is zeroed after it
    ZSampleRowFn convert = nullptr;

    // Rows start .. start + count - 1 (defined in image/zimage.cpp).
    int Run(int start, int count, int worker) const;
};

// Bulk rows.
void HalfRowToFloatF16c(const uint16_t* src, float* dst, int n);
void FloatRowToHalfF16c(const float* src, uint16_t* dst, int n);

// Rows of the half buffers; dst / src point at the span's first stored pixel.
void GenericHalfWriteRow8F16c(const uint8_t* bgr, uint16_t* dst, int n, float k);
void GenericHalfWriteRow16RgbaF16c(const uint16_t* rgba, uint16_t* dst, int n, float k);
void GenericHalfReadGreyRowFloatF16c(const uint16_t* src, float* out, int n);
// Quantize16 of k x for each half x (k = 65535 x scale); RGBA rows keep their alpha.
void GenericHalfReadRow16RgbaF16c(const uint16_t* src, uint16_t* rgba, int n, float k);
void MonoHalfReadRow16RgbaF16c(const uint16_t* src, uint16_t* rgba, int n, float k);
int MonoHalfReadGreyRow16F16c(const uint16_t* src, uint16_t* out, int n, float k);
void MonoHalfReadRowFloatF16c(const uint16_t* src, float* rgb, int n);
void MonoHalfWriteRowFloatF16c(const float* rgb, uint16_t* dst, int n);
void MonoHalfWriteRow16RgbaF16c(const uint16_t* rgba, uint16_t* dst, int n, float k);
void MonoHalfWriteRow8F16c(const uint8_t* bgr, uint16_t* dst, int n, float k);
int MonoHalfReadGreyRowFloatF16c(const uint16_t* src, float* out, int n);
int MonoHalfWriteGreyRowFloatF16c(const float* in, uint16_t* dst, int n);
int MonoHalfWriteGreyRow16F16c(const uint16_t* in, uint16_t* dst, int n, float k);
int MonoHalfWriteGreyRow8F16c(const uint8_t* in, uint16_t* dst, int n, float k);

// Float-plane row converters of half sources (colour halves R, G, B; the last grey).
void HalfRgbRowToPlanesF16c(const ZSampleTask* task, int row);
void HalfRowRedToFloatF16c(const ZSampleTask* task, int row);    // nothing without F16C
void HalfRowGreenToFloatF16c(const ZSampleTask* task, int row);  // nothing without F16C
void HalfRowBlueToFloatF16c(const ZSampleTask* task, int row);
void HalfRowLumaToFloatF16c(const ZSampleTask* task, int row);
void HalfGreyRowToPlaneF16c(const ZSampleTask* task, int row);

// External pixel rows into halves, each value times x in float.
void U8StridedToHalfF16c(const uint8_t* src, int step, uint16_t* dst, int n);  // x = 1/255
void Rgbx8ToHalfRgbF16c(const uint8_t* src, float x, uint16_t* dst, int n);
void Bgr8ToHalfRgbF16c(const uint8_t* src, float x, uint16_t* dst, int n);
void Rgba16ToHalfRgbF16c(const uint16_t* src, float x, uint16_t* dst, int n);
