#pragma once
// The solver-option and tracker-mode kinds: Solver Seeding (12), Tracker Modes (13), Tracker
// Constraints (14) and Tracker Solve Status (15).

class Phase;
class QuaI;

// The phase of one of these kinds on the node; null for another kind.
Phase* MakeModePhase(int kind, QuaI* scene, int row);
