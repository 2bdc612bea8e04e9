// Quads recovered from triangle pairs, the half-edge list and the geodesic falloff.
#include <gtest/gtest.h>

#include <vector>

#include "mesh/meshaccess.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

struct MeshTopologyTest : meshtest::MeshSceneTest {};

std::vector<int> Flat(const std::vector<MeshFaceRec>& faces) {
    std::vector<int> out;
    for (const MeshFaceRec& f : faces) out.insert(out.end(), {f.flags, f.v[0], f.v[1], f.v[2]});
    return out;
}

TEST_F(MeshTopologyTest, PairsWithAHiddenDiagonalBecomeQuads) {
    const std::vector<Vec3> v(9);
    struct {
        std::vector<MeshFaceRec> faces;
        std::vector<int> expected;
    } cases[] = {
        // (A, B, C) and (C, D, A) with C-A hidden in both: the quad from C.
        {{Tri(0, 1, 2, 3), Tri(2, 3, 0, 3)}, {~1, 2, 3, 0}},
        // The same pair with the first triangle's corners turned (its hidden edge v1-v2).
        {{Tri(1, 2, 0, 5), Tri(2, 3, 0, 3)}, {~1, 2, 3, 0}},
        // A lone triangle with v0-v1 hidden is only turned; a visible one stays as it is.
        {{Tri(4, 5, 6, 6), Tri(6, 7, 8)}, {6, 5, 6, 4, 7, 6, 7, 8}},
        // Both running the same way along the diagonal: no pair.
        {{Tri(0, 1, 2, 3), Tri(0, 3, 2, 3)}, {3, 0, 1, 2, 3, 0, 3, 2}},
    };
    for (const auto& c : cases) {
        const int m = NewMesh("q", v, c.faces);
        std::vector<MeshFaceRec> out;
        meshes.RecoverQuads(m, out);
        EXPECT_EQ(Flat(out), c.expected);
    }
}

TEST_F(MeshTopologyTest, HalfEdgesPairTheFacesOfAnEdge) {
    // Edge 0-1 is shared by three triangles; edge 1-2 of the first is hidden.
    const int m = NewMesh("h", std::vector<Vec3>(5), {Tri(0, 1, 2, 5), Tri(1, 0, 3), Tri(0, 1, 4)});
    std::vector<int32_t> first;
    std::vector<MeshHalfEdge> edges;
    meshes.BuildHalfEdges(m, false, first, edges);
    auto records = [&](int from, int to) {
        std::vector<std::pair<int, int>> out;
        for (const MeshHalfEdge& e : edges)
            if (e.from == from && e.to == to) out.push_back({e.face, e.other});
        return out;
    };
    using P = std::vector<std::pair<int, int>>;
    EXPECT_EQ(records(0, 1), (P{{2, 1}, {0, -1}}));
    EXPECT_EQ(records(1, 0), (P{{2, 1}, {0, -1}}));
    EXPECT_EQ(records(1, 2), (P{{0, -1}}));
    ASSERT_EQ(edges.size(), 16u);
    EXPECT_EQ(first, (std::vector<int32_t>{0, 5, 10, 12, 14}));
    for (size_t i = 1; i < edges.size(); ++i)
        EXPECT_TRUE(edges[i - 1].from < edges[i].from ||
                    (edges[i - 1].from == edges[i].from && edges[i - 1].to <= edges[i].to));

    meshes.BuildHalfEdges(m, true, first, edges);
    EXPECT_TRUE(records(1, 2).empty());
    EXPECT_EQ(records(2, 0), (P{{0, -1}}));

    // Through a remap table: vertices 3 and 4 become one, vertex 2 lies outside the count.
    const int32_t remap[5] = {0, 1, 7, 2, 2};
    meshes.BuildHalfEdges(m, false, first, edges, 3, remap);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(records(0, 2), (P{{2, 1}}));
    EXPECT_EQ(records(0, 1), (P{{2, 1}}));
}

TEST_F(MeshTopologyTest, FalloffRunsAlongTheEdgesAndAcrossSeams) {
    // Two triangles joined only by the coincident vertices 1 and 3, scaled by 2 in x: the seam
    // lies 0.5 from the seed, vertex 4 one unit (r/2) away; 2 and 5 are far off.
    const int m = NewMesh("g", {{0, 0, 0}, {0.25, 0, 0}, {0, 5, 0}, {0.25, 0, 0}, {0.5, 0, 0}, {0.25, 5, 0}, {9, 9, 9}},
                          {Tri(0, 1, 2), Tri(3, 4, 5)});
    meshes.SetScale(m, {2, 1, 1});
    const uint8_t seeds[7] = {1, 0, 0, 0, 0, 0, 0};
    float w[7];
    meshes.GeodesicFalloff(m, seeds, 2.0, w);
    EXPECT_EQ(std::vector<float>(w, w + 7), (std::vector<float>{1, 0.75f, 0, 0.75f, 0.5f, 0, 0}));

    const uint8_t none[7] = {};
    meshes.GeodesicFalloff(m, none, 2.0, w);
    EXPECT_EQ(std::vector<float>(w, w + 7), std::vector<float>(7, 0.0f));
}

}  // namespace
