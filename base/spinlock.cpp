#include "base/spinlock.h"

#include <immintrin.h>

void SpinLockWait(SpinLock& word) {
    do {
        // Read-only spinning keeps the cache line shared until the holder releases it.
        while (word.load(std::memory_order_relaxed) != 0) _mm_pause();
    } while (word.fetch_or(1u, std::memory_order_seq_cst) & 1u);
}
