/*
 * Swaps the single block in and out under the spin lock; the heap call waits until the lock is
 * released, because it may block.
 */
#include "base/recycleslot.h"

#include <cstdlib>

void* RecycleSlot::Take(uint64_t bytes) {
    void* taken = nullptr;
    SpinLockAcquire(lock);
    if (block && size == bytes) {
        taken = block;
        block = nullptr;
        size = 0;
    }
    SpinLockRelease(lock);
    return taken;
}

void RecycleSlot::GiveBack(void* given, uint64_t bytes) {
    if (!given) return;
    SpinLockAcquire(lock);
    void* previous = block;
    block = given;
    size = bytes;
    SpinLockRelease(lock);
    std::free(previous);
}
