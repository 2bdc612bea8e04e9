// A mesh's vertex and face selections, and the deletions that keep the per-vertex lists, the
// faces, the links and the parent object's subset in step.
#include <gtest/gtest.h>

#include <vector>

#include "mesh/meshedit.h"
#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

struct MeshEditTest : meshtest::MeshSceneTest {
    // Returns a stored list of row m whole and in its stored order, so one comparison checks both
    // content and ordering.
    std::vector<int> Ints(int m, int a) {
        std::vector<int> out;
        for (int i = 0; i < scene.Count(tables::kMeshes, m, a); ++i)
            out.push_back(scene.GetI(tables::kMeshes, m, a, i));
        return out;
    }
    // A strip of n vertices along x, no faces.
    int Strip(int n) {
        std::vector<Vec3> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) v[size_t(i)] = {double(i), 0, 0};
        return NewMesh("strip", v);
    }
};

TEST_F(MeshEditTest, SelectionsStayAscendingAndMatchTheirFlags) {
    const int m =
        NewMesh("m", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {Tri(0, 1, 2), Tri(1, 3, 2), Tri(0, 1, 3)});
    // Picked in the order 3, 0, 2 but expected as 0, 2, 3: a new entry goes to its sorted place,
    // not to the end.
    for (int v : {3, 0, 2}) meshes.SelectVertex(m, v);
    EXPECT_EQ(Ints(m, meshattr::kSelectedVertices), (std::vector<int>{0, 2, 3}));
    const int units = scene.pending.Count();
    meshes.SelectVertex(m, 2);
    EXPECT_EQ(scene.pending.Count(), units) << "selecting a selected vertex records nothing";
    EXPECT_TRUE(meshes.IsVertexSelected(m, 3));
    EXPECT_FALSE(meshes.IsVertexSelected(m, 1));
    // Index 40 lies past the four vertices and has to read as unselected.
    EXPECT_FALSE(meshes.IsVertexSelected(m, 40));
    // Only face 1 has all three corners selected.
    EXPECT_EQ(meshes.SelectFacesOfSelectedVertices(m), 0);
    // Vertex 1 is a corner of all three faces, so with 0, 2 and 3 selected no face was complete;
    // adding it takes the result from 0 to 3.
    meshes.SelectVertex(m, 1);
    meshes.ClearFaceSelection(m);
    EXPECT_EQ(meshes.SelectFacesOfSelectedVertices(m), 3);
    meshes.ClearVertexSelection(m);
    EXPECT_EQ(meshes.SelectedVertexCount(m), 0);
    // Asked vertex by vertex as well as by count, because clearing has to keep the list and the
    // per-vertex answers in step.
    for (int v = 0; v < 4; ++v) EXPECT_FALSE(meshes.IsVertexSelected(m, v));
    meshes.SetAttr21(m, 4);
    EXPECT_EQ(meshes.GetAttr21(m), 4);
    EXPECT_EQ(meshes.GetAttr22(m), -1);
}

TEST_F(MeshEditTest, DeletingFacesRenumbersTheFaceSelection) {
    std::vector<MeshFaceRec> faces;
    // Each face carries its starting index in flags, so after a deletion the flags tell which
    // faces survived and in what order.
    for (int t = 0; t < 8; ++t) faces.push_back(Tri(0, 1, 2, t));
    const int m = NewMesh("m", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, faces);
    for (int t : {7, 1, 3}) meshes.SelectFace(m, t);
    meshes.DeleteFace(m, 3);
    // Of the selection 1, 3, 7 the deleted 3 drops out, 7 moves down to 6, and 1, being below the
    // gap, stays.
    EXPECT_EQ(Ints(m, meshattr::kSelectedFaces), (std::vector<int>{1, 6}));
    EXPECT_EQ(meshes.FaceCount(m), 7);
    EXPECT_TRUE(meshes.IsFaceSelected(m, 6));
    EXPECT_EQ(meshes.GetFace(m, 3).flags, 4);

    // The selection 1, 6 now stands for the faces that started as 1 and 7. With 3 already gone, 0,
    // 2, 4, 5 and 6 remain.
    meshes.DeleteSelectedFaces(m);
    ASSERT_EQ(meshes.FaceCount(m), 5);
    std::vector<int> left;
    for (int t = 0; t < 5; ++t) left.push_back(meshes.GetFace(m, t).flags);
    EXPECT_EQ(left, (std::vector<int>{0, 2, 4, 5, 6}));
    EXPECT_EQ(meshes.SelectedFaceCount(m), 0);
    // With an empty selection the call must return without recording anything to undo.
    const int units = scene.pending.Count();
    meshes.DeleteSelectedFaces(m);
    EXPECT_EQ(scene.pending.Count(), units);
}

TEST_F(MeshEditTest, FewRemovalsGoOneByOneManyInBulk) {
    struct {
        int n, removed;
        bool bulk;
    } cases[] = {{100, 5, false}, {100, 10, true}, {20000, 5, true}};
    // The share removed does not decide alone: 5 of 100 go one by one, while 5 of 20000, a far
    // smaller share, go in bulk.
    for (const auto& c : cases) {
        const int m = Strip(c.n);
        // A texture-coordinate list that stops halfway and an original-index list that is not
        // one per vertex: they show which path ran.
        scene.SuspendUndo();
        const double uv[2] = {0.5, 0.5};
        for (int i = 0; i < c.n / 2; ++i) meshes.SetTexCoord(m, i, uv);
        meshes.SetOrigVertexIndex(m, 0, 0);
        // The vertices to delete are the last ones, beyond the half-length texture list.
        // One-by-one deletion therefore finds nothing to take from that list and leaves it at 50,
        // while the bulk path rewrites it to the new vertex count: 50 becomes 90, and 10000
        // becomes 19995.
        for (int v = c.n - c.removed; v < c.n; ++v) meshes.SelectVertex(m, v);
        scene.ResumeUndo();
        meshes.DeleteSelectedVertices(m);
        EXPECT_EQ(meshes.VertexCount(m), c.n - c.removed) << c.n;
        EXPECT_EQ(scene.Count(tables::kMeshes, m, meshattr::kTexCoords), c.bulk ? c.n - c.removed : c.n / 2) << c.n;
        // Holds on both paths: a list that is not one per vertex is left as it is.
        EXPECT_EQ(scene.Count(tables::kMeshes, m, meshattr::kOrigVertex), 1);
        EXPECT_EQ(meshes.SelectedVertexCount(m), 0);
    }
}

TEST_F(MeshEditTest, DeletingVerticesRenumbersFacesLinksAndTheParentsSubset) {
    const int obj = NewObject(0);
    const int t = NewTracker(cam), u = NewTracker(cam);
    // Vertex 2 is on no face; face 2 names a vertex the mesh does not have.
    const int m = NewMesh("m", {{0, 0, 0}, {1, 0, 0}, {9, 9, 9}, {0, 1, 0}, {1, 1, 0}},
                          {Tri(0, 1, 3), Tri(1, 4, 3), Tri(0, 1, 99)});
    meshes.SetParentObject(m, obj);
    // One flag per vertex: the parent's subset starts as vertices 1, 2 and 4.
    const uint8_t flags[5] = {0, 1, 1, 0, 1};
    scene.SetVertexSubset(obj, m, flags, nullptr);
    meshes.LinkVertex(m, 2, t);
    meshes.LinkVertex(m, 4, u);
    // Vertex 0 survives the deletion, so an empty selection afterwards shows that it was cleared
    // and not merely renumbered.
    meshes.SelectVertex(m, 0);

    // Only vertex 2 is unused. The old indices 0, 1, 3, 4 become 0, 1, 2, 3, and every list
    // holding vertex indices has to follow the same mapping.
    meshes.DeleteUnusedVertices(m);
    EXPECT_EQ(meshes.VertexCount(m), 4);
    EXPECT_EQ(meshes.GetVertex(m, 2).y, 1.0);
    EXPECT_EQ(meshes.GetFace(m, 1).v[1], 3);
    // The corner 99 has no new index and becomes -1; the face itself stays.
    EXPECT_EQ(meshes.GetFace(m, 2).v[2], -1);
    EXPECT_EQ(meshes.SelectedVertexCount(m), 0);
    // The link on vertex 2 goes with its vertex; the one on vertex 4 now names 3.
    ASSERT_EQ(meshes.GetLinkCount(m), 1);
    MeshTrackerLink link;
    meshes.GetLink(m, 0, link);
    EXPECT_EQ(link.vertex, 3);
    EXPECT_EQ(link.tracker, u);
    // The subset 1, 2, 4 loses 2 and renumbers 4 to 3.
    ASSERT_EQ(scene.GetSubsetVertexCount(obj), 2);
    EXPECT_EQ(scene.GetSubsetVertex(obj, 0), 1);
    EXPECT_EQ(scene.GetSubsetVertex(obj, 1), 3);

    // Nothing unused: no list changes, but both selections are cleared.
    meshes.SelectVertex(m, 1);
    meshes.SelectFace(m, 0);
    meshes.DeleteUnusedVertices(m);
    EXPECT_EQ(meshes.VertexCount(m), 4);
    EXPECT_EQ(meshes.SelectedVertexCount(m), 0);
    EXPECT_EQ(meshes.SelectedFaceCount(m), 0);

    // Nothing selected: nothing changes, the face selection included.
    meshes.SelectFace(m, 1);
    const int units = scene.pending.Count();
    meshes.DeleteSelectedVertices(m);
    EXPECT_EQ(scene.pending.Count(), units);
    meshes.ClearFaceSelection(m);

    // Deleting selected vertices takes their faces along.
    meshes.SelectVertex(m, 3);
    // Face 1 is now (1, 3, 2) and loses a corner, and face 2 already has the corner -1. Both go,
    // which leaves (0, 1, 2); the remaining link was on vertex 3 and goes too.
    meshes.DeleteSelectedVertices(m);
    EXPECT_EQ(meshes.VertexCount(m), 3);
    EXPECT_EQ(meshes.FaceCount(m), 1);
    EXPECT_EQ(meshes.GetLinkCount(m), 0);

    // Without faces every vertex goes.
    const int bare = Strip(3);
    // Gives the mesh a second per-vertex list, which has to end up empty together with the
    // vertices.
    meshes.SetNormal(bare, 2, {0, 0, 1});
    meshes.DeleteUnusedVertices(bare);
    EXPECT_EQ(meshes.VertexCount(bare), 0);
    EXPECT_EQ(scene.Count(tables::kMeshes, bare, meshattr::kNormals), 0);
}

TEST_F(MeshEditTest, CompactingFillsWhatALaterListLacks) {
    const int m = Strip(4);
    // Indexed by old vertex, giving the new index or -1 for a dropped one: x = 1, 2, 3 move to 0,
    // 1, 2. The new length 5 leaves entries 3 and 4 without a source, so they take the zero
    // default.
    const int32_t table[4] = {-1, 0, 1, 2};
    CompactMeshList(table, 4, scene, m, meshattr::kVertices, 5);
    ASSERT_EQ(meshes.VertexCount(m), 5);
    EXPECT_EQ(meshes.GetVertex(m, 0).x, 1.0);
    EXPECT_EQ(meshes.GetVertex(m, 2).x, 3.0);
    EXPECT_EQ(meshes.GetVertex(m, 4).x, 0.0);
    // One vertex: deleted from each present list only.
    meshes.DeleteVertex(m, 0);
    EXPECT_EQ(meshes.VertexCount(m), 4);
    // Before this deletion the x values were 1, 2, 3, 0, 0, so the old entry 1 is now first.
    EXPECT_EQ(meshes.GetVertex(m, 0).x, 2.0);
}

}  // namespace
