#include <cmath>
#include <cstddef>

#include <immintrin.h>

#include "reproject/texsample.h"
#include "reproject/texsampleaxis.h"

void BilinearRunAvx2(const MTGFrameSource& src, int n, const double* x, const double* y, bool* ok, float (*rgb)[4],
                     float* alpha) {
    const int W = src.width, H = src.height;
    const bool usable = src.image && src.rows && W >= 1 && H >= 1;
    const int next = W > 1 ? 3 : 0;  // a one-pixel-wide frame repeats its column
    // A pixel's three floats and a fourth that is not used: read with the pixel where the
    // frame goes on past it, else left out of the read.
    const __m128i three = _mm_setr_epi32(-1, -1, -1, 0);
    const float* end = usable ? src.rows + size_t(H - 1) * src.rowFloats + 3 * size_t(W) : nullptr;
    auto blend = [&](int i, int x0, int y0, double fx, double fy) {
        const int y1 = y0 + 1 < H ? y0 + 1 : H - 1;
        const float* r0 = src.rows + size_t(y0) * src.rowFloats + 3 * size_t(x0);
        const float* r1 = src.rows + size_t(y1) * src.rowFloats + 3 * size_t(x0);
        const bool room = r1 + next + 4 <= end;
        auto pixel = [&](const float* p) {
            return _mm256_cvtps_pd(room ? _mm_loadu_ps(p) : _mm_maskload_ps(p, three));
        };
        const __m256d gx = _mm256_set1_pd(1 - fx), hx = _mm256_set1_pd(fx);
        const __m256d top = _mm256_add_pd(_mm256_mul_pd(gx, pixel(r0)), _mm256_mul_pd(hx, pixel(r0 + next)));
        const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(gx, pixel(r1)), _mm256_mul_pd(hx, pixel(r1 + next)));
        const __m256d sum =
            _mm256_add_pd(_mm256_mul_pd(top, _mm256_set1_pd(1 - fy)), _mm256_mul_pd(bottom, _mm256_set1_pd(fy)));
        _mm_storeu_ps(rgb[i], _mm256_cvtpd_ps(sum));
        alpha[i] = 255.0f;
    };
    auto one = [&](int i) {
        if (!ok[i]) return;
        int x0, y0;
        double fx, fy;
        if (!usable || !std::isfinite(x[i]) || !std::isfinite(y[i]) || !BilinearAxis(y[i], H, &y0, &fy) ||
            !BilinearAxis(x[i], W, &x0, &fx)) {
            rgb[i][0] = rgb[i][1] = rgb[i][2] = 0.0f;
            ok[i] = false;
            return;
        }
        blend(i, x0, y0, fx, fy);
    };
    // Four points at a time whose bases lie inside, away from the last row and column: there
    // the base is the floor and the fraction what is left, as BilinearAxis gives them.
    const __m256d lastX = _mm256_set1_pd(double(W - 2)), lastY = _mm256_set1_pd(double(H - 2));
    const __m256d zero = _mm256_setzero_pd();
    int i = 0;
    if (usable)
        for (; i + 4 <= n; i += 4) {
            const __m256d px = _mm256_loadu_pd(x + i), py = _mm256_loadu_pd(y + i);
            const __m256d bx = _mm256_floor_pd(px), by = _mm256_floor_pd(py);
            const __m256d in =
                _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(bx, zero, _CMP_GE_OQ), _mm256_cmp_pd(bx, lastX, _CMP_LE_OQ)),
                              _mm256_and_pd(_mm256_cmp_pd(by, zero, _CMP_GE_OQ), _mm256_cmp_pd(by, lastY, _CMP_LE_OQ)));
            if (_mm256_movemask_pd(in) != 15) {
                for (int l = 0; l < 4; ++l) one(i + l);
                continue;
            }
            alignas(32) double fx[4], fy[4];
            alignas(16) int ix[4], iy[4];
            _mm256_store_pd(fx, _mm256_sub_pd(px, bx));
            _mm256_store_pd(fy, _mm256_sub_pd(py, by));
            _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm256_cvttpd_epi32(bx));
            _mm_store_si128(reinterpret_cast<__m128i*>(iy), _mm256_cvttpd_epi32(by));
            for (int l = 0; l < 4; ++l)
                if (ok[i + l]) blend(i + l, ix[l], iy[l], fx[l], fy[l]);
        }
    for (; i < n; ++i) one(i);
}
