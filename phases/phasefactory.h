#pragma once
// Phase nodes (rows of the phase table) and the factory that makes the phase of a node's kind.

#include "scene/phase.h"

// Kind numbers are below this.
inline constexpr int kPhaseKindLimit = 53;

// A new phase of the kind for the node at row (-1: a phase without a node), the caller's; null
// for a kind outside 1-52.
Phase* PhaseFactory(int kind, QuaI* scene, int row);

// Appends and initialises a node of the kind, with undo; -1 and no row when no such kind exists.
int NewPhaseNode(QuaI& scene, int kind);
// The same named `name`: for a caller adding many nodes that keeps the numbered name the scene
// would give each ("Phase" and one more than the number of the last row so named) itself.
int NewPhaseNode(QuaI& scene, int kind, const char* name);
