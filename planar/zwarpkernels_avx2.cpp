/*
 * Computes warp positions eight pattern columns at a time and figure sums four columns at a time
 * with AVX2 instructions. ZQuadRowPositionsAvx2 supplies the positions that WarpRow samples;
 * ZFomRowAvx2 compares two rows and adds to lane sums that the caller carries from row to row.
 */
#include "planar/zwarpkernels.h"

#include <immintrin.h>

#include <cmath>
#include <cstddef>

void ZQuadRowPositionsAvx2(const float* terms, int stride, float v, int n, bool perspective, float halfW, float halfH,
                           float offW, float offH, float* X, float* Y) {
    const __m256 vv = _mm256_set1_ps(v);
    const __m256 hw = _mm256_set1_ps(halfW), hh = _mm256_set1_ps(halfH);
    const __m256 ow = _mm256_set1_ps(offW), oh = _mm256_set1_ps(offH);
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const int dims = perspective ? 3 : 2;
    for (int k = 0; k < n; k += 8) {
        __m256 p[3];
        for (int j = 0; j < dims; ++j) {
            const float* a = terms + ptrdiff_t(2 * j) * stride + k;
            // Multiply and add stay separate: a fused form would round once instead of twice and
            // could differ from the portable loop.
            p[j] = _mm256_add_ps(_mm256_loadu_ps(a), _mm256_mul_ps(vv, _mm256_loadu_ps(a + stride)));
        }
        __m256 x, y;
        if (perspective) {
            // Lanes where p[2] is 0 divide to infinity, and the blend then replaces them with 1.
            // The ordered comparison is false for NaN, like == in the portable code.
            const __m256 r = _mm256_blendv_ps(_mm256_div_ps(one, p[2]), one, _mm256_cmp_ps(p[2], zero, _CMP_EQ_OQ));
            x = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(hw, p[0]), r), ow);
            y = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(hh, p[1]), r), oh);
        } else {
            x = _mm256_add_ps(_mm256_mul_ps(hw, p[0]), ow);
            y = _mm256_add_ps(_mm256_mul_ps(hh, p[1]), oh);
        }
        _mm256_storeu_ps(X + k, x);
        _mm256_storeu_ps(Y + k, y);
    }
}

void ZFomRowAvx2(double* sum, double* weight, const float* a, long pa, const float* b, long pb, int planes, int start,
                 int end) {
    __m256d s = _mm256_loadu_pd(sum), w = _mm256_loadu_pd(weight);
    const __m256d sign = _mm256_set1_pd(-0.0);
    int x = start;
    // Lane k holds the columns with x & 3 == k because start is a multiple of 4. For start 8 and
    // end 22 this loop takes columns 8 to 19, and the scalar tail adds 20 and 21 to lanes 0 and 1.
    for (; x + 4 <= end; x += 4) {
        const __m128 wf = _mm_mul_ps(_mm_loadu_ps(a + x), _mm_loadu_ps(b + x));
        __m256d d = _mm256_setzero_pd();
        for (int k = 1; k < planes; ++k) {
            const __m128 t = _mm_mul_ps(wf, _mm_sub_ps(_mm_loadu_ps(a + k * pa + x), _mm_loadu_ps(b + k * pb + x)));
            d = _mm256_add_pd(d, _mm256_andnot_pd(sign, _mm256_cvtps_pd(t)));
        }
        s = _mm256_add_pd(s, d);
        w = _mm256_add_pd(w, _mm256_cvtps_pd(wf));
    }
    _mm256_storeu_pd(sum, s);
    _mm256_storeu_pd(weight, w);
    for (; x < end; ++x) {
        const float wx = a[x] * b[x];
        double d = 0;
        for (int k = 1; k < planes; ++k) d += std::fabs(double(wx * (a[k * pa + x] - b[k * pb + x])));
        sum[x & 3] += d;
        weight[x & 3] += double(wx);
    }
}
