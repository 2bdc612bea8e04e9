/*
 * Splits one dot product over several calls without changing the order of its additions, and
 * applies the column updates of a back substitution. DotRunSteps adds whole 16-element steps to
 * the sums held in each DotRun; DotRunFinish continues from a copy of those sums, adds the rest of
 * the row and folds them to one number. BackSubSteps shares no state with these two.
 */
#include "solver/cholsolve_avx.h"

#include <immintrin.h>

namespace {

// Multiply and add stay separately rounded, and block 0 enters A before block 2; a fused or
// reordered sum could give other last bits.
inline void Step(__m256d& A, __m256d& B, const double* a, const double* x) {
    const __m256d p0 = _mm256_mul_pd(_mm256_loadu_pd(a), _mm256_loadu_pd(x));
    const __m256d p1 = _mm256_mul_pd(_mm256_loadu_pd(a + 4), _mm256_loadu_pd(x + 4));
    const __m256d p2 = _mm256_mul_pd(_mm256_loadu_pd(a + 8), _mm256_loadu_pd(x + 8));
    const __m256d p3 = _mm256_mul_pd(_mm256_loadu_pd(a + 12), _mm256_loadu_pd(x + 12));
    A = _mm256_add_pd(_mm256_add_pd(A, p0), p2);
    B = _mm256_add_pd(_mm256_add_pd(B, p1), p3);
}

}  // namespace

void DotRunSteps(DotRun* runs, const double* A, int64_t lda, int64_t rows, const double* x, int64_t c0, int64_t c1) {
    for (int64_t r = 0; r < rows; ++r) {
        const double* a = A + r * lda;
        // These aligned loads rely on DotRun's 32-byte alignment; A and x may lie anywhere.
        __m256d sa = _mm256_load_pd(runs[r].a), sb = _mm256_load_pd(runs[r].b);
        for (int64_t i = c0; i + 16 <= c1; i += 16) Step(sa, sb, a + i, x + i);
        _mm256_store_pd(runs[r].a, sa);
        _mm256_store_pd(runs[r].b, sb);
    }
}

double DotRunFinish(const DotRun& run, const double* a, const double* x, int64_t c, int64_t n) {
    if (n < 1) return 0.0;
    __m256d A = _mm256_load_pd(run.a), B = _mm256_load_pd(run.b);
    int64_t i = c;
    // With c = 16 and n = 23 this loop adds nothing, the next takes elements 16 to 19, the pair 20
    // and 21, the single 22.
    for (; i + 16 <= n; i += 16) Step(A, B, a + i, x + i);
    __m256d S = _mm256_add_pd(B, A);
    for (; i + 4 <= n; i += 4) S = _mm256_add_pd(S, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(x + i)));
    __m128d L = _mm256_castpd256_pd128(S);
    if (n - i >= 2) {
        L = _mm_add_pd(L, _mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(x + i)));
        i += 2;
    }
    const __m128d h = _mm_add_pd(_mm256_extractf128_pd(S, 1), L);
    double r = _mm_cvtsd_f64(h) + _mm_cvtsd_f64(_mm_unpackhi_pd(h, h));
    if (i < n) r = r + a[i] * x[i];
    return r;
}

void BackSubSteps(double* t, const double* L, int64_t ldl, int64_t k0, int64_t k1, int64_t j0, int64_t j1) {
    int64_t k = k0;
    for (; k + 16 <= k1; k += 16) {
        __m256d v0 = _mm256_loadu_pd(t + k), v1 = _mm256_loadu_pd(t + k + 4);
        __m256d v2 = _mm256_loadu_pd(t + k + 8), v3 = _mm256_loadu_pd(t + k + 12);
        // t[j] is read from memory while t[k] waits in registers, so the two ranges must not
        // overlap and t[j] must already be final.
        for (int64_t j = j1 - 1; j >= j0; --j) {
            const double* r = L + j * ldl + k;
            const __m256d s = _mm256_set1_pd(-t[j]);
            v0 = _mm256_add_pd(_mm256_mul_pd(s, _mm256_loadu_pd(r)), v0);
            v1 = _mm256_add_pd(_mm256_mul_pd(s, _mm256_loadu_pd(r + 4)), v1);
            v2 = _mm256_add_pd(_mm256_mul_pd(s, _mm256_loadu_pd(r + 8)), v2);
            v3 = _mm256_add_pd(_mm256_mul_pd(s, _mm256_loadu_pd(r + 12)), v3);
        }
        _mm256_storeu_pd(t + k, v0);
        _mm256_storeu_pd(t + k + 4, v1);
        _mm256_storeu_pd(t + k + 8, v2);
        _mm256_storeu_pd(t + k + 12, v3);
    }
    for (; k < k1; ++k) {
        double v = t[k];
        for (int64_t j = j1 - 1; j >= j0; --j) v = (-t[j] * L[j * ldl + k]) + v;
        t[k] = v;
    }
}
