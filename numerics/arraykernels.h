#pragma once
// Kernels over plain caller-owned arrays of doubles, floats, integers and bytes: any alignment
// unless a kernel says otherwise, a count below 1 touches nothing, nothing allocates. Each
// product is rounded before it is added (never fused), so the element-wise kernels equal a
// plain loop over the formula; DVecDot sums in the fixed order of four-lane vector code, so
// any faster twin of it gives the same bits. The *Avx2 twins need the AVX2 bit of
// CpuFeatures(); callers test it per call, or take a family's table, and get the same results
// either way.

#include <cstdint>

// ---- Doubles.
// a[i] = 0.
void DVecZero(double* a, int64_t n);
// a[i] = 0 with cache-bypassing stores and a store fence; elements before the first 32-byte
// boundary are cleared with plain stores.
void DVecZeroStream(double* a, int64_t n);
// dst[i] = src[i]; the arrays must not overlap.
void DVecCopy(double* dst, const double* src, int32_t n);
// a[i] = a[i] + b[i]; a[i] = a[i] - b[i].
void DVecAdd(double* a, const double* b, int64_t n);
void DVecSub(double* a, const double* b, int64_t n);
// out[i] = s * b[i].
void DVecScaleCopy(double* out, double s, const double* b, int64_t n);
// a[i] = s * a[i].
void DVecScale(double* a, double s, int64_t n);
// a[i] = (s * b[i]) + a[i].
void DVecAxpy(double* a, double s, const double* b, int64_t n);
// Three DVecAxpy passes in one: a[i] takes (s0 * b0[i]) + a[i], then s1 b1 and s2 b2 likewise.
void DVecAxpy3(double* a, double s0, const double* b0, double s1, const double* b1, double s2, const double* b2,
               int64_t n);
// Sum of a[i] * b[i]; 0.0 for n < 1. Two four-lane accumulators take blocks 0, 2 and 1, 3 of
// each 16 elements, then further blocks of four, a pair into lanes 0 and 1, and a single last.
double DVecDot(const double* a, const double* b, int64_t n);
// Plane rotation from the old values: p[i] = (s * q[i]) + (c * p[i]), q[i] = (c * q[i]) - (s * p[i]).
void DVecRotate(double* p, double* q, double c, double s, int32_t n);

// ---- Floats.
// a[i] = s; the aligned form first fills single elements up to a 32-byte boundary.
void FVecFill(float* a, float s, int32_t n);
void FVecFillAligned(float* a, float s, int32_t n);
// a[i] = (s * b[i]) + a[i].
void FVecAxpy(float* a, float s, const float* b, int32_t n);
// a[i] = (s * a[i]) + t.
void FVecScaleOffset(float* a, float s, float t, int32_t n);
// out[i] = s * b[i].
void FVecScaleCopy(float* out, float s, const float* b, int32_t n);
// a[i] = (a[i] - b[i]) + 0.5: the biased difference of float images.
void FVecDiffBiased(float* a, const float* b, int32_t n);
// a[i] = ((b[i] + c[i]) * s) + a[i].
void FVecAddScaledSum(float* a, float s, const float* b, const float* c, int32_t n);
// out[i] = (b[i] + c[i]) * s.
void FVecScaledSum(float* out, float s, const float* b, const float* c, int32_t n);
// out[i] = (b[i] > s) ? b[i] : s.
void FVecMaxScalar(float* out, float s, const float* b, int32_t n);
// a[i] = min(1, max(0, a[i] + s)).
void FVecAddClamp01(float* a, int32_t n, float s);
// One tap over a row of n float triples with the edge triple repeated:
// acc[j] += s * src[clamp(j - shift, 0, n - 1)] for x, y and z alike.
void Vec3fAxpyShifted(float* acc, float s, const float* src, int32_t n, int32_t shift);

// ---- Float blur rows. Each output is summed from 0 over the taps in order, as a zeroed row
// and one FVecAxpy pass a tap would give it; the AVX2 twins keep several outputs in registers
// with the same operations, so they give the same bits. Outputs must not overlap the inputs.
// out[i] = sum over k < nTaps of taps[k] * src[i + k * step], i < n.
void FVecTapSum(float* out, const float* taps, int32_t nTaps, const float* src, int32_t step, int32_t n);
void FVecTapSumAvx2(float* out, const float* taps, int32_t nTaps, const float* src, int32_t step, int32_t n);
// nOut rows at once: outs[r][i] = sum over k < nTaps of taps[k] * rows[r + k][i], i < n; rows
// holds nTaps + nOut - 1 pointers.
void FVecRowsTapSum(float* const* outs, int32_t nOut, const float* taps, int32_t nTaps, const float* const* rows,
                    int32_t n);
void FVecRowsTapSumAvx2(float* const* outs, int32_t nOut, const float* taps, int32_t nTaps, const float* const* rows,
                        int32_t n);
struct FloatTapKernels {
    decltype(&FVecTapSum) tapSum;
    decltype(&FVecRowsTapSum) rowsTapSum;
};
const FloatTapKernels& BaselineFloatTapKernels();
const FloatTapKernels& Avx2FloatTapKernels();
// The table for the feature word as it is now: read it when a blur starts.
const FloatTapKernels& FloatTapKernelsForCpu();

// ---- Integers.
// a[i] = 0 over 16-bit elements.
void Int16Zero(uint16_t* a, int32_t n);
// a[i] = a[i] + b[i], wrapping.
void I32VecAdd(int32_t* a, const int32_t* b, int32_t n);
void I32VecAddAvx2(int32_t* a, const int32_t* b, int32_t n);
// 1 when the n bytes are equal (also for n < 1), else 0.
int MemEqual(const void* a, const void* b, int32_t n);
int MemEqualAvx2(const void* a, const void* b, int32_t n);

// ---- Rows of interleaved RGB float images.
// One relaxation step of a smoothing solve over n floats (n = 3 x width), neighbours three
// floats away; writes out[-3 .. n + 2] (the margins repeat the border pixel) and returns the
// largest correction over the n floats. Works in whole groups of eight: row must be readable
// from row[-3] to three floats past n raised to a multiple of eight, the other rows and out
// up to n raised to a multiple of eight (out past n is scratch).
double RelaxRgbRow(const float* above, const float* row, const float* below, int32_t n, const float* data, double A,
                   double B, float* out);
// Weighted match cost over columns x0 .. x1 - 1 (whole groups of eight read) of two images whose
// rows hold a weight plane and, planeOffset floats later, a value plane. Image A is addressed at
// (row, column) with stride floats a row; image B is one row addressed at columnB + column, or
// like image A when columnB < 0. Adds abs(w (vA - vB)) into absSum[0..3] and w = wA wB into
// wSum[0..3] as four partial sums each.
void PatchWeightedAbsDiff(int32_t row, const float* imageA, const float* imageB, int32_t columnB, int32_t planeOffset,
                          int32_t stride, int32_t x0, int32_t x1, double* absSum, double* wSum);
// The same over three value planes at 1, 2 and 3 times planeOffset.
void PatchWeightedAbsDiff3(int32_t row, const float* imageA, const float* imageB, int32_t columnB, int32_t planeOffset,
                           int32_t stride, int32_t x0, int32_t x1, double* absSum, double* wSum);
// n blocks of 16 floats into each plane k: eight copies of colour A's byte k / 255, then eight
// of colour B's.
void FPlanes3FillPairs(uint32_t colourA, uint32_t colourB, float* plane0, float* plane1, float* plane2, int32_t n);

// ---- Geometry. Bounds are min x, y, z then max x, y, z; no points give the 1e20 box.
void Vec3fBounds(const float* points, int32_t n, double* out);
void Vec3dBounds(const double* points, int32_t n, double* out);
// Points of four floats. The triple product p . (q x r) through the centroid, negated when
// flip is non-zero; over a closed mesh the sum is six times the volume.
float TriVolumeTerm(const float* p, const float* q, const float* r, int32_t flip);
// ((q - p) x (r - p)) . v over four lanes.
float TriNormalDot(const float* p, const float* q, const float* r, const float* v);
// Lambert shading of vertex index (vectors of four floats; colour four floats). The normal is
// normalised in place with the processor's reciprocal-square-root estimate. Writes the shaded
// colour into colourOut[index] and flags with the packed R, G, B into packedOut[index], each
// when given.
void ShadeVertex(int32_t index, const float* position, float* normal, const float* colour, int32_t lightCount,
                 const float* lights, const int32_t* lightIsDirection, uint32_t flags, float* colourOut,
                 uint32_t* packedOut);

// ---- Byte order, in place.
void ByteSwap16(uint16_t* p);
void ByteSwap32(uint32_t* p);
uint32_t ByteSwap32Get(uint32_t* p);
void ByteSwap32Array(uint32_t* p, int32_t n);
void ByteSwap64Array(uint64_t* p, int32_t n);
// Groups of four 16-bit words (w0, w1, w2, w3) become (swap w1, swap w2, swap w3, swap w0):
// big-endian A, R, G, B pixels into little-endian R, G, B, A; the right rotation goes back.
void Quad16RotLeftByteSwap(uint16_t* p, int32_t n);
void Quad16RotLeftByteSwapAvx2(uint16_t* p, int32_t n);
void Quad16RotRightByteSwap(uint16_t* p, int32_t n);
void Quad16RotRightByteSwapAvx2(uint16_t* p, int32_t n);

// ---- Scalars.
float FSqrt(float x);
inline float FMin(float a, float b) { return (b < a) ? b : a; }
inline float FMax(float a, float b) { return (b > a) ? b : a; }
