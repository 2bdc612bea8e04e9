#include "platform/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(Semaphore, AcquireWaitsForARelease) {
    Semaphore s(0, 10);
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        s.Acquire();
        s.Acquire();
        taken = 2;
    });
    EXPECT_TRUE(s.Release(1));
    EXPECT_TRUE(s.Release(1));
    waiter.join();
    EXPECT_EQ(taken.load(), 2);
    EXPECT_EQ(s.Count(), 0);
}

}  // namespace
