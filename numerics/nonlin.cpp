/*
 * Minimises the RMS of a residual vector by damped Gauss-Newton steps over bounded parameters. The
 * solver works on u, where -1 and 1 stand for the two bounds, and maps it to x before each
 * residual evaluation. Each iteration builds a finite-difference Jacobian, solves for a step by
 * SVD, caps it and shortens it if the RMS did not fall. Residuals reads x and overwrites r, so
 * values needed later are copied out first.
 */
#include "numerics/nonlin.h"

#include <algorithm>
#include <climits>
#include <cmath>

int NonLin::DiffMode(int) { return 1; }
int NonLin::MaxIterations() { return 60; }
// Measured in u: for bounds 0 and 10 the half range is 5, so x moves by 2e-4.
double NonLin::DiffStep() { return 4e-5; }
int NonLin::MaxHalvings() { return 10; }
double NonLin::StepTolerance() { return 1e-8; }
double NonLin::MaxStep() { return 0.08; }
double NonLin::SvdThreshold() { return -1e-6; }

// Must succeed before Solve, and a starting guess must be written to x afterwards because x is
// zeroed here. On failure nParams is 0, which makes Solve return at once.
bool NonLin::SetSizes(int n, int m) {
    if (n < 1 || m < 1 || int64_t(n) * m > INT32_MAX) {
        nParams = nResiduals = 0;
        return false;
    }
    nParams = n;
    nResiduals = m;
    J.Resize(m, n);
    r.Resize(m, 1);
    r0.Resize(m, 1);
    rPlus.Resize(m, 1);
    u.Resize(n, 1);
    step.Resize(n, 1);
    uSaved.Resize(n, 1);
    x.Resize(n, 1);
    half.Resize(n, 1);
    mid.Resize(n, 1);
    for (int i = 0; i < n; ++i) {
        const double lo = LowerBound(i), hi = UpperBound(i);
        // Bounds 2 and 10 give half 4 and mid 6, so u = -1 maps to 2 and u = 1 to 10.
        half.data[i] = (hi - lo) / 2;
        mid.data[i] = (hi + lo) / 2;
        x.data[i] = 0.0;
    }
    return true;
}

void NonLin::EvalResiduals() {
    for (int i = 0; i < nParams; ++i) x.data[i] = half.data[i] * u.data[i] + mid.data[i];
    Residuals();
}

double NonLin::Rms() const {
    double s = 0.0;
    for (int j = 0; j < nResiduals; ++j) s += r.data[j] * r.data[j];
    return std::sqrt(s / nResiduals);
}

double NonLin::ComputeJacobian() {
    EvalResiduals();
    const double rms = Rms();
    r0.CopyData(r);
    const double h = DiffStep();
    const int m = nResiduals, n = nParams;
    for (int i = 0; i < n; ++i) {
        const int mode = DiffMode(i);
        const double c = x.data[i];
        if (mode == 2) {
            x.data[i] = c + h * half.data[i];
            Residuals();
            rPlus.CopyData(r);
            x.data[i] = c - h * half.data[i];
            Residuals();
            for (int j = 0; j < m; ++j) J.data[int64_t(j) * n + i] = (r.data[j] - rPlus.data[j]) / (2 * h);
        } else if (mode == 1) {
            x.data[i] = c + h * half.data[i];
            Residuals();
            // Base minus perturbed gives the negated derivative, so solving J step = r0 yields a
            // step that is added to u. The central form above has the same sign.
            for (int j = 0; j < m; ++j) J.data[int64_t(j) * n + i] = (r0.data[j] - r.data[j]) / h;
        } else {
            for (int j = 0; j < m; ++j) J.data[int64_t(j) * n + i] = 0.0;
        }
        x.data[i] = c;
    }
    return rms;
}

int NonLin::Solve() {
    const int n = nParams;
    if (n < 1) return 1;
    // Needs the two bounds of every parameter to differ, since half is the divisor.
    for (int i = 0; i < n; ++i) u.data[i] = (x.data[i] - mid.data[i]) / half.data[i];
    const int maxIter = MaxIterations();
    const int halvings = MaxHalvings();
    const double threshold = SvdThreshold();
    iteration = 1;
    if (maxIter < 1) {
        // No iteration runs; the RMS of the start is the honest answer.
        EvalResiduals();
        finalRms = Rms();
    }
    while (iteration <= maxIter) {
        const double cost = ComputeJacobian();
        finalRms = cost;
        if (J.SolveSVD(step, r0, threshold, &sv) < 0) break;
        double big = 0.0;
        for (int i = 0; i < n; ++i) big = std::max(big, std::fabs(step.data[i]));
        // Leaving here also keeps a zero step out of the division below.
        if (big < StepTolerance()) break;
        const double cap = MaxStep();
        // Scales the whole step, keeping its direction: a largest entry of 0.4 is multiplied by
        // 0.2 to give 0.08.
        if (cap / big < 1.0) step.Scale(cap / big);
        uSaved.CopyData(u);
        for (int i = 0; i < n; ++i) u.data[i] = std::clamp(u.data[i] + step.data[i], -1.0, 1.0);
        EvalResiduals();
        const double newCost = Rms();
        if (!(newCost < cost)) {
            double best = newCost, bestFactor = 1.0, factor = 1.0;
            for (int t = 0; t < halvings; ++t) {
                factor *= 0.81;
                for (int i = 0; i < n; ++i) u.data[i] = uSaved.data[i] + factor * step.data[i];
                EvalResiduals();
                const double c = Rms();
                if (c < best) {
                    best = c;
                    bestFactor = factor;
                } else if (c > best && newCost > best) {
                    // Once a shorter step has beaten the full one, the first rise above the best
                    // ends the search.
                    break;
                }
            }
            u.CopyData(uSaved);
            // No trial improved on the start, so the solve ends with u restored.
            if (best >= cost) break;
            for (int i = 0; i < n; ++i) u.data[i] = uSaved.data[i] + bestFactor * step.data[i];
        }
        ++iteration;
    }
    // x may still hold a rejected trial, so it is rebuilt from the accepted u.
    for (int i = 0; i < n; ++i) x.data[i] = half.data[i] * u.data[i] + mid.data[i];
    return 1;
}
