#pragma once
// The block search kernels of frame motion matching over 8-bit RGB images (3 bytes a pixel,
// strides in pixels): a block's sum of absolute differences that stops once it reaches a
// limit, and the 2 x 2 halving of a pyramid level. The AVX2 twins give the same values;
// callers take the table from BlockMatchKernelsForCpu().

#include <cstdint>

// Rows are summed in groups of this many; the running sum is compared with the limit after
// each group and after the last row.
inline constexpr int kBlockSadRowGroup = 8;

// Over rows rows of the first 16 floor(width / 16) pixels of a and b: the sum of absolute
// differences of every byte. When a check finds the running sum at or above limit, that
// partial sum is returned at once; below the limit the result is the exact whole sum.
int64_t Rgb8BlockSadRows(const uint8_t* a, int64_t aStride, const uint8_t* b, int64_t bStride, int width, int rows,
                         int64_t limit);
int64_t Rgb8BlockSadRowsAvx2(const uint8_t* a, int64_t aStride, const uint8_t* b, int64_t bStride, int width, int rows,
                             int64_t limit);

// out pixel x, channel c = (r0[2x] + r0[2x + 1] + r1[2x] + r1[2x + 1]) >> 2 in that channel,
// for x < outWidth; the rows hold at least 2 outWidth pixels.
void Rgb8HalveRow(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int outWidth);
void Rgb8HalveRowAvx2(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int outWidth);

struct BlockMatchKernels {
    decltype(&Rgb8BlockSadRows) rgb8BlockSadRows;
    decltype(&Rgb8HalveRow) rgb8HalveRow;
};
const BlockMatchKernels& BaselineBlockMatchKernels();
const BlockMatchKernels& Avx2BlockMatchKernels();
// The table for the feature word as it is now: read it when a job or call starts.
const BlockMatchKernels& BlockMatchKernelsForCpu();
