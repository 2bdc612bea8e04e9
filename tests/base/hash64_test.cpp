/*
 * Compares Hash64, which takes its input in pieces, with the one-shot XXH64 of the xxhash library
 * under the same seed. Digest can be read between updates, and Reset goes back to the seed given
 * at construction.
 */
#include "base/hash64.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <vector>

namespace {

TEST(Hash64, PublishedValues) {
    Hash64 empty;
    EXPECT_EQ(empty.Digest(), 0xEF46DB3751D8E999ull);
    Hash64 abc(0);
    ASSERT_TRUE(abc.Update("abc", 3));
    EXPECT_EQ(abc.Digest(), 0x44BC2CF5AD770999ull);
    EXPECT_EQ(abc.Digest(), XXH64("abc", 3, 0));
    Hash64 seeded(0x9E3779B97F4A7C15ull);
    seeded.Update("abc", 3);
    EXPECT_EQ(seeded.Digest(), XXH64("abc", 3, 0x9E3779B97F4A7C15ull));
}

TEST(Hash64, PiecesDigestsAndResetAgreeWithOneShot) {
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
    const uint64_t seed = 42;
    const uint64_t whole = XXH64(data.data(), data.size(), seed);
    // Splits across the library's 32-byte stripes and its tail handling.
    const std::vector<std::vector<size_t>> splits = {{1000}, {0, 1000}, {1, 999}, {31, 1, 32, 936}, {500, 499, 1}};
    for (const auto& pieces : splits) {
        Hash64 h(seed);
        size_t at = 0;
        for (size_t n : pieces) {
            ASSERT_TRUE(h.Update(data.data() + at, n));
            at += n;
            const uint64_t partial = h.Digest();
            EXPECT_EQ(h.Digest(), partial);  // reading leaves the state alone
            // Checked after each piece, so 31, 1, 32 and 936 compare the digests at 31, 32, 64 and
            // 1000 bytes, on both sides of a full stripe.
            EXPECT_EQ(partial, XXH64(data.data(), at, seed));
        }
        EXPECT_EQ(h.Digest(), whole);
        ASSERT_TRUE(h.Reset());
        // A reset that fell back to seed 0 would fail here, because the seed is 42.
        EXPECT_EQ(h.Digest(), Hash64(seed).Digest());
        h.Update(data.data(), 10);
        EXPECT_EQ(h.Digest(), XXH64(data.data(), 10, seed));
    }
}

}  // namespace
