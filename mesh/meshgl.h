#pragma once
// A mesh's vertex data in one OpenGL buffer object per mesh and drawing context: positions at
// 0, then normals, texture coordinates and colours, each part starting on a multiple of 64
// bytes. A buffer is refilled when its mesh's geometry was rebuilt (a new stamp).

#include <cstdint>
#include <memory>
#include <vector>

class MeshGeom;
class QuaScene;

class MeshGlBuffer {
public:
    MeshGlBuffer() = default;
    ~MeshGlBuffer() { Release(); }
    MeshGlBuffer(const MeshGlBuffer&) = delete;
    MeshGlBuffer& operator=(const MeshGlBuffer&) = delete;

    // Deletes the buffer object.
    void Release();

    int64_t stamp = 0;
    uint32_t name = 0;
    int64_t normalOffset = 0;  // 0: part absent
    int64_t texOffset = 0;
    int64_t colorOffset = 0;
    int64_t size = 0;
};

// The buffer layout of a geometry: the offsets and total of the parts present.
void LayOutMeshGlBuffer(int32_t vertexCount, bool doubles, bool normals, bool tex, bool colors, MeshGlBuffer& out);

// The buffers of one drawing context, one slot per mesh row.
class MeshGlBufferList {
public:
    explicit MeshGlBufferList(QuaScene& scene) : scene_(scene) {}
    // Binds the up-to-date buffer of g's mesh, creating or refilling it.
    void Bind(MeshGeom* g);
    // Releases that mesh's buffer; an index outside the list releases every one.
    void Drop(int mesh);
    const MeshGlBuffer* At(int mesh) const {
        return mesh >= 0 && size_t(mesh) < slots_.size() ? slots_[size_t(mesh)].get() : nullptr;
    }

private:
    QuaScene& scene_;
    std::vector<std::unique_ptr<MeshGlBuffer>> slots_;
};

// Looks the buffer functions up once; whether all five were found.
bool LoadGlBufferFunctions();
// Forgets the lookup so that the next one runs again (the stand-in's missing names change).
void ResetGlBufferFunctionsForTesting();
// The enableVBO preference (213): buffer objects allowed; on by default.
void SetMeshGlBuffersAllowed(bool allowed);
