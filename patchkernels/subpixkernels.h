#pragma once
// The tracker's sub-pixel resampling tables and the small patch kernels that share them.
// Each table holds 64 x 64 phases (phase index py * 64 + px of a sample's quantised
// fractions); a phase's taps run row by row, tap t of an axis at pixel base - margin + t,
// each the product of the row and column weights. The 16-bit tables have 14 fraction bits
// and sum to exactly 16384 a phase; on a processor without AVX2 each block is stored with
// the even elements of every eight first. Built once at start-up, read-only afterwards.

#include <cstdint>

#include "image/pixelkernels.h"  // Int16DeinterleaveOctets orders the blocks
#include "image/zimage.h"

inline constexpr int kSubpixPhases = 64;
inline constexpr int kSubpix4Stride = 16;  // Lanczos-2, Mitchell-Netravali: 4 x 4 taps
inline constexpr int kSubpix6Stride = 40;  // Lanczos-3: 6 x 6 taps, then 4 zeros
inline constexpr int kSubpixBilinearStride = 4;

extern const int16_t* SubpixLanczos2I16;
extern const float* SubpixLanczos2F;
extern const int16_t* SubpixLanczos3I16;
extern const float* SubpixLanczos3F;
extern const int16_t* SubpixMitchellI16;
extern const float* SubpixMitchellF;
extern const float* SubpixBilinearF;
// The float tables under the names the frame samplers use.
inline const float* const& KernelTableLanczos2 = SubpixLanczos2F;
inline const float* const& KernelTableLanczos3 = SubpixLanczos3F;
inline const float* const& KernelTableMitchell = SubpixMitchellF;

// Builds the seven tables (64-byte aligned, never freed); reads the processor feature word.
void BuildSubpixKernelTables();

// The 16 x 16 patch centred on (x, y) of src, bilinear, into dst (padded width 16). 1 when
// the 17 x 17 source block leaves src (nothing written), else 0.
int SampleZImagePatch16(double x, double y, const ZImage& src, ZImage& dst);
// Sum over the 16 x 16 patch and its channels of |(a - b) w| (float products, summed in
// double: one sum per column, then the columns folded pairwise); 0 unless a has 1 or 3
// channels.
double WindowedPatchSad16(const ZImage& a, const ZImage& b, const ZImage& window);

// The loops of the two functions above over plain rows (row and plane distances in floats):
// 16 rows of 16 outputs per plane, d[c] = ((w[0] s0[c] + w[1] s0[c + 1]) + w[2] s1[c]) +
// w[3] s1[c + 1] with s1 the row below s0; and the windowed sum (the window has one plane).
// The AVX2 twins give the same bytes; callers take the table from Patch16KernelsForCpu().
struct Patch16Kernels {
    void (*sample)(float* d, int64_t dRow, int64_t dPlane, const float* s, int64_t sRow, int64_t sPlane, int channels,
                   const float* w);
    double (*windowedSad)(const float* a, int64_t aRow, int64_t aPlane, const float* b, int64_t bRow, int64_t bPlane,
                          const float* w, int64_t wRow, int channels);
};
const Patch16Kernels& BaselinePatch16Kernels();
const Patch16Kernels& Avx2Patch16Kernels();
const Patch16Kernels& Patch16KernelsForCpu();
// Weighted sums of n taps of float RGB triples and 8-bit alpha: colours floored at 0, the
// alpha clamped to 0..255 and truncated to a byte (or kept as a float).
void SumTapsRgbA8(float* result, const float* rgb, const uint8_t* alpha, uint8_t* alphaOut, const float* weights,
                  int n);
void SumTapsRgbA8F(float* result, const float* rgb, const uint8_t* alpha, float* alphaOut, const float* weights, int n);
