/*
 * Diagonalises a square symmetric matrix by Jacobi rotations, each chosen to zero one element
 * above the diagonal. Only the diagonal and upper triangle are read, and the upper triangle is
 * overwritten. Eigenvalues come out unsorted, with the eigenvector of value k in column k of
 * vectors. Returns 1 once the off-diagonal sum is exactly 0, or 0 when 50 sweeps run out.
 */
#include <cmath>
#include <vector>

#include "numerics/dmatrix.h"

int DMatrix::JacobiEigen(DMatrix& values, DMatrix& vectors) {
    const int n = int(rows);
    values.Reshape(n, 1);
    vectors.Reshape(n, n);
    vectors.Zero();
    vectors.SetIdentity();
    double* a = data;
    double* d = values.data;
    double* v = vectors.data;
    std::vector<double> b(n), z(n, 0.0);
    for (int i = 0; i < n; ++i) b[i] = d[i] = a[int64_t(i) * n + i];
    auto A = [&](int i, int j) -> double& { return a[int64_t(i) * n + j]; };
    auto V = [&](int i, int j) -> double& { return v[int64_t(i) * n + j]; };
    auto rotate = [](double& x, double& y, double s, double tau) {
        const double g = x, h = y;
        x = g - s * (h + g * tau);
        y = h + s * (g - h * tau);
    };
    for (int sweep = 0; sweep < 50; ++sweep) {
        double sum = 0.0;
        for (int p = 0; p < n - 1; ++p)
            for (int q = p + 1; q < n; ++q) sum += std::fabs(A(p, q));
        if (sum == 0.0) return 1;
        // Early sweeps skip small elements: n = 4 and sum = 8 give a threshold of 0.1.
        const double thresh = sweep < 3 ? 0.2 * sum / (double(n) * n) : 0.0;
        for (int p = 0; p < n - 1; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double g = 100.0 * std::fabs(A(p, q));
                if (sweep > 3 && std::fabs(d[p]) + g == std::fabs(d[p]) && std::fabs(d[q]) + g == std::fabs(d[q])) {
                    A(p, q) = 0.0;
                } else if (std::fabs(A(p, q)) > thresh) {
                    double h = d[q] - d[p];
                    double t;
                    if (std::fabs(h) + g == std::fabs(h)) {
                        // For a huge gap t approaches 1 / (2 theta), which is this quotient, and
                        // theta is never squared, so it cannot overflow.
                        t = A(p, q) / h;
                    } else {
                        const double theta = 0.5 * h / A(p, q);
                        // The smaller root keeps |t| <= 1. Diagonals 2 and 2 with element 1 give
                        // theta = 0, t = 1 and new diagonals 1 and 3.
                        t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
                        if (theta < 0.0) t = -t;
                    }
                    const double c = 1.0 / std::sqrt(1.0 + t * t), s = t * c, tau = s / (1.0 + c);
                    h = t * A(p, q);
                    z[p] -= h;
                    z[q] += h;
                    d[p] -= h;
                    d[q] += h;
                    A(p, q) = 0.0;
                    // Three ranges, so that every access stays above the diagonal.
                    for (int j = 0; j < p; ++j) rotate(A(j, p), A(j, q), s, tau);
                    for (int j = p + 1; j < q; ++j) rotate(A(p, j), A(j, q), s, tau);
                    for (int j = q + 1; j < n; ++j) rotate(A(p, j), A(q, j), s, tau);
                    for (int j = 0; j < n; ++j) rotate(V(j, p), V(j, q), s, tau);
                }
            }
        for (int i = 0; i < n; ++i) {
            // Applying the sweep's summed changes to b limits the rounding error built up in d.
            b[i] += z[i];
            d[i] = b[i];
            z[i] = 0.0;
        }
    }
    return 0;
}
