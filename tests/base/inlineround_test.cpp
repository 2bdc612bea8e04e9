/*
 * Compares the inline floor, ceil and nearbyint with those of the standard library over one table
 * of doubles, with NaN apart.
 */
#include "base/inlineround.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The library's values on halves, signs, the edges of the fraction range and values past it.
TEST(InlineRound, GivesTheLibrarysValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0,
                             -0.0,
                             0.3,
                             -0.3,
                             0.5,
                             -0.5,
                             1.5,
                             -1.5,
                             2.5,
                             -2.5,
                             0.49999999999999994,
                             -0.49999999999999994,
                             1e-300,
                             -7.0,
                             32767.5,
                             -30000.25,
                             0x1p52 - 0.5,
                             -(0x1p52 - 0.5),
                             0x1p52 - 1.0,
                             0x1p52,
                             0x1p52 + 1.0,
                             -0x1p53,
                             1e300,
                             inf,
                             -inf};
    for (double v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(FloorInline(v), std::floor(v));
        EXPECT_EQ(CeilInline(v), std::ceil(v));
        // In the default rounding mode halves go to the even neighbour: 0.5 gives 0, 1.5 and 2.5
        // both give 2. Just below a half, adding 0.5 and taking the floor would give 1 instead of
        // 0. From 2^52 on a double has no fraction and must come back unchanged.
        EXPECT_EQ(NearbyIntInline(v), std::nearbyint(v));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares unequal to itself, so it cannot stand in the table.
    EXPECT_TRUE(std::isnan(FloorInline(nan)) && std::isnan(CeilInline(nan)) && std::isnan(NearbyIntInline(nan)));
}

}  // namespace
