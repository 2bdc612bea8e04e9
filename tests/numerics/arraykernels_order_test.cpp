#include "numerics/arraykernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(ArrayKernels, DotSumsInTheLaneOrder) {
    EXPECT_EQ(DVecDot(nullptr, nullptr, 0), 0.0);
    // 19 products: one step of 16, no block of four, one pair, one single. The big first value
    // swallows lone ones added to it, so the order shows in the result.
    std::vector<double> a(19, 1.0), b(19, 1.0);
    a[0] = 1e16;
    const std::vector<double>& P = a;
    double A[4], B[4], S[4];
    for (int l = 0; l < 4; ++l) {
        A[l] = (0.0 + P[l]) + P[8 + l];
        B[l] = (0.0 + P[4 + l]) + P[12 + l];
        S[l] = B[l] + A[l];
    }
    const double L0 = S[0] + P[16], L1 = S[1] + P[17];
    const double want = ((S[2] + L0) + (S[3] + L1)) + P[18];
    double sequential = 0.0;
    for (double p : P) sequential += p;
    ASSERT_NE(want, sequential);
    EXPECT_EQ(DVecDot(a.data(), b.data(), 19), want);
    EXPECT_EQ(DVecDot(a.data() + 1, b.data(), 18), 18.0);
}

TEST(ArrayKernels, ElementWiseKernelsRoundEachProduct) {
    // (s b) + a rounded twice differs from a fused multiply-add here.
    const double s = 1 + std::ldexp(1.0, -30);
    for (int n : {1, 3, 4, 17, 37}) {
        const size_t len = static_cast<size_t>(n);
        std::vector<double> a(len, -1.0), b(len, s), out(len);
        DVecAxpy(a.data(), s, b.data(), n);
        DVecScaleCopy(out.data(), s, b.data(), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(a[size_t(i)], std::ldexp(1.0, -29)) << n;
            EXPECT_NE(a[size_t(i)], std::fma(s, s, -1.0));
            EXPECT_EQ(out[size_t(i)], s * s);
        }
        std::vector<double> p(len, 3.0), q(len, 4.0);
        DVecRotate(p.data(), q.data(), 0.6, 0.8, n);
        EXPECT_DOUBLE_EQ(p.back(), 0.8 * 4 + 0.6 * 3);
        EXPECT_DOUBLE_EQ(q.back(), 0.6 * 4 - 0.8 * 3);
    }
    double one[1] = {7};
    DVecZero(one, 0);
    DVecAdd(one, one, -1);
    DVecRotate(one, one, 0, 0, 0);
    EXPECT_EQ(one[0], 7);
}

TEST(ArrayKernels, MemEqual) {
    std::vector<unsigned char> x(5000, 9), y(5000, 9);
    EXPECT_EQ(MemEqual(x.data(), y.data(), 5000), 1);
    y.back() = 8;
    EXPECT_EQ(MemEqual(x.data(), y.data(), 5000), 0);
    EXPECT_EQ(MemEqual(x.data(), y.data(), 0), 1);
}
