#pragma once
// The moving-object scale kinds: Moving-Obj Path (27) scales an object so it stands still or
// moves steadily over a frame range, Moving-Obj Position (28) so some of its trackers meet a
// world position.

#include <cstdint>

class Phase;
class QuaI;

// How many times the last fit run on this thread evaluated its objective, for measurements.
int64_t LastScaleFitEvaluations();

// The phase of one of these kinds on the node; null for another kind.
Phase* MakeScaleObjPhase(int kind, QuaI* scene, int row);
