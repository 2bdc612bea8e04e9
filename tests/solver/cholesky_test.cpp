/*
 * Exercises the dense Cholesky solver and the fast blocked one on random positive definite
 * systems, and compares them with slow references computed here in long double. Helpers build the
 * matrix, cut it into blocks, and reduce a factor to its lower triangle so that results can be
 * compared within a tolerance or bit for bit. The tests then vary the matrix size, block width,
 * worker count and kernel set. They also cover failing pivots, cancellation, block pairs flagged
 * empty and the order of the parallel steps. The fast solver factors the matrix it is given in
 * place, so tests that need the matrix again hand it a copy.
 */
#include "solver/cholesky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "platform/cpufeatures.h"
#include "solver/bundlelayout.h"
#include "solver/cholkernels.h"
#include "solver/fastcholesky.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/forcedavx2.h"

namespace {

using solvetest::Server;

// A random symmetric positive definite n x n matrix (full storage) and a right-hand side.
void RandomSystem(int n, uint32_t seed, DMatrix& S, DMatrix& g) {
    // The generator is seeded per call and draws A first, then g, so a given n and seed repeat the
    // same system.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> A(size_t(n) * n);
    for (double& a : A) a = u(rng);
    S.Reshape(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // S is A'A + nI: the n on the diagonal keeps the eigenvalues at n or above, so no
            // pivot comes near zero. S[i][j] and S[j][i] sum the same products in the same order,
            // so both triangles agree exactly.
            double s = i == j ? n : 0.0;
            for (int k = 0; k < n; ++k) s += A[size_t(k) * n + i] * A[size_t(k) * n + j];
            S.data[int64_t(i) * n + j] = s;
        }
    g.Reshape(n, 1);
    for (int i = 0; i < n; ++i) g.data[i] = u(rng);
}

// Gaussian elimination with partial pivoting on the full matrix.
std::vector<double> Reference(const DMatrix& S, const DMatrix& g) {
    const int n = int(S.rows);
    // Each row holds n matrix values and then its right-hand side, hence the stride n + 1; swaps
    // and eliminations carry the right-hand side along.
    std::vector<long double> a(size_t(n) * (n + 1));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) a[size_t(i) * (n + 1) + j] = S.data[int64_t(i) * n + j];
        a[size_t(i) * (n + 1) + n] = g.data[i];
    }
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[size_t(r) * (n + 1) + c]) > std::fabs(a[size_t(p) * (n + 1) + c])) p = r;
        // When the pivot is already in place, p equals c and the row is swapped with itself, which
        // changes nothing.
        for (int j = 0; j <= n; ++j) std::swap(a[size_t(c) * (n + 1) + j], a[size_t(p) * (n + 1) + j]);
        for (int r = c + 1; r < n; ++r) {
            const long double f = a[size_t(r) * (n + 1) + c] / a[size_t(c) * (n + 1) + c];
            // Starting at column c also clears the value under the pivot; the columns to the left
            // were cleared by earlier steps.
            for (int j = c; j <= n; ++j) a[size_t(r) * (n + 1) + j] -= f * a[size_t(c) * (n + 1) + j];
        }
    }
    std::vector<double> x(n);
    // Back substitution runs from the last row up, since x[i] needs the unknowns after it. The
    // sums stay in long double and only the finished value is rounded to double.
    for (int i = n - 1; i >= 0; --i) {
        long double s = a[size_t(i) * (n + 1) + n];
        for (int j = i + 1; j < n; ++j) s -= a[size_t(i) * (n + 1) + j] * x[j];
        x[i] = double(s / a[size_t(i) * (n + 1) + i]);
    }
    return x;
}

// Compares the largest absolute error with the largest reference value, so a small component is
// not held to a relative error of its own. y must hold at least x.size() values; n serves only the
// message.
void ExpectClose(const DMatrix& y, const std::vector<double>& x, const char* what, int n) {
    double worst = 0.0, scale = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        worst = std::max(worst, std::fabs(y.data[i] - x[i]));
        scale = std::max(scale, std::fabs(x[i]));
    }
    EXPECT_LE(worst, 1e-10 * scale) << what << " n=" << n;
}

// The blocks of the fast factorisation over n columns, r a block.
std::vector<int> Starts(int n, int r) {
    // The starts are followed by n itself, so there is one block fewer than entries: Starts(100,
    // 48) gives 0, 48, 96, 100, three blocks of which the last has 4 columns.
    std::vector<int> s;
    for (int k = 0; k < n; k += r) s.push_back(k);
    s.push_back(n);
    return s;
}

// The plain Cholesky of the lower triangle, in long double.
std::vector<long double> ReferenceFactor(const DMatrix& S) {
    const int n = int(S.rows);
    // The part above the diagonal stays zero. Each column uses only the columns to its left, and
    // only the lower triangle of S is read; there is no pivoting, so S must be positive definite
    // for the square root to be real.
    std::vector<long double> L(size_t(n) * n, 0.0L);
    for (int j = 0; j < n; ++j) {
        long double d = S.data[int64_t(j) * n + j];
        for (int k = 0; k < j; ++k) d -= L[size_t(j) * n + k] * L[size_t(j) * n + k];
        L[size_t(j) * n + j] = std::sqrt(d);
        for (int i = j + 1; i < n; ++i) {
            long double s = S.data[int64_t(i) * n + j];
            for (int k = 0; k < j; ++k) s -= L[size_t(i) * n + k] * L[size_t(j) * n + k];
            L[size_t(i) * n + j] = s / L[size_t(j) * n + j];
        }
    }
    return L;
}

// The lower triangle of F against the reference factor of S: within 8 n eps sqrt(max |S|)
// (the matrices here are well conditioned, so the factor's error follows its backward error).
void ExpectFactor(const double* F, const DMatrix& S, const std::vector<long double>& L, const char* what) {
    const int n = int(S.rows);
    double big = 0.0, worst = 0.0;
    for (int64_t i = 0; i < S.count; ++i) big = std::max(big, std::fabs(S.data[i]));
    // Only the lower triangle is compared, so what a factorisation leaves above the diagonal does
    // not count. F must be stored with a stride of n.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
            worst = std::max(worst, double(std::fabs(F[int64_t(i) * n + j] - L[size_t(i) * n + j])));
    EXPECT_LE(worst, 8.0 * n * std::numeric_limits<double>::epsilon() * std::sqrt(big)) << what << " n=" << n;
}

// The lower triangle's bytes.
std::vector<double> Lower(const double* F, int n) {
    // Row i gives its first i + 1 values, so n = 3 yields 6 values. Leaving out the upper triangle
    // lets two factors compare equal whatever lies there.
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.insert(v.end(), F + int64_t(i) * n, F + int64_t(i) * n + i + 1);
    return v;
}

// Comparing bytes is stricter than comparing values: 0.0 and -0.0 differ here, though == would
// call them equal.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

// The blocked factorisations on matrices that fill no, one or several blocks, some partly:
// the factor matches the reference, the same bits on 1 and 8 workers and on the calling
// thread, and the same bits from the AVX2 kernels as from the plain products.
TEST(Cholesky, BlockedFactorsMatchAReferenceOnAnyWorkersAndKernels) {
    forcedavx2::Restore();
    const bool haveAvx2 = (CpuFeatures() & kCpuAvx2) != 0;
    CholBuffers none(nullptr), one(&Server(1)), eight(&Server(8));
    // The sizes lie around multiples of 48: 47 does not fill a block, 49 and 97 spill one column
    // into the next, and 430 takes nine blocks with 46 columns in the last.
    for (int n : {1, 3, 47, 49, 97, 150, 203, 430}) {
        DMatrix S, g;
        RandomSystem(n, 31 + n, S, g);
        const std::vector<long double> L = ReferenceFactor(S);
        // The last index is the kernel set, 0 for plain and 1 for AVX2; the first index of fast is
        // the block width in the order 48, 13, 100. Without AVX2 the slots at 1 stay empty.
        std::vector<double> parallel[2];
        std::vector<double> fast[3][2];
        for (int avx : {1, 0}) {
            if (avx == 1 && !haveAvx2) continue;
            forcedavx2::Force(avx == 1);
            for (CholBuffers* b : {&one, &eight}) {
                DMatrix F;
                F.InitCopy(S);
                // The return value is the number of columns factored, so n means success; the fast
                // factorisation below reports success as -1 instead.
                ASSERT_EQ(CholParallel(F.data, n, n, *b, nullptr), n);
                ExpectFactor(F.data, S, L, "parallel");
                const std::vector<double> bits = Lower(F.data, n);
                // The first run on a kernel set leaves the bits that the later runs must repeat. A
                // factor has at least one value here, so an empty vector means no run has stored
                // one yet.
                if (parallel[avx].empty()) parallel[avx] = bits;
                EXPECT_TRUE(SameBits(bits, parallel[avx])) << "workers, n=" << n;
            }
            int kind = 0;
            for (int r : {48, 13, 100}) {
                const std::vector<int> st = Starts(n, r);
                const int m = int(st.size()) - 1;
                for (CholBuffers* b : {&none, &one, &eight}) {
                    DMatrix F;
                    F.InitCopy(S);
                    // One flag per pair of blocks, in an m by m table. Marking them all unknown
                    // lets no pair be skipped as empty, as a full matrix requires.
                    std::vector<uint8_t> flags(size_t(m) * m, kChoUnknown);
                    ASSERT_EQ(FastCholBlocked(F.data, n, n, m, st.data(), flags.data(), *b, nullptr), -1);
                    ExpectFactor(F.data, S, L, "fast");
                    const std::vector<double> bits = Lower(F.data, n);
                    if (fast[kind][avx].empty()) fast[kind][avx] = bits;
                    EXPECT_TRUE(SameBits(bits, fast[kind][avx])) << "workers, n=" << n << " block " << r;
                }
                ++kind;
            }
        }
        forcedavx2::Restore();
        // The parallel factorisation defers updates right of each group of block columns; the
        // dense fast factorisation applies every update at its step: the same products in the
        // same order, so the same bits.
        EXPECT_TRUE(SameBits(parallel[0], fast[0][0])) << "grouped updates, n=" << n;
        // Empty when the processor has no AVX2; there is then nothing to compare the plain kernels
        // with.
        if (!parallel[1].empty()) {
            EXPECT_TRUE(SameBits(parallel[0], parallel[1])) << "kernels, n=" << n;
            for (const auto& f : fast) EXPECT_TRUE(SameBits(f[0], f[1])) << "kernels, n=" << n;
        }
    }
}

// The AVX2 twins against the plain products on shapes that leave every kind of tile remainder
// and depths that end in blocks of 16, of 4, a pair and a single; the upper product never
// reads the lower triangle (NaN there).
TEST(Cholesky, Avx2BlockProductsGiveThePlainBits) {
    forcedavx2::Restore();
    if (!(CpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "no AVX2 on this processor";
    const CholKernels& plain = BaselineCholKernels();
    // The pointer is dereferenced only after the check above has found AVX2.
    const CholKernels& avx2 = *Avx2CholKernels();
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const auto fill = [&](DMatrix& m, int r, int c) {
        m.Reshape(r, c);
        for (int64_t i = 0; i < m.count; ++i) m.data[i] = u(rng);
    };
    for (int rows : {1, 2, 3, 4, 5, 7, 48})
        for (int cols : {1, 2, 3, 6, 9, 48})
            for (int K : {0, 1, 2, 3, 4, 6, 15, 16, 17, 19, 20, 34, 36, 48, 53})
                for (bool lower : {false, true}) {
                    DMatrix A, B, C0, C1;
                    // The matrices are wider than the views taken of them, so a kernel that used
                    // the view's width as the stride would read the wrong values.
                    fill(A, rows, K + 3);
                    fill(B, cols, K + 3);
                    fill(C0, rows, cols + 2);
                    // The product is subtracted from what C holds, so both kernels must start from
                    // the same values.
                    C1.InitCopy(C0);
                    const auto view = [](const DMatrix& m, int r, int c) {
                        return DMatView::Init(m.data, r, c, m.cols);
                    };
                    plain.subProductABt(view(C0, rows, cols), view(A, rows, K), view(B, cols, K), nullptr, lower);
                    avx2.subProductABt(view(C1, rows, cols), view(A, rows, K), view(B, cols, K), nullptr, lower);
                    // The whole buffer is compared, including the two columns beyond the view, so
                    // a write past the view's edge shows up too.
                    ASSERT_EQ(std::memcmp(C0.data, C1.data, sizeof(double) * size_t(C0.count)), 0)
                        << rows << "x" << cols << " K=" << K << " lower=" << lower;
                    // B packed ahead, as a panel that serves several products is.
                    if (const int64_t count = avx2.packedCount(cols, K); count > 0) {
                        // Aligned to 32 bytes, the width of an AVX2 register of four doubles.
                        // Memory from aligned_alloc must go back through std::free, hence the
                        // deleter.
                        std::unique_ptr<double, decltype(&std::free)> packed(
                            static_cast<double*>(std::aligned_alloc(32, sizeof(double) * size_t(count))), &std::free);
                        avx2.packColumns(packed.get(), view(B, cols, K));
                        DMatrix C2;
                        // C0 already has the first product subtracted. C2 starts from that state,
                        // and the plain kernel then subtracts the product from C0 once more, so
                        // both have taken it the same number of times.
                        C2.InitCopy(C0);
                        avx2.subProductABt(view(C2, rows, cols), view(A, rows, K), view(B, cols, K), packed.get(),
                                           lower);
                        plain.subProductABt(view(C0, rows, cols), view(A, rows, K), view(B, cols, K), nullptr, lower);
                        ASSERT_EQ(std::memcmp(C0.data, C2.data, sizeof(double) * size_t(C0.count)), 0)
                            << "packed " << rows << "x" << cols << " K=" << K << " lower=" << lower;
                    }
                }
    for (int rows : {1, 3, 4, 6, 48})
        for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 48, 50}) {
            DMatrix A, U, C0, C1;
            fill(A, rows, n + 1);
            fill(U, n, n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < i; ++j) U.data[i * n + j] = std::numeric_limits<double>::quiet_NaN();
            // The three spare columns beyond the view must come out alike as well, since the
            // comparison covers the whole buffer.
            fill(C0, rows, n + 3);
            C1.InitCopy(C0);
            const DMatView a = DMatView::Init(A.data, rows, n, A.cols);
            plain.setProductUpper(DMatView::Init(C0.data, rows, n, C0.cols), a, DMatView::OfMatrix(U));
            avx2.setProductUpper(DMatView::Init(C1.data, rows, n, C1.cols), a, DMatView::OfMatrix(U));
            ASSERT_EQ(std::memcmp(C0.data, C1.data, sizeof(double) * size_t(C0.count)), 0) << rows << "x" << n;
        }
}

// A negative diagonal value in the first, a middle or the last block: the blocked solve
// fails as a whole, the fast one names that column (the matrix is diagonally dominant, so
// every earlier pivot stays positive).
TEST(Cholesky, AnIndefiniteColumnFailsTheBlockedFactorisations) {
    CholBuffers none(nullptr), eight(&Server(8));
    const int n = 150;
    // With blocks starting at 0, 48, 96 and 144, column 10 falls in the first block, 60 in the
    // second and 149 in the last.
    for (int bad : {10, 60, 149}) {
        DMatrix S, g, y;
        RandomSystem(n, 77, S, g);
        S.data[int64_t(bad) * n + bad] = -1.0;
        y.Reshape(n, 1);
        // A marker value: a failed solve must leave y as it was.
        y.data[0] = 7.0;
        // The result counts the columns left unfactored. The blocked solve does not say where it
        // failed, so it reports all 150, wherever the bad column lies.
        EXPECT_EQ(SolveCholesky(S, y, g, nullptr, &eight, nullptr), n) << bad;
        EXPECT_EQ(y.data[0], 7.0);
        const std::vector<int> st = Starts(n, 48);
        for (CholBuffers* b : {&none, &eight}) {
            DMatrix F;
            // A fresh copy for each run, because the factorisation overwrites its matrix, even
            // when it fails.
            F.InitCopy(S);
            std::vector<uint8_t> flags(16, kChoUnknown);
            EXPECT_EQ(SolveFastCholesky(F, y, g, 4, st.data(), flags.data(), nullptr, *b, nullptr), bad);
            EXPECT_EQ(y.data[0], 7.0);
        }
    }
}

TEST(Cholesky, SerialParallelAndFastSolutionsMatchAReferenceSolve) {
    // Without a server there are no workers, and SolveCholesky takes its serial path.
    CholBuffers serial(nullptr);
    CholBuffers parallel(&Server(3));
    ASSERT_EQ(serial.Workers(), 0);
    for (int n : {1, 2, 5, 47, 48, 49, 97, 100, 150, 300}) {
        DMatrix S, g, y, copy;
        RandomSystem(n, 17 + n, S, g);
        const std::vector<double> x = Reference(S, g);
        // Kept to show that SolveCholesky leaves both triangles of S untouched, on the serial and
        // the parallel path.
        copy.InitCopy(S);
        EXPECT_EQ(SolveCholesky(S, y, g, nullptr, &serial, nullptr), 0);
        ExpectClose(y, x, "serial", n);
        EXPECT_EQ(SolveCholesky(S, y, g, nullptr, &parallel, nullptr), 0);
        ExpectClose(y, x, "parallel", n);
        for (int64_t i = 0; i < S.count; ++i) ASSERT_EQ(S.data[i], copy.data[i]) << "matS changed";
        for (CholBuffers* b : {&serial, &parallel}) {
            for (int r : {48, 7}) {
                // yf is passed in without a size and read afterwards, so the solver has to shape
                // the solution itself.
                DMatrix F, yf;
                F.InitCopy(S);
                const std::vector<int> st = Starts(n, r);
                const int m = int(st.size()) - 1;
                std::vector<uint8_t> flags(size_t(m) * m, kChoUnknown);
                EXPECT_EQ(SolveFastCholesky(F, yf, g, m, st.data(), flags.data(), nullptr, *b, nullptr), -1);
                ExpectClose(yf, x, "fast", n);
            }
        }
    }
}

TEST(Cholesky, ParallelScheduleOfAHundredColumns) {
    std::vector<CholStep> steps;
    CholBuffers b(&Server(3));
    // Steps are appended as long as the trace is set, so the list has to be cleared between
    // solves.
    b.trace = &steps;
    DMatrix S, g, y;
    RandomSystem(100, 5, S, g);
    ASSERT_EQ(SolveCholesky(S, y, g, nullptr, &b, nullptr), 0);
    // The 100 columns make blocks of 48, 48 and 4. Block (2, 1) has its U step before its P step,
    // because it must lose the product of block column 0 before it is solved against diagonal
    // block 1. The exact order is compared, although three workers are available.
    const std::vector<CholStep> expected = {{'D', -1, 0}, {'P', 1, 0}, {'P', 2, 0}, {'D', -1, 1},
                                            {'U', 2, 1},  {'P', 2, 1}, {'D', -1, 2}};
    EXPECT_EQ(steps, expected);
    // At most 48 columns: only the first block is factored.
    steps.clear();
    RandomSystem(48, 6, S, g);
    ASSERT_EQ(SolveCholesky(S, y, g, nullptr, &b, nullptr), 0);
    EXPECT_EQ(steps, (std::vector<CholStep>{{'D', -1, 0}}));
}

TEST(Cholesky, PivotingTakesTheLargestDiagonalAndReportsUnfactoredColumns) {
    // Serial: pivots 9 then 4, then -1 is refused: one column left; parallel: all of them.
    DMatrix S, g, y, diag;
    S.Reshape(3, 3);
    S.Zero();
    S.data[0] = 4.0;
    S.data[4] = -1.0;
    S.data[8] = 9.0;
    g.Reshape(3, 1);
    g.Zero();
    y.Reshape(3, 1);
    y.data[0] = 123.0;
    CholBuffers serial(nullptr), parallel(&Server(3));
    // The serial path pivots and stops at the first pivot that is not positive, so it can tell how
    // many columns remain; the parallel path reports the whole size.
    EXPECT_EQ(SolveCholesky(S, y, g, nullptr, &serial, nullptr), 1);
    EXPECT_EQ(SolveCholesky(S, y, g, nullptr, &parallel, nullptr), 3);
    EXPECT_EQ(y.data[0], 123.0);
    // Positive: the solution comes back in matS's column order, the diagonal in pivot order.
    S.data[4] = 1.0;
    // With the diagonal 4, 1, 9 the solution is 8/4, 2/1, 27/9, that is 2, 2, 3.
    g.data[0] = 8.0;
    g.data[1] = 2.0;
    g.data[2] = 27.0;
    for (CholBuffers* b : {&serial, &parallel}) {
        ASSERT_EQ(SolveCholesky(S, y, g, &diag, b, nullptr), 0);
        EXPECT_DOUBLE_EQ(y.data[0], 2.0);
        EXPECT_DOUBLE_EQ(y.data[1], 2.0);
        EXPECT_DOUBLE_EQ(y.data[2], 3.0);
        // The factor's diagonal holds the square roots of the pivots 9, 4 and 1, taken largest
        // first, hence 3, 2, 1, while y above keeps the original column order.
        EXPECT_EQ(diag.data[0], 3.0);
        EXPECT_EQ(diag.data[1], 2.0);
        EXPECT_EQ(diag.data[2], 1.0);
    }
    // A size-0 system is solved at once.
    DMatrix empty;
    // No column is left unfactored, so the result is 0, even though g still has three rows.
    EXPECT_EQ(SolveCholesky(empty, y, g, nullptr, &serial, nullptr), 0);
}

TEST(Cholesky, TheSerialPivotTakesTheFirstOfEqualDiagonals) {
    // Lower triangle of [[2, 0.5, 0.25], [0.5, 5, 1], [0.25, 1, 5]]: columns 1 and 2 tie for the
    // first pivot; column 1 is taken, then 2 (5 - 1/5 against 2 - 0.05), then 0.
    double F[9] = {2, 0, 0, 0.5, 5, 0, 0.25, 1, 5};
    double temp[3];
    int perm[3];
    ASSERT_EQ(CholPivoted(F, 3, 3, temp, perm), 3);
    // perm[i] is the original column taken as pivot i.
    EXPECT_EQ(perm[0], 1);
    EXPECT_EQ(perm[1], 2);
    EXPECT_EQ(perm[2], 0);
    EXPECT_EQ(F[0], std::sqrt(5.0));
    // Row 1 of the factor now stands for original column 2, whose coupling with the first pivot,
    // column 1, is 1; divided by that pivot's root it gives 1/sqrt(5).
    EXPECT_DOUBLE_EQ(F[3], 1 / std::sqrt(5.0));
}

TEST(Cholesky, ARaisedStopCancelsTheBlockedFactorisations) {
    // Raised before either solve begins, so the outcome does not depend on timing.
    std::atomic<int32_t> stop{1};
    DMatrix S, g, y;
    RandomSystem(100, 9, S, g);
    CholBuffers parallel(&Server(3));
    // A cancelled solve returns n + 1, which cannot be mistaken for a count of unfactored columns,
    // as that is at most n.
    EXPECT_EQ(SolveCholesky(S, y, g, nullptr, &parallel, &stop), 101);
    const std::vector<int> st = Starts(100, 48);
    std::vector<uint8_t> flags(9, kChoUnknown);
    EXPECT_EQ(SolveFastCholesky(S, y, g, 3, st.data(), flags.data(), nullptr, parallel, &stop), kFastCholCancelled);
}

TEST(FastCholesky, EmptyPairsAreSkippedAndFillInIsFlagged) {
    // Blocks of 4: block 1 couples with block 0, block 2 with block 0 only, so (2, 1) fills in;
    // block 3 stands alone and its pairs are flagged empty.
    const int n = 16, r = 4;
    DMatrix S, g, y, full;
    RandomSystem(n, 3, S, g);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The test on the smaller and larger block index treats both triangles alike; the
            // reference solve reads the full matrix, so it must stay symmetric.
            const int bi = i / r, bj = j / r;
            const bool coupled = bi == bj || (std::min(bi, bj) == 0 && std::max(bi, bj) < 3);
            if (!coupled) S.data[i * n + j] = 0.0;
        }
    const std::vector<double> x = Reference(S, g);
    const std::vector<int> st = Starts(n, r);
    std::vector<uint8_t> flags(16, 0);
    auto F = [&](int i, int j) -> uint8_t& { return flags[i * 4 + j]; };
    F(0, 0) = F(1, 1) = F(2, 2) = F(3, 3) = kChoUnknown;
    // Pairs (1, 0) and (2, 0) carry different flags on purpose: either value must count as
    // coupled.
    F(1, 0) = kChoTerm;
    F(2, 0) = kChoUnknown;
    CholBuffers b(nullptr);
    full.InitCopy(S);
    ASSERT_EQ(SolveFastCholesky(full, y, g, 4, st.data(), flags.data(), nullptr, b, nullptr), -1);
    ExpectClose(y, x, "sparse", n);
    // This pair started at 0. Eliminating block 0 subtracts the product of blocks (2, 0) and (1,
    // 0) from it, so it is no longer empty and must be flagged, or later steps would skip it.
    EXPECT_EQ(F(2, 1), kChoFill);
    // Block 3 shares no coupled column with the others, so no fill-in may appear in its row.
    EXPECT_EQ(F(3, 0), 0);
    EXPECT_EQ(F(3, 2), 0);
}

TEST(FastCholesky, FailuresReportTheFirstBadColumn) {
    const int n = 12;
    DMatrix S, g, y;
    RandomSystem(n, 4, S, g);
    // Column 6 (second block, third column) goes negative.
    S.data[6 * n + 6] = -1e6;
    // Blocks start at 0, 4 and 8, so column 6 is inside the second. The result is the column's
    // number in the whole matrix, not within its block.
    const std::vector<int> st = Starts(n, 4);
    std::vector<uint8_t> flags(9, kChoUnknown);
    CholBuffers b(nullptr);
    y.Reshape(n, 1);
    y.data[0] = 5.0;
    EXPECT_EQ(SolveFastCholesky(S, y, g, 3, st.data(), flags.data(), nullptr, b, nullptr), 6);
    EXPECT_EQ(y.data[0], 5.0);
    DMatrix empty;
    // No blocks at all counts as success, and y keeps its marker because there is nothing to
    // solve.
    EXPECT_EQ(SolveFastCholesky(empty, y, g, 0, st.data(), flags.data(), nullptr, b, nullptr), -1);
    EXPECT_EQ(y.data[0], 5.0);
    // A diagonal block wider than 256 columns.
    DMatrix big, gb, yb;
    RandomSystem(300, 8, big, gb);
    const std::vector<double> x = Reference(big, gb);
    // A single block spans the whole matrix, so the flag table is one value and all the work falls
    // on the diagonal block.
    const int one[2] = {0, 300};
    uint8_t flag = kChoUnknown;
    ASSERT_EQ(SolveFastCholesky(big, yb, gb, 1, one, &flag, nullptr, b, nullptr), -1);
    ExpectClose(yb, x, "wide block", 300);
}

TEST(FastCholesky, MarkChoBlocksFlagsThePairsOfBothRanges) {
    solvetest::Context k;
    k->normal.colL = 240;
    k->normal.tBcol = 240;
    k->normal.reduce_block = 48;
    // The sizes above must be set first: 240 columns at 48 a block give five blocks, and the flag
    // table takes its dimensions from them.
    CutChoBlocks(k->normal);
    // Columns 30 to 32 lie in block 0 and 100 to 102 in block 2. The smaller column comes first
    // here, yet the mark belongs in the lower triangle, at (2, 0).
    MarkChoBlocks(k->normal, 30, 100, 3, 3);
    // Columns 190 to 195 cross the boundary at 192 and 40 to 59 the one at 48, so each range
    // touches two blocks and four pairs are marked.
    MarkChoBlocks(k->normal, 190, 40, 6, 20);  // rows 3..4, columns 0..1
    std::vector<std::pair<int, int>> marked;
    for (int i = 0; i < k->normal.choNBlk; ++i)
        for (int j = 0; j <= i; ++j)
            if (k->normal.choFlag[i * k->normal.choNBlk + j] == kChoTerm) marked.push_back({i, j});
    EXPECT_EQ(marked, (std::vector<std::pair<int, int>>{{2, 0}, {3, 0}, {3, 1}, {4, 0}, {4, 1}}));
    k->normal.reduce_block = 0;
    // The earlier marks are cleared so that the count below sees only the next call, which must
    // mark nothing while the block size is 0.
    std::fill(k->normal.choFlag.begin(), k->normal.choFlag.end(), 0);
    MarkChoBlocks(k->normal, 30, 100, 3, 3);
    EXPECT_EQ(std::count(k->normal.choFlag.begin(), k->normal.choFlag.end(), kChoTerm), 0);
}

}  // namespace
