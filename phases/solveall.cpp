/*
 * Runs the user's solve down one of two paths, chosen by whether a start node is found. With one,
 * the node's phase updates itself and its view is committed; without one, a temporary pass-through
 * phase solves the scene directly. The tracker clean-up belongs to the second path and comes
 * before its solve, so that solve sees the cleaned trackers and the refining modes. A runner
 * passed as an argument goes before the application's own cleaner, which goes before the
 * process-wide hook.
 */
#include "phases/solveall.h"

#include <atomic>
#include <memory>

#include "base/strbuf.h"
#include "phases/passthruphase.h"
#include "phases/phasecommit.h"
#include "phases/phasenodes.h"
#include "phases/phasesolve.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/solverlog.h"

namespace {

// Each report line behind four blanks, the last one also without its newline.
void LogReport(QuaI& app, const StrBuf& report) {
    SolverLogAppend(app, "Tracker cleanup:");
    const char* p = report.CStr();
    const char* end = p + report.Length();
    while (p < end) {
        // "a\n\nb" logs three lines, the middle one just the blanks; a newline at the very end
        // adds no line of its own.
        const char* q = p;
        while (q < end && *q != '\n') ++q;
        StrBuf line;
        line.AssignC("    ");
        line.AppendN(p, int(q - p));
        SolverLogAppend(app, line.CStr());
        p = q < end ? q + 1 : q;
    }
}

std::atomic<TrackerCleanupRunner> cleanupRunner{nullptr};

// Between the first solve of a full-automatic run and its re-solve.
void CleanUpAfterFirstSolve(QuaI& app, TrackerCleanupRunner cleanup) {
    // Expects an open step: it is closed under its own name, so the first solve and the clean-up
    // are recorded apart, and another is left open for the re-solve.
    app.Accept("Initial solve");
    app.Begin();
    StrBuf report;
    if (!cleanup && app.seams.trackerCleaner) {
        app.seams.trackerCleaner->CleanUp(app, 0, report);
    } else {
        if (!cleanup) cleanup = cleanupRunner.load();
        if (cleanup) cleanup(app, 0, report);
    }
    // The clean-up turns the camera's mode into its refining twin.
    const SolveMode m = app.Objects().GetSolveMode(0);
    if (m == SolveMode::Automatic) app.Objects().SetSolveMode(0, SolveMode::Refine);
    if (m == SolveMode::Tripod) app.Objects().SetSolveMode(0, SolveMode::RefineTripod);
    app.Accept("Clean up trackers");
    app.Begin();
    LogReport(app, report);
}

}  // namespace

void SetTrackerCleanupRunner(TrackerCleanupRunner run) { cleanupRunner.store(run); }

int SolveAllPhases(QuaI& app, TrackerCleanupRunner cleanup, ParallelServer* server) {
    int i = app.solvePhaseIndex;
    if (i == -1) i = GetRootPhase(app);
    const int nodes = PhaseNodeCount(app);
    const char* closing = nullptr;
    int r = 0;
    if (i < 0) {
        if (nodes > 0) SolverLogAppend(app, "*** No root phases present, solving the whole scene.");
        if (app.fullAutoPending != 0) {
            // The clean-up works on object 0 alone, hence the test for exactly one object.
            if (app.GetI(tables::kSceneRecord, sceneattr::kAutoCleanup) != 0 && app.Objects().GetCount() == 1)
                CleanUpAfterFirstSolve(app, cleanup);
            app.fullAutoPending = app.GetI(tables::kSceneRecord, sceneattr::kAutoPlace);
        }
        // The pass-through's Update, on the chosen workers.
        std::unique_ptr<PassThruPhase> phase(NewPassThruPhase(&app));
        r = SolveThroughPhase(*phase, server).Succeeded() ? 1 : 0;
        if (r == 0)
            closing = "Scene not solved.";
        else
            closing = nodes > 0 ? "*** No root phases present, solved the whole scene." : "Solved the scene.";
    } else {
        if (i >= nodes) return 0;
        // Mode 1 marks just the start node as stale and mode 2 the whole graph; this must precede
        // Update.
        if (app.solveDirtyMode == 1) SetUpToDate(app, i, false);
        if (app.solveDirtyMode == 2)
            for (int n = 0; n < nodes; ++n) SetUpToDate(app, n, false);
        std::unique_ptr<Phase> phase(MakePhaseForNode(app, i));
        if (!phase) return 0;
        r = phase->Update() ? 1 : 0;
        CommitToScene(*phase);
        closing = app.solvePhaseIndex < 0 ? "Solved all phases from root." : "Solved a specific phase.";
    }
    SolverLogAppend(app, closing);
    return r;
}
