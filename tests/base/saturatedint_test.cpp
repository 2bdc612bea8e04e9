/*
 * Checks the conversion from double to int32_t at the edges of the range: fractions are cut
 * towards zero, values beyond either end stop there, and NaN gives 0.
 */
#include "base/saturatedint.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(SaturatedInt32, TruncatesAndHoldsTheRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        int32_t want;
    } cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {2147483646.9, 2147483646},
        {2147483647.0, INT32_MAX},
        {1e300, INT32_MAX},
        {inf, INT32_MAX},
        {-2147483648.5, INT32_MIN},
        {-2147483647.9, -2147483647},
        {-inf, INT32_MIN},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    // Compares exactly; -2147483647.9 must become -2147483647, not the minimum.
    for (const auto& c : cases) EXPECT_EQ(SaturatedInt32(c.v), c.want) << c.v;
}

}  // namespace
