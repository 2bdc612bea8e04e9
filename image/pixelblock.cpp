#include "image/pixelblock.h"

#include "base/spinlock.h"

#include <cstdint>
#include <cstdlib>

namespace {

// A cache line each, so that the groups' locks do not contend.
struct alignas(64) RecycleSlot {
    SpinLock lock{0};
    void* block = nullptr;
    uint64_t size = 0;
};

// Left alone at process exit: a waiting block is simply not freed.
RecycleSlot gSlots[3];
void* (*gAllocate)(size_t) = nullptr;

RecycleSlot& SlotOf(PixelGroup group) { return gSlots[group == PixelGroup::A ? 0 : group == PixelGroup::B ? 1 : 2]; }

}  // namespace

void* TakePixelBlock(PixelGroup group, size_t bytes) {
    RecycleSlot& slot = SlotOf(group);
    void* block = nullptr;
    SpinLockAcquire(slot.lock);
    if (slot.block && slot.size == bytes) {
        block = slot.block;
        slot.block = nullptr;
        slot.size = 0;
    }
    SpinLockRelease(slot.lock);
    if (block) return block;
    return gAllocate ? gAllocate(bytes) : std::malloc(bytes);
}

void SetPixelBlockAllocatorForTesting(void* (*allocate)(size_t bytes)) { gAllocate = allocate; }

void GiveBackPixelBlock(PixelGroup group, void* block, size_t bytes) {
    if (!block) return;
    RecycleSlot& slot = SlotOf(group);
    SpinLockAcquire(slot.lock);
    void* previous = slot.block;
    slot.block = block;
    slot.size = bytes;
    SpinLockRelease(slot.lock);
    std::free(previous);
}
