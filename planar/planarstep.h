#pragma once
// The planar tracking step: one planar tracker (type 4) or imported track (type 6) at one
// frame, its result written into the tracker's history and corner sets under the tracker
// critical section, the corners keyed when the key spacing is reached.

#include "planar/planarquad.h"

class QuaScene;

// History statuses the step writes.
enum class PlanarStatus : int { NotTracked = 1, Tracked = 7, TrackedKeyed = 15 };

// The status stored at f, which the engine reports as its own; a locked tracker's stored
// status without any change.
int TrackPlanarFrame(QuaScene& scene, int t, int f, unsigned* keyCounter);
// Planar, tracked at f, and corner 0's set there is not (0, 0, 0).
bool PlanarTrackExistsAt(const QuaScene& scene, int t, int f);
// The keyed corners at f as a corner set: the homogeneous corners of their pose for a
// perspective planar tracker whose corners give one (perspective true), else z = 1. False
// when a keyed corner is not finite.
bool KeyedCornersToCornerSet(const QuaScene& scene, int t, int f, double aspect, PlanarQuad* corners,
                             bool* perspective);
