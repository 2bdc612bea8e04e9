#pragma once
// Phase nodes (rows of the phase table) and the factory that makes the phase of a node's kind.

#include <memory>

#include "scene/phase.h"

// Kind numbers are below this.
inline constexpr int PhaseKindLimit() { return 53; }

// A new phase of the kind for the node at row (-1: a phase without a node) with its input
// chain built; null for a kind outside 1-52.
std::unique_ptr<Phase> PhaseFactory(int kind, QuaI* scene, int row);
// The same without the input chain, so input 0 reads through a leaf: for callers that read only
// the node's own title, parameters and stored trackers, and for the chain builder.
std::unique_ptr<Phase> MakeKindPhase(int kind, QuaI* scene, int row);

// Appends and initialises a node of the kind, with undo; -1 and no row when no such kind exists.
int NewPhaseNode(QuaI& scene, int kind);
// What a new node shows in the graph editor, as the node starts with it.
struct PhaseNodeLook {
    // Null for the scene's next numbered name ("Phase" and one more than the number of the
    // last row so named), which a caller adding many nodes may keep itself.
    const char* name = nullptr;
    const char* note = "";
    double pos[2] = {0.0, 0.0};
    double size[2] = {2.0, 1.0};
    int color = 0x818283;
};
// The same with that look; with `phase`, the phase that set the node up goes to the caller, who
// then needs no second one to write to the new node.
int NewPhaseNode(QuaI& scene, int kind, const PhaseNodeLook& look, std::unique_ptr<Phase>* phase = nullptr);
