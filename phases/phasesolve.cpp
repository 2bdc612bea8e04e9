#include "phases/phasesolve.h"

#include "scene/phase.h"
#include "scene/quai.h"
#include "solver/cranker.h"

int SolveThroughPhase(Phase& phase) {
    Cranker c(&phase, &phase.scene->solveStopRequest);
    return c.Solve();
}
