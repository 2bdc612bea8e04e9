#include "platform/semaphore.h"

#include <stdexcept>

Semaphore::Semaphore(int initial, int maximum) : count_(initial), maximum_(maximum) {
    if (maximum < 1 || initial < 0 || initial > maximum)
        throw std::invalid_argument("Semaphore: the initial count must lie in 0..maximum");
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
    std::lock_guard<std::mutex> lock(mutex_);
    if (n < 1 || n > maximum_ - count_) return false;
    count_ += n;
    released_ += n;
    // Notified under the lock: a waiter may destroy the semaphore as soon as it can take a permit.
    if (n == 1)
        available_.notify_one();
    else
        available_.notify_all();
    return true;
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
