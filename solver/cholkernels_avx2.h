#pragma once
// AVX2 twins of the factorisations' block products (solver/cholkernels_avx2.cpp, built with its
// own instruction-set flags; called only when the feature word reports AVX2). Plain pointers
// only, so that no inline code of a shared header is compiled with those flags.

#include <cstdint>

// C[i][j] -= DVecDot(row i of A, row j of B, K) for i < rows, j < cols (j <= i when lower),
// with DVecDot's order of summation. packed, when not null, holds B as CholPackColumnsAvx2
// left it (32-byte aligned; used when CholPackedCountAvx2 is not 0).
void CholSubABtAvx2(double* C, int64_t ldc, const double* A, int64_t lda, const double* B, int64_t ldb,
                    const double* packed, int64_t rows, int64_t cols, int64_t K, bool lower);
// Doubles of a packed copy of rows x K values of B; 0 when products of that depth are not
// taken from one.
int64_t CholPackedCountAvx2(int64_t rows, int64_t K);
// Packs the rows of B (rows x K) for CholSubABtAvx2.
void CholPackColumnsAvx2(double* pack, const double* B, int64_t ldb, int64_t rows, int64_t K);
// C[i][j] = A[i][0] U[0][j] + A[i][1] U[1][j] + ... + A[i][j] U[j][j], summed in that order, for
// i < rows and j < n; U's lower triangle is not read.
void CholProductUpperAvx2(double* C, int64_t ldc, const double* A, int64_t lda, const double* U, int64_t ldu,
                          int64_t rows, int64_t n);
