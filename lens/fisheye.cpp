// Fisheye kinds 9-12: a ray at angle theta to the axis lands at a radius that is a projection
// of the distorted angle td, where theta = td P(td) with the angle polynomial P.
#include <cmath>

#include "lens/lensmodels.h"

namespace {

// Coefficient slots of the fisheye layout.
enum { kC2 = 0, kScale = 4, kAngFac = 5, kHctr = 6, kVctr = 7 };

constexpr double kHalfPi = 1.5707963267948966;

// P(t) = 1 + C2 t^2 + C4 t^4 + C6 t^6 + C8 t^8.
double AnglePoly(const double* c, double t) {
    const double t2 = t * t;
    return 1.0 + t2 * (c[0] + t2 * (c[1] + t2 * (c[2] + t2 * c[3])));
}

// d(t P(t)) / dt.
double AnglePolySlope(const double* c, double t) {
    const double t2 = t * t;
    return AnglePoly(c, t) + t2 * (2.0 * c[0] + t2 * (4.0 * c[1] + t2 * (6.0 * c[2] + t2 * 8.0 * c[3])));
}

// Newton on t P(t) = theta from 0.6 theta, steps clamped to 0.1; t receives the last iterate
// whether or not it settled. 1 when it settled.
int SolveAngle(const double* c, double theta, double& t) {
    t = 0.6 * theta;
    double prevErr = 1e10;
    for (int steps = 0; steps < 25; ++steps) {
        const double r = theta - t * AnglePoly(c, t);
        const double e = std::fabs(r);
        if (e > prevErr) return 0;
        const double d = AnglePolySlope(c, t);
        if (std::fabs(d) < 1e-8) return 1;
        double step = r / d;
        if (std::fabs(step) > 0.1) step = std::copysign(0.1, step);
        t += step;
        prevErr = e;
        if (std::fabs(step) < 1e-8) return 1;
    }
    return 0;
}

// The kind's projection of td before the division by Scale, with its partials by td (A)
// and by AngFac (B). A zero AngFac sends every angle to the centre.
double Projection(int kind, double td, double angFac, double* A = nullptr, double* B = nullptr) {
    double w = 0.0, dA = 0.0, dB = 0.0;
    switch (kind) {
    case 9:
        if (angFac != 0.0) {
            const double u = td / (2.0 * angFac);
            const double cu = std::cos(u);
            w = 2.0 * std::tan(u);
            if (cu == 0.0) {
                dA = 1.0;
            } else {
                dA = 1.0 / (angFac * cu * cu);
                dB = -td / (angFac * angFac * cu * cu);
            }
        }
        break;
    case 11:
        if (angFac != 0.0) {
            const double u = td / (2.0 * angFac);
            const double cu = std::cos(u);
            w = 2.0 * std::sin(u);
            dA = cu / angFac;
            dB = -td * cu / (angFac * angFac);
        }
        break;
    case 12:
        w = std::sin(td);
        dA = std::cos(td);
        break;
    default:
        w = td;
        dA = 1.0;
        break;
    }
    if (A) *A = dA;
    if (B) *B = dB;
    return w;
}

// Model radius of a projection value; a zero Scale sends everything to the centre.
double RadiusOf(double w, double scale) { return scale == 0.0 ? 0.0 : w / scale; }

// The distorted angle of a model radius times Scale; NaN outside the projection's range.
double AngleOfRadius(int kind, double sigma, double angFac) {
    switch (kind) {
    case 9: return 2.0 * angFac * std::atan(sigma / 2.0);
    case 11: return 2.0 * angFac * std::asin(sigma / 2.0);
    case 12: return std::asin(sigma);
    default: return sigma;
    }
}

// The ray of an undistorted point in the tangent plane, b upward.
struct Ray {
    double a, b, tau, inv, theta;
};

Ray RayOf(const LensRec& lens, Vec2 in, double f) {
    Ray r;
    r.a = in.x / f;
    r.b = -in.y / (f * lens.aspect);
    r.tau = std::sqrt(r.a * r.a + r.b * r.b);
    r.inv = r.tau == 0.0 ? 0.0 : 1.0 / r.tau;
    r.theta = std::atan(r.tau);
    return r;
}

// The point at model radius rho in the ray's direction, back in normalised coordinates.
void PlaceAtRadius(const LensRec& lens, const Ray& r, double rho, Vec2& out) {
    const double* c = lens.params.coef;
    const double g = rho * r.inv;
    out.x = g * r.a * lens.xFromModel + c[kHctr];
    out.y = g * r.b * lens.yFromModel + c[kVctr];
}

}  // namespace

void FisheyeSetup(LensRec& lens) {
    const double a = lens.aspect;
    const double diag = std::sqrt(a * a + 1.0);
    lens.xToModel = a / diag;
    lens.yToModel = -1.0 / diag;
    lens.xFromModel = diag / a;
    lens.yFromModel = -diag;
    const double* c = lens.params.coef;
    lens.quadraticOnly = (c[0] == 0.0 && c[1] == 0.0 && c[2] == 0.0 && c[3] == 0.0) ? 1 : 0;
}

void FisheyeDistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid) {
    const double* c = lens.params.coef;
    const Ray r = RayOf(lens, in, f);
    double td = r.theta;
    int ok = 1;
    if (!lens.quadraticOnly) ok = SolveAngle(c + kC2, r.theta, td);
    const double rho = RadiusOf(Projection(lens.params.kind, td, c[kAngFac]), c[kScale]);
    PlaceAtRadius(lens, r, rho, out);
    if (valid) *valid = ok;
}

void FisheyeUndistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid) {
    const double* c = lens.params.coef;
    const double X = (in.x - c[kHctr]) * lens.xToModel;
    const double Y = (in.y - c[kVctr]) * lens.yToModel;
    const double rho = std::sqrt(X * X + Y * Y);
    const double inv = rho == 0.0 ? 0.0 : 1.0 / rho;
    const double td = AngleOfRadius(lens.params.kind, rho * c[kScale], c[kAngFac]);
    const double p = AnglePoly(c + kC2, td);
    const double theta = td * p;
    // Past the polynomial's fold, past 90 degrees, or outside the projection (NaN td).
    const bool ok = p > 0.0 && AnglePolySlope(c + kC2, td) >= 0.0 && std::fabs(theta) < kHalfPi;
    const double T = std::tan(theta);
    out.x = T * inv * f * X;
    out.y = -T * inv * f * lens.aspect * Y;
    if (valid) *valid = ok ? 1 : 0;
}

void FisheyeDerivatives(const LensRec& lens, int, Vec2 in, Vec2& out, double f, const DMatView& pointPartials,
                        const DMatView& coefPartials) {
    const double* c = lens.params.coef;
    const double scale = c[kScale];
    const Ray r = RayOf(lens, in, f);
    double td = r.theta, d = 1.0;
    if (!lens.quadraticOnly && r.tau != 0.0) {
        SolveAngle(c + kC2, r.theta, td);
        d = AnglePolySlope(c + kC2, td);
    }
    double A, B;
    const double w = Projection(lens.params.kind, td, c[kAngFac], &A, &B);
    const double rho = RadiusOf(w, scale);
    PlaceAtRadius(lens, r, rho, out);

    const double invScale = scale == 0.0 ? 0.0 : 1.0 / scale;
    // Output direction per unit of rho / tau.
    const double dirX = r.a * lens.xFromModel, dirY = r.b * lens.yFromModel;
    const double k = r.inv * invScale;
    double tdPow = td * td * td;
    for (int n = 0; n < 4; ++n) {
        const double g = -k * A * tdPow / d;
        coefPartials.At(0, n) = g * dirX;
        coefPartials.At(1, n) = g * dirY;
        tdPow *= td * td;
    }
    const double gScale = -w * r.inv * invScale * invScale;
    coefPartials.At(0, 4) = gScale * dirX;
    coefPartials.At(1, 4) = gScale * dirY;
    coefPartials.At(0, 5) = k * B * dirX;
    coefPartials.At(1, 5) = k * B * dirY;
    coefPartials.At(0, 6) = 1.0;
    coefPartials.At(1, 6) = 0.0;
    coefPartials.At(0, 7) = 0.0;
    coefPartials.At(1, 7) = 1.0;

    // out = (g a xFromModel, g b yFromModel) with g = rho / tau; h = (dg/dtau) / tau.
    const double dRho = A * invScale / (d * (1.0 + r.tau * r.tau));
    double g, h;
    if (r.tau == 0.0) {
        g = dRho;
        h = 0.0;
    } else {
        g = rho * r.inv;
        h = (dRho - g) * r.inv * r.inv;
    }
    const double dadx = 1.0 / f, dbdy = -1.0 / (f * lens.aspect);
    pointPartials.At(0, 0) = lens.xFromModel * (g + h * r.a * r.a) * dadx;
    pointPartials.At(0, 1) = lens.xFromModel * h * r.a * r.b * dbdy;
    pointPartials.At(1, 0) = lens.yFromModel * h * r.a * r.b * dadx;
    pointPartials.At(1, 1) = lens.yFromModel * (g + h * r.b * r.b) * dbdy;
}
