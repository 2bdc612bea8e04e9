// The cylinder search through the task server the core starts, without a server argument.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "constraints/cylinderfit.h"
#include "tests/support/startedcore.h"

namespace {

TEST(SharedServerCylinderFit, CoreServerGivesTheSerialSeed) {
    // Radius 3 about the vertical line through (1, 2), at uneven angles and heights.
    std::vector<Vec3> pts;
    for (int i = 0; i < 8; ++i)
        pts.push_back(Vec3{1 + 3 * std::cos(0.83 * i * i), 2 + 3 * std::sin(0.83 * i * i), 0.7 * i - 0.3 * (i % 3)});
    CylinderSeed serial;
    InStartedCore(
        3, [&] { ASSERT_EQ(CylinderFitPositions(pts, serial), 1); },
        [&] {
            EXPECT_NEAR(serial.v[6], 3.0, 1e-5);
            CylinderSeed shared;
            ASSERT_EQ(CylinderFitPositions(pts, shared), 1);
            EXPECT_EQ(std::memcmp(shared.v, serial.v, sizeof serial.v), 0);
        });
}

}  // namespace
