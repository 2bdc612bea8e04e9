/*
 * Vector forms of the patch sampler and the windowed difference sum, each handling a 16-float row
 * as two registers of eight. To match the scalar results bit for bit they repeat the same
 * operations in the same order, so regrouping a sum in one form means regrouping it in the other.
 */
#include "patchkernels/subpixkernels_avx2.h"

#include <immintrin.h>

namespace {

// ((w00 s0[c] + w01 s0[c + 1]) + w10 s1[c]) + w11 s1[c + 1], as the baseline evaluates it.
inline __m256 Bilinear(__m256 w00, __m256 w01, __m256 w10, __m256 w11, __m256 a, __m256 a1, __m256 b, __m256 b1) {
    // Multiply and add stay separate: a fused form rounds once instead of twice and could differ
    // from the scalar result in the last bit.
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(w00, a), _mm256_mul_ps(w01, a1));
    return _mm256_add_ps(_mm256_add_ps(top, _mm256_mul_ps(w10, b)), _mm256_mul_ps(w11, b1));
}

}  // namespace

void SamplePatch16RowsAvx2(float* d, int64_t dRow, int64_t dPlane, const float* s, int64_t sRow, int64_t sPlane,
                           int channels, const float* w) {
    const __m256 w00 = _mm256_set1_ps(w[0]), w01 = _mm256_set1_ps(w[1]);
    const __m256 w10 = _mm256_set1_ps(w[2]), w11 = _mm256_set1_ps(w[3]);
    for (int ch = 0; ch < channels; ++ch) {
        const float* row = s + ch * sPlane;
        float* out = d + ch * dPlane;
        // Each source row is loaded once: the lower row of one output row is the upper of the next.
        __m256 a = _mm256_loadu_ps(row), a1 = _mm256_loadu_ps(row + 1);
        // The load at row + 9 ends at float 16, the seventeenth and last one the patch needs.
        __m256 c = _mm256_loadu_ps(row + 8), c1 = _mm256_loadu_ps(row + 9);
        for (int r = 0; r < 16; ++r) {
            // Stepping before the load makes b and e the lower row; with the row loaded ahead of
            // the loop, 17 rows are read.
            row += sRow;
            const __m256 b = _mm256_loadu_ps(row), b1 = _mm256_loadu_ps(row + 1);
            const __m256 e = _mm256_loadu_ps(row + 8), e1 = _mm256_loadu_ps(row + 9);
            _mm256_storeu_ps(out, Bilinear(w00, w01, w10, w11, a, a1, b, b1));
            _mm256_storeu_ps(out + 8, Bilinear(w00, w01, w10, w11, c, c1, e, e1));
            a = b, a1 = b1, c = e, c1 = e1;
            out += dRow;
        }
    }
}

double WindowedSad16RowsAvx2(const float* a, int64_t aRow, int64_t aPlane, const float* b, int64_t bRow, int64_t bPlane,
                             const float* w, int64_t wRow, int channels) {
    // Only the sign bit is set, so andnot with it clears the sign and gives the absolute value.
    const __m256 sign = _mm256_set1_ps(-0.0f);
    // One double lane per column: columns 0-3, 4-7, 8-11 and 12-15.
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    for (int r = 0; r < 16; ++r) {
        const __m256 wl = _mm256_loadu_ps(w + r * wRow), wh = _mm256_loadu_ps(w + r * wRow + 8);
        for (int ch = 0; ch < channels; ++ch) {
            const float* pa = a + r * aRow + ch * aPlane;
            const float* pb = b + r * bRow + ch * bPlane;
            const __m256 lo =
                _mm256_andnot_ps(sign, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(pa), _mm256_loadu_ps(pb)), wl));
            const __m256 hi = _mm256_andnot_ps(
                sign, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(pa + 8), _mm256_loadu_ps(pb + 8)), wh));
            // Widening comes after the float product and absolute value, as in the scalar loop;
            // widening earlier would change the rounding.
            s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm256_castps256_ps128(lo)));
            s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm256_extractf128_ps(lo, 1)));
            s2 = _mm256_add_pd(s2, _mm256_cvtps_pd(_mm256_castps256_ps128(hi)));
            s3 = _mm256_add_pd(s3, _mm256_cvtps_pd(_mm256_extractf128_ps(hi, 1)));
        }
    }
    // Lane l now holds columns l, l + 4, l + 8 and l + 12, the scalar t[l]. The next two steps add
    // lanes 0 and 2, lanes 1 and 3, then those two sums.
    const __m256d t = _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3));
    const __m128d u = _mm_add_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1));
    return _mm_cvtsd_f64(_mm_add_sd(u, _mm_unpackhi_pd(u, u)));
}
