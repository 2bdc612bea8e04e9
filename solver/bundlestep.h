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

StepCode BundleStep(Cranker& c);
// The Schur complement without workers, and on the workers (per-worker copies of matS).
void BundleReduceSerial(Cranker& c);
void BundleReduceParallel(Cranker& c);
// blkX of every block from matY, consuming blkE.
void BundleBackSubst(Cranker& c);
void BundleBackSubstParallel(Cranker& c);
// Adds matY and every blkX to the parameters.
void BundleApplyUpdate(Cranker& c);
