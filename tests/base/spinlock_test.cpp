/*
 * Checks the spin lock on its raw word, 1 while held and 0 when free, and then as a mutual
 * exclusion between threads.
 */
#include "base/spinlock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(SpinLock, HeldWordHasBitZeroAndReleaseClearsIt) {
    SpinLock word{0};
    SpinLockAcquire(word);
    EXPECT_EQ(word.load(), 1u);
    SpinLockRelease(word);
    EXPECT_EQ(word.load(), 0u);
}

TEST(SpinLock, ExcludesOtherThreads) {
    SpinLock word{0};
    int64_t counter = 0;  // plain: only the lock orders the increments
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                SpinLockAcquire(word);
                // A read, an add and a write: two threads inside together would lose a count, and
                // the total would fall short of 8 * 20000 = 160000.
                ++counter;
                SpinLockRelease(word);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, int64_t(kThreads) * kRounds);
    EXPECT_EQ(word.load(), 0u);
}

}  // namespace
