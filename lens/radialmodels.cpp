// Kinds 2-5: a closed-form polynomial takes undistorted points to distorted ones; the
// inverse solves it with the shared Newton iteration.
#include "lens/lensmodels.h"
#include "lens/polymodels.h"

using namespace polylens;

namespace {

// ---- Kind 4 helpers.

struct Squash {
    // The solver in the inverse works on this same divided Y, so VScale goes back on only after
    // the solve.
    double X, Y;  // model point, Y already divided by VScale
    // The squared radius X^2 + k[3] Y^2, the factor both axes are multiplied by, and the
    // derivative of that factor with respect to rho2 (not to the radius).
    double rho2, g, dg;
};

// Expects Y already divided by k[4] and applies no scale itself. With k[3] = 2, X = 1 and Y = 0.5,
// rho2 is 1 + 2 * 0.25 = 1.5.
Squash SquashAt(const double* k, double X, double Y) {
    Squash s{X, Y, X * X + k[3] * Y * Y, 0.0, 0.0};
    SquashFactor(k, s.rho2, &s.g, &s.dg);
    return s;
}

// ---- Kinds 3 and 5.

// The forward mapping with the intermediate values the derivatives need.
struct AnaForward {
    // In caller units with the centre already added; a test on distances from the centre must
    // subtract it again.
    double x, y;    // the output
    double X, Y;    // rotated, scaled model point
    // The validity test reads their signs: a factor of zero or below folds its axis onto or across
    // the centre.
    double px, py;  // the factors there
    // Kept because the derivative by the rotation needs the mapped point before it is turned back.
    double X1, Y1;  // X px, Y py
};

// With j given, also the Jacobian of (X px, Y py) at (X, Y).
AnaForward AnaForwardAt(const LensRec& lens, AnaLayout lay, double x, double y, double* j = nullptr) {
    // Scales to model units, rotates into the lens axes, divides by the squeeze and axis scales,
    // applies the polynomial, then rotates back. HS and VS act on the way in only, so they change
    // the distorted position rather than cancel out.
    const double* k = lens.params.coef;
    const double q = lens.params.squeeze, c = lens.cosRot, s = lens.sinRot;
    const double x0 = x * lens.xToModel, y0 = y * lens.yToModel;
    AnaForward r;
    r.X = (c * x0 + s * y0) / (q * k[lay.Hs()]);
    r.Y = (c * y0 - s * x0) / k[lay.Vs()];
    double f[2];
    AnaMap(lens, lay, r.X, r.Y, f, j, &r.px, &r.py);
    r.X1 = f[0];
    r.Y1 = f[1];
    // The squeeze goes back on after the rotation, along the image x axis, and the centre is added
    // last in output units. That is why the derivatives by the centre are plain 1 and 0.
    r.x = (c * f[0] - s * f[1]) * q * lens.xFromModel + k[lay.ctr];
    r.y = (s * f[0] + c * f[1]) * lens.yFromModel + k[lay.ctr + 1];
    return r;
}

// Writes out whether or not the point is valid; valid may be null, which also saves the second
// evaluation.
void AnaDistort(const LensRec& lens, AnaLayout lay, Vec2& out, Vec2 in, int* valid) {
    const double* k = lens.params.coef;
    const AnaForward o = AnaForwardAt(lens, lay, in.x, in.y);
    out.x = o.x;
    out.y = o.y;
    if (!valid) return;
    // A NaN factor fails these comparisons too, so it is reported as not valid.
    int ok = o.px > 0.0 && o.py > 0.0;
    if (ok) {
        // Both outputs are taken relative to the centre after it was added.
        const AnaForward o1 = AnaForwardAt(lens, lay, kOutward * in.x, kOutward * in.y);
        const double cx = k[lay.ctr], cy = k[lay.ctr + 1];
        const double ox = o.x - cx, oy = o.y - cy;
        // Moving the input outward must not move the output inward. If the output lies 0.50 from
        // the centre and the moved one 0.49 on the same line, the product is -0.01 * 0.50,
        // negative, and the point is past the fold. At the centre itself both differences are 0
        // and the test passes.
        ok = ((o1.x - cx) - ox) * ox + ((o1.y - cy) - oy) * oy >= 0.0;
    }
    *valid = ok;
}

// Undoes AnaForwardAt from the end: centre off, squeeze off, rotation into the lens axes,
// polynomial solved by Newton, then axis scales and rotation back.
void AnaUndistort(const LensRec& lens, AnaLayout lay, Vec2& out, Vec2 in, int* valid) {
    const double* k = lens.params.coef;
    const double q = lens.params.squeeze, c = lens.cosRot, s = lens.sinRot;
    const double x0 = (in.x - k[lay.ctr]) * lens.xToModel / q;
    const double y0 = (in.y - k[lay.ctr + 1]) * lens.yToModel;
    double X, Y;
    // The unknowns are the rotated, scaled coordinates, the same ones AnaMap takes in the forward
    // direction, so the solver gets its values and Jacobian straight from it. Its return value
    // goes to valid alone; out is computed from X and Y either way.
    const int ok = NewtonInverse2D(
        c * x0 + s * y0, c * y0 - s * x0,
        [&lens, lay](double a, double b, double* g, double* j) { AnaMap(lens, lay, a, b, g, j, nullptr, nullptr); }, X,
        Y);
    // The forward divides by q HS and VS before the polynomial, so they are multiplied back after
    // the solve.
    const double xu = X * q * k[lay.Hs()], yu = Y * k[lay.Vs()];
    out.x = (c * xu - s * yu) * lens.xFromModel;
    out.y = (s * xu + c * yu) * lens.yFromModel;
    if (valid) *valid = ok;
}

// Gives the same out as AnaDistort, without the validity test, plus the partials by the point (dp)
// and by the coefficients (dc). The chain is b * j * t: output by mapped point, mapped point by
// model point, model point by input.
void AnaDerivatives(const LensRec& lens, AnaLayout lay, Vec2 in, Vec2& out, const DMatView& dp, const DMatView& dc) {
    const double* k = lens.params.coef;
    const double q = lens.params.squeeze, c = lens.cosRot, s = lens.sinRot;
    const double hs = k[lay.Hs()], vs = k[lay.Vs()];
    double j[4];
    const AnaForward o = AnaForwardAt(lens, lay, in.x, in.y, j);
    out.x = o.x;
    out.y = o.y;

    // d output / d(X', Y'): the back-rotation, squeeze and scaling to normalised units.
    const double b[4] = {c * q * lens.xFromModel, -s * q * lens.xFromModel, s * lens.yFromModel, c * lens.yFromModel};
    double bj[4];
    // The product is d output / d(X, Y). It is kept apart from pp because HS, VS and ROT also act
    // through the model point.
    Mul2x2(b, j, bj);

    // d(X, Y) / d(x, y) through the rotation and the axis scales.
    const double t[4] = {c * lens.xToModel / (q * hs), s * lens.yToModel / (q * hs), -s * lens.xToModel / vs,
                         c * lens.yToModel / vs};
    double pp[4];
    Mul2x2(bj, t, pp);
    // Row order is dx/dx, dx/dy, dy/dx, dy/dy.
    SetPointPartials(dp, pp);

    // The factors are linear in the nine polynomial coefficients, so the partial of X px by a
    // coefficient is X times its basis term, whatever the coefficient's value.
    double basis[9];
    SixthOrderBasis(o.X, o.Y, basis);
    for (int i = 0; i < 9; ++i) {
        const double ex = o.X * basis[i], ey = o.Y * basis[i];
        // A merged coefficient feeds both factors, so both columns of b contribute to one partial.
        // Otherwise columns 0 to 8 belong to the X factor and 9 to 17 to the Y factor.
        if (lay.merged) {
            SetColumn(dc, i, b[0] * ex + b[1] * ey, b[2] * ex + b[3] * ey);
        } else {
            // A coefficient of px leaves Y py unchanged, so just the first column of b enters; for
            // py it is the second.
            SetColumn(dc, i, b[0] * ex, b[2] * ex);
            SetColumn(dc, 9 + i, b[1] * ey, b[3] * ey);
        }
    }
    SetColumn(dc, lay.ctr, 1.0, 0.0);
    SetColumn(dc, lay.ctr + 1, 0.0, 1.0);
    // X is some A / HS, so its derivative by HS is -A / HS^2 = -X / HS. With A = 1 and HS = 2, X
    // is 0.5 and the derivative -0.25.
    const double dxh = -o.X / hs, dyv = -o.Y / vs;
    SetColumn(dc, lay.Hs(), bj[0] * dxh, bj[2] * dxh);
    SetColumn(dc, lay.Vs(), bj[1] * dyv, bj[3] * dyv);
    // ROT turns the point on the way in and the result on the way out.
    const double dX = o.Y * vs / (q * hs), dY = -o.X * q * hs / vs;
    // The mapped point turned back but not yet squeezed. Turning (x1, y1) by a small angle moves
    // it along (-y1, x1), which supplies the last term of each ROT entry.
    const double x1 = c * o.X1 - s * o.Y1, y1 = s * o.X1 + c * o.Y1;
    // The dX and dY terms carry the turn of the input through the polynomial; the y1 and x1 terms
    // are the turn of the output. Leaving out either half gives a wrong gradient as soon as there
    // is distortion.
    SetColumn(dc, lay.Rot(), bj[0] * dX + bj[1] * dY - y1 * q * lens.xFromModel,
              bj[2] * dX + bj[3] * dY + x1 * lens.yFromModel);
}

}  // namespace

// ---- Kind 2, "Radial 4th-order".

void Radial4Setup(LensRec& lens) { SetModelScales(lens); }

// The centre k[6], k[7] is added after the scaling back, so it is in output units and the
// polynomial is centred on the input origin.
void Radial4Distort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    const double* k = lens.params.coef;
    const double X = in.x * lens.xToModel, Y = in.y * lens.yToModel;
    double g[2], L;
    // No Jacobian is wanted here; L is fetched just for Radial4Valid.
    Radial4Map(k, X, Y, g, nullptr, &L);
    out.x = g[0] * lens.xFromModel + k[6];
    out.y = g[1] * lens.yFromModel + k[7];
    if (valid) *valid = Radial4Valid(k, X, Y, g, L);
}

// The centre comes off before the scaling, mirroring the order in Radial4Distort; swapping the two
// would put it in the wrong units.
void Radial4Undistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    const double* k = lens.params.coef;
    double X, Y;
    const int ok =
        NewtonInverse2D((in.x - k[6]) * lens.xToModel, (in.y - k[7]) * lens.yToModel,
                        [k](double a, double b, double* g, double* j) { Radial4Map(k, a, b, g, j, nullptr); }, X, Y);
    out.x = X * lens.xFromModel;
    out.y = Y * lens.yFromModel;
    if (valid) *valid = ok;
}

// Repeats the mapping of Radial4Distort with the Jacobian switched on, so out agrees with it;
// validity is not reported.
void Radial4Derivatives(const LensRec& lens, int, Vec2 in, Vec2& out, double, const DMatView& pointPartials,
                        const DMatView& coefPartials) {
    const double* k = lens.params.coef;
    const double X = in.x * lens.xToModel, Y = in.y * lens.yToModel;
    double g[2], j[4];
    Radial4Map(k, X, Y, g, j, nullptr);
    const double fx = lens.xFromModel, fy = lens.yFromModel;
    out.x = g[0] * fx + k[6];
    out.y = g[1] * fy + k[7];
    // Input scale times Jacobian times output scale. Where the two scales of an axis are
    // reciprocal the diagonal entries are just j[0] and j[3], while the mixed ones keep the ratio
    // of the axis scales.
    const double pp[4] = {fx * j[0] * lens.xToModel, fx * j[1] * lens.yToModel, fy * j[2] * lens.xToModel,
                          fy * j[3] * lens.yToModel};
    SetPointPartials(pointPartials, pp);
    double d[2][6];
    Radial4CoefTerms(X, Y, d);
    // The six coefficient terms are in model units and need the output scale alone.
    for (int i = 0; i < 6; ++i) SetColumn(coefPartials, i, d[0][i] * fx, d[1][i] * fy);
    SetColumn(coefPartials, 6, 1.0, 0.0);
    SetColumn(coefPartials, 7, 0.0, 1.0);
}

// ---- Kind 3, "Anamorphic 6th-order".

void Anamorphic6Setup(LensRec& lens) { AnaSetup(lens, kAna6); }

// The layout is what tells this kind from kind 5; the arithmetic is shared.
void Anamorphic6Distort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    AnaDistort(lens, kAna6, out, in, valid);
}

void Anamorphic6Undistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    AnaUndistort(lens, kAna6, out, in, valid);
}

void Anamorphic6Derivatives(const LensRec& lens, int, Vec2 in, Vec2& out, double, const DMatView& pointPartials,
                            const DMatView& coefPartials) {
    AnaDerivatives(lens, kAna6, in, out, pointPartials, coefPartials);
}

// ---- Kind 4, "Radial+Squash".

void RadialSquashSetup(LensRec& lens) { SetModelScales(lens); }

// Y is divided by k[4] on the way in and not multiplied back, so k[4] stretches the result and
// must not be 0.
void RadialSquashDistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    const double* k = lens.params.coef;
    const Squash p = SquashAt(k, in.x * lens.xToModel, in.y * lens.yToModel / k[4]);
    const double gx = p.g * p.X, gy = p.g * p.Y;
    out.x = gx * lens.xFromModel + k[5];
    out.y = gy * lens.yFromModel + k[6];
    if (!valid) return;
    int ok = p.g > 0.0;
    if (ok) {
        // The step outward is taken on the model point, and gx, gy carry no centre yet, so nothing
        // has to be subtracted before the comparison.
        const Squash p1 = SquashAt(k, kOutward * p.X, kOutward * p.Y);
        ok = (p1.g * p1.X - gx) * gx + (p1.g * p1.Y - gy) * gy >= 0.0;
    }
    *valid = ok;
}

void RadialSquashUndistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    const double* k = lens.params.coef;
    double X, Y;
    const int ok = NewtonInverse2D((in.x - k[5]) * lens.xToModel, (in.y - k[6]) * lens.yToModel,
                                   [k](double a, double b, double* g, double* j) {
                                       // Here b is the divided Y, as SquashAt expects; the solve
                                       // never sees k[4].
                                       const Squash p = SquashAt(k, a, b);
                                       g[0] = p.g * a;
                                       g[1] = p.g * b;
                                       // Product rule through rho2, whose derivatives are 2a and 2
                                       // k[3] b. With g = 1.1, dg = 0.1 and a = 0.5 this entry is
                                       // 1.1 + 2 * 0.25 * 0.1 = 1.15. The mixed entries differ by
                                       // the factor k[3].
                                       j[0] = p.g + 2.0 * a * a * p.dg;
                                       j[1] = 2.0 * k[3] * a * b * p.dg;
                                       j[2] = 2.0 * a * b * p.dg;
                                       j[3] = p.g + 2.0 * k[3] * b * b * p.dg;
                                   },
                                   X, Y);
    out.x = X * lens.xFromModel;
    // Restores the division by k[4] that the forward makes before the polynomial.
    out.y = Y * k[4] * lens.yFromModel;
    if (valid) *valid = ok;
}

void RadialSquashDerivatives(const LensRec& lens, int, Vec2 in, Vec2& out, double, const DMatView& pointPartials,
                             const DMatView& coefPartials) {
    const double* k = lens.params.coef;
    const double vs = k[4], ecc = k[3];
    const Squash p = SquashAt(k, in.x * lens.xToModel, in.y * lens.yToModel / vs);
    const double fx = lens.xFromModel, fy = lens.yFromModel;
    out.x = p.g * p.X * fx + k[5];
    out.y = p.g * p.Y * fy + k[6];
    // d(gX, gY) / d(X, Y)
    const double j[4] = {p.g + 2.0 * p.X * p.X * p.dg, 2.0 * ecc * p.X * p.Y * p.dg, 2.0 * p.X * p.Y * p.dg,
                         p.g + 2.0 * ecc * p.Y * p.Y * p.dg};
    // Y depends on the input y through 1 / k[4] as well, which the second column of the point
    // partials must include.
    const double dYdy = lens.yToModel / vs;
    const double pp[4] = {fx * j[0] * lens.xToModel, fx * j[1] * dYdy, fy * j[2] * lens.xToModel, fy * j[3] * dYdy};
    SetPointPartials(pointPartials, pp);
    const double rho2 = p.rho2;
    // The first three coefficients enter the factor linearly. The fourth, k[3], acts through rho2,
    // whose derivative by it is Y^2, hence dg * Y^2.
    const double terms[4] = {rho2, SquashRho3(rho2), rho2 * rho2, p.dg * p.Y * p.Y};
    for (int i = 0; i < 4; ++i) SetColumn(coefPartials, i, p.X * terms[i] * fx, p.Y * terms[i] * fy);
    // Y is y / k[4], so its derivative by k[4] is -Y / k[4]; X does not move, and the next line
    // needs just the second column of j.
    const double dYdv = -p.Y / vs;
    SetColumn(coefPartials, 4, fx * j[1] * dYdv, fy * j[3] * dYdv);
    SetColumn(coefPartials, 5, 1.0, 0.0);
    SetColumn(coefPartials, 6, 0.0, 1.0);
}

// ---- Kind 5, "Anamorphic, Merged 6th-order".

void Anamorphic6MergedSetup(LensRec& lens) { AnaSetup(lens, kAnaMerged); }

void Anamorphic6MergedDistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    AnaDistort(lens, kAnaMerged, out, in, valid);
}

void Anamorphic6MergedUndistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    AnaUndistort(lens, kAnaMerged, out, in, valid);
}

void Anamorphic6MergedDerivatives(const LensRec& lens, int, Vec2 in, Vec2& out, double, const DMatView& pointPartials,
                                  const DMatView& coefPartials) {
    AnaDerivatives(lens, kAnaMerged, in, out, pointPartials, coefPartials);
}
