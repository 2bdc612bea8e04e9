/*
 * Keeps one process-wide account of cached-frame memory and evicts frames when it runs over. All
 * state sits in one Budget behind a re-entrant lock, with the registry ordered by use so that
 * eviction starts at its front. AddPressure raises the pressure and evicts at once, while
 * DecayPressure lowers it step by step and turns what is left into a smaller effective limit.
 * Registry blocks are allocated and freed outside this file's own lock scopes.
 */
#include "base/framemembudget.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

namespace {

struct Budget {
    // Re-entrant: the stores' operations run under it and eviction calls back into them.
    std::recursive_mutex lock;
    int64_t bytesInUse = 0;
    int64_t limit = FrameMemBudget::kInitialLimit;
    // Recomputed only by DecayPressure, so a rise in pressure or a new limit does not change it
    // until the next decay.
    int64_t reduction = 0;
    // Written under the lock; DecayPressure's shortcut reads it without.
    std::atomic<double> pressure{0.0};
    // Least recently used first.
    std::vector<FrameMemStore*> registry;
};

// Built on first use, so static constructors elsewhere can already call in.
Budget& B() {
    static Budget budget;
    return budget;
}

}  // namespace

void FrameMemBudget::Init() {
    Budget& b = B();
    // Declared before the lock guard: locals die in reverse order, so the unlock comes before the
    // free.
    std::vector<FrameMemStore*> old;
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    b.bytesInUse = 0;
    b.limit = kInitialLimit;
    b.reduction = 0;
    b.pressure.store(0.0);
    old.swap(b.registry);  // freed after the lock is given up
}

void FrameMemBudget::Destroy() {
    Budget& b = B();
    std::vector<FrameMemStore*> old;
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    old.swap(b.registry);
}

void FrameMemBudget::Lock() { B().lock.lock(); }
void FrameMemBudget::Unlock() { B().lock.unlock(); }
std::recursive_mutex& FrameMemBudget::Mutex() { return B().lock; }

// Checks and appends under the lock but reserves the bigger block without it, then loops, since
// other threads may have filled or replaced the registry meanwhile.
void FrameMemBudget::Register(FrameMemStore* store) {
    Budget& b = B();
    for (;;) {
        size_t wanted;
        {
            std::lock_guard<std::recursive_mutex> hold(b.lock);
            if (b.registry.size() < b.registry.capacity()) {
                b.registry.push_back(store);  // within capacity: no allocation
                return;
            }
            // Grows by about three eighths plus 4: capacity 0 asks for 4, and 4 asks for 9.
            wanted = b.registry.capacity() + (3 * b.registry.capacity() + 32) / 8;
        }
        std::vector<FrameMemStore*> grown;
        try {
            grown.reserve(wanted);
        } catch (const std::bad_alloc&) {
            return;
        }
        std::lock_guard<std::recursive_mutex> hold(b.lock);
        // The entries must fit with a slot to spare, so assign does not allocate, and a block
        // another thread made as large or larger is kept.
        if (b.registry.size() < grown.capacity() && b.registry.capacity() < grown.capacity()) {
            grown.assign(b.registry.begin(), b.registry.end());
            grown.swap(b.registry);  // the old block is freed after the lock is given up
        }
        // The next turn appends within the capacity now there.
    }
}

// A store that was never recorded is ignored.
void FrameMemBudget::Unregister(FrameMemStore* store) {
    Budget& b = B();
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    auto it = std::find(b.registry.begin(), b.registry.end(), store);
    if (it != b.registry.end()) b.registry.erase(it);
}

void FrameMemBudget::Touch(FrameMemStore* store) {
    Budget& b = B();
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    auto it = std::find(b.registry.begin(), b.registry.end(), store);
    // Shifts the later stores down one place without allocating: A B C D with B touched becomes A
    // C D B.
    if (it != b.registry.end()) std::rotate(it, it + 1, b.registry.end());
}

int FrameMemBudget::EvictOne() {
    Budget& b = B();
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    for (FrameMemStore* store : b.registry) {
        // Stores with three frames or fewer are passed over, so this can return 0 while memory is
        // still over the limit; the eviction loops stop on that.
        if (store->Count() > 3) {
            store->EvictFarthest(store->LastAccessed());
            return 1;
        }
    }
    return 0;
}

int FrameMemBudget::AddPressure() {
    Budget& b = B();
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    b.pressure.store(b.pressure.load() + 1.0);
    int evicted = 0;
    while (evicted < kMaxPressureEvictions && EvictOne()) ++evicted;
    return evicted;
}

void FrameMemBudget::DecayPressure() {
    Budget& b = B();
    // Nothing is missed at zero, because the step that brings the pressure to 0 also sets the
    // reduction to 0.
    if (!(b.pressure.load(std::memory_order_relaxed) > 0)) return;
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    const double p = std::max(0.0, b.pressure.load() - 0.0625);
    b.pressure.store(p);
    // One unit of pressure decays to 0.9375 on the first call, a reduction of 49152000 bytes;
    // sixteen calls clear it.
    b.reduction = int64_t(p * double(kPressureUnit));
    // With a 256 MiB limit and pressure 4, the 200 MiB reduction is cut to 128 MiB.
    if (b.limit - b.reduction < kMinLimit) b.reduction = b.limit - kMinLimit;
    while (b.limit - b.reduction < b.bytesInUse && EvictOne()) {
    }
}

int FrameMemBudget::HasPressure() {
    std::lock_guard<std::recursive_mutex> hold(B().lock);
    return B().pressure.load() > 0 ? 1 : 0;
}

int FrameMemBudget::IsNearlyFull() {
    Budget& b = B();
    int64_t used, effective;
    {
        std::lock_guard<std::recursive_mutex> hold(b.lock);
        used = b.bytesInUse;
        effective = b.limit - b.reduction;
    }
    // After SetLimit lowers the limit, the old reduction can leave this at zero or below until the
    // next decay; the floor of 1 keeps the division valid.
    return double(used) / double(std::max<int64_t>(effective, 1)) > 0.95 ? 1 : 0;
}

int64_t FrameMemBudget::FreeBytes() {
    Budget& b = B();
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    return b.limit - b.reduction - b.bytesInUse;
}

void FrameMemBudget::SetLimit(int64_t bytes) {
    const int64_t limit = std::max(bytes, kMinLimit);
    Budget& b = B();
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    while (b.bytesInUse > limit && EvictOne()) {
    }
    b.limit = limit;
}

int64_t FrameMemBudget::Limit() {
    std::lock_guard<std::recursive_mutex> hold(B().lock);
    return B().limit;
}

int64_t FrameMemBudget::BytesInUse() {
    std::lock_guard<std::recursive_mutex> hold(B().lock);
    return B().bytesInUse;
}

int64_t FrameMemBudget::PressureReduction() {
    std::lock_guard<std::recursive_mutex> hold(B().lock);
    return B().reduction;
}

double FrameMemBudget::Pressure() {
    std::lock_guard<std::recursive_mutex> hold(B().lock);
    return B().pressure.load();
}

void FrameMemBudget::AddBytesInUse(int64_t delta) {
    std::lock_guard<std::recursive_mutex> hold(B().lock);
    B().bytesInUse += delta;
}

int FrameMemBudget::RegisteredCount() {
    std::lock_guard<std::recursive_mutex> hold(B().lock);
    return int(B().registry.size());
}
