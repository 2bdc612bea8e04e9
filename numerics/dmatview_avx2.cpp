#include "numerics/dmatview_avx2.h"

#include <immintrin.h>

#include <algorithm>

namespace {

// Lanes of a partial vector: the first n of four.
inline __m256i LaneMask(int64_t n) {
    return _mm256_setr_epi64x(n > 0 ? -1 : 0, n > 1 ? -1 : 0, n > 2 ? -1 : 0, n > 3 ? -1 : 0);
}

// R rows x NV vectors of four columns, the last vector masked to the panel's width.
template <int R, int NV>
void Panel(double* C, int64_t ldc, const double* A, int64_t ars, int64_t aks, const double* B, int64_t ldb, int64_t K,
           int64_t width, bool subtract, int64_t diag) {
    __m256d acc[R][NV];
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < NV; ++q) acc[r][q] = _mm256_setzero_pd();
    const __m256i tail = LaneMask(width - 4 * (NV - 1));
    for (int64_t k = 0; k < K; ++k) {
        const double* b = B + k * ldb;
        __m256d bv[NV];
        for (int q = 0; q < NV - 1; ++q) bv[q] = _mm256_loadu_pd(b + 4 * q);
        bv[NV - 1] = _mm256_maskload_pd(b + 4 * (NV - 1), tail);
        const double* a = A + k * aks;
        for (int r = 0; r < R; ++r) {
            const __m256d av = _mm256_broadcast_sd(a + r * ars);
            for (int q = 0; q < NV; ++q) acc[r][q] = _mm256_add_pd(acc[r][q], _mm256_mul_pd(av, bv[q]));
        }
    }
    alignas(32) double t[4 * NV];
    for (int r = 0; r < R; ++r) {
        for (int q = 0; q < NV; ++q) _mm256_store_pd(t + 4 * q, acc[r][q]);
        const int64_t n = std::min<int64_t>(width, diag == INT64_MAX ? width : std::max<int64_t>(r + diag, 0));
        double* c = C + r * ldc;
        if (subtract) {
            for (int64_t j = 0; j < n; ++j) c[j] = c[j] - t[j];
        } else {
            for (int64_t j = 0; j < n; ++j) c[j] = t[j];
        }
    }
}

using PanelFn = void (*)(double*, int64_t, const double*, int64_t, int64_t, const double*, int64_t, int64_t, int64_t,
                         bool, int64_t);

template <int R>
PanelFn PickPanel(int64_t nv) {
    switch (nv) {
        case 1: return Panel<R, 1>;
        case 2: return Panel<R, 2>;
        default: return Panel<R, 3>;
    }
}

PanelFn Pick(int64_t rows, int64_t nv) {
    switch (rows) {
        case 1: return PickPanel<1>(nv);
        case 2: return PickPanel<2>(nv);
        case 3: return PickPanel<3>(nv);
        default: return PickPanel<4>(nv);
    }
}

}  // namespace

void ProductPanelAvx2(double* C, int64_t ldc, const double* A, int64_t ars, int64_t aks, const double* B, int64_t ldb,
                      int64_t K, int64_t rows, int64_t width, bool subtract, int64_t diag) {
    // Panels of 12 columns outermost, so one panel of B is streamed from cache for every row group.
    for (int64_t j0 = 0; j0 < width; j0 += 12) {
        const int64_t w = std::min<int64_t>(12, width - j0);
        const int64_t nv = (w + 3) / 4;
        for (int64_t r0 = 0; r0 < rows; r0 += 4) {
            const int64_t rn = std::min<int64_t>(4, rows - r0);
            // Rows of a lower-triangle write that reach no column of this panel are skipped.
            if (diag != INT64_MAX && r0 + rn - 1 + diag <= j0) continue;
            const int64_t d = diag == INT64_MAX ? INT64_MAX : r0 + diag - j0;
            Pick(rn, nv)(C + r0 * ldc + j0, ldc, A + r0 * ars, ars, aks, B + j0, ldb, K, w, subtract, d);
        }
    }
}

void ColumnSumsAvx2(double* t, const double* A, int64_t lda, const double* b, int64_t bs, int64_t K, int64_t width) {
    for (int64_t j0 = 0; j0 < width; j0 += 32) {
        const int64_t w = std::min<int64_t>(32, width - j0);
        __m256d acc[8];
        __m256i mask[8];
        for (int q = 0; q < 8; ++q) {
            acc[q] = _mm256_setzero_pd();
            mask[q] = LaneMask(w - 4 * q);
        }
        const int64_t nv = (w + 3) / 4;
        for (int64_t i = 0; i < K; ++i) {
            const __m256d bv = _mm256_broadcast_sd(b + i * bs);
            const double* a = A + i * lda + j0;
            for (int q = 0; q < nv; ++q)
                acc[q] = _mm256_add_pd(acc[q], _mm256_mul_pd(_mm256_maskload_pd(a + 4 * q, mask[q]), bv));
        }
        for (int q = 0; q < nv; ++q) _mm256_maskstore_pd(t + j0 + 4 * q, mask[q], acc[q]);
    }
}
