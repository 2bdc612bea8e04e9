#pragma once
// The tracker lock kinds: position locks suppressed or reintroduced (8), lock distances set to
// the trackers' current distances (24).

class Phase;
class QuaI;

// The phase of one of these kinds on the node; null for another kind.
Phase* MakeLockPhase(int kind, QuaI* scene, int row);
