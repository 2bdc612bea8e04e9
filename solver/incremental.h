#pragma once
// The incremental solve: grows a started solution frame by frame and tracker by tracker, with
// a bundle adjustment after each addition, until nothing more can be added at the loosest
// pass; then up to three refine passes. Also the pieces of its log.

#include <string>
#include <vector>

#include "solver/solvesummary.h"

class Cranker;
struct SolveProblem;
class StrBuf;

// Succeeded when the solution was grown and refined; otherwise an adjustment failed (its
// outcome) or the solve was stopped, and what was added so far stays in the context. The
// iterations are those of all its adjustments, the error the last one's.
SolveSummary IncrementalSolve(Cranker& c);
// Unsolved trackers linked into another object take their solved partner's position; the
// number made valid. Only objects with constraints on or solved indirectly take part.
int ActivateLinks(SolveProblem& problem);

// Sorts the frames and appends them as runs (each number `step` after the one before):
// " a-b" or " a" for the first run, ", a-b" or ", a" for later ones, each number plus offset.
void FormatFrameRanges(std::vector<int>& frames, int step, int offset, StrBuf& text);
// Appends one object's added frames to the cycle's list: "," before all but the first, then
// " ", the name and its runs.
void AppendFrameList(std::string& list, const std::string& name, std::vector<int>& frames, int step, int offset);
// A list over 256 characters cut after 256, with "..." appended.
void CapFrameList(std::string& list);
