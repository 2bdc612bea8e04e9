#pragma once
// What the polynomial lens kinds 2-8 share: the model-coordinate constants, the radial
// 4th-order map G with its Jacobian and coefficient terms, the Radial+Squash factor, and the
// sixth-order anamorphic factor in Cartesian form. All in model coordinates (half-diagonals,
// y upward); nothing here allocates.

#include <cmath>

#include "lens/lensrec.h"

namespace polylens {

// Factor by which the closed-form direction's outward test moves a point from the centre.
inline constexpr double kOutward = 1.0001;

// diag and the four normalised <-> model constants.
inline void SetModelScales(LensRec& lens) {
    const double diag = std::sqrt(lens.aspect * lens.aspect + 1.0);
    lens.xToModel = lens.aspect / diag;
    lens.yToModel = -1.0 / diag;
    lens.xFromModel = diag / lens.aspect;
    lens.yFromModel = -diag;
}

// ---- Radial 4th-order: coef = C2, U2, V2, C4, U4, V4 (then HCTR, VCTR).

// G(X, Y) into g, its factor L = 1 + C2 r^2 + C4 r^4 into *L, and, when j is given, the
// Jacobian {dGx/dX, dGx/dY, dGy/dX, dGy/dY}.
inline void Radial4Map(const double* k, double X, double Y, double* g, double* j, double* L) {
    const double c2 = k[0], u2 = k[1], v2 = k[2], c4 = k[3], u4 = k[4], v4 = k[5];
    const double r2 = X * X + Y * Y;
    const double l = 1.0 + c2 * r2 + c4 * r2 * r2;
    const double sx = 2.0 * X * X + r2, sy = 2.0 * Y * Y + r2, xy2 = 2.0 * X * Y;
    // Summed term by term in this order (second-order decentring, then r^2 times the fourth-
    // order one), so that fitted lenses reproduce to the bit.
    g[0] = X * l + u2 * sx + v2 * xy2 + r2 * (u4 * sx + v4 * xy2);
    g[1] = Y * l + v2 * sy + u2 * xy2 + r2 * (u4 * xy2 + v4 * sy);
    if (L) *L = l;
    if (j) {
        // The decentring terms share their shape; only the weights grow with r^2.
        const double a = u2 + u4 * r2, b = v2 + v4 * r2;
        const double dl = 2.0 * (c2 + 2.0 * c4 * r2);  // dL/dX = X dl, dL/dY = Y dl
        j[0] = l + X * X * dl + 2.0 * X * u4 * sx + 6.0 * a * X + 2.0 * X * v4 * xy2 + 2.0 * b * Y;
        j[1] = X * Y * dl + 2.0 * Y * u4 * sx + 2.0 * a * Y + 2.0 * Y * v4 * xy2 + 2.0 * b * X;
        j[2] = X * Y * dl + 2.0 * X * v4 * sy + 2.0 * b * X + 2.0 * X * u4 * xy2 + 2.0 * a * Y;
        j[3] = l + Y * Y * dl + 2.0 * Y * v4 * sy + 6.0 * b * Y + 2.0 * Y * u4 * xy2 + 2.0 * a * X;
    }
}

// dG/dcoef for C2, U2, V2, C4, U4, V4: column i is (d[0][i], d[1][i]).
inline void Radial4CoefTerms(double X, double Y, double d[2][6]) {
    const double r2 = X * X + Y * Y, r4 = r2 * r2;
    const double sx = 2.0 * X * X + r2, sy = 2.0 * Y * Y + r2, xy2 = 2.0 * X * Y;
    d[0][0] = X * r2, d[1][0] = Y * r2;
    d[0][1] = sx, d[1][1] = xy2;
    d[0][2] = xy2, d[1][2] = sy;
    d[0][3] = X * r4, d[1][3] = Y * r4;
    d[0][4] = sx * r2, d[1][4] = xy2 * r2;
    d[0][5] = xy2 * r2, d[1][5] = sy * r2;
}

// Validity of G at (X, Y), given g = G(X, Y) and its factor L: L > 0 and moving the point
// outward does not move its image back toward the centre.
inline bool Radial4Valid(const double* k, double X, double Y, const double* g, double L) {
    if (!(L > 0.0)) return false;
    double g1[2], l1;
    Radial4Map(k, kOutward * X, kOutward * Y, g1, nullptr, &l1);
    return (g1[0] - g[0]) * g[0] + (g1[1] - g[1]) * g[1] >= 0.0;
}

// ---- Radial+Squash: coef = Quadratic, Cubic, Quartic, Eccentricity, VScale (then centres).

// The factor g at rho^2 = X^2 + Eccentricity Y^2 and dg/d(rho^2). The cubic term exists only
// for a positive rho^2; a negative rho^2 (negative eccentricity) enters the others directly.
inline void SquashFactor(const double* k, double rho2, double* g, double* dg) {
    const double quad = k[0], cub = k[1], quart = k[2];
    double v = 1.0 + quad * rho2 + quart * rho2 * rho2;
    double d = quad + 2.0 * quart * rho2;
    if (cub != 0.0 && rho2 > 0.0) {
        const double rho = std::sqrt(rho2);
        v += cub * (rho2 * rho);
        d += 1.5 * cub * rho;
    }
    *g = v;
    if (dg) *dg = d;
}

// rho^3 as the cubic column sees it.
inline double SquashRho3(double rho2) { return rho2 > 0.0 ? rho2 * std::sqrt(rho2) : 0.0; }

// ---- Sixth-order anamorphic factor.
// C02, C22, C04, C24, C44, C06, C26, C46, C66 -> a1..a9 of
// P = 1 + a1 X^2 + a2 Y^2 + a3 X^4 + a4 X^2Y^2 + a5 Y^4 + a6 X^6 + a7 X^4Y^2 + a8 X^2Y^4 + a9 Y^6.
inline void SixthOrderCartesian(const double* c, double* a) {
    a[0] = c[0] + c[1];
    a[1] = c[0] - c[1];
    a[2] = c[2] + c[3] + c[4];
    a[3] = 2.0 * c[2] - 6.0 * c[4];
    a[4] = c[2] - c[3] + c[4];
    a[5] = c[5] + c[6] + c[7] + c[8];
    a[6] = 3.0 * c[5] + c[6] - 5.0 * c[7] - 15.0 * c[8];
    a[7] = 3.0 * c[5] - c[6] - 5.0 * c[7] + 15.0 * c[8];
    a[8] = c[5] - c[6] + c[7] - c[8];
}

// P at (X, Y); with dx/dy given, also dP/dX and dP/dY.
inline double SixthOrderFactor(const double* a, double X, double Y, double* dx = nullptr, double* dy = nullptr) {
    const double x2 = X * X, y2 = Y * Y, x4 = x2 * x2, y4 = y2 * y2;
    const double p = 1.0 + a[0] * x2 + a[1] * y2 + a[2] * x4 + a[3] * x2 * y2 + a[4] * y4 + a[5] * x4 * x2 +
                     a[6] * x4 * y2 + a[7] * x2 * y4 + a[8] * y4 * y2;
    if (dx)
        *dx = X * (2.0 * a[0] + 4.0 * a[2] * x2 + 2.0 * a[3] * y2 + 6.0 * a[5] * x4 + 4.0 * a[6] * x2 * y2 +
                   2.0 * a[7] * y4);
    if (dy)
        *dy = Y * (2.0 * a[1] + 2.0 * a[3] * x2 + 4.0 * a[4] * y2 + 2.0 * a[6] * x4 + 4.0 * a[7] * x2 * y2 +
                   6.0 * a[8] * y4);
    return p;
}

// The term that multiplies each of C02 ... C66 in P.
inline void SixthOrderBasis(double X, double Y, double* b) {
    const double x2 = X * X, y2 = Y * Y;
    const double r2 = x2 + y2, d2 = x2 - y2;
    const double c4 = x2 * x2 - 6.0 * x2 * y2 + y2 * y2;
    b[0] = r2;
    b[1] = d2;
    b[2] = r2 * r2;
    b[3] = r2 * d2;
    b[4] = c4;
    b[5] = r2 * r2 * r2;
    b[6] = r2 * r2 * d2;
    b[7] = r2 * c4;
    b[8] = x2 * x2 * x2 - 15.0 * x2 * x2 * y2 + 15.0 * x2 * y2 * y2 - y2 * y2 * y2;
}

// Layout of an anamorphic kind: the first placement index (HCTR; then VCTR, HSCL, VSCL, ROT)
// and whether one factor serves both axes.
struct AnaLayout {
    int ctr;
    bool merged;
    int Hs() const { return ctr + 2; }
    int Vs() const { return ctr + 3; }
    int Rot() const { return ctr + 4; }
};
inline constexpr AnaLayout kAna6{18, false};
inline constexpr AnaLayout kAnaMerged{9, true};

// Cartesian factors and the rotation of an anamorphic kind.
inline void AnaSetup(LensRec& lens, AnaLayout lay) {
    SetModelScales(lens);
    const double* k = lens.params.coef;
    SixthOrderCartesian(k, lens.xPoly);
    if (!lay.merged) SixthOrderCartesian(k + 9, lens.yPoly);
    lens.cosRot = std::cos(k[lay.Rot()]);
    lens.sinRot = std::sin(k[lay.Rot()]);
}

// F(X, Y) = (X Px, Y Py) into f, the factors into *px, *py and, when j is given, the Jacobian.
inline void AnaMap(const LensRec& lens, AnaLayout lay, double X, double Y, double* f, double* j, double* px,
                   double* py) {
    double pxx, pxy, pyx, pyy;
    const double p = SixthOrderFactor(lens.xPoly, X, Y, &pxx, &pxy);
    double q = p;
    if (!lay.merged) {
        q = SixthOrderFactor(lens.yPoly, X, Y, &pyx, &pyy);
    } else {
        pyx = pxx;
        pyy = pxy;
    }
    f[0] = X * p;
    f[1] = Y * q;
    if (px) *px = p;
    if (py) *py = q;
    if (j) {
        j[0] = p + X * pxx;
        j[1] = X * pxy;
        j[2] = Y * pyx;
        j[3] = q + Y * pyy;
    }
}

// m = J^-1, or zero where J is singular.
inline void Inverse2x2(const double* j, double* m) {
    const double det = j[0] * j[3] - j[1] * j[2];
    if (det == 0.0) {
        m[0] = m[1] = m[2] = m[3] = 0.0;
        return;
    }
    m[0] = j[3] / det;
    m[1] = -j[1] / det;
    m[2] = -j[2] / det;
    m[3] = j[0] / det;
}

// c = a * b for row-major 2 x 2 matrices.
inline void Mul2x2(const double* a, const double* b, double* c) {
    const double c0 = a[0] * b[0] + a[1] * b[2], c1 = a[0] * b[1] + a[1] * b[3];
    const double c2 = a[2] * b[0] + a[3] * b[2], c3 = a[2] * b[1] + a[3] * b[3];
    c[0] = c0, c[1] = c1, c[2] = c2, c[3] = c3;
}

inline void SetPointPartials(const DMatView& v, const double* m) {
    v.At(0, 0) = m[0];
    v.At(0, 1) = m[1];
    v.At(1, 0) = m[2];
    v.At(1, 1) = m[3];
}

inline void SetColumn(const DMatView& v, int c, double dx, double dy) {
    v.At(0, c) = dx;
    v.At(1, c) = dy;
}

}  // namespace polylens
