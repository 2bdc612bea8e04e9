#pragma once
// The sorted tracker lists of the tracker list views: by tracked span, length, name or solve
// error, optionally with the coloured trackers grouped first.
#include <string>

#include "base/dynarray.h"

class QuaI;

// Sort modes; a negative mode takes the application's alphabetical setting.
enum class TrackerSortMode : int { LastFrame = -1, FirstFrame = 0, Length = 1, Name = 2, Error = 3 };

// Where the trackers come from: the list as given, the selection (any other non-zero value)
// or every tracker of the object; a negative source takes the only-selected setting.
inline constexpr int kSortListAsGiven = 9999;
inline constexpr int kSortAllOfObject = 0;

// One tracker while a list is sorted.
struct TrackerSortRec {
    int tracker = -1;
    int mode = 0;
    double value = 0.0;       // the solve error, mode 3
    int first = 0, last = 0;  // the tracked span, modes -1, 0 and 1
    std::string sortName;     // mode 2
    int color = 0x818283;
};

// The name with every run of decimal digits written as its value zero-padded to six digits
// ("%06d"); a longer run keeps all its digits, leading zeros dropped, whatever its size.
std::string TrackerSortName(const char* name);

// Fills the list with the sorted tracker indices. A negative object takes the active object
// and is written back.
void SortTrackers(QuaI& app, IntVec& list, int& object, int mode, int source);
