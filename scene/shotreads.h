#pragma once
// The few shot values (table 1) and preferences that the object accessors read, taken
// straight from the tree; a missing row or value gives the new-shot value.

#include "scene/nodetree/scene.h"

namespace shotreads {

double Squeeze(const Scene& scene, int shot);  // 15, 1.0
double Aspect(const Scene& scene, int shot);   // 1, 16/9
int StartFrame(const Scene& scene, int shot);  // 2, 0
int EndFrame(const Scene& scene, int shot);    // 3, 9 when missing
// Source frame count (68) times 2 for field-separated shots (interlace mode 6 of 1 or 2).
int Length(const Scene& scene, int shot);
// The film-back width that relates focal length and field of view: the plate width (14).
double BackWidth(const Scene& scene, int shot);
// The first camera of the shot in table order, -1 when none.
int FindShotCamera(const Scene& scene, int shot);

// Preferences, 0 or 0.0 without a preference store.
int PrefInt(int id);
double PrefDouble(int id);

}  // namespace shotreads
