/*
 * Minimises an objective of n variables by BFGS steps with a backtracking line search and
 * difference gradients. Setup comes first and reads the bounds; the start then goes into x, and
 * Minimize converts it to coordinates in which the bounds are -1 and 1. RunBfgs alternates
 * LineSearch and Gradient on those. The objective is evaluated at x in its own units, so x changes
 * with each trial, while f, g and h carry the value, gradient and difference step between the
 * methods. The bounds act as a scale: nothing here clips a point to them.
 */
#include "numerics/varmet.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

VarMet::~VarMet() { std::free(block); }

int VarMet::DiffMode(int) { return 1; }
int VarMet::MaxIterations() { return 60; }
int VarMet::MaxRestarts() { return 3; }
double VarMet::Eps() { return 3e-8; }
double VarMet::StepTolerance() { return 4 * Eps(); }
double VarMet::MaxStep() { return 0.01; }
double VarMet::DecreaseFactor() { return 1e-4; }
double VarMet::LineTolerance() { return 1e-7; }
double VarMet::GradTolerance() { return 1e-5; }
double VarMet::DiffStep() { return 4e-5; }

// Can be called again, as it frees the previous block first. A count below 1, or one whose storage
// n (n + 11) exceeds 32 bits, leaves the object empty with n = 0. x is cleared, so the start has
// to be written after this call.
bool VarMet::Setup(int count) {
    std::free(block);
    block = x = H = gPrev = g = hdg = pNew = xi = half = mid = gHalf = gDouble = gTemp = nullptr;
    n = 0;
    if (count < 1 || int64_t(count) * (int64_t(count) + 11) > INT32_MAX) return false;
    n = count;
    // Eleven vectors of n doubles followed by the n x n matrix H, all released together through
    // block.
    block = static_cast<double*>(std::malloc(sizeof(double) * size_t(n) * size_t(n + 11)));
    double* p = block;
    for (double** part : {&x, &gPrev, &g, &hdg, &pNew, &xi, &half, &mid, &gHalf, &gDouble, &gTemp}) {
        *part = p;
        p += n;
    }
    H = p;
    h = DiffStep();
    for (int i = 0; i < n; ++i) {
        const double lo = LowerBound(i), hi = UpperBound(i);
        half[i] = (hi - lo) / 2;
        mid[i] = (hi + lo) / 2;
        x[i] = 0.0;
    }
    return true;
}

int VarMet::Minimize() {
    if (n < 1) return 0;
    // The iterate in scaled units: bounds 2 and 6 give half = 2 and mid = 4, so x = 5 starts at p
    // = 0.5.
    double* p = static_cast<double*>(std::malloc(sizeof(double) * size_t(n)));
    // A variable with equal bounds has no scale: it is held at that bound.
    for (int i = 0; i < n; ++i) p[i] = half[i] != 0.0 ? (x[i] - mid[i]) / half[i] : 0.0;
    const int status = RunBfgs(p);
    std::free(p);
    return status;
}

double VarMet::EvalScaled(const double* p) {
    for (int i = 0; i < n; ++i) x[i] = p[i] * half[i] + mid[i];
    return Evaluate();
}

// Goes through the points one by one, each n values in the variables' own units, and leaves x at
// the last of them.
void VarMet::EvaluatePoints(const double* points, int count, double* values) {
    for (int j = 0; j < count; ++j) {
        std::copy(points + std::ptrdiff_t(j) * n, points + std::ptrdiff_t(j + 1) * n, x);
        values[j] = Evaluate();
    }
}

// Fills g with the derivatives with respect to the scaled variables and returns the value at p. x
// moves by half[i] h while the difference is divided by h alone, which gives the derivative in
// scaled units. x ends at the point p; f is not set.
double VarMet::Gradient(const double* p) {
    if (!EvaluatesPoints()) {
        const double f0 = EvalScaled(p);
        for (int i = 0; i < n; ++i) {
            // Equal bounds would make the step zero, so such a variable gets a zero derivative
            // instead of 0 / h.
            const int mode = half[i] != 0.0 ? DiffMode(i) : 0;
            const double c = x[i];
            if (mode == 2) {
                x[i] = c + half[i] * h;
                const double fPlus = Evaluate();
                x[i] = c - half[i] * h;
                const double fMinus = Evaluate();
                g[i] = (fPlus - fMinus) / (2 * h);
            } else if (mode == 1) {
                x[i] = c + half[i] * h;
                const double fPlus = Evaluate();
                g[i] = (fPlus - f0) / h;
            } else {
                g[i] = 0.0;
            }
            x[i] = c;
        }
        return f0;
    }
    for (int i = 0; i < n; ++i) x[i] = p[i] * half[i] + mid[i];
    // The point itself, then each differenced variable's points (plus, then minus for a
    // central difference), all handed over at once.
    std::vector<double> points(x, x + n);
    for (int i = 0; i < n; ++i) {
        const int mode = half[i] != 0.0 ? DiffMode(i) : 0;
        for (int side = 0; side < (mode == 2 ? 2 : mode == 1 ? 1 : 0); ++side) {
            points.insert(points.end(), x, x + n);
            points[points.size() - size_t(n) + size_t(i)] = x[i] + (side == 0 ? half[i] * h : -(half[i] * h));
        }
    }
    // Kept because evaluating the points may leave x elsewhere.
    const std::vector<double> base(x, x + n);
    const int count = int(points.size() / size_t(n));
    std::vector<double> values(points.size() / size_t(n));
    EvaluatePoints(points.data(), count, values.data());
    std::copy(base.begin(), base.end(), x);
    const double f0 = values[0];
    // k follows the order in which the points were appended. With modes 2, 0, 1 the values 1 and 2
    // belong to variable 0 and value 3 to variable 2.
    int k = 1;
    for (int i = 0; i < n; ++i) {
        const int mode = half[i] != 0.0 ? DiffMode(i) : 0;
        if (mode == 2) {
            g[i] = (values[size_t(k)] - values[size_t(k + 1)]) / (2 * h);
            k += 2;
        } else if (mode == 1) {
            g[i] = (values[size_t(k)] - f0) / h;
            k += 1;
        } else {
            g[i] = 0.0;
        }
    }
    return f0;
}

// Each pass starts from the point the last one reached, with H reset to the identity, so its first
// step is steepest descent. MaxRestarts of 3 means up to 4 passes. Returns 1 when the step or
// gradient test is met, 0 when the passes run out.
int VarMet::RunBfgs(double* p) {
    const int restarts = MaxRestarts();
    const int maxIter = MaxIterations();
    pass = 0;
    if (restarts < 0) return 0;
    for (; pass <= restarts; ++pass) {
        double fp = Gradient(p);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) H[int64_t(i) * n + j] = 0.0;
            H[int64_t(i) * n + i] = 1.0;
            xi[i] = -g[i];
        }
        maxStep = MaxStep();
        for (iteration = 1; iteration <= maxIter; ++iteration) {
            LineSearch(p, fp, xi, pNew);
            fp = f;
            for (int i = 0; i < n; ++i) {
                // xi turns from the search direction into the step really taken, which the update
                // of H needs.
                xi[i] = pNew[i] - p[i];
                p[i] = pNew[i];
            }
            double test = 0.0;
            for (int i = 0; i < n; ++i) test = std::max(test, std::fabs(xi[i]) / std::max(std::fabs(p[i]), 1.0));
            // A line search that gave up returns the old point, so the step is 0 and the run ends
            // here with 1.
            if (test < StepTolerance()) return 1;
            for (int i = 0; i < n; ++i) gPrev[i] = g[i];
            Gradient(p);
            test = 0.0;
            const double den = std::max(f, 1.0);
            for (int i = 0; i < n; ++i) test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(p[i]), 1.0) / den);
            if (test < GradTolerance()) return 1;
            // gPrev is reused twice: as the change of the gradient, then as the vector u, once the
            // sums and hdg no longer need the former.
            double* dg = gPrev;
            for (int i = 0; i < n; ++i) dg[i] = g[i] - dg[i];
            for (int i = 0; i < n; ++i) {
                double s = 0.0;
                for (int j = 0; j < n; ++j) s += H[int64_t(i) * n + j] * dg[j];
                hdg[i] = s;
            }
            double fac = 0.0, fae = 0.0, sumdg = 0.0, sumxi = 0.0;
            for (int i = 0; i < n; ++i) {
                fac += dg[i] * xi[i];
                fae += dg[i] * hdg[i];
                sumdg += dg[i] * dg[i];
                sumxi += xi[i] * xi[i];
            }
            // Leaves H alone when the step and the gradient change are nearly orthogonal or one of
            // them is zero, where 1 / fac would swamp it.
            if (fac * fac > Eps() * sumdg * sumxi) {
                const double a = 1.0 / fac, b = 1.0 / fae;
                double* u = gPrev;
                for (int i = 0; i < n; ++i) u[i] = a * xi[i] - b * hdg[i];
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        H[int64_t(i) * n + j] += a * xi[i] * xi[j] - b * hdg[i] * hdg[j] + fae * u[i] * u[j];
            }
            for (int i = 0; i < n; ++i) {
                double s = 0.0;
                for (int j = 0; j < n; ++j) s += H[int64_t(i) * n + j] * g[j];
                xi[i] = -s;
            }
        }
    }
    return 0;
}

// Tries pOld + alam xiDir from alam = 1 downwards until f falls by a set fraction of what the
// slope predicts. It expects g to be the gradient at pOld, alters xiDir, and leaves the last
// trial's value in f.
void VarMet::LineSearch(const double* pOld, double fOld, double* xiDir, double* pOut) {
    double big = 0.0;
    for (int i = 0; i < n; ++i) big = std::max(big, std::fabs(xiDir[i]));
    // Scales the whole direction, so it keeps its bearing: (0.05, -0.02) with maxStep 0.01 becomes
    // (0.01, -0.004).
    if (big > maxStep)
        for (int i = 0; i < n; ++i) xiDir[i] *= maxStep / big;
    double slope = 0.0;
    for (int i = 0; i < n; ++i) slope += g[i] * xiDir[i];
    // An H that is not positive definite can give an uphill direction; the decrease test below
    // needs a slope that is not positive.
    if (slope > 0.0) {
        for (int i = 0; i < n; ++i) xiDir[i] = -xiDir[i];
        slope = -slope;
    }
    double test = 0.0;
    for (int i = 0; i < n; ++i) test = std::max(test, std::fabs(xiDir[i]) / std::max(std::fabs(pOld[i]), 1.0));
    // Below this alam the point would move by less than the tolerance. A zero direction makes it
    // infinite, so the first trial ends the search at pOld.
    const double alamin = LineTolerance() / test;
    const double decrease = DecreaseFactor();
    double alam = 1.0, alam2 = 0.0, f2 = 0.0;
    for (;;) {
        for (int i = 0; i < n; ++i) pOut[i] = pOld[i] + alam * xiDir[i];
        f = EvalScaled(pOut);
        if (alam < alamin) {
            for (int i = 0; i < n; ++i) pOut[i] = pOld[i];
            return;
        }
        if (f <= fOld + decrease * alam * slope) return;
        const double tmp = BacktrackStep(alam, alam2, f, f2, fOld, slope);
        alam2 = alam;
        f2 = f;
        // The step shrinks at most tenfold at a time. A NaN from the model comes through std::max
        // as its first argument and is caught next.
        alam = std::max(tmp, 0.1 * alam);
        if (!std::isfinite(alam)) {
            for (int i = 0; i < n; ++i) pOut[i] = pOld[i];
            return;
        }
    }
}

// The first backtrack takes the minimum of the parabola through fOld, its slope and the full step:
// fOld = 1, slope = -1, f = 2 gives 1 / 4. Later ones fit a cubic through the last two trials and
// at least halve the step.
double VarMet::BacktrackStep(double alam, double alam2, double f, double f2, double fOld, double slope) {
    if (alam == 1.0) return -slope / (2 * (f - fOld - slope));
    const double rhs1 = f - fOld - alam * slope;
    const double rhs2 = f2 - fOld - alam2 * slope;
    const double a = (rhs1 / (alam * alam) - rhs2 / (alam2 * alam2)) / (alam - alam2);
    const double b = (alam * rhs2 / (alam2 * alam2) - alam2 * rhs1 / (alam * alam)) / (alam - alam2);
    double tmp;
    if (a == 0.0) {
        tmp = -slope / (2 * b);
    } else {
        const double disc = b * b - 3 * a * slope;
        // No real root of the cubic model (only rounding gets here: a root-free model through
        // a failed trial cannot exist). The trial has failed the decrease test, so halve the
        // step and keep backtracking rather than stop on it.
        tmp = disc < 0.0 ? 0.5 * alam : (std::sqrt(disc) - b) / (3 * a);
    }
    return std::min(tmp, 0.5 * alam);
}

// Compares the gradients at h / 2, h and 2 h and shifts h by a factor of two per round, at most
// four times, leaving h and its gradient g in step with each other.
void VarMet::TuneDiffStep(const double* p) {
    const double h0 = h;
    h = h0 / 2;
    Gradient(p);
    for (int i = 0; i < n; ++i) gHalf[i] = g[i];
    h = 2 * h0;
    Gradient(p);
    for (int i = 0; i < n; ++i) gDouble[i] = g[i];
    h = h0;
    Gradient(p);
    if (n < 1) return;
    for (int round = 0; round < 4; ++round) {
        int countA = 0, countB = 0;
        for (int i = 0; i < n; ++i) {
            // A derivative this close to zero has no meaningful relative change, so it gets no
            // vote.
            if (std::fabs(g[i]) < 1e-8) continue;
            const double dBig = std::fabs(gDouble[i] - g[i]) / std::fabs(g[i]);
            const double dSmall = std::fabs(gHalf[i] - g[i]) / std::fabs(g[i]);
            // countA votes for a larger step, since halving changed the derivative more than
            // doubling did, and by over 10 %; countB votes for a smaller one.
            if (dBig < dSmall && dSmall > 0.1) ++countA;
            if (dBig > dSmall && dBig > 0.1) ++countB;
        }
        if ((countA == 0 && countB == 0) || countA == countB) break;
        // The centre moves to hc s, whose gradient is at hand; the old centre becomes the
        // neighbour on the other side and one gradient is made at hc s^2.
        const double hc = h;
        const bool smaller = countA < countB;
        double* next = smaller ? gHalf : gDouble;
        double* other = smaller ? gDouble : gHalf;
        for (int i = 0; i < n; ++i) {
            other[i] = g[i];
            gTemp[i] = next[i];
        }
        // From hc = 4e-5 going smaller, the new gradient is made at 1e-5, and h then settles at
        // 2e-5, whose gradient was saved in gTemp.
        h = smaller ? hc * 0.25 : hc * 4;
        Gradient(p);
        for (int i = 0; i < n; ++i) {
            next[i] = g[i];
            g[i] = gTemp[i];
        }
        h = smaller ? hc * 0.5 : hc * 2;
    }
}

// Evaluates along one variable at a time, at 2^-12 to 2^12 difference steps on both sides, 50
// points each. The returned values are dropped. x is restored, though the last evaluation was made
// away from it.
void VarMet::ProbeObjective() {
    Evaluate();
    for (int i = 0; i < n; ++i) {
        const double c = x[i];
        for (int j = -12; j <= 12; ++j) {
            const double d = std::ldexp(1.0, j) * half[i] * h;
            x[i] = c + d;
            Evaluate();
            x[i] = c - d;
            Evaluate();
        }
        x[i] = c;
    }
}
