#include "platform/semaphore.h"

#include <stdexcept>
#include <thread>

Semaphore::Semaphore(int initial, int maximum) : count_(initial), maximum_(maximum) {
    if (maximum < 1 || initial < 0 || initial > maximum)
        throw std::invalid_argument("Semaphore: the initial count must lie in 0..maximum");
}

Semaphore::~Semaphore() {
    // A waiter may destroy the semaphore as soon as it has its permit, while the releaser is
    // still notifying: wait for that release to finish.
    while (releasing_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void Semaphore::Acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (count_ == 0) {
        ++waiting_;
        available_.wait(lock, [this] { return count_ > 0; });
        --waiting_;
    }
    --count_;
}

bool Semaphore::TryAcquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return false;
    --count_;
    return true;
}

bool Semaphore::Release(int n) {
    releasing_.fetch_add(1, std::memory_order_relaxed);
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (n >= 1 && n <= maximum_ - count_) {
            count_ += n;
            released_ += n;
            added = true;
        }
    }
    // Notified after unlocking, so that the woken thread does not block on the mutex at once.
    if (added) {
        if (n == 1)
            available_.notify_one();
        else
            available_.notify_all();
    }
    releasing_.fetch_sub(1, std::memory_order_release);
    return added;
}

int Semaphore::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

int64_t Semaphore::TotalReleased() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
}

int Semaphore::Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}
