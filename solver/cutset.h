#pragma once
// The block-size table: when the bundle adjustment reduces and factorises in blocks. Groups
// are keyed by the column count of the first frame block; a pair frames/trackers of a group
// reads "from that many frame blocks on, blocking needs at least that many tracker points".

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "solver/cranker.h"
#include "solver/solveoptions.h"

// The table text used when the cutset preference holds at most one character.
inline constexpr const char* kDefaultCutset =
    "(6) 50/80 100/100 120/120 450/160 1200/180(7) 50/80 90/100 120/120 450/160 950/180(12) 50/80 70/100 "
    "120/120 300/160 700/180(13) 50/100 90/120 300/160 550/180(24) 50/120 220/140 450/160 500/180 950/220 "
    "1300/240 1800/280";

// A table text read: its groups in text order and whether a "*" item asked for stage timing.
struct CutsetTable {
    std::vector<CutsetGroup> groups;
    int want_timing = 0;
};

// The table of a text (the built-in text for one character or less), or a sentence naming the
// line and item of the first thing that is not a group marker "(n)", a pair "frames/trackers"
// inside a group or "*": stray text, a pair before the first group, a group left without
// pairs, a negative count, a number beyond an int.
std::expected<CutsetTable, std::string> ParseCutsetTable(std::string_view text);
// Reads the nominal block size (preference 372) and the table (preference 373); without
// process-wide preferences, their defaults (48 and the built-in table). A table that does not
// parse keeps its readable items, and the reason goes to options.notes.
void ReadCutsetTable(SolveOptions& options);
// Appends the readable groups of a table text to options.cutset (the built-in text for one
// character or less), skipping what ParseCutsetTable refuses; a "*" item sets want_timing.
void ParseCutsetText(SolveOptions& options, std::string_view text);
// Sets reduce_block from the layout's first block size, nblk and colL.
void ChooseReduceBlock(NormalSystem& normal, const SolveOptions& options);
