#pragma once
// The corner detector's gradient filters on 16-bit fixed-point rows: a row pass giving the
// x-derivative and x-smoothed values of an image row, and a column pass over a window of
// such rows giving Gx and Gy. Every product is shifted right by 16 (arithmetically) before
// it is summed. The AVX2 twins give the same values; callers take the table from
// CornerGradientKernelsForCpu().

#include <cstdint>

// For x = x0 .. x0 + count - 1, with r = taps / 2 and s_j = row[x + j - r] - 32768:
// d[x] = sum over j of (s_j derivative[j]) >> 16 and s[x] the same with smooth.
void CornerRowFilter(const uint16_t* row, int x0, int count, const int32_t* derivative, const int32_t* smooth, int taps,
                     int32_t* d, int32_t* s);
void CornerRowFilterAvx2(const uint16_t* row, int x0, int count, const int32_t* derivative, const int32_t* smooth,
                         int taps, int32_t* d, int32_t* s);

// For x = x0 .. x0 + count - 1: gx[x] = sum over j < taps of (dRows[j][x] smooth[j]) >> 16
// and gy[x] = the same of sRows[j][x] and derivative[j]. The row values are those of the row
// pass, so that no product leaves 32 bits.
void CornerColumnFilter(const int32_t* const* dRows, const int32_t* const* sRows, const int32_t* smooth,
                        const int32_t* derivative, int taps, int x0, int count, int32_t* gx, int32_t* gy);
void CornerColumnFilterAvx2(const int32_t* const* dRows, const int32_t* const* sRows, const int32_t* smooth,
                            const int32_t* derivative, int taps, int x0, int count, int32_t* gx, int32_t* gy);

struct CornerGradientKernels {
    decltype(&CornerRowFilter) rowFilter;
    decltype(&CornerColumnFilter) columnFilter;
};
const CornerGradientKernels& BaselineCornerGradientKernels();
const CornerGradientKernels& Avx2CornerGradientKernels();
// The table for the feature word as it is now: read it when a frame's detection starts.
const CornerGradientKernels& CornerGradientKernelsForCpu();
