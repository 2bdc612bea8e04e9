#pragma once
// Adding one frame to a growing solution: the pose starts from a solved neighbour or from a
// frame start, then damped Gauss-Newton steps on the reprojection error of the frame's solved
// trackers refine it (and its own focal when the lens is not yet established), with every
// other frame and every tracker position held.

#include <functional>

#include "solver/cranker.h"

// Gives the frame a pose (from source, or from a start when source < 0) and refines it; true
// when it converged and the frame and its lens became valid. A failed frame stays unsolved
// with its pose values as they were left.
bool AddFrame(SolveProblem& problem, WorkerScratch& workspace, const RunControl& control, int obj, int frame,
              int source, bool lensEstablished);
// 1 when the damped refinement of the frame's pose converged, else 0.
int RefineFramePose(SolveProblem& problem, WorkerScratch& workspace, int obj, int frame, bool estimateFocal);
// One step of the frame's pose applied times scale (reuse: the step kept in work[2] by the
// last call): 1 converged (step below 1e-6), 0 step taken, -1 no step could be formed.
// work: normal matrix, right-hand side, step, lens-derivative block.
int FramePoseStep(SolveProblem& problem, double scale, int obj, int frame, bool estimateFocal, DMatrix* work,
                  bool reuse);
// Weighted RMS reprojection error of the frame's solved trackers, normalised image units.
double FrameError(SolveProblem& problem, int obj, int frame);

// The damping of RefineFramePose over its callbacks: a raised error cuts the scale to 0.3 of
// itself and retries the kept step from the saved pose; an accepted one doubles it (at most 1).
// 1 on convergence; 0 on a failed step, a scale below 1e-5 or after 1000 iterations.
struct DampedSteps {
    std::function<int(double scale, bool reuse)> step;
    std::function<double()> error;
    std::function<void()> save;
    std::function<void()> restore;
};
int RunDampedSteps(const DampedSteps& s);
