// Kind 1: radial terms in r^2, r^3 and r^4 of a radius stretched vertically by the
// eccentricity, with a lens-centre offset and a zoom-dependent vertical scale.
#include "lens/classiclens.h"

#include <algorithm>
#include <cmath>

#include "lens/camprojection.h"
#include "lens/lensmodels.h"

double ClassicSquash(double F, double f, double v) { return ((F - f) * v + f) / F; }

void ClassicSetup(LensRec& lens) {
    const LensParams& p = lens.params;
    const double hint = std::sqrt(lens.aspect * lens.aspect + std::max(0.0, p.eccentricitySq));
    lens.usesNegativeCurve = 0;
    if (p.eccentricitySq < 0.0 && (p.quadratic != 0.0 || p.cubic != 0.0 || p.quartic != 0.0)) {
        // Negative squared radii near the vertical axis: the curve is continued as the even
        // polynomial 1 + k2 s + k4 s^2, which has no square root to take, and the cubic term
        // is dropped on both sides so that the two halves meet.
        lens.usesNegativeCurve = 1;
        lens.curve.Build(p.quadratic, 0.0, p.quartic, hint, 0);
        lens.negCurve.Build(-p.quadratic, 0.0, p.quartic, std::sqrt(-p.eccentricitySq), 0);
    } else {
        lens.curve.Build(p.quadratic, p.cubic, p.quartic, hint, 0);
    }
}

void ClassicDistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid) {
    const LensParams& p = lens.params;
    int ok = 1;
    if (lens.identity) {
        out = in;
    } else if (lens.quadraticOnly) {
        double s = lens.aspect * lens.aspect * in.x * in.x + in.y * in.y;
        if (p.zoomScaled) s /= f * f;
        const double c = 1.0 + p.quadratic * s;
        out.x = in.x * c + p.centreU;
        out.y = in.y * c + p.centreV;
        // Below 2/3 the radius has passed the fold of r (1 + k r^2).
        if (p.quadratic < 0.0 && c < 2.0 / 3.0) ok = 0;
    } else {
        if (p.vscale != 1.0) in.y /= ClassicSquash(p.refFocal, f, p.vscale);
        double s = lens.aspect * lens.aspect * in.x * in.x + p.eccentricitySq * in.y * in.y;
        if (p.zoomScaled) s /= f * f;
        double c;
        if (lens.usesNegativeCurve && s < 0.0)
            c = lens.negCurve.ScaleAtSqEven(-s, &ok);
        else
            c = lens.curve.ScaleAtSq(s, &ok);
        out.x = in.x * c + p.centreU;
        out.y = in.y * c + p.centreV;
    }
    if (valid) *valid = ok;
}

// Always valid: beyond a curve's table the point takes the curve's last ratio.
void ClassicUndistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid) {
    const LensParams& p = lens.params;
    if (valid) *valid = 1;
    if (lens.identity) {
        out = in;
        return;
    }
    const double dx = in.x - p.centreU, dy = in.y - p.centreV;
    if (lens.quadraticOnly) {
        double k = p.quadratic;
        if (p.zoomScaled) k /= f * f;
        out = UndistortClassic(Vec2{dx, dy}, k, lens.aspect);
        return;
    }
    double s = lens.aspect * lens.aspect * dx * dx + p.eccentricitySq * dy * dy;
    if (p.zoomScaled) s /= f * f;
    double c = 1.0;
    if (s > 0.0)
        c = lens.curve.InverseScale(std::sqrt(s), nullptr);
    else if (s < 0.0 && lens.usesNegativeCurve)
        c = lens.negCurve.InverseScale(std::sqrt(-s), nullptr);
    out.x = dx * c;
    out.y = dy * c;
    if (p.vscale != 1.0) out.y *= ClassicSquash(p.refFocal, f, p.vscale);
}

// Classic lenses are differentiated through the partial lenses.
void ClassicDerivatives(const LensRec&, int, Vec2, Vec2&, double, const DMatView&, const DMatView&) {}
