// Lock weights in decibels.
#include "solver/lockweight.h"

#include <gtest/gtest.h>

TEST(DbToWeight, SixtyIsOneAndZeroIsOff) {
    // Every 20 dB is a factor of ten about 60, but 0 dB gives zero, not 0.001.
    const struct { double db, weight; } cases[] = {{0.0, 0.0}, {60.0, 1.0}, {80.0, 10.0}, {40.0, 0.1}, {20.0, 0.01}};
    for (const auto& k : cases) EXPECT_NEAR(DbToWeight(k.db), k.weight, 1e-12 * (1.0 + k.weight)) << k.db;
}
