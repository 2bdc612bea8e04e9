#include "base/framemembudget.h"

#include <mutex>

namespace {

// Re-entrant: the frame stores take it again while the budget holds it.
std::recursive_mutex& BudgetLock() {
    static std::recursive_mutex lock;
    return lock;
}

int64_t gLimit = FrameMemBudget::kInitialLimit;

}  // namespace

void FrameMemBudget::SetLimit(int64_t bytes) {
    const int64_t limit = bytes < kMinLimit ? kMinLimit : bytes;
    std::lock_guard<std::recursive_mutex> hold(BudgetLock());
    // No frame store registers yet, so there is nothing to evict down to the new limit.
    gLimit = limit;
}

int64_t FrameMemBudget::Limit() {
    std::lock_guard<std::recursive_mutex> hold(BudgetLock());
    return gLimit;
}
