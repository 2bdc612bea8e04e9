#pragma once
// One solve run of the scene as the phase presents it, on the scene's stop word. The
// pass-through phase and the solving kinds all go through here.

class ParallelServer;
class Phase;

// 1 when the run ended normally with no stop requested, 0 otherwise. The run's workers are the
// server's (null: the process-wide server).
int SolveThroughPhase(Phase& phase, ParallelServer* server = nullptr);
