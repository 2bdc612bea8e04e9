#pragma once
// Lights placed from the solved trackers: pairs of trackers on a line towards the light (two
// lines sharing a tracker make a plane), a tracker on a mesh's specular highlight, or for a
// directional light a far tracker pointing at it; the position, or the direction scaled to the
// active object's world size, by least squares over a frame range.

#include "base/vec3.h"

class LightSolver;
class Phase;
class QuaScene;
struct RunControl;
struct SolveOptions;
struct SolveReport;

// frame -1: every working frame of the active shot; false (out untouched) with too few cues
// or a failed solve.
bool SolveLightPosition(QuaScene& scene, int light, int frame, Vec3& out);

// The scene's light solver, answering with SolveLightPosition.
LightSolver& TheLightSolver();

// The solve run's light step: every locked light (position mode 2) solved over the whole
// active shot is stored as its position; logged. Nothing when the phase skips the step or a
// stop was requested, or without a phase.
void SolveLockedLights(Phase* phase, const SolveOptions& options, const RunControl& control, SolveReport& report);
