#pragma once
// What the bundle adjustment tells the user: the share of objects, frames and points in each
// optimisation run with the progress it stands for, and the iteration line of the solver log,
// rewritten in place while the run goes on. Errors in hpix.

#include "solver/cranker.h"

enum class ProgressLine : int32_t { First = 0, Update = 1, Final = 2 };

void BundleBeginReport(const SolveProblem& problem, SolveReport& report);
void BundleProgress(const SolveProblem& problem, SolveReport& report, int iterations, ProgressLine kind, int runaways,
                    int kept);
// The error the iteration line reports: the largest neterr over the active objects.
double ActiveNetError(const SolveProblem& problem);
// The usage records of a solve run: "SolveLens" per camera not ignored at the start, each
// followed by "SolveObj" per object on it (its direction hint from options, its stored error
// through the phase, when there is one); raises the process-wide solve counter first.
void SolveStatistics(const SolveProblem& problem, const SolveOptions& options, const SolveReport& report, Phase* phase);
