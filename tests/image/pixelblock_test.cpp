#include "image/pixelblock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr size_t kGeneric24 = 640 * 3 * 480;  // 921,600 bytes
constexpr size_t kMono24 = 480 * 640;         // 307,200 bytes
constexpr size_t kMono48 = 1280 * 2 * 360;    // 921,600 bytes, the same size

TEST(PixelBlock, OnlyTheExactSizeOfTheSameGroupIsReused) {
    void* block = std::malloc(kGeneric24);
    GiveBackPixelBlock(PixelGroup::A, block, kGeneric24);

    void* other = TakePixelBlock(PixelGroup::A, kMono24);  // another size: a new block
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, block);
    void* half = TakePixelBlock(PixelGroup::B, kGeneric24);  // the other slot never takes it
    ASSERT_NE(half, nullptr);
    EXPECT_NE(half, block);
    std::free(half);
    std::free(other);

    void* reused = TakePixelBlock(PixelGroup::A, kMono48);
    EXPECT_EQ(reused, block);
    void* fresh = TakePixelBlock(PixelGroup::A, kMono48);  // the slot is empty again
    EXPECT_NE(fresh, block);
    std::free(fresh);
    std::free(reused);
}

TEST(PixelBlock, EachGiveBackReplacesTheWaitingBlock) {
    void* first = std::malloc(kGeneric24);
    void* second = std::malloc(kGeneric24);
    GiveBackPixelBlock(PixelGroup::B, first, kGeneric24);  // freed by the next give-back
    GiveBackPixelBlock(PixelGroup::B, second, kGeneric24);
    GiveBackPixelBlock(PixelGroup::B, nullptr, kGeneric24);  // nothing to keep
    void* taken = TakePixelBlock(PixelGroup::B, kGeneric24);
    EXPECT_EQ(taken, second);
    std::free(taken);
}

}  // namespace
