#pragma once
// AVX2 twins of the warp-and-compare rows (planar/zwarpkernels_avx2.cpp, built with its own
// instruction-set flags; taken only when the feature word reports AVX2). Same single-precision
// operations in the same order as the portable loops, so the same bytes.

// Frame positions of n pattern columns on the row at v from their column terms (a for
// coordinate j at terms + 2 j stride, b at terms + (2 j + 1) stride): p = a + v b per
// coordinate, then with perspective X = ((halfW p0) r) + offW, r = 1 / p2 (1 where p2 is 0),
// else X = (halfW p0) + offW; Y alike. Terms, X and Y need room for n raised to a multiple
// of 8.
void ZQuadRowPositionsAvx2(const float* terms, int stride, float v, int n, bool perspective, float halfW, float halfH,
                           float offW, float offH, float* X, float* Y);

// Adds columns start .. end - 1 (start a multiple of 4) of two weight-first rows of `planes`
// planes (a's planes pa floats apart, b's pb): w = a0 b0, d = sum over the colour planes of
// |double(w (ak - bk))| in plane order; sum[x & 3] += d and weight[x & 3] += double(w).
void ZFomRowAvx2(double* sum, double* weight, const float* a, long pa, const float* b, long pb, int planes, int start,
                 int end);
