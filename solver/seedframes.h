#pragma once
// The choice of an object's two seed frames (lens frame indices), between which its trackers
// show enough perspective for a start: given ends are kept, automatic ones are searched by how
// far the image motion departs from a 2-D affine map, and the chosen frames are written back
// through the phase.

#include <cstdint>

#include "numerics/dmatrix.h"
#include "solver/cranker.h"

// The affine fit's design matrix, right-hand side and solution, reused by every measure of
// one choice.
struct SeedScratch {
    DMatrix A;
    DMatrix b;
    DMatrix x;
};

// The number of divisions the both-automatic search cuts a shot of n frames into.
int SeedDivisions(int n);

// Given ends are the options' seed frames. False when no pair qualifies; automatic ends that
// were found are written through the phase.
bool ChooseSeedFrames(SolveProblem& problem, const RunControl& control, const SolveOptions& options, Phase& phase,
                      SolveReport& report, int obj, int& start, int& end);
// From `from` in direction step (+1, -1) to the first frame whose measure exceeds threshold;
// a tripod object settles for its best measured frame.
bool ScanSeedFrame(SolveProblem& problem, const RunControl& control, int obj, int step, int shotCode, double threshold,
                   const uint8_t* holdMask, SeedScratch& s, int from, int& found, int& count);
// The RMS residual of the best affine map from frame a to b over the trackers seen at both
// (count of them); -(count + 1) for fewer than four, -5 for a degenerate layout.
double PerspectiveMeasure(SolveProblem& problem, int obj, int a, int b, SeedScratch& s, int& count);
// The fixed window from the configuration's afsl values, logged; false when it has too few
// common trackers or runs off the shot. The window is written through the phase.
bool FallbackSeedFrames(SolveProblem& problem, const SolveOptions& options, Phase& phase, SolveReport& report, int obj,
                        int& start, int& end);
int CountCommonTrackers(const CrankObj& o, int a, int b);
// The object's start threshold: 360, tripod or normal.
double StartThreshold(const SolveProblem& problem, const SolveOptions& options, int obj);
