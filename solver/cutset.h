#pragma once
// The block-size table: when the bundle adjustment reduces and factorises in blocks. Groups
// are keyed by the column count of the first frame block; a pair frames/trackers of a group
// reads "from that many frame blocks on, blocking needs at least that many tracker points".

#include <string_view>

#include "solver/cranker.h"

// The table text used when the cutset preference holds at most one character.
inline constexpr const char* kDefaultCutset =
    "(6) 50/80 100/100 120/120 450/160 1200/180(7) 50/80 90/100 120/120 450/160 950/180(12) 50/80 70/100 "
    "120/120 300/160 700/180(13) 50/100 90/120 300/160 550/180(24) 50/120 220/140 450/160 500/180 950/220 "
    "1300/240 1800/280";

// Reads the nominal block size (preference 372) and the table (preference 373); without
// process-wide preferences, their defaults (48 and the built-in table).
void ReadCutsetTable(Cranker& c);
// Appends the groups of a table text to c.cutset (the built-in text for one character or
// less); a "*" item sets want_timing. Numbers that do not fit an int make their item ignored.
void ParseCutsetText(Cranker& c, std::string_view text);
// Sets reduce_block from the layout's first block size, nblk and colL.
void ChooseReduceBlock(Cranker& c);
