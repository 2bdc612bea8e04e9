// The hot double and fill kernels in 256-bit AVX, the baseline the core always has:
// 16 elements a step, then 4, then the scalar rest, each element by the written formula.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "numerics/arraykernels.h"

namespace {

// Tests the low five address bits. Stepping a double pointer element by element meets such a
// boundary after at most three steps, provided the pointer is itself a multiple of 8.
inline bool Aligned32(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31) == 0; }

}  // namespace

void DVecZero(double* a, int64_t n) {
    int64_t i = 0;
    // The aligned stores below fault on any other address, so single elements go first. An address
    // that is 8 past a boundary takes three of them; if n runs out here, the later loops do
    // nothing.
    for (; i < n && !Aligned32(a + i); ++i) a[i] = 0.0;
    const __m256d z = _mm256_setzero_pd();
    for (; i + 16 <= n; i += 16) {
        _mm256_store_pd(a + i, z);
        _mm256_store_pd(a + i + 4, z);
        _mm256_store_pd(a + i + 8, z);
        _mm256_store_pd(a + i + 12, z);
    }
    for (; i + 4 <= n; i += 4) _mm256_store_pd(a + i, z);
    for (; i < n; ++i) a[i] = 0.0;
}

void DVecZeroStream(double* a, int64_t n) {
    const __m256d z = _mm256_setzero_pd();
    int64_t i = 0;
    // Streaming stores need 32-byte alignment, which a matrix's malloc'd block need not have.
    for (; i < n && !Aligned32(a + i); ++i) a[i] = 0.0;
    // These stores bypass the cache, which suits a large block that will not be read again at
    // once.
    for (; i + 4 <= n; i += 4) _mm256_stream_pd(a + i, z);
    for (; i < n; ++i) a[i] = 0.0;
    // Streaming stores are weakly ordered. The fence makes them visible before any later store,
    // such as a flag that tells another thread the block is ready.
    _mm_sfence();
}

void DVecCopy(double* dst, const double* src, int32_t n) {
    int64_t i = 0;
    // Blocks go upwards and each is loaded whole before it is stored, so an overlap with dst below
    // src still copies correctly. With dst above src inside its range, later loads could read
    // values already overwritten.
    for (; i + 16 <= n; i += 16) {
        const __m256d x0 = _mm256_loadu_pd(src + i), x1 = _mm256_loadu_pd(src + i + 4);
        const __m256d x2 = _mm256_loadu_pd(src + i + 8), x3 = _mm256_loadu_pd(src + i + 12);
        _mm256_storeu_pd(dst + i, x0);
        _mm256_storeu_pd(dst + i + 4, x1);
        _mm256_storeu_pd(dst + i + 8, x2);
        _mm256_storeu_pd(dst + i + 12, x3);
    }
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(dst + i, _mm256_loadu_pd(src + i));
    for (; i < n; ++i) dst[i] = src[i];
}

// Element-wise double kernels: F gives one 4-lane block from its inputs; a 16-step loads all
// its blocks before it stores any, so no load waits behind a store that might alias it.
template <class F>
inline void DVecLoop(double* out, const double* a, const double* b, int64_t n, F f) {
    // Head and tail elements are broadcast through the same f and only lane 0 is stored, so an
    // element's result does not depend on which loop reaches it. The inputs may sit at any offset
    // from out, hence the unaligned loads.
    int64_t i = 0;
    // Single elements up to the output's 32-byte boundary, so that no store splits a cache line.
    for (; i < n && !Aligned32(out + i); ++i)
        _mm_store_sd(out + i, _mm256_castpd256_pd128(f(_mm256_set1_pd(a[i]), _mm256_set1_pd(b[i]))));
    for (; i + 16 <= n; i += 16) {
        __m256d r[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) r[k] = f(_mm256_loadu_pd(a + i + 4 * k), _mm256_loadu_pd(b + i + 4 * k));
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) _mm256_storeu_pd(out + i + 4 * k, r[k]);
    }
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, f(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
    for (; i < n; ++i) _mm_store_sd(out + i, _mm256_castpd256_pd128(f(_mm256_set1_pd(a[i]), _mm256_set1_pd(b[i]))));
}

void DVecAdd(double* a, const double* b, int64_t n) {
    // Here a is both output and first input. That works because an index is read before it is
    // written and is not read again afterwards.
    DVecLoop(a, a, b, n, [](__m256d x, __m256d y) { return _mm256_add_pd(x, y); });
}

void DVecSub(double* a, const double* b, int64_t n) {
    DVecLoop(a, a, b, n, [](__m256d x, __m256d y) { return _mm256_sub_pd(x, y); });
}

void DVecScaleCopy(double* out, double s, const double* b, int64_t n) {
    const __m256d vs = _mm256_set1_pd(s);
    // Only the second argument is used; b is passed twice just to fill both inputs of the loop.
    DVecLoop(out, b, b, n, [vs](__m256d, __m256d y) { return _mm256_mul_pd(vs, y); });
}

void DVecScale(double* a, double s, int64_t n) {
    const __m256d vs = _mm256_set1_pd(s);
    DVecLoop(a, a, a, n, [vs](__m256d x, __m256d) { return _mm256_mul_pd(vs, x); });
}

void DVecAxpy(double* a, double s, const double* b, int64_t n) {
    const __m256d vs = _mm256_set1_pd(s);
    DVecLoop(a, a, b, n, [vs](__m256d x, __m256d y) { return _mm256_add_pd(_mm256_mul_pd(vs, y), x); });
}

void DVecAxpy3(double* a, double s0, const double* b0, double s1, const double* b1, double s2, const double* b2,
               int64_t n) {
    // Gives what three DVecAxpy calls in turn would give when no b overlaps a, but loads and
    // stores a once. The sum runs ((a + s0 b0) + s1 b1) + s2 b2, and that order fixes the
    // rounding.
    const __m256d v0 = _mm256_set1_pd(s0), v1 = _mm256_set1_pd(s1), v2 = _mm256_set1_pd(s2);
    auto step = [&](int64_t i) {
        __m256d x = _mm256_add_pd(_mm256_mul_pd(v0, _mm256_loadu_pd(b0 + i)), _mm256_loadu_pd(a + i));
        x = _mm256_add_pd(_mm256_mul_pd(v1, _mm256_loadu_pd(b1 + i)), x);
        _mm256_storeu_pd(a + i, _mm256_add_pd(_mm256_mul_pd(v2, _mm256_loadu_pd(b2 + i)), x));
    };
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) step(i), step(i + 4);
    for (; i + 4 <= n; i += 4) step(i);
    // The same nesting as step, so the tail elements round as the vector ones do.
    for (; i < n; ++i) a[i] = (s2 * b2[i]) + ((s1 * b1[i]) + ((s0 * b0[i]) + a[i]));
}

double DVecDot(const double* a, const double* b, int64_t n) {
    if (n < 1) return 0.0;
    // The order of the additions decides the last bits of the result, so regrouping them changes
    // what callers get. Within a 16-step, A takes elements 0-3 and then 8-11, and B takes 4-7 and
    // then 12-15.
    __m256d A = _mm256_setzero_pd(), B = _mm256_setzero_pd();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256d p0 = _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i));
        const __m256d p1 = _mm256_mul_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4));
        const __m256d p2 = _mm256_mul_pd(_mm256_loadu_pd(a + i + 8), _mm256_loadu_pd(b + i + 8));
        const __m256d p3 = _mm256_mul_pd(_mm256_loadu_pd(a + i + 12), _mm256_loadu_pd(b + i + 12));
        A = _mm256_add_pd(_mm256_add_pd(A, p0), p2);
        B = _mm256_add_pd(_mm256_add_pd(B, p1), p3);
    }
    // From here the rest shrinks by 4, 2 and 1. For n = 23, one 16-step leaves i at 16, one 4-step
    // takes 16-19, the pair takes 20 and 21, and the scalar line takes 22.
    __m256d S = _mm256_add_pd(B, A);
    for (; i + 4 <= n; i += 4) S = _mm256_add_pd(S, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
    // L is a copy of S's low half. The pair adds into L alone, so S still holds the untouched high
    // half for the fold below.
    __m128d L = _mm256_castpd256_pd128(S);
    if (n - i >= 2) {
        L = _mm_add_pd(L, _mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
        i += 2;
    }
    // Folds four lanes to two, (S2 + L0, S3 + L1), and then adds those two together.
    const __m128d x = _mm_add_pd(_mm256_extractf128_pd(S, 1), L);
    double r = _mm_cvtsd_f64(x) + _mm_cvtsd_f64(_mm_unpackhi_pd(x, x));
    if (i < n) r = r + a[i] * b[i];
    return r;
}

void DVecRotate(double* p, double* q, double c, double s, int32_t n) {
    // The pair (p, q) becomes (c p + s q, c q - s p). With c = 0 and s = 1, p takes the old q and
    // q takes the negated old p.
    const __m256d vc = _mm256_set1_pd(c), vs = _mm256_set1_pd(s);
    int64_t i = 0;
    const auto one = [&](int64_t j) {
        // Both old values are read first, because q's formula needs p as it was before the store.
        const double x = p[j], y = q[j];
        p[j] = (s * y) + (c * x);
        q[j] = (c * y) - (s * x);
    };
    // Single elements up to p's 32-byte boundary, so that its stores do not split cache lines.
    for (; i < n && !Aligned32(p + i); ++i) one(i);
    for (; i + 16 <= n; i += 16) {
        __m256d x[4], y[4];
#pragma GCC unroll 4
        // All eight registers are filled before the first store, since q's update uses the old p.
        for (int k = 0; k < 4; ++k) {
            x[k] = _mm256_loadu_pd(p + i + 4 * k);
            y[k] = _mm256_loadu_pd(q + i + 4 * k);
        }
        // All of p's stores, then all of q's: when q is not on a 32-byte boundary its split stores
        // come in a run, which costs far less than split stores interleaved with whole ones.
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            _mm256_storeu_pd(p + i + 4 * k, _mm256_add_pd(_mm256_mul_pd(vs, y[k]), _mm256_mul_pd(vc, x[k])));
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            _mm256_storeu_pd(q + i + 4 * k, _mm256_sub_pd(_mm256_mul_pd(vc, y[k]), _mm256_mul_pd(vs, x[k])));
    }
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(p + i), y = _mm256_loadu_pd(q + i);
        _mm256_storeu_pd(p + i, _mm256_add_pd(_mm256_mul_pd(vs, y), _mm256_mul_pd(vc, x)));
        _mm256_storeu_pd(q + i, _mm256_sub_pd(_mm256_mul_pd(vc, y), _mm256_mul_pd(vs, x)));
    }
    for (; i < n; ++i) one(i);
}

void FVecFillAligned(float* a, float s, int32_t n) {
    int64_t i = 0;
    // At most seven single floats for a 4-byte aligned pointer; the aligned stores below depend on
    // this.
    for (; i < n && !Aligned32(a + i); ++i) a[i] = s;
    const __m256 v = _mm256_set1_ps(s);
    for (; i + 32 <= n; i += 32) {
        _mm256_store_ps(a + i, v);
        _mm256_store_ps(a + i + 8, v);
        _mm256_store_ps(a + i + 16, v);
        _mm256_store_ps(a + i + 24, v);
    }
    for (; i + 8 <= n; i += 8) _mm256_store_ps(a + i, v);
    for (; i < n; ++i) a[i] = s;
}

void Int16Zero(uint16_t* a, int32_t n) {
    int64_t i = 0;
    for (; i < n && !Aligned32(a + i); ++i) a[i] = 0;
    // A zero float has all its bits clear, so one float store zeroes sixteen 16-bit integers. That
    // is why the steps here are 64 and 16 elements.
    const __m256 z = _mm256_setzero_ps();
    for (; i + 64 <= n; i += 64) {
        _mm256_store_ps(reinterpret_cast<float*>(a + i), z);
        _mm256_store_ps(reinterpret_cast<float*>(a + i + 16), z);
        _mm256_store_ps(reinterpret_cast<float*>(a + i + 32), z);
        _mm256_store_ps(reinterpret_cast<float*>(a + i + 48), z);
    }
    for (; i + 16 <= n; i += 16) _mm256_store_ps(reinterpret_cast<float*>(a + i), z);
    for (; i < n; ++i) a[i] = 0;
}

// The first 32 bytes, then from the first 32-byte boundary of a in blocks of 4096 bytes tested
// once each, then 128 and 32 at a time, and the last 32 bytes again (overlap does not matter).
int MemEqual(const void* a, const void* b, int32_t n) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    // A 32-byte load would read past the end of so short a range, so it goes byte by byte. A
    // length of zero or less counts as equal.
    if (n < 32) {
        for (int32_t i = 0; i < n; ++i)
            if (x[i] != y[i]) return 0;
        return 1;
    }
    // AVX has no 256-bit integer xor, so the bytes travel as floats. Only bitwise operations touch
    // them, so NaN patterns and signed zeros compare as plain bits.
    const auto load = [](const uint8_t* p) { return _mm256_loadu_ps(reinterpret_cast<const float*>(p)); };
    const auto loadA = [](const uint8_t* p) { return _mm256_load_ps(reinterpret_cast<const float*>(p)); };
    // testz of d with itself is 1 just when every bit of d is zero, that is, when the xor found no
    // difference.
    const auto same = [](__m256 d) { return _mm256_testz_si256(_mm256_castps_si256(d), _mm256_castps_si256(d)) != 0; };
    if (!same(_mm256_xor_ps(load(x), load(y)))) return 0;
    // Between 1 and 32, so the skipped bytes were all covered by the first load. An address 5 past
    // a boundary gives 27, and an aligned one gives 32. Only x becomes aligned; y keeps its
    // unaligned loads.
    int64_t i = 32 - (reinterpret_cast<uintptr_t>(x) & 31);
    for (; i + 4096 <= n; i += 4096) {
        // Differences are gathered with or and tested after the whole block, which trades a later
        // exit for far fewer branches.
        __m256 d = _mm256_setzero_ps();
        for (int k = 0; k < 4096; k += 64) {
            const __m256 d0 = _mm256_xor_ps(loadA(x + i + k), load(y + i + k));
            const __m256 d1 = _mm256_xor_ps(loadA(x + i + k + 32), load(y + i + k + 32));
            d = _mm256_or_ps(d, _mm256_or_ps(d0, d1));
        }
        if (!same(d)) return 0;
    }
    for (; i + 128 <= n; i += 128) {
        const __m256 d0 =
            _mm256_or_ps(_mm256_xor_ps(loadA(x + i), load(y + i)), _mm256_xor_ps(loadA(x + i + 32), load(y + i + 32)));
        const __m256 d1 = _mm256_or_ps(_mm256_xor_ps(loadA(x + i + 64), load(y + i + 64)),
                                       _mm256_xor_ps(loadA(x + i + 96), load(y + i + 96)));
        if (!same(_mm256_or_ps(d0, d1))) return 0;
    }
    for (; i + 32 <= n; i += 32)
        if (!same(_mm256_xor_ps(loadA(x + i), load(y + i)))) return 0;
    // The load ends exactly at n and cannot start before the buffer, as n is at least 32 here. For
    // n = 70 and an aligned x, i stops at 64 and this compares bytes 38 to 69.
    if (i < n && !same(_mm256_xor_ps(load(x + n - 32), load(y + n - 32)))) return 0;
    return 1;
}

// Eight floats a step, each by the written formula; the largest correction is an exact
// maximum, so its order does not matter.
double RelaxRgbRow(const float* above, const float* row, const float* below, int32_t n, const float* data, double A,
                   double B, float* out) {
    if (n < 1) return 0.0;
    const float a = static_cast<float>(A);
    // The residual r below changes by 4A + 1 per unit of c, so B = 1 solves for c with its
    // neighbours held, and other values shorten or lengthen the step. With A = B = 1, c = 2,
    // neighbours summing to 4 and data 1, r is 5, k is 0.2 and the output is 1.
    const float k = static_cast<float>(B / (4.0 * A + 1.0));
    // Rounded up to whole registers: n = 10 gives 16. The inputs must be readable and out writable
    // that far, and row from three floats before its start to three past the rounded end.
    const int64_t whole = (int64_t(n) + 7) & ~int64_t(7);
    const __m256 va = _mm256_set1_ps(a), vk = _mm256_set1_ps(k), four = _mm256_set1_ps(4.0f);
    // Clears the sign bit, which gives the absolute value.
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 largest = _mm256_setzero_ps();
    for (int64_t i = 0; i < whole; i += 8) {
        const __m256 c = _mm256_loadu_ps(row + i);
        // The side neighbours are three floats away, the same channel of the adjoining pixel.
        const __m256 around = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(below + i), _mm256_loadu_ps(above + i)),
                                            _mm256_add_ps(_mm256_loadu_ps(row + i - 3), _mm256_loadu_ps(row + i + 3)));
        const __m256 r = _mm256_add_ps(_mm256_mul_ps(va, _mm256_sub_ps(_mm256_mul_ps(four, c), around)),
                                       _mm256_sub_ps(c, _mm256_loadu_ps(data + i)));
        const __m256 u = _mm256_mul_ps(r, vk);
        // The next step still reads old values at row + i - 3, so out has to be a different buffer
        // from row.
        _mm256_storeu_ps(out + i, _mm256_sub_ps(c, u));
        __m256 size = _mm256_and_ps(u, magnitude);
        if (i + 8 > n) {  // the scratch past n counts for nothing
            alignas(32) int32_t keep[8];
            // For n = 10 and i = 8 only lanes 0 and 1 stay in the maximum.
            for (int j = 0; j < 8; ++j) keep[j] = i + j < n ? -1 : 0;
            size = _mm256_and_ps(size, _mm256_load_ps(reinterpret_cast<const float*>(keep)));
        }
        largest = _mm256_max_ps(size, largest);  // a NaN correction leaves the largest as it was
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, largest);
    float m = 0.0f;
    for (float v : lanes) m = std::max(m, v);
    // Repeats the first three values before the row and the last three after it, so that a later
    // pass can read three floats beyond either end. It has to follow the main loop, whose last
    // store may write scratch past n.
    for (int c = 0; c < 3; ++c) {
        out[c - 3] = out[c];
        out[n + c] = out[n - 3 + c];
    }
    return m;
}
