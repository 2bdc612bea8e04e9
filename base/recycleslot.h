#pragma once
// One process-wide slot keeping the last malloc'd block given back, for the next taker of
// exactly its size, so that blocks of one size made over and over skip the heap (and, when the
// heap would map them afresh, the kernel's zero-fill of every page). Guarded by a spin lock;
// a block left waiting at process exit is not freed.

#include <cstdint>

#include "base/spinlock.h"

// A cache line each, so that two slots' locks do not contend.
struct alignas(64) RecycleSlot {
    SpinLock lock{0};
    void* block = nullptr;
    uint64_t size = 0;

    // The waiting block when its size is exactly bytes, the slot then empty; else null.
    void* Take(uint64_t bytes);
    // Puts a block of the given size in the slot and frees the one that waited there. A null
    // block does nothing.
    void GiveBack(void* given, uint64_t bytes);
};
