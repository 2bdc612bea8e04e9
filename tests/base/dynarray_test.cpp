/*
 * Checks a growing array through growth, insertion, sorting and binary search, then the pair index
 * and integer pair that come with it. Several tests read the capacity beside the count, so they
 * pin down when the block grows and by how much, not just what it holds.
 */
#include "base/dynarray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// A full array of n elements grows to n + 3n/8 + 4, the division rounded down: 9 gives 9 + 3 + 4 =
// 16, and 16 gives 16 + 6 + 4 = 26.
TEST(DynArray, GrowthFollowsTheThreeEighthsRule) {
    IntVec v;
    std::vector<int> capacities;
    for (int i = 0; i < 100; ++i) {
        int before = v.capacity;
        v.Push(i);
        if (v.capacity != before) capacities.push_back(v.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int>{4, 9, 16, 26, 39, 57, 82, 116}));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(v[i], i);
}

TEST(DynArray, MinimumStepVariants) {
    DynArray<int, 1000> big;
    big.Push(1);
    EXPECT_EQ(big.capacity, 1000);
    // Here the step is the larger of 3n/8 and the minimum: 3 * 2669 / 8 is 1000, the minimum
    // itself, while 3 * 2670 / 8 is 1001 and passes it.
    EXPECT_EQ((DynArray<int, 1000>::GrownCapacity(2669)), 3669);
    EXPECT_EQ((DynArray<int, 1000>::GrownCapacity(2670)), 3671);
    EXPECT_EQ((DynArray<int, 100>::GrownCapacity(0)), 100);
    IntVec v;
    v.PushMin(7, 50);
    EXPECT_EQ(v.capacity, 50);
}

TEST(DynArray, ReserveResizeInsert) {
    IntVec v;
    v.Reserve(10);
    EXPECT_EQ(v.capacity, 10);
    v.Reserve(5);
    EXPECT_EQ(v.capacity, 10);
    v.Resize(3);
    v[0] = 1, v[1] = 2, v[2] = 3;
    v.Insert(3, 4);  // at the count: plain append
    v.Insert(0, 0);
    EXPECT_EQ(v.Count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], i);
    int* block = v.Data();
    v.Resize(0);
    EXPECT_EQ(v.Data(), block);
    EXPECT_EQ(v.capacity, 10);
    v.Resize(4);
    EXPECT_EQ(v.FillMinusOne(), 4);
    EXPECT_EQ(v[3], -1);
}

TEST(DynArray, PushAndInsertOfAnOwnElement) {
    // The value is taken before a full array moves its block or shifts its tail.
    IntVec v;
    for (int i = 0; i < 4; ++i) v.Push(10 + i);
    ASSERT_EQ(v.Count(), v.capacity);
    v.Push(v[1]);
    EXPECT_EQ(v[4], 11);
    for (int i = v.Count(); i < v.capacity; ++i) v.Push(0);
    v.Insert(0, v[3]);  // full again: grows, then shifts
    EXPECT_EQ(v[0], 13);
    EXPECT_EQ(v[4], 13);
    // The array starts 13, 10, 11. Reading slot 2 after the tail had moved would give 10 instead
    // of 11.
    v.Insert(1, v[2]);  // room left: only the tail moves
    EXPECT_EQ(v[1], 11);
    EXPECT_EQ(v[2], 10);
    IntVec m;
    m.PushMin(5, 1);
    m.PushMin(m[0], 1);
    EXPECT_EQ(m[1], 5);
    v = v;  // self-assignment keeps everything
    EXPECT_EQ(v[0], 13);
}

TEST(DynArray, GrowthOfHugeCountsDoesNotOverflow) {
    // 3 * count passes 2^31 from about 716 million elements.
    EXPECT_EQ(IntVec::GrownCapacity(800000000), 800000000 + 300000004);
    EXPECT_EQ((DynArray<int, 1000>::GrownCapacity(800000000)), 800000000 + 300000000);
    // 2000000000 + 750000000 + 4 does not fit in 32 bits, so the capacity stops at the largest
    // int.
    EXPECT_EQ(IntVec::GrownCapacity(2000000000), INT32_MAX);
    EXPECT_EQ(IntVec::GrownCapacity(INT32_MAX - 1), INT32_MAX);
}

TEST(DynArray, BinarySearchInsertionPoints) {
    auto cmp = [](int e, int k) { return e < k ? -1 : (e > k ? 1 : 0); };
    IntVec v;
    int at = 99;
    EXPECT_EQ(v.BinarySearch(5, cmp, &at), -1);
    EXPECT_EQ(at, 0);
    for (int k : {10, 20, 30}) v.Push(k);
    EXPECT_EQ(v.BinarySearch(25, cmp, &at), -1);
    // A miss reports where the key would go to keep the order: 10 and 20 lie below 25, so it
    // belongs at 2.
    EXPECT_EQ(at, 2);
    EXPECT_EQ(v.BinarySearch(30, cmp, &at), 2);
    EXPECT_EQ(v.BinarySearch(5, cmp, &at), -1);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(v.BinarySearch(35, cmp, &at), -1);
    EXPECT_EQ(at, 3);
}

TEST(DynArray, SortTriples) {
    struct Triple {
        int a, b, c;
    };
    DynArray<Triple> t;
    t.Push({2, 1, 0});
    t.Push({1, 5, 5});
    t.Push({1, 5, 2});
    t.Sort(CompareIntTriples);
    EXPECT_EQ(t[0].c, 2);
    EXPECT_EQ(t[1].c, 5);
    EXPECT_EQ(t[2].a, 2);
}

TEST(PairIndex, IdsInOrderOfFirstAddition) {
    PairIndex index(3);
    EXPECT_EQ(index.Add(1, 50), 0);
    EXPECT_EQ(index.Add(0, 7), 1);
    EXPECT_EQ(index.Add(1, 20), 2);
    EXPECT_EQ(index.Add(1, 50), 0);
    EXPECT_EQ(index.pairs.Count(), 3);
    EXPECT_EQ(index.Find(1, 20), 2);
    EXPECT_EQ(index.Find(2, 20), -1);
    // Row 1 holds key 50 with id 0 and key 20 with id 2; sorting moves the entries, not their ids.
    EXPECT_EQ(index.rows[1][0].key, 20);  // rows stay sorted by key
}

TEST(IntPair, CompareAndOrder) {
    EXPECT_EQ(IntPair::Compare({1, 2}, {1, 3}), -1);
    EXPECT_EQ(IntPair::Compare({2, 0}, {1, 3}), 1);
    EXPECT_EQ(IntPair::Compare({1, 3}, {1, 3}), 0);
    IntPair p;
    EXPECT_EQ(p.SetOrdered(5, 2), 1);
    EXPECT_EQ(p.first, 2);
    EXPECT_EQ(p.second, 5);
}
