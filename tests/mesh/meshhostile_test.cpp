// Rows from users' files: stored vertex, original and tracker indices outside their tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::MeshSceneTest;
using meshtest::Tri;

struct HostileRowTest : MeshSceneTest {
    void SetUp() override {
        MeshSceneTest::SetUp();
        // Three vertices; faces naming -1 and 5; links to vertex 7 and tracker 40.
        m = NewMesh("Hostile", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                    {Tri(0, 1, 2), Tri(-1, 1, 2), Tri(0, 5, 1), MeshFaceRec{}});
        t = NewTracker(cam);
        scene.SetSolution(t, {1, 2, 3}, 1);
        // Only this link names an existing vertex and an existing tracker. The second has a vertex
        // past the list, the third both a vertex and a tracker past theirs.
        meshes.SetLink(m, 0, {0, 1, t});
        meshes.SetLink(m, 1, {0, 7, t});
        meshes.SetLink(m, 2, {0, 8, 40});
        MeshTriLink tri;
        tri.tracker = t, tri.shot = 0, tri.v[0] = 0, tri.v[1] = 1, tri.v[2] = 9;
        meshes.SetTriLink(m, 0, tri);
    }
    int m = -1, t = -1;
};

TEST_F(HostileRowTest, FacesOutsideTheVertexListAreSkipped) {
    meshes.ComputeVertexNormals(m);
    // Only face 0 counts: every vertex gets its unit normal (0, 0, 1).
    for (int v = 0; v < 3; ++v) EXPECT_EQ(meshes.GetNormal(m, v).z, 1.0) << v;
    EXPECT_EQ(scene.Count(tables::kMeshes, m, meshattr::kNormals), 3);
    // Receives one normal per face. A skipped face must leave a zero vector in its slot, so the
    // slots still match the face numbers.
    std::vector<Vec3> faces(4);
    meshes.ComputeVertexNormals(m, nullptr, nullptr, faces.data());
    EXPECT_EQ(faces[1].Length(), 0.0);
    meshes.ClearNormals(m);
    Vec3 n;
    // With the stored normals cleared, the normal is worked out from the faces; an index past the
    // vertices gives 0.
    EXPECT_EQ(meshes.GetVertexNormal(m, 1, n), 1);
    EXPECT_EQ(n.z, 1.0);
    EXPECT_EQ(meshes.GetVertexNormal(m, 5, n), 0);
    const MeshEdgeRec* edges = nullptr;
    // These are the three edges of face 0; the faces with bad corners add none.
    EXPECT_EQ(meshes.GetEdges(m, &edges, false), 3);
}

TEST_F(HostileRowTest, LinksOutsideTheListsAreSkippedOrDropped) {
    // Vertex 1 moves to its tracker's solved point (1, 2, 3). The links to 7 and 8 must not
    // lengthen the vertex list.
    meshes.SnapLinkedVertices(m, -1, -1);
    EXPECT_EQ(meshes.GetVertex(m, 1).y, 2.0);
    EXPECT_EQ(meshes.VertexCount(m), 3);
    // A table shorter than the stored vertex indices: those links go.
    const int keep[3] = {0, 1, 2};
    // The table keeps vertices 0 to 2 in place. 7 and 8 lie past its end, so two links go, and the
    // triangle link goes whole because of its one corner 9.
    meshes.RemapLinkVertices(m, keep, 3);
    EXPECT_EQ(meshes.GetLinkCount(m), 1);
    EXPECT_EQ(meshes.GetTriLinkCount(m), 0);
    // This link has a good vertex, so it is the tracker table, too short for 40, that removes it.
    meshes.SetLink(m, 1, {0, 2, 40});
    const int trackers[1] = {0};
    meshes.RemapLinkTrackers(trackers, 1);
    EXPECT_EQ(meshes.GetLinkCount(m), 1);
}

TEST_F(HostileRowTest, OriginalListsOutOfReasonAreAbsentAndLargeEntriesStay) {
    const struct {
        int entries[3];
        bool present;
        int count;
    } kCases[] = {
        {{0, 2147483647, 1}, false, 0},  // 2^31 originals
        {{0, -2, 1}, false, 0},          // below -1
        {{0, 67108864, 1}, false, 0},    // count 2^26 + 1
        {{0, 67108863, 1}, true, 67108864},
        {{4, -1, 9}, true, 10},  // past the vertex count: vertex deletion keeps the originals
    };
    for (const auto& c : kCases) {
        for (int i = 0; i < 3; ++i) scene.SetI(c.entries[i], tables::kMeshes, m, meshattr::kOrigVertex, i);
        MeshIndexMaps maps;
        EXPECT_EQ(meshes.GetOriginalMaps(m, maps), 3);
        EXPECT_EQ(maps.positionIds != nullptr, c.present) << c.entries[1];
        // The count is the largest entry plus one: 67108863 gives 2^26, the highest accepted here,
        // and 9 gives 10.
        EXPECT_EQ(maps.c0, c.count) << c.entries[1];
        if (c.present) {
            // The inverse leads from an original index back to the vertex that holds it, here
            // vertex 2.
            EXPECT_EQ(maps.positionInverse[c.entries[2]], 2);
        }
        // Discards the maps made for these entries, so the next case is worked out from its own.
        meshes.DropScratch(m);
    }
}

TEST_F(HostileRowTest, NaNPositionsSortAndNeverCoincide) {
    const double nan = std::nan("");
    // NaN compares false with everything, itself included, so a plain less-than gives a sort no
    // consistent order.
    meshes.SetVertex(m, 0, {nan, 0, 0});
    meshes.SetVertex(m, 1, {nan, 0, 0});
    meshes.SetVertex(m, 2, {-0.0, 1, 0});
    meshes.SetVertex(m, 3, {0.0, 1, 0});
    const int32_t* ring = nullptr;
    // Both NaN vertices stand alone, marked -1 in the ring, while -0.0 and 0.0 compare equal and
    // join vertices 2 and 3.
    EXPECT_EQ(meshes.GetRepeats(m, &ring), 3);
    EXPECT_EQ(ring[0], -1);
    EXPECT_EQ(ring[2], 3);
}

TEST_F(HostileRowTest, KeyedColoursOutOfRangePackWithoutOverflow) {
    meshes.SetKeyedColor(m, 0, {1e300, std::nan(""), 2.0});
    // 2.0 x 255 = 510 keeps its low byte 254; the others have none to give.
    EXPECT_EQ(meshes.GetKeyedColorPacked(m, 0), 254 << 16);
}

TEST_F(HostileRowTest, StrokeAndLinkNumbersAtTheEndsOfTheRangeStayDefined) {
    MeshPaintStroke wide;
    wide.count = INT32_MIN;
    meshes.SetStroke(m, 0, wide);
    MeshPaintStroke later;
    // 2^30 + INT32_MAX does not fit an int32, nor does the negated INT32_MIN of the first stroke,
    // so arithmetic on these fields has to avoid signed overflow.
    later.first = 1 << 30;
    later.count = INT32_MAX;
    meshes.SetStroke(m, 1, later);
    const double uv[2] = {0, 0};
    EXPECT_EQ(meshes.AddStrokePoint(m, uv), 1);
    meshes.DeleteStroke(m, 0);
    EXPECT_EQ(meshes.GetStrokeCount(m), 1);
    // Adding 1 to INT32_MAX would overflow, which is undefined for signed integers.
    meshes.SetLink(m, 0, {INT32_MAX, 1, INT32_MAX});
    meshes.OffsetLinks(m, 1, 1);
    meshes.DeleteShotLinks(INT32_MAX, m);
    // Only an upper bound: the point is that the calls finish and add no links, not which ones
    // survive.
    EXPECT_LE(meshes.GetLinkCount(m), 3);
}

}  // namespace
