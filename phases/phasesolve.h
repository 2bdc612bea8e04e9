#pragma once
// One solve run of the scene as the phase presents it, on the scene's stop word. The
// pass-through phase and the solving kinds all go through here.

#include "solver/solvesummary.h"

class ParallelServer;
class Phase;
class UIHost;

// The run's outcome: succeeded when it ended normally with no stop requested. The run's
// workers are the server's (null: the process-wide server); its message boxes go to the
// scene's message host.
SolveSummary SolveThroughPhase(Phase& phase, ParallelServer* server = nullptr);

// The solver's message boxes shown through host; empty without one.
SolveAsk AskThrough(UIHost* host);
