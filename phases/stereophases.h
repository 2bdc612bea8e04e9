#pragma once
// The stereo phase kinds (31-34): per-value solving modes of a camera pair's rig, per-frame rig
// locks over a frame range, animated rig values the solver locks to, and the repositioning of
// one camera of the pair from the other through the rig values.

#include "scene/phase.h"

// The phase of a stereo kind for the node at row; null for any other kind.
Phase* MakeStereoPhase(int kind, QuaI* scene, int row);
