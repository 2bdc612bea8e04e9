// Delaunay triangles over a mesh's vertices seen from a viewpoint.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "mesh/meshaccess.h"
#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

struct MeshTriangulateTest : meshtest::MeshSceneTest {
    std::vector<MeshFaceRec> Faces(int m) {
        std::vector<MeshFaceRec> out;
        for (int t = 0; t < meshes.FaceCount(m); ++t) out.push_back(meshes.GetFace(m, t));
        return out;
    }
    // Twice the signed area of face f in the x-y plane.
    double Area2(int m, const MeshFaceRec& f) {
        const Vec3 a = meshes.GetVertex(m, f.v[0]), b = meshes.GetVertex(m, f.v[1]), c = meshes.GetVertex(m, f.v[2]);
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    }
    void Select(int m, std::vector<int> vertices) {
        for (size_t i = 0; i < vertices.size(); ++i) {
            scene.SetI(vertices[i], tables::kMeshes, m, meshattr::kSelectedVertices, int(i));
            scene.SetI(1, tables::kMeshes, m, meshattr::kVertexSelected, vertices[i]);
        }
    }
};

TEST_F(MeshTriangulateTest, TheUnitSquareBecomesTwoVisibleCounterClockwiseFaces) {
    // The near-copy of vertex 0 sorts right after it and is left out.
    const int m = NewMesh("sq", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 5e-6, 0}}, {Tri(0, 1, 4, 3)});
    meshes.Triangulate(m, 0, Xform34{});
    const std::vector<MeshFaceRec> faces = Faces(m);
    ASSERT_EQ(faces.size(), 2u);
    std::set<int> used;
    double area = 0;
    for (const MeshFaceRec& f : faces) {
        EXPECT_EQ(f.flags, 7);
        EXPECT_GT(Area2(m, f), 0);
        area += Area2(m, f) / 2;
        used.insert(f.v, f.v + 3);
    }
    EXPECT_EQ(area, 1.0);
    EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3}));

    // Seen from behind (turned half about y) the winding follows the view's frame.
    Xform34 back = Xform34::FromAnglesZXY(0, 3.141592653589793, 0);
    meshes.Triangulate(m, 0, back);
    for (const MeshFaceRec& f : Faces(m)) EXPECT_LT(Area2(m, f), 0);
}

// A pair in the middle of the unit square, apart by just over or under 1e-5 of the extent:
// the later one is triangulated only when it lies farther than that from the one before it.
TEST_F(MeshTriangulateTest, ANeighbourJustBeyondTheThinningDistanceIsKept) {
    const struct {
        double apart;
        size_t faces;
    } cases[] = {{1.1e-5, 6}, {0.9e-5, 4}};
    for (const auto& c : cases) {
        const int m =
            NewMesh("sq", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}, {0.5, 0.5 + c.apart, 0}});
        meshes.Triangulate(m, 0, Xform34{});
        const std::vector<MeshFaceRec> faces = Faces(m);
        EXPECT_EQ(faces.size(), c.faces) << c.apart;
        std::set<int> used;
        for (const MeshFaceRec& f : faces) used.insert(f.v, f.v + 3);
        EXPECT_EQ(used.count(5), c.faces == 6 ? 1u : 0u) << c.apart;
    }
}

TEST_F(MeshTriangulateTest, ASelectionAddsFacesOverItsVerticesOnly) {
    const int m = NewMesh("s", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {Tri(0, 1, 2)});
    Select(m, {3, 4, 5});
    meshes.Triangulate(m, 0, Xform34{});
    const std::vector<MeshFaceRec> faces = Faces(m);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].v[0], 0);
    EXPECT_EQ(std::set<int>(faces[1].v, faces[1].v + 3), (std::set<int>{3, 4, 5}));

    const int empty = NewMesh("e", {}, {Tri(0, 1, 2)});
    meshes.Triangulate(empty, 0, Xform34{});
    EXPECT_EQ(meshes.FaceCount(empty), 0);
}

TEST_F(MeshTriangulateTest, ScatteredPointsGetEmptyCircumcircles) {
    std::vector<Vec3> v;
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24);
    };
    for (int i = 0; i < 60; ++i) v.push_back({next(), next(), next()});
    const int m = NewMesh("r", v);
    meshes.Triangulate(m, 0, Xform34{});
    const std::vector<MeshFaceRec> faces = Faces(m);
    ASSERT_GT(faces.size(), 60u);
    std::set<int> used;
    for (const MeshFaceRec& f : faces) {
        EXPECT_GT(Area2(m, f), 0);
        used.insert(f.v, f.v + 3);
        const Vec3 a = v[size_t(f.v[0])], b = v[size_t(f.v[1])], c = v[size_t(f.v[2])];
        for (int i = 0; i < 60; ++i) {
            if (i == f.v[0] || i == f.v[1] || i == f.v[2]) continue;
            // The in-circle determinant: positive when point i lies inside the circle.
            const double ax = a.x - v[size_t(i)].x, ay = a.y - v[size_t(i)].y;
            const double bx = b.x - v[size_t(i)].x, by = b.y - v[size_t(i)].y;
            const double cx = c.x - v[size_t(i)].x, cy = c.y - v[size_t(i)].y;
            const double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                               (cx * cx + cy * cy) * (ax * by - bx * ay);
            EXPECT_LE(det, 1e-12) << "vertex " << i;
        }
    }
    EXPECT_EQ(used.size(), 60u);
}

}  // namespace
