#pragma once
// The path and field-of-view edit kinds: Autoplace (11), Flatten FOV (19), Flatten Path (20),
// Run ZWTs (23) and Linearize Path (45).

#include "scene/phase.h"

// The automatic coordinate-system placement the Autoplace kind runs on its phase: the camera,
// and whether only the selected trackers guide it; true when it placed the scene. In an
// application without one (AppSeams) the kind's run fails and changes nothing.
class Autoplacer {
public:
    virtual ~Autoplacer() = default;
    virtual bool Autoplace(Phase& phase, const ObjIndex& camera, bool onlySelected) = 0;
};
// Test hook: the placement of applications without their own (null: none).
using AutoplaceRunner = bool (*)(Phase& phase, const ObjIndex& camera, bool onlySelected);
void SetAutoplaceRunner(AutoplaceRunner run);

// The phase of one of these kinds on the node; null for another kind.
Phase* MakeEditPhase(int kind, QuaI* scene, int row);
