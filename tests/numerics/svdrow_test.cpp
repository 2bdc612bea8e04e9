// The one-row decomposition against the full one: the wanted row of U, w and V bit for bit,
// on tall, square, rank-deficient and badly scaled matrices, for first, middle and last rows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/svd.h"

namespace {

TEST(SvdDecomposeRow, TheWantedRowMatchesTheFullDecompositionBitForBit) {
    struct Case {
        int m, n;
        double scale;
        bool deficient;  // last column a copy of the first
    };
    const Case cases[] = {{700, 4, 1.0, false}, {5, 4, 1.0, false},    {12, 12, 1.0, false},
                          {40, 4, 1.0, true},   {30, 4, 1e300, false}, {9, 3, 1e-300, false}};
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-10.0, 10.0);
    for (const Case& c : cases) {
        std::vector<double> a(size_t(c.m) * c.n);
        for (int i = 0; i < c.m; ++i)
            for (int j = 0; j < c.n; ++j)
                a[size_t(i) * c.n + j] = c.deficient && j == c.n - 1 ? a[size_t(i) * c.n] : c.scale * d(rng);
        std::vector<double> full = a, v(size_t(c.n) * c.n), w(size_t(c.n)), work(size_t(c.n));
        ASSERT_EQ(SvdDecompose(full.data(), v.data(), c.m, c.n, w.data(), work.data()), -1);
        for (int row : {0, c.m / 2, c.m - 1}) {
            std::vector<double> one = a, v1(v.size()), w1(w.size()), work1(size_t(c.n));
            ASSERT_EQ(SvdDecomposeRow(one.data(), v1.data(), c.m, c.n, w1.data(), work1.data(), row), -1);
            for (int j = 0; j < c.n; ++j) {
                EXPECT_EQ(one[size_t(row) * c.n + j], full[size_t(row) * c.n + j]) << c.m << " row " << row;
                EXPECT_EQ(w1[size_t(j)], w[size_t(j)]);
            }
            EXPECT_EQ(v1, v);
        }
    }
}

TEST(SvdDecomposeRow, RefusesARowOutsideTheMatrixOrMissingWork) {
    double a[8] = {1, 2, 3, 4, 5, 6, 7, 9}, v[4], w[2], work[2];
    EXPECT_EQ(SvdDecomposeRow(a, v, 4, 2, w, work, 4), 0);
    EXPECT_EQ(SvdDecomposeRow(a, v, 4, 2, w, work, -1), 0);
    EXPECT_EQ(SvdDecomposeRow(a, v, 4, 2, w, nullptr, 1), 0);
    EXPECT_EQ(SvdDecomposeRow(a, v, 0, 2, w, work, 0), 0);
}

}  // namespace
