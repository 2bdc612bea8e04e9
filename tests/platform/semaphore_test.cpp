#include "platform/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

TEST(Semaphore, ReleaseBeyondTheMaximumFailsAndChangesNothing) {
    Semaphore s(1, 3);
    EXPECT_TRUE(s.Release(2));
    EXPECT_EQ(s.Count(), 3);
    EXPECT_FALSE(s.Release());
    EXPECT_FALSE(s.Release(0));
    EXPECT_EQ(s.Count(), 3);
    EXPECT_EQ(s.TotalReleased(), 2);
    EXPECT_TRUE(s.TryAcquire());
    s.Acquire();
    s.Acquire();
    EXPECT_FALSE(s.TryAcquire());
    EXPECT_TRUE(s.Release(3));  // room again after the permits were taken

    EXPECT_THROW(Semaphore(4, 3), std::invalid_argument);
    EXPECT_THROW(Semaphore(-1, 3), std::invalid_argument);
    EXPECT_THROW(Semaphore(0, 0), std::invalid_argument);
}

// Polls until the condition holds; the deadline only keeps a broken build from hanging.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(Semaphore, AcquireWaitsForARelease) {
    Semaphore s(0, 10);
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        s.Acquire();
        taken = 1;
        s.Acquire();
        taken = 2;
    });
    EXPECT_TRUE(Eventually([&] { return s.Waiting() == 1; }));
    EXPECT_EQ(taken.load(), 0);
    EXPECT_TRUE(s.Release(1));
    EXPECT_TRUE(Eventually([&] { return taken.load() == 1 && s.Waiting() == 1; }));
    EXPECT_TRUE(s.Release(1));
    waiter.join();
    EXPECT_EQ(taken.load(), 2);
    EXPECT_EQ(s.Count(), 0);
    EXPECT_EQ(s.Waiting(), 0);
}

// A waiter may destroy the semaphore as soon as it has its permit (the queue pool's shutdown
// does), so a release must not touch the semaphore after the waiter can have woken.
TEST(Semaphore, WaiterMayDestroyItAtOnce) {
    for (int i = 0; i < 2000; ++i) {
        auto s = std::make_unique<Semaphore>(0, 1);
        Semaphore* raw = s.get();
        std::thread releaser([raw] { raw->Release(); });
        s->Acquire();
        s.reset();
        releaser.join();
    }
}

}  // namespace
