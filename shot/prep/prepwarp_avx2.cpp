/*
 * Projects n consecutive pixels of one row: x counts up from x0, each vector x * m + r + t is
 * divided by its third component, and the two quotients are multiplied by k if scaled is set.
 * Pixels go four at a time, and a scalar tail finishes the last n % 4 with the operations in the
 * same order.
 */
#include <immintrin.h>

#include <cstring>

#include "shot/prep/prepwarpkernels.h"

void ProjectRowAvx2(const double* m, const double* r, const double* t, double k, int scaled, int x0, int n, double* xy,
                    uint8_t* ok) {
    const __m256d m0 = _mm256_set1_pd(m[0]), m1 = _mm256_set1_pd(m[1]), m2 = _mm256_set1_pd(m[2]);
    const __m256d r0 = _mm256_set1_pd(r[0]), r1 = _mm256_set1_pd(r[1]), r2 = _mm256_set1_pd(r[2]);
    const __m256d t0 = _mm256_set1_pd(t[0]), t1 = _mm256_set1_pd(t[1]), t2 = _mm256_set1_pd(t[2]);
    const __m256d kk = _mm256_set1_pd(k), zero = _mm256_setzero_pd();
    const __m256d step = _mm256_setr_pd(0, 1, 2, 3);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        // x0 + i + lane is an int, so the double sum is exact.
        const __m256d x = _mm256_add_pd(_mm256_set1_pd(double(x0 + i)), step);
        const __m256d X = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, m0), r0), t0);
        const __m256d Y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, m1), r1), t1);
        const __m256d Z = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, m2), r2), t2);
        __m256d u = _mm256_div_pd(X, Z), v = _mm256_div_pd(Y, Z);
        if (scaled) {
            u = _mm256_mul_pd(u, kk);
            v = _mm256_mul_pd(v, kk);
        }
        // (u0 v0 u1 v1), (u2 v2 u3 v3)
        const __m256d lo = _mm256_unpacklo_pd(u, v), hi = _mm256_unpackhi_pd(u, v);
        // The unpacks work within 128-bit halves, so lo holds u0 v0 u2 v2; joining the low halves,
        // then the high ones, restores pixel order.
        _mm256_storeu_pd(xy + 2 * i, _mm256_permute2f128_pd(lo, hi, 0x20));
        _mm256_storeu_pd(xy + 2 * i + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
        // The ordered compare is false for a NaN, which gives flag 0. Quotients are stored
        // regardless, so ok decides whether xy means anything.
        const int positive = _mm256_movemask_pd(_mm256_cmp_pd(Z, zero, _CMP_GT_OQ));
        for (int j = 0; j < 4; ++j) ok[i + j] = uint8_t((positive >> j) & 1);
    }
    for (; i < n; ++i) {
        const double x = x0 + i;
        const double X = x * m[0] + r[0] + t[0], Y = x * m[1] + r[1] + t[1], Z = x * m[2] + r[2] + t[2];
        ok[i] = Z > 0 ? 1 : 0;
        xy[2 * i] = scaled ? X / Z * k : X / Z;
        xy[2 * i + 1] = scaled ? Y / Z * k : Y / Z;
    }
}
