/*
 * Owns one heap-allocated xxHash XXH64 state for the object's lifetime and keeps the seed so that
 * Reset can start again from it.
 */
#include "base/hash64.h"

#include <xxhash.h>

#include <new>

Hash64::Hash64(uint64_t seed) : state_(XXH64_createState()), seed_(seed) {
    if (!state_) throw std::bad_alloc();
    XXH64_reset(state_, seed_);
}

Hash64::~Hash64() { XXH64_freeState(state_); }

bool Hash64::Update(const void* data, size_t bytes) { return XXH64_update(state_, data, bytes) == XXH_OK; }

uint64_t Hash64::Digest() const { return XXH64_digest(state_); }

bool Hash64::Reset() {
    XXH64_reset(state_, seed_);
    return true;
}
