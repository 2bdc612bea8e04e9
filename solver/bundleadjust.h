#pragma once
// The bundle-adjustment loop: damped Gauss-Newton iterations over every active pose, tracker
// position and lens unknown of the solve. A step is kept when the net error falls and taken
// back when it rises; undamped steps apply a fraction of the update, and the loop switches to
// Levenberg-Marquardt damping when the fraction gets small or a step reports trouble.

#include "solver/bundlestep.h"
#include "solver/cranker.h"

// Succeeded when the solve may continue; otherwise it must stop (the stop word is then
// raised). The iterations and the final error are those of the log's last line.
SolveSummary BundleAdjust(Cranker& c);
// The step, the layout and the net error on the run's parts, as the loop takes them.
StepCode BundleStep(Cranker& c);
void BundleLayout(Cranker& c);
double BundleNetRMS(Cranker& c, bool weighted);
// Trackers behind the camera leave the solve; camera trackers far outside the camera path
// become far points (or leave, by the object's far-conversion mode). Returns their number.
int FindRunaways(SolveProblem& problem, SolveReport& report);
// -1, 0 or 1 for a < b, a = b, a > b.
int CompareDoubles(double a, double b);
