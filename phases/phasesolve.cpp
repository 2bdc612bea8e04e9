/*
 * Runs the solver over a phase with the scene's stop request and the given server, turning its
 * questions into message boxes when there is a host.
 */
#include "phases/phasesolve.h"

#include "platform/uihost.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "solver/cranker.h"

SolveSummary SolveThroughPhase(Phase& phase, ParallelServer* server) {
    Cranker c(&phase, &phase.scene->solveStopRequest, server);
    c.ask = AskThrough(phase.scene->Host());
    return c.Solve();
}

SolveAsk AskThrough(UIHost* host) {
    if (!host) return {};
    return [host](const char* text, const char* caption, unsigned flags) {
        return host->MessageBox(text, caption, flags);
    };
}
