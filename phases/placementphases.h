#pragma once
// The scene placement kinds (40, 41, 42, 50): the scene as the input has it slid, headed,
// levelled or transformed rigidly through the propagation.

#include "scene/phase.h"

// The phase of a placement kind for the node at row; null for any other kind.
Phase* MakePlacementPhase(int kind, QuaI* scene, int row);
