#pragma once
// The net error of the bundle: the root-mean-square image error of every valid tracker over
// the frames where its object is valid, in normalised image units (times half the image width
// for pixels). Sets each tracker's err and ecnt and each active object's neterr (hpix). The
// weighted form weights each object by its partialMultiplier.

#include "solver/cranker.h"

double BundleNetRMS(SolveProblem& problem, NormalSystem& normal, WorkerScratch& workspace, const RunControl& control,
                    bool weighted);
// Adds the errors of frames [first, first + count) of an object of a perspective lens into
// the worker's pairs (error and weight per tracker).
void NetRMSObjectFrames(WorkerScratch& workspace, const NormalSystem& normal, int first, int count, int worker,
                        CrankObj& o, double weight, double invAspectSq);
