// World scales: the 1-2-5 list, the nearest entry on its geometric midpoints, the extent box
// with its rank-trimmed trackers, and the choice for a stereo pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "solver/cranker.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

TEST(WorldScale, ListIsTheOneTwoFiveSeries) {
    Context k;
    const std::vector<double>& q = k->problem.worldScaleList;
    // Three entries for each of the 21 decades from 1e-10 to 1e10. Decade d starts at index 3 * (d
    // + 10), so 1 is at 30 and 50 is at 35.
    ASSERT_EQ(q.size(), 63u);
    // Below 1 the powers of ten are e^(i ln 10), not rounded.
    EXPECT_NEAR(q[0], 1e-10, 1e-22);
    EXPECT_NEAR(q[1], 2e-10, 1e-22);
    EXPECT_NEAR(q[2], 5e-10, 1e-22);
    EXPECT_NEAR(q[27], 0.1, 1e-15);
    EXPECT_EQ(q[30], 1.0);
    EXPECT_EQ(q[31], 2.0);
    EXPECT_EQ(q[35], 50.0);
    EXPECT_EQ(q[62], 5e10);
    EXPECT_TRUE(std::is_sorted(q.begin(), q.end()));
    // Neighbours meet at their geometric mean: sqrt(0.2 * 0.5) is about 0.316, so 0.3 goes down
    // and 0.32 goes up, and sqrt(50) is about 7.07, which parts 7.0 from 7.1. Values outside the
    // list take its first or last entry.
    const struct {
        double h, want;
    } cases[] = {{0.3, 0.2}, {0.32, 0.5}, {1.0, 1.0}, {7.0, 5.0}, {7.1, 10.0}, {8e10, 5e10}, {1e-12, 1e-10}};
    for (const auto& c : cases) EXPECT_NEAR(k->NearestWorldScale(c.h), c.want, 1e-12 * c.want) << c.h;
}

TEST(WorldScale, SelectTwoRanksFindsTheSortedValues) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    for (int n : {1, 2, 3, 10, 57}) {
        std::vector<double> v(n);
        for (double& x : v) x = u(rng);
        v[n / 2] = v[0];  // a repeated value
        // The reference is sorted from a copy taken before the call, so it holds whatever the call
        // does to the order of v. For n = 1 and n = 3 both ranks are the same.
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        const int a = int(std::nearbyint(0.3 * (n - 1))), b = int(std::nearbyint(0.7 * (n - 1)));
        double va = 0.0, vb = 0.0;
        SelectTwoRanks(v.data(), n, a, b, va, vb);
        EXPECT_EQ(va, sorted[a]) << n;
        EXPECT_EQ(vb, sorted[b]) << n;
    }
}

TEST(WorldScale, ExtentLeavesTheOuterTrackersOut) {
    Context k;
    CrankLens& lens = AddLens(*k, 2);
    CrankObj& o = AddObject(*k, lens);
    // With no valid camera frames the box comes from the trackers alone.
    o.camValid = {0, 0};
    for (int i = 0; i < 10; ++i) {
        TrackerEntry& t = AddTracker(o, 0, 1);
        // 7 and 10 share no factor, so i * 7 % 10 takes each value from 0 to 9 once.
        for (int q = 0; q < 3; ++q) t.pos.data[q] = (i * 7 % 10) * (q + 1);  // 0..9 shuffled
    }
    TrackerEntry& far = AddTracker(o, 0, 1);
    // If the far tracker were ranked too, there would be 11 values and the upper rank on x would
    // give 7, not 6.
    far.isFar = 1;
    far.pos.data[0] = 1e6;
    ExtentBox box;
    o.AccumulateExtent(box, false);
    // Ranks 3 and 6 of 0..9 (0.3 * 9 = 2.7 and 0.7 * 9 = 6.3 to the nearest).
    for (int q = 0; q < 3; ++q) {
        EXPECT_EQ(box.lo[q], 3.0 * (q + 1));
        EXPECT_EQ(box.hi[q], 6.0 * (q + 1));
    }
    // A constrained coordinate of an unlinked tracker widens its axis.
    o.trackers[0]->consMask = 4;
    // Mask 4 is bit 2, which goes with coordinate 2. The same box is passed again, so the
    // constraint widens what the first call left there.
    o.trackers[0]->cons.data[2] = 100.0;
    o.AccumulateExtent(box, true);
    EXPECT_EQ(box.hi[2], 100.0);
    EXPECT_EQ(box.hi[0], 6.0);
}

TEST(WorldScale, DominantEyeTakesTwelveEyeSeparationsAndFarTrackersFollow) {
    Context k;
    CrankLens& left = AddLens(*k, 3);
    CrankLens& right = AddLens(*k, 3);
    CrankObj& a = AddObject(*k, left);
    CrankObj& b = AddObject(*k, right);
    a.stereo = 1;
    a.otherEye = 1;
    b.stereo = 2;
    b.otherEye = 0;
    for (int f = 0; f < 3; ++f) b.Pc[f].data[0] = 0.065;
    TrackerEntry& far = AddTracker(a, 0, 2);
    far.isFar = 1;
    far.pos.data[1] = 3.0;
    AddTracker(a, 0, 2);  // at the origin
    EXPECT_NEAR(a.MaxEyeSeparation(b), 0.065, 1e-15);
    k->ChooseWorldScale(b.object);  // the second eye follows the first
    EXPECT_EQ(b.wld_scale, 1.0);
    a.wld_scale = b.wld_scale = 10.0;
    k->ChooseWorldScale(a.object);
    // Twelve times 0.065 is 0.78, which lies above the midpoint of 0.5 and 1 at about 0.707.
    EXPECT_EQ(a.wld_scale, 1.0);  // h = 0.78 > sqrt(0.5)
    EXPECT_EQ(b.wld_scale, 1.0);
    // The far point ends at 1.0, the new scale, and not at the 0.3 that scaling by 1/10 would
    // give.
    EXPECT_NEAR(far.pos.data[1], 1.0, 1e-15);
    k->options.keepWorldSize = 1;
    // Both eyes move together, so their separation stays the same while the extent grows. The kept
    // size ignores that; once released, an extent near 300 picks 200, since the midpoint to 500 is
    // about 316.
    a.Pc[0].data[2] = b.Pc[0].data[2] = 300.0;
    k->ChooseWorldScale(a.object);
    EXPECT_EQ(a.wld_scale, 1.0);
    k->options.keepWorldSize = 0;
    k->ChooseWorldScale(a.object);
    EXPECT_EQ(a.wld_scale, 200.0);
}

}  // namespace
