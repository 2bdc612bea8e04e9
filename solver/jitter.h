#pragma once
// Small random perturbations of a growing solution, so that a stalled solve can leave a poor
// minimum: tracker positions, camera positions and camera rotations. Each moved coordinate
// draws once from SolverRand(), as 2 d - 1 in (-1, 1), in a fixed order; an amount of 0 draws
// nothing, so the generator's sequence is unchanged.

#include "solver/cranker.h"

// Each valid, unlinked tracker moves by up to x world scales on each axis it does not peg; a
// far one is then put back at the world-scale distance along its new direction.
void JitterTrackers(CrankObj& o, double x);
// Each solved, unheld frame's position moves by up to x world scales per axis; with
// constraints on, path-locked axes stay. A tripod's positions never move.
void JitterCameraPositions(const SolveProblem& problem, CrankObj& o, double x);
// Each solved, unheld frame's three solve angles move by up to x times 100 degrees; locked
// angles (with constraints on and rotation locks) or a locked roll stay.
void JitterCameraRotations(const SolveProblem& problem, CrankObj& o, double x);
