#pragma once
// Flexes fitted to the curves traced in the images: a chain of 3-D points that, seen through
// each curve's camera on every valid frame, lies on the traced curve, while staying smooth,
// keeping its spacing and its ends. Works on the scene's flex and curve tables directly, in
// units of the curves' objects' world size.

class Phase;
class QuaScene;
struct RunControl;
struct SolveOptions;
struct SolveReport;

// Every flex with at least two points and one curve is fitted; its solved points and its
// error (hpix) are stored.
void SolveFlexes(QuaScene& scene);

// The solve run's flex step: logged, then every flex's error. Nothing when the phase skips
// the step, a stop was requested or there is no phase.
void SolveFlexesStep(Phase* phase, const SolveOptions& options, const RunControl& control, SolveReport& report);
