#pragma once
// The multiplex kind (26): each of up to two objects, with its trackers and its shot, answered
// by the input chosen for it; everything else by the main input.

#include "scene/phase.h"

// The multiplex phase for the node at row; null for any other kind.
Phase* MakeMultiplexPhase(int kind, QuaI* scene, int row);
