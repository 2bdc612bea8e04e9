#pragma once
// MD5 message digest (RFC 1321): 16 raw bytes of any byte string, fed in one piece or many.

#include <array>
#include <cstddef>
#include <cstdint>

using Md5Digest = std::array<uint8_t, 16>;

class Md5 {
public:
    Md5() { Reset(); }
    void Reset();
    void Update(const void* data, size_t bytes);
    // The digest of everything fed since the last Reset; the object must be Reset before
    // it is fed again.
    Md5Digest Final();

private:
    void Block(const uint8_t* block);

    uint32_t state_[4];
    uint64_t length_;  // bytes fed
    uint8_t buffer_[64];
};

Md5Digest Md5Of(const void* data, size_t bytes);
