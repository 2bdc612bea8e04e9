#include "scene/nodetree/nodetab.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A mesh texture of 2048 x 2048 RGBA floats, and its values block.
constexpr int kTexture = 2048 * 2048 * 16;
constexpr int kValues = 2048 * 2048 * 4;

std::unique_ptr<Datum> Texture(int size = kTexture, const void* bytes = nullptr) {
    return std::make_unique<Datum>(DT_TEXTURE, bytes, size);
}

TEST(DatumBlocks, ALargeBlockFreedServesTheNextDatumOfItsSizeOnly) {
    auto first = Texture();
    uint8_t* block = first->Data();
    first.reset();

    auto larger = Texture(kTexture + 4096);  // another size: a block of its own
    EXPECT_NE(larger->Data(), block);
    auto values = Texture(kValues);  // a small datum neither takes nor displaces it
    EXPECT_NE(values->Data(), block);
    values.reset();

    auto again = Texture();
    EXPECT_EQ(again->Data(), block);
    EXPECT_EQ(again->Size(), kTexture);
    EXPECT_EQ(again->MemSize(), 40 + int64_t(kTexture));
    auto fresh = Texture();  // the slot is empty again
    EXPECT_NE(fresh->Data(), block);
}

TEST(DatumBlocks, GivenBytesAreCopiedIntoATakenBlockAndClonesToo) {
    auto old = Texture();
    std::memset(old->Data(), 0xAB, size_t(kTexture));
    uint8_t* block = old->Data();
    old.reset();

    std::vector<uint8_t> bytes(static_cast<size_t>(kTexture));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + (i >> 12));
    auto made = Texture(kTexture, bytes.data());
    EXPECT_EQ(made->Data(), block);
    EXPECT_EQ(std::memcmp(made->Data(), bytes.data(), bytes.size()), 0);

    // A clone's source is still alive, so it gets a block of its own; once the source goes,
    // the next clone takes the source's block and still holds the clone's bytes.
    std::unique_ptr<Datum> clone(made->Clone());
    EXPECT_NE(clone->Data(), made->Data());
    made.reset();
    std::unique_ptr<Datum> second(clone->Clone());
    EXPECT_EQ(second->Data(), block);
    EXPECT_EQ(second->Type(), DT_TEXTURE);
    EXPECT_EQ(std::memcmp(second->Data(), bytes.data(), bytes.size()), 0);
}

// Datums made on one thread and destroyed on another, while the other threads do the same:
// every datum keeps its own bytes whichever block it took.
TEST(DatumBlocks, DatumsMadeAndDestroyedOnAnyThread) {
    constexpr int kThreads = 4, kRounds = 6;
    std::vector<std::unique_ptr<Datum>> handed(kThreads);
    std::vector<int> bad(kThreads, 0);
    auto stamp = [](int t, int round) { return uint8_t(1 + t * kRounds + round); };
    std::vector<std::thread> makers;
    for (int t = 0; t < kThreads; ++t)
        makers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const uint8_t s = stamp(t, round);
                auto d = Texture();
                d->Data()[0] = s;
                d->Data()[kTexture / 2] = s;
                d->Data()[kTexture - 1] = s;
                std::this_thread::yield();
                if (d->Data()[0] != s || d->Data()[kTexture / 2] != s || d->Data()[kTexture - 1] != s) ++bad[size_t(t)];
                if (round == kRounds - 1) handed[size_t(t)] = std::move(d);
            }
        });
    for (auto& m : makers) m.join();
    std::vector<std::thread> takers;
    for (int t = 0; t < kThreads; ++t)
        takers.emplace_back([&, t] {
            const Datum& d = *handed[size_t(t)];
            if (d.Data()[kTexture - 1] != stamp(t, kRounds - 1)) ++bad[size_t(t)];
            handed[size_t(t)].reset();
        });
    for (auto& t : takers) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[size_t(t)], 0) << "thread " << t;
}

}  // namespace
