#pragma once
// The splice and blend kinds (17, 25): separate solves of one camera or object, arriving on
// several inputs, joined end to end or cross-faded into one.

#include "scene/phase.h"

// The phase of the splice or blend kind for the node at row; null for any other kind.
Phase* MakeSplicePhase(int kind, QuaI* scene, int row);
