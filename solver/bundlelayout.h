#pragma once
// The block layout of the bundle adjustment's normal equations. Frame blocks hold the poses
// (and per-frame lens unknowns) of one frame and are eliminated first; the reduced columns
// are three per tracker point (0 .. colL - 1) and then the shot-wide L columns (colL ..
// tBcol - 1), whose normal matrix is matS (lower triangle kept; banded or dense, see
// reducedmatrix.h).

#include "solver/cranker.h"

// Numbers every variable, builds the frame blocks, sizes every matrix (block matrices from
// the arena), chooses reduce_block and cuts matS into the blocks of the fast factorisation.
void BundleLayout(SolveProblem& problem, NormalSystem& normal, WorkerScratch& workspace, const RunControl& control,
                  const SolveOptions& options, bool latchSVD);
// Cuts matS into choStart blocks of reduce_block tracker columns (the last one shorter), then
// one block of every L column; no blocks when reduce_block is 0.
void CutChoBlocks(NormalSystem& normal);
// Sizes matS for the blocks CutChoBlocks made: compact where the steps are to eliminate the
// tracker points and the dense matrix would be large (reduced_storage 0; 3 compact whenever
// the points may be eliminated), else banded by the frame blocks' spans (see reduced_storage),
// else dense.
void AllocReducedMatrix(NormalSystem& normal, const SolveOptions& options, bool latchSVD);
// A compact matS remade in the form the frame blocks' elimination needs, every value kept.
void ExpandReducedMatrix(NormalSystem& normal, const SolveOptions& options);
// Zeroes what a step accumulates into: matS, vecG and, without workers, the block matrices.
void ZeroBundle(NormalSystem& normal, const RunControl& control);
// Releases the block arrays and rewinds the arena; matS, vecG and matY keep their storage.
void FreeBundleLayout(NormalSystem& normal);
