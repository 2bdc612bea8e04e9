#pragma once
// The soft terms of the bundle adjustment beside the reprojection residuals: path, rotation,
// focal and distance locks, the nail and path distance of the automatic temporary
// constraints, tracker constraints, links and the unit distance of far trackers. Each adds
// J^T J and J^T r (J the derivative of the predicted value, r = target - predicted) into the
// normal equations; given an error and a weight total instead, it adds its weighted squared
// error and its weight to them and changes no matrix.

#include "solver/cranker.h"

void AddLockTerms(const SolveProblem& problem, NormalSystem& normal, double* error, double* weight);
void AddDistanceLockTerms(const SolveProblem& problem, NormalSystem& normal, double* error, double* weight);
// Every object (obj -1, building form) or one object (summing form); the root of error /
// weight over the terms visited.
double AddPriorTerms(const SolveProblem& problem, NormalSystem& normal, int obj, double* error, double* weight);
// One scalar term on one or two trackers' columns: Ja (and Jb) are 3 x 1.
void AddTrackerTerm(NormalSystem& sys, int a, const double* Ja, int b, const double* Jb, double e);
// One scalar term on n groups of three columns.
void AddColumnTerms(NormalSystem& sys, int n, const int* cols, const double* const* J, double e);
// A k-row term on n groups of three columns: B[i] is k x 3 (row-major), r is k x 1.
void AddRowTerms(NormalSystem& sys, int n, const int* cols, const double* const* B, int k, const double* r);
// The same for groups of widths w[i]: B[i] is k x w[i].
void AddBlockTerms(NormalSystem& sys, int n, const int* cols, const int* w, const double* const* B, int k,
                   const double* r);
// 1 on the blkU diagonal of every hard-locked pose axis, of the roll of objects with a locked
// roll, and of the zoom column of frames whose focal lock has weight 0.
void AddHardLockDiagonal(const SolveProblem& problem, NormalSystem& normal);
