#pragma once
// Tracker triangulation through a phase: a tracker's position from its 2-D track and the poses,
// fields of view and lenses the phase reports, the paths left as they are. Computing only
// reads through the phase, so many trackers may be computed at once on one phase as long as
// nothing writes meanwhile; writing is one group under the tracker set's lock.

#include "base/vec3.h"

class Phase;

enum class TriangulationOutcome {
    kUntouched,  // the object has no path: nothing is written
    kFailed,     // too few observations or a rank-deficient solve: (0, 0, 0), status 0, error 0
    kSolved,
};

// One position for the tracker, and for its stereo counterpart when there is one.
struct TriangulationResult {
    TriangulationOutcome outcome = TriangulationOutcome::kUntouched;
    int trackers[2] = {-1, -1};
    Vec3 position;
    // In normalised image units of x (half the image width).
    double error = 0.0;
    bool far = false;
};

// What Phase::TriangulateTracker computes: a stereo pair, a 360-degree shot or a perspective
// shot, by the tracker's shot.
TriangulationResult ComputeTrackerTriangulation(Phase& phase, int tracker);
TriangulationResult ComputeTrackerTriangulation360(Phase& phase, int tracker);
// A negative partner is looked up as the tracker's stereo counterpart.
TriangulationResult ComputeStereoPairTriangulation(Phase& phase, int tracker, int partner);

// Writes the result through the phase's tracker setters under the tracker set's lock; a
// failure leaves the solved-far flags as they were.
void WriteTriangulation(Phase& phase, const TriangulationResult& result);
