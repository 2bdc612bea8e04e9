#pragma once
// A one-word test-and-test-and-set spin lock for critical sections of a few loads and stores.
// Bit 0 set = held; 0 = free. Never hold it across a call that may block or allocate.

#include <atomic>
#include <cstdint>

using SpinLock = std::atomic<uint32_t>;

// The contended path: spins with the pause hint until the word reads 0, then retries.
void SpinLockWait(SpinLock& word);

inline void SpinLockAcquire(SpinLock& word) {
    if (word.fetch_or(1u, std::memory_order_seq_cst) & 1u) SpinLockWait(word);
}

inline void SpinLockRelease(SpinLock& word) { word.store(0u, std::memory_order_release); }
