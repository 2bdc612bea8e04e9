// Moving a mesh's pivot and origin keeps it in place in the world.
#include <gtest/gtest.h>

#include "mesh/meshgeom.h"
#include "scene/thing.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

// Builds one triangle mesh per case, with vertex 1 at (2, 0, 0), and checks that SetPivot shifts
// the stored vertices and the translation in opposite directions. World vertices serve as the
// fixed reference. A locked mesh refuses the change as a whole, so pivot, vertices and translation
// all keep their values, and the scene's hooks reach the same state as the direct mesh calls.
struct MeshPivotTest : meshtest::MeshSceneTest {
    int Mesh() { return NewMesh("p", {{0, 0, 0}, {2, 0, 0}, {0, 3, 1}}, {Tri(0, 1, 2)}); }
};

TEST_F(MeshPivotTest, PivotShiftsVerticesAgainstTheTransform) {
    const int m = Mesh();
    const int64_t stamp = GetMeshGeom(scene, m, 0)->stamp;
    meshes.SetPivot(m, {1, 0, 0});
    EXPECT_EQ(meshes.GetPivot(m).x, 1.0);
    EXPECT_EQ(meshes.GetVertex(m, 1).x, 1.0);
    EXPECT_EQ(meshes.GetVertex(m, 0).x, -1.0);
    EXPECT_EQ(meshes.GetXform(m).T[0], 1.0);
    EXPECT_EQ(meshes.GetWorldVertex(m, 1, 0).x, 2.0);
    EXPECT_NE(GetMeshGeom(scene, m, 0)->stamp, stamp);
    EXPECT_EQ(meshes.GetBounds(m).lo[0], -1.0);
}

TEST_F(MeshPivotTest, ScaledAndTurnedMeshesStayInPlace) {
    const int m = Mesh();
    Xform34 x;
    x.R[0][0] = 0, x.R[0][1] = 1, x.R[1][0] = -1, x.R[1][1] = 0;  // a quarter turn about z
    x.T[0] = 5, x.T[1] = -2, x.T[2] = 1;
    meshes.SetXform(m, x);
    meshes.SetScale(m, {2, 0.5, 0});
    Vec3 before[3];
    for (int i = 0; i < 3; ++i) before[i] = meshes.GetWorldVertex(m, i, 0);
    // The second move starts from a pivot of (0.5, 4, 3), so the shift has to come from the
    // difference between the new and the old pivot, not from the new one alone.
    meshes.SetPivot(m, {0.5, 4, 3});
    meshes.SetPivot(m, {1.5, -1, 2});
    for (int i = 0; i < 3; ++i) {
        const Vec3 after = meshes.GetWorldVertex(m, i, 0);
        EXPECT_NEAR(after.x, before[i].x, 1e-12) << i;
        EXPECT_NEAR(after.y, before[i].y, 1e-12) << i;
        EXPECT_NEAR(after.z, before[i].z, 1e-12) << i;
    }
    // A zero scale component leaves that coordinate of the vertices alone.
    EXPECT_EQ(meshes.GetVertex(m, 2).z, 1.0);
}

TEST_F(MeshPivotTest, ALockedMeshKeepsEverythingAndTheThingReachesThePivot) {
    const int m = Mesh();
    meshes.SetLocked(m, true);
    meshes.SetPivot(m, {1, 0, 0});
    EXPECT_EQ(meshes.GetPivot(m).x, 0.0);
    EXPECT_EQ(meshes.GetVertex(m, 1).x, 2.0);
    EXPECT_EQ(meshes.GetXform(m).T[0], 0.0);
    meshes.SetLocked(m, false);
    scene.ThingHooks().MeshSetPivot(scene, m, {0, 1, 0});
    EXPECT_EQ(scene.ThingHooks().MeshGetPivot(scene, m).y, 1.0);
    // The pivot went up by 1 in y, so vertex 2 comes down from 3 to 2.
    EXPECT_EQ(meshes.GetVertex(m, 2).y, 2.0);
}

}  // namespace
