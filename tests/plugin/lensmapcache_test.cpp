/*
 * Checks the cache that hands out one shared lens map per lens state, built on the first request
 * and answered from memory after that. Keys are compared exactly, and maps leave in order of last
 * use when their charge passes the capacity or their number passes the entry limit. The capacity
 * comes from a callback, which these tests fix at a chosen value, or by default from the free
 * frame budget. The byte total over all caches and the frame budget belong to the whole process,
 * so a test that changes the budget must put it back.
 */
#include "plugin/lensmapcache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "base/framemembudget.h"
#include "plugin/coefparams.h"
#include "plugin/lensmap.h"

namespace {

using QuarvelinLib::LensMap;
using QuarvelinLib::LensMapCache;

// Source and distorted size are the same and the render scale is 1, so no size is changed by
// scaling. C4 is given as positive zero because one of the cases below flips only its sign.
LensState Base(ImageSize size = {32, 24}) {
    LensControls controls;
    controls.model = ModelValue::Radial4;
    controls.coefficients = {{CoefId::C2, 0.03}, {CoefId::C4, 0.0}};
    controls.distortedSize = size;
    return LensState::FromControls(controls, size.width, size.height, 1.0);
}

// The state with coefficient C2 set to v: a distinct state per value.
LensState WithC2(double v, ImageSize size = {32, 24}) {
    LensState s = Base(size);
    s.setting.Set(CoefId::C2, v);
    return s;
}

// 2^60 bytes, far above what these small maps charge, so no map leaves for lack of room.
constexpr int64_t kUnbounded = int64_t(1) << 60;

TEST(LensMapCache, HitsOnTheSameStateAndMissesOnAnyOneFieldChanged) {
    // The total must start at zero: a charge left behind by an earlier cache would spoil the
    // absolute totals checked later.
    ASSERT_EQ(LensMapCache::AllCachesBytes(), 0);
    struct Change {
        const char* field;
        std::function<void(LensState&)> apply;
    };
    // Each entry alters one part of the key. Some are invisible to ordinary comparison: -0.0
    // equals 0.0, and an erased coefficient can still read as its default. The filter counts here
    // too, although operator== on LensState ignores it.
    const Change changes[] = {
        {"model", [](LensState& s) { s.setting.model = ModelValue::Radial4Std; }},
        {"coefficient value", [](LensState& s) { s.setting.Set(CoefId::C2, 0.0300000001); }},
        {"coefficient sign of zero", [](LensState& s) { s.setting.Set(CoefId::C4, -0.0); }},
        {"coefficient present", [](LensState& s) { s.setting.coefficients.erase(CoefId::U2); }},
        {"squeeze", [](LensState& s) { s.setting.squeeze = 1.5; }},
        {"distorted width", [](LensState& s) { s.sizes.distortedSize.width = 33; }},
        {"distorted height", [](LensState& s) { s.sizes.distortedSize.height = 25; }},
        {"padded size",
         [](LensState& s) {
             s.sizes.paddedSize = {40, 30};
         }},
        {"undistorted size",
         [](LensState& s) {
             s.sizes.undistortedSize = {36, 24};
         }},
        {"pixel aspect", [](LensState& s) { s.sizes.pixelAspect = 2.0; }},
        {"zoom", [](LensState& s) { s.sizes.zoomFactor = 1.25; }},
        {"workflow", [](LensState& s) { s.workflow = WorkflowValue::ApplyWF2; }},
        {"filter", [](LensState& s) { s.filter = FilterValue::Bilinear; }},
    };
    LensMapCache cache([] { return kUnbounded; });
    const LensState base = Base();
    // Holding this pointer keeps the map alive, so its address cannot be reused and comparing
    // pointers really compares maps.
    const auto first = cache.Get(base);
    EXPECT_EQ(cache.Get(Base()), first);
    std::size_t count = 1;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.field);
        LensState changed = base;
        c.apply(changed);
        // Set leaves the setting untouched for an id outside the model's list, so make sure the
        // change took hold before expecting a miss.
        ASSERT_FALSE(QuarvelinLib::SameLensState(changed, base));
        const auto other = cache.Get(changed);
        EXPECT_NE(other, first);
        EXPECT_EQ(other->Workflow(), changed.workflow);
        EXPECT_EQ(other->Sizes(), changed.sizes);
        EXPECT_EQ(other->Setting(), changed.setting);
        EXPECT_EQ(cache.Get(changed), other);
        // The base is the first map and the 13 changes add one each, ending at 14, so the entry
        // limit must be at least that.
        EXPECT_EQ(cache.Count(), ++count);
        EXPECT_EQ(cache.Get(base), first);  // the first is still there
    }
    // A NaN coefficient is the same state as itself, not a new map on every render.
    const LensState nan = WithC2(std::nan(""));
    const auto nanMap = cache.Get(nan);
    EXPECT_EQ(cache.Get(nan), nanMap);
}

TEST(LensMapCache, EvictsTheLeastRecentlyUsedFirst) {
    const LensState a = WithC2(0.01), b = WithC2(0.02), c = WithC2(0.03), d = WithC2(0.04), e = WithC2(0.05);
    const int64_t charge = LensMapCache::ChargeOf(LensMap(a));
    // 6144 + 128 + 24 = 6296 bytes. The states differ only in C2, so each map charges the same and
    // a capacity of 18888 holds exactly three.
    ASSERT_EQ(charge, 32 * 24 * 8 + 32 * 4 + 24);
    LensMapCache cache([charge] { return 3 * charge; });
    const auto mapA = cache.Get(a);
    cache.Get(b);
    cache.Get(c);
    EXPECT_EQ(cache.Get(a), mapA);  // used again: b is now the oldest
    cache.Get(d);
    auto held = [&] {
        return std::vector<bool>{cache.Contains(a), cache.Contains(b), cache.Contains(c), cache.Contains(d),
                                 cache.Contains(e)};
    };
    // The order before d was a, c, b from newest to oldest. A fourth map would need 25184 bytes,
    // so b alone goes.
    EXPECT_EQ(held(), (std::vector<bool>{true, false, true, true, false}));
    EXPECT_EQ(cache.Get(c)->Setting(), c.setting);  // order now c, d, a
    cache.Get(e);
    EXPECT_EQ(held(), (std::vector<bool>{false, false, true, true, true}));
    EXPECT_EQ(cache.Bytes(), 3 * charge);
    EXPECT_EQ(LensMapCache::AllCachesBytes(), 3 * charge);
    // A render still holding an evicted map keeps it whole.
    EXPECT_EQ(mapA.use_count(), 1);
    EXPECT_EQ(mapA->Setting(), a.setting);
    // mapA still occupies its address, so a different pointer proves a new build.
    EXPECT_NE(cache.Get(a), mapA);  // built again
}

TEST(LensMapCache, StaysWithinHalfTheFreeFrameBudgetAndKeepsTheMapInUse) {
    const int64_t oldLimit = FrameMemBudget::Limit();
    // Every check in this test is an EXPECT: an ASSERT would return early and leave the process
    // with this limit and the added bytes.
    FrameMemBudget::SetLimit(FrameMemBudget::kMinLimit);
    const ImageSize size{1024, 1024};
    const int64_t charge = LensMapCache::ChargeOf(LensMap(WithC2(0.0, size)));
    {
        LensMapCache cache;
        for (int i = 0; i < 20; ++i) cache.Get(WithC2(0.001 * (i + 1), size));
        const int64_t free = FrameMemBudget::FreeBytes() / 2;
        EXPECT_EQ(int64_t(cache.Count()), free / charge);
        EXPECT_LE(LensMapCache::AllCachesBytes(), free);
        EXPECT_TRUE(cache.Contains(WithC2(0.020, size)));
        // With k maps fitting, the last k values survive and this is the newest one dropped. For k
        // = 7, 0.014 to 0.020 stay and 0.013 is gone.
        EXPECT_FALSE(cache.Contains(WithC2(0.001 * (20 - free / charge), size)));

        // Frames taking half the budget leave the maps half the room, at the next request.
        FrameMemBudget::AddBytesInUse(FrameMemBudget::kMinLimit / 2);
        // This is a hit on the newest map, yet it still trims the others, since the capacity is
        // read again at the request.
        cache.Get(WithC2(0.020, size));
        EXPECT_EQ(int64_t(cache.Count()), FrameMemBudget::FreeBytes() / 2 / charge);
        // With no room at all, the map just asked for stays.
        FrameMemBudget::AddBytesInUse(FrameMemBudget::kMinLimit);
        const auto last = cache.Get(WithC2(0.5, size));
        EXPECT_EQ(cache.Count(), 1u);
        EXPECT_EQ(cache.Get(WithC2(0.5, size)), last);
        // Takes back both additions, one and a half limits in all.
        FrameMemBudget::AddBytesInUse(-FrameMemBudget::kMinLimit - FrameMemBudget::kMinLimit / 2);
    }
    // The cache went out of scope above and must have taken its charge out of the total.
    EXPECT_EQ(LensMapCache::AllCachesBytes(), 0);
    FrameMemBudget::SetLimit(oldLimit);
}

TEST(LensMapCache, KeepsAtMostItsCountOfMapsThatChargeNothing) {
    LensMapCache cache([] { return kUnbounded; });
    LensState huge = Base({100000, 100000});  // no table: charged nothing
    ASSERT_EQ(LensMapCache::ChargeOf(LensMap(huge)), 0);
    auto withZoom = [&](int i) {
        LensState s = huge;
        s.sizes.zoomFactor = 1.0 + i * 1e-3;
        return s;
    };
    // One request more than the limit, each with its own zoom (1.000, 1.001 and so on), so only
    // the first one is pushed out.
    for (int i = 0; i <= int(LensMapCache::kMaxEntries); ++i) cache.Get(withZoom(i));
    EXPECT_EQ(cache.Count(), LensMapCache::kMaxEntries);
    EXPECT_FALSE(cache.Contains(withZoom(0)));
    EXPECT_TRUE(cache.Contains(withZoom(1)));
    EXPECT_EQ(cache.Bytes(), 0);
}

TEST(LensMapCache, ConcurrentRequestsShareOneMapPerState) {
    LensMapCache cache([] { return kUnbounded; });
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<const LensMap>> got(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes only its own slot and the slots are read after the join, so the
            // vector needs no lock.
            for (int i = 0; i < 20; ++i) got[t] = cache.Get(WithC2(t % 2 ? 0.01 : 0.02));
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(got[t]->Setting(), WithC2(t % 2 ? 0.01 : 0.02).setting);
        // Even threads must end with thread 0's map and odd ones with thread 1's, even if their
        // first requests missed at the same moment.
        EXPECT_EQ(got[t], got[t % 2]);
    }
    EXPECT_EQ(cache.Count(), 2u);

    // Under a capacity of one map, threads on different states still each get their own.
    LensMapCache small([] { return int64_t(0); });
    // The joined threads must go first, since joining them a second time would throw.
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) got[t] = small.Get(WithC2(0.01 * (t % 4 + 1)));
        });
    for (std::thread& t : threads) t.join();
    // Settings are compared, not pointers: two threads on one state may get separate builds when
    // the map is evicted between their requests.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t]->Setting(), WithC2(0.01 * (t % 4 + 1)).setting);
}

}  // namespace
