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
    for (int i = 0; i < n; ++i) {
        if (!ok[i]) continue;
        int x0, y0;
        double fx, fy;
        if (!usable || !std::isfinite(x[i]) || !std::isfinite(y[i]) || !BilinearAxis(y[i], H, &y0, &fy) ||
            !BilinearAxis(x[i], W, &x0, &fx)) {
            rgb[i][0] = rgb[i][1] = rgb[i][2] = 0.0f;
            ok[i] = false;
            continue;
        }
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
        const __m256d blend =
            _mm256_add_pd(_mm256_mul_pd(top, _mm256_set1_pd(1 - fy)), _mm256_mul_pd(bottom, _mm256_set1_pd(fy)));
        _mm_storeu_ps(rgb[i], _mm256_cvtpd_ps(blend));
        alpha[i] = 255.0f;
    }
}
