/*
 * Does the work of LocateSpanTexels four columns at a time with AVX2. Each lane repeats the
 * baseline's operations in the baseline's order, so a change to the arithmetic in one routine must
 * be made in the other to keep their results identical. It must run only on a processor with AVX2,
 * which TexLocateKernelsForCpu checks.
 */
#include "reproject/texlocate.h"

#include <cmath>

#include <immintrin.h>

void LocateSpanTexelsAvx2(const TexSpanTerms& k, int first, int n, bool distances, const TexSpanPoints& out) {
    const __m256d ax = _mm256_set1_pd(k.ax), cy = _mm256_set1_pd(k.cy), rowS = _mm256_set1_pd(k.rowS);
    const __m256d rowT = _mm256_set1_pd(k.rowT), by = _mm256_set1_pd(k.by), det = _mm256_set1_pd(k.det);
    const __m256d focal = _mm256_set1_pd(k.focal), focalY = _mm256_set1_pd(k.focalY), e = _mm256_set1_pd(k.offset);
    const __m256d one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd();
    const __m256d width = _mm256_set1_pd(k.width), height = _mm256_set1_pd(k.height);
    // Negative zero has only the sign bit set: xor with it negates a lane, and andnot clears the
    // sign to leave the magnitude.
    const __m256d sign = _mm256_set1_pd(-0.0), infinity = _mm256_set1_pd(HUGE_VAL);
    const __m256d steps = _mm256_setr_pd(0, 1, 2, 3);
    double* p[3] = {out.px, out.py, out.pz};
    // Each step writes four entries whatever remains: n = 5 fills entries 0 to 7, so the arrays
    // need room for 8.
    for (int i = 0; i < n; i += 4) {
        // Whole columns below 2^31: adding 0..3 to their double is exact.
        const __m256d rx = _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(double(first + i)), steps), ax);
        // Multiplication and subtraction stay separate instructions here and below. A fused one
        // rounds once instead of twice and could differ from the baseline in the last bit.
        const __m256d s = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(rx, cy), rowS), det);
        const __m256d t = _mm256_div_pd(_mm256_sub_pd(rowT, _mm256_mul_pd(rx, by)), det);
        __m256d q[3];
        for (int c = 0; c < 3; ++c) {
            q[c] = _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(k.a[c]), _mm256_mul_pd(s, _mm256_set1_pd(k.e[c]))),
                                 _mm256_mul_pd(t, _mm256_set1_pd(k.f[c])));
            _mm256_storeu_pd(p[c] + i, q[c]);
        }
        // The squares are added x and y first, then z, as in the baseline; another grouping could
        // round differently.
        const __m256d square = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(q[0], q[0]), _mm256_mul_pd(q[1], q[1])),
                                             _mm256_mul_pd(q[2], q[2]));
        const __m256d d = _mm256_xor_pd(q[2], sign), de = _mm256_add_pd(d, e);
        const __m256d u = _mm256_div_pd(_mm256_mul_pd(focal, q[0]), d);
        const __m256d w = _mm256_div_pd(_mm256_mul_pd(focalY, q[1]), de);
        // The comparisons are ordered, so a NaN in a tested value makes that test false and drops
        // the lane. Infinite u or w fails the strict comparison with infinity.
        const __m256d in =
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(square, zero, _CMP_GT_OQ), _mm256_cmp_pd(d, zero, _CMP_GT_OQ)),
                          _mm256_and_pd(_mm256_cmp_pd(de, zero, _CMP_GT_OQ),
                                        _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, u), infinity, _CMP_LT_OQ),
                                                      _mm256_cmp_pd(_mm256_andnot_pd(sign, w), infinity, _CMP_LT_OQ))));
        _mm256_storeu_pd(out.distance + i, distances ? _mm256_sqrt_pd(square) : square);
        _mm256_storeu_pd(out.u + i, u);
        _mm256_storeu_pd(out.w + i, w);
        _mm256_storeu_pd(out.sx + i,
                         _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(u, one), half), width), half));
        _mm256_storeu_pd(out.sy + i,
                         _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(w, one), half), height), half));
        const int mask = _mm256_movemask_pd(in);
        // Lane l is bit l of the mask: a mask of 5 sets ok for entries i and i + 2 and clears the
        // other two.
        for (int l = 0; l < 4; ++l) out.ok[i + l] = (mask >> l) & 1;
    }
}
