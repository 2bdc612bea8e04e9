#pragma once
// Choosing the frames a cycle of the incremental solve adds to an object: the solved stretch
// grows outward from its ends within its hold state, frame by frame; a survey shot adds the
// unsolved frames that see the most solved trackers, each from its most alike solved frame.

#include "solver/cranker.h"

// Usable trackers a frame needs by pass (0 strictest): the lower row serves tripods, the hold
// state and objects with hold sections.
int FrameTrackerMinimum(int pass, bool lowerRow);
// Valid trackers weighted on the frame, far ones only when countFar.
int UsableTrackers(const CrankObj& o, int frame, bool countFar);

// Frames added to the object in this pass, their shot frame numbers left in justAddedFrm; the
// budget is the object's frames-per-pass setting.
int AddFrames(SolveProblem& problem, WorkerScratch& workspace, const RunControl& control, int obj, int pass,
              bool lensEstablished, int budget);
// The solved stretch holding start (first = last = start when start < 0) and whether every
// unsolved frame that bounds it, and at least one, is of the other hold state.
void FindSolvedRun(const CrankObj& o, int start, int& first, int& last, int& invert);
// Adds frames from `from` in direction dir (+1 or -1) while the budget lasts: pass 0 stops at
// the first frame that cannot be added, later passes step over it; a hold change ends it.
int SweepFrames(SolveProblem& problem, WorkerScratch& workspace, const RunControl& control, int obj, int from, int dir,
                int pass, bool lensEstablished, int invert, int& budget);
// Survey shots: the unsolved frames with the most usable trackers (at least the minimum).
int AddBestConnectedFrames(SolveProblem& problem, WorkerScratch& workspace, const RunControl& control, int obj,
                           int pass, bool lensEstablished);
// The solved frame sharing most valid trackers with the frame (ties: the smaller image
// difference, then the earlier frame); -1 when no frame is solved.
int FindReferenceFrame(const CrankObj& o, int frame, bool countFar);
