#pragma once
// The user's solve: brings the phase graph up to date from the chosen node (the application's
// solvePhaseIndex, -1 its root) and commits that phase's view to the scene, or, with no root,
// solves the regular scene through the pass-through phase. After a full-automatic track and
// solve of a one-object scene it may first clean up the trackers. One closing line goes to
// the solver log; a chosen node that no longer exists ends it with 0 and no line.

class ParallelServer;
class QuaI;
class QuaScene;
class StrBuf;

// The tracker clean-up tool of the tracking library, which sits above this one: it appends its
// report on object obj. An application without one (AppSeams): nothing is cleaned, an empty
// report.
class TrackerCleaner {
public:
    virtual ~TrackerCleaner() = default;
    virtual void CleanUp(QuaScene& scene, int obj, StrBuf& report) = 0;
};
// Test hook: the clean-up of applications without their own (null: none).
using TrackerCleanupRunner = void (*)(QuaScene& scene, int obj, StrBuf& report);
void SetTrackerCleanupRunner(TrackerCleanupRunner run);

// Non-zero when the solve succeeded. cleanup stands in for the installed clean-up (tests). A
// whole-scene solve runs on the server's workers (null:
// the process-wide server, as the phases' own solves always do).
int SolveAllPhases(QuaI& app, TrackerCleanupRunner cleanup = nullptr, ParallelServer* server = nullptr);
