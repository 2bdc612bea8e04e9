#pragma once
// A counting semaphore with a maximum count. Acquire waits for a permit; a release that would
// take the count above the maximum changes nothing and answers false. A thread that has taken
// a permit may destroy the semaphore at once, provided nobody else still uses it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class Semaphore {
public:
    // Throws std::invalid_argument unless 0 <= initial <= maximum and maximum > 0.
    Semaphore(int initial, int maximum);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Acquire();
    // Takes a permit only when one is free at once.
    bool TryAcquire();
    // Adds n permits; false (and no change) when n < 1 or the count would exceed the maximum.
    bool Release(int n = 1);

    int Count() const;
    int Maximum() const { return maximum_; }
    // Permits added by successful releases since construction.
    int64_t TotalReleased() const;
    // Threads blocked in Acquire right now.
    int Waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable available_;
    int count_;
    const int maximum_;
    int64_t released_ = 0;
    int waiting_ = 0;
    std::atomic<int> releasing_{0};  // releases under way
};
