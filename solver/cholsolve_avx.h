#pragma once
// DVecDot taken in pieces (solver/cholsolve_avx.cpp, built with the AVX flags the array kernels
// have): its two running sums after whole 16-element steps are kept between calls, so a row's
// dot product can be summed as its columns become known and still give DVecDot's bits.

#include <cstdint>

struct alignas(32) DotRun {
    double a[4] = {0.0, 0.0, 0.0, 0.0};  // blocks 0 and 2 of each 16 elements
    double b[4] = {0.0, 0.0, 0.0, 0.0};  // blocks 1 and 3
};

// For r < rows: runs[r] takes the 16-element steps of row r of A (row stride lda) times x over
// columns c0 .. c1 - 1; c1 - c0 is a multiple of 16.
void DotRunSteps(DotRun* runs, const double* A, int64_t lda, int64_t rows, const double* x, int64_t c0, int64_t c1);
// DVecDot(a, x, n) from a run over the first c columns (c a multiple of 16, at most n): the
// remaining whole steps, then DVecDot's blocks of four, pair, fold and single.
double DotRunFinish(const DotRun& run, const double* a, const double* x, int64_t c, int64_t n);
// t[k] = (-t[j] * L[j][k]) + t[k] for k0 <= k < k1, for j = j1 - 1 down to j0 in turn (L's row
// stride ldl): the updates DVecAxpy gives those elements in a back substitution.
void BackSubSteps(double* t, const double* L, int64_t ldl, int64_t k0, int64_t k1, int64_t j0, int64_t j1);
