#pragma once
// The grab kind (35): one camera's field of view and distortion from input 0, everything else
// from input 1.

#include "scene/phase.h"

// The grab phase for the node at row; null for any other kind.
Phase* MakeGrabFovPhase(int kind, QuaI* scene, int row);
