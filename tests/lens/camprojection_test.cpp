#include "lens/camprojection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

double Radius(Vec2 p, double aspect) { return std::sqrt(aspect * aspect * p.x * p.x + p.y * p.y); }

TEST(CamProjection, DistortClassicScalesByOnePlusKRSquared) {
    double factor = 0.0;
    const Vec2 d = DistortClassic(Vec2{0.5, -0.25}, -0.2, 2.0, &factor);
    // r^2 = 4 * 0.25 + 0.0625.
    EXPECT_DOUBLE_EQ(factor, 1.0 - 0.2 * 1.0625);
    EXPECT_DOUBLE_EQ(d.x, 0.5 * factor);
    EXPECT_DOUBLE_EQ(d.y, -0.25 * factor);
    const Vec2 same = DistortClassic(Vec2{0.5, -0.25}, -0.2, 2.0);
    EXPECT_TRUE(Vec2::Equal(same, d));
}

TEST(CamProjection, UndistortClassicLeavesZeroKAndCentreAlone) {
    const Vec2 p{0.7, -0.3};
    EXPECT_TRUE(Vec2::Equal(UndistortClassic(p, 0.0, 1.5), p));
    EXPECT_TRUE(Vec2::Equal(UndistortClassic(Vec2{0.0, 0.0}, -0.3, 1.5), (Vec2{0.0, 0.0})));
}

TEST(CamProjection, UndistortClassicClampsBeyondThePeak) {
    // Peak of r (1 - 0.1 r^2) at sqrt(10/3); far outside it the radius is clamped there.
    const Vec2 p{3.0, 4.0};
    const Vec2 u = UndistortClassic(p, -0.1, 1.0);
    EXPECT_NEAR(Radius(u, 1.0), std::sqrt(10.0 / 3.0), 1e-12);
    EXPECT_NEAR(u.x / u.y, 0.75, 1e-12);
    // The clamp starts at 0.99 of the peak's distorted radius.
    const double g = std::sqrt(10.0 / 3.0);
    const double edge = 0.99 * g * (1.0 - 0.1 * g * g);
    EXPECT_NEAR(Radius(UndistortClassic(Vec2{edge * 1.0001, 0.0}, -0.1, 1.0), 1.0), g, 1e-12);
    EXPECT_LT(Radius(UndistortClassic(Vec2{edge * 0.999, 0.0}, -0.1, 1.0), 1.0), g);
}

TEST(CamProjection, UndistortClassicInvertsDistortClassic) {
    struct Case {
        double k, aspect;
    } cases[] = {{-0.1, 1.0}, {-0.3, 1.7777}, {0.25, 1.5}, {2.0, 0.75}, {-0.02, 2.39}};
    for (const Case& c : cases) {
        // Stay inside the peak radius for negative k.
        const double peak = c.k < 0.0 ? std::sqrt(-1.0 / (3.0 * c.k)) : 1e9;
        for (double x = -1.0; x <= 1.0; x += 0.25)
            for (double y = -1.0; y <= 1.0; y += 0.25) {
                const Vec2 p{x, y};
                if (Radius(p, c.aspect) > 0.9 * peak) continue;
                const Vec2 d = DistortClassic(p, c.k, c.aspect);
                const Vec2 back = UndistortClassic(d, c.k, c.aspect);
                // Newton stops on the distorted radius; near the peak the undistorted error
                // is that residual over the slope.
                EXPECT_NEAR(Radius(DistortClassic(back, c.k, c.aspect), c.aspect), Radius(d, c.aspect), 1e-10)
                    << c.k << " " << x << " " << y;
                EXPECT_NEAR(back.x, x, 1e-9);
                EXPECT_NEAR(back.y, y, 1e-9);
            }
    }
}

}  // namespace
