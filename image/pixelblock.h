#pragma once
// Recycled pixel blocks. Each group of image-buffer classes has one process-wide slot holding
// the last block given back, which the next buffer of exactly that byte size takes instead of
// going to the heap. Blocks are malloc'd; the pixels of a taken block are undefined. Alpha
// planes have a slot of their own: a frame's plane freed and made again would otherwise come
// back as new pages, faulted in by every thread that writes it.

#include <cstddef>

enum class PixelGroup {
    A,     // Generic24, Mono24, Generic48, Mono48, GenericFloat, MonoFloat
    B,     // GenericHalf, MonoHalf
    Mask,  // every buffer's alpha plane
};

// The waiting block when its size is exactly bytes, else malloc(bytes); null when the heap fails.
void* TakePixelBlock(PixelGroup group, size_t bytes);

// Puts an owned block of the given byte size (the size it was taken with) into the group's
// slot and frees the block that waited there. A null block does nothing.
void GiveBackPixelBlock(PixelGroup group, void* block, size_t bytes);

// Tests make the heap fail: a non-null function replaces malloc for new blocks.
void SetPixelBlockAllocatorForTesting(void* (*allocate)(size_t bytes));
