/*
 * Evaluates the radial polynomial R(r) = r (1 + k2 r^2 + k3 r^3 + k4 r^4) and inverts it through a
 * spline table. Build stores the coefficients, looks for the radius where R stops rising, then
 * tabulates R from 0 to that limit. Forward scales come straight from the polynomial, and the caps
 * decide only the valid flag. InverseScale reads the table instead. Folds are roots of the slope
 * of R, counted and bracketed by sign tests on its coefficients.
 */
#include "lens/radialcurve.h"

#include <cmath>

#include "base/spline.h"

namespace {

// Binomial coefficients C(j, k) for j <= 5.
constexpr double kBinom[6][6] = {
    {1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 2, 1, 0, 0, 0},
    {1, 3, 3, 1, 0, 0}, {1, 4, 6, 4, 1, 0}, {1, 5, 10, 10, 5, 1},
};

// A hostile radius hint (huge, infinite or NaN coefficients) must not keep the march going
// for ever; no real image needs more than a few hundred steps.
constexpr long kMarchCap = 1000000;

}  // namespace

void RadialCurve::Init() {
    FreeArrays();
    k2 = k3 = k4 = 0.0;
    limitRadius = radiusCap = sqCap = limitDistorted = limitScale = 0.0;
    limited = 0;
    knotCount = 0;
    polish = 0;
}

void RadialCurve::FreeArrays() {
    delete[] distortedRadii;
    delete[] undistortedRadii;
    delete[] secondDerivs;
    distortedRadii = undistortedRadii = secondDerivs = nullptr;
    knotCount = 0;
}

// The order matters: FindLimit reads the coefficients, and BuildTable spans the limit it sets. A
// dense table relies on its 2000 knots alone, while values from the 50-knot one are polished.
void RadialCurve::Build(double a2, double a3, double a4, double radiusHint, int dense) {
    k2 = a2;
    k3 = a3;
    k4 = a4;
    FindLimit(radiusHint);
    polish = dense ? 0 : 1;
    BuildTable(dense);
}

// Positive root of 1 + 3 k2 r^2, so k2 must be negative. For k2 = -0.12 it is 1 / sqrt(0.36) =
// 1.667, where R is 1.111.
double RadialCurve::QuadraticFold() const { return 1.0 / std::sqrt(-3.0 * k2); }

// A negative coefficient leaves the curve limited even if R still rises at the target.
void RadialCurve::FindLimit(double radiusHint) {
    const double target = radiusHint == 0.0 ? 10.0 : 1.05 * radiusHint;
    if (k4 >= 0.0 && k3 >= 0.0 && k2 >= 0.0) {
        SetLimit(target, 1);
        return;
    }
    if (k4 == 0.0 && k3 == 0.0) {
        SetLimit(QuadraticFold(), 0);
        return;
    }

    // March outward until R stops increasing or the target is passed.
    double r = 0.1, step = 0.1, prevR = 0.0, end = 0.0;
    for (long it = 0;; ++it) {
        if (it >= kMarchCap) {
            end = r;
            break;
        }
        const double rn = r + step;
        const double Rn = Radius(rn);
        // Overshooting halves the step and retries from the same r. The step never grows back;
        // after eleven halvings, from 0.1 to about 0.00005, the next failure ends the march.
        if (Rn < prevR || Slope(rn) < 0.0) {
            if (step < 5e-5) {
                end = r;
                break;
            }
            step *= 0.5;
            continue;
        }
        r = rn;
        prevR = Rn;
        if (rn >= target && Rn >= target) {
            end = rn;
            break;
        }
    }

    // The march can step over a narrow dip of the slope; the roots of the slope find it.
    const int n = CountSlopeRoots(0.0, end);
    // The count is an upper bound: 0 rules a root out and 1 proves exactly one, but 2 or more may
    // mean none, so isolation can fail.
    if (n == 1) {
        RefineFold(0.0, end);
    } else if (n >= 2) {
        double lo, hi;
        if (IsolateFirstRoot(0.0, end, lo, hi))
            RefineFold(lo, hi);
        else
            SetLimit(end, 0);
    } else {
        SetLimit(end, 0);
    }
}

// The 1e10 caps lift only the forward valid test. The table still stops at r, so InverseScale
// reports 0 beyond it even for an unlimited curve.
void RadialCurve::SetLimit(double r, int unlimited) {
    limitRadius = r;
    radiusCap = unlimited ? 1e10 : r;
    sqCap = unlimited ? 1e10 : r * r;
    limited = unlimited ? 0 : 1;
    limitDistorted = Radius(r);
}

// Newton's method on the slope, from the midpoint. A step that would leave [a, b] is halved until
// it fits, which keeps the search from running off to another root; the last t becomes the limit
// even without convergence.
void RadialCurve::RefineFold(double a, double b) {
    double t = (a + b) / 2.0;
    for (int i = 0; i < 20; ++i) {
        const double v = Slope(t);
        if (std::fabs(v) < 1e-6) break;
        double d = v / SlopeDeriv(t);
        bool stop = false;
        while (!(t - d >= a && t - d <= b)) {
            d *= 0.5;
            // An infinite step (flat slope) never halves below the tolerance.
            if (std::fabs(d) < 1e-6 || !std::isfinite(d)) {
                stop = true;
                break;
            }
        }
        if (stop) break;
        t = t - d;
    }
    SetLimit(t, 0);
}

void RadialCurve::BuildTable(int dense) {
    const int n = dense ? 2000 : 50;
    FreeArrays();
    distortedRadii = new double[n];
    undistortedRadii = new double[n];
    secondDerivs = new double[n];
    distortedRadii[0] = undistortedRadii[0] = 0.0;
    // Set after all three allocations, so a throw from new leaves the count at 0 and the curve
    // reads as empty.
    knotCount = n;
    for (int i = 1; i < n; ++i) {
        const double r = limitRadius * i / (n - 1);
        distortedRadii[i] = Radius(r);
        undistortedRadii[i] = r;
        // Spline abscissae must rise strictly, so the table ends before the first knot that does
        // not.
        if (distortedRadii[i - 1] >= distortedRadii[i]) {
            knotCount = i;
            break;
        }
    }
    const int k = knotCount;
    // A one-point table has no ratio; 1 keeps the fallback finite.
    limitScale = k > 1 ? undistortedRadii[k - 1] / distortedRadii[k - 1] : 1.0;
    SplineSetup(distortedRadii, undistortedRadii, k, secondDerivs);
}

double RadialCurve::Radius(double r) const { return r * ScaleAtRadiusRaw(r); }

double RadialCurve::Slope(double r) const { return 1.0 + r * r * (3.0 * k2 + r * (4.0 * k3 + r * (5.0 * k4))); }

double RadialCurve::SlopeDeriv(double t) const { return t * (6.0 * k2 + t * (12.0 * k3 + t * (20.0 * k4))); }

// Past the cap the polynomial's value is still returned; only valid turns 0.
double RadialCurve::ScaleAtSq(double s, int* valid) const {
    if (valid) *valid = s > sqCap ? 0 : 1;
    return ScaleAtSqRaw(s);
}

// Drops the k3 term, so it agrees with ScaleAtSq only while k3 is 0.
double RadialCurve::ScaleAtSqEven(double s, int* valid) const {
    if (valid) *valid = s > sqCap ? 0 : 1;
    return ScaleAtSqEvenRaw(s);
}

double RadialCurve::ScaleAtRadius(double r, int* valid) const {
    if (valid) *valid = r > radiusCap ? 0 : 1;
    return ScaleAtRadiusRaw(r);
}

double RadialCurve::ScaleAtSqRaw(double s) const {
    // Without k3 no square root is taken, so a negative s still gives a finite scale.
    if (k3 == 0.0) return 1.0 + s * (k2 + k4 * s);
    return 1.0 + s * (k2 + k3 * std::sqrt(s) + k4 * s);
}

double RadialCurve::ScaleAtSqEvenRaw(double s) const { return 1.0 + s * (k2 + k4 * s); }

double RadialCurve::ScaleAtRadiusRaw(double r) const { return 1.0 + r * r * (k2 + r * (k3 + r * k4)); }

// Returns undistorted over distorted radius. With k2 = -0.12, d = 0.88 gives u = 1 and 1 / 0.88 =
// 1.136; d = 1.2 lies past the last knot at 1.111, so the result is limitScale, 1.5, with valid 0.
double RadialCurve::InverseScale(double d, int* valid) const {
    int ok = 1;
    double scale;
    const int k = knotCount;
    if (d <= 0.0 || k < 1) {
        // A curve without a table is the empty curve, R(r) = r.
        scale = 1.0;
    } else if (k > 1 && d > distortedRadii[k - 1]) {
        scale = limitScale;
        ok = 0;
    } else {
        double u = SplineEval(distortedRadii, undistortedRadii, secondDerivs, k, d);
        if (polish) {
            double e = d - Radius(u);
            for (int i = 0; i < 20 && std::fabs(e) >= 1e-10; ++i) {
                u = u + e / Slope(u);
                if (u > undistortedRadii[k - 1]) {
                    ok = 0;
                    break;
                }
                e = d - Radius(u);
            }
        }
        scale = ok ? u / d : limitScale;
    }
    if (valid) *valid = ok;
    return scale;
}

// Zeros are skipped: 1, 0, -1 has one change.
int RadialCurve::SignChanges6(const double* c, int n) {
    int changes = 0, prev = 0;
    for (int i = 0; i < n && i < 6; ++i) {
        const int sign = c[i] > 0.0 ? 1 : (c[i] < 0.0 ? -1 : 0);
        if (sign == 0) continue;
        if (prev != 0 && sign != prev) ++changes;
        prev = sign;
    }
    return changes;
}

// Rewrites the slope in powers of t = r - m, so q[0] is the slope at m. For k2 = -0.12 alone and m
// = 1, q starts 0.64, -0.72, -0.36.
void RadialCurve::QuinticShift(double m, double q[6]) const {
    const double p[6] = {1.0, 0.0, 3.0 * k2, 4.0 * k3, 5.0 * k4, 0.0};
    for (int k = 0; k < 6; ++k) {
        double sum = 0.0, mp = 1.0;
        for (int j = k; j < 6; ++j) {
            sum += kBinom[j][k] * p[j] * mp;
            mp *= m;
        }
        q[k] = sum;
    }
}

// Bounds the shifted slope for |t| <= h. Odd powers take either sign and count in full; even
// powers count only when their coefficient widens that bound. The QuinticShift example with h =
// 0.5 gives lower = 0.64 - 0.36 - 0.09 = 0.19, so 0.5 to 1.5 holds no root.
void RadialCurve::QuinticBounds(const double q[6], double h, double& lower, double& upper) {
    const double h2 = h * h, h3 = h2 * h, h4 = h3 * h, h5 = h4 * h;
    lower = q[0] - std::fabs(q[1]) * h + std::fmin(q[2], 0.0) * h2 - std::fabs(q[3]) * h3 + std::fmin(q[4], 0.0) * h4 -
            std::fabs(q[5]) * h5;
    upper = q[0] + std::fabs(q[1]) * h + std::fmax(q[2], 0.0) * h2 + std::fabs(q[3]) * h3 + std::fmax(q[4], 0.0) * h4 +
            std::fabs(q[5]) * h5;
}

int RadialCurve::CountSlopeRoots(double a, double b) const {
    const int deg = k4 != 0.0 ? 4 : (k3 != 0.0 ? 3 : 0);
    if (deg == 0) return 0;
    // P(a + h u) = sum c_j u^j on u in [0, 1]; the Bernstein coefficients times C(deg, i)
    // are sum_j C(deg - j, i - j) c_j.
    double q[6];
    QuinticShift(a, q);
    const double h = b - a;
    double c[5], hp = 1.0;
    for (int j = 0; j <= deg; ++j) {
        c[j] = q[j] * hp;
        hp *= h;
    }
    double w[5];
    for (int i = 0; i <= deg; ++i) {
        double sum = 0.0;
        for (int j = 0; j <= i; ++j) sum += kBinom[deg - j][i - j] * c[j];
        w[i] = sum;
    }
    // w[0] is the slope at a and w[deg] the slope at b, so ends of opposite sign give an odd
    // count.
    return SignChanges6(w, deg + 1);
}

// Bisects with the left half first, so a bracket nearer a wins; lo and hi are set only on true.
bool RadialCurve::IsolateFirstRoot(double a, double b, double& lo, double& hi) const {
    const double m = (a + b) / 2.0;
    if (b - a < 1.0) {
        double q[6], lower, upper;
        QuinticShift(m, q);
        QuinticBounds(q, (b - a) / 2.0, lower, upper);
        if (lower > 0.0 || upper < 0.0) return false;
        // Around a double root the count may never drop to 1; a nearly flat midpoint or a width
        // under 1e-4 ends the recursion and accepts the interval.
        if (std::fabs(Slope(m)) < 1e-6 || b - a < 1e-4) {
            lo = a;
            hi = b;
            return true;
        }
    }
    int n = CountSlopeRoots(a, m);
    if (n == 1) {
        lo = a;
        hi = m;
        return true;
    }
    if (n >= 2 && IsolateFirstRoot(a, m, lo, hi)) return true;
    n = CountSlopeRoots(m, b);
    if (n == 1) {
        lo = m;
        hi = b;
        return true;
    }
    if (n >= 2) return IsolateFirstRoot(m, b, lo, hi);
    return false;
}
