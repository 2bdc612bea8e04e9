// Kinds 6-8: the polynomials of kinds 2, 3 and 5 taken the other way, from distorted to
// undistorted positions. The inverse is closed form; the forward solves the polynomial, and
// its derivatives follow from the implicit function at the solved point.
#include "lens/lensmodels.h"
#include "lens/polymodels.h"

using namespace polylens;

namespace {

// ---- Kinds 7 and 8.

// The closed-form inverse of a point given relative to (HCTR, VCTR), with its factors.
struct StdAnaInverse {
    // Still relative to the origin of the undistorted side: no centre is added here.
    double x, y;
    // The polynomial factors at the rotated point, read by the validity test in StdAnaUndistort.
    double px, py;
};

// Takes offsets from the centre, not positions. The polynomial is evaluated once and nothing is
// solved, so there is no convergence to report.
StdAnaInverse StdAnaInverseAt(const LensRec& lens, AnaLayout lay, double dx, double dy) {
    const double* k = lens.params.coef;
    const double q = lens.params.squeeze, c = lens.cosRot, s = lens.sinRot;
    // The squeeze is removed along the image x axis, before the rotation; it goes back on after
    // the polynomial, now in the lens axes.
    const double x0 = dx * lens.xToModel / q, y0 = dy * lens.yToModel;
    const double X = c * x0 + s * y0, Y = c * y0 - s * x0;
    StdAnaInverse r;
    double f[2];
    AnaMap(lens, lay, X, Y, f, nullptr, &r.px, &r.py);
    // HS and VS multiply the undistorted result, where the forward divides by them before its
    // solve.
    const double xu = f[0] * q * k[lay.Hs()], yu = f[1] * k[lay.Vs()];
    r.x = (c * xu - s * yu) * lens.xFromModel;
    r.y = (s * xu + c * yu) * lens.yFromModel;
    return r;
}

// Valid means that both factors are positive and that a step outward in the distorted image does
// not bring the result inward. out is written in either case.
void StdAnaUndistort(const LensRec& lens, AnaLayout lay, Vec2& out, Vec2 in, int* valid) {
    const double* k = lens.params.coef;
    const double cx = k[lay.ctr], cy = k[lay.ctr + 1];
    const StdAnaInverse o = StdAnaInverseAt(lens, lay, in.x - cx, in.y - cy);
    out.x = o.x;
    out.y = o.y;
    if (!valid) return;
    int ok = o.px > 0.0 && o.py > 0.0;
    if (ok) {
        // The moved point is a caller's point: the centre goes back on, and the mapping takes
        // it off again.
        const double mx = (in.x - cx) * kOutward + cx, my = (in.y - cy) * kOutward + cy;
        const StdAnaInverse o1 = StdAnaInverseAt(lens, lay, mx - cx, my - cy);
        // The outputs are already relative to the origin, unlike in the forward kinds, so they are
        // compared directly. An output going from 0.50 to 0.49 gives -0.01 * 0.50 and fails.
        ok = (o1.x - o.x) * o.x + (o1.y - o.y) * o.y >= 0.0;
    }
    *valid = ok;
}

// The solve of the forward mapping: the target and the solved (X, Y).
struct StdAnaSolve {
    // The target is the undistorted point in the scaled lens axes. It is kept beside the solution
    // because HS, VS and ROT act on it in the derivatives.
    double tX, tY;
    double X, Y;
    // The solver's own verdict, passed on as valid by StdAnaDistort.
    int ok;
};

// Finds the (X, Y) that AnaMap takes to the target. HS, VS and the squeeze are divided out first,
// so the solver handles the bare polynomial.
StdAnaSolve StdAnaSolveAt(const LensRec& lens, AnaLayout lay, Vec2 in) {
    const double* k = lens.params.coef;
    const double q = lens.params.squeeze, c = lens.cosRot, s = lens.sinRot;
    const double x0 = in.x * lens.xToModel, y0 = in.y * lens.yToModel;
    StdAnaSolve r;
    r.tX = (c * x0 + s * y0) / (k[lay.Hs()] * q);
    r.tY = (c * y0 - s * x0) / k[lay.Vs()];
    r.ok = NewtonInverse2D(
        r.tX, r.tY,
        [&lens, lay](double a, double b, double* g, double* j) { AnaMap(lens, lay, a, b, g, j, nullptr, nullptr); },
        r.X, r.Y);
    return r;
}

// Rotates the solved point back and adds the centre. HS and VS do not appear, having been spent on
// the target; applying them again would count them twice.
void StdAnaForwardOut(const LensRec& lens, AnaLayout lay, const StdAnaSolve& r, Vec2& out) {
    const double* k = lens.params.coef;
    const double q = lens.params.squeeze, c = lens.cosRot, s = lens.sinRot;
    out.x = (c * r.X - s * r.Y) * q * lens.xFromModel + k[lay.ctr];
    out.y = (s * r.X + c * r.Y) * lens.yFromModel + k[lay.ctr + 1];
}

// Validity is the success of the solve; there is no separate outward test here.
void StdAnaDistort(const LensRec& lens, AnaLayout lay, Vec2& out, Vec2 in, int* valid) {
    const StdAnaSolve r = StdAnaSolveAt(lens, lay, in);
    StdAnaForwardOut(lens, lay, r, out);
    if (valid) *valid = r.ok;
}

// Solves once, then differentiates AnaMap(X, Y) = target at the solved point. The partials are
// therefore as exact as that solve.
void StdAnaDerivatives(const LensRec& lens, AnaLayout lay, Vec2 in, Vec2& out, const DMatView& dp, const DMatView& dc) {
    const double* k = lens.params.coef;
    const double q = lens.params.squeeze, c = lens.cosRot, s = lens.sinRot;
    const double hs = k[lay.Hs()], vs = k[lay.Vs()];
    const StdAnaSolve r = StdAnaSolveAt(lens, lay, in);
    StdAnaForwardOut(lens, lay, r, out);

    double f[2], j[4], ji[4];
    // The solver hands back only the point, so the Jacobian is evaluated afresh there.
    AnaMap(lens, lay, r.X, r.Y, f, j, nullptr, nullptr);
    // A move of the target by dt moves the solution by J^-1 dt. On a fold J is singular and this
    // step has no finite answer.
    Inverse2x2(j, ji);
    // m = (back-rotation, squeeze and scaling to normalised units) * J^-1
    const double b[4] = {c * q * lens.xFromModel, -s * q * lens.xFromModel, s * lens.yFromModel, c * lens.yFromModel};
    double m[4];
    // m takes any small change of the target straight to the output; the point, HS, VS and ROT
    // columns all go through it.
    Mul2x2(b, ji, m);

    // d target / d(x, y)
    const double t[4] = {c * lens.xToModel / (hs * q), s * lens.yToModel / (hs * q), -s * lens.xToModel / vs,
                         c * lens.yToModel / vs};
    double pp[4];
    Mul2x2(m, t, pp);
    SetPointPartials(dp, pp);

    double basis[9];
    // The basis is taken at the solved point, not at the target, since that is where the
    // polynomial is evaluated.
    SixthOrderBasis(r.X, r.Y, basis);
    for (int i = 0; i < 9; ++i) {
        const double ex = r.X * basis[i], ey = r.Y * basis[i];
        if (lay.merged) {
            // The target stays fixed while a coefficient changes, so the point must move to
            // compensate: dX = -J^-1 dF, hence the minus. In one dimension with X (1 + k X^2), X =
            // 1 and k = 0.1, J is 1.3, dF/dk is 1 and dX/dk about -0.77.
            SetColumn(dc, i, -(m[0] * ex + m[1] * ey), -(m[2] * ex + m[3] * ey));
        } else {
            SetColumn(dc, i, -m[0] * ex, -m[2] * ex);
            SetColumn(dc, 9 + i, -m[1] * ey, -m[3] * ey);
        }
    }
    SetColumn(dc, lay.ctr, 1.0, 0.0);
    SetColumn(dc, lay.ctr + 1, 0.0, 1.0);
    // These scales move the target and not the polynomial, so the columns take m without the minus
    // used for the coefficients. The target is some A / HS, which gives -tX / HS.
    const double dth = -r.tX / hs, dtv = -r.tY / vs;
    SetColumn(dc, lay.Hs(), m[0] * dth, m[2] * dth);
    SetColumn(dc, lay.Vs(), m[1] * dtv, m[3] * dtv);
    // ROT turns the target and, on the way out, the solved point.
    const double dtX = r.tY * vs / (hs * q), dtY = -r.tX * hs * q / vs;
    // The dtX and dtY terms follow the turn of the target through the solve; the bracket is the
    // derivative of the back-rotation with the solved point held.
    SetColumn(dc, lay.Rot(), m[0] * dtX + m[1] * dtY + (-s * r.X - c * r.Y) * q * lens.xFromModel,
              m[2] * dtX + m[3] * dtY + (c * r.X - s * r.Y) * lens.yFromModel);
}

}  // namespace

// ---- Kind 6, "Std. Radial 4th-order".

void Radial4StdSetup(LensRec& lens) { Radial4Setup(lens); }

// The undistorted point is the right-hand side and the distorted one the unknown. The centre
// belongs to the distorted side, so it is added after the solve.
void Radial4StdDistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    const double* k = lens.params.coef;
    double X, Y;
    const int ok = NewtonInverse2D(
        in.x * lens.xToModel, in.y * lens.yToModel,
        [k](double a, double b, double* g, double* j) { Radial4Map(k, a, b, g, j, nullptr); }, X, Y);
    out.x = X * lens.xFromModel + k[6];
    out.y = Y * lens.yFromModel + k[7];
    if (valid) *valid = ok;
}

void Radial4StdUndistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    const double* k = lens.params.coef;
    // The centre comes off first because the polynomial is written around it.
    const double X = (in.x - k[6]) * lens.xToModel, Y = (in.y - k[7]) * lens.yToModel;
    double g[2], L;
    Radial4Map(k, X, Y, g, nullptr, &L);
    out.x = g[0] * lens.xFromModel;
    out.y = g[1] * lens.yFromModel;
    // The same validity test as in Radial4Distort, applied here to the distorted point.
    if (valid) *valid = Radial4Valid(k, X, Y, g, L);
}

// Uses the implicit function as in StdAnaDerivatives, without rotation, squeeze or axis scales.
void Radial4StdDerivatives(const LensRec& lens, int, Vec2 in, Vec2& out, double, const DMatView& pointPartials,
                           const DMatView& coefPartials) {
    const double* k = lens.params.coef;
    const auto map = [k](double a, double b, double* g, double* j) { Radial4Map(k, a, b, g, j, nullptr); };
    double X, Y;
    // The return value is dropped: this function has no way to report a failed solve, and callers
    // wanting that must ask Radial4StdDistort.
    NewtonInverse2D(in.x * lens.xToModel, in.y * lens.yToModel, map, X, Y);
    const double fx = lens.xFromModel, fy = lens.yFromModel;
    out.x = X * fx + k[6];
    out.y = Y * fy + k[7];

    double g[2], j[4], ji[4];
    // Sharing one map between the solve and this call keeps the Jacobian consistent with the
    // equation that was solved.
    map(X, Y, g, j);
    Inverse2x2(j, ji);
    // Inverse Jacobian with the output scales applied by row; the input scales are added by column
    // for the point partials.
    const double m[4] = {fx * ji[0], fx * ji[1], fy * ji[2], fy * ji[3]};
    const double pp[4] = {m[0] * lens.xToModel, m[1] * lens.yToModel, m[2] * lens.xToModel, m[3] * lens.yToModel};
    SetPointPartials(pointPartials, pp);
    double d[2][6];
    Radial4CoefTerms(X, Y, d);
    // The coefficient terms of both axes enter each output because J^-1 mixes them, and the minus
    // comes from holding the target fixed.
    for (int i = 0; i < 6; ++i)
        SetColumn(coefPartials, i, -(m[0] * d[0][i] + m[1] * d[1][i]), -(m[2] * d[0][i] + m[3] * d[1][i]));
    // The centre is added after the solve, so it shifts the output one for one.
    SetColumn(coefPartials, 6, 1.0, 0.0);
    SetColumn(coefPartials, 7, 0.0, 1.0);
}

// ---- Kind 7, "Std. Anamorphic 6th-order".

void Anamorphic6StdSetup(LensRec& lens) { Anamorphic6Setup(lens); }

// Mirrors kind 3: its closed-form direction is the solved one here, with the same coefficient
// layout.
void Anamorphic6StdDistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    StdAnaDistort(lens, kAna6, out, in, valid);
}

void Anamorphic6StdUndistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    StdAnaUndistort(lens, kAna6, out, in, valid);
}

void Anamorphic6StdDerivatives(const LensRec& lens, int, Vec2 in, Vec2& out, double, const DMatView& pointPartials,
                               const DMatView& coefPartials) {
    StdAnaDerivatives(lens, kAna6, in, out, pointPartials, coefPartials);
}

// ---- Kind 8, "Std. Anamorphic, Merged 6th-order".

void Anamorphic6MergedStdSetup(LensRec& lens) { Anamorphic6MergedSetup(lens); }

// Differs from kind 7 in the layout passed on, nothing else.
void Anamorphic6MergedStdDistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    StdAnaDistort(lens, kAnaMerged, out, in, valid);
}

void Anamorphic6MergedStdUndistort(const LensRec& lens, Vec2& out, Vec2 in, double, int* valid) {
    StdAnaUndistort(lens, kAnaMerged, out, in, valid);
}

void Anamorphic6MergedStdDerivatives(const LensRec& lens, int, Vec2 in, Vec2& out, double,
                                     const DMatView& pointPartials, const DMatView& coefPartials) {
    StdAnaDerivatives(lens, kAnaMerged, in, out, pointPartials, coefPartials);
}
