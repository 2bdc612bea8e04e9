#pragma once
// AVX2 twins of the block products' inner work (numerics/dmatview_avx2.cpp, built with its
// own instruction-set flags; called only when the feature word reports AVX2). They give the
// bits of the plain loops: every element sums its products in the order of k, from +0.

#include <cstdint>

// For r < rows and j < width, s = sum over k < K of A(r, k) B[k][j] with A(r, k) at
// A[r * ars + k * aks] and B[k][j] at B[k * ldb + j]; C[r * ldc + j] = s, or -= s when
// subtract. Row r writes only its columns j < r + diag (all when diag is INT64_MAX).
void ProductPanelAvx2(double* C, int64_t ldc, const double* A, int64_t ars, int64_t aks, const double* B, int64_t ldb,
                      int64_t K, int64_t rows, int64_t width, bool subtract, int64_t diag);
// t[j] = sum over i < K of A[i * lda + j] b[i * bs] for j < width.
void ColumnSumsAvx2(double* t, const double* A, int64_t lda, const double* b, int64_t bs, int64_t K, int64_t width);
