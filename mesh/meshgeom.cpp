/*
 * Turns a mesh's scene lists into flat arrays of positions, normals, face data, texture
 * coordinates, colours and indices. GetMeshGeom keeps one entry per mesh in the scene and rebuilds
 * it when identity, counts, scale or a needed frame differ. The arrays are filled on first request
 * and then kept: positions come first, face normals are made from them, and smooth vertex normals
 * from the face normals. Per-triangle passes run as ParallelServer tasks on separate ranges.
 * Deformation goes through a replaceable service that changes positions in place.
 */
#include "mesh/meshgeom.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "mesh/vtxcache.h"
#include "numerics/arraykernels.h"
#include "scene/quai.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "settings/folders.h"

namespace {

using namespace meshattr;

// Read when an entry is constructed, so a change affects entries built afterwards; existing ones
// keep their precision.
std::atomic<bool> citySized{false};

constexpr float kThird = 0.33333334f;
constexpr double kBig = 3.4028234663852886e38;

// Rounds up to a multiple of 64: 0 stays 0, 1 and 64 give 64, 65 gives 128. The sum is 64-bit so
// that adding 63 cannot overflow.
int32_t Cap64(int32_t n) { return int32_t((int64_t(n) + 63) / 64 * 64); }

// The processor's single-precision estimate, without a refinement step.
float RSqrtEstimate(float x) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x))); }

// Indexed by mesh number; a null slot means nothing has been built for that mesh. The scene owns
// the list through the base type.
struct MeshGeomList : QuaScene::OwnedSlot {
    std::vector<std::unique_ptr<MeshGeom>> slots;
};

MeshGeomList& ListOf(QuaScene& scene) {
    if (!scene.meshGeoms) scene.meshGeoms = std::make_unique<MeshGeomList>();
    // The cast relies on meshGeoms holding the type created just above.
    return static_cast<MeshGeomList&>(*scene.meshGeoms);
}

// Points straight into the scene list's storage, so the result must not be kept across a change to
// that list. Null stands for a missing or an empty list.
const MeshFaceRec* Faces(const QuaScene& sc, int m) {
    const ListHdr* list = meshlists::Find(sc, m, kFaces, int(sizeof(MeshFaceRec)));
    return list && list->Count() > 0 ? reinterpret_cast<const MeshFaceRec*>(list->ElemAddress(0)) : nullptr;
}

const Vec3* Vertices(const QuaScene& sc, int m) {
    const ListHdr* list = meshlists::Find(sc, m, kVertices, int(sizeof(Vec3)));
    return list && list->Count() > 0 ? reinterpret_cast<const Vec3*>(list->ElemAddress(0)) : nullptr;
}

int Quantum(int count, int k, int floor) {
    // With 4 workers and k = 8, 100000 triangles give chunks of 3125, while 10000 would give 312
    // and are raised to a floor of 1024. The inner max prevents a division by zero when there are
    // no workers.
    return std::max(count / (std::max(ParallelServer::WorkerCount(), 1) * k), floor);
}

// 1024 up to there, else rounded up to 64 triangles so a word of face bits has one writer.
int Quantum64(int count) {
    const int q = count / (std::max(ParallelServer::WorkerCount(), 1) * 8);
    // With 4 workers, 100000 triangles give 3125, rounded up to 3136, which is 49 times 64.
    return q <= 1024 ? 1024 : (q + 63) / 64 * 64;
}

// Fills normal and centre for a range of triangles. Each triangle writes only its own three floats
// in either array, so ranges may be split anywhere.
class ParallelGMFaceNormal : public ParallelTask {
public:
    ParallelGMFaceNormal(MeshGeom& g, const MeshFaceRec* faces, float flip) : g_(g), faces_(faces), flip_(flip) {}
    int Run(int start, int count, int) override {
        for (int t = start; t < start + count; ++t) {
            float* n = &g_.faceNormals[3 * int64_t(t)];
            float* c = &g_.faceCentres[3 * int64_t(t)];
            const MeshFaceRec& f = faces_[t];
            const int32_t v0 = f.v[0], v1 = f.v[1], v2 = f.v[2];
            // A face with a corner outside the vertex array gets a zero normal and centre, keeping
            // its place so that later triangles stay aligned with their numbers.
            if (std::min({v0, v1, v2}) < 0 || std::max({v0, v1, v2}) >= g_.vertexCount) {
                std::fill(n, n + 3, 0.0f);
                std::fill(c, c + 3, 0.0f);
                continue;
            }
            float e1[3], e2[3];
            if (g_.posF) {
                const float* p0 = &g_.posF[3 * int64_t(v0)];
                const float* p1 = &g_.posF[3 * int64_t(v1)];
                const float* p2 = &g_.posF[3 * int64_t(v2)];
                for (int k = 0; k < 3; ++k) {
                    c[k] = (p0[k] + p1[k] + p2[k]) * kThird;
                    e1[k] = p1[k] - p0[k];
                    e2[k] = p2[k] - p0[k];
                }
            } else {
                const double* p0 = &g_.posD[3 * int64_t(v0)];
                const double* p1 = &g_.posD[3 * int64_t(v1)];
                const double* p2 = &g_.posD[3 * int64_t(v2)];
                for (int k = 0; k < 3; ++k) {
                    c[k] = float((p0[k] + p1[k] + p2[k]) * double(kThird));
                    // The subtraction is done in double and only the difference is narrowed. Far
                    // from the origin, narrowing the positions first would swallow short edges.
                    e1[k] = float(p1[k] - p0[k]);
                    e2[k] = float(p2[k] - p0[k]);
                }
            }
            // Cross product of the two edges, so corner order decides the side: (0,0,0), (1,0,0),
            // (0,1,0) gives +z.
            float x = e1[1] * e2[2] - e1[2] * e2[1];
            float y = e1[2] * e2[0] - e1[0] * e2[2];
            float z = e1[0] * e2[1] - e1[1] * e2[0];
            const float len2 = x * x + y * y + z * z;
            if (len2 != 0.0f) {
                // The estimate leaves the length within about 0.04 percent of 1, so code using
                // these normals should not test for exact unit length. The flip sign goes in with
                // the same multiplication.
                const float r = RSqrtEstimate(len2) * flip_;
                x *= r, y *= r, z *= r;
            } else {
                // Very small components can square to zero without being zero themselves, so they
                // are cleared as well.
                x = y = z = 0.0f;
            }
            n[0] = x, n[1] = y, n[2] = z;
        }
        return 0;
    }

private:
    MeshGeom& g_;
    const MeshFaceRec* faces_;
    float flip_;
};

class ParallelGMWldFaceNormal : public ParallelTask {
public:
    ParallelGMWldFaceNormal(const MeshGeom& g, const float r[9], float* out) : g_(g), out_(out) {
        std::memcpy(r_, r, sizeof r_);
    }
    int Run(int start, int count, int) override {
        for (int t = start; t < start + count; ++t) {
            const float* n = &g_.faceNormals[3 * int64_t(t)];
            float* o = out_ + 3 * int64_t(t);
            // The normal is a row vector times the matrix: (1, 0, 0) comes out as the first three
            // entries. Nothing is renormalised, so a matrix containing scale would change the
            // length.
            for (int k = 0; k < 3; ++k) o[k] = n[0] * r_[k] + n[1] * r_[3 + k] + n[2] * r_[6 + k];
        }
        return 0;
    }

private:
    const MeshGeom& g_;
    float r_[9];
    float* out_;
};

class ParallelGMFaceCheck : public ParallelTask {
public:
    ParallelGMFaceCheck(MeshGeom& g, const Vec3& p) : g_(g), p_{float(p.x), float(p.y), float(p.z)} {}
    int Run(int start, int count, int) override {
        for (int t = start; t < start + count; ++t) {
            const float* n = &g_.faceNormals[3 * int64_t(t)];
            const float* c = &g_.faceCentres[3 * int64_t(t)];
            // The sign tells on which side of the triangle's plane the point lies. With the centre
            // at the origin, normal (0, 0, 1) and the point at (0, 0, 5), d is -5 and the bit is
            // set. A zero normal gives 0 and is marked too.
            const float d = (c[0] - p_[0]) * n[0] + (c[1] - p_[1]) * n[1] + (c[2] - p_[2]) * n[2];
            // Triangle 70 is bit 6 of word 2. Or-ing into a shared word without atomics needs
            // ranges that never split a word, and bits cleared beforehand.
            if (d <= 0.0f) g_.faceBits[t / 32] |= uint32_t(1) << (t % 32);
        }
        return 0;
    }

private:
    MeshGeom& g_;
    float p_[3];
};

}  // namespace

template <class T>
void MeshGeomArray<T>::Allocate(int64_t n) {
    // The previous contents are dropped, not carried over.
    std::free(p_);
    // The byte count is rounded up to whole 64-byte blocks to suit the alignment: 10 floats take
    // 40 bytes and get 64. A request for nothing still gets one block, so the pointer is non-null
    // and the array counts as prepared.
    const size_t bytes = size_t((n * int64_t(sizeof(T)) + 63) / 64 * 64);
    p_ = static_cast<T*>(std::aligned_alloc(64, bytes > 0 ? bytes : 64));
    if (!p_) throw std::bad_alloc();
    // Padding past the real count, and entries a later step skips, read as zero because of this.
    std::memset(static_cast<void*>(p_), 0, bytes > 0 ? bytes : 64);
}
// The template body lives in this file, so an element type used elsewhere needs its own
// instantiation here.
template class MeshGeomArray<double>;
template class MeshGeomArray<float>;
template class MeshGeomArray<uint32_t>;
template class MeshGeomArray<uint16_t>;

void MeshGeom::SetCitySizedModels(bool on) { citySized.store(on); }
bool MeshGeom::CitySizedModels() { return citySized.load(); }

// Records only identity, counts, scale and cache settings; the arrays wait for the Prepare calls.
// IsCurrent later compares these recorded values with the scene.
MeshGeom::MeshGeom(QuaScene& sc, int m, int f) : scene(sc), mesh(m) {
    MeshAccess meshes(sc);
    id = meshes.GetId(m);
    stamp = UniqueTimeStamp();
    flags = citySized.load() ? kDoubles : 0;
    vertexCount = meshes.VertexCount(m);
    vertexCap = Cap64(vertexCount);
    triCount = meshes.FaceCount(m);
    triCap = Cap64(triCount);
    scale = meshes.GetScale(m);
    StrBuf text;
    meshes.GetVertexCacheFile(m, text);
    cacheFile = text.CStr();
    if (!cacheFile.empty()) {
        flags |= kVertexCache;
        meshes.GetName(m, text);
        name = text.CStr();
        cacheAxes = meshes.GetVertexCacheAxes(m);
        cacheOffset = meshes.GetVertexCacheOffset(m);
    }
    if (MeshIsVorlDeformed(sc, m)) flags |= kHierarchy;
    // A mesh with neither cache nor deformation gets -1 and so serves every frame; the others are
    // tied to the frame they were built for.
    frame = flags & (kHierarchy | kVertexCache) ? f : -1;
    boundsMin = {kBig, kBig, kBig};
    boundsMax = {-kBig, -kBig, -kBig};
}

MeshGeom::~MeshGeom() = default;

// Compares counts and scale, not contents: moving a vertex in place leaves all of this equal.
// DropMeshGeom is the way to force a rebuild after such a change.
bool MeshGeom::IsCurrent(int f) const {
    MeshAccess meshes(scene);
    const Vec3 s = meshes.GetScale(mesh);
    return meshes.GetId(mesh) == id && meshes.VertexCount(mesh) == vertexCount && meshes.FaceCount(mesh) == triCount &&
           s.x == scale.x && s.y == scale.y && s.z == scale.z && (frame < 0 || frame == f);
}

// With 0 only positions are made, with 1 vertex normals too. If positions exist but normals are
// wanted, positions are read again from the source, so a deformation is never applied on top of
// itself.
void MeshGeom::Prepare(int withNormals) {
    if ((posD || posF) && (withNormals == 0 || normals)) return;
    MeshAccess meshes(scene);
    // Must run after the positions are filled: PrepareFaceNormals calls Prepare(0), which then
    // returns at once instead of starting the whole load again.
    auto normalsFromFaces = [&] {
        if (withNormals != 1 || normals) return;
        normals.Allocate(3 * int64_t(vertexCap));
        PrepareFaceNormals();
        SmoothNormalsFromFaces();
    };
    if (flags & kVertexCache) {
        StrBuf path(cacheFile.c_str(), int(cacheFile.size()));
        if (VtxCacheFile* file = GetVtxCacheRegistry().FindOrOpen(scene, path)) {
            MeshIndexMaps maps;
            meshes.GetOriginalMaps(mesh, maps);
            // The sum is formed in 64 bits, since frame plus offset could overflow an int.
            const int readFrame = int(int64_t(frame) + cacheOffset);  // stored values may sit anywhere
            if (flags & kDoubles) {
                posD.Allocate(3 * int64_t(vertexCap));
                file->ReadFrameD(readFrame, name.c_str(), vertexCount, posD.Get(), maps.positionIds, scale, cacheAxes);
            } else {
                posF.Allocate(3 * int64_t(vertexCap));
                file->ReadFrameF(readFrame, name.c_str(), vertexCount, posF.Get(), maps.positionIds, scale, cacheAxes);
            }
            normalsFromFaces();
            return;
        }
        // Without a usable cache file the scene's own vertices are used, and clearing the flag
        // keeps later calls from trying the file again.
        flags &= ~kVertexCache;
    }
    const Vec3* v = Vertices(scene, mesh);
    if (flags & kDoubles) {
        posD.Allocate(3 * int64_t(vertexCap));
        for (int i = 0; v && i < vertexCount; ++i) {
            posD[3 * int64_t(i)] = v[i].x * scale.x;
            posD[3 * int64_t(i) + 1] = v[i].y * scale.y;
            posD[3 * int64_t(i) + 2] = v[i].z * scale.z;
        }
    } else {
        posF.Allocate(3 * int64_t(vertexCap));
        for (int i = 0; v && i < vertexCount; ++i) {
            posF[3 * int64_t(i)] = float(v[i].x * scale.x);
            posF[3 * int64_t(i) + 1] = float(v[i].y * scale.y);
            posF[3 * int64_t(i) + 2] = float(v[i].z * scale.z);
        }
    }
    // The deformer receives positions that are already scaled and changes them in place. Stored
    // normals belong to the undeformed shape, so this branch derives them from the faces.
    if (frame >= 0) {
        if (posD)
            VorlDeformVerticesD(scene, mesh, frame, posD.Get(), vertexCount);
        else
            VorlDeformVerticesF(scene, mesh, frame, posF.Get(), vertexCount);
        normalsFromFaces();
        return;
    }
    if (withNormals != 1 || normals) return;
    if (!meshes.HasNormals(mesh)) {
        normalsFromFaces();
        return;
    }
    normals.Allocate(3 * int64_t(vertexCap));
    // Normals scale by the inverse of the position scale. These products are that inverse times
    // the determinant, which avoids dividing by a zero scale. For scale (2, 1, 1) the factors are
    // 1, 2, 2, so a normal of (0.707, 0.707, 0) becomes about (0.447, 0.894, 0) once normalised.
    const float fx = float(scale.y * scale.z), fy = float(scale.x * scale.z), fz = float(scale.x * scale.y);
    // The normal list may be shorter than the vertex list; vertices beyond it keep the zeros from
    // Allocate.
    const int stored = std::min(vertexCount, scene.Count(tables::kMeshes, mesh, kNormals));
    for (int i = 0; i < stored; ++i) {
        const Vec3 s = meshes.GetNormal(mesh, i);
        float f[3] = {float(s.x) * fx, float(s.y) * fy, float(s.z) * fz};
        const float len = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
        if (len != 0.0f) {
            const double inv = 1.0 / double(len);
            for (float& c : f) c = float(double(c) * inv);
        }
        std::memcpy(&normals[3 * int64_t(i)], f, sizeof f);
    }
}

// On false, v may be partly filled or untouched, so callers must skip the triangle or overwrite
// the corners.
bool MeshGeom::Corners(int t, int32_t v[3]) const {
    const MeshFaceRec* faces = Faces(scene, mesh);
    if (!faces || t < 0 || t >= triCount) return false;
    for (int k = 0; k < 3; ++k) {
        v[k] = faces[t].v[k];
        if (v[k] < 0 || v[k] >= vertexCount) return false;
    }
    return true;
}

// Expects normals to be allocated and faceNormals filled. Each face counts equally, whatever its
// area, and the mean is not renormalised: (1, 0, 0) and (0, 1, 0) average to (0.5, 0.5, 0).
void MeshGeom::SmoothNormalsFromFaces() {
    std::vector<uint16_t> counts(size_t(vertexCount), 0);
    std::fill(normals.Get(), normals.Get() + 3 * int64_t(vertexCap), 0.0f);
    const MeshFaceRec* faces = Faces(scene, mesh);
    for (int t = 0; faces && t < triCount; ++t) {
        int32_t v[3];
        if (!Corners(t, v)) continue;
        for (int32_t c : v) {
            for (int k = 0; k < 3; ++k) normals[3 * int64_t(c) + k] += faceNormals[3 * int64_t(t) + k];
            ++counts[size_t(c)];
        }
    }
    MeshAccess meshes(scene);
    const bool stored = meshes.HasNormals(mesh);
    const int storedCount = scene.Count(tables::kMeshes, mesh, kNormals);
    for (int i = 0; i < vertexCount; ++i) {
        float* n = &normals[3 * int64_t(i)];
        const uint16_t c = counts[size_t(i)];
        if (c != 0) {
            const float r = 1.0f / float(c);
            for (int k = 0; k < 3; ++k) n[k] *= r;
        } else if (stored && i < storedCount) {
            // A vertex no valid face uses has nothing to average, so it takes its stored normal,
            // or +z when there is none.
            const Vec3 s = meshes.GetNormal(mesh, i);
            n[0] = float(s.x), n[1] = float(s.y), n[2] = float(s.z);
        } else {
            n[0] = 0.0f, n[1] = 0.0f, n[2] = 1.0f;
        }
    }
}

// Does not trigger Prepare: before positions exist, or for an index out of range, the result is
// the zero vector.
Vec3 MeshGeom::GetPosition(int i) const {
    if (i < 0 || i >= vertexCount) return {};
    if (posD) return {posD[3 * int64_t(i)], posD[3 * int64_t(i) + 1], posD[3 * int64_t(i) + 2]};
    if (posF) return {posF[3 * int64_t(i)], posF[3 * int64_t(i) + 1], posF[3 * int64_t(i) + 2]};
    return {};
}

Vec3 MeshGeom::GetNormal(int i) const {
    if (!normals || i < 0 || i >= vertexCount) return {0, 0, 1};
    return {normals[3 * int64_t(i)], normals[3 * int64_t(i) + 1], normals[3 * int64_t(i) + 2]};
}

void MeshGeom::GetTexCoord(int i, float uv[2]) const {
    const bool in = texCoords && i >= 0 && i < vertexCount;
    uv[0] = in ? texCoords[2 * int64_t(i)] : 0.0f;
    uv[1] = in ? texCoords[2 * int64_t(i) + 1] : 0.0f;
}

uint32_t MeshGeom::GetColor(int i) const { return colors && i >= 0 && i < vertexCount ? colors[i] : 0; }

void MeshGeom::GetBounds(double out[6]) {
    if (!boundsValid) {
        if (frame < 0) {
            // Without a frame the mesh's own bounds only need scaling, so no position array has to
            // be built for them.
            const MeshBounds b = MeshAccess(scene).GetBounds(mesh);
            boundsMin = {b.lo[0] * scale.x, b.lo[1] * scale.y, b.lo[2] * scale.z};
            boundsMax = {b.hi[0] * scale.x, b.hi[1] * scale.y, b.hi[2] * scale.z};
        } else {
            // Cached or deformed positions can leave the stored bounds, so the box is measured on
            // the prepared array. Prepare fills either posF or posD.
            Prepare(0);
            double box[6];
            if (posF)
                Vec3fBounds(posF.Get(), vertexCount, box);
            else
                Vec3dBounds(posD.Get(), vertexCount, box);
            boundsMin = {box[0], box[1], box[2]};
            boundsMax = {box[3], box[4], box[5]};
        }
        boundsValid = 1;
    }
    out[0] = boundsMin.x, out[1] = boundsMin.y, out[2] = boundsMin.z;
    out[3] = boundsMax.x, out[4] = boundsMax.y, out[5] = boundsMax.z;
}

void MeshGeom::PrepareFaceNormals() {
    if (faceNormals) return;
    // Positions must exist before the task runs, as it picks its source by testing posF and
    // otherwise reads posD.
    Prepare(0);
    const float flip = MeshAccess(scene).GetFlipNormals(mesh) ? -1.0f : 1.0f;
    // Allocated even for a mesh without faces, so that the test at the top ends later calls early.
    faceNormals.Allocate(3 * int64_t(triCap));
    faceCentres.Allocate(3 * int64_t(triCap));
    const MeshFaceRec* faces = Faces(scene, mesh);
    if (!faces || triCount == 0) return;
    ParallelGMFaceNormal task(*this, faces, flip);
    ParallelServer::Run(task, 0, triCount, Quantum(triCount, 8, 1024));
}

// Computed anew on each call. The block belongs to the caller, who has to release it with
// std::free.
float* MeshGeom::WorldFaceNormals(const double R[9]) {
    PrepareFaceNormals();
    const size_t bytes = size_t((int64_t(triCap) * 12 + 63) / 64 * 64);
    float* out = static_cast<float*>(std::aligned_alloc(64, bytes > 0 ? bytes : 64));
    if (!out) throw std::bad_alloc();
    std::memset(out, 0, bytes > 0 ? bytes : 64);
    float r[9];
    for (int k = 0; k < 9; ++k) r[k] = float(R[k]);
    if (triCount == 0) return out;
    ParallelGMWldFaceNormal task(*this, r, out);
    ParallelServer::Run(task, 0, triCount, Quantum64(triCount));
    return out;
}

void MeshGeom::MarkFacesFacing(const Vec3& p) {
    PrepareFaceNormals();
    if (!faceBits) faceBits.Allocate((int64_t(triCap) + 31) / 32);
    // The task only sets bits, so marks left from an earlier point must be wiped first.
    std::fill(faceBits.Get(), faceBits.Get() + (int64_t(triCap) + 31) / 32, 0u);
    if (triCount == 0) return;
    ParallelGMFaceCheck task(*this, p);
    // Chunks in multiples of 64 triangles keep two workers from updating the same 32-bit word.
    ParallelServer::Run(task, 0, triCount, Quantum64(triCount));
}

void MeshGeom::PrepareTexCoords() {
    if (texCoords) return;
    texCoords.Allocate(2 * int64_t(vertexCap));
    // An element is 16 bytes, two doubles, narrowed to float below. Vertices past the end of the
    // list stay at (0, 0).
    const ListHdr* list = meshlists::Find(scene, mesh, kTexCoords, 16);
    const int n = list ? std::min(list->Count(), vertexCount) : 0;
    for (int i = 0; i < n; ++i) {
        const double* uv = reinterpret_cast<const double*>(list->ElemAddress(i));
        texCoords[2 * int64_t(i)] = float(uv[0]);
        texCoords[2 * int64_t(i) + 1] = float(uv[1]);
    }
}

void MeshGeom::PrepareColors() {
    // Colours placed by SetColors also stop here, so they are not replaced by the mesh's own.
    if (colors) return;
    colors.Allocate(vertexCap);
    const ListHdr* list = meshlists::Find(scene, mesh, kVertexColors, 4);
    const int n = list ? std::min(list->Count(), vertexCount) : 0;
    if (n > 0) std::memcpy(colors.Get(), list->ElemAddress(0), size_t(n) * 4);
    colorKind = 3;
}

// src must hold at least vertexCount entries. Unlike PrepareColors, this overwrites colours
// already present.
void MeshGeom::SetColors(const uint32_t* src, int kind) {
    if (!colors) colors.Allocate(vertexCap);
    if (vertexCount > 0) std::memcpy(colors.Get(), src, size_t(vertexCount) * 4);
    colorKind = kind;
}

void MeshGeom::PrepareTriangleIndices() {
    if (triIndex16 || triIndex32) return;
    const bool wide = WideIndices();
    if (wide)
        triIndex32.Allocate(3 * int64_t(triCap));
    else
        triIndex16.Allocate(3 * int64_t(triCap));
    // Indices for triangle t always sit at 3 * t, since a face with bad corners keeps its slot;
    // triangle numbers can therefore be used as offsets.
    for (int t = 0; t < triCount; ++t) {
        int32_t v[3] = {0, 0, 0};
        if (!Corners(t, v)) v[0] = v[1] = v[2] = 0;  // drawn as nothing rather than outside the arrays
        for (int k = 0; k < 3; ++k) {
            if (wide)
                triIndex32[3 * int64_t(t) + k] = uint32_t(v[k]);
            else
                triIndex16[3 * int64_t(t) + k] = uint16_t(v[k]);
        }
    }
}

void MeshGeom::PrepareEdgeIndices() {
    if (edgeIndex16 || edgeIndex32) return;
    const bool wide = WideIndices();
    // Room for the worst case, three edges of two indices per triangle. Edges are packed from the
    // front, so edgeCount tells how much is in use.
    if (wide)
        edgeIndex32.Allocate(6 * int64_t(triCap));
    else
        edgeIndex16.Allocate(6 * int64_t(triCap));
    const MeshFaceRec* faces = Faces(scene, mesh);
    int64_t at = 0;
    auto put = [&](int32_t a, int32_t b) {
        if (wide)
            edgeIndex32[at] = uint32_t(a), edgeIndex32[at + 1] = uint32_t(b);
        else
            edgeIndex16[at] = uint16_t(a), edgeIndex16[at + 1] = uint16_t(b);
        at += 2;
    };
    for (int t = 0; faces && t < triCount; ++t) {
        int32_t v[3];
        if (!Corners(t, v)) continue;
        // The three low bits choose the edges: flags of 5 put v0-v1 and v2-v0 and leave out v1-v2.
        // An edge flagged in two faces is listed twice.
        const int32_t e = faces[t].flags;
        if (e & 1) put(v[0], v[1]);
        if (e & 2) put(v[1], v[2]);
        if (e & 4) put(v[2], v[0]);
    }
    edgeCount = int32_t(at / 2);
}

MeshGeom* GetMeshGeom(QuaScene& scene, int m, int frame) {
    const int count = MeshAccess(scene).Count();
    if (m < 0 || m >= count) return nullptr;
    auto& slots = ListOf(scene).slots;
    // Follows the current mesh count: new slots start null, and entries past the end are
    // destroyed.
    slots.resize(size_t(count));
    auto& slot = slots[size_t(m)];
    // Destroying an outdated entry invalidates pointers handed out for it earlier, so a pointer
    // should not be held across a call that may ask for another frame.
    if (slot && !slot->IsCurrent(frame)) slot.reset();
    if (!slot) slot = std::make_unique<MeshGeom>(scene, m, frame);
    return slot.get();
}

void DropMeshGeom(QuaScene& scene, int m) {
    // Returns early so that ListOf does not create a list merely to empty a slot.
    if (!scene.meshGeoms) return;
    auto& slots = ListOf(scene).slots;
    if (m >= 0 && size_t(m) < slots.size()) slots[size_t(m)].reset();
}

// The default does nothing to the positions, leaving a deformed mesh in its scaled rest shape.
int VorlDeformServices::DeformD(QuaScene&, int, int, double*, int) { return 0; }
int VorlDeformServices::DeformF(QuaScene&, int, int, float*, int) { return 0; }

namespace {

VorlDeformServices defaultDeform;
std::atomic<VorlDeformServices*> deformServices{nullptr};

}  // namespace

// The scene's own service wins, then the process-wide one, then the default, so the result is
// always usable.
VorlDeformServices& GetVorlDeformServices(QuaScene& scene) {
    if (const AppSeams* own = SeamsOf(scene); own && own->vorlDeform) return *own->vorlDeform;
    // Pairs with the release in SetVorlDeformServices, so whatever was written to the service
    // object before it was installed is visible here.
    VorlDeformServices* hook = deformServices.load(std::memory_order_acquire);
    return hook ? *hook : defaultDeform;
}

// Returns the previous service, null if none was set, so a caller can put it back. Only the
// pointer is stored: the object must outlive its use here.
VorlDeformServices* SetVorlDeformServices(VorlDeformServices* services) {
    return deformServices.exchange(services, std::memory_order_acq_rel);
}

int VorlDeformVerticesD(QuaScene& scene, int mesh, int frame, double* positions, int count) {
    return GetVorlDeformServices(scene).DeformD(scene, mesh, frame, positions, count);
}
int VorlDeformVerticesF(QuaScene& scene, int mesh, int frame, float* positions, int count) {
    return GetVorlDeformServices(scene).DeformF(scene, mesh, frame, positions, count);
}
