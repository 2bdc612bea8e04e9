#include "numerics/dmatview_avx2.h"

#include <immintrin.h>

namespace {

// Local helpers rather than the standard library's templates: a template instantiated here,
// under this file's instruction-set flags, could be the copy the linker keeps for everyone.
inline int64_t Min(int64_t a, int64_t b) { return b < a ? b : a; }
inline int64_t Max(int64_t a, int64_t b) { return a < b ? b : a; }

// Lanes of a partial vector: the first n of four.
inline __m256i LaneMask(int64_t n) {
    return _mm256_setr_epi64x(n > 0 ? -1 : 0, n > 1 ? -1 : 0, n > 2 ? -1 : 0, n > 3 ? -1 : 0);
}

// Partial sums of one block of rows and columns, kept between blocks of k.
constexpr int64_t kRowBlock = 64;
constexpr int64_t kColBlock = 128;
constexpr int64_t kDepth = 16;

// R rows x NV vectors of four columns of t (row stride kColBlock), the last vector masked to
// the panel's width; sums over k < K are added to t, which starts from +0 when first.
template <int R, int NV, bool Masked>
void Panel(double* t, const double* A, int64_t ars, int64_t aks, const double* B, int64_t ldb, int64_t K, int64_t width,
           bool first) {
    __m256d acc[R][NV];
    const __m256i tail = LaneMask(width - 4 * (NV - 1));
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int q = 0; q < NV; ++q)
            acc[r][q] = first ? _mm256_setzero_pd() : _mm256_load_pd(t + r * kColBlock + 4 * q);
    for (int64_t k = 0; k < K; ++k) {
        const double* b = B + k * ldb;
        __m256d bv[NV];
#pragma GCC unroll 3
        for (int q = 0; q < NV - 1; ++q) bv[q] = _mm256_loadu_pd(b + 4 * q);
        bv[NV - 1] = Masked ? _mm256_maskload_pd(b + 4 * (NV - 1), tail) : _mm256_loadu_pd(b + 4 * (NV - 1));
        const double* a = A + k * aks;
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const __m256d av = _mm256_broadcast_sd(a + r * ars);
#pragma GCC unroll 3
            for (int q = 0; q < NV; ++q) acc[r][q] = _mm256_add_pd(acc[r][q], _mm256_mul_pd(av, bv[q]));
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int q = 0; q < NV; ++q) _mm256_store_pd(t + r * kColBlock + 4 * q, acc[r][q]);
}

using PanelFn = void (*)(double*, const double*, int64_t, int64_t, const double*, int64_t, int64_t, int64_t, bool);

template <int R>
PanelFn PickPanel(int64_t w) {
    switch (w) {
    case 4: return Panel<R, 1, false>;
    case 8: return Panel<R, 2, false>;
    case 12: return Panel<R, 3, false>;
    default: break;
    }
    switch ((w + 3) / 4) {
    case 1: return Panel<R, 1, true>;
    case 2: return Panel<R, 2, true>;
    default: return Panel<R, 3, true>;
    }
}

PanelFn Pick(int64_t rows, int64_t w) {
    switch (rows) {
    case 1: return PickPanel<1>(w);
    case 2: return PickPanel<2>(w);
    case 3: return PickPanel<3>(w);
    default: return PickPanel<4>(w);
    }
}

// One block of at most kRowBlock rows and kColBlock columns. k runs in slices of kDepth so the
// slice of B and of A stay in the first-level cache while every row group passes over them.
void ProductBlock(double* C, int64_t ldc, const double* A, int64_t ars, int64_t aks, const double* B, int64_t ldb,
                  int64_t K, int64_t rows, int64_t width, bool subtract, int64_t diag) {
    alignas(32) double t[kRowBlock * kColBlock];
    const bool lower = diag != INT64_MAX;
    for (int64_t k0 = 0; k0 < K || k0 == 0; k0 += kDepth) {
        const int64_t kn = Min(kDepth, K - k0);
        for (int64_t j0 = 0; j0 < width; j0 += 12) {
            const int64_t w = Min(12, width - j0);
            for (int64_t r0 = 0; r0 < rows; r0 += 4) {
                const int64_t rn = Min(4, rows - r0);
                // Row groups that write no column of this panel are skipped.
                if (lower && r0 + rn - 1 + diag <= j0) continue;
                Pick(rn, w)(t + r0 * kColBlock + j0, A + r0 * ars + k0 * aks, ars, aks, B + k0 * ldb + j0, ldb,
                            Max(kn, 0), w, k0 == 0);
            }
        }
        if (K <= 0) break;
    }
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t n = lower ? Min(width, Max(r + diag, 0)) : width;
        const double* s = t + r * kColBlock;
        double* c = C + r * ldc;
        if (subtract) {
            for (int64_t j = 0; j < n; ++j) c[j] = c[j] - s[j];
        } else {
            for (int64_t j = 0; j < n; ++j) c[j] = s[j];
        }
    }
}

}  // namespace

void ProductPanelAvx2(double* C, int64_t ldc, const double* A, int64_t ars, int64_t aks, const double* B, int64_t ldb,
                      int64_t K, int64_t rows, int64_t width, bool subtract, int64_t diag) {
    for (int64_t j0 = 0; j0 < width; j0 += kColBlock) {
        const int64_t w = Min(kColBlock, width - j0);
        for (int64_t r0 = 0; r0 < rows; r0 += kRowBlock) {
            const int64_t rn = Min(kRowBlock, rows - r0);
            const int64_t d = diag == INT64_MAX ? INT64_MAX : r0 + diag - j0;
            if (d != INT64_MAX && rn - 1 + d <= 0) continue;
            ProductBlock(C + r0 * ldc + j0, ldc, A + r0 * ars, ars, aks, B + j0, ldb, K, rn, w, subtract, d);
        }
    }
}

void ColumnSumsAvx2(double* t, const double* A, int64_t lda, const double* b, int64_t bs, int64_t K, int64_t width) {
    for (int64_t j0 = 0; j0 < width; j0 += 32) {
        const int64_t w = Min(32, width - j0);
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
