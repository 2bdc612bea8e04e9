#pragma once
// The solve set-up kinds that run no solve: Clean Start (2), Set Solver Mode (3) and Set Frame
// Range (4). They store nothing; they change what their queries answer.

class Phase;
class QuaI;

// The phase of one of these kinds on the node; null for another kind.
Phase* MakeSolvePhase(int kind, QuaI* scene, int row);
