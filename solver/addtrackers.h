#pragma once
// Adding trackers to a growing solution: an unsolved tracker seen on enough solved frames is
// triangulated from them (a far one gets a direction at the world scale), and a tracker linked
// to one on the other eye of a stereo pair can be placed jointly with it.

#include "solver/cranker.h"

// Solved frames a tracker needs by pass (0 strictest): far trackers, and all others.
int FarTrackerFrames(int pass);
int NearTrackerFrames(int pass);

// Trackers of the object made valid in this pass (listed in justAddedPt), negated when the
// per-pass budget (the object's points-per-pass setting; 0 no limit) stopped the walk before
// its last tracker.
int AddTrackers(SolveProblem& problem, int obj, int pass, int budget);
// Places the object's tracker (list position) from its solved frames; true when it became
// valid. It fails when it is disabled, seen on no solved frame, too thinly seen, behind a
// camera, or more than ten world scales from the centre of the cameras used.
bool TriangulateTracker(SolveProblem& problem, int obj, int trk);
// The same for a tracker and its link on the other object, placed at one position.
bool TriangulateLinkedPair(SolveProblem& problem, int obj, int trk, int otherObj, int otherTrk);
