// The cached drawable geometry: its currency, positions, normals, indices and bounds.
#include "mesh/meshgeom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "mesh/meshlists.h"
#include "mesh/vtxcache.h"
#include "scene/nodetree/nodetab.h"
#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"
#include "tests/support/tempfolder.h"

namespace {

using meshtest::Tri;

// About 0.00037, used as an absolute tolerance on values no larger than 1: a unit normal's z may
// read 0.9997 and still pass.
constexpr double kRsqrt = 1.5 / 4096;  // the estimate's relative error

struct MeshGeomTest : meshtest::MeshSceneTest {
    // A unit square of two triangles. The second has flags 0, so it adds no edges to the edge
    // indices.
    int Square() {
        return NewMesh("sq", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {Tri(0, 1, 2, 7), Tri(0, 2, 3, 0)});
    }
    void TearDown() override {
        // The switch is static and outlives the test. Resetting it here also covers a test that
        // stops early at a failed ASSERT.
        MeshGeom::SetCitySizedModels(false);
        MeshSceneTest::TearDown();
    }
};

TEST_F(MeshGeomTest, SlotsOutsideTheRowsGiveNothing) {
    const int m = Square();
    EXPECT_EQ(GetMeshGeom(scene, -1, 0), nullptr);
    EXPECT_EQ(GetMeshGeom(scene, m + 1, 0), nullptr);
    DropMeshGeom(scene, m + 1);
    DropMeshGeom(scene, -1);
    // The dropped out-of-range slots must not have disturbed the valid row.
    EXPECT_NE(GetMeshGeom(scene, m, 0), nullptr);
}

TEST_F(MeshGeomTest, RebuiltOnAScaleChangeNotOnAMovedVertex) {
    const int m = Square();
    MeshGeom* g = GetMeshGeom(scene, m, 10);
    const int64_t stamp = g->stamp;
    EXPECT_EQ(g->frame, -1);
    EXPECT_EQ(GetMeshGeom(scene, m, 20)->stamp, stamp);  // undeformed: one geometry for every frame
    // Builds the positions before the vertex moves, so the cached x stays 1 until the geometry is
    // dropped.
    g->Prepare(0);
    meshes.SetVertex(m, 1, {5, 0, 0});
    g = GetMeshGeom(scene, m, 20);
    EXPECT_EQ(g->stamp, stamp);
    EXPECT_EQ(g->GetPosition(1).x, 1.0);  // not seen until dropped
    DropMeshGeom(scene, m);
    g = GetMeshGeom(scene, m, 20);
    EXPECT_NE(g->stamp, stamp);
    g->Prepare(0);
    EXPECT_EQ(g->GetPosition(1).x, 5.0);
    const int64_t second = g->stamp;
    // Unlike a moved vertex, a new scale is noticed without a drop: x becomes 5 x 2 = 10 under a
    // new stamp.
    meshes.SetScale(m, {2, 1, 1});
    g = GetMeshGeom(scene, m, 20);
    EXPECT_NE(g->stamp, second);
    g->Prepare(0);
    EXPECT_EQ(g->GetPosition(1).x, 10.0);
    EXPECT_TRUE(g->posF);
    EXPECT_FALSE(g->posD);
}

TEST_F(MeshGeomTest, CitySizedModelsHoldDoubles) {
    MeshGeom::SetCitySizedModels(true);
    // Near 1e7 neighbouring floats are 1 apart, so the 0.125 survives only if the position is held
    // as a double.
    const int m = NewMesh("far", {{1e7 + 0.125, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {Tri(0, 1, 2)});
    MeshGeom* g = GetMeshGeom(scene, m, 0);
    g->Prepare(1);
    ASSERT_TRUE(g->posD);
    EXPECT_FALSE(g->posF);
    EXPECT_EQ(g->GetPosition(0).x, 1e7 + 0.125);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g->posD.Get()) % 64, 0u);
}

TEST_F(MeshGeomTest, IndexWidthFollowsTheVertexCount) {
    // With 65536 vertices the highest index is 65535, the last that fits 16 bits; one more vertex
    // needs index 65536.
    for (int n : {65536, 65537}) {
        const int m = NewMesh("big");
        std::vector<Vec3> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) v[size_t(i)] = {double(i), double(i % 7), 0};
        const Vec3 zero;
        scene.SuspendUndo();
        // Writes the whole list in one call, 24 bytes (three doubles) per vertex, in place of some
        // 65000 single ones.
        meshlists::Replace(scene, m, meshattr::kVertices, DT_VEC, &zero, 24, v.data(), n);
        meshes.SetFace(m, 0, Tri(0, n - 2, n - 1));
        scene.ResumeUndo();
        MeshGeom* g = GetMeshGeom(scene, m, 0);
        g->PrepareTriangleIndices();
        EXPECT_EQ(g->WideIndices(), n > 65536);
        if (g->WideIndices()) {
            ASSERT_TRUE(g->triIndex32);
            // This corner is 65536, which would wrap to 0 if cut to 16 bits.
            EXPECT_EQ(g->triIndex32[2], uint32_t(n - 1));
        } else {
            ASSERT_TRUE(g->triIndex16);
            EXPECT_EQ(g->triIndex16[2], uint16_t(n - 1));
        }
        // Neither multiple-of-64 padding nor its absence shows at 65536; 65537 leaves a remainder
        // of 1, so there the capacity must have been rounded up.
        EXPECT_EQ(g->vertexCap % 64, 0);
    }
}

TEST_F(MeshGeomTest, FaceNormalsCentresAndTheFacingTest) {
    // Triangle 2 is degenerate; vertex 4 is on no triangle.
    const int m = NewMesh("n", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {9, 9, 9}},
                          {Tri(0, 1, 2), Tri(0, 2, 3), Tri(0, 0, 1), Tri(0, 1, 77)});
    for (int flip : {0, 1}) {
        scene.SuspendUndo();
        scene.SetI(flip, tables::kMeshes, m, meshattr::kFlipNormals);
        scene.ResumeUndo();
        // Forces a fresh build, so the second pass cannot reuse normals made with the first pass's
        // flip value.
        DropMeshGeom(scene, m);
        MeshGeom* g = GetMeshGeom(scene, m, 0);
        g->PrepareFaceNormals();
        const float sign = flip ? -1.0f : 1.0f;
        // Normals and centres take three floats per triangle, so index 2 is the z of triangle 0.
        // Its centre is ((0 + 1 + 1) / 3, (0 + 0 + 1) / 3).
        EXPECT_NEAR(g->faceNormals[2], sign, kRsqrt);
        EXPECT_EQ(g->faceNormals[0], 0.0f);
        EXPECT_NEAR(g->faceCentres[0], 2.0f / 3, 1e-6);
        EXPECT_NEAR(g->faceCentres[1], 1.0f / 3, 1e-6);
        for (int k = 6; k < 12; ++k) EXPECT_EQ(g->faceNormals[k], 0.0f) << "degenerate and out-of-range faces";
        // The point lies above the square. Unflipped normals point towards it and set bits 0 and
        // 1; flipped ones point away and leave both clear.
        g->MarkFacesFacing({0.5, 0.5, 5});
        EXPECT_EQ(g->faceBits[0] & 3u, flip ? 0u : 3u);
        EXPECT_EQ(g->faceBits[0] & 4u, 4u);  // a zero normal counts as facing
        g->Prepare(1);
        EXPECT_NEAR(g->GetNormal(2).z, sign, kRsqrt);
        // Vertex 0: two unit normals and the degenerate face's zero one counted at two corners,
        // averaged without renormalising.
        EXPECT_NEAR(g->GetNormal(0).z, sign * 0.5, kRsqrt);
        // A vertex on no triangle gets +z as its normal, whichever way the flip is set.
        EXPECT_EQ(g->GetNormal(4).z, 1.0);
    }
}

TEST_F(MeshGeomTest, StoredNormalsTakeTheScaleCofactors) {
    struct {
        Vec3 normal, scale, want;
    } cases[] = {
        {{0.7071, 0.7071, 0}, {2, 1, 1}, {0.4472, 0.8944, 0}},
        {{0, 0, 1}, {2, 2, 0.5}, {0, 0, 1}},
        {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
    };
    // Each component is multiplied by the product of the other two scales and the result is
    // normalised. In the first case the factors are 1, 2, 2: (0.7071, 1.4142, 0) has length
    // 1.5811, giving (0.4472, 0.8944, 0). The zero normal must come out as zero, not as NaN from a
    // division by its length.
    for (const auto& c : cases) {
        const int m = NewMesh("s", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {Tri(0, 1, 2)});
        scene.SuspendUndo();
        meshes.SetScale(m, c.scale);
        for (int i = 0; i < 3; ++i) meshes.SetNormal(m, i, c.normal);
        scene.ResumeUndo();
        MeshGeom* g = GetMeshGeom(scene, m, 0);
        g->Prepare(1);
        const Vec3 n = g->GetNormal(1);
        EXPECT_NEAR(n.x, c.want.x, 1e-4);
        EXPECT_NEAR(n.y, c.want.y, 1e-4);
        EXPECT_NEAR(n.z, c.want.z, 1e-4);
    }
    // A vertex on no triangle keeps its stored normal, unscaled.
    const int m = NewMesh("lone", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 3, 3}}, {Tri(0, 1, 2)});
    scene.SuspendUndo();
    for (int i = 0; i < 4; ++i) meshes.SetNormal(m, i, {0, 1, 0});
    scene.SetI(1, tables::kMeshes, m, meshattr::kVertexCacheAxes);  // harmless without a file
    scene.ResumeUndo();
    MeshGeom* g = GetMeshGeom(scene, m, 0);
    // The axes setting alone does not make the mesh deformed: without a cache file the geometry
    // still serves every frame.
    ASSERT_EQ(g->frame, -1);
    g->Prepare(1);
    EXPECT_EQ(g->GetNormal(3).y, 1.0);
}

TEST_F(MeshGeomTest, EdgesFollowTheFlagsAndBoundsTheScale) {
    const int m = Square();
    meshes.SetScale(m, {2, 3, 1});
    MeshGeom* g = GetMeshGeom(scene, m, 0);
    g->PrepareEdgeIndices();
    // Only the first triangle has visible edges: 0-1, 1-2 and 2-0. The last pair sits at indices 4
    // and 5.
    EXPECT_EQ(g->edgeCount, 3);
    EXPECT_EQ(g->edgeIndex16[4], 2);
    EXPECT_EQ(g->edgeIndex16[5], 0);
    double b[6];
    g->GetBounds(b);
    // Entries 3 and 4 are the upper x and y, the square's 1 times the scales 2 and 3.
    EXPECT_EQ(b[3], 2.0);
    EXPECT_EQ(b[4], 3.0);
    const double r[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // n R turns +z to +z, +x to +y
    float* w = g->WorldFaceNormals(r);
    EXPECT_NEAR(w[2], 1.0f, kRsqrt);
    // The returned array belongs to the caller and must be released with free, not delete.
    std::free(w);
}

TEST_F(MeshGeomTest, VertexCachePositionsAndAFrameOfTheirOwn) {
    TempFolder folder("meshgeom");
    // A point cache of three points over two samples starting at frame 5: sample s holds (s, 0, 0), ...
    std::vector<uint8_t> b;
    auto put = [&](const void* p, size_t n) { b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
    // The literal has 11 characters; its terminating zero makes up the 12-byte signature.
    put("POINTCACHE2", 12);
    // Version 1 and the number of points. Start, rate and sample count follow, which makes a
    // 32-byte header before 12 bytes per point.
    const int32_t header[2] = {1, 3};
    put(header, 8);
    const float start = 5.0f, rate = 25.0f;
    put(&start, 4);
    put(&rate, 4);
    const int32_t samples = 2;
    put(&samples, 4);
    for (int s = 0; s < 2; ++s)
        for (int p = 0; p < 3; ++p) {
            const float xyz[3] = {float(s), float(p), 0};
            put(xyz, 12);
        }
    const std::string path = (folder / "anim.pc2").string();
    std::ofstream(path, std::ios::binary).write((const char*)b.data(), std::streamsize(b.size()));

    // The vertex list holds only sevens, so any position read back shows whether it came from the
    // file or from the list.
    const int m = NewMesh("anim", {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}, {Tri(0, 1, 2)});
    meshes.SetVertexCacheFile(m, path.c_str());
    meshes.SetVertexCacheOffset(m, 1);
    meshes.SetVertexCacheAxes(m, 0);
    MeshGeom* g = GetMeshGeom(scene, m, 5);
    EXPECT_EQ(g->frame, 5);
    EXPECT_TRUE(g->flags & MeshGeom::kVertexCache);
    g->Prepare(0);
    EXPECT_EQ(g->GetPosition(2).x, 1.0);  // frame 5 + offset 1: the second sample
    EXPECT_EQ(g->GetPosition(2).y, 2.0);
    const int64_t stamp = g->stamp;
    // Deformed geometry belongs to one frame, so another frame means a rebuild. Frame 3 + offset 1
    // = 4 lies before the start at 5, and the first sample is used.
    g = GetMeshGeom(scene, m, 3);
    EXPECT_NE(g->stamp, stamp);
    g->Prepare(0);
    EXPECT_EQ(g->GetPosition(2).x, 0.0);

    // A file that cannot be used gives way to the vertex list.
    meshes.SetVertexCacheFile(m, (folder / "missing.pc2").string().c_str());
    DropMeshGeom(scene, m);
    g = GetMeshGeom(scene, m, 3);
    g->Prepare(0);
    EXPECT_EQ(g->GetPosition(2).x, 7.0);
    EXPECT_FALSE(g->flags & MeshGeom::kVertexCache);
    // The frame is 3 and not -1 although the vertex list was used: a mesh that names a cache file
    // stays bound to a frame even when that file fails.
    EXPECT_EQ(g->frame, 3);
    // The registry is not owned by the scene, so its entries for this scene are purged before the
    // scene and the temporary folder go.
    GetVtxCacheRegistry().Purge(scene);
}

}  // namespace
