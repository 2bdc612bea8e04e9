/*
 * Checks the store of prepared frames and the process-wide memory budget that its stores share.
 * Inserting a frame charges its bytes to the budget, and removing it gives them back, so the
 * budget's total must match the sum over the stores. When memory runs short, the budget asks
 * stores for frames, starting with the least recently used store and leaving three in each. Failed
 * reads raise a pressure that lowers the usable budget once it begins to decay. A table of small
 * measurements covers the arithmetic, and longer tests cover eviction order, references and
 * threads.
 */
#include "shot/sources/framestore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/framemembudget.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "shot/sources/frameprepsettings.h"

namespace {

// The 64-bit type makes products such as 200 * MiB 64-bit as well.
constexpr int64_t MiB = 1 << 20;

// The other settings keep their defaults, so two records for one position are equal and find the
// same frame.
FramePrepSettings At(int position) {
    FramePrepSettings s;
    s.position = position;
    return s;
}

// A 16 x 16 grey frame: 256 pixel bytes.
ImgBuffer* Frame() { return NewMono24(16, 16, nullptr); }

// Inserts a new frame at each position; the store keeps the only reference.
void Fill(FrameStore& store, std::initializer_list<int> positions) {
    for (int p : positions) {
        ImgBuffer* image = Frame();
        // Insert takes over the caller's reference, so there is no Release here.
        store.Insert(At(p), image);
    }
}

struct FrameStoreTest : ::testing::Test {
    // The budget is static and outlives each test, so it is reset on both sides.
    void SetUp() override { FrameMemBudget::Init(); }
    void TearDown() override { FrameMemBudget::Init(); }
};

// The budget's and the store's numbers, one row each: what is measured and what it must be.
TEST_F(FrameStoreTest, BudgetAndStoreNumbers) {
    struct Row {
        const char* what;
        // Returns one double so that unlike measurements fit one table; several small results are
        // packed into decimal digits.
        std::function<double()> measure;
        double expected;
    };
    const Row rows[] = {
        {"SetLimit 100 MiB stores 128 MiB",
         [] {
             // 100 MiB is below the lowest limit the budget accepts, so 128 MiB is stored.
             FrameMemBudget::SetLimit(100 * MiB);
             return double(FrameMemBudget::Limit());
         },
         double(128 * MiB)},
        {"decay from 2.5 at 1 GiB: pressure",
         [] {
             // Each call adds 1 and each decay takes 1/16: 3 - 8/16 = 2.5, and the ninth decay
             // gives 2.4375.
             FrameMemBudget::AddPressure();
             FrameMemBudget::AddPressure();
             FrameMemBudget::AddPressure();
             for (int i = 0; i < 8; ++i) FrameMemBudget::DecayPressure();  // 2.5
             FrameMemBudget::DecayPressure();
             return FrameMemBudget::Pressure();
         },
         2.4375},
        {"decay from 2.5 at 1 GiB: reduction",
         [] {
             for (int i = 0; i < 3; ++i) FrameMemBudget::AddPressure();
             // Pressure is again 2.4375, and each whole unit takes 50 MiB off: 2.4375 * 52428800 =
             // 127795200.
             for (int i = 0; i < 9; ++i) FrameMemBudget::DecayPressure();
             return double(FrameMemBudget::PressureReduction());
         },
         127795200.0},
        {"limit 160 MiB, pressure 1.0625: reduction capped at 32 MiB",
         [] {
             // Pressure ends at 1.0, worth 50 MiB, but the cut stops at 32 MiB so that 128 MiB of
             // the 160 remain.
             FrameMemBudget::SetLimit(160 * MiB);
             FrameMemBudget::AddPressure();
             FrameMemBudget::AddPressure();
             for (int i = 0; i < 15; ++i) FrameMemBudget::DecayPressure();  // 1.0625
             FrameMemBudget::DecayPressure();
             return double(FrameMemBudget::PressureReduction());
         },
         double(32 * MiB)},
        {"decay from 0.05 leaves no pressure and no reduction",
         [] {
             FrameMemBudget::AddPressure();
             for (int i = 0; i < 15; ++i) FrameMemBudget::DecayPressure();  // 0.0625
             // The sixteenth step of 1/16 uses up the pressure, and the reduction must go with it.
             FrameMemBudget::DecayPressure();
             return FrameMemBudget::Pressure() + double(FrameMemBudget::PressureReduction());
         },
         0.0},
        {"AddPressure with 20 evictable frames",
         [] {
             FrameStore store;
             // A store keeps three frames back, so 23 leave 20 to evict, of which one call takes
             // 12. With eight frames, as in the next row, it takes the five spare ones.
             for (int p = 0; p < 23; ++p) Fill(store, {p});
             return double(FrameMemBudget::AddPressure());
         },
         12.0},
        {"AddPressure with 5 evictable frames",
         [] {
             FrameStore store;
             for (int p = 0; p < 8; ++p) Fill(store, {p});
             return double(FrameMemBudget::AddPressure());
         },
         5.0},
        {"EvictOne skips a store of 3 and evicts from the next of 4",
         [] {
             FrameStore three, four;
             Fill(three, {1, 2, 3});
             Fill(four, {1, 2, 3, 4});
             // Makes four the more recently used store, so three is asked first and has to be
             // skipped.
             FrameMemBudget::Touch(&four);
             // EvictOne is called with the budget's mutex held. The mutex is recursive, so code
             // below it may lock again on the same thread.
             std::lock_guard<std::recursive_mutex> hold(FrameMemBudget::Mutex());
             const int evicted = FrameMemBudget::EvictOne();
             // One evicted, three left in each store: 100 + 30 + 3 = 133.
             return double(evicted * 100 + three.Count() * 10 + four.Count());
         },
         133.0},
        {"IsNearlyFull at exactly 95 %",
         [] {
             FrameMemBudget::SetLimit(200 * MiB);
             FrameMemBudget::AddBytesInUse(190 * MiB);
             // 190 of 200 MiB is exactly 95 % and does not count; one more byte does, so the
             // digits are 0 and 1.
             const int at = FrameMemBudget::IsNearlyFull();
             FrameMemBudget::AddBytesInUse(1);
             const int above = FrameMemBudget::IsNearlyFull();
             FrameMemBudget::AddBytesInUse(-(190 * MiB + 1));
             return double(at * 10 + above);
         },
         1.0},
        {"EvictFarthest(10), lowest 4, highest 16: removes 4",
         [] {
             FrameStore store;
             Fill(store, {4, 16});
             // Both frames are 6 away from 10, and the tie goes to the lowest. In the next row 17
             // is 7 away and goes instead.
             store.EvictFarthest(10);
             return double(store.Lowest());
         },
         16.0},
        {"EvictFarthest(10), lowest 4, highest 17: removes 17",
         [] {
             FrameStore store;
             Fill(store, {4, 17});
             store.EvictFarthest(10);
             return double(store.Highest());
         },
         4.0},
        {"insert at 9000: flags capacity",
         [] {
             FrameStore store;
             // Flags and entries are both indexed by position but grow by different amounts: this
             // insert gives room for 16000 flags and 10001 entries.
             Fill(store, {9000});
             return double(store.FlagsCapacity());
         },
         16000.0},
        {"insert at 9000: entries capacity",
         [] {
             FrameStore store;
             Fill(store, {9000});
             return double(store.EntriesCapacity());
         },
         10001.0},
        {"maximum 3 with 1, 2, 3: inserting 10 evicts 1",
         [] {
             FrameStore store;
             store.SetMaxFrames(3);
             // The store is full when 10 arrives, so the frame farthest from 10 goes. Lowest is
             // then 2 and the count 3, giving 203.
             Fill(store, {1, 2, 3, 10});
             return double(store.Lowest() * 100 + store.Count());
         },
         203.0},
        {"ChangedSinceLastAsked: first call, second call",
         [] {
             FrameStore store;
             const int first = store.ChangedSinceLastAsked();
             return double(first * 10 + store.ChangedSinceLastAsked());
         },
         10.0},
        {"empty store: first frame size",
         [] {
             FrameStore store;
             int w, h;
             // An empty store still answers with a size of 4 x 4.
             store.FirstFrameSize(w, h);
             return double(w * 10 + h);
         },
         44.0},
        {"empty store: average frame bytes",
         [] {
             FrameStore store;
             return double(store.AverageFrameBytes());
         },
         1000.0},
    };
    for (const Row& row : rows) {
        // Rows change the limit and the pressure, so each one starts from a fresh budget.
        FrameMemBudget::Init();
        // Exact comparison of doubles works here because the expected values are whole numbers or
        // sums of powers of two.
        EXPECT_EQ(row.measure(), row.expected) << row.what;
    }
}

// Three shots under a small budget. Unit u = 3.125 MiB, so one decay from pressure 1 takes
// 15u off the budget; the frames borrow one shared block so the test holds only its size.
TEST_F(FrameStoreTest, EvictsFromTheLeastRecentlyUsedShotToKeepWithinTheBudget) {
    constexpr int64_t u = 3276800;
    constexpr int width = 1280;  // a whole number of 4-byte groups: stride = width
    // As large as the biggest frame, 6u. It is declared before the stores, so it outlives the
    // images that borrow it.
    std::vector<uint8_t> shared(size_t(6 * u));
    auto insert = [&](FrameStore& store, int position, int units) {
        // One byte per pixel: a unit is 3276800 / 1280 = 2560 rows.
        ImgBuffer* image = NewMono24(width, int(units * u / width), shared.data());
        ASSERT_EQ(image->PixelBytes(), units * u);
        store.Insert(At(position), image);
    };
    FrameMemBudget::SetLimit(60 * u);
    FrameStore a, b, c;
    // A failed read while nothing is evictable: pressure 1, the budget not cut until a decay.
    ASSERT_EQ(FrameMemBudget::AddPressure(), 0);
    for (int p = 0; p < 6; ++p) insert(a, p, 4);  // 24u
    for (int p = 0; p < 5; ++p) insert(b, p, 6);  // 54u
    for (int p = 0; p < 5; ++p) insert(c, p, 1);  // 59u, all still within 60u
    EXPECT_EQ(FrameMemBudget::BytesInUse(), 59 * u);
    EXPECT_EQ(a.Count() + b.Count() + c.Count(), 16);

    // 59u + 1u reaches the budget: shot a, least recently used, gives its frame farthest from 5.
    insert(c, 5, 1);
    // Shot a gives up frame 0, at 5 away the farthest: 59u - 4u + 1u = 56u.
    EXPECT_EQ(FrameMemBudget::BytesInUse(), 56 * u);
    EXPECT_EQ(a.Count(), 5);
    EXPECT_EQ(a.Lowest(), 1);
    EXPECT_EQ(b.Count(), 5);
    EXPECT_EQ(c.Count(), 6);

    // The decay cuts the budget to 45u: a gives frames down to 3, then b, oldest shot first.
    FrameMemBudget::DecayPressure();
    ASSERT_EQ(FrameMemBudget::PressureReduction(), 15 * u);
    // Frames 1 and 2 of a bring 56u to 48u, which is still above 45u. Shot a is then at its last
    // three, so b gives a frame of 6u, leaving 42u.
    EXPECT_EQ(FrameMemBudget::BytesInUse(), 42 * u);
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.Lowest(), 3);
    EXPECT_EQ(b.Count(), 4);
    EXPECT_EQ(b.Lowest(), 1);
    EXPECT_EQ(c.Count(), 6);
    EXPECT_EQ(FrameMemBudget::BytesInUse(), a.BytesHeld() + b.BytesHeld() + c.BytesHeld());
}

TEST_F(FrameStoreTest, NullImageRemovesAndKeepsBoundsOnPresentEntries) {
    FrameStore store;
    Fill(store, {2, 5, 9});
    // Inserting null removes frame 9, and the highest bound moves down over the gap to 5, the next
    // frame present.
    store.Insert(At(9), nullptr);
    EXPECT_EQ(store.Count(), 2);
    EXPECT_EQ(store.Highest(), 5);
    store.Insert(At(2), nullptr);
    EXPECT_EQ(store.Lowest(), 5);
    // This call takes even the last frame; the minimum of three holds only for evictions by the
    // budget.
    store.EvictFarthest(0);
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.Lowest(), -1);
    EXPECT_EQ(store.Highest(), -1);
    store.EvictFarthest(0);  // nothing left: nothing happens
    EXPECT_EQ(store.Count(), 0);
}

TEST_F(FrameStoreTest, NegativePositionsAreNeverStored) {
    FrameStore store;
    ImgBuffer* image = Frame();
    // The extra reference keeps the image alive for the checks below: Insert uses up the other one
    // even when it refuses the frame.
    image->AddRef();  // ours
    EXPECT_EQ(store.Insert(At(-1), image), 0);
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.Lookup(At(-1)), nullptr);
    EXPECT_EQ(store.Contains(At(-1)), 0);
    store.Drop(-1);
    EXPECT_EQ(store.DropIfStale(At(-1)), 0);
    EXPECT_EQ(image->RefCount(), 1);
    EXPECT_EQ(FrameMemBudget::BytesInUse(), 0);
    image->Release();
}

TEST_F(FrameStoreTest, LookupNeedsEqualSettingsAndAddsAReference) {
    FrameStore store;
    ImgBuffer* image = Frame();
    store.Insert(At(3), image);
    // One reference belongs to the store and one to the caller, who must release it.
    ImgBuffer* hit = store.Lookup(At(3));
    ASSERT_EQ(hit, image);
    EXPECT_EQ(image->RefCount(), 2);
    hit->Release();
    FramePrepSettings other = At(3);
    other.blur = 1.0;
    EXPECT_EQ(store.Lookup(other), nullptr);
    // The frame at position 3 was made without blur, so it is stale for this request and is
    // removed.
    EXPECT_EQ(store.DropIfStale(other), 1);
    EXPECT_EQ(store.Count(), 0);
}

TEST_F(FrameStoreTest, AccountsReturnToZero) {
    FrameMemBudget::SetLimit(128 * MiB);
    {
        FrameStore a, b;
        // Odd positions go to a and even ones to b, twenty each. At 256 bytes a frame, the limit
        // is far from reached.
        for (int p = 0; p < 40; ++p) Fill(p % 2 ? a : b, {p});
        EXPECT_EQ(FrameMemBudget::BytesInUse(), a.BytesHeld() + b.BytesHeld());
        // A cached image later given a mask: the entry still gives back what it was charged.
        ImgBuffer* shared = a.Lookup(At(1));
        ASSERT_NE(shared, nullptr);
        // The image grows after it was charged; giving back its present size instead would leave
        // the total below zero.
        shared->AllocMask(1);
        ASSERT_GT(shared->MaskBytes(), 0);
        shared->Release();
        FrameMemBudget::AddPressure();
        // AddPressure takes 12 of the 40 frames. Which store they come from does not matter here,
        // only that dropped and kept frames make 28.
        EXPECT_EQ(a.DropOutside(10, 20) + b.DropOutside(10, 20) + a.Count() + b.Count(), 40 - 12);
        a.Drop(11);
        b.Clear();
        EXPECT_EQ(FrameMemBudget::BytesInUse(), a.BytesHeld());
        std::vector<uint8_t> flags;
        a.CopyFlags(flags);
        int present = 0;
        // A flag is 1 for a frame present and 0 otherwise, so their sum is the count.
        for (uint8_t f : flags) present += f;
        EXPECT_EQ(present, a.Count());
    }
    // Destroying a store gives back its bytes and removes it from the budget's list.
    EXPECT_EQ(FrameMemBudget::BytesInUse(), 0);
    EXPECT_EQ(FrameMemBudget::RegisteredCount(), 0);
}

// An out-of-memory handler (its own lock, then the budget lock) racing inserting and
// evicting stores: it must finish, and the accounts must still add up.
TEST_F(FrameStoreTest, OutOfMemoryHandlerRacingInsertsFinishes) {
    std::mutex handlerLock;
    std::atomic<bool> done{false};
    std::atomic<int> evicted{0};
    FrameStore a, b;
    std::thread handler([&] {
        while (!done.load()) {
            std::lock_guard<std::mutex> hold(handlerLock);
            evicted += FrameMemBudget::AddPressure();
            FrameMemBudget::DecayPressure();
        }
    });
    std::vector<std::thread> inserters;
    for (int t = 0; t < 4; ++t)
        inserters.emplace_back([&, t] {
            // Two threads share each store, so inserts also compete within a store.
            FrameStore& store = t % 2 ? a : b;
            for (int i = 0; i < 400; ++i) {
                // Steps of 37 scatter the positions and make the arrays grow; from i = 257 on they
                // wrap past 9500.
                Fill(store, {(i * 37 + t) % 9500});
                if (i % 50 == 0) {
                    std::lock_guard<std::mutex> hold(handlerLock);  // the handler's order
                    FrameMemBudget::AddPressure();
                }
            }
        });
    // The inserters finish before the handler is told to stop, so it competes with them to the
    // end.
    for (std::thread& t : inserters) t.join();
    done.store(true);
    handler.join();
    // The sums can be compared only now that no thread is changing them.
    EXPECT_EQ(FrameMemBudget::BytesInUse(), a.BytesHeld() + b.BytesHeld());
    a.Clear();
    b.Clear();
    EXPECT_EQ(FrameMemBudget::BytesInUse(), 0);
}

}  // namespace
