#pragma once
// Kernels over plain caller-owned arrays of doubles and bytes: any alignment, a count below 1
// touches nothing. Each product is rounded before it is added (never fused), so the
// element-wise kernels equal a plain loop over the formula; DVecDot sums in the fixed order
// of four-lane vector code, so any faster twin of it gives the same bits.

#include <cstdint>

// a[i] = 0.
void DVecZero(double* a, int64_t n);
// a[i] = 0 for large blocks, with cache-bypassing stores where the block allows them.
void DVecZeroStream(double* a, int64_t n);
// a[i] = a[i] + b[i]; a[i] = a[i] - b[i].
void DVecAdd(double* a, const double* b, int64_t n);
void DVecSub(double* a, const double* b, int64_t n);
// out[i] = s * b[i].
void DVecScaleCopy(double* out, double s, const double* b, int64_t n);
// a[i] = s * a[i].
void DVecScale(double* a, double s, int64_t n);
// a[i] = (s * b[i]) + a[i].
void DVecAxpy(double* a, double s, const double* b, int64_t n);
// Sum of a[i] * b[i]; 0.0 for n < 1. Two four-lane accumulators take blocks 0, 2 and 1, 3 of
// each 16 elements, then further blocks of four, a pair into lanes 0 and 1, and a single last.
double DVecDot(const double* a, const double* b, int64_t n);
// Plane rotation from the old values: p[i] = (s * q[i]) + (c * p[i]), q[i] = (c * q[i]) - (s * p[i]).
void DVecRotate(double* p, double* q, double c, double s, int32_t n);
// 1 when the n bytes are equal (also for n = 0), else 0.
int MemEqual(const void* a, const void* b, int32_t n);
