// Planar pose from four corners: round trips through the corners, the affine and failing
// quads with their fallback, the apex by hand, nudging a corner into a perspective
// rectangle, and the debug line under a comma-decimal locale.

#include "planar/planarpose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tests/support/commalocale.h"

namespace {

PlanarPose Pose(double x, double y, double ax, double ay, double az, double size, double aspect, double t) {
    PlanarPose p;
    const double v[8] = {x, y, ax, ay, az, size, aspect, t};
    for (int i = 0; i < 8; ++i) p.v[i] = v[i];
    return p;
}

struct Projected {
    QuadPoint c[4];
};
Projected Project(const PlanarPose& p, double aspect) {
    Projected r;
    p.Corners(aspect, r.c);
    return r;
}

TEST(PlanarPose, RoundTripsThroughCorners) {
    struct Case {
        const char* name;
        PlanarPose pose;
        double aspect;
    };
    const Case cases[] = {
        {"tilt about x and y", Pose(0.1, -0.05, 0.3, 0.1, 0, 0.4, 1.5, 0.5), 16.0 / 9},
        {"all three angles", Pose(-0.2, 0.1, -0.45, 0.35, 0.6, 0.3, 0.8, 0.7), 4.0 / 3},
        {"narrow lens", Pose(0.0, 0.2, 0.2, -0.5, -1.2, 0.25, 2.0, 0.2), 1.0},
        {"wide lens", Pose(0.3, 0.0, 0.6, 0.2, 2.5, 0.5, 1.0, 1.7), 1.5},
    };
    for (const Case& c : cases) {
        const Projected q = Project(c.pose, c.aspect);
        const PoseResult r = PlanarPoseFromCorners(q.c, c.aspect);
        EXPECT_EQ(r.status, PoseStatus::Perspective) << c.name;
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(r.pose.v[i], c.pose.v[i], 1e-9) << c.name << " value " << i;
        // The homogeneous corners project as the quad of the warper does.
        const PlanarQuad h = c.pose.Corners(c.aspect);
        for (int k = 0; k < 4; ++k) {
            const QuadPoint p = HomogToPoint(h.c[k], true);
            EXPECT_DOUBLE_EQ(p.x, q.c[k].x);
            EXPECT_DOUBLE_EQ(p.y, q.c[k].y);
        }
    }
}

TEST(PlanarPose, AffineAndFailingQuads) {
    // All angles 0: an axis-aligned rectangle, whatever the tangent.
    const double a = 1.5;
    const Projected flat = Project(Pose(0.1, -0.2, 0, 0, 0, 0.4, 1.25, 0.6), a);
    EXPECT_DOUBLE_EQ(flat.c[0].x, 0.1 - 0.25);
    EXPECT_DOUBLE_EQ(flat.c[3].y, (-0.2 + 0.2) * a);
    const PoseResult r = PlanarPoseFromCorners(flat.c, a);
    EXPECT_EQ(r.status, PoseStatus::Affine);
    const double want[8] = {0.1, -0.2, 0, 0, 0, 0.4, 1.25, 1.0};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(r.pose.v[i], want[i], 1e-12) << i;

    // A tilt about x alone keeps the top and bottom sides parallel: affine, with tangent 1.
    const Projected tilt = Project(Pose(0.1, -0.05, 0.3, 0, 0, 0.4, 1.5, 0.5), a);
    EXPECT_EQ(PlanarPoseFromCorners(tilt.c, a).status, PoseStatus::Affine);

    // Vanishing points at an acute angle need an imaginary focal length: the fallback from the
    // working corners (-0.5, -0.5), (0.5, -0.2), (-0.3, 0.5), (0.5, 0.4).
    const QuadPoint acute[4] = {{-0.5, -1.0}, {0.5, -0.4}, {-0.3, 1.0}, {0.5, 0.8}};
    const PoseResult f = PlanarPoseFromCorners(acute, 2.0);
    EXPECT_EQ(f.status, PoseStatus::Failed);
    const double side = (std::hypot(0.2, 1.0) + 0.6) / 2, across = (std::hypot(0.8, 0.1) + std::hypot(1.0, 0.3)) / 2;
    const double fallback[8] = {0.05, 0.05, 0, 0, std::atan2(0.05, 0.45), side, across / side, 1.0};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(f.pose.v[i], fallback[i], 1e-12) << i;

    const QuadPoint same[4] = {{0.2, 0.1}, {0.2, 0.1}, {0.2, 0.1}, {0.2, 0.1}};
    EXPECT_EQ(PlanarPoseFromCorners(same, 1.0).status, PoseStatus::Failed);
    const double nan = std::nan("");
    const QuadPoint bad[4] = {{nan, 0}, {0.5, 0}, {0, 0.5}, {0.5, 0.5}};
    EXPECT_EQ(PlanarPoseFromCorners(bad, 1.0).status, PoseStatus::Failed);
}

TEST(PlanarPose, ApexAndTransform) {
    // Facing the camera the apex lies straight towards it: depth 1 / t - b.
    const PlanarPose p = Pose(0.2, -0.1, 0, 0, 0, 0.4, 2.25, 0.5);
    const double b = 0.35 * std::sqrt(0.4 * 0.4 * 2.25), g = (2.0 - b) * 0.5;
    const QuadPoint apex = p.ApexPoint(1.5);
    EXPECT_DOUBLE_EQ(apex.x, 0.2 / g);
    EXPECT_DOUBLE_EQ(apex.y, -0.1 * 1.5 / g);
    const Xform34 m = p.ToXform();
    EXPECT_EQ(m.T[2], 2.0);
    EXPECT_TRUE(m.RotationOnly().IsIdentity());
    const QuadPoint w = WorkingToPicture({0.3, 0.2}, 1.5);
    EXPECT_DOUBLE_EQ(w.y, 0.2 * 1.5);
}

TEST(PlanarPose, NudgeCorner) {
    const double a = 1.5;
    Projected q = Project(Pose(0.05, 0.0, 0.5, -0.3, 0.2, 0.5, 1.2, 0.8), a);
    // Valid already: nothing moves.
    Projected same = q;
    EXPECT_TRUE(NudgeCornerToPerspective(same.c, 2, a));
    EXPECT_EQ(same.c[2].x, q.c[2].x);

    // Corner 3 pulled inwards past the line of its neighbours: a small move brings it back.
    Projected bent = q;
    bent.c[3] = {(q.c[1].x + q.c[2].x) / 2, (q.c[1].y + q.c[2].y) / 2};
    const QuadPoint pulled = bent.c[3];
    const PoseResult before = PlanarPoseFromCorners(bent.c, a);
    bool invalid = before.status == PoseStatus::Failed;
    for (const auto& c : before.pose.Corners(a).c) invalid = invalid || !(c[2] > 0.0);
    EXPECT_TRUE(invalid);
    ASSERT_TRUE(NudgeCornerToPerspective(bent.c, 3, a));
    const PoseResult after = PlanarPoseFromCorners(bent.c, a);
    EXPECT_NE(after.status, PoseStatus::Failed);
    const PlanarQuad h = after.pose.Corners(a);
    for (const auto& c : h.c) EXPECT_GT(c[2], 0.0);
    const double moved = std::hypot(bent.c[3].x - pulled.x, (bent.c[3].y - pulled.y) / a);
    EXPECT_GT(moved, 0.0);
    EXPECT_LT(moved, 0.2);

    // Three corners on a line: no offset within 0.2 helps; the corners stay.
    QuadPoint line[4] = {{-0.5, 0}, {0.0, 0}, {0.5, 0}, {2.0, 1.5}};
    const QuadPoint keep[4] = {line[0], line[1], line[2], line[3]};
    EXPECT_FALSE(NudgeCornerToPerspective(line, 0, 1.0));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(line[k].x, keep[k].x);
    EXPECT_FALSE(NudgeCornerToPerspective(line, 4, 1.0));
}

TEST(PlanarPose, DebugLineIgnoresLocale) {
    CommaLocale comma;
    char buffer[512] = {};
    std::FILE* f = fmemopen(buffer, sizeof buffer, "w");
    ASSERT_NE(f, nullptr);
    DebugPrintPlanarPose(f, "ref", Pose(0.25, -0.5, 0.1, 0, -0.2, 0.4, 1.5, 0.5), 2.0);
    std::fclose(f);
    EXPECT_EQ(std::string(buffer),
              "ref: pxy 0.25,-0.5 (UV 0.25,-1) PYRd 5.7,0.0,-11.5 HW 0.4,0.6 (1:1.5) rscale 0.5 (1/2)\n");
}

}  // namespace
