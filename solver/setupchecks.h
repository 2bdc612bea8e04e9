#pragma once
// What the caller of the set-up checks does with their findings (Cranker::CheckSetup).

#include <vector>

#include "solver/solvesummary.h"

class Cranker;

// Logs each finding as "name: text" and shows each box finding through the context's ask
// (not in batch mode), in order; raises the stop word when one is fatal. 1 when none is.
int ReportSetupProblems(Cranker& c, const std::vector<SetupProblem>& problems);
