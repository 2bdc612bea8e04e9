#pragma once
// The blocked elimination of the frame blocks: matS -= sum over blocks of [W V]^T U+ [W V]
// (lower triangle) and vecG -= [W V]^T U+ e, keeping U+ in blkUinv and U+ W in blkY for the
// back substitution, on the task server. Block pairs of matS that no frame block couples are
// flagged empty for the fast factorisation, unless a solve term flagged them.

#include "solver/cranker.h"

void ReduceBundleBlocked(NormalSystem& normal, WorkerScratch& workspace, const RunControl& control,
                         SolveReport& report);

// The same flags for the serial reduction, which writes only inside the frame blocks' spans:
// tracker block pairs that no span covers are flagged empty, unless a solve term flagged them.
void MarkUncoupledPairs(NormalSystem& normal);
