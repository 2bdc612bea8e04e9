/*
 * Maps image points through a radial lens distortion and back. ChooseCalibration turns one frame's
 * lens settings into a calibration object, whose Distort and Undistort scale a point by a factor
 * taken at its radius. Laws that rely on the base inverse fill a table in their constructor by
 * sampling their own RadialScale, and Undistort reads it through a spline; the quadratic law
 * iterates instead. Coefficients and maxRadius must be set before the table is built, and Prepare
 * must run before the solver kind can map.
 */
#include "lens/calibration.h"

#include <algorithm>
#include <cmath>

#include "base/spline.h"
#include "lens/calibrationlist.h"
#include "lens/lenskind.h"

namespace {

// The march that finds the end of the inverse table stops here at the latest: a law (or a
// file's table) that creeps towards the maximum radius would otherwise never end it.
constexpr int kInverseMarchLimit = 100000;

// Aspect stretches x only: with aspect 1.5 the point (1, 0) gives 2.25. The result stays squared
// because the even-power laws need no root.
inline double SquaredRadius(const Vec2& p, double aspect) {
    double ax = aspect * p.x;
    return ax * ax + p.y * p.y;
}

inline void SetOk(int* ok, int value) {
    if (ok) *ok = value;
}

}  // namespace

// ---- Base -------------------------------------------------------------------------------

int CaliMap::AddRef() { return references.fetch_add(1, std::memory_order_acq_rel) + 1; }

// Acquire-release ordering makes what other holders did before their own Release visible to the
// thread that deletes. The return value comes from a local because the object may be gone by then.
int CaliMap::Release() {
    int before = references.fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 1) delete this;
    return before - 1;
}

void CaliMap::Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const {
    double s = RadialScale(std::sqrt(SquaredRadius(in, aspect)));
    out.Set(in.x * s, in.y * s);
    SetOk(ok, 1);
}

void CaliMap::Undistort(Vec2& out, const Vec2& in, double aspect, int* ok) const {
    double s = 1.0;
    int valid = InverseRadialScale(std::sqrt(SquaredRadius(in, aspect)), &s);
    out.Set(in.x * s, in.y * s);
    SetOk(ok, valid);
}

double CaliMap::RadialScale(double r) const {
    // Avoids dividing by zero at the centre; the negated test catches NaN too. In Distort a scale
    // of 0 still leaves the centre at (0, 0).
    if (!(r > 0.0)) return 0.0;
    return SplineEval(rin.data(), rout.data(), rout2.data(), sampleCount, r) / r;
}

int CaliMap::InverseRadialScale(double d, double* s) const {
    if (d <= 0.0) {
        *s = 1.0;
        return d == 0.0 ? 1 : 0;
    }
    // The count test keeps an empty table from being indexed at -1. Past the last entry the end
    // ratio is held instead of extrapolating: if distorted 1.0 is the last entry and maps to 1.25,
    // d = 2 gets s = 1.25.
    if (inverseCount > 1 && d > inverseX[size_t(inverseCount - 1)]) {
        *s = endRatio;
        return 0;
    }
    *s = SplineEval(inverseX.data(), inverseY.data(), inverseY2.data(), inverseCount, d) / d;
    return 1;
}

void CaliMap::BuildForwardSpline() {
    rout2.assign(size_t(std::max(sampleCount, 0)), 0.0);
    SplineSetup(rin.data(), rout.data(), sampleCount, rout2.data());
    if (sampleCount > 0) maxRadius = rout[size_t(sampleCount - 1)];
}

void CaliMap::BuildInverseTable() {
    double u = maxRadius;
    double d = RadialScale(u) * u;
    double step = 0.1;
    // When the law shrinks radii, the undistorted radius that lands on maxRadius lies beyond it,
    // so u marches outwards until its distorted radius d gets there. A law that enlarges them
    // starts at or past the target and skips the loop.
    for (int guard = 0; maxRadius > d && guard < kInverseMarchLimit; ++guard) {
        double t = u + step;
        double dt = RadialScale(t) * t;
        if (d > dt) {
            // The law folds back before it reaches the maximum radius.
            if (step < 0.0001) break;
            // Shorter steps creep up to the turning point. Ten halvings take 0.1 to about
            // 0.0000977, and the next backward step ends the march.
            step *= 0.5;
        } else {
            u = t;
            d = dt;
        }
    }
    // About 500 intervals per unit of radius, at most 2000: u = 3.16228 gives 1582 entries, u = 10
    // gives 2001. The negated comparisons turn NaN into 2000 and a negative value into 0 before
    // the cast to int.
    double points = 500.0 * u;
    if (!(points < 2000.0)) points = 2000.0;
    if (!(points > 0.0)) points = 0.0;
    int n = std::max(int(std::round(points)) + 1, 2);
    inverseX.assign(size_t(n), 0.0);
    inverseY.assign(size_t(n), 0.0);
    for (int i = 1; i < n; ++i) {
        double ri = double(i) * u / double(n - 1);
        inverseX[size_t(i)] = RadialScale(ri) * ri;
        inverseY[size_t(i)] = ri;
        // The spline needs strictly rising x values, so the first sample that doesn't exceed its
        // predecessor ends the table and only the entries before it are kept.
        if (inverseX[size_t(i - 1)] >= inverseX[size_t(i)]) {
            n = i;
            break;
        }
    }
    inverseX.resize(size_t(n));
    inverseY.resize(size_t(n));
    inverseCount = n;
    endRatio = inverseY[size_t(n - 1)] / inverseX[size_t(n - 1)];
    inverseY2.assign(size_t(n), 0.0);
    SplineSetup(inverseX.data(), inverseY.data(), n, inverseY2.data());
}

// ---- Identity and vertical scale ---------------------------------------------------------

void NullLensCali::Distort(Vec2& out, const Vec2& in, double, int* ok) const {
    out = in;
    SetOk(ok, 1);
}

void NullLensCali::Undistort(Vec2& out, const Vec2& in, double, int* ok) const {
    out = in;
    SetOk(ok, 1);
}

int NullLensCali::InverseRadialScale(double, double* s) const {
    *s = 1.0;
    return 1;
}

VScaleLensCali::VScaleLensCali(double vscale) : v(vscale) {}

void VScaleLensCali::Distort(Vec2& out, const Vec2& in, double, int* ok) const {
    out.Set(in.x, in.y / v);
    SetOk(ok, 1);
}

void VScaleLensCali::Undistort(Vec2& out, const Vec2& in, double, int* ok) const {
    out.Set(in.x, in.y * v);
    SetOk(ok, 1);
}

int VScaleLensCali::InverseRadialScale(double, double* s) const {
    *s = 1.0;
    return 1;
}

// ---- Polynomial laws ---------------------------------------------------------------------

QuadLensCali::QuadLensCali(double maxR, double quadratic) : k(quadratic) {
    maxRadius = maxR;
    if (k < 0.0) {
        // The distorted radius r (1 + k r^2) has slope 1 + 3 k r^2, which is 0 here; farther out
        // it shrinks again. With k = -1/3 the fold lies at r = 1 and maps to 2/3. The limit is 99%
        // of that, 0.66, which keeps Newton's divisor away from zero.
        foldRadiusSq = -1.0 / (3.0 * k);
        foldRadius = std::sqrt(foldRadiusSq);
        foldLimit = (1.0 + k * foldRadiusSq) * 0.99 * foldRadius;
    }
}

void QuadLensCali::Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const {
    double f = 1.0 + k * SquaredRadius(in, aspect);
    out.Set(in.x * f, in.y * f);
    SetOk(ok, 1);
}

double QuadLensCali::RadialScale(double r) const { return 1.0 + k * r * r; }

int QuadLensCali::InverseRadialScale(double d, double* s) const {
    if (d == 0.0) {
        *s = 1.0;
        return 1;
    }
    // Unlike the end of the table in the base class, this clamp still reports 1.
    if (k < 0.0 && d >= foldLimit) {
        *s = foldRadius / d;
        return 1;
    }
    // Solves u (1 + k u^2) = d from the start u = d. With k = 0.1 and d = 1 the first error is
    // -0.1 over a slope of 1.3, giving u = 0.923, where the error is only about -0.002.
    double u = d;
    double e = d - (k * u * u + 1.0) * u;
    for (int steps = 0; std::fabs(e) >= 1e-10; ++steps) {
        if (steps == 20) {
            *s = u / d;
            return 0;
        }
        u += e / (3.0 * k * u * u + 1.0);
        e = d - (k * u * u + 1.0) * u;
    }
    *s = u / d;
    return 1;
}

CubeLensCali::CubeLensCali(double maxR, double quadratic, double cubic) : k(quadratic), c(cubic) {
    maxRadius = maxR;
    // The builder calls the virtual RadialScale, which inside this constructor reaches this
    // class's law with its coefficients set; from the base constructor it would reach the base
    // version. maxRadius must come first because the march starts from it.
    BuildInverseTable();
}

void CubeLensCali::Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const {
    double r2 = SquaredRadius(in, aspect);
    // The same law as RadialScale, written in r^2. The inverse table samples RadialScale, so both
    // formulas must change together or Undistort no longer undoes Distort.
    double f = 1.0 + r2 * (k + c * std::sqrt(r2));
    out.Set(in.x * f, in.y * f);
    SetOk(ok, 1);
}

double CubeLensCali::RadialScale(double r) const { return 1.0 + r * r * (k + c * r); }

QuartLensCali::QuartLensCali(double maxR, double quadratic, double cubic, double quartic)
    : k(quadratic), c(cubic), q(quartic) {
    maxRadius = maxR;
    BuildInverseTable();
}

void QuartLensCali::Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const {
    double r2 = SquaredRadius(in, aspect);
    double f = 1.0 + r2 * (k + c * std::sqrt(r2) + q * r2);
    out.Set(in.x * f, in.y * f);
    SetOk(ok, 1);
}

double QuartLensCali::RadialScale(double r) const { return 1.0 + r * r * (k + c * r + q * r * r); }

QuartOnlyLensCali::QuartOnlyLensCali(double maxR, double quadratic, double quartic) : k(quadratic), q(quartic) {
    maxRadius = maxR;
    BuildInverseTable();
}

void QuartOnlyLensCali::Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const {
    double r2 = SquaredRadius(in, aspect);
    double f = 1.0 + r2 * (k + q * r2);
    out.Set(in.x * f, in.y * f);
    SetOk(ok, 1);
}

double QuartOnlyLensCali::RadialScale(double r) const { return 1.0 + r * r * (k + q * r * r); }

FullLensCali::FullLensCali(double maxR, double quadratic, double cubic, double quartic, double vscale, double eccSq)
    : k(quadratic), c(cubic), q(quartic), v(vscale), e2(eccSq) {
    maxRadius = maxR;
    BuildInverseTable();
}

void FullLensCali::Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const {
    double y = in.y / v;
    double ax = aspect * in.x;
    double r2 = ax * ax + e2 * y * y;
    double inner = c != 0.0 ? k + c * std::sqrt(r2) + q * r2 : k + q * r2;
    double f = 1.0 + r2 * inner;
    out.Set(f * in.x, f * y);
    SetOk(ok, 1);
}

double FullLensCali::RadialScale(double r) const { return 1.0 + r * r * (k + c * r + q * r * r); }

void FullLensCali::Undistort(Vec2& out, const Vec2& in, double aspect, int* ok) const {
    double ax = aspect * in.x;
    // Distort multiplies x and y / v by the same f, so this sum over the distorted point is f^2
    // times the original one and its root is the distorted radius. That is why v is applied last,
    // after the scale.
    double r2 = ax * ax + e2 * in.y * in.y;
    double s = 1.0;
    int valid = InverseRadialScale(std::sqrt(r2), &s);
    out.Set(in.x * s, in.y * s * v);
    SetOk(ok, valid);
}

// ---- Negative eccentricity ---------------------------------------------------------------

NegEccLensCali::NegEccLensCali(double maxR, double quadratic, double quartic, double vscale, double eccSq)
    : v(vscale), e2(eccSq) {
    maxRadius = maxR;
    positive.Build(quadratic, 0.0, quartic, maxR, 1);
    // Putting r^2 = -t^2 into the law gives 1 - k t^2 + q t^4, so only the quadratic term changes
    // sign. At x = 0 and y / v = 1, t equals the root passed here.
    negative.Build(-quadratic, 0.0, quartic, std::sqrt(-eccSq), 1);
}

void NegEccLensCali::Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const {
    double y = in.y / v;
    double ax = aspect * in.x;
    double r2 = ax * ax + e2 * y * y;
    double f = r2 >= 0.0 ? positive.ScaleAtSqEvenRaw(r2) : negative.ScaleAtSqEvenRaw(-r2);
    out.Set(f * in.x, f * y);
    SetOk(ok, 1);
}

void NegEccLensCali::Undistort(Vec2& out, const Vec2& in, double aspect, int* ok) const {
    double ax = aspect * in.x;
    double r2 = ax * ax + e2 * in.y * in.y;
    // At r2 = 0 the law's factor is 1, so only v is applied. This also happens off centre, where
    // the terms cancel: aspect 1, e2 = -1 and x = y. NaN leaves here too instead of reaching a
    // curve.
    if (r2 == 0.0 || std::isnan(r2)) {
        out.Set(in.x, in.y * v);
        SetOk(ok, 1);
        return;
    }
    int valid = 1;
    double s = r2 > 0.0 ? positive.InverseScale(std::sqrt(r2), &valid) : negative.InverseScale(std::sqrt(-r2), &valid);
    out.Set(in.x * s, in.y * s * v);
    SetOk(ok, valid);
}

// ---- Any lens model ----------------------------------------------------------------------

SolverLensEngCali::SolverLensEngCali(const LensParams& p, double fov) : params(p), focal(1.0 / std::tan(fov / 2.0)) {}

int SolverLensEngCali::IsIdentity() const {
    LensRec probe;
    probe.params = params;
    return probe.HasDistortion() ? 0 : 1;
}

// Replaces any earlier record, so it must not run while another thread maps through this object.
void SolverLensEngCali::Prepare(double aspect) { lens = std::make_unique<LensRec>(params, aspect); }

void SolverLensEngCali::Distort(Vec2& out, const Vec2& in, double, int* ok) const {
    if (!lens) {
        out.Set(0.0, 0.0);
        return;
    }
    lens->Distort(out, in, focal, ok);
}

void SolverLensEngCali::Undistort(Vec2& out, const Vec2& in, double, int* ok) const {
    if (!lens) {
        out.Set(0.0, 0.0);
        return;
    }
    lens->Undistort(out, in, focal, ok);
}

// ---- Choice ------------------------------------------------------------------------------

CaliMap* ChooseCalibration(const CaliLensSettings& settings, double fov, double rmax) {
    // The shot's own calibration overrides the settings below. It is returned with its count
    // unchanged, whereas an object made here starts at 0 and goes away with the caller's last
    // Release.
    if (settings.calibration) return settings.calibration;
    if (settings.lensKind == 1) {
        const double r = 1.05 * rmax;
        const double k = settings.quadratic, c = settings.cubic, q = settings.quartic;
        const double v = settings.vscale, e2 = settings.eccentricitySq;
        if (v == 1.0 && e2 == 1.0) {
            if (q == 0.0) {
                if (c != 0.0) return new CubeLensCali(r, k, c);
                // Get throws when no list exists, so even a neutral lens needs CaliList::Create to
                // have run.
                if (k == 0.0) return CaliList::Get().identity;
                return new QuadLensCali(r, k);
            }
            if (c == 0.0) return new QuartOnlyLensCali(r, k, q);
            return new QuartLensCali(r, k, c, q);
        }
        // Without radial terms the factor is 1 at any radius, so the eccentricity has no effect
        // and only v remains.
        if (k == 0.0 && c == 0.0 && q == 0.0) return new VScaleLensCali(v);
        if (e2 < 0.0) return new NegEccLensCali(r, k, q, v, e2);
        return new FullLensCali(r, k, c, q, v, e2);
    }
    LensParams params;
    params.kind = settings.lensKind;
    // The upper bound is the size of the settings' coefficient array, so the loop can't read past
    // it.
    const int n = std::clamp(LensKindCoefCount(settings.lensKind), 0, 23);
    for (int i = 0; i < n; ++i) params.coef[i] = settings.coef[i];
    params.squeeze = settings.squeeze;
    return new SolverLensEngCali(params, fov);
}
