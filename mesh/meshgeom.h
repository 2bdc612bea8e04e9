#pragma once
// The cached drawable geometry of one mesh at a frame: positions in mesh space times the mesh
// scale (doubles or floats), vertex and face normals, face centres, texture coordinates,
// colours, triangle and edge indices and bounds. The scene keeps one per mesh row; the arrays
// are built on first use and kept until the geometry is rebuilt. One thread at a time.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/vec3.h"

class MeshGlBuffer;
class QuaScene;

// A zeroed 64-byte-aligned array of n elements (n a multiple of 64 in use here).
template <class T>
class MeshGeomArray {
public:
    MeshGeomArray() = default;
    ~MeshGeomArray() { std::free(p_); }
    MeshGeomArray(const MeshGeomArray&) = delete;
    MeshGeomArray& operator=(const MeshGeomArray&) = delete;
    void Allocate(int64_t n);
    void Release() {
        std::free(p_);
        p_ = nullptr;
    }
    T* Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T& operator[](int64_t i) const { return p_[i]; }

private:
    T* p_ = nullptr;
};

class MeshGeom {
public:
    static constexpr uint32_t kDoubles = 1;      // positions held as doubles
    static constexpr uint32_t kHierarchy = 2;    // deformed along a geometric-tracker hierarchy
    static constexpr uint32_t kVertexCache = 4;  // positions from a vertex-cache file
    static constexpr int kMax16BitVertices = 65536;

    MeshGeom(QuaScene& scene, int mesh, int frame);
    ~MeshGeom();
    MeshGeom(const MeshGeom&) = delete;
    MeshGeom& operator=(const MeshGeom&) = delete;

    // Id, vertex and triangle counts and scale unchanged, and the frame served.
    bool IsCurrent(int frame) const;
    // The positions, and with withNormals 1 the vertex normals.
    void Prepare(int withNormals);
    Vec3 GetPosition(int i) const;
    Vec3 GetNormal(int i) const;  // (0, 0, 1) without normals
    void GetTexCoord(int i, float uv[2]) const;
    uint32_t GetColor(int i) const;
    // Minimum then maximum corner.
    void GetBounds(double out[6]);
    void PrepareFaceNormals();
    // The face normals turned by the row-major rotation R (as n R); the caller frees the
    // array with std::free.
    float* WorldFaceNormals(const double R[9]);
    // Bit i of faceBits: triangle i turns its normal towards p, or p lies in its plane.
    void MarkFacesFacing(const Vec3& p);
    void PrepareTexCoords();
    // Per-vertex (u, v) float pairs, made on first use; zeros for a mesh without coordinates.
    const float* GetTexCoords() {
        PrepareTexCoords();
        return texCoords.Get();
    }
    void PrepareColors();
    void SetColors(const uint32_t* colors, int kind);
    void PrepareTriangleIndices();
    void PrepareEdgeIndices();
    bool WideIndices() const { return vertexCount > kMax16BitVertices; }

    // ---- Drawing (mesh/meshgl.cpp)
    static constexpr uint32_t kVertexArray = 0x1, kNormalArray = 0x2, kTexCoordArray = 0x4, kColorArray = 0x8;
    static constexpr uint32_t kBufferBound = 0x10000;
    // The index arrays drawn from client memory.
    void DrawTriangles();
    void DrawEdges();
    // A buffer object filled with this geometry's vertex data; null when buffer objects are not
    // allowed or offered, or no name was given.
    MeshGlBuffer* CreateGlBuffer();
    // Binds b (null: unbinds); binding the bound buffer again does nothing.
    void BindBuffer(MeshGlBuffer* b);
    // The vertex array from the bound buffer.
    void UseBufferVertices();
    // Disables the arrays of the mask that are enabled, and unbinds for kBufferBound.
    void DisableArrays(uint32_t mask);

    // Whether the city-sized-models preference (207) holds positions as doubles.
    static void SetCitySizedModels(bool on);
    static bool CitySizedModels();

    QuaScene& scene;
    int32_t mesh;
    int64_t id = 0;
    int64_t stamp = 0;
    uint32_t flags = 0;
    std::string name;
    std::string cacheFile;
    int32_t cacheAxes = 0;
    int32_t cacheOffset = 0;
    int32_t frame = -1;
    int32_t vertexCount = 0;
    int32_t vertexCap = 0;
    int32_t triCount = 0;
    int32_t triCap = 0;
    Vec3 scale;
    MeshGeomArray<double> posD;
    MeshGeomArray<float> posF;
    int32_t boundsValid = 0;
    Vec3 boundsMin;
    Vec3 boundsMax;
    MeshGeomArray<float> normals;
    MeshGeomArray<float> texCoords;
    MeshGeomArray<uint32_t> colors;
    int32_t colorKind = 3;
    MeshGeomArray<uint16_t> triIndex16;  // one of the two, by WideIndices
    MeshGeomArray<uint32_t> triIndex32;
    MeshGeomArray<uint16_t> edgeIndex16;
    MeshGeomArray<uint32_t> edgeIndex32;
    int32_t edgeCount = 0;
    MeshGeomArray<float> faceNormals;
    MeshGeomArray<float> faceCentres;
    uint32_t arrays = 0;
    MeshGeomArray<uint32_t> faceBits;
    MeshGlBuffer* boundBuffer = nullptr;

private:
    void SmoothNormalsFromFaces();
    // Triangle t's corners when all three name vertices of the geometry.
    bool Corners(int t, int32_t v[3]) const;
};

// The mesh's geometry for the frame, built or rebuilt as needed; null for an index outside
// the mesh rows. Valid until the next call for that mesh (any mesh after rows were removed),
// DropMeshGeom of it, or the end of the scene.
MeshGeom* GetMeshGeom(QuaScene& scene, int mesh, int frame);
// Deletes the mesh's geometry; nothing for an index outside the list.
void DropMeshGeom(QuaScene& scene, int mesh);

// What the geometry asks of the geometric tracker, which sits above the meshes: a mesh's
// positions (x, y, z each) bent along its joint hierarchy at the frame; 1 when it did. The
// defaults change nothing and answer 0.
class VorlDeformServices {
public:
    virtual ~VorlDeformServices() = default;
    virtual int DeformD(QuaScene& scene, int mesh, int frame, double* positions, int count);
    virtual int DeformF(QuaScene& scene, int mesh, int frame, float* positions, int count);
};
// The services of the scene's application (AppSeams); for a scene without its own, the test
// hook's, else the defaults.
VorlDeformServices& GetVorlDeformServices(QuaScene& scene);
// Test hook: the services of scenes without their own (null: the defaults); answers the
// previous ones.
VorlDeformServices* SetVorlDeformServices(VorlDeformServices* services);

int VorlDeformVerticesD(QuaScene& scene, int mesh, int frame, double* positions, int count);
int VorlDeformVerticesF(QuaScene& scene, int mesh, int frame, float* positions, int count);
