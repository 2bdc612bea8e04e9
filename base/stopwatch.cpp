/*
 * Measures wall time by subtracting raw counter ticks and scaling the difference by one
 * process-wide period. The counter function and the period are shared atomics that SetClock swaps,
 * while start, total and count belong to each watch. Start comes first; Elapsed, Lap and Stop then
 * read against it.
 */
#include "base/stopwatch.h"

#include "platform/perfcounter.h"

#include <atomic>
#include <cmath>

namespace {

std::atomic<int64_t (*)()> gCounter{&PerfCounter};
// Seconds per tick; 0 until the first stopwatch reads the frequency.
std::atomic<double> gPeriod{0.0};

double Seconds(int64_t ticks) { return double(ticks) * gPeriod.load(std::memory_order_relaxed); }
int64_t Now() { return gCounter.load(std::memory_order_relaxed)(); }

}  // namespace

Stopwatch::Stopwatch() {
    if (gPeriod.load(std::memory_order_relaxed) == 0.0)
        gPeriod.store(1.0 / double(PerfFrequency()), std::memory_order_relaxed);
}

void Stopwatch::Start() { start_ = Now(); }

double Stopwatch::Elapsed() const { return Seconds(Now() - start_); }

double Stopwatch::Lap() {
    // One reading both closes this lap and opens the next, so no ticks are lost between them.
    const int64_t now = Now();
    const double t = Seconds(now - start_);
    start_ = now;
    return t;
}

double Stopwatch::Stop() {
    const double t = Elapsed();
    total_ += t;
    ++count_;
    return t;
}

double Stopwatch::Average() const { return count_ == 0 ? 0.0 : total_ / count_; }

const char* Stopwatch::ElapsedText(StrBuf& out) const {
    const double t = Elapsed();
    const double m = std::floor(t / 60.0);
    const double s = t - 60.0 * m;
    // 3725.5 s gives m = 62, s = 5.5 and h = 1, printed as 1:02:05.5 hr:min:sec.
    if (m >= 60.0) {
        const double h = std::floor(m / 60.0);
        out.Format("%lg:%02.0lf:%04.1lf hr:min:sec", h, m - 60.0 * h, s);
    } else if (m != 0.0) {
        out.Format("%lg:%04.1lf min:sec", m, s);
    } else {
        out.Format("%.1lf sec", s);
    }
    return out.CStr();
}

void Stopwatch::SetClock(int64_t (*counter)(), int64_t frequency) {
    if (!counter || frequency <= 0) {
        counter = &PerfCounter;
        frequency = PerfFrequency();
    }
    // Watches started on the former counter must be started again.
    gCounter.store(counter, std::memory_order_relaxed);
    gPeriod.store(1.0 / double(frequency), std::memory_order_relaxed);
}
