#pragma once
// Diagnostics of the bundle step: reports of non-finite updates to the program-wide log, and
// the stage timing of completed steps, one tab-separated line a step in "timing.txt" in the
// user folder, when a "*" item of the block-size table switched it on.

#include "solver/cranker.h"

// name: "matY" or "blkX".
void BundleReportNaNs(const SolveProblem& problem, const NormalSystem& normal, const BundleDamping& damping,
                      const char* name);
void HuntNaNs(const CrankObj& o);
void BundleTimingStart(SolveReport& report, const NormalSystem& normal);
void BundleTimingMark(SolveReport& report, const char* name);
// Appends a counter of its own to the current line.
void BundleTimingCounter(SolveReport& report, const char* name, double value);
void BundleTimingEnd(SolveReport& report);
