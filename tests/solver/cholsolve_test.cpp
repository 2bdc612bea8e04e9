#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "numerics/arraykernels.h"
#include "numerics/dmatrix.h"
#include "solver/cholesky.h"
#include "solver/cholsolve_avx.h"
#include "tests/solver/solvecontext.h"

namespace {

using solvetest::Server;

bool SameBits(const double* a, const double* b, size_t n) { return std::memcmp(a, b, sizeof(double) * n) == 0; }

// Values over a few binades, so a sum taken in another order seldom keeps its bits.
std::vector<double> Spread(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = std::ldexp(u(rng), int(rng() % 8) - 4);
    return v;
}

// A dot product summed in pieces, its runs split at a and b (multiples of 16), gives DVecDot's
// bits; so do the back substitution's column updates, against DVecAxpy row by row.
TEST(CholSolve, DotAndColumnStepsGiveThePlainKernelsBits) {
    const std::vector<double> a = Spread(200, 1), x = Spread(200, 2);
    for (int n : {0, 1, 2, 3, 5, 15, 16, 17, 19, 31, 32, 34, 47, 64, 100, 163})
        for (int c = 0; c <= n; c += 16)
            for (int split = 0; split <= c; split += 16) {
                DotRun run;
                DotRunSteps(&run, a.data(), 0, 1, x.data(), 0, split);
                DotRunSteps(&run, a.data(), 0, 1, x.data(), split, c);
                const double got = DotRunFinish(run, a.data(), x.data(), c, n);
                const double want = DVecDot(a.data(), x.data(), n);
                ASSERT_TRUE(SameBits(&got, &want, 1)) << "n=" << n << " c=" << c << " split=" << split;
            }
    const int ld = 97;
    const std::vector<double> L = Spread(size_t(ld) * ld, 3), t0 = Spread(ld, 4);
    struct Case {
        int k0, k1, j0, j1;
    };
    for (const Case& c :
         {Case{0, 64, 64, 97}, Case{3, 50, 60, 61}, Case{0, 17, 20, 97}, Case{16, 16, 40, 50}, Case{5, 69, 70, 90}}) {
        std::vector<double> t = t0, want = t0;
        BackSubSteps(t.data(), L.data(), ld, c.k0, c.k1, c.j0, c.j1);
        for (int j = c.j1 - 1; j >= c.j0; --j)
            DVecAxpy(want.data() + c.k0, -want[j], L.data() + int64_t(j) * ld + c.k0, c.k1 - c.k0);
        EXPECT_TRUE(SameBits(t.data(), want.data(), t.size())) << c.k0 << ".." << c.k1 << " rows " << c.j0;
    }
}

// A random SPD matrix of which only the lower triangle is set; NaN above it, which nothing
// may read. Some diagonal values repeat, so the order's tie rule is used.
void LowerSpd(int n, uint32_t seed, DMatrix& S) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    S.Reshape(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            S.data[int64_t(i) * n + j] =
                j > i ? std::numeric_limits<double>::quiet_NaN() : (i == j ? n + double(rng() % (n / 3 + 1)) : u(rng));
}

// The ordered matrix as its definition reads, element by element.
void PlainPrePivot(const DMatrix& S, std::vector<double>& F, std::vector<int>& perm) {
    const int n = int(S.rows);
    perm.resize(n);
    for (int k = 0; k < n; ++k) perm[k] = k;
    const auto at = [&](int r, int c) { return S.data[int64_t(std::max(r, c)) * n + std::min(r, c)]; };
    std::stable_sort(perm.begin(), perm.end(), [&](int p, int q) { return at(p, p) > at(q, q); });
    F.assign(size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) F[size_t(i) * n + j] = at(perm[i], perm[j]);
}

// Forward then back substitution, a row's dot product and a column update at a time.
std::vector<double> PlainSolve(const std::vector<double>& F, int n, const std::vector<int>& perm, const DMatrix& g) {
    std::vector<double> t(n), x(n);
    for (int i = 0; i < n; ++i) {
        const double* ri = F.data() + size_t(i) * n;
        t[i] = (g.data[perm[i]] - DVecDot(ri, t.data(), i)) * (1.0 / ri[i]);
    }
    for (int j = n - 1; j >= 0; --j) {
        const double* rj = F.data() + size_t(j) * n;
        t[j] = t[j] / rj[j];
        DVecAxpy(t.data(), -t[j], rj, j);
    }
    for (int k = 0; k < n; ++k) x[perm[k]] = t[k];
    return x;
}

// Ordering, factor and solution on the calling thread, one worker and eight, on sizes that
// leave every kind of partial tile, step and block: the ordered matrix is the plain one, and
// the solution has the plain substitutions' bits on the same factor.
TEST(CholSolve, OrderingAndSolvesAreThePlainOnesOnAnyWorkers) {
    CholBuffers one(&Server(1)), eight(&Server(8));
    for (int n : {1, 2, 7, 17, 63, 255, 257, 531}) {
        DMatrix S, g;
        LowerSpd(n, 40 + n, S);
        g.Reshape(n, 1);
        const std::vector<double> gv = Spread(n, 7 + n);
        std::copy(gv.begin(), gv.end(), g.data);
        std::vector<double> plainF;
        std::vector<int> plainPerm;
        PlainPrePivot(S, plainF, plainPerm);
        ASSERT_EQ(CholParallel(plainF.data(), n, n, eight, nullptr), n);
        const std::vector<double> plainX = PlainSolve(plainF, n, plainPerm, g);
        for (CholBuffers* b : {&one, &eight}) {
            std::vector<double> F(size_t(n) * n, 0.0);
            std::vector<int> perm(n);
            CholPrePivot(F.data(), S.data, n, n, perm.data(), *b);
            ASSERT_EQ(perm, plainPerm) << "n=" << n;
            std::vector<double> ordered(plainF.size(), 0.0);
            PlainPrePivot(S, ordered, perm);
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE(SameBits(F.data() + size_t(i) * n, ordered.data() + size_t(i) * n, i + 1))
                    << "row " << i << " n=" << n << " workers " << b->Workers();
            std::vector<double> x(n), temp(n);
            for (CholBuffers* on : {static_cast<CholBuffers*>(nullptr), b}) {
                std::fill(x.begin(), x.end(), 0.0);
                CholSolvePermuted(plainF.data(), n, n, plainPerm.data(), x.data(), g.data, temp.data(), on);
                EXPECT_TRUE(SameBits(x.data(), plainX.data(), n)) << "n=" << n << " workers " << b->Workers();
            }
            DMatrix y;
            ASSERT_EQ(SolveCholesky(S, y, g, nullptr, b, nullptr), 0);
            EXPECT_TRUE(SameBits(y.data, plainX.data(), n)) << "whole solve, n=" << n;
        }
    }
}

}  // namespace
