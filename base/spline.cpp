/*
 * Builds and evaluates cubic splines held as knots x, values y and second derivatives y2. A setup
 * function must fill y2 before the cubic evaluators read it with the same knots and count. Natural
 * setup eliminates its own tridiagonal system; periodic setup goes through CyclicTridiagSolve,
 * which runs TridiagSolve twice. Evaluation finds the interval by bisection, so knots must ascend.
 * No state is kept between calls.
 */
#include "base/spline.h"

#include <cmath>
#include <memory>

namespace {

// Largest lo with x[lo] <= v, for x[0] < v < x[hi]; hi = lo + 1 on return.
inline void Bracket(const double* x, int hiStart, double v, int* lo, int* hi) {
    int l = 0, h = hiStart;
    // Keeps x[l] <= v < x[h], so the interval found has non-zero width even beside repeated knots,
    // and a v on a repeated knot falls to the right-hand piece.
    while (h - l > 1) {
        int mid = (l + h) / 2;
        if (x[mid] <= v)
            l = mid;
        else
            h = mid;
    }
    *lo = l;
    *hi = h;
}

// A and B are the weights of the two ends and sum to 1. For y = x * x on 0 .. 2 at v = 1, both are
// 0.5: the chord gives 2, the curvature term -1, the result 1.
inline double CubicValue(double xlo, double xhi, double ylo, double yhi, double y2lo, double y2hi, double v) {
    double h = xhi - xlo;
    double A = (xhi - v) / h;
    double B = (v - xlo) / h;
    return A * ylo + B * yhi + ((A * A * A - A) * y2lo + (B * B * B - B) * y2hi) * (h * h) / 6.0;
}

// The same cubic over k interleaved components.
template <int K>
void EvalComponents(const double* x, const double* y, const double* y2, int n, double v, double* out) {
    if (n <= 0) {
        for (int c = 0; c < K; ++c) out[c] = 0.0;
        return;
    }
    // Outside the knots the end value is held, not extrapolated. These two tests also establish
    // the strict bounds Bracket needs.
    if (n == 1 || v <= x[0]) {
        for (int c = 0; c < K; ++c) out[c] = y[c];
        return;
    }
    if (v >= x[n - 1]) {
        for (int c = 0; c < K; ++c) out[c] = y[K * (n - 1) + c];
        return;
    }
    int lo, hi;
    Bracket(x, n - 1, v, &lo, &hi);
    for (int c = 0; c < K; ++c)
        out[c] = CubicValue(x[lo], x[hi], y[K * lo + c], y[K * hi + c], y2[K * lo + c], y2[K * hi + c], v);
}

}  // namespace

void SplineSetup(const double* x, const double* y, int n, double* y2) {
    if (n <= 0) return;
    if (n < 3) {
        for (int i = 0; i < n; ++i) y2[i] = 0.0;
        return;
    }
    std::unique_ptr<double[]> y2w(new double[n]);
    std::unique_ptr<double[]> u(new double[n]);
    // Zero here and at n - 1 gives the natural end condition: no curvature at either end.
    y2w[0] = u[0] = 0.0;
    // Forward elimination: until the back substitution, y2w holds the factor of the next unknown
    // and u the reduced right side. For x = 0, 1, 2 and y = 0, 1, 0, row 1 gives y2w = -0.25 and u
    // = -3, and the final result is 0, -3, 0.
    for (int i = 1; i <= n - 2; ++i) {
        double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        double p = sig * y2w[i - 1] + 2.0;
        y2w[i] = (sig - 1.0) / p;
        u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6.0 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    y2w[n - 1] = 0.0;
    for (int k = n - 2; k >= 0; --k) y2w[k] = y2w[k] * y2w[k + 1] + u[k];
    // Copied out last, so y2 may be the same array as y.
    for (int i = 0; i < n; ++i) y2[i] = y2w[i];
}

void SplineSetupPieces(const double* x, const double* y, int n, double* y2) {
    if (n < 3) {
        SplineSetup(x, y, n, y2);
        return;
    }
    // The scan starts at 1: a repeat of the first abscissa would put a zero-width interval
    // into the first piece and fill all its second derivatives with NaN.
    int a = 0;
    for (int i = 1; i < n; ++i) {
        if (x[i - 1] == x[i]) {
            SplineSetup(x + a, y + a, i - a, y2 + a);
            a = i;
        }
    }
    // The last piece has no repeat to close it. A piece of one or two points gets zero second
    // derivatives, hence a straight line.
    SplineSetup(x + a, y + a, n - a, y2 + a);
}

// x needs n + 1 entries, x[n] closing the period, while y has n values and does not repeat the
// first.
void SplineSetupPeriodic(const double* x, const double* y, int n, double* y2) {
    if (n <= 0) return;
    if (n == 1) {
        y2[0] = 0.0;
        return;
    }
    std::unique_ptr<double[]> work(new double[4 * size_t(n)]);
    double* a = work.get();
    double* b = a + n;
    double* c = b + n;
    double* r = c + n;
    for (int i = 0; i < n; ++i) {
        int prev = i == 0 ? n - 1 : i - 1;
        int next = i == n - 1 ? 0 : i + 1;
        // For i = 0 this is the closing interval x[n] - x[n - 1], so a[0] and c[n - 1] become the
        // corner entries of the cyclic system.
        double hPrev = x[prev + 1] - x[prev];
        double h = x[i + 1] - x[i];
        a[i] = hPrev / 6.0;
        b[i] = (hPrev + h) / 3.0;
        c[i] = h / 6.0;
        r[i] = (y[next] - y[i]) / h - (y[i] - y[prev]) / hPrev;
    }
    CyclicTridiagSolve(a, b, c, r, y2, n);
}

double SplineEval(const double* x, const double* y, const double* y2, int n, double v) {
    double out;
    EvalComponents<1>(x, y, y2, n, v, &out);
    return out;
}

Vec2 SplineEvalPoint2(const double* x, const double* pts, const double* pts2, int n, double v) {
    double out[2];
    EvalComponents<2>(x, pts, pts2, n, v, out);
    return {out[0], out[1]};
}

Vec3 SplineEvalVec3(const double* x, const double* vecs, const double* vecs2, int n, double v) {
    double out[3];
    EvalComponents<3>(x, vecs, vecs2, n, v, out);
    return {out[0], out[1], out[2]};
}

// The code tells where v fell: 0 single point, 1 inside, 2 at or before the first knot, 3 at or
// after the last, -1 no points, with slope untouched. Beyond the ends it gives the end knot's
// slope, although SplineEval is constant there.
int SplineSlope(const double* x, const double* y, const double* y2, int n, double v, double* slope) {
    if (n <= 0) return -1;
    double s;
    int code;
    if (n == 1) {
        s = 0.0;
        code = 0;
    } else if (v <= x[0]) {
        double h = x[1] - x[0];
        s = ((y[1] - y[0]) * 6.0 - (2.0 * y2[0] + y2[1]) * (h * h)) / (6.0 * h);
        code = 2;
    } else if (v >= x[n - 1]) {
        double h = x[n - 1] - x[n - 2];
        s = ((2.0 * y2[n - 1] + y2[n - 2]) * (h * h) + (y[n - 1] - y[n - 2]) * 6.0) / (6.0 * h);
        code = 3;
    } else {
        int lo, hi;
        Bracket(x, n - 1, v, &lo, &hi);
        double h = x[hi] - x[lo];
        double t = v - x[lo];
        s = ((6.0 * t * h - 2.0 * (h * h) - 3.0 * (t * t)) * y2[lo] + (y[hi] - y[lo]) * 6.0 +
             (3.0 * (t * t) - h * h) * y2[hi]) /
            (6.0 * h);
        code = 1;
    }
    if (slope) *slope = s;
    return code;
}

double SplineEvalPeriodic(const double* x, const double* y, const double* y2, int n, double v) {
    if (n <= 0) return 0.0;
    // Wrapping into 0 .. x[n] presumes that x[0] is 0.
    double P = x[n];
    // A negative period or an infinite v would never leave the wrapping loops.
    if (n == 1 || !(P > 0.0)) return y[0];
    if (!std::isfinite(v)) return std::nan("");
    // Far outside the period, stepping one period at a time would take too long (or, once P
    // is below v's precision, forever); fmod is exact.
    if (std::fabs(v) > 64.0 * P) v = std::fmod(v, P);
    while (v < 0.0) v += P;
    while (v >= P) v -= P;
    // A tiny negative v can round up to exactly P in the first loop; the second then takes it to
    // 0.
    int lo, hi;
    Bracket(x, n, v, &lo, &hi);
    // The closing interval ends at knot n, whose value and second derivative are those of sample
    // 0.
    int h = hi == n ? 0 : hi;
    return CubicValue(x[lo], x[hi], y[lo], y[h], y2[lo], y2[h], v);
}

double LinearInterp(const double* x, const double* y, int n, double v) {
    if (n <= 0) return 0.0;
    if (n == 1 || v <= x[0]) return y[0];
    if (v >= x[n - 1]) return y[n - 1];
    int lo, hi;
    Bracket(x, n - 1, v, &lo, &hi);
    return y[lo] + (y[hi] - y[lo]) * (v - x[lo]) / (x[hi] - x[lo]);
}

// Elimination without row exchanges: a zero pivot returns 0, possibly with u partly written. a[0]
// and c[n - 1] are not used.
int TridiagSolve(const double* a, const double* b, const double* c, const double* r, double* u, int n) {
    if (n <= 0) return 1;
    double bet = b[0];
    if (bet == 0.0) return 0;
    std::unique_ptr<double[]> gam(new double[n]);
    u[0] = r[0] / bet;
    for (int j = 1; j < n; ++j) {
        gam[j] = c[j - 1] / bet;
        bet = b[j] - a[j] * gam[j];
        if (bet == 0.0) return 0;
        u[j] = (r[j] - a[j] * u[j - 1]) / bet;
    }
    for (int j = n - 2; j >= 0; --j) u[j] -= gam[j + 1] * u[j + 1];
    return 1;
}

// Treats the corners a[0] and c[n - 1] as a rank-one change to a plain tridiagonal matrix
// (Sherman-Morrison): solve for r, solve for the correction vector, then combine.
int CyclicTridiagSolve(const double* a, const double* b, const double* c, const double* r, double* x, int n) {
    if (n <= 0) return 1;
    double alpha = a[0];
    double beta = c[n - 1];
    // This choice makes bb[0] twice b[0], avoiding cancellation in the first pivot.
    double gamma = -b[0];
    std::unique_ptr<double[]> work(new double[3 * size_t(n)]);
    double* bb = work.get();
    double* u = bb + n;
    double* z = u + n;
    for (int i = 0; i < n; ++i) bb[i] = b[i];
    bb[0] = b[0] - gamma;
    bb[n - 1] = b[n - 1] - alpha * beta / gamma;
    if (!TridiagSolve(a, bb, c, r, x, n)) return 0;
    for (int i = 0; i < n; ++i) u[i] = 0.0;
    u[0] = gamma;
    u[n - 1] = beta;
    // Same matrix as the solve above, so its pivots are already known to be non-zero and the
    // result needs no check.
    TridiagSolve(a, bb, c, u, z, n);
    double fact = (x[0] + alpha * x[n - 1] / gamma) / (1.0 + z[0] + alpha * z[n - 1] / gamma);
    for (int i = 0; i < n; ++i) x[i] -= fact * z[i];
    return 1;
}
