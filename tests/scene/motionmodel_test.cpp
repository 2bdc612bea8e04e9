/*
 * Tests a 2D point mapping made of a kind and two coefficient arrays, a for the u result and b for
 * v. The setters fill in both, Apply chooses by kind which terms to evaluate, and ToEstimate and
 * FromEstimate carry the model through a fixed block of bytes.
 */
#include "scene/motionmodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace {

TEST(MotionModel, ApplyByKind) {
    MotionModel m;
    // All twelve coefficients differ, so a swapped or missing term changes the result. Kind 1 adds
    // just a[0] and b[0] to the point, kind 2 uses the first three of each array, and kind 3 all
    // six.
    for (int i = 0; i < 6; ++i) m.a[i] = 0.1 * (i + 1), m.b[i] = -0.2 * (i + 1);
    const double x = 0.5, y = -0.25;
    struct Case {
        int kind;
        double x, y;
    } cases[] = {
        {0, x, y},
        {1, x + 0.1, y - 0.2},
        {2, 0.1 + 0.2 * x + 0.3 * y, -0.2 - 0.4 * x - 0.6 * y},
        {3, 0.1 + 0.2 * x + 0.3 * y + 0.4 * x * x + 0.5 * x * y + 0.6 * y * y,
         -0.2 - 0.4 * x - 0.6 * y - 0.8 * x * x - 1.0 * x * y - 1.2 * y * y},
        {9, x, y},   // unknown kind
        {-1, x, y},  // unknown kind
    };
    for (const Case& c : cases) {
        m.kind = c.kind;
        double u = 0, v = 0;
        m.Apply(x, y, u, v);
        EXPECT_DOUBLE_EQ(u, c.x) << c.kind;
        EXPECT_DOUBLE_EQ(v, c.y) << c.kind;
    }
}

TEST(MotionModel, NonFiniteResultsMapThePointToItself) {
    MotionModel m;
    m.SetTranslation(std::numeric_limits<double>::infinity(), 0);
    double u = 0, v = 0;
    m.Apply(0.2, 0.3, u, v);
    EXPECT_EQ(u, 0.2);
    EXPECT_EQ(v, 0.3);
    m.kind = 2;
    m.a[1] = std::numeric_limits<double>::quiet_NaN();
    // a[0] still holds the infinity set above, so the sum for u is NaN.
    m.Apply(0.2, 0.3, u, v);
    EXPECT_EQ(u, 0.2);
}

TEST(MotionModel, SetRotationTurnsAboutTheSourceAndMovesItOntoTheTarget) {
    MotionModel m;
    m.SetRotation(0.2, 0.1, std::numbers::pi / 2, -0.3, 0.4);
    EXPECT_EQ(m.kind, int(MotionModelKind::Affine));
    double u = 0, v = 0;
    m.Apply(0.2, 0.1, u, v);
    EXPECT_NEAR(u, -0.3, 1e-15);
    EXPECT_NEAR(v, 0.4, 1e-15);
    // A quarter turn takes a point 0.1 to the right of the source to 0.1 along y.
    m.Apply(0.3, 0.1, u, v);
    EXPECT_NEAR(u, -0.3, 1e-15);
    EXPECT_NEAR(v, 0.5, 1e-15);
}

TEST(MotionModel, TheEstimateBytesAreTheModel) {
    MotionModel m;
    m.SetTranslation(0.25, -0.5);
    const MotionEstimate e = m.ToEstimate();
    int32_t kind = 0;
    double a0 = 0, b0 = 0;
    std::memcpy(&kind, e.bytes, 4);
    std::memcpy(&a0, e.bytes + 8, 8);
    std::memcpy(&b0, e.bytes + 56, 8);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(a0, 0.25);
    EXPECT_EQ(b0, -0.5);
    // The six doubles of b start at byte 56 and end at 104; the rest of the block must be zero.
    for (int i = 104; i < 168; ++i) ASSERT_EQ(e.bytes[i], 0);
    const MotionModel back = MotionModel::FromEstimate(e);
    // memcmp also compares bytes 4 to 7, between the kind and a[0], so these have to survive the
    // round trip too.
    EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0);
}

}  // namespace
