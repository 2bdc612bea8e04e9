// Planar pose adjusters: identities on exact rectangles (current field of view and aspect,
// free targets, the apex where it is), the corner's reach, and exact imposed values.

#include "planar/planaradjust.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kA = 1.5;

PlanarPose Tilted() {
    PlanarPose p;
    const double v[8] = {0.05, -0.03, 0.4, -0.25, 0.1, 0.5, 1.3, 0.55};
    for (int i = 0; i < 8; ++i) p.v[i] = v[i];
    return p;
}

struct Corners {
    QuadPoint c[4];
};
Corners Of(const PlanarPose& p) {
    Corners out;
    p.Corners(kA, out.c);
    return out;
}

TEST(PlanarAdjust, IdentitiesOnAnExactRectangle) {
    const PlanarPose p = Tilted();
    const Corners start = Of(p);
    const double fov = 2 * std::atan(p.Tangent());
    struct Case {
        const char* name;
        double fov, aspect;
    };
    for (const Case& c : {Case{"current values", fov, p.Aspect()}, Case{"zeros keep them", 0, 0}}) {
        Corners q = start;
        ASSERT_TRUE(SetPlanarFOV(c.fov, c.aspect, q.c, kA)) << c.name;
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(q.c[k].x, start.c[k].x, 1e-6) << c.name;
            EXPECT_NEAR(q.c[k].y, start.c[k].y, 1e-6) << c.name;
        }
    }
    // Free targets: nothing to reach, the corner stays.
    Corners q = start;
    ASSERT_TRUE(AdjustPlanarFOVByCorner(0, 0, 3, q.c, kA));
    EXPECT_NEAR(q.c[3].x, start.c[3].x, 1e-12);
    EXPECT_NEAR(q.c[3].y, start.c[3].y, 1e-12);
    // The apex where it is and no other target: the same pose.
    PlanarPose pose = p;
    Corners r = start;
    const QuadPoint apex = p.ApexPoint(kA);
    ASSERT_TRUE(MovePlanarApex(&apex, 0, 0, r.c, kA, &pose));
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(pose.v[i], p.v[i], 1e-5) << i;
}

TEST(PlanarAdjust, ImposedValues) {
    const PlanarPose p = Tilted();
    // A wider field of view on the same corners: the fitted pose carries it and stays close.
    Corners q = Of(p);
    const double wide = 2 * std::atan(0.7);
    ASSERT_TRUE(SetPlanarFOV(wide, -1, q.c, kA));
    const PoseResult back = PlanarPoseFromCorners(q.c, kA);
    ASSERT_EQ(back.status, PoseStatus::Perspective);
    EXPECT_NEAR(back.pose.Tangent(), 0.7, 1e-3);

    // One corner cannot move more than 0.1 on either axis.
    Corners c = Of(p);
    const Corners before = c;
    AdjustPlanarFOVByCorner(2 * std::atan(2.0), 4.0, 1, c.c, kA);
    EXPECT_LE(std::fabs(c.c[1].x - before.c[1].x), 0.1 + 1e-12);
    EXPECT_LE(std::fabs(c.c[1].y - before.c[1].y), 0.1 + 1e-12);
    EXPECT_EQ(c.c[0].x, before.c[0].x);

    // A field of view imposed on the apex move holds exactly.
    PlanarPose pose = p;
    Corners r = Of(p);
    const double fov = 2 * std::atan(0.6);
    ASSERT_TRUE(RefitPlanarPose(fov, 0, r.c, kA, &pose));
    EXPECT_EQ(pose.Tangent(), std::tan(fov / 2));
    EXPECT_NEAR(pose.v[2], p.v[2], 0.2);

    // Corners that are no rectangle: nothing changes.
    QuadPoint same[4] = {{0.2, 0.1}, {0.2, 0.1}, {0.2, 0.1}, {0.2, 0.1}};
    EXPECT_FALSE(SetPlanarFOV(1.0, 1.0, same, kA));
    EXPECT_FALSE(AdjustPlanarFOVByCorner(1.0, 1.0, 0, same, kA));
    EXPECT_EQ(same[0].x, 0.2);
}

}  // namespace
