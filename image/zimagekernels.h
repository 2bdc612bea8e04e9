#pragma once
// AVX2 twins of the float images' row kernels (image/zimagekernels_avx2.cpp, built with its own
// instruction-set flags; taken only when the feature word reports AVX2 and F16C). Each gives
// the bytes of its portable form: the same single-precision operations in the same order.

#include <cstddef>
#include <cstdint>

#include "image/halfrows.h"

// out[i] = (k[0] * c[i]) + v, v = (c[i - r step] + c[i + r step]) * k[r] then, for j from
// r - 1 down to 1, v = ((c[i - j step] + c[i + j step]) * k[j]) + v; r >= 1, i < n.
void ZPairTapsStridedAvx2(float* out, const float* c, ptrdiff_t step, const float* k, int r, int n);
// The same with the rows of offset j at lo[j] and hi[j] (1 <= j <= r).
void ZPairTapsRowsAvx2(float* out, const float* const* lo, const float* const* hi, const float* c, const float* k,
                       int r, int n);

// Float-plane row converters of 8-bit, 16-bit and float triples (integer rows store B, G, R,
// float rows R, G, B): all three planes, one channel, or luma ((G 0.7152) + (R 0.2126)) + (B 0.0722).
void ZRgb8RowAvx2(const ZSampleTask* task, int row);
void ZRed8RowAvx2(const ZSampleTask* task, int row);
void ZGreen8RowAvx2(const ZSampleTask* task, int row);
void ZBlue8RowAvx2(const ZSampleTask* task, int row);
void ZLuma8RowAvx2(const ZSampleTask* task, int row);
void ZRgb16RowAvx2(const ZSampleTask* task, int row);
void ZRed16RowAvx2(const ZSampleTask* task, int row);
void ZGreen16RowAvx2(const ZSampleTask* task, int row);
void ZBlue16RowAvx2(const ZSampleTask* task, int row);
void ZLuma16RowAvx2(const ZSampleTask* task, int row);
void ZRgbFloatRowAvx2(const ZSampleTask* task, int row);
void ZRedFloatRowAvx2(const ZSampleTask* task, int row);
void ZGreenFloatRowAvx2(const ZSampleTask* task, int row);
void ZBlueFloatRowAvx2(const ZSampleTask* task, int row);
void ZLumaFloatRowAvx2(const ZSampleTask* task, int row);

// The bilinear sampler's lanes x[i], y[i] (i < n) of a 1- to 4-plane image whose row oy
// column ox is at data (rows rowFloats apart, planes planeDistance apart, last column and
// row lx, ly), written from out[i] into planes outPlane apart as the portable sampler does.
// The image's floats must be addressable with 32-bit offsets.
void ZSampleLanesAvx2(const float* data, int64_t rowFloats, int planeDistance, int channels, int ox, int lx, int oy,
                      int ly, const float* x, const float* y, int n, float* out, ptrdiff_t outPlane);
