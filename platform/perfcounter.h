#pragma once
// The performance counter: a monotonic tick count and its frequency (ticks per second).

#include <cstdint>

int64_t PerfCounter();
int64_t PerfFrequency();
