#pragma once
// The search for the similarity that best meets an object's constraint records: a closed-form
// first guess from the fully locked trackers, then candidate start orientations each refined
// by a bounded minimisation (on the task server's workers), checked against the polarity
// hints, the lowest RMS residual winning. Flags: 1 scale, 2 rotation, 4 translation fixed.

#include <vector>

#include "solver/alignment.h"

// Appends the 1320 orientations of the search grid (radians about X, Y, Z).
void AddOrientationGrid(std::vector<Vec3>& candidates);
// The candidate list the search refines, with its base rotation (identity when none).
void PreAlignCandidates(AlignSet& set, int flags, std::vector<Vec3>& candidates, Xform34& base);
// Minimises the residual from the orientation and scale given (translation from zero) and
// writes back what is not fixed; the RMS residual, or kAlignRejected when the result breaks
// a polarity hint.
double RunOptimAlign(const AlignSet& set, Xform34& orientation, double& scale, Vec3& translation, int flags);
// The best rotation, scale and translation over the candidates and its error (above 1e20
// when no candidate passed); candidateCount, when given, receives the number of candidates.
double PreAlignSearch(const RunControl& control, AlignSet& set, int flags, Xform34& R, double& s, Vec3& t,
                      int* candidateCount);
