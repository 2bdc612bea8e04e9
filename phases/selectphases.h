#pragma once
// The tracker selection kinds: the stored trackers (5), all or inverted (6), and by type (22).

class Phase;
class QuaI;

// The phase of one of these kinds on the node; null for another kind.
Phase* MakeSelectPhase(int kind, QuaI* scene, int row);
