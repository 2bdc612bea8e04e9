#pragma once
// One damped, linearised step of the bundle adjustment: the normal equations rebuilt, damped,
// the frame blocks eliminated onto matS, matS factorised and solved, the frame blocks' updates
// recovered, checked and, scaled by the step fraction, applied to every parameter.

#include "solver/cranker.h"

// Outcomes of BundleStep.
enum class StepCode : int32_t {
    Applied = 0,
    Converged = 1,    // applied; the largest update was below minUpdate
    LargeUpdate = 2,  // refused, nothing applied
    Failed = 3,       // factorisation failed: try a safer algorithm
    Advance = 4,      // factorisation failed: go on to the next pass
    Stopped = 5,
    Fatal = 6,
};

// What a step reads and writes of the run: its parts, the adjustment's SVD latch, the clock the
// trouble delay is measured on, and where an applied step's largest update goes.
struct StepParts {
    SolveProblem& problem;
    NormalSystem& normal;
    WorkerScratch& workspace;
    BundleDamping& damping;
    SolveReport& report;
    const RunControl& control;
    const SolveOptions& options;
    bool latchSVD;
    const Stopwatch& adjustClock;
    double& maxStep;
};

StepCode BundleStep(const StepParts& step);
// The Schur complement without workers, and on the workers (per-worker copies of matS).
void BundleReduceSerial(NormalSystem& normal, WorkerScratch& workspace);
void BundleReduceParallel(NormalSystem& normal, WorkerScratch& workspace, const RunControl& control);
// blkX of every block from matY, consuming blkE.
void BundleBackSubst(NormalSystem& normal);
void BundleBackSubstParallel(NormalSystem& normal, const RunControl& control);
// Adds matY and every blkX to the parameters.
void BundleApplyUpdate(SolveProblem& problem, NormalSystem& normal);
