/*
 * Hands out and takes back pixel blocks through one recycle slot per group, going to the heap when
 * a slot has no fitting block.
 */
#include "image/pixelblock.h"

#include "base/recycleslot.h"

#include <cstdlib>

namespace {

// Left alone at process exit: a waiting block is simply not freed.
RecycleSlot gSlots[3];
void* (*gAllocate)(size_t) = nullptr;

RecycleSlot& SlotOf(PixelGroup group) { return gSlots[group == PixelGroup::A ? 0 : group == PixelGroup::B ? 1 : 2]; }

}  // namespace

void* TakePixelBlock(PixelGroup group, size_t bytes) {
    if (void* block = SlotOf(group).Take(bytes)) return block;
    // Reached only when the slot gave nothing, so a test allocator never sees recycled requests.
    return gAllocate ? gAllocate(bytes) : std::malloc(bytes);
}

void SetPixelBlockAllocatorForTesting(void* (*allocate)(size_t bytes)) { gAllocate = allocate; }

void GiveBackPixelBlock(PixelGroup group, void* block, size_t bytes) { SlotOf(group).GiveBack(block, bytes); }
