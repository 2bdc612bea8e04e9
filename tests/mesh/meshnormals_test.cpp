// Vertex normals, texture coordinates, the original-index lists and projection through a camera.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::MeshSceneTest;
using meshtest::Tri;

// Two perpendicular triangles meeting along the edge from vertex 0 to vertex 1.
const std::vector<Vec3> kHinge = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}};
const std::vector<MeshFaceRec> kHingeFaces = {Tri(0, 1, 2), Tri(0, 3, 1)};

TEST_F(MeshSceneTest, VertexNormalsAreTheMeanOfUnitFaceNormals) {
    const int m = NewMesh("Hinge", kHinge, kHingeFaces);
    scene.SetI(0, tables::kMeshes, m, meshattr::kOrigNormal, 4);
    meshes.ComputeVertexNormals(m);
    ASSERT_EQ(scene.Count(tables::kMeshes, m, meshattr::kNormals), 5);
    // (0, 0, 1) and (0, 1, 0) averaged: length 1/sqrt(2), not re-normalised.
    const Vec3 n0 = meshes.GetNormal(m, 0);
    EXPECT_DOUBLE_EQ(n0.Length(), 0.70710678118654757);
    EXPECT_DOUBLE_EQ(n0.z, 0.5);
    EXPECT_DOUBLE_EQ(n0.y, 0.5);
    // A vertex on no triangle gets the zero vector; the normal indices lose their meaning.
    EXPECT_EQ(meshes.GetNormal(m, 4).Length(), 0.0);
    EXPECT_EQ(scene.Count(tables::kMeshes, m, meshattr::kOrigNormal), 0);

    // With outputs given nothing in the scene changes.
    std::vector<Vec3> faces(2);
    const int other = NewMesh("Other", kHinge, kHingeFaces);
    meshes.ComputeVertexNormals(other, nullptr, nullptr, faces.data());
    EXPECT_EQ(faces[1].y, 1.0);
    EXPECT_EQ(scene.Count(tables::kMeshes, other, meshattr::kNormals), 0);
}

// Legs of 2 and 3 against legs of 0.25 and 2: each face counts with its unit normal, whatever
// its area.
TEST_F(MeshSceneTest, FacesOfEveryAreaCountAlikeInAVertexNormal) {
    const int m = NewMesh("Hinge", {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 0.25}}, {Tri(0, 1, 2), Tri(0, 3, 1)});
    std::vector<Vec3> normals(4), faces(2);
    meshes.ComputeVertexNormals(m, normals.data(), nullptr, faces.data());
    EXPECT_EQ(faces[0].z, 1.0);
    EXPECT_EQ(faces[1].y, 1.0);
    EXPECT_EQ(normals[0].x, 0.0);
    EXPECT_EQ(normals[0].y, 0.5);
    EXPECT_EQ(normals[0].z, 0.5);
    EXPECT_EQ(normals[2].z, 1.0);
}

TEST_F(MeshSceneTest, AVertexNormalWithoutStoredNormalsComesFromItsFaces) {
    const int m = NewMesh("Hinge", kHinge, kHingeFaces);
    Vec3 n;
    EXPECT_EQ(meshes.GetVertexNormal(m, 4, n), 0);
    EXPECT_EQ(n.z, 1.0);
    EXPECT_EQ(meshes.GetVertexNormal(m, 0, n), 1);
    EXPECT_DOUBLE_EQ(n.Length(), 1.0);
    EXPECT_DOUBLE_EQ(n.z, 0.70710678118654757);
    // Stored normals are turned for the scaled mesh: n / s up to length.
    meshes.SetScale(m, {1, 1, 2});
    meshes.ComputeVertexNormals(m);
    EXPECT_EQ(meshes.GetVertexNormal(m, 0, n), 1);
    EXPECT_NEAR(n.z, 0.5 / std::sqrt(0.25 + 1.0), 1e-15);
}

TEST_F(MeshSceneTest, NormalizingMapsTheCoordinatesOntoTheUnitSquare) {
    const int m = NewMesh("UV", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    const double uv[3][2] = {{2, 4}, {6, 5}, {4, 4.5}};
    for (int i = 0; i < 3; ++i) meshes.SetTexCoord(m, i, uv[i]);
    meshes.NormalizeTexCoords(m);
    double lo[2], hi[2], mid[2];
    meshes.GetTexCoordBounds(m, lo, hi);
    EXPECT_EQ(lo[0], 0.0);
    EXPECT_EQ(lo[1], 0.0);
    EXPECT_EQ(hi[0], 1.0);
    EXPECT_EQ(hi[1], 1.0);
    meshes.GetTexCoord(m, 2, mid);
    EXPECT_EQ(mid[0], 0.5);
    // An axis without extent becomes 0, not infinity or NaN.
    const double flat[2] = {3, 7};
    for (int i = 0; i < 3; ++i) meshes.SetTexCoord(m, i, flat);
    meshes.NormalizeTexCoords(m);
    meshes.GetTexCoord(m, 1, mid);
    EXPECT_EQ(mid[0], 0.0);
    EXPECT_EQ(mid[1], 0.0);
    // Without coordinates the bounds become the far sentinels.
    const int none = NewMesh("None");
    meshes.NormalizeTexCoords(none);
    meshes.GetTexCoordBounds(none, lo, hi);
    EXPECT_EQ(lo[0], 1e10);
    EXPECT_EQ(hi[1], -1e10);
}

TEST_F(MeshSceneTest, ClearingNormalsOrCoordinatesTakesTheirIndexListsOnly) {
    const int m = NewMesh("I", {{0, 0, 0}, {1, 0, 0}});
    for (int a : {meshattr::kOrigVertex, meshattr::kOrigNormal, meshattr::kOrigTexCoord})
        for (int i = 0; i < 2; ++i) scene.SetI(i, tables::kMeshes, m, a, i);
    meshes.SetNormal(m, 1, {0, 0, 1});
    meshes.ClearNormals(m);
    EXPECT_FALSE(meshes.HasOrigNormalIndices(m));
    EXPECT_TRUE(meshes.HasOrigVertexIndices(m));
    EXPECT_TRUE(meshes.HasOrigTexCoordIndices(m));
    const double uv[2] = {1, 1};
    meshes.SetTexCoord(m, 0, uv);
    meshes.ClearTexCoords(m);
    EXPECT_FALSE(meshes.HasOrigTexCoordIndices(m));
    EXPECT_EQ(meshes.OrigVertexCount(m), 2);
    // One entry short of the vertex list: not present, no originals.
    meshes.SetVertex(m, 2, {2, 0, 0});
    EXPECT_FALSE(meshes.HasOrigVertexIndices(m));
    EXPECT_EQ(meshes.OrigVertexCount(m), 0);
}

struct ProjectionTest : MeshSceneTest {
    void SetUp() override {
        MeshSceneTest::SetUp();
        scene.SetSeedFovAt(cam, 0, M_PI / 2, 2);
        scene.SetAspect(0, 1.5);
        scene.SetXformAt(cam, 0, Xform34(), 2, 0x3f, -2);
    }
};

TEST_F(ProjectionTest, PinholeAndSphericalCoordinatesMatchHandValues) {
    // Ahead of the camera; and one on the camera plane, which keeps its old coordinate.
    const int m = NewMesh("P", {{1, 0.5, -2}, {0, 0, -1}, {1, 0, 0}});
    const double old[2] = {0.3, 0.3};
    meshes.SetTexCoord(m, 2, old);
    int obj = cam;
    meshes.ProjectTexCoords(m, obj, 0);
    EXPECT_EQ(obj, cam);
    double uv[2];
    meshes.GetTexCoord(m, 0, uv);
    EXPECT_DOUBLE_EQ(uv[0], 0.75);                  // x / depth = 0.5
    EXPECT_DOUBLE_EQ(uv[1], 0.5 + 1.5 * 0.25 / 2);  // -a y / depth = -0.375
    meshes.GetTexCoord(m, 1, uv);
    EXPECT_DOUBLE_EQ(uv[0], 0.5);
    EXPECT_DOUBLE_EQ(uv[1], 0.5);
    meshes.GetTexCoord(m, 2, uv);
    EXPECT_EQ(uv[0], 0.3);
    double lo[2], hi[2];
    meshes.GetTexCoordBounds(m, lo, hi);
    EXPECT_EQ(hi[0], 0.75);

    scene.SetI(1, tables::kShots, 0, 118);
    const int s = NewMesh("S", {{0, 0, -1}, {1, 0, 0}, {0, 1, -1}});
    meshes.ProjectTexCoords(s, obj, 0);
    const double expect[3][2] = {{0.5, 0.5}, {0.75, 0.5}, {0.5, 0.75}};
    for (int i = 0; i < 3; ++i) {
        meshes.GetTexCoord(s, i, uv);
        EXPECT_NEAR(uv[0], expect[i][0], 1e-15) << i;
        EXPECT_NEAR(uv[1], expect[i][1], 1e-15) << i;
    }
}

TEST_F(ProjectionTest, ProjectedBoundsSpanTheUndistortedImage) {
    const int empty = NewMesh("E");
    int obj = cam;
    double rect[4];
    meshes.GetProjectedBounds(empty, obj, 0, rect);
    EXPECT_EQ(rect[0], 1e30);
    EXPECT_EQ(rect[1], 1e30);
    EXPECT_EQ(rect[2], -1e30);
    EXPECT_EQ(rect[3], -1e30);
    const int m = NewMesh("P", {{1, 0.5, -2}, {-1, 0, -1}});
    meshes.GetProjectedBounds(m, obj, 0, rect);
    // tan(pi / 4) is one ulp short of 1.
    EXPECT_NEAR(rect[0], 0.0, 1e-15);
    EXPECT_NEAR(rect[2], 0.75, 1e-15);
    EXPECT_NEAR(rect[1], 0.5, 1e-15);
    EXPECT_NEAR(rect[3], 0.5 + 1.5 * 0.25 / 2, 1e-15);
}

}  // namespace
