// Splitting selected faces around their centres and selected edges at their midpoints.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "mesh/meshaccess.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

// Small meshes are built, split and compared with the expected records number by number. Each test
// selects vertices or faces, runs one of the two splits and reads back vertices, faces and
// selections, plus normals, texture coordinates and colours where they matter. Comparison is exact
// and in stored order, so the expected values also fix where records go: the first piece of a
// split face stays in its slot and the other pieces go to the end of the list.
struct MeshSubdivideTest : meshtest::MeshSceneTest {
    // The two selection getters share one signature, so a pointer to member lets a single loop
    // read either list in its stored order.
    std::vector<int> Ints(int count, int (MeshAccess::*get)(int, int) const, int m) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i) out.push_back((meshes.*get)(m, i));
        return out;
    }
    std::vector<int> VertexSelection(int m) {
        return Ints(meshes.SelectedVertexCount(m), &MeshAccess::GetSelectedVertex, m);
    }
    std::vector<int> FaceSelection(int m) { return Ints(meshes.SelectedFaceCount(m), &MeshAccess::GetSelectedFace, m); }
    // Corners are compared position by position, so the same triangle starting from another corner
    // fails. Bit k of the flags stands for the edge from corner k to the next, and a cleared bit
    // hides it: 5 hides v1-v2.
    void ExpectFace(int m, int t, MeshFaceRec want) {
        const MeshFaceRec f = meshes.GetFace(m, t);
        EXPECT_EQ(f.flags, want.flags) << "face " << t;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f.v[k], want.v[k]) << "face " << t << " corner " << k;
    }
    void ExpectVec(const Vec3& got, const Vec3& want) {
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.z, want.z);
    }
    void WithLists(int m, const std::vector<Vec3>& normals, const std::vector<std::array<double, 2>>& uv,
                   const std::vector<int>& colors) {
        for (size_t v = 0; v < normals.size(); ++v) meshes.SetNormal(m, int(v), normals[v]);
        for (size_t v = 0; v < uv.size(); ++v) meshes.SetTexCoord(m, int(v), uv[v].data());
        for (size_t v = 0; v < colors.size(); ++v) meshes.SetVertexColor(m, int(v), colors[v]);
    }
};

TEST_F(MeshSubdivideTest, ASelectedFaceSplitsInThreeAroundItsCentroid) {
    const int m = NewMesh("f", {{0, 0, 0}, {3, 0, 0}, {0, 3, 3}, {3, 3, 0}}, {Tri(0, 1, 2, 5), Tri(1, 3, 2)});
    WithLists(m, {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
              {int(0xff000000), int(0xff010203), 0x00020406, 0});
    meshes.SelectFace(m, 0);
    meshes.SelectVertex(m, 0);
    meshes.SelectVertex(m, 1);

    EXPECT_EQ(meshes.SplitSelectedFaces(m), 1);
    ASSERT_EQ(meshes.VertexCount(m), 5);
    ExpectVec(meshes.GetVertex(m, 4), Vec3{3, 3, 3} * 0.3333333333333333);
    ASSERT_EQ(meshes.FaceCount(m), 4);
    // Face 0 keeps its slot with edge 0-1, and the pieces over 1-2 and 2-0 are appended, so face 1
    // keeps its index. The flags of 5 are not inherited: the pieces come out with 7, every edge
    // visible.
    ExpectFace(m, 0, Tri(0, 1, 4));
    ExpectFace(m, 1, Tri(1, 3, 2));
    ExpectFace(m, 2, Tri(1, 2, 4));
    ExpectFace(m, 3, Tri(2, 0, 4));
    // Earlier vertex selections stay; the faces with three selected corners are selected.
    EXPECT_EQ(VertexSelection(m), (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(FaceSelection(m), (std::vector<int>{0}));

    // The corner normals sum to (1, 0, 2), of length sqrt(5), and the new normal is that sum
    // normalised.
    const Vec3 n = meshes.GetNormal(m, 4);
    EXPECT_DOUBLE_EQ(n.x, 1 / std::sqrt(5.0));
    EXPECT_DOUBLE_EQ(n.z, 2 / std::sqrt(5.0));
    double uv[2];
    meshes.GetTexCoord(m, 4, uv);
    EXPECT_EQ(uv[0], 0.3333333333333333);
    EXPECT_EQ(uv[1], 0.3333333333333333);
    // Channel means (0+1+2)/3 = 1, (0+2+4)/3 = 2, (0+3+6)/3 = 3; the top byte is dropped.
    EXPECT_EQ(meshes.GetVertexColor(m, 4), 0x010203);
    EXPECT_EQ(meshes.VertexColorCount(m), 5);
}

TEST_F(MeshSubdivideTest, NoSelectedFaceAddsNothingAndReselectsFromTheVertices) {
    const int m = NewMesh("n", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {Tri(0, 1, 2), Tri(1, 3, 2)});
    for (int v : {1, 2, 3}) meshes.SelectVertex(m, v);
    // With nothing to split the call still rebuilds the face selection, and it returns the number
    // of faces then selected. Face 1 has corners 1, 3 and 2, all selected, while face 0 has the
    // unselected vertex 0.
    EXPECT_EQ(meshes.SplitSelectedFaces(m), 1);
    EXPECT_EQ(meshes.VertexCount(m), 4);
    EXPECT_EQ(meshes.FaceCount(m), 2);
    EXPECT_EQ(FaceSelection(m), (std::vector<int>{1}));

    // Without normals, texture coordinates or colours the new vertex gets none.
    meshes.ClearFaceSelection(m);
    meshes.SelectFace(m, 0);
    EXPECT_EQ(meshes.SplitSelectedFaces(m), 2);
    EXPECT_EQ(meshes.VertexCount(m), 5);
    EXPECT_FALSE(meshes.HasNormals(m));
    EXPECT_FALSE(meshes.HasTexCoords(m));
    EXPECT_EQ(meshes.VertexColorCount(m), 0);
}

TEST_F(MeshSubdivideTest, SelectedEdgesSplitAtSharedMidpoints) {
    // Face 0 has three selected corners (cut in four); face 1 two (cut in two along the shared
    // edge 1-2); face 2 one (left alone).
    const int m = NewMesh("e", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {4, 0, 0}},
                          {Tri(0, 1, 2), Tri(2, 1, 3), Tri(1, 4, 3, 3)});
    WithLists(m, {{0, 0, 0}, {0, 0, 0}, {0, 3, 0}, {0, 0, 1}, {0, 0, 1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}},
              {int(0xff000000), int(0xff000001), 3, 0, 0});
    for (int v : {0, 1, 2}) meshes.SelectVertex(m, v);

    meshes.SubdivideSelectedEdges(m);
    ASSERT_EQ(meshes.VertexCount(m), 8);
    ExpectVec(meshes.GetVertex(m, 5), {1, 0, 0});
    ExpectVec(meshes.GetVertex(m, 6), {1, 1, 0});
    ExpectVec(meshes.GetVertex(m, 7), {0, 1, 0});
    ASSERT_EQ(meshes.FaceCount(m), 7);
    ExpectFace(m, 0, Tri(0, 5, 7));
    // The cut from 6 to 3 is hidden in both halves: bit 1 of (2, 6, 3) here and bit 2 of (6, 1, 3)
    // at the end of the list. Vertex 6 serves both faces of edge 1-2, so no crack opens there.
    ExpectFace(m, 1, Tri(2, 6, 3, 7 & ~2));
    ExpectFace(m, 2, Tri(1, 4, 3, 3));
    ExpectFace(m, 3, Tri(5, 1, 6));
    ExpectFace(m, 4, Tri(7, 6, 2));
    ExpectFace(m, 5, Tri(6, 7, 5));
    ExpectFace(m, 6, Tri(6, 1, 3, 7 & ~4));
    EXPECT_EQ(VertexSelection(m), (std::vector<int>{0, 1, 2, 5, 6, 7}));
    EXPECT_EQ(FaceSelection(m), (std::vector<int>{0, 3, 4, 5}));

    // Normals: a zero sum stays zero; (0,0,0)+(0,3,0) is normalised.
    ExpectVec(meshes.GetNormal(m, 5), {0, 0, 0});
    ExpectVec(meshes.GetNormal(m, 6), {0, 1, 0});
    double uv[2];
    meshes.GetTexCoord(m, 6, uv);
    EXPECT_EQ(uv[0], 0.5);
    EXPECT_EQ(uv[1], 0.5);
    // 0 and 1 give 0 (the tie goes to even), 0 and 3 give 2, 1 and 3 give 2; no top byte.
    EXPECT_EQ(meshes.GetVertexColor(m, 5), 0);
    EXPECT_EQ(meshes.GetVertexColor(m, 7), 2);
    EXPECT_EQ(meshes.GetVertexColor(m, 6), 2);
}

TEST_F(MeshSubdivideTest, TwoSelectedCornersCutEachRotationInTwo) {
    // The new vertex is 3 in each case, and the cut runs from it to the unselected corner. For
    // corners 1 and 2 that is 3-0: the last edge of (0, 1, 3), so bit 2 is cleared, and the first
    // edge of (0, 3, 2), so bit 0 is.
    struct Case {
        int a, b;  // the selected corners of face {7, 0, 1, 2}
        MeshFaceRec face, appended;
    } cases[] = {
        {0, 1, Tri(0, 3, 2, 7 & ~2), Tri(3, 1, 2, 7 & ~4)},
        {1, 2, Tri(0, 1, 3, 7 & ~4), Tri(0, 3, 2, 7 & ~1)},
        {2, 0, Tri(3, 1, 2, 7 & ~1), Tri(0, 1, 3, 7 & ~2)},
    };
    for (const Case& c : cases) {
        const int m = NewMesh("r", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {Tri(0, 1, 2)});
        meshes.SelectVertex(m, c.a);
        meshes.SelectVertex(m, c.b);
        meshes.SubdivideSelectedEdges(m);
        ASSERT_EQ(meshes.FaceCount(m), 2);
        ExpectFace(m, 0, c.face);
        ExpectFace(m, 1, c.appended);
        EXPECT_EQ(meshes.VertexCount(m), 4);
    }
}

}  // namespace
