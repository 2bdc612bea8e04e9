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

// Float-plane row converters of triples of depth 0 (8-bit), 1 (16-bit), 2 (half) or 3
// (float); integer rows store B, G, R, half and float rows R, G, B. In order: all three
// planes, red, green, blue, and luma ((G 0.7152) + (R 0.2126)) + (B 0.0722). With `stream`
// the whole blocks of 16 go out by streaming stores, which need every destination row and
// plane 32-byte aligned.
const ZSampleRowFn* ZTripleRowsAvx2(int depth, bool stream);

// The bilinear sampler's lanes x[i], y[i] (i < n) of a 1- to 4-plane image whose row oy
// column ox is at data (rows rowFloats apart, planes planeDistance apart, last column and
// row lx, ly), written from out[i] into planes outPlane apart as the portable sampler does.
// The image's floats must be addressable with 32-bit offsets.
void ZSampleLanesAvx2(const float* data, int64_t rowFloats, int planeDistance, int channels, int ox, int lx, int oy,
                      int ly, const float* x, const float* y, int n, float* out, ptrdiff_t outPlane);
