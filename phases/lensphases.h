#pragma once
// The lens and shutter kinds: Set Lens Mode (7), Set Distortion (10), Set Anamorphic (52) and
// Rolling Shutter (43).

class Phase;
class QuaI;

// The phase of one of these kinds on the node; null for another kind.
Phase* MakeLensPhase(int kind, QuaI* scene, int row);
