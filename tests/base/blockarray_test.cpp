/*
 * Checks when a block array adds blocks, that growth and Reset leave entries in place, and how
 * bucket counts are rounded.
 */
#include "base/blockarray.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(BlockArray, BlocksAreAddedAsTheCountCrossesThemAndEntriesStayInPlace) {
    BlockArray<int> a;
    // Fills one block exactly; appending adds the second block only with the next entry.
    for (int i = 0; i < BlockArray<int>::kBlockSize; ++i) a.Append(i);
    EXPECT_EQ(a.BlockCount(), 1);
    const int* first = &a[0];
    a.Append(-1);
    EXPECT_EQ(a.BlockCount(), 2);
    EXPECT_EQ(a.Count(), 16385);
    EXPECT_EQ(&a[0], first);
    EXPECT_EQ(a[16383], 16383);
    EXPECT_EQ(a[16384], -1);

    a.Reset();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.BlockCount(), 2);
    a.Append(7);
    EXPECT_EQ(&a[0], first);
}

TEST(BlockArray, ResizeToAWholeBlockAlreadyHasTheNextAndZeroFilledBlocksReadZero) {
    BlockArray<double, true> a;
    // Resize provides n / 16384 + 1 blocks, hence 2 here, and shrinking gives none back.
    a.Resize(16384);
    EXPECT_EQ(a.BlockCount(), 2);
    EXPECT_EQ(a.Count(), 16384);
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[16383], 0.0);
    a.Resize(3);
    EXPECT_EQ(a.BlockCount(), 2);
}

TEST(BlockArray, TheBlockPointerArrayGrowsBy256ThenByThreeEighths) {
    BlockArray<uint8_t> a;
    // One entry short, because resizing to the full multiple would already create block 257.
    a.Resize(256 * BlockArray<uint8_t>::kBlockSize - 1);
    a.Append(1);  // the last entry of block 256
    EXPECT_EQ(a.BlockCount(), 256);
    EXPECT_EQ(a.BlockCapacity(), 256);
    a.Append(2);  // the first of the 257th
    EXPECT_EQ(a.BlockCount(), 257);
    EXPECT_EQ(a.BlockCapacity(), 512);

    EXPECT_EQ(BlockArray<uint8_t>::NextBlockCapacity(0), 256);
    // 685 * 3 / 8 is 256 in whole numbers, the same as the minimum step; 686 is the first to give
    // 257.
    EXPECT_EQ(BlockArray<uint8_t>::NextBlockCapacity(685), 941);
    EXPECT_EQ(BlockArray<uint8_t>::NextBlockCapacity(686), 943);
}

TEST(BlockArray, RowBucketsAreAPowerOfTwoForTwiceTheProducers) {
    static_assert(RowBucketCount(1) == 16);
    EXPECT_EQ(RowBucketCount(8), 16);
    // Twice 9 is 18, which rounds up to 32; the smallest result is 16.
    EXPECT_EQ(RowBucketCount(9), 32);
    EXPECT_EQ(RowBucketCount(17), 64);
}

}  // namespace
