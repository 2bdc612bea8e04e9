// The derived records: coincident rings, original and distinct maps, edges, and their life.
#include <gtest/gtest.h>

#include <set>

#include "mesh/meshscratchtags.h"
#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::MeshSceneTest;
using meshtest::Tri;

// FindScratch looks records up by tag, so the values are pinned here as literals.
TEST(MeshScratchTags, AreTheFourCharacterCodes) {
    EXPECT_EQ(meshscratch::kRepeatTag, 0x4D655270);
    EXPECT_EQ(meshscratch::kOriginalTag, 0x4D654F72);
    EXPECT_EQ(meshscratch::kUniqueTag, 0x4D65556E);
    EXPECT_EQ(meshscratch::kEdgeTag, 0x4D65456A);
}

// Three of the eleven vertices share one place, which leaves 11 - 2 = 9 distinct positions. Vertex
// 10 is only 1e-12 from vertex 1 and still counts as separate: positions are compared without a
// tolerance.
TEST_F(MeshSceneTest, CoincidentVerticesFormOneRingWithTheHighestAsRepresentative) {
    std::vector<Vec3> v(11);
    for (int i = 0; i < 11; ++i) v[size_t(i)] = {double(i), 0, 0};
    for (int i : {2, 5, 9}) v[size_t(i)] = {7, 7, 7};
    v[10] = {1 + 1e-12, 0, 0};  // beside vertex 1, not on it
    const int m = NewMesh("R", v);
    const int32_t* ring = nullptr;
    EXPECT_EQ(meshes.GetRepeats(m, &ring), 9);
    std::set<int> visited;
    // The ring is closed, so the walk ends on returning to its start. A vertex that shares its
    // place with no other holds -1, which must be tested before walking.
    for (int u = ring[2]; u != 2; u = ring[u]) visited.insert(u);
    EXPECT_EQ(visited, (std::set<int>{5, 9}));
    EXPECT_EQ(ring[1], -1);
    EXPECT_EQ(ring[10], -1);
    const int32_t* groups = meshes.GetRepeatGroups(m);
    // Two steps: the vertex gives its group number, and the group gives its representative vertex.
    EXPECT_EQ(meshes.GetRepeatRepresentatives(m)[groups[5]], 9);

    // Only vertex 5 is marked. Its partners 2 and 9 receive 1, vertex 5 keeps its 3, and vertex 0,
    // outside the ring, stays 0.
    int8_t marks[11] = {};
    marks[5] = 3;
    SpreadOverRepeats(ring, 11, marks, 2, 1);
    EXPECT_EQ(marks[2], 1);
    EXPECT_EQ(marks[9], 1);
    EXPECT_EQ(marks[5], 3);
    EXPECT_EQ(marks[0], 0);
}

TEST_F(MeshSceneTest, RecordsFollowTheCountsAndDropScratchRemovesAllFour) {
    const int m = NewMesh("D", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {Tri(0, 1, 2)});
    for (int i = 0; i < 3; ++i) scene.SetI(i, tables::kMeshes, m, meshattr::kOrigVertex, i);
    const int32_t* ring = meshes.GetRepeatRing(m);
    MeshIndexMaps maps;
    meshes.GetOriginalMaps(m, maps);
    meshes.GetUniqueMaps(m, maps);
    meshes.GetEdges(m, nullptr, false);
    for (const auto& h : meshscratch::kHomes)
        EXPECT_NE(scene.FindScratch(h.tag, tables::kMeshes, m, h.attribute), nullptr) << h.attribute;
    // A moved vertex keeps the record (and its answer): only counts are checked.
    meshes.SetVertex(m, 0, {5, 5, 5});
    // The same pointer shows that nothing was rebuilt, and the ring still joins 0 to 1 although
    // vertex 0 has moved away. Code that moves vertices and needs a fresh answer has to drop the
    // records first.
    EXPECT_EQ(meshes.GetRepeatRing(m), ring);
    EXPECT_EQ(meshes.GetRepeatRing(m)[0], 1);
    // A new vertex rebuilds it.
    meshes.SetVertex(m, 3, {9, 9, 9});
    // Writing at index 3, one past the end, adds a vertex. The four positions now differ, so the
    // rebuilt ring leaves vertex 0 alone.
    EXPECT_EQ(meshes.GetRepeats(m, &ring), 4);
    EXPECT_EQ(ring[0], -1);
    meshes.DropScratch(m);
    for (const auto& h : meshscratch::kHomes)
        EXPECT_EQ(scene.FindScratch(h.tag, tables::kMeshes, m, h.attribute), nullptr) << h.attribute;
    const int empty = NewMesh("Empty");
    // An empty mesh gives a count of 0, resets the caller's pointer to null and leaves no record
    // behind.
    EXPECT_EQ(meshes.GetRepeats(empty, &ring), 0);
    EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(meshes.GetOriginalMaps(empty, maps), 0);
    EXPECT_EQ(meshes.GetEdges(empty, nullptr, false), 0);
    EXPECT_EQ(scene.FindScratch(meshscratch::kRepeatTag, tables::kMeshes, empty, meshattr::kVertices), nullptr);
}

// Ids 2, 0, 2, -1 need an inverse of three places, the highest id plus one. Id 0 leads to vertex
// 1, id 1 is unused and gives -1, and id 2 leads to vertex 2, the later of its two holders. The
// texture list has three entries against four vertices, so its map is left out.
TEST_F(MeshSceneTest, OriginalMapsInvertCompleteListsOnly) {
    const int m = NewMesh("O", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    const int ids[4] = {2, 0, 2, -1};
    for (int i = 0; i < 4; ++i) scene.SetI(ids[i], tables::kMeshes, m, meshattr::kOrigVertex, i);
    for (int i = 0; i < 3; ++i) scene.SetI(i, tables::kMeshes, m, meshattr::kOrigTexCoord, i);
    MeshIndexMaps maps;
    EXPECT_EQ(meshes.GetOriginalMaps(m, maps), 4);
    ASSERT_EQ(maps.c0, 3);
    EXPECT_EQ(maps.positionInverse[0], 1);
    EXPECT_EQ(maps.positionInverse[1], -1);
    EXPECT_EQ(maps.positionInverse[2], 2);
    EXPECT_EQ(maps.positionIds[3], -1);
    EXPECT_EQ(maps.texIds, nullptr);
    EXPECT_EQ(maps.c2, 0);
}

TEST_F(MeshSceneTest, DistinctMapsNumberValuesInSortOrder) {
    const int m = NewMesh("U", {{0, 0, 1}, {0, 0, 0}, {0, 0, 1}, {5, 0, 0}});
    MeshIndexMaps maps;
    EXPECT_EQ(meshes.GetUniqueMaps(m, maps), 4);
    EXPECT_EQ(maps.c0, 3);
    // z first: (0,0,0) id 0, (5,0,0) id 1, (0,0,1) id 2.
    const int expect[4] = {2, 0, 2, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(maps.positionIds[i], expect[i]) << i;
    // Vertices 0 and 2 share id 2, and the inverse names the later one.
    EXPECT_EQ(maps.positionInverse[2], 2);
    EXPECT_EQ(maps.normalIds, nullptr);
}

TEST_F(MeshSceneTest, EdgesPairTheirFacesAndGiveUpOnThree) {
    // Faces 0 and 1 share 0-2 in opposite directions; 2 adds a third face on 0-1 with 0 and 3.
    const int m = NewMesh("E", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}},
                          {Tri(0, 1, 2), Tri(2, 3, 0), Tri(1, 0, 4), Tri(0, 1, 3, 1)});
    const MeshEdgeRec* edges = nullptr;
    const int n = meshes.GetEdges(m, &edges, false);
    MeshIndexMaps maps;
    meshes.GetUniqueMaps(m, maps);
    // Edges are stored by distinct position id with the smaller first, so vertex numbers have to
    // be translated and ordered before comparing.
    auto find = [&](int va, int vb) {
        int a = maps.positionIds[va], b = maps.positionIds[vb];
        if (a > b) std::swap(a, b);
        for (int i = 0; i < n; ++i)
            if (edges[i].a == a && edges[i].b == b) return edges[i];
        // A mark for not found that differs from -1, which is a real value in the face fields.
        return MeshEdgeRec{-9, -9, -9, -9};
    };
    const MeshEdgeRec shared = find(0, 2);
    // Either face may come first in the record, so the pair is checked without regard to order.
    EXPECT_EQ(std::min(shared.face0, shared.face1), 0);
    EXPECT_EQ(std::max(shared.face0, shared.face1), 1);
    const MeshEdgeRec crowded = find(0, 1);
    // Faces 0, 2 and 3 meet on this edge. It stays in the list, but with more than two faces it
    // names none.
    EXPECT_EQ(crowded.face0, -1);
    EXPECT_EQ(crowded.face1, -1);
    const MeshEdgeRec single = find(1, 4);
    EXPECT_EQ(single.face0, 2);
    EXPECT_EQ(single.face1, -1);
    // Face 3 shows only its first edge: 1-3 and 3-0 are not listed for it.
    EXPECT_EQ(find(1, 3).a, -9);
    // Faces 0 and 1 give five edges between them, face 2 adds 0-4 and 1-4, and face 3 adds nothing
    // new.
    EXPECT_EQ(n, 7);
}

}  // namespace
