/*
 * Handles four positions per step in AVX2 doubles and hands the zero to three left over to the
 * scalar forms. Multiply and add stay separate, in the scalar order, because a fused multiply-add
 * rounds once instead of twice and could change the last bit.
 */
#include <immintrin.h>

#include <limits>

#include "plugin/lensmapstaging.h"

namespace lensmapstaging {

void Avx2ToLens(int32_t n, const float* x, const float* y, float rowY, const QuarvelinLib::AxisTransform& t,
                double scale, double* px, double* py) {
    const __m256d xs = _mm256_set1_pd(t.xScale), xo = _mm256_set1_pd(t.xOffset);
    const __m256d ys = _mm256_set1_pd(t.yScale), yo = _mm256_set1_pd(t.yOffset), s = _mm256_set1_pd(scale);
    const __m256d row = _mm256_set1_pd(double(rowY));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d vx = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
        const __m256d vy = y ? _mm256_cvtps_pd(_mm_loadu_ps(y + i)) : row;
        _mm256_storeu_pd(px + i, _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(xs, vx), xo), s));
        _mm256_storeu_pd(py + i, _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(ys, vy), yo), s));
    }
    // For n = 10 the loop stops at i = 8 and two positions remain. A null y is passed on as null,
    // or rowY would be ignored.
    ToLens(n - i, x + i, y ? y + i : nullptr, rowY, t, scale, px + i, py + i);
}

void Avx2FromLens(int32_t n, const double* qx, const double* qy, const uint8_t* ok,
                  const QuarvelinLib::AxisTransform& t, double scale, float* outX, float* outY) {
    const __m256d xs = _mm256_set1_pd(t.xScale), xo = _mm256_set1_pd(t.xOffset);
    const __m256d ys = _mm256_set1_pd(t.yScale), yo = _mm256_set1_pd(t.yOffset), s = _mm256_set1_pd(scale);
    const __m128 nan = _mm_set1_ps(std::numeric_limits<float>::quiet_NaN());
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        int32_t okBytes;
        __builtin_memcpy(&okBytes, ok + i, 4);
        // 0 or 1 per byte -> all ones or all zeros per float lane
        const __m128i bytes = _mm_cvtsi32_si128(okBytes);
        // Flags 1, 0, 1, 1 become lanes -1, 0, -1, -1. Zero extension keeps bytes of 128 and up
        // positive, so a nonzero flag passes as in the scalar form.
        const __m128 pass = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_cvtepu8_epi32(bytes), _mm_setzero_si128()));
        const __m128 fx =
            _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(xs, _mm256_mul_pd(_mm256_loadu_pd(qx + i), s)), xo));
        const __m128 fy =
            _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(ys, _mm256_mul_pd(_mm256_loadu_pd(qy + i), s)), yo));
        // Failed positions are computed too; the blend then replaces them with NaN.
        _mm_storeu_ps(outX + i, _mm_blendv_ps(nan, fx, pass));
        _mm_storeu_ps(outY + i, _mm_blendv_ps(nan, fy, pass));
    }
    FromLens(n - i, qx + i, qy + i, ok + i, t, scale, outX + i, outY + i);
}

}  // namespace lensmapstaging
