#pragma once
// Singular value decomposition A = U diag(w) transpose(V) of an m x n matrix (Householder
// bidiagonalisation, then implicit-shift QR on the bidiagonal form). a holds A on entry and U
// on return; w (n) is left non-negative and unsorted; V is n x n. Both routines return -1 on
// success and otherwise the index of the singular value that did not converge in 100
// iterations; a size below 1 gives 0. The column-major one also returns 999999 when cancelled.
// A matrix whose largest entry lies outside [2^-256, 2^256] is decomposed at an exact power
// of two of its scale, so very small or very large entries converge like any others.

#include <atomic>
#include <cstdint>

// Row-major: element (i, j) at i * n + j in a and in V. work is n doubles, or null to have
// the routine allocate its own.
int SvdDecompose(double* a, double* V, int m, int n, double* w, double* work);
// The same with work given, where only row `row` of U is wanted (a solve whose right-hand
// side has one non-zero entry): that row of a comes out bit for bit as SvdDecompose's, the
// other rows are left part-way; w and V are SvdDecompose's.
int SvdDecomposeRow(double* a, double* V, int m, int n, double* w, double* work, int row);

// Column-major with leading dimension m for a and V: element (i, j) at i + m * j; square
// matrices only (m = n; other shapes give 0). Column operations run through the array kernels. The cancel flag (may be
// null) is polled between columns and singular values when m * n is at least 160000.
int SvdDecomposeCol(double* a, double* V, int m, int n, double* w, const std::atomic<int>* cancel);

// a * sqrt(1 + (b/a)^2) when |a| > |b|, a when b is 0, else b * sqrt(1 + (a/b)^2): the
// length, with the sign of the argument of larger magnitude.
double SvdHypot(double a, double b);
// -|a| when b < 0, else |a| (so b = -0 and NaN give |a|).
double SvdSign(double a, double b);

// The status the column-major routine returns when its cancel flag stopped it.
inline constexpr int kSvdCancelled = 999999;
