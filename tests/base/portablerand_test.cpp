/*
 * Checks the random generator by drawing the same numbers in two ways and requiring exact
 * equality. ReferenceRand recomputes the sequence in 64 bits, where no product can overflow, and
 * serves as the yardstick for NextInt. The other tests compare generators with each other: default
 * against zero seed, copy against source, block against single draws. Each draw advances the
 * state, so compared generators must have made the same number of draws.
 */
#include "base/portablerand.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

std::vector<int32_t> Draw(PortableRand& r, int n) {
    std::vector<int32_t> out(n);
    for (int32_t& v : out) v = r.NextInt();
    return out;
}

// The same generator with plain 64-bit modular arithmetic, to check the 32-bit Schrage steps.
class ReferenceRand {
public:
    // Takes a 64-bit seed so that INT32_MIN and the other negative seeds are reduced without
    // overflow.
    explicit ReferenceRand(int64_t seed) {
        if (seed == 0) seed = PortableRand::kDefaultSeed;
        s1_ = Mod(seed, 2147483563);
        s2_ = Mod(seed, 2147483399);
        int64_t steps[40];
        for (int64_t& v : steps) v = s1_ = s1_ * 40014 % 2147483563;
        // Only the last 32 of the 40 warm-up values are kept, newest first: entry 0 takes step 39
        // and entry 31 takes step 8.
        for (int j = 0; j < 32; ++j) table_[j] = steps[39 - j];
        last_ = table_[0];
    }
    int64_t Next() {
        s1_ = s1_ * 40014 % 2147483563;
        s2_ = s2_ * 40692 % 2147483399;
        // The largest output, 2147483562, divided by 67108862 gives 31, so the index stays inside
        // the table.
        const int j = int(last_ / 67108862);
        last_ = table_[j] - s2_;
        table_[j] = s1_;
        if (last_ < 1) last_ += 2147483562;
        return last_;
    }

private:
    // The remainder of a negative number is negative in C++, so m is added back: a seed of -1
    // becomes m - 1.
    static int64_t Mod(int64_t v, int64_t m) { return (v % m + m) % m; }
    int64_t s1_, s2_, last_, table_[32];
};

// Includes both moduli, 2147483563 and 2147483399, for which one of the two states reduces to
// zero, and 53668, the quotient of the first modulus by 40014.
const int32_t kSeeds[] = {1, -1, 7, -7, int32_t(0x8329572a), INT32_MAX, INT32_MIN, 2147483563, 2147483399, 53668};

TEST(PortableRand, MatchesModularReferenceForExtremeSeeds) {
    for (int32_t seed : kSeeds) {
        PortableRand r(seed);
        ReferenceRand ref(seed);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(r.NextInt(), ref.Next()) << "seed " << seed << " draw " << i;
    }
}

TEST(PortableRand, ZeroSelectsTheDefaultSeedAndSeedsRepeat) {
    PortableRand byDefault, zero(0), given(PortableRand::kDefaultSeed), reseeded(12345);
    // Seeding again must discard everything left from the constructor's 12345, the shuffle table
    // included.
    reseeded.Seed(0);
    const std::vector<int32_t> expected = Draw(byDefault, 100);
    EXPECT_EQ(Draw(zero, 100), expected);
    EXPECT_EQ(Draw(given, 100), expected);
    EXPECT_EQ(Draw(reseeded, 100), expected);

    PortableRand a(99), b(99);
    const std::vector<int32_t> first = Draw(a, 50);
    EXPECT_EQ(Draw(b, 50), first);
    PortableRand copy = a;  // a copy continues the same sequence
    EXPECT_EQ(Draw(copy, 20), Draw(a, 20));
    a.Seed(99);
    EXPECT_EQ(Draw(a, 50), first);
}

TEST(PortableRand, NegativeSeedGivesItsOwnSequence) {
    for (int32_t seed : {1, 7, 0x7329572a}) {
        PortableRand pos(seed), neg(-seed);
        EXPECT_NE(Draw(pos, 10), Draw(neg, 10)) << seed;
    }
}

TEST(PortableRand, ProcessWideGeneratorsStartFromTheirSeeds) {
    // Copies, so that the shared generators themselves are not advanced.
    PortableRand autoCoord = AutoCoordRand(), solver = SolverRand(), temp = TempConstraintRand();
    PortableRand byDefault, tempSeed(int32_t(0x8329572a));
    const std::vector<int32_t> expected = Draw(byDefault, 20);
    EXPECT_EQ(Draw(autoCoord, 20), expected);
    EXPECT_EQ(Draw(solver, 20), expected);
    EXPECT_EQ(Draw(temp, 20), Draw(tempSeed, 20));
    EXPECT_NE(&AutoCoordRand(), &SolverRand());
    EXPECT_EQ(&TempConstraintRand(), &TempConstraintRand());
}

TEST(PortableRand, BlockOfDoublesContinuesTheOneAtATimeSequence) {
    // With the last three seeds a number within 2q + 2 of a multiple of 2^26 comes within the
    // first 1200 draws, where the table slot is one past the quotient by 2^26.
    std::vector<int32_t> seeds(std::begin(kSeeds), std::end(kSeeds));
    seeds.insert(seeds.end(), {4978, 5789, 6635});
    for (int32_t seed : seeds) {
        PortableRand one(seed), block(seed);
        std::vector<double> got(1000);
        // Blocks of changing sizes (0 included), each followed by one single draw.
        for (int size = 0, k = 0; k < 100000; size = (size * 7 + 3) % 1000) {
            // The sizes run 0, 3, 24, 171, 200, 403 and so on; the remainder by 1000 keeps them
            // within the buffer.
            block.NextDoubles(got.data(), size);
            for (int i = 0; i < size; ++i, ++k) ASSERT_EQ(got[size_t(i)], one.NextDouble()) << seed << " " << k;
            ASSERT_EQ(block.NextDouble(), one.NextDouble());
            ++k;
        }
    }
}

TEST(PortableRand, ValuesStayInRange) {
    for (int32_t seed : kSeeds) {
        PortableRand r(seed);
        for (int i = 0; i < 200000; ++i) {
            const int32_t v = r.NextInt();
            ASSERT_GE(v, 1);
            ASSERT_LE(v, 2147483562);
        }
        for (int i = 0; i < 20000; ++i) {
            const double d = r.NextDouble();
            // Both ends are excluded: neither 0 nor 1 may come out.
            ASSERT_GT(d, 0.0);
            ASSERT_LT(d, 1.0);
        }
    }
}

}  // namespace
