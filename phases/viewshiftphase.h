#pragma once
// The view-shift kind (51): the settings of one view-shift job, and the right-click commands
// of its panels. It does no work in the solve pipeline.

class Phase;
class QuaI;

// The phase of this kind on the node; null for another kind.
Phase* MakeViewShiftPhase(int kind, QuaI* scene, int row);
