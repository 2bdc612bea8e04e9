/*
 * Replaces malloc, calloc and realloc for the whole program: each call adds one to a shared
 * relaxed counter, then goes on to glibc's own __libc_ entry point. Frees are not counted, so
 * callers compare two readings.
 */
#include "bench/heapcount.h"

#include <atomic>
#include <cstddef>

namespace {
std::atomic<long> allocations{0};
}

long HeapAllocations() { return allocations.load(std::memory_order_relaxed); }

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}
