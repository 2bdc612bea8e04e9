#pragma once
// Small operations on a fresh start solution, while only its start frame is solved.

#include "solver/cranker.h"

// Turns the world axes a quarter turn about X: the frame's pose and every valid tracker move
// together, so the scene seen from the frame is unchanged. Other frames are not touched.
void ReorientStart(SolveProblem& problem, int obj, int frame);
// Squares up the frame's (refined, centre-form) pose: the rotation becomes its signed
// permutation S (elements above 0.5 -> 1, below -0.5 -> -1, else 0) and the camera stands at
// the origin; every valid tracker keeps its position relative to the camera at the frame.
void SquareStartOrientation(SolveProblem& problem, int obj, int frame);
// Refines the frame's pose in the solver's offset form (focal not estimated), then squares it
// up as above: 1 when it was refined and squared up, 0 (pose only refined back) otherwise.
int SnapStartOrientation(SolveProblem& problem, WorkerScratch& workspace, int obj, int frame);
