#pragma once
// Stopwatch: wall-clock intervals on the performance counter, and elapsed times as message
// texts. A plain value without a lock; each belongs to one thread or to its owner's lock.

#include "base/strbuf.h"

#include <cstdint>

class Stopwatch {
public:
    // Zero start, total and count; the watch is not started, so Elapsed measures from counter 0.
    Stopwatch();

    void Start();
    // Seconds from start to now.
    double Elapsed() const;
    // Elapsed, and the watch restarts now.
    double Lap();
    // Elapsed, added to the total as one more interval; start is unchanged.
    double Stop();
    // Total / count; 0 when never stopped.
    double Average() const;
    double Total() const { return total_; }
    int32_t Count() const { return count_; }
    // "%.1lf sec", "%lg:%04.1lf min:sec" or "%lg:%02.0lf:%04.1lf hr:min:sec"; returns out's text.
    const char* ElapsedText(StrBuf& out) const;

    // Replaces the performance counter (ticks, and ticks per second) for tests; a null counter
    // or a frequency below 1 restores the real one.
    static void SetClock(int64_t (*counter)(), int64_t frequency);

private:
    int64_t start_ = 0;
    double total_ = 0.0;
    int32_t count_ = 0;
};
