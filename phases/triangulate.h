#pragma once
// Triangulating many trackers through one phase at once.

#include "scene/phasetriangulate.h"

class ParallelServer;

// Triangulates the trackers through the phase (each as Phase::TriangulateTracker does): the
// positions are computed on the server's workers (the process-wide server when none is given,
// inline without workers), which only read, and written on the calling thread after the join
// in the order given, so no worker reads what another writes.
void TriangulateTrackers(Phase& phase, const int* trackers, int count, ParallelServer* server = nullptr);
