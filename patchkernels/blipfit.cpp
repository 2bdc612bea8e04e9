/*
 * Fits a quadratic by least squares, solves for its stationary point and judges its shape by the
 * two principal curvatures. BuildBlipFitMatrix must run first, since FitBlipPeak reads the shared
 * map without checking it.
 */
#include "patchkernels/blipfit.h"

#include <cmath>

DMatrix BlipFitMatrix;

void BuildBlipFitMatrix() {
    if (BlipFitMatrix.rows > 0) return;
    DMatrix A, At, N, Ninv;
    A.Alloc(25, 6);
    for (int k = 0; k < 25; ++k) {
        const double x = k % 5 - 2, y = k / 5 - 2;
        double* r = A.data + k * 6;
        r[0] = x * x;
        r[1] = 2 * x * y;
        r[2] = y * y;
        r[3] = 2 * x;
        r[4] = 2 * y;
        r[5] = 1;
    }
    At.Alloc(6, 25);
    At.SetTransposeOf(A);
    N.Alloc(6, 6);
    N.SetProduct(At, A);
    Ninv.Alloc(6, 6);
    Ninv.SetPseudoInverse(N, -1e-10);
    DMatrix M;
    M.Alloc(6, 25);
    // The normal equations give inverse(AtA) At, which depends only on the sample positions, so
    // each fit is just one matrix product.
    M.SetProduct(Ninv, At);
    BlipFitMatrix.InitCopy(M);
}

int FitBlipPeak(const uint16_t* pixel, int column, int row, int64_t stride, int width, int height, float* out) {
    auto normalised = [&](double cx, double cy) {
        out[0] = float((cx + 0.5) * 2 / width - 1);
        out[1] = float((cy + 0.5) * 2 / height - 1);
    };
    // The 5 x 5 window would leave the image here, so the pixel's centre is returned unfitted.
    if (column <= 1 || row <= 1 || column >= width - 2 || row >= height - 2) {
        normalised(column, row);
        return 1;
    }
    double samples[25];
    for (int k = 0; k < 25; ++k) samples[k] = pixel[(k / 5 - 2) * stride + (k % 5 - 2)];
    double q[6];
    for (int i = 0; i < 6; ++i) {
        double s = 0;
        for (int k = 0; k < 25; ++k) s += BlipFitMatrix.data[i * 25 + k] * samples[k];
        q[i] = s;
    }
    const double a = q[0], b = q[1], c = q[2], d = q[3], e = q[4];
    // Setting both derivatives to zero gives a 2 x 2 system with determinant H. For a = c = -1, b
    // = e = 0 and d = 0.5, H is 1 and dx is 0.5.
    const double H = a * c - b * b;
    if (H == 0) return 0;
    const double dx = (b * e - d * c) / H, dy = (b * d - a * e) / H;
    // A peak outside the sampled window would be extrapolation.
    if (std::fabs(dx) >= 2 || std::fabs(dy) >= 2) return 0;
    // A circular peak has L = 0: the NaNs then pass both tests below, as equal curvatures should.
    const double J = a - c, L = std::sqrt(J * J + 4 * b * b);
    const double cos2 = (J / L + 1) / 2, sin2 = (1 - J / L) / 2, m = (2 * b / L) * b;
    const double l1 = a * cos2 + m + c * sin2, l2 = a * sin2 - m + c * cos2;
    if (l1 * l2 <= 0) return 0;
    const double ratio = std::fabs(l1) < std::fabs(l2) ? l1 / l2 : l2 / l1;
    if (ratio < 0.2) return 0;
    normalised(column + dx, row + dy);
    return 1;
}
