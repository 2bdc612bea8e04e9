#pragma once
// Tracker counts a frame of an object needs for its solving mode, for the per-frame
// tracker-count display: needed and marginal counts, and the same for solved trackers.

class QuaI;

void SolveModeTrackerThresholds(const QuaI& scene, int object, int& need, int& marginal, int& needSolved,
                                int& marginalSolved);
