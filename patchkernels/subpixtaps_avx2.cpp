#include "patchkernels/subpixtaps.h"

#include <immintrin.h>

void SumTapsRgb4Avx2(float* result, const float* rgb, int stride, const float* const* weights, int n) {
    // A sample's (r, g, b, unused) in the four lanes of one register: each lane the scalar
    // channel's own products and sums, in the same order.
    __m256d sum[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    const float* taps[4] = {rgb, rgb + stride, rgb + 2 * stride, rgb + 3 * stride};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) {
            const __m256d w = _mm256_set1_pd(double(weights[k][i]));
            sum[k] = _mm256_add_pd(sum[k], _mm256_mul_pd(w, _mm256_cvtps_pd(_mm_loadu_ps(taps[k] + 3 * i))));
        }
    for (int k = 0; k < 4; ++k) {
        alignas(32) double v[4];
        _mm256_store_pd(v, sum[k]);
        for (int c = 0; c < 3; ++c) result[3 * k + c] = float(v[c] < 0 ? 0 : v[c]);
    }
}
