#pragma once
// AVX2 twins of the 16 x 16 patch kernels (patchkernels/subpixkernels_avx2.cpp, built with
// its own instruction-set flags; taken only when the feature word reports AVX2). Each gives the
// bytes of its baseline form in subpixkernels.cpp. Plain pointers only.

#include <cstdint>

void SamplePatch16RowsAvx2(float* d, int64_t dRow, int64_t dPlane, const float* s, int64_t sRow, int64_t sPlane,
                           int channels, const float* w);
double WindowedSad16RowsAvx2(const float* a, int64_t aRow, int64_t aPlane, const float* b, int64_t bRow, int64_t bPlane,
                             const float* w, int64_t wRow, int channels);
