#include "solver/planerefit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kU = std::numeric_limits<double>::epsilon() / 2.0;
// The constants of the backward-error bounds below are taken well above the textbook ones.
constexpr double kSafety = 16.0;

// Cholesky of the symmetric 4 x 4 a (lower part used) into l; with it, the squared Frobenius
// norm of l^-1, which bounds 1 / (smallest eigenvalue). False when not positive definite.
bool Factor(const double a[4][4], double l[4][4], double& invFrob) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) l[i][j] = 0.0;
    for (int j = 0; j < 4; ++j) {
        double s = a[j][j];
        for (int k = 0; k < j; ++k) s -= l[j][k] * l[j][k];
        if (!(s > 0.0)) return false;
        l[j][j] = std::sqrt(s);
        for (int i = j + 1; i < 4; ++i) {
            double t = a[i][j];
            for (int k = 0; k < j; ++k) t -= l[i][k] * l[j][k];
            l[i][j] = t / l[j][j];
        }
    }
    double inv[4][4] = {};
    for (int j = 0; j < 4; ++j) {
        inv[j][j] = 1.0 / l[j][j];
        for (int i = j + 1; i < 4; ++i) {
            double t = 0.0;
            for (int k = j; k < i; ++k) t -= l[i][k] * inv[k][j];
            inv[i][j] = t / l[i][i];
        }
    }
    invFrob = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j) invFrob += inv[i][j] * inv[i][j];
    return std::isfinite(invFrob);
}

}  // namespace

bool QuickPlaneRefit(const double* x, const double* y, const double* z, int m, int col, double reach, QuickPlane& out) {
    if (m < 3 || col < 0 || col > 2) return false;
    // Sums about the first point: the same least-squares problem, with the offset shifted by
    // the normal's product with that point, and far better conditioned.
    const double ox = x[0], oy = y[0], oz = z[0];
    double sxx = 0.0, sxy = 0.0, sxz = 0.0, syy = 0.0, syz = 0.0, szz = 0.0, sx = 0.0, sy = 0.0, sz = 0.0;
    for (int k = 0; k < m; ++k) {
        const double cx = x[k] - ox, cy = y[k] - oy, cz = z[k] - oz;
        sxx += cx * cx, sxy += cx * cy, sxz += cx * cz;
        syy += cy * cy, syz += cy * cz, szz += cz * cz;
        sx += cx, sy += cy, sz += cz;
    }
    double a[4][4] = {{sxx, sxy, sxz, -sx}, {sxy, syy, syz, -sy}, {sxz, syz, szz, -sz}, {-sx, -sy, -sz, double(m)}};
    a[col][col] += 1.0;
    double l[4][4], invFrob = 0.0;
    if (!Factor(a, l, invFrob)) return false;
    // Forward and back substitution with the right-hand side 1 in column col.
    double w[4];
    for (int i = 0; i < 4; ++i) {
        double t = i == col ? 1.0 : 0.0;
        for (int k = 0; k < i; ++k) t -= l[i][k] * w[k];
        w[i] = t / l[i][i];
    }
    double c[4];
    for (int i = 3; i >= 0; --i) {
        double t = w[i];
        for (int k = i + 1; k < 4; ++k) t -= l[k][i] * c[k];
        c[i] = t / l[i][i];
    }
    const double trace = a[0][0] + a[1][1] + a[2][2] + a[3][3];
    const double condC = trace * invFrob;  // bounds the condition number of the shifted system's normal matrix

    // The system in the points' own coordinates, which the SVD solves: B = Bc T with
    // T = [I 0; -o^T 1], so its normal matrix is T^T A T.
    const double o[3] = {ox, oy, oz};
    double t[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-ox, -oy, -oz, 1}};
    double at[4][4], b[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) s += a[i][k] * t[k][j];
            at[i][j] = s;
        }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) s += t[k][i] * at[k][j];
            b[i][j] = s;
        }
    double lb[4][4], invFrobB = 0.0;
    if (!Factor(b, lb, invFrobB)) return false;
    const double condB2 = (b[0][0] + b[1][1] + b[2][2] + b[3][3]) * invFrobB;  // kappa(B)^2 at most
    // The SVD keeps every singular value only while they stay well inside its 1e-6 ratio.
    if (!(condB2 < 1e10)) return false;
    const double condB = std::sqrt(condB2);

    double xs[4] = {c[0], c[1], c[2], c[3] + c[0] * o[0] + c[1] * o[1] + c[2] * o[2]};
    const double xnorm = std::sqrt(xs[0] * xs[0] + xs[1] * xs[1] + xs[2] * xs[2] + xs[3] * xs[3]);
    const double cnorm = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    const double onorm = std::sqrt(ox * ox + oy * oy + oz * oz);
    // The residual's share of the right-hand side: |r|^2 = 1 - x[col] at the solution.
    const double cos2 = xs[col];
    if (!(cos2 > 0.01) || !(cos2 <= 1.0 + 1e-6)) return false;
    const double tan = std::sqrt(std::max(0.0, 1.0 - cos2) / cos2);
    const double mm = double(m) + 4.0;
    // A backward-stable SVD solve is exact for rows moved by eta |B|; the normal equations'
    // error grows with their condition number.
    const double eta = kSafety * mm * kU;
    const double svdErr = eta * (2.0 * condB / std::sqrt(cos2) + tan * condB2) * xnorm * 1.01;
    const double quickErr = (kSafety * 8.0 * (mm + 16.0) * kU * condC + 8.0 * kU) * cnorm * (1.0 + onorm);
    const double dx = svdErr + quickErr;
    const double len = std::sqrt(xs[0] * xs[0] + xs[1] * xs[1] + xs[2] * xs[2]);
    if (!(len > 0.0) || !(dx < 0.01 * len)) return false;
    // The unit plane moves by at most (dx / len)(1 + |x| / len), doubled for the higher orders.
    const double dv = 2.0 * (dx / len) * (1.0 + xnorm / len);
    const double bound = dv * (std::sqrt(3.0) * reach + 1.0) + 1e-12 * (3.0 * reach + std::fabs(xs[3] / len));
    if (!std::isfinite(bound)) return false;
    out.normal = {xs[0] / len, xs[1] / len, xs[2] / len};
    out.offset = xs[3] / len;
    out.bound = bound;
    return true;
}
