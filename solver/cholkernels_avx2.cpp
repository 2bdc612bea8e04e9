#include "solver/cholkernels_avx2.h"

#include <immintrin.h>

namespace {

// Local helpers rather than the standard library's templates: a template instantiated here,
// under this file's instruction-set flags, could be the copy the linker keeps for everyone.
inline int64_t Min(int64_t a, int64_t b) { return b < a ? b : a; }

constexpr int kOut = 4;  // row stride of a tile's results

// The horizontal sums of four dot vectors, each as DVecDot folds its lanes: (s0 + s2) + (s1 + s3).
inline __m256d Fold4(__m256d a, __m256d b, __m256d c, __m256d d) {
    const __m256d x = _mm256_add_pd(_mm256_permute2f128_pd(a, b, 0x31), _mm256_permute2f128_pd(a, b, 0x20));
    const __m256d y = _mm256_add_pd(_mm256_permute2f128_pd(c, d, 0x31), _mm256_permute2f128_pd(c, d, 0x20));
    return _mm256_permute4x64_pd(_mm256_hadd_pd(x, y), 0xD8);
}

// The dot products of R rows of A with Q rows of B into out[r * kOut + q]: two accumulators take
// blocks 0, 2 and 1, 3 of every 16 elements, then blocks of four, a pair and a single, as DVecDot.
template <int R, int Q>
void DotTile(double* out, const double* A, int64_t lda, const double* B, int64_t ldb, int64_t K) {
    __m256d sa[R * Q], sb[R * Q];
#pragma GCC unroll 8
    for (int e = 0; e < R * Q; ++e) sa[e] = sb[e] = _mm256_setzero_pd();
    int64_t i = 0;
    for (; i + 16 <= K; i += 16) {
#pragma GCC unroll 4
        for (int blk = 0; blk < 4; ++blk) {
            __m256d bv[Q];
#pragma GCC unroll 4
            for (int q = 0; q < Q; ++q) bv[q] = _mm256_loadu_pd(B + q * ldb + i + 4 * blk);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                const __m256d av = _mm256_loadu_pd(A + r * lda + i + 4 * blk);
#pragma GCC unroll 4
                for (int q = 0; q < Q; ++q) {
                    const __m256d p = _mm256_mul_pd(av, bv[q]);
                    if (blk % 2 == 0)
                        sa[r * Q + q] = _mm256_add_pd(sa[r * Q + q], p);
                    else
                        sb[r * Q + q] = _mm256_add_pd(sb[r * Q + q], p);
                }
            }
        }
    }
    __m256d s[4 * ((R * Q + 3) / 4)];
#pragma GCC unroll 8
    for (int e = 0; e < R * Q; ++e) s[e] = _mm256_add_pd(sb[e], sa[e]);
    for (; i + 4 <= K; i += 4) {
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const __m256d av = _mm256_loadu_pd(A + r * lda + i);
#pragma GCC unroll 4
            for (int q = 0; q < Q; ++q)
                s[r * Q + q] = _mm256_add_pd(s[r * Q + q], _mm256_mul_pd(av, _mm256_loadu_pd(B + q * ldb + i)));
        }
    }
    if (i == K) {
        alignas(32) double folded[4 * ((R * Q + 3) / 4)];
#pragma GCC unroll 8
        for (int e = R * Q; e < 4 * ((R * Q + 3) / 4); ++e) s[e] = _mm256_setzero_pd();
#pragma GCC unroll 2
        for (int e = 0; e < R * Q; e += 4) _mm256_store_pd(folded + e, Fold4(s[e], s[e + 1], s[e + 2], s[e + 3]));
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
            for (int q = 0; q < Q; ++q) out[r * kOut + q] = folded[r * Q + q];
        return;
    }
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < Q; ++q) {
            alignas(32) double l[4];
            _mm256_store_pd(l, s[r * Q + q]);
            const double* a = A + r * lda;
            const double* b = B + q * ldb;
            int64_t k = i;
            if (K - k >= 2) {
                l[0] = l[0] + a[k] * b[k];
                l[1] = l[1] + a[k + 1] * b[k + 1];
                k += 2;
            }
            double v = (l[2] + l[0]) + (l[3] + l[1]);
            if (k < K) v = v + a[k] * b[k];
            out[r * kOut + q] = v;
        }
}

// The packed path: eight columns of C at a time, their rows of B transposed into a buffer so
// that a row of A is broadcast against them. DVecDot's sum of an element, for K a multiple of
// four, is made of eight progressions over p = o, o + 8, o + 16, ... below 16 floor(K / 16):
// lane l of its first accumulator is progression l, of its second l + 4; the lanes are then
// summed (second + first), extended by the blocks of four, and folded (s2 + s0) + (s3 + s1).
constexpr int64_t kPackDepth = 512;
constexpr int64_t kPackCap = 8192;  // doubles of packed columns, at least 16 at the deepest
constexpr int kPackRows = 6;

// pack[p * 8 + q] = B[q][p] for q < qn, 0 beyond; K is a multiple of four.
void PackColumns(double* pack, const double* B, int64_t ldb, int64_t qn, int64_t K) {
    const __m256d zero = _mm256_setzero_pd();
    for (int64_t q0 = 0; q0 < 8; q0 += 4) {
        const double* b = B + q0 * ldb;
        const int64_t live = qn - q0;
        for (int64_t p = 0; p < K; p += 4) {
            const __m256d r0 = live > 0 ? _mm256_loadu_pd(b + p) : zero;
            const __m256d r1 = live > 1 ? _mm256_loadu_pd(b + ldb + p) : zero;
            const __m256d r2 = live > 2 ? _mm256_loadu_pd(b + 2 * ldb + p) : zero;
            const __m256d r3 = live > 3 ? _mm256_loadu_pd(b + 3 * ldb + p) : zero;
            const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
            const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
            double* d = pack + p * 8 + q0;
            _mm256_store_pd(d, _mm256_permute2f128_pd(t0, t2, 0x20));
            _mm256_store_pd(d + 8, _mm256_permute2f128_pd(t1, t3, 0x20));
            _mm256_store_pd(d + 16, _mm256_permute2f128_pd(t0, t2, 0x31));
            _mm256_store_pd(d + 24, _mm256_permute2f128_pd(t1, t3, 0x31));
        }
    }
}

// The sums of R rows of A with the packed columns into out[r * 8 + q].
template <int R>
void PackedTile(double* out, const double* A, int64_t lda, const double* pack, int64_t K) {
    const int64_t k16 = K / 16 * 16;
    alignas(32) double prog[8][R][8];
    for (int o = 0; o < 8; ++o) {
        __m256d acc[R][2];
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_pd();
        for (int64_t p = o; p < k16; p += 8) {
            const __m256d b0 = _mm256_load_pd(pack + p * 8), b1 = _mm256_load_pd(pack + p * 8 + 4);
#pragma GCC unroll 6
            for (int r = 0; r < R; ++r) {
                const __m256d a = _mm256_broadcast_sd(A + r * lda + p);
                acc[r][0] = _mm256_add_pd(acc[r][0], _mm256_mul_pd(a, b0));
                acc[r][1] = _mm256_add_pd(acc[r][1], _mm256_mul_pd(a, b1));
            }
        }
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) {
            _mm256_store_pd(prog[o][r], acc[r][0]);
            _mm256_store_pd(prog[o][r] + 4, acc[r][1]);
        }
    }
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
        const double* a = A + r * lda;
#pragma GCC unroll 2
        for (int v = 0; v < 2; ++v) {
            __m256d lane[4];
#pragma GCC unroll 4
            for (int l = 0; l < 4; ++l) {
                __m256d t = _mm256_add_pd(_mm256_load_pd(prog[l + 4][r] + 4 * v), _mm256_load_pd(prog[l][r] + 4 * v));
                for (int64_t p = k16 + l; p < K; p += 4)
                    t = _mm256_add_pd(t,
                                      _mm256_mul_pd(_mm256_broadcast_sd(a + p), _mm256_load_pd(pack + p * 8 + 4 * v)));
                lane[l] = t;
            }
            _mm256_store_pd(out + r * 8 + 4 * v,
                            _mm256_add_pd(_mm256_add_pd(lane[2], lane[0]), _mm256_add_pd(lane[3], lane[1])));
        }
    }
}

using PackedFn = void (*)(double*, const double*, int64_t, const double*, int64_t);

PackedFn Packed(int64_t r) {
    switch (r) {
    case 1: return PackedTile<1>;
    case 2: return PackedTile<2>;
    case 3: return PackedTile<3>;
    case 4: return PackedTile<4>;
    case 5: return PackedTile<5>;
    default: return PackedTile<6>;
    }
}

// Columns in chunks whose packed rows fit the buffer; C is walked row group by row group, the
// next group's rows fetched ahead.
// B's rows already packed (all of them, groups of eight) when `given`.
void SubABtPacked(double* C, int64_t ldc, const double* A, int64_t lda, const double* B, int64_t ldb,
                  const double* given, int64_t rows, int64_t cols, int64_t K, bool lower) {
    if (K == 0) return;  // C - 0 is C
    alignas(32) double buffer[kPackCap];
    alignas(32) double out[kPackRows * 8];
    const int64_t chunk = given ? cols : kPackCap / (8 * K) * 8;
    for (int64_t c0 = 0; c0 < cols; c0 += chunk) {
        const int64_t cn = Min(chunk, cols - c0);
        const double* pack = given ? given : buffer;
        if (!given)
            for (int64_t g = 0; g * 8 < cn; ++g)
                PackColumns(buffer + g * 8 * K, B + (c0 + 8 * g) * ldb, ldb, Min(8, cn - 8 * g), K);
        for (int64_t i0 = 0; i0 < rows; i0 += kPackRows) {
            const int64_t rn = Min(kPackRows, rows - i0);
            if (lower && i0 + rn - 1 < c0) continue;
            for (int64_t r = i0 + kPackRows; r < Min(rows, i0 + 2 * kPackRows); ++r)
                for (int64_t j = 0; j < cn; j += 8)
                    _mm_prefetch(reinterpret_cast<const char*>(C + r * ldc + c0 + j), _MM_HINT_T0);
            for (int64_t g = 0; g * 8 < cn; ++g) {
                const int64_t j0 = c0 + 8 * g, qn = Min(8, cn - 8 * g);
                if (lower && i0 + rn - 1 < j0) break;
                Packed(rn)(out, A + i0 * lda, lda, pack + g * 8 * K, K);
                const bool whole = qn == 8 && (!lower || i0 >= j0 + 7);
                for (int64_t r = 0; r < rn; ++r) {
                    double* c = C + (i0 + r) * ldc + j0;
                    const double* o = out + r * 8;
                    if (whole) {
                        _mm256_storeu_pd(c, _mm256_sub_pd(_mm256_loadu_pd(c), _mm256_load_pd(o)));
                        _mm256_storeu_pd(c + 4, _mm256_sub_pd(_mm256_loadu_pd(c + 4), _mm256_load_pd(o + 4)));
                    } else {
                        const int64_t w = lower ? Min(qn, i0 + r - j0 + 1) : qn;
                        for (int64_t q = 0; q < w; ++q) c[q] = c[q] - o[q];
                    }
                }
            }
        }
    }
}

using DotFn = void (*)(double*, const double*, int64_t, const double*, int64_t, int64_t);

constexpr int kTileRows = 3;
constexpr int kTileCols = 2;

template <int R>
DotFn PickDot(int64_t q) {
    return q >= 2 ? DotTile<R, 2> : DotTile<R, 1>;
}

DotFn Dot(int64_t r, int64_t q) {
    switch (r) {
    case 1: return PickDot<1>(q);
    case 2: return PickDot<2>(q);
    default: return PickDot<3>(q);
    }
}

// Lanes of a partial vector: the first n of four.
inline __m256i FirstLanes(int64_t n) {
    return _mm256_setr_epi64x(n > 0 ? -1 : 0, n > 1 ? -1 : 0, n > 2 ? -1 : 0, n > 3 ? -1 : 0);
}

// R rows x V vectors of four columns from column j0 of C = A triu(U); the last vector holds
// `tail` columns. Column j sums A[r][p] U[p][j] over p <= j in the order of p, as the row
// updates of the plain product do; a vector that reaches the diagonal takes a term only in its
// lanes j >= p.
template <int R, int V>
void UpperTile(double* C, int64_t ldc, const double* A, int64_t lda, const double* U, int64_t ldu, int64_t j0,
               int64_t n, int64_t tail) {
    const __m256i last = FirstLanes(tail);
    const __m256d from[4] = {
        _mm256_castsi256_pd(_mm256_setr_epi64x(-1, -1, -1, -1)), _mm256_castsi256_pd(_mm256_setr_epi64x(0, -1, -1, -1)),
        _mm256_castsi256_pd(_mm256_setr_epi64x(0, 0, -1, -1)), _mm256_castsi256_pd(_mm256_setr_epi64x(0, 0, 0, -1))};
    const auto load = [&](int64_t p, int v) {
        const double* u = U + p * ldu + j0 + 4 * v;
        return v == V - 1 && tail < 4 ? _mm256_maskload_pd(u, last) : _mm256_loadu_pd(u);
    };
    __m256d acc[R][V];
#pragma GCC unroll 2
    for (int v = 0; v < V; ++v) {
        const __m256d u = load(0, v);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) acc[r][v] = _mm256_mul_pd(_mm256_set1_pd(A[r * lda]), u);
    }
    for (int64_t p = 1; p <= j0; ++p) {
        __m256d u[V];
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) u[v] = load(p, v);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const __m256d a = _mm256_set1_pd(A[r * lda + p]);
#pragma GCC unroll 2
            for (int v = 0; v < V; ++v) acc[r][v] = _mm256_add_pd(_mm256_mul_pd(a, u[v]), acc[r][v]);
        }
    }
    const int64_t end = Min(n, j0 + 4 * V);
    for (int64_t p = j0 + 1 < 1 ? 1 : j0 + 1; p < end; ++p) {
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) {
            const int64_t g = j0 + 4 * v;
            if (p > g + 3) continue;
            const __m256d u = load(p, v);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                const __m256d t = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(A[r * lda + p]), u), acc[r][v]);
                acc[r][v] = p <= g ? t : _mm256_blendv_pd(acc[r][v], t, from[p - g]);
            }
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) {
            double* c = C + r * ldc + j0 + 4 * v;
            if (v == V - 1 && tail < 4)
                _mm256_maskstore_pd(c, last, acc[r][v]);
            else
                _mm256_storeu_pd(c, acc[r][v]);
        }
}

using UpperFn = void (*)(double*, int64_t, const double*, int64_t, const double*, int64_t, int64_t, int64_t, int64_t);

template <int R>
UpperFn PickUpper(int64_t v) {
    return v >= 2 ? UpperTile<R, 2> : UpperTile<R, 1>;
}

UpperFn Upper(int64_t r, int64_t v) {
    switch (r) {
    case 1: return PickUpper<1>(v);
    case 2: return PickUpper<2>(v);
    case 3: return PickUpper<3>(v);
    default: return PickUpper<4>(v);
    }
}

}  // namespace

int64_t CholPackedCountAvx2(int64_t rows, int64_t K) {
    return K % 4 == 0 && K <= kPackDepth ? (rows + 7) / 8 * 8 * K : 0;
}

void CholPackColumnsAvx2(double* pack, const double* B, int64_t ldb, int64_t rows, int64_t K) {
    for (int64_t g = 0; g * 8 < rows; ++g) PackColumns(pack + g * 8 * K, B + 8 * g * ldb, ldb, Min(8, rows - 8 * g), K);
}

void CholSubABtAvx2(double* C, int64_t ldc, const double* A, int64_t lda, const double* B, int64_t ldb,
                    const double* packed, int64_t rows, int64_t cols, int64_t K, bool lower) {
    if (K % 4 == 0 && K <= kPackDepth) {
        SubABtPacked(C, ldc, A, lda, B, ldb, packed, rows, cols, K, lower);
        return;
    }
    const DotFn full = DotTile<kTileRows, kTileCols>;
    double out[kTileRows * kOut];
    for (int64_t i0 = 0; i0 < rows; i0 += kTileRows) {
        const int64_t rn = Min(kTileRows, rows - i0);
        const int64_t end = lower ? Min(cols, i0 + rn) : cols;
        for (int64_t j0 = 0; j0 < end; j0 += kTileCols) {
            const int64_t qn = Min(kTileCols, end - j0);
            const DotFn f = rn == kTileRows && qn == kTileCols ? full : Dot(rn, qn);
            f(out, A + i0 * lda, lda, B + j0 * ldb, ldb, K);
            for (int64_t r = 0; r < rn; ++r) {
                double* c = C + (i0 + r) * ldc + j0;
                const int64_t w = lower ? Min(qn, i0 + r - j0 + 1) : qn;
                for (int64_t q = 0; q < w; ++q) c[q] = c[q] - out[r * kOut + q];
            }
        }
    }
}

void CholProductUpperAvx2(double* C, int64_t ldc, const double* A, int64_t lda, const double* U, int64_t ldu,
                          int64_t rows, int64_t n) {
    if (n <= 0) return;
    for (int64_t i0 = 0; i0 < rows; i0 += 4) {
        const int64_t rn = Min(4, rows - i0);
        for (int64_t j0 = 0; j0 < n; j0 += 8) {
            const int64_t w = Min(8, n - j0);
            const int64_t v = (w + 3) / 4;
            Upper(rn, v)(C + i0 * ldc, ldc, A + i0 * lda, lda, U, ldu, j0, n, w - 4 * (v - 1));
        }
    }
}
