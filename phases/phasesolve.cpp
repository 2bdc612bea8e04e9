#include "phases/phasesolve.h"

#include "scene/phase.h"
#include "scene/quai.h"
#include "solver/cranker.h"

int SolveThroughPhase(Phase& phase, ParallelServer* server) {
    Cranker c(&phase, &phase.scene->solveStopRequest, server);
    return c.Solve();
}
