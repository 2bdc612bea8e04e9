#pragma once
// Base of the small bounded nonlinear least-squares fits: a subclass names n parameters with
// their bounds and fills m residuals from them; Solve minimises the residuals' RMS by damped
// Gauss-Newton steps through the SVD, in parameters scaled so the bounds are -1 and 1
// (x = half u + mid). Every upper bound must exceed its lower bound.
// Order of use: construct; SetSizes (n, m); write the start into x; Solve; read x, finalRms.

#include <cstdint>

#include "numerics/dmatrix.h"

class NonLin {
public:
    int32_t iteration = 0;  // counter of the last Solve, from 1
    double finalRms = 0.0;  // RMS at the start of the last iteration that ran
    int32_t nParams = 0;
    int32_t nResiduals = 0;
    DMatrix x;      // n x 1, the subclass's own units; read by Residuals
    DMatrix r;      // m x 1, written by Residuals
    DMatrix J;      // m x n, minus the difference derivatives with respect to u
    DMatrix r0;     // residuals at the current point
    DMatrix rPlus;  // residuals at the forward point of a central difference
    DMatrix u;      // scaled parameters
    DMatrix step;
    DMatrix uSaved;
    DMatrix half;  // (upper - lower) / 2
    DMatrix mid;   // (upper + lower) / 2
    DMatrix sv;    // singular values of the last step

    NonLin() = default;
    virtual ~NonLin() = default;
    NonLin(const NonLin&) = delete;
    NonLin& operator=(const NonLin&) = delete;

    // r (m) from x (n).
    virtual void Residuals() = 0;
    virtual double LowerBound(int i) = 0;
    virtual double UpperBound(int i) = 0;
    // 0 held fixed, 1 forward difference, 2 central difference.
    virtual int DiffMode(int i);
    virtual int MaxIterations();
    // Difference step in scaled units.
    virtual double DiffStep();
    // Backtracking trials after a step that did not improve.
    virtual int MaxHalvings();
    int MaxBacktracks() { return MaxHalvings(); }
    virtual double StepTolerance();
    // Largest step component in scaled units.
    virtual double MaxStep();
    double StepCap() { return MaxStep(); }
    // Threshold of the SVD solve; negative: relative to the largest singular value.
    virtual double SvdThreshold();
    double SvdTolerance() { return SvdThreshold(); }

    // Sizes the matrices, reads the bounds and clears x. Sizes below 1, or m * n beyond 32
    // bits, are refused: the fit stays empty and false is returned.
    bool SetSizes(int n, int m);
    // Iterates from x; leaves the result in x and returns 1. An empty fit returns at once.
    int Solve();
    // x = half u + mid, then Residuals.
    void EvalResiduals();
    double Rms() const;
    // J and r0 at the current u; returns the RMS there.
    double ComputeJacobian();
};
