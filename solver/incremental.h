#pragma once
// Pieces of the incremental solve's log: the frames a cycle added, as runs of shot frames.

#include <string>
#include <vector>

class StrBuf;

// Sorts the frames and appends them as runs (each number `step` after the one before):
// " a-b" or " a" for the first run, ", a-b" or ", a" for later ones, each number plus offset.
void FormatFrameRanges(std::vector<int>& frames, int step, int offset, StrBuf& text);
// Appends one object's added frames to the cycle's list: "," before all but the first, then
// " ", the name and its runs.
void AppendFrameList(std::string& list, const std::string& name, std::vector<int>& frames, int step, int offset);
// A list over 256 characters cut after 256, with "..." appended.
void CapFrameList(std::string& list);
