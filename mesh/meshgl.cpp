/*
 * Draws mesh geometry through OpenGL, with indices taken from client memory and vertex data
 * optionally held in buffer objects. MeshGlBufferList::Bind compares the stamp of a mesh's stored
 * buffer with that of its geometry, and when they differ has CreateGlBuffer lay out and upload a
 * new one. BindBuffer notes the bound buffer in the geometry's arrays mask and boundBuffer, which
 * UseBufferVertices and DisableArrays then go by. The buffer functions are looked up once and
 * shared by all geometries.
 */
#include "mesh/meshgl.h"

#include <atomic>

#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "platform/glstandin.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

// A failed lookup can leave some pointers set and others null, so callers check available or the
// one pointer they need.
struct GlBufferFunctions {
    int available = -1;  // -1 not looked up, 0 missing, 1 found
    gl::GenBuffersFn gen = nullptr;
    gl::DeleteBuffersFn del = nullptr;
    gl::BindBufferFn bind = nullptr;
    gl::BufferDataFn data = nullptr;
    gl::BufferSubDataFn subData = nullptr;
};

GlBufferFunctions& Fns() {
    static GlBufferFunctions fns;
    return fns;
}

// Consulted when a buffer is created; switching it off does not remove buffers that already exist.
std::atomic<bool> buffersAllowed{true};

// Rounds up to a multiple of 64: 120 becomes 128, and 128 stays 128.
int64_t Up64(int64_t n) { return (n + 63) / 64 * 64; }

// Must follow the same WideIndices test that picks the index array in the draw calls. With 65536
// vertices the highest index is 65535, which still fits in 16 bits.
uint32_t IndexType(const MeshGeom& g) { return g.WideIndices() ? gl::kUnsignedInt : gl::kUnsignedShort; }

}  // namespace

bool LoadGlBufferFunctions() {
    GlBufferFunctions& f = Fns();
    if (f.available != -1) return f.available == 1;
    // Marked missing first, and found only if all five functions are there. Either result is kept,
    // so later calls do not look again.
    f.available = 0;
    f.gen = reinterpret_cast<gl::GenBuffersFn>(gl::GetProcAddress("glGenBuffers"));
    f.del = reinterpret_cast<gl::DeleteBuffersFn>(gl::GetProcAddress("glDeleteBuffers"));
    f.bind = reinterpret_cast<gl::BindBufferFn>(gl::GetProcAddress("glBindBuffer"));
    f.data = reinterpret_cast<gl::BufferDataFn>(gl::GetProcAddress("glBufferData"));
    f.subData = reinterpret_cast<gl::BufferSubDataFn>(gl::GetProcAddress("glBufferSubData"));
    if (f.gen && f.del && f.bind && f.data && f.subData) f.available = 1;
    return f.available == 1;
}

void ResetGlBufferFunctionsForTesting() { Fns() = GlBufferFunctions{}; }
void SetMeshGlBuffersAllowed(bool allowed) { buffersAllowed.store(allowed); }

void MeshGlBuffer::Release() {
    if (name != 0 && Fns().del) Fns().del(1, &name);
    // With the name back at 0 a second Release does nothing.
    name = 0;
}

// Positions start at offset 0 and each part present begins at the next multiple of 64; an absent
// part gets offset 0. Ten float vertices with normals and texture coordinates take 120 bytes of
// positions, normals at 128, texture coordinates at 256, and 384 bytes in all.
void LayOutMeshGlBuffer(int32_t n, bool doubles, bool normals, bool tex, bool colors, MeshGlBuffer& out) {
    int64_t end = int64_t(n) * (doubles ? 24 : 12);
    auto part = [&](bool present, int64_t bytes, int64_t& offset) {
        offset = 0;
        if (!present) return;
        offset = Up64(end);
        end = offset + int64_t(n) * bytes;
    };
    part(normals, 12, out.normalOffset);
    part(tex, 8, out.texOffset);
    part(colors, 4, out.colorOffset);
    out.size = Up64(end);
}

void MeshGeom::DrawTriangles() {
    PrepareTriangleIndices();
    gl::DrawElements(gl::kTriangles, 3 * triCount, IndexType(*this),
                     WideIndices() ? static_cast<const void*>(triIndex32.Get()) : triIndex16.Get());
}

void MeshGeom::DrawEdges() {
    PrepareEdgeIndices();
    gl::DrawElements(gl::kLines, 2 * edgeCount, IndexType(*this),
                     WideIndices() ? static_cast<const void*>(edgeIndex32.Get()) : edgeIndex16.Get());
}

// The caller owns the returned buffer. Prepare has to run before the layout, which uses the vertex
// count and the position format.
MeshGlBuffer* MeshGeom::CreateGlBuffer() {
    if (!buffersAllowed.load() || !LoadGlBufferFunctions()) return nullptr;
    const GlBufferFunctions& f = Fns();
    const int kM = tables::kMeshes;
    const bool hasNormals = scene.Count(kM, mesh, meshattr::kNormals) > 0;
    const bool hasTex = scene.Count(kM, mesh, meshattr::kTexCoords) > 0;
    const bool hasColors = scene.Count(kM, mesh, meshattr::kVertexColors) > 0;
    Prepare(hasNormals ? 1 : 0);
    auto b = std::make_unique<MeshGlBuffer>();
    LayOutMeshGlBuffer(vertexCount, flags & kDoubles, hasNormals, hasTex, hasColors, *b);
    b->stamp = stamp;
    f.gen(1, &b->name);
    if (b->name == 0) return nullptr;
    f.bind(gl::kArrayBuffer, b->name);
    // Reserves the whole size without data; the parts are then copied to their offsets.
    f.data(gl::kArrayBuffer, b->size, nullptr, gl::kStaticDraw);
    if (flags & kDoubles)
        f.subData(gl::kArrayBuffer, 0, int64_t(vertexCount) * 24, posD.Get());
    else
        f.subData(gl::kArrayBuffer, 0, int64_t(vertexCount) * 12, posF.Get());
    if (hasNormals) f.subData(gl::kArrayBuffer, b->normalOffset, int64_t(vertexCount) * 12, normals.Get());
    if (hasTex) {
        PrepareTexCoords();
        f.subData(gl::kArrayBuffer, b->texOffset, int64_t(vertexCount) * 8, texCoords.Get());
    }
    if (hasColors) {
        PrepareColors();
        f.subData(gl::kArrayBuffer, b->colorOffset, int64_t(vertexCount) * 4, colors.Get());
    }
    // Left bound, the buffer would make later array pointers count as offsets into it instead of
    // client memory addresses.
    f.bind(gl::kArrayBuffer, 0);
    return b.release();
}

void MeshGeom::BindBuffer(MeshGlBuffer* b) {
    if ((arrays & kBufferBound) && boundBuffer == b) return;
    if (arrays & kBufferBound) {
        if (Fns().bind) Fns().bind(gl::kArrayBuffer, 0);
        arrays &= ~kBufferBound;
        boundBuffer = nullptr;
    }
    // With a null buffer, or one without a name, the geometry simply stays unbound.
    if (b && b->name != 0 && Fns().bind) {
        Fns().bind(gl::kArrayBuffer, b->name);
        arrays |= kBufferBound;
        boundBuffer = b;
    }
}

void MeshGeom::UseBufferVertices() {
    // The null pointers below mean offset 0 of the bound buffer, so they make sense only while one
    // is bound.
    if (!(arrays & kBufferBound)) return;
    gl::EnableClientState(gl::kVertexArray);
    if (flags & kDoubles)
        gl::VertexPointer(3, gl::kDouble, 24, nullptr);
    else
        gl::VertexPointer(3, gl::kFloat, 12, nullptr);
}

void MeshGeom::DisableArrays(uint32_t mask) {
    const uint32_t m = mask & arrays;
    if (m & kVertexArray) gl::DisableClientState(gl::kVertexArray);
    if (m & kNormalArray) gl::DisableClientState(gl::kNormalArray);
    if (m & kTexCoordArray) gl::DisableClientState(gl::kTextureCoordArray);
    if (m & kColorArray) gl::DisableClientState(gl::kColorArray);
    if ((m & kBufferBound) && boundBuffer) {
        if (Fns().bind) Fns().bind(gl::kArrayBuffer, 0);
        boundBuffer = nullptr;
    }
    arrays &= ~m;
}

void MeshGlBufferList::Bind(MeshGeom* g) {
    if (!g) return;
    const int count = MeshAccess(scene_).Count();
    if (g->mesh < 0 || g->mesh >= count) {
        g->UseBufferVertices();
        return;
    }
    // Resized before the slot reference is taken, since resizing may move the slots. Buffers of
    // rows past the new count are released.
    slots_.resize(size_t(count));
    auto& slot = slots_[size_t(g->mesh)];
    if (slot && slot->stamp == g->stamp) {
        g->BindBuffer(slot.get());
        return;
    }
    if (g->boundBuffer == slot.get()) g->BindBuffer(nullptr);  // the old buffer goes away
    // If creation fails the slot is left null, nothing is bound, and the next call tries again.
    slot.reset(g->CreateGlBuffer());
    g->BindBuffer(slot.get());
}

// An index outside the slots drops the buffers of all meshes, not none.
void MeshGlBufferList::Drop(int mesh) {
    if (mesh < 0 || size_t(mesh) >= slots_.size()) {
        slots_.clear();
        return;
    }
    slots_[size_t(mesh)].reset();
}
