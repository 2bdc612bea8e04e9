// Axis modes: shown positions, signed-axis flags and pose round trips.
#include <gtest/gtest.h>

#include "scene/axes.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

void ExpectVec(const Vec3& a, const Vec3& b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST_F(ObjectSceneTest, AxisModeOneShowsAndStoresPositions) {
    // Element 4 of the scene record holds the axis mode, and the -1 passed below asks for that
    // stored mode.
    scene.SetI(1, tables::kSceneRecord, 4);
    Xform34 pose;
    pose.T[0] = 1, pose.T[1] = 2, pose.T[2] = 3;
    Vec3 p;
    AxesPoseFromInternal(scene, pose, 0, &p, nullptr, -1);
    // Mode 1 shows x, z and -y.
    ExpectVec(p, {1, 3, -2});
    Xform34 back;
    AxesPoseToInternal(scene, back, 0, &p, nullptr, -1);
    ExpectVec(back.Translation(), {1, 2, 3});
    EXPECT_EQ(QuaScene::GetAxesMatrices(scene, nullptr, nullptr, -1), 1);
}

TEST_F(ObjectSceneTest, PosesRoundTripInEveryModeForCamerasAndObjects) {
    Xform34 pose = Xform34::FromAnglesYXZ(0.3, -0.4, 1.1);
    pose.T[0] = 0.5, pose.T[1] = -2, pose.T[2] = 7;
    for (int mode = 0; mode <= 2; ++mode)
        for (int cam = 0; cam <= 1; ++cam) {
            Vec3 p, a;
            AxesPoseFromInternal(scene, pose, cam, &p, &a, mode);
            Xform34 back;
            AxesPoseToInternal(scene, back, cam, &p, &a, mode);
            // Rotations are compared by matrix rows, since different angles can describe the same
            // rotation.
            for (int i = 0; i < 3; ++i) {
                ExpectVec(back.GetRow(i), pose.GetRow(i), 1e-12);
            }
            ExpectVec(back.Translation(), pose.Translation());
        }
}

TEST(AxisFlags, RemapsAndRoundTrips) {
    // Shown y is internal z in mode 1, so 0x02 becomes 0x04. With both y bits set, as in 0x22, the
    // result is that of 0x02 alone.
    EXPECT_EQ(RemapAxisFlagsToInternal(0x22, 1), 0x04);
    EXPECT_EQ(RemapAxisFlagsToInternal(0x02, 1), 0x04);
    // Shown z is internal -y, so the bit changes its sign half as well: 0x04 becomes 0x20.
    EXPECT_EQ(RemapAxisFlagsToInternal(0x04, 1), 0x20);
    EXPECT_EQ(RemapAxisFlagsToInternal(0x40, 2), 0x20);
    // Each axis has no flag, its low bit or its high bit, never both, because a pair of bits would
    // not survive the round trip.
    const int axis[3][3] = {{0, 0x01, 0x10}, {0, 0x02, 0x20}, {0, 0x04, 0x40}};
    for (int m = 0; m <= 2; ++m)
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y)
                for (int z = 0; z < 3; ++z) {
                    const int f = axis[0][x] | axis[1][y] | axis[2][z];
                    EXPECT_EQ(RemapAxisFlagsToScene(RemapAxisFlagsToInternal(f, m), m), f) << m << " " << f;
                }
}

TEST_F(ObjectSceneTest, AStoredModeOutOfRangeActsAsIdentity) {
    scene.SetI(7, tables::kSceneRecord, 4);
    // Both start as a scaling, so the identity has to be written and not merely left in place.
    Xform34 in = Xform34::Scaling(3), out = Xform34::Scaling(3);
    EXPECT_EQ(QuaScene::GetAxesMatrices(scene, &in, &out, -1), 0);
    EXPECT_TRUE(in.Equal(Xform34{}));
    EXPECT_TRUE(out.Equal(Xform34{}));
    AxesConverter c(scene, 1, -1);
    EXPECT_EQ(c.mode, 0);
    EXPECT_TRUE(c.internalToScene.Equal(Xform34{}));
    // Outside the known modes the flags pass through unchanged, even with both y bits set.
    EXPECT_EQ(RemapAxisFlagsToInternal(0x22, 7), 0x22);
    Xform34 pose;
    pose.T[1] = 4;
    Vec3 p;
    c.FromInternal(pose, &p, nullptr);
    ExpectVec(p, {0, 4, 0});
}

}  // namespace
