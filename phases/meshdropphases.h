#pragma once
// The mesh drop kinds: Drop onto Mesh (29) casts the selected trackers' lines of sight into a
// mesh on every frame of their shot, Seed From Mesh (36) on one frame.

class Phase;
class QuaI;

// The phase of one of these kinds on the node; null for another kind.
Phase* MakeMeshDropPhase(int kind, QuaI* scene, int row);
