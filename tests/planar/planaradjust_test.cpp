// Planar pose adjusters: identities on exact rectangles (current field of view and aspect,
// free targets, the apex where it is), the corner's reach, exact imposed values, and the
// rising weights of the one-corner fit deciding where the corner ends.

#include "planar/planaradjust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// Singular values of d(tangent, rectangle aspect) / d(offset of corner k) in the one-corner
// fit's scaled units: the offset's bounds are -0.1 .. 0.1, so one unit is 0.1 in the picture.
std::array<double, 2> ScaledSingularValues(const QuadPoint* corners, int k) {
    double J[2][2];
    for (int j = 0; j < 2; ++j) {
        QuadPoint a[4] = {corners[0], corners[1], corners[2], corners[3]};
        QuadPoint b[4] = {corners[0], corners[1], corners[2], corners[3]};
        const double h = 1e-7;
        (j == 0 ? a[k].x : a[k].y) += h;
        (j == 0 ? b[k].x : b[k].y) -= h;
        const PoseResult pa = PlanarPoseFromCorners(a, kA), pb = PlanarPoseFromCorners(b, kA);
        EXPECT_EQ(pa.status, PoseStatus::Perspective);
        EXPECT_EQ(pb.status, PoseStatus::Perspective);
        J[0][j] = 0.1 * (pa.pose.Tangent() - pb.pose.Tangent()) / (2 * h);
        J[1][j] = 0.1 * (pa.pose.Aspect() - pb.pose.Aspect()) / (2 * h);
    }
    // Of a 2 x 2 matrix: s1 s2 = |det|, s1^2 + s2^2 = the squared Frobenius norm.
    const double det = std::fabs(J[0][0] * J[1][1] - J[0][1] * J[1][0]);
    const double f2 = J[0][0] * J[0][0] + J[0][1] * J[0][1] + J[1][0] * J[1][0] + J[1][1] * J[1][1];
    const double big = std::sqrt((f2 + std::sqrt(std::max(0.0, f2 * f2 - 4 * det * det))) / 2);
    return {big, det / big};
}

// The fit's residuals are (tangent - target) w and (aspect - target) w over the rising weights
// w = 10^(i/2 - 2), i = 1 .. 8. A Gauss-Newton step is the same at every weight; the weights act
// through the solver's absolute singular-value threshold of 0.001, which solves a direction of
// scaled singular value s only while w s > 0.001 (and through the unweighted residuals of 10 of
// a quad without a pose, which no case here meets). Each quad below is a known pose's projection
// with one corner moved off by a known offset, and both targets are the pose's own, so the
// answer is that pose's corner, where its tangent and aspect hold exactly.
TEST(PlanarAdjust, RisingWeightsBringTheCornerToTheTargets) {
    struct Case {
        const char* name;
        double pose[8];
        int k;
        QuadPoint off;
        // The weaker direction, at the start or at the answer: dropped at weight `dropped`,
        // solved at weight `solved`; 0 for no such claim.
        bool atStart;
        double dropped, solved;
    };
    const Case cases[] = {
        // Two roots: the answer, and one at the offset (0.032, 0.112), out of the corner's
        // reach. Full steps from the start head for the far one and end clamped at the bound.
        // Under the first weight the weaker direction (s = 0.045 at the start) falls below
        // 0.001 / 0.0316 within a few steps and is dropped, the fit settles along the stronger
        // one, and from there weight 0.316 takes it to the answer.
        {"weak direction dropped by the first weight",
         {-0.2116, -0.1679, 0.3467, -0.0629, 1.3250, 0.5455, 1.3945, 0.9307},
         0,
         {-0.0063, 0.0262},
         false,
         0,
         0},
        // Two roots in reach: the answer, and one 0.19 away. The weaker direction at the start
        // (s = 0.037) is solved under the first weight and the fit goes to the answer; a first
        // weight of 0.01 would drop it, and the fit would run along the stronger one to the
        // other root.
        {"weak direction solved by the first weight",
         {0.0438, -0.0234, -0.1591, 0.1776, -2.1898, 0.5187, 0.9018, 0.7980},
         0,
         {0.0744, -0.0202},
         true,
         0.01,
         0.0316},
        // The tangent and aspect gradients are almost parallel here: the weaker direction has
        // s = 1.6e-5, solved only at the last weight (100 s = 0.0016; 31.6 s = 0.0005).
        {"weak direction solved at the last weight",
         {-0.1060, 0.1394, -0.6598, -0.9528, -2.5131, 0.6799, 1.5641, 1.5783},
         2,
         {-0.01, -0.03},
         false,
         31.6,
         100},
    };
    for (const Case& c : cases) {
        PlanarPose p;
        std::copy(c.pose, c.pose + 8, p.v);
        const Corners want = Of(p);
        Corners q = want;
        q.c[c.k] = {want.c[c.k].x - c.off.x, want.c[c.k].y - c.off.y};
        ASSERT_EQ(PlanarPoseFromCorners(q.c, kA).status, PoseStatus::Perspective) << c.name;
        if (c.solved > 0) {
            const double s = ScaledSingularValues(c.atStart ? q.c : want.c, c.k)[1];
            EXPECT_LT(s * c.dropped, 0.001) << c.name;
            EXPECT_GT(s * c.solved, 0.001) << c.name;
        }
        const Corners before = q;
        ASSERT_TRUE(AdjustPlanarFOVByCorner(2 * std::atan(p.Tangent()), p.Aspect(), c.k, q.c, kA)) << c.name;
        EXPECT_NEAR(q.c[c.k].x, want.c[c.k].x, 1e-6) << c.name;
        EXPECT_NEAR(q.c[c.k].y, want.c[c.k].y, 1e-6) << c.name;
        for (int j = 0; j < 4; ++j) {
            if (j == c.k) continue;
            EXPECT_EQ(q.c[j].x, before.c[j].x) << c.name;
            EXPECT_EQ(q.c[j].y, before.c[j].y) << c.name;
        }
        const PoseResult got = PlanarPoseFromCorners(q.c, kA);
        ASSERT_EQ(got.status, PoseStatus::Perspective) << c.name;
        EXPECT_NEAR(got.pose.Tangent(), p.Tangent(), 1e-6) << c.name;
        EXPECT_NEAR(got.pose.Aspect(), p.Aspect(), 1e-6) << c.name;
    }
}

}  // namespace
