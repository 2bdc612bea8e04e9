// Replacing a mesh under an object hierarchy, and renumbering the objects' subsets after
// vertices were deleted.
#include "mesh/meshreplace.h"

#include <gtest/gtest.h>

#include <vector>

#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

// A root object with a child below it, and a mesh of four vertices on the root. The mesh is raised
// by 3 in y and scaled by 2, so a test can see whether a replacement takes over the placement.
struct ReplaceTest : meshtest::MeshSceneTest {
    void SetUp() override {
        MeshSceneTest::SetUp();
        root = NewObject(0);
        child = NewObject(0);
        scene.SuspendUndo();
        scene.SetHierParent(child, root);
        scene.ResumeUndo();
        // Two triangles over the unit square, the diagonal 0-2.
        old = NewMesh("old", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {Tri(0, 1, 2), Tri(0, 2, 3)});
        meshes.SetParentObject(old, root);
        Xform34 x;
        x.T[1] = 3;
        meshes.SetXform(old, x);
        meshes.SetScale(old, {2, 2, 2});
    }
    // Turns a short list of vertices into the per-vertex arrays that SetVertexSubset takes. Each
    // index must be below the mesh's vertex count, and weights, if given, must run parallel to
    // vertices. An empty list passes null, which makes a subset without weights.
    void Subset(int o, int mesh, const std::vector<int>& vertices, const std::vector<float>& weights = {}) {
        const int n = meshes.VertexCount(mesh);
        std::vector<uint8_t> flags(size_t(n), 0);
        std::vector<float> w(size_t(n), 0.0f);
        for (size_t i = 0; i < vertices.size(); ++i) {
            flags[size_t(vertices[i])] = 1;
            if (!weights.empty()) w[size_t(vertices[i])] = weights[i];
        }
        scene.SetVertexSubset(o, mesh, flags.data(), weights.empty() ? nullptr : w.data());
    }
    void List137(int o, const std::vector<int>& items) {
        scene.ResetList137(o);
        for (size_t i = 0; i < items.size(); ++i) scene.SetList137Item(o, int(i), items[i]);
    }
    // Reads the subset back as vertex and weight pairs. A subset without weights reads as 1.0
    // throughout, so the two kinds look alike here and only GetSubsetWeightCount tells them apart.
    std::vector<std::pair<int, float>> Held(int o) {
        std::vector<std::pair<int, float>> out;
        for (int k = 0; k < scene.GetSubsetVertexCount(o); ++k)
            out.push_back(
                {scene.GetSubsetVertex(o, k), scene.GetSubsetWeightCount(o) > 0 ? scene.GetSubsetWeight(o, k) : 1.0f});
        return out;
    }
    std::vector<int> Items137(int o) {
        std::vector<int> out;
        for (int i = 0; i < scene.GetList137Count(o); ++i) out.push_back(scene.GetList137Item(o, i));
        return out;
    }
    int root = -1, child = -1, old = -1;
};

using Pairs = std::vector<std::pair<int, float>>;

TEST_F(ReplaceTest, AnIdenticalCopyKeepsEverything) {
    Subset(child, old, {1, 2}, {0.25f, 0.5f});
    // Of these, 9 is no vertex of the four and is dropped, and the rest come back in ascending
    // order as {1, 2}.
    List137(child, {2, 9, 1});
    const int copy = NewMesh("copy", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {Tri(0, 1, 2), Tri(0, 2, 3)});
    meshes.ReplaceMesh(old, copy, 0);
    EXPECT_EQ(Held(child), (Pairs{{1, 0.25f}, {2, 0.5f}}));
    EXPECT_EQ(Items137(child), (std::vector<int>{1, 2}));
    // The rebuild gave the root the rest.
    EXPECT_EQ(Held(root), (Pairs{{0, 1.0f}, {1, 0.75f}, {2, 0.5f}, {3, 1.0f}}));
    EXPECT_EQ(meshes.GetParentObject(copy), root);
    // The replaced mesh is only taken off the object; it stays in the scene.
    EXPECT_EQ(meshes.GetParentObject(old), -1);
    EXPECT_EQ(meshes.GetXform(copy).T[1], 3.0);
    EXPECT_EQ(meshes.GetScale(copy).x, 2.0);
    // Replacing a mesh by itself does nothing.
    meshes.ReplaceMesh(copy, copy, 0);
    EXPECT_EQ(meshes.GetParentObject(copy), root);
}

// New vertex 0 matches exactly and keeps 0.2. Vertex 1 lies midway between weights 0.2 and 0.6 and
// gets 0.4. Vertex 2 is 1 above the surface, far beyond 0.01, and leaves the subset. Vertex 3 is
// 0.001 off and takes the 1.0 found there.
TEST_F(ReplaceTest, NewVerticesOnTheSurfaceTakeInterpolatedWeights) {
    Subset(child, old, {0, 1, 2, 3}, {0.2f, 0.6f, 1.0f, 1.0f});
    // Old vertex 1 has no exact counterpart, as new vertex 1 sits elsewhere on the edge, so only 0
    // survives.
    List137(child, {0, 1});
    // Vertex 1 halfway along edge 0-1; vertex 2 beyond the tolerance; vertex 3 a moved copy
    // of old vertex 3 within the tolerance.
    const int edited = NewMesh("edited", {{0, 0, 0}, {0.5, 0, 0}, {0.5, 0.5, 1}, {0, 1, 0.001}}, {Tri(0, 1, 2)});
    meshes.ReplaceMesh(old, edited, 0.01);
    const Pairs held = Held(child);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0], (std::pair{0, 0.2f}));
    EXPECT_EQ(held[1].first, 1);
    EXPECT_NEAR(held[1].second, 0.4f, 1e-6);
    EXPECT_EQ(held[2].first, 3);
    EXPECT_NEAR(held[2].second, 1.0f, 1e-6);
    // Only exact matches carry list 137.
    EXPECT_EQ(Items137(child), (std::vector<int>{0}));
}

// The longest side of the bounds is 4, and 0.005 x 4 = 0.02. New vertex 2 is 0.01 above the middle
// of edge 0-1, so it is accepted only if that tolerance is really used.
TEST_F(ReplaceTest, TheDefaultToleranceIsAShareOfTheLongestSide) {
    EXPECT_DOUBLE_EQ(GetPrefs().GetDouble(320), 0.005);
    meshes.SetBounds(old, MeshBounds{{0, 0, 0}, {1, 4, 2}});
    // Weights that all come out 1 give a subset without weights.
    Subset(child, old, {0, 1});
    const int copy = NewMesh("copy", {{0, 0, 0}, {1, 0, 0}, {0.5, 0, 0.01}}, {Tri(0, 1, 2)});
    // A tolerance of 0 asks for the default, which Run writes into the job.
    ReplaceMeshJob job(scene, old, copy, 0);
    EXPECT_DOUBLE_EQ(job.DefaultTolerance(), 0.02);
    job.Run();
    EXPECT_DOUBLE_EQ(job.tolerance, 0.02);
    EXPECT_EQ(Held(child), (Pairs{{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}));
    EXPECT_EQ(scene.GetSubsetWeightCount(child), 0);
}

// The table gives the new index for each old one, or -1 for a deleted vertex. Vertex 4 becomes 3
// and takes its weight 0.75 along, while vertex 3 loses its place and its 0.25. In list 137 the
// entries -1 and 7 lie outside the table and go too.
TEST_F(ReplaceTest, RemappingDropsDeletedVerticesAndMovesTheRest) {
    const int m = NewMesh("five", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    meshes.SetParentObject(m, root);
    Subset(root, m, {1, 3, 4}, {0.5f, 0.25f, 0.75f});
    Subset(child, m, {3});
    List137(root, {3, -1, 4, 7});
    // Deleting vertex 3 of five: the mesh has four now.
    scene.SuspendUndo();
    scene.DeleteAt(1, tables::kMeshes, m, meshattr::kVertices, 3);
    scene.ResumeUndo();
    // Sized by the count before the deletion, because the subsets still hold old indices.
    const int32_t table[5] = {0, 1, 2, -1, 3};
    RemapObjectVertexSubsets(scene, root, m, table, 5);
    EXPECT_EQ(Held(root), (Pairs{{1, 0.5f}, {3, 0.75f}}));
    EXPECT_EQ(Items137(root), (std::vector<int>{3}));
    // The call names only the root, yet the child below it is renumbered as well, and its one
    // vertex was the deleted one.
    EXPECT_EQ(Held(child), Pairs{});
}

TEST_F(ReplaceTest, TheExactMatchGivesTheSameOnAnyNumberOfWorkers) {
    std::vector<Vec3> a(3000), b(2500);
    // Positions repeat on purpose: i and i + 85 agree in x and y, so 0 and 85 both lie at the
    // origin. The choice among equal old vertices must not depend on the number of workers.
    for (size_t i = 0; i < a.size(); ++i) a[i] = {double(i % 17), double(i % 5), double(i / 100)};
    for (size_t i = 0; i < b.size(); ++i) b[i] = {double((i * 7) % 19), double(i % 5), double(i / 90)};
    const int ma = NewMesh("a", a), mb = NewMesh("b", b);
    ReplaceMeshJob serial(scene, ma, mb, 1);
    serial.Run();
    int exact = 0;
    for (const ReplaceMatch& m : serial.matches) exact += m.state >= 0;
    // Makes sure the comparison below covers plenty of real matches and not just unset entries.
    EXPECT_GT(exact, 100);
    // The servers are never freed: their workers are never stopped.
    for (int workers : {1, 3, 8}) {
        ReplaceMeshJob job(scene, ma, mb, 1);
        // The task is run alone here, so the results must be sized and unset by hand, and the
        // order and positions borrowed from the finished serial job.
        job.matches.assign(b.size(), ReplaceMatch{});
        job.order = serial.order;
        job.oldPositions = serial.oldPositions;
        job.newPositions = serial.newPositions;
        ReplaceSameVertexTask task(job);
        (new ParallelServer(workers))->Execute(task, 0, int(b.size()), 256);
        for (size_t k = 0; k < b.size(); ++k) {
            // The full run also fills in vertices without an exact match, with negative states.
            // This task leaves those unset, so they are compared as kUnset.
            const int32_t want = serial.matches[k].state >= 0 ? serial.matches[k].state : ReplaceMatch::kUnset;
            ASSERT_EQ(job.matches[k].state, want) << workers << " " << k;
        }
    }
}

}  // namespace
