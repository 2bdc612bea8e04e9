#pragma once
// The solve kinds: Solve (1) and Align (21) run a solve through themselves and store its
// results in their node; Clean Start (2), Set Solver Mode (3) and Set Frame Range (4) store
// nothing, they change what their queries answer.

class Phase;
class QuaI;

// The phase of one of these kinds on the node; null for another kind.
Phase* MakeSolvePhase(int kind, QuaI* scene, int row);
