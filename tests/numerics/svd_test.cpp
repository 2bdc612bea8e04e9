/*
 * Checks the singular value decomposition in its row-major and column-major forms, and the DMatrix
 * solvers, rank, null vector and pseudo-inverses that go with it. Most tests check properties of
 * the result, such as A = U diag(w) transpose(V) or P A = I, because the signs of the singular
 * vectors are free. Status codes differ by level: the decomposition routines return -1 for success
 * and 0 for refused sizes, while the solvers and pseudo-inverses return the number of dropped
 * singular values, or -1 for failure. Random input comes from fixed seeds, so each run sees the
 * same matrices.
 */
#include "numerics/svd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include "numerics/dmatrix.h"

namespace {

// Free comes before Alloc so that one matrix can be refilled at another size, as the column solve
// test does with 30, 400 and 300 rows.
void Random(DMatrix& m, int r, int c, unsigned seed) {
    m.Free();
    m.Alloc(r, c);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    for (int64_t k = 0; k < m.count; ++k) m.data[k] = d(rng);
}

// Takes the values row by row into a matrix that holds nothing yet, as there is no Free here. The
// list must have exactly r * c values: more would run past the block.
void Fill(DMatrix& m, int r, int c, std::initializer_list<double> v) {
    m.Alloc(r, c);
    int k = 0;
    for (double x : v) m.data[k++] = x;
}

// Checks A = U diag(w) transpose(V), V orthogonal, w >= 0 and orthonormal columns of U for
// the non-zero values, with element (i, j) of an r x c array at idx(i, j, r, c).
template <class Idx>
void ExpectDecomposition(const DMatrix& A, const double* U, const double* V, const double* w, Idx idx) {
    const int m = int(A.rows), n = int(A.cols);
    // The tolerance grows with the largest entry and the longer side, but the entry factor never
    // falls below 1: a 50 x 50 matrix with entries inside (-1, 1) gets 5e-11.
    const double tol = 1e-12 * std::max(1.0, A.MaxAbs()) * std::max(m, n);
    for (int k = 0; k < n; ++k) EXPECT_GE(w[k], 0.0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0;
            // U has the shape of A, m x n, even when m < n, so the sum has n terms in every shape.
            // V is read at (j, k), which applies its transpose.
            for (int k = 0; k < n; ++k) s += U[idx(i, k, m, n)] * w[k] * V[idx(j, k, n, n)];
            EXPECT_NEAR(s, *A.ElemPtr(i, j), tol) << i << "," << j;
        }
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            double vv = 0, uu = 0;
            for (int k = 0; k < n; ++k) vv += V[idx(k, a, n, n)] * V[idx(k, b, n, n)];
            for (int k = 0; k < m; ++k) uu += U[idx(k, a, m, n)] * U[idx(k, b, m, n)];
            EXPECT_NEAR(vv, a == b ? 1.0 : 0.0, 1e-12);
            // Columns of U that belong to a zero value add nothing to the product and may be
            // anything. A 2 x 3 matrix has at most two non-zero values, and three columns of
            // length 2 cannot be orthonormal.
            if (w[a] > 1e-10 && w[b] > 1e-10) {
                EXPECT_NEAR(uu, a == b ? 1.0 : 0.0, 1e-12);
            }
        }
}

// Both index functions share one signature so that the checker can take either. Element (1, 2) of
// a 3 x 4 array is at 1 * 4 + 2 = 6 by rows and at 1 + 3 * 2 = 7 by columns.
auto RowMajor = [](int i, int j, int, int c) { return int64_t(i) * c + j; };
auto ColMajor = [](int i, int j, int r, int) { return int64_t(i) + int64_t(r) * j; };

}  // namespace

TEST(Svd, ReproducesTheMatrixInEveryShape) {
    struct Case {
        int m, n;
        int rankOf;  // > 0: columns from rankOf onwards repeat sums of earlier ones
    };
    const Case cases[] = {{3, 2, 0}, {2, 3, 0},  {1, 1, 0},  {4, 4, 0},   {5, 5, 3},  {6, 4, 2},
                          {4, 6, 2}, {6, 25, 0}, {25, 6, 0}, {50, 50, 0}, {13, 13, 1}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " rank from " << c.rankOf);
        DMatrix A;
        Random(A, c.m, c.n, seed++);
        // With rankOf 0 the loop starts at n and changes nothing. For 5 x 5 and rankOf 3, column 3
        // becomes half of column 0 and column 4 becomes column 1 minus half of column 0, which
        // leaves rank 3.
        for (int j = c.rankOf ? c.rankOf : c.n; j < c.n; ++j)
            for (int i = 0; i < c.m; ++i) *A.ElemPtr(i, j) = *A.ElemPtr(i, j % c.rankOf) - 0.5 * *A.ElemPtr(i, 0);
        DMatrix U, V, w;
        U.Alloc(c.m, c.n);
        V.Alloc(c.n, c.n);
        w.Alloc(c.n, 1);
        ASSERT_EQ(A.SVD(U, w, V), -1);
        ExpectDecomposition(A, U.data, V.data, w.data, RowMajor);
        if (c.rankOf) {
            // Rounding leaves the dependent directions with tiny values instead of exact zeros,
            // hence a threshold of 1e-10 in size and not 0.
            EXPECT_EQ(A.Rank(-1e-10), std::min(c.m, c.rankOf));
        }

        if (c.m == c.n) {
            // The column-major routine on the same values read column by column.
            std::vector<double> a(A.data, A.data + A.count), v(size_t(c.n) * c.n), wc(size_t(c.n));
            // Row-major data read by columns is the transpose: index i + n * j holds A(j, i). The
            // factors must therefore multiply back to At, not to A.
            DMatrix At;
            At.Alloc(c.n, c.m);
            At.SetTransposeOf(A);
            // The routine overwrites its input with U, so it works on the copy a and A stays
            // intact.
            ASSERT_EQ(SvdDecomposeCol(a.data(), v.data(), c.m, c.n, wc.data(), nullptr), -1);
            ExpectDecomposition(At, a.data(), v.data(), wc.data(), ColMajor);
        }
    }
}

TEST(Svd, IdentityAndAMatrixWithAZeroSingularValue) {
    DMatrix I, U, V, w;
    Fill(I, 2, 2, {1, 0, 0, 1});
    U.Alloc(2, 2);
    V.Alloc(2, 2);
    w.Alloc(2, 1);
    ASSERT_EQ(I.SVD(U, w, V), -1);
    EXPECT_EQ(w.data[0], 1.0);
    EXPECT_EQ(w.data[1], 1.0);
    for (int k = 0; k < 4; ++k) {
        // A singular vector pair may flip sign together, so only magnitudes are compared.
        EXPECT_EQ(std::fabs(U.data[k]), I.data[k]);
        EXPECT_EQ(std::fabs(V.data[k]), I.data[k]);
    }

    // diag(1, 0): the first value comes out of the reduction as -1 and is made positive.
    DMatrix D, x, b, wOut;
    Fill(D, 2, 2, {1, 0, 0, 0});
    ASSERT_EQ(D.SVD(U, w, V), -1);
    EXPECT_EQ(w.data[0], 1.0);
    EXPECT_EQ(w.data[1], 0.0);
    Fill(b, 2, 1, {3.5, -2});
    x.Alloc(2, 1);
    // The second singular value is 0 and is dropped, hence the return value 1. The -2 in b lies
    // along that direction and leaves no trace in x.
    EXPECT_EQ(D.SolveSVD(x, b, -1e-6, &wOut), 1);
    EXPECT_DOUBLE_EQ(x.data[0], 3.5);
    EXPECT_EQ(x.data[1], 0.0);
    ASSERT_EQ(wOut.rows, 2);
    EXPECT_EQ(wOut.data[0], 1.0);  // as decomposed, not inverted
}

TEST(Svd, HypotAndSign) {
    struct Case {
        double a, b, hypot;
    };
    // The result carries the sign of the argument with the larger magnitude: (-3, 4) gives 5 but
    // (-4, 3) gives -5. The squares of 1e300 would overflow a double, so the last case needs a
    // scaled computation.
    const Case cases[] = {{-3, 4, 5}, {-4, 3, -5}, {0, 0, 0},
                          {3, 0, 3},  {0, -2, -2}, {1e300, 1e300, 1e300 * std::sqrt(2.0)}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(SvdHypot(c.a, c.b), c.hypot) << c.a << "," << c.b;
    // The magnitude of the first argument takes the sign of the second. Negative zero and NaN both
    // count as positive, unlike with std::copysign, which would copy the sign bit of -0.0.
    EXPECT_EQ(SvdSign(2, -0.0), 2.0);
    EXPECT_EQ(SvdSign(-2, -1), -2.0);
    EXPECT_EQ(SvdSign(-2, NAN), 2.0);
}

TEST(Svd, InvertSingularThresholds) {
    struct Case {
        double t;
        std::vector<double> in, out;
        int dropped;
    };
    // A negative t is relative to the largest value, so -0.5 with 4 cuts at 2; otherwise t is the
    // cut itself. A value equal to the cut is dropped, as 2 and 1 show, and so are negative values
    // and NaN. Dropped values become 0, not infinity.
    const Case cases[] = {{-0.5, {4, 2, 1}, {0.25, 0, 0}, 2},
                          {1, {4, 2, 1}, {0.25, 0.5, 0}, 1},
                          {-1e-6, {0, 0, 0}, {0, 0, 0}, 3},
                          {0, {2, -1, NAN}, {0.5, 0, 0}, 2}};
    for (const Case& c : cases) {
        DMatrix w;
        w.Alloc(int(c.in.size()), 1);
        for (size_t k = 0; k < c.in.size(); ++k) w.data[k] = c.in[k];
        EXPECT_EQ(w.InvertSingular(c.t), c.dropped) << c.t;
        for (size_t k = 0; k < c.in.size(); ++k) EXPECT_EQ(w.data[k], c.out[k]) << c.t << " " << k;
    }
}

TEST(Svd, NullAndLargestVectors) {
    // Rank 2: the null space is spanned by (1, -2, 1) / sqrt(6).
    DMatrix A, v;
    Fill(A, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    v.Alloc(3, 1);
    const double s = A.NullVector(v);
    EXPECT_NEAR(s, 0.0, 1e-12);
    const double sign = v.data[0] < 0 ? -1 : 1;
    const double e[3] = {1 / std::sqrt(6.0), -2 / std::sqrt(6.0), 1 / std::sqrt(6.0)};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sign * v.data[k], e[k], 1e-12);

    DMatrix D;
    // The columns are orthogonal with lengths 1 and 3, so the singular vectors are the axes: the
    // second for 3, the first for 1. NullVector returns the smallest value, 1, even though this
    // matrix has no null space.
    Fill(D, 2, 2, {0, 3, 1, 0});
    EXPECT_DOUBLE_EQ(D.MaxVector(v), 3.0);
    EXPECT_NEAR(std::fabs(v.data[1]), 1.0, 1e-15);
    EXPECT_DOUBLE_EQ(D.NullVector(v), 1.0);
    EXPECT_NEAR(std::fabs(v.data[0]), 1.0, 1e-15);

    // No value above 0: no column is chosen, v is zeroed.
    DMatrix Z;
    Fill(Z, 2, 2, {0, 0, 0, 0});
    // Filled with 7 beforehand so that a vector left untouched would fail the checks.
    v.data[0] = v.data[1] = 7;
    EXPECT_EQ(Z.MaxVector(v), 0.0);
    EXPECT_EQ(v.data[0], 0.0);
    EXPECT_EQ(v.data[1], 0.0);
}

TEST(Svd, PseudoInverses) {
    // A full-rank 3 x 2: A+ A = I.
    DMatrix A, P;
    Random(A, 3, 2, 7);
    P.Alloc(2, 3);
    // The 2 x 3 result is a left inverse only: A times P is 3 x 3 with rank 2 and cannot be the
    // identity.
    EXPECT_EQ(A.PseudoInverseTo(P, -1e-12), 0);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += *P.ElemPtr(i, k) * *A.ElemPtr(k, j);
            EXPECT_NEAR(s, i == j, 1e-12);
        }

    // Square: the inverse, the same through the caller's work matrices, which keep their blocks.
    DMatrix S, inv, inv2, U, V, w, w2;
    Random(S, 4, 4, 8);
    inv.Alloc(4, 4);
    inv2.Alloc(4, 4);
    EXPECT_EQ(inv.SetPseudoInverse(S, -1e-12), 0);
    EXPECT_EQ(inv2.SetPseudoInverseWork(S, U, V, w, w2, -1e-12), 0);
    // Taken after the first call, which has to size the empty work matrices; the second call has
    // the same shape and must keep that block.
    double* kept = U.data;
    EXPECT_EQ(inv2.SetPseudoInverseWork(S, U, V, w, w2, -1e-12), 0);
    EXPECT_EQ(U.data, kept);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += *S.ElemPtr(i, k) * *inv.ElemPtr(k, j);
            EXPECT_NEAR(s, i == j, 1e-12);
            // Exact equality: both routes must perform the same arithmetic, not merely agree
            // within a tolerance.
            EXPECT_EQ(*inv.ElemPtr(i, j), *inv2.ElemPtr(i, j));
        }

    // A rank-1 square matrix drops one value.
    DMatrix R;
    Fill(R, 2, 2, {1, 2, 2, 4});
    EXPECT_EQ(inv.SetPseudoInverse(R, -1e-10), 1);
}

TEST(Svd, ColumnSolveOfSymmetricSystemsAndItsCancelFlag) {
    // Adding n makes the diagonal dominate: for n = 30 it is at least 29, against 29 other entries
    // of magnitude at most 1. No value is then small enough to be dropped. Symmetry makes the row
    // and column readings of the data the same matrix.
    auto symmetric = [](DMatrix& A, int n, unsigned seed) {
        Random(A, n, n, seed);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < i; ++j) *A.ElemPtr(i, j) = *A.ElemPtr(j, i);
            *A.ElemPtr(i, i) += n;
        }
    };
    DMatrix A, x, x2, b;
    symmetric(A, 30, 3);
    Random(b, 30, 1, 4);
    x.Alloc(30, 1);
    x2.Alloc(30, 1);
    EXPECT_EQ(A.SolveSVDCol(x, b, -1e-12, nullptr, nullptr), 0);
    EXPECT_EQ(A.SolveSVD(x2, b, -1e-12), 0);
    for (int i = 0; i < 30; ++i) EXPECT_NEAR(x.data[i], x2.data[i], 1e-12);

    // 400 x 400 reaches the 160000 elements at which the flag counts; 300 x 300 does not.
    std::atomic<int> cancel{1};
    // The flag is raised before either solve, so the outcome depends on the size alone and on no
    // timing: 400 * 400 is exactly 160000, while 300 * 300 = 90000 runs to the end with the flag
    // still set.
    for (int n : {400, 300}) {
        symmetric(A, n, 5);
        Random(b, n, 1, 6);
        x.Resize(n, 1);
        // Ones beforehand make it visible that a cancelled solve zeroes x.
        for (int i = 0; i < n; ++i) x.data[i] = 1;
        const int status = A.SolveSVDCol(x, b, -1e-12, nullptr, &cancel);
        if (n == 400) {
            EXPECT_EQ(status, -1);
            for (int i = 0; i < n; ++i) ASSERT_EQ(x.data[i], 0.0);
        } else {
            EXPECT_EQ(status, 0);
            double r = 0;
            for (int i = 0; i < n; ++i) {
                // Starts from -b so that s ends as one component of A x - b; r keeps the largest
                // magnitude.
                double s = -b.data[i];
                for (int j = 0; j < n; ++j) s += *A.ElemPtr(i, j) * x.data[j];
                r = std::max(r, std::fabs(s));
            }
            EXPECT_LT(r, 1e-10);
        }
    }
    std::vector<double> a(160000, 0.0), v(160000), w(400);
    EXPECT_EQ(SvdDecomposeCol(a.data(), v.data(), 400, 400, w.data(), &cancel), kSvdCancelled);
}

TEST(Svd, RefusesSizesBelowOneAndBeyond32Bits) {
    // One-element arrays suffice because a refused size must return before any element is touched;
    // 70000 * 70000 is 4.9e9, more than 32 bits hold.
    double a[1] = {1}, v[1], w[1];
    EXPECT_EQ(SvdDecompose(a, v, 0, 1, w, nullptr), 0);
    EXPECT_EQ(SvdDecompose(a, v, 1, -3, w, nullptr), 0);
    EXPECT_EQ(SvdDecomposeCol(a, v, 70000, 70000, w, nullptr), 0);

    DMatrix E, x, b;
    x.Alloc(1, 1);
    x.data[0] = 5;
    EXPECT_EQ(E.SolveSVD(x, b, -1e-6), -1);
    EXPECT_EQ(E.Rank(0), 0);
    // No singular value is negative, so -1 cannot be mistaken for a result.
    EXPECT_EQ(E.NullVector(x), -1.0);
    DMatrix I;
    Fill(I, 2, 2, {5, 5, 5, 5});
    DMatrix U, V, w1, w2;
    // On failure the destination does not keep its old fives: its first row becomes that of the
    // identity.
    EXPECT_EQ(I.SetPseudoInverseWork(E, U, V, w1, w2, 0), -1);
    EXPECT_EQ(I.data[0], 1.0);
    EXPECT_EQ(I.data[1], 0.0);
}

TEST(Svd, ColumnMajorTakesSquareInputOnly) {
    std::vector<double> a(12, 1.0), v(16), w(4);
    EXPECT_EQ(SvdDecomposeCol(a.data(), v.data(), 3, 4, w.data(), nullptr), 0);
    EXPECT_EQ(SvdDecomposeCol(a.data(), v.data(), 4, 3, w.data(), nullptr), 0);
}

TEST(Svd, NotANumberEndsInFailureWithoutStrayReads) {
    // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix.
    for (int at : {0, 4, 8}) {
        DMatrix A, x, b;
        Random(A, 3, 3, 12);
        A.data[at] = NAN;
        Random(b, 3, 1, 13);
        x.Alloc(3, 1);
        x.data[0] = x.data[1] = x.data[2] = 1;
        EXPECT_EQ(A.SolveSVD(x, b, -1e-6), -1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(x.data[i], 0.0);
        std::vector<double> a(A.data, A.data + 9), v(9), w(3);
        // Only the cancelled status is ruled out here, since no flag was passed.
        EXPECT_NE(SvdDecomposeCol(a.data(), v.data(), 3, 3, w.data(), nullptr), kSvdCancelled);
    }
}

// Hilbert matrices times exact powers of two: both routines converge at every scale, from
// entries near 1e-200 to entries near 1e160, with U and V bit for bit those of the unscaled
// matrix and w scaled by the same power.
TEST(Svd, PowerOfTwoScalesChangeOnlyTheSingularValues) {
    struct Shape {
        int m, n;
    };
    const Shape shapes[] = {{5, 5}, {8, 6}, {4, 7}, {12, 12}};
    // Squaring an entry near 2^600 overflows and squaring one near 2^-700 underflows to zero, so
    // the outer scales fail in any routine that sums plain squares.
    const int scales[] = {-700, -664, -40, 0, 40, 531, 600};
    for (const Shape& s : shapes) {
        for (bool col : {false, true}) {
            if (col && s.m != s.n) continue;
            SCOPED_TRACE(testing::Message() << s.m << "x" << s.n << (col ? " column-major" : " row-major"));
            auto decompose = [&](int e, std::vector<double>& a, std::vector<double>& v, std::vector<double>& w) {
                a.assign(size_t(s.m) * s.n, 0.0);
                v.assign(size_t(s.n) * s.n, 0.0);
                w.assign(size_t(s.n), 0.0);
                // std::ldexp changes only the exponent here, so every scale has the same mantissas
                // and exact comparison is fair.
                for (int i = 0; i < s.m; ++i)
                    for (int j = 0; j < s.n; ++j)
                        a[size_t(col ? i + s.m * j : i * s.n + j)] = std::ldexp(1.0 / (i + j + 1), e);
                return col ? SvdDecomposeCol(a.data(), v.data(), s.m, s.n, w.data(), nullptr)
                           : SvdDecompose(a.data(), v.data(), s.m, s.n, w.data(), nullptr);
            };
            std::vector<double> a0, v0, w0;
            ASSERT_EQ(decompose(0, a0, v0, w0), -1);
            for (int e : scales) {
                SCOPED_TRACE(e);
                std::vector<double> a, v, w;
                const int status = decompose(e, a, v, w);
                EXPECT_EQ(status, -1);
                // A failed scale is reported and skipped, so the remaining scales still run.
                if (status != -1) continue;
                EXPECT_EQ(a, a0);
                EXPECT_EQ(v, v0);
                for (int k = 0; k < s.n; ++k) EXPECT_EQ(w[size_t(k)], std::ldexp(w0[size_t(k)], e)) << k;
            }
        }
    }
}
