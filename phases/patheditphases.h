#pragma once
// The path editing kinds (46-49): one pose set on one frame, and hand-animated channels blended
// into the path, field of view or camera distance the input delivers.

#include "scene/phase.h"

// The phase of a path editing kind for the node at row; null for any other kind.
Phase* MakePathEditPhase(int kind, QuaI* scene, int row);
