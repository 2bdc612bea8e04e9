/*
 * Checks DMatrix::JacobiEigen on symmetric input: a diagonal matrix, a small one with known
 * eigenvalues, and random ones of three sizes. Each test passes empty outputs, requires the status
 * 1 before reading them, and takes column k of vectors as the eigenvector of values.data[k].
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "numerics/dmatrix.h"

namespace {

TEST(JacobiEigen, DiagonalMatrixReturnsAtOnce) {
    DMatFixed<3, 3> A;
    const double m[9] = {4, 0, 0, 0, -2, 0, 0, 0, 7};
    A.CopyData(m);
    DMatrix values, vectors;
    ASSERT_EQ(A.JacobiEigen(values, vectors), 1);
    // Compared exactly, since a diagonal input needs no rotation: the values keep the diagonal's
    // own order, 4, -2, 7, unsorted, and the vectors are the exact identity.
    EXPECT_EQ(values.data[0], 4.0);
    EXPECT_EQ(values.data[1], -2.0);
    EXPECT_EQ(values.data[2], 7.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(vectors.data[3 * i + j], i == j ? 1.0 : 0.0);
}

TEST(JacobiEigen, HandMatrix) {
    // [[2, 1, 0], [1, 2, 0], [0, 0, 5]]: eigenvalues 1, 3, 5 with (1, -1, 0) / sqrt 2 for 1.
    DMatFixed<3, 3> A;
    const double m[9] = {2, 1, 0, 1, 2, 0, 0, 0, 5};
    A.CopyData(m);
    DMatrix values, vectors;
    ASSERT_EQ(A.JacobiEigen(values, vectors), 1);
    // The order of the eigenvalues is left open, so the column for 1 is searched; if it stays -1,
    // the assertion ends the test before the index is used.
    int one = -1;
    for (int k = 0; k < 3; ++k)
        if (std::fabs(values.data[k] - 1.0) < 1e-14) one = k;
    ASSERT_GE(one, 0);
    EXPECT_NEAR(std::fabs(vectors.data[one]), std::sqrt(0.5), 1e-14);
    EXPECT_NEAR(vectors.data[one] + vectors.data[3 + one], 0.0, 1e-14);
    // Trace 2 + 2 + 5 = 9 and determinant 3 * 5 = 15 check the other two values without fixing
    // their order.
    EXPECT_NEAR(values.data[0] + values.data[1] + values.data[2], 9.0, 1e-13);
    EXPECT_NEAR(values.data[0] * values.data[1] * values.data[2], 15.0, 1e-12);
}

TEST(JacobiEigen, RandomSymmetricMatricesAreDiagonalised) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n : {2, 4, 7}) {
        for (int trial = 0; trial < 20; ++trial) {
            DMatrix A, B, values, vectors;
            A.Alloc(n, n);
            B.Alloc(n, n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j <= i; ++j) *A.ElemPtr(i, j) = *A.ElemPtr(j, i) = u(rng);
            // B is the one decomposed, so A keeps the original entries for the products below.
            B.CopyData(A);
            ASSERT_EQ(B.JacobiEigen(values, vectors), 1);
            // A V = V diag(values) with V orthonormal; the lower triangle survives.
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < n; ++k) {
                    double av = 0.0, vv = 0.0;
                    for (int j = 0; j < n; ++j) {
                        av += *A.ElemPtr(i, j) * *vectors.ElemPtr(j, k);
                        vv += *vectors.ElemPtr(j, i) * *vectors.ElemPtr(j, k);
                    }
                    EXPECT_NEAR(av, values.data[k] * *vectors.ElemPtr(i, k), 1e-12);
                    EXPECT_NEAR(vv, i == k ? 1.0 : 0.0, 1e-12);
                    if (k < i) {
                        EXPECT_EQ(*B.ElemPtr(i, k), *A.ElemPtr(i, k));
                    }
                }
        }
    }
}

}  // namespace
