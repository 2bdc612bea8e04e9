// Re-filling the hole around a mesh's selected vertices.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "mesh/meshaccess.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

struct MeshRetriangulateTest : meshtest::MeshSceneTest {
    std::set<int> Corners(int m, int t) {
        const MeshFaceRec f = meshes.GetFace(m, t);
        return {f.v[0], f.v[1], f.v[2]};
    }
    std::vector<int> VertexSelection(int m) {
        std::vector<int> out;
        for (int i = 0; i < meshes.SelectedVertexCount(m); ++i) out.push_back(meshes.GetSelectedVertex(m, i));
        return out;
    }
};

TEST_F(MeshRetriangulateTest, TheRimOfTheSelectionIsTriangulatedAmongItself) {
    // A fan round the centre 4 of the unit square, and a face outside it.
    const int m = NewMesh("fan", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}, {2, 0, 0}},
                          {Tri(0, 1, 4), Tri(1, 2, 4), Tri(2, 3, 4), Tri(3, 0, 4), Tri(1, 5, 2, 3)});
    meshes.SelectVertex(m, 4);
    meshes.RetriangulateSelection(m, 0, Xform34{});
    ASSERT_EQ(meshes.FaceCount(m), 3);
    EXPECT_EQ(Corners(m, 0), (std::set<int>{1, 2, 5}));
    EXPECT_EQ(meshes.GetFace(m, 0).flags, 3);
    std::set<int> rim;
    for (int t = 1; t < 3; ++t) {
        EXPECT_EQ(meshes.GetFace(m, t).flags, 7);
        for (int v : Corners(m, t)) rim.insert(v);
    }
    EXPECT_EQ(rim, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(VertexSelection(m), (std::vector<int>{4}));
    EXPECT_EQ(meshes.SelectedFaceCount(m), 0);
}

TEST_F(MeshRetriangulateTest, WithoutARimTheRestOfTheMeshKeepsItsFaces) {
    // Every corner of the face touching the selection is selected: its face goes, nothing is
    // triangulated, and the other faces stay as they were.
    const int m = NewMesh("in", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 0, 0}, {4, 0, 0}, {3, 1, 0}, {9, 9, 0}},
                          {Tri(0, 1, 2), Tri(3, 4, 5, 1)});
    for (int v : {0, 1, 2}) meshes.SelectVertex(m, v);
    meshes.RetriangulateSelection(m, 0, Xform34{});
    ASSERT_EQ(meshes.FaceCount(m), 1);
    EXPECT_EQ(Corners(m, 0), (std::set<int>{3, 4, 5}));
    EXPECT_EQ(meshes.GetFace(m, 0).flags, 1);
    EXPECT_EQ(VertexSelection(m), (std::vector<int>{0, 1, 2}));

    // A selected vertex on no face: nothing changes and it is no longer selected.
    meshes.ClearVertexSelection(m);
    meshes.SelectVertex(m, 6);
    meshes.RetriangulateSelection(m, 0, Xform34{});
    ASSERT_EQ(meshes.FaceCount(m), 1);
    EXPECT_EQ(Corners(m, 0), (std::set<int>{3, 4, 5}));
    EXPECT_EQ(meshes.SelectedVertexCount(m), 0);
}

}  // namespace
