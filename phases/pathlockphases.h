#pragma once
// The path lock, hold and filter kinds: Add/Clear Path Locks (9), Path Lock Type (30),
// Add/Clear hold (18) and Filter Path/Dist/FOV (16).

class Phase;
class QuaI;

// The phase of one of these kinds on the node; null for another kind.
Phase* MakePathLockPhase(int kind, QuaI* scene, int row);
