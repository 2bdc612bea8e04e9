#pragma once
// The process-wide account of the memory that cached frames may hold. Only the limit lives
// here for now; the frame stores that register with the budget and are evicted from it come
// with the shot layer.

#include <cstdint>

class FrameMemBudget {
public:
    // Limits below this are raised to it.
    static constexpr int64_t kMinLimit = 134217728;  // 128 MiB
    // The limit before anything sets one.
    static constexpr int64_t kInitialLimit = 1073741824;  // 1 GiB

    // Stores max(bytes, kMinLimit) as the new limit. No failure.
    static void SetLimit(int64_t bytes);
    static int64_t Limit();
};
