// Drawing through the recording GL stand-in: index types, buffer layout, binding and refills.
#include "mesh/meshgl.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mesh/meshgeom.h"
#include "mesh/meshlists.h"
#include "platform/glstandin.h"
#include "scene/nodetree/nodetab.h"
#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

struct MeshGlTest : meshtest::MeshSceneTest {
    void SetUp() override {
        MeshSceneTest::SetUp();
        gl::ClearCalls();
        gl::SetMissingFunction(nullptr);
        // The buffer functions are looked up once and the outcome kept. Without this reset, a test
        // that hid a function would decide the outcome for the tests after it.
        ResetGlBufferFunctionsForTesting();
    }
    void TearDown() override {
        SetMeshGlBuffersAllowed(true);
        gl::SetMissingFunction(nullptr);
        ResetGlBufferFunctionsForTesting();
        MeshGeom::SetCitySizedModels(false);
        MeshSceneTest::TearDown();
    }
    // n vertices on a line with texture coordinates, one triangle.
    int Textured(int n) {
        std::vector<Vec3> v;
        for (int i = 0; i < n; ++i) v.push_back({double(i), 0, 0});
        const int m = NewMesh("tex", v, {Tri(0, 1, 2)});
        scene.SuspendUndo();
        for (int i = 0; i < n; ++i) {
            // The second coordinate equals the vertex index, so an entry copied to the wrong place
            // shows up.
            const double uv[2] = {0.5, double(i)};
            meshes.SetTexCoord(m, i, uv);
        }
        scene.ResumeUndo();
        return m;
    }
};

TEST(MeshGlLayout, PartsStartOn64ByteBoundaries) {
    struct {
        bool doubles, normals, tex, colors;
        int64_t normalOffset, texOffset, colorOffset, size;
    } cases[] = {
        {false, false, true, false, 0, 1216, 0, 2048},
        {true, false, true, false, 0, 2432, 0, 3264},
        {false, true, true, true, 1216, 2432, 3264, 3712},
    };
    for (const auto& c : cases) {
        MeshGlBuffer b;
        // For 100 vertices, float positions take 1200 bytes, rounded up to 1216; 800 bytes of
        // texture coordinates end at 2016, rounded to 2048. Double positions take 2400, rounded to
        // 2432. In the last case the colours take 400 bytes from 3264, and 3664 rounds to 3712. A
        // part that is absent has offset 0.
        LayOutMeshGlBuffer(100, c.doubles, c.normals, c.tex, c.colors, b);
        EXPECT_EQ(b.normalOffset, c.normalOffset);
        EXPECT_EQ(b.texOffset, c.texOffset);
        EXPECT_EQ(b.colorOffset, c.colorOffset);
        EXPECT_EQ(b.size, c.size);
    }
}

TEST_F(MeshGlTest, BuffersHoldTheVertexDataAndBindOnce) {
    for (bool doubles : {false, true}) {
        MeshGeom::SetCitySizedModels(doubles);
        const int m = Textured(100);
        MeshGlBufferList list(scene);
        MeshGeom* g = GetMeshGeom(scene, m, 0);
        list.Bind(g);
        const MeshGlBuffer* b = list.At(m);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->texOffset, doubles ? 2432 : 1216);
        const gl::Buffer* data = gl::FindBuffer(b->name);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->size, doubles ? 3264 : 2048);
        float uv[2];
        // Entry 7 of the texture part, at 8 bytes (two floats) per vertex.
        std::memcpy(uv, data->bytes.data() + b->texOffset + 8 * 7, 8);
        EXPECT_EQ(uv[0], 0.5f);
        EXPECT_EQ(uv[1], 7.0f);
        if (doubles) {
            double x;
            // Vertex 9 at a stride of 24 bytes; its x equals its index.
            std::memcpy(&x, data->bytes.data() + 24 * 9, 8);
            EXPECT_EQ(x, 9.0);
        }
        EXPECT_EQ(gl::BoundArrayBuffer(), b->name);
        // Neither a second Bind nor a direct BindBuffer may issue glBindBuffer again while that
        // buffer is the bound one.
        const int binds = gl::CountCalls("glBindBuffer");
        list.Bind(g);
        g->BindBuffer(list.At(m) ? const_cast<MeshGlBuffer*>(list.At(m)) : nullptr);
        EXPECT_EQ(gl::CountCalls("glBindBuffer"), binds);
        // Empties the record so that the two calls checked next come from UseBufferVertices alone.
        gl::ClearCalls();
        g->UseBufferVertices();
        ASSERT_EQ(gl::Calls().size(), 2u);
        // Components, type, stride and offset: the positions lie at the start of the buffer, 24
        // bytes apart as doubles or 12 as floats.
        EXPECT_EQ(gl::Calls()[1].args,
                  (std::vector<int64_t>{3, doubles ? gl::kDouble : gl::kFloat, doubles ? 24 : 12, 0}));
        // This flag makes the call unbind the buffer too, so that later drawing from client memory
        // is not read as buffer offsets.
        g->DisableArrays(MeshGeom::kBufferBound);
        EXPECT_EQ(gl::BoundArrayBuffer(), 0u);
        list.Drop(-1);
    }
}

TEST_F(MeshGlTest, ARebuiltGeometryIsUploadedAfresh) {
    const int m = Textured(10);
    MeshGlBufferList list(scene);
    list.Bind(GetMeshGeom(scene, m, 0));
    const uint32_t first = list.At(m)->name;
    const int live = gl::LiveBufferCount();
    // A new scale rebuilds the geometry, which makes the uploaded data out of date.
    meshes.SetScale(m, {2, 1, 1});
    MeshGeom* g = GetMeshGeom(scene, m, 0);
    list.Bind(g);
    ASSERT_NE(list.At(m), nullptr);
    EXPECT_NE(list.At(m)->name, first);
    EXPECT_EQ(gl::FindBuffer(first), nullptr);
    // The old buffer must be deleted when its replacement is made, or each rebuild would leave one
    // more alive.
    EXPECT_EQ(gl::LiveBufferCount(), live);
    float x;
    std::memcpy(&x, gl::FindBuffer(list.At(m)->name)->bytes.data() + 12 * 3, 4);
    // Vertex 3 lies at x = 3 and is scaled by 2; its position starts at byte 36.
    EXPECT_EQ(x, 6.0f);
    list.Drop(m);
    EXPECT_EQ(list.At(m), nullptr);
    EXPECT_EQ(gl::LiveBufferCount(), live - 1);
}

TEST_F(MeshGlTest, WithoutBufferObjectsNothingIsBound) {
    const int m = Textured(10);
    // Three separate causes are tried in turn: buffers not allowed, a GL function not found, and
    // no buffer name generated. Each must leave the mesh without a buffer.
    SetMeshGlBuffersAllowed(false);
    MeshGlBufferList list(scene);
    list.Bind(GetMeshGeom(scene, m, 0));
    EXPECT_EQ(list.At(m), nullptr);
    EXPECT_EQ(gl::CountCalls("glBindBuffer"), 0);
    SetMeshGlBuffersAllowed(true);
    gl::SetMissingFunction("glBufferSubData");
    list.Bind(GetMeshGeom(scene, m, 0));
    EXPECT_EQ(list.At(m), nullptr);
    gl::SetMissingFunction(nullptr);
    list.Bind(GetMeshGeom(scene, m, 0));
    EXPECT_EQ(list.At(m), nullptr);  // looked up once per process
    // Lets the lookup succeed this time, so that the failing name generation is what stops the
    // next Bind.
    ResetGlBufferFunctionsForTesting();
    gl::SetGenBuffersFails(true);
    list.Bind(GetMeshGeom(scene, m, 0));
    EXPECT_EQ(list.At(m), nullptr);
    // TearDown does not reset this switch, so it has to be put back here.
    gl::SetGenBuffersFails(false);
}

TEST_F(MeshGlTest, IndexTypesFollowTheVertexCount) {
    for (int n : {65536, 65537}) {
        const int m = NewMesh("big");
        std::vector<Vec3> v(static_cast<size_t>(n));
        const Vec3 zero;
        scene.SuspendUndo();
        meshlists::Replace(scene, m, meshattr::kVertices, DT_VEC, &zero, 24, v.data(), n);
        // Flags 3 make two of the three edges visible, hence the four line indices expected below.
        // The positions are all alike, which does not matter because only the calls are checked.
        meshes.SetFace(m, 0, Tri(0, 1, n - 1, 3));
        scene.ResumeUndo();
        gl::ClearCalls();
        MeshGeom* g = GetMeshGeom(scene, m, 0);
        g->DrawTriangles();
        g->DrawEdges();
        ASSERT_EQ(gl::Calls().size(), 2u);
        // The highest index is n - 1: 65535 still fits an unsigned short, 65536 does not. Edges
        // and triangles must agree on the type.
        const uint32_t type = n > 65536 ? gl::kUnsignedInt : gl::kUnsignedShort;
        EXPECT_EQ(gl::Calls()[0].args[0], gl::kTriangles);
        EXPECT_EQ(gl::Calls()[0].args[1], 3);
        EXPECT_EQ(gl::Calls()[0].args[2], type);
        EXPECT_EQ(gl::Calls()[1].args[0], gl::kLines);
        EXPECT_EQ(gl::Calls()[1].args[1], 4);
        EXPECT_EQ(gl::Calls()[1].args[2], type);
    }
}

}  // namespace
