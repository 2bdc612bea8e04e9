#pragma once
// The scene scaling kinds (37, 38, 39, 44): a length measured in the scene as the input has it,
// compared with a length the user typed, scales the camera or object by the ratio.

#include "scene/phase.h"

// The phase of a scaling kind for the node at row; null for any other kind.
Phase* MakeScalePhase(int kind, QuaI* scene, int row);
