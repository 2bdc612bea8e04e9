#pragma once
// Hash64: a streaming XXH64 content hash. Feed byte ranges in any number of pieces and read the
// digest at any time; reading does not disturb the state, so feeding may continue.

#include <cstddef>
#include <cstdint>

struct XXH64_state_s;

class Hash64 {
public:
    // Throws std::bad_alloc when the state cannot be allocated.
    explicit Hash64(uint64_t seed = 0);
    ~Hash64();
    Hash64(const Hash64&) = delete;
    Hash64& operator=(const Hash64&) = delete;

    // True when the library accepts the bytes.
    bool Update(const void* data, size_t bytes);
    // XXH64 of every byte fed since construction or the last Reset.
    uint64_t Digest() const;
    // Starts over with the seed given at construction.
    bool Reset();

private:
    XXH64_state_s* state_;
    uint64_t seed_;
};
