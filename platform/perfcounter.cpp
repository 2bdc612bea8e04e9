/*
 * Reads the steady clock in nanoseconds, hence the constant frequency of one billion.
 */
#include "platform/perfcounter.h"

#include <chrono>

int64_t PerfCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t PerfFrequency() { return 1000000000; }
