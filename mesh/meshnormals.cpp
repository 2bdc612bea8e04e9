// Vertex normals, texture coordinates with their bounds, the original-index lists, and the
// projection of a mesh through a camera.
#include <cmath>
#include <vector>

#include "lens/lensrec.h"
#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

using namespace meshattr;
// Maintains the per-vertex lists that go with a mesh's vertices: normals, texture coordinates and
// original indices. Normals are averaged from the faces and either handed to the caller or stored.
// Texture coordinates can be rescaled to their bounds or made by projecting the vertices through a
// camera, and both paths refresh the stored bounds. The projecting methods share SetUpProjection,
// which combines mesh, world and camera transforms once so that each vertex needs a single
// mapping.
constexpr int kM = tables::kMeshes;

// A list counts as present only while it has one entry per vertex, so one whose length no longer
// matches is ignored.
bool Present(const QuaScene& sc, int m, int a, int vertices) {
    const int n = meshlists::Count(sc, m, a, 4);
    return n > 0 && n == vertices;
}

// Returns the highest original index plus one, not the number of different ones: {0, 2, 2, 1}
// gives 3, and a list of -1 gives 0. The sum is tested in 64 bits so that the largest index does
// not overflow.
int Originals(const QuaScene& sc, int m, int a, int vertices) {
    if (!Present(sc, m, a, vertices)) return 0;
    const ListHdr* list = meshlists::Find(sc, m, a, 4);
    int32_t top = -1;
    for (int i = 0; i < list->Count(); ++i) {
        const int32_t v = *reinterpret_cast<const int32_t*>(list->ElemAddress(i));
        if (v > top) top = v;
    }
    return int(int64_t(top) + 1 > INT32_MAX ? INT32_MAX : top + 1);
}

// The face's three corners when all name vertices of the list.
bool Corners(const MeshFaceRec& f, int n) {
    return f.v[0] >= 0 && f.v[0] < n && f.v[1] >= 0 && f.v[1] < n && f.v[2] >= 0 && f.v[2] < n;
}

}  // namespace

bool MeshAccess::HasNormals(int m) const { return sc.Count(kM, m, kNormals) > 0; }

Vec3 MeshAccess::GetNormal(int m, int v) const {
    Vec3 n;
    sc.GetVec(&n.x, kM, m, kNormals, v);
    return n;
}

void MeshAccess::SetNormal(int m, int v, const Vec3& n) { sc.SetVec(&n.x, kM, m, kNormals, v); }

// The original normal indices describe this list, so they are cleared along with it.
void MeshAccess::ClearNormals(int m) {
    meshlists::Empty(sc, m, kNormals);
    ClearOrigNormalIndices(m);
    DropScratch(m);
}

bool MeshAccess::HasTexCoords(int m) const { return sc.Count(kM, m, kTexCoords) > 0; }
void MeshAccess::GetTexCoord(int m, int v, double uv[2]) const { sc.GetPnt(uv, kM, m, kTexCoords, v); }
void MeshAccess::SetTexCoord(int m, int v, const double uv[2]) { sc.SetPnt(uv, kM, m, kTexCoords, v); }

void MeshAccess::ClearTexCoords(int m) {
    meshlists::Empty(sc, m, kTexCoords);
    ClearOrigTexCoordIndices(m);
    DropScratch(m);
}

// Returns the stored bounds; SetTexCoord does not refresh them, so call UpdateTexCoordBounds after
// a series of edits.
void MeshAccess::GetTexCoordBounds(int m, double lo[2], double hi[2]) const {
    sc.GetPnt(lo, kM, m, kTexCoordMin);
    sc.GetPnt(hi, kM, m, kTexCoordMax);
}

void MeshAccess::UpdateTexCoordBounds(int m) {
    const ListHdr* list = meshlists::Find(sc, m, kTexCoords, 16);
    // Without coordinates the stored bounds stay as they were.
    if (!list || list->Count() == 0) return;
    // The inverted start lets the first ordinary coordinate set both ends. A NaN fails both
    // comparisons and leaves the bounds alone.
    double lo[2] = {1e10, 1e10}, hi[2] = {-1e10, -1e10};
    for (int i = 0; i < list->Count(); ++i) {
        const double* p = reinterpret_cast<const double*>(list->ElemAddress(i));
        for (int k = 0; k < 2; ++k) {
            if (p[k] < lo[k]) lo[k] = p[k];
            if (p[k] > hi[k]) hi[k] = p[k];
        }
    }
    sc.SetPnt(lo, kM, m, kTexCoordMin);
    sc.SetPnt(hi, kM, m, kTexCoordMax);
}

// Maps each axis separately onto 0 to 1: with u running from 2 to 6, a value of 3 becomes 0.25.
// The bounds must be refreshed first, since they supply the offset and scale.
void MeshAccess::NormalizeTexCoords(int m) {
    UpdateTexCoordBounds(m);
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    GetTexCoordBounds(m, lo, hi);
    double nlo[2] = {1e10, 1e10}, nhi[2] = {-1e10, -1e10};
    const int n = meshlists::Count(sc, m, kTexCoords, 16);
    for (int i = 0; i < n; ++i) {
        double uv[2];
        GetTexCoord(m, i, uv);
        for (int k = 0; k < 2; ++k) {
            // An axis without extent has no scale to give: it becomes 0 rather than inf or NaN.
            const double range = hi[k] - lo[k];
            uv[k] = range != 0.0 ? (1.0 / range) * (uv[k] - lo[k]) : 0.0;
            // The new bounds are measured from the results, because an axis without extent ends as
            // 0 to 0 and not 0 to 1.
            if (uv[k] < nlo[k]) nlo[k] = uv[k];
            if (uv[k] > nhi[k]) nhi[k] = uv[k];
        }
        SetTexCoord(m, i, uv);
    }
    sc.SetPnt(nlo, kM, m, kTexCoordMin);
    sc.SetPnt(nhi, kM, m, kTexCoordMax);
}

void MeshAccess::ClearOrigIndices(int m) {
    for (int a : {kOrigVertex, kOrigNormal, kOrigTexCoord}) meshlists::Empty(sc, m, a);
    DropScratch(m);
}

// Generates the same six members for each kind of original index. Has and Count go through the
// length check against the vertex count, whereas Get and Set reach single entries without it.
#define MESH_ORIG_FAMILY(Name, attr)                                                                      \
    bool MeshAccess::HasOrig##Name##Indices(int m) const { return Present(sc, m, attr, VertexCount(m)); } \
    void MeshAccess::ClearOrig##Name##Indices(int m) {                                                    \
        meshlists::Empty(sc, m, attr);                                                                    \
        DropScratch(m);                                                                                   \
    }                                                                                                     \
    int MeshAccess::GetOrig##Name##Index(int m, int i) const { return sc.GetI(kM, m, attr, i); }          \
    void MeshAccess::SetOrig##Name##Index(int m, int i, int v) { sc.SetI(v, kM, m, attr, i); }            \
    int MeshAccess::Orig##Name##Count(int m) const { return Originals(sc, m, attr, VertexCount(m)); }

MESH_ORIG_FAMILY(Vertex, kOrigVertex)
MESH_ORIG_FAMILY(Normal, kOrigNormal)
MESH_ORIG_FAMILY(TexCoord, kOrigTexCoord)
#undef MESH_ORIG_FAMILY

void MeshAccess::ComputeVertexNormals(int m, Vec3* normals, int32_t* faceCounts, Vec3* faceNormals) {
    // With any output pointer given, the results go to the caller only; with all three null, the
    // normals are stored in the mesh. The arrays need room for one entry per vertex, or per face
    // for faceNormals. A mesh without vertices returns with them untouched.
    const ListHdr* vlist = meshlists::Find(sc, m, kVertices, 24);
    const int n = vlist ? vlist->Count() : 0;
    if (n == 0) return;
    const Vec3* v = reinterpret_cast<const Vec3*>(vlist->ElemAddress(0));
    std::vector<Vec3> sum(static_cast<size_t>(n));
    std::vector<int32_t> count(size_t(n), 0);
    const ListHdr* flist = meshlists::Find(sc, m, kFaces, 16);
    const int faces = flist ? flist->Count() : 0;
    for (int t = 0; t < faces; ++t) {
        const MeshFaceRec& face = *reinterpret_cast<const MeshFaceRec*>(flist->ElemAddress(t));
        // A face naming a vertex outside the list (a damaged file) adds to no vertex.
        if (!Corners(face, n)) {
            if (faceNormals) faceNormals[t] = Vec3{};
            continue;
        }
        const Vec3& a = v[face.v[0]];
        Vec3 f = Vec3::Cross(v[face.v[1]] - a, v[face.v[2]] - a);
        const double len = f.Length();
        // Unit length makes each face weigh the same whatever its area. A face without area keeps
        // a zero normal but still adds to the counts of its corners.
        if (len != 0.0) f = f * (1.0 / len);
        if (faceNormals) faceNormals[t] = f;
        for (int k = 0; k < 3; ++k) {
            sum[size_t(face.v[k])] += f;
            ++count[size_t(face.v[k])];
        }
    }
    // This is a plain average, so it need not have unit length: (1,0,0) and (0,1,0) give (0.5,
    // 0.5, 0). A vertex on no face gets zero.
    for (int i = 0; i < n; ++i) sum[size_t(i)] = count[size_t(i)] ? sum[size_t(i)] * (1.0 / count[size_t(i)]) : Vec3{};
    if (normals || faceCounts || faceNormals) {
        if (normals) std::copy(sum.begin(), sum.end(), normals);
        if (faceCounts) std::copy(count.begin(), count.end(), faceCounts);
        return;
    }
    const double dflt[3] = {1, 0, 0};
    meshlists::Replace(sc, m, kNormals, DT_VEC, dflt, 24, sum.data(), n);
    // The new list has one normal per vertex, so indices that described the previous normals no
    // longer apply.
    ClearOrigNormalIndices(m);
}

// Returns 0, with +z as the normal, only when there are no stored normals and no usable face
// touches v; an index outside the mesh ends there too.
int MeshAccess::GetVertexNormal(int m, int v, Vec3& out) const {
    const Vec3 s = GetScale(m);
    if (HasNormals(m)) {
        const Vec3 n = GetNormal(m, v);
        // A normal scales by the product of the other two axes, which keeps it square to the
        // surface without dividing by a scale that may be 0. Scale (2,1,1) turns (1,1,0) into
        // (1,2,0) before it is made unit length.
        out = Vec3::Unit({n.x * s.y * s.z, n.y * s.x * s.z, n.z * s.x * s.y});
        return 1;
    }
    // No stored normals: the unit sum of the unit normals of the faces on v, on the scaled mesh.
    const int n = VertexCount(m);
    const int faces = FaceCount(m);
    bool onFace = false;
    Vec3 sum;
    for (int t = 0; t < faces && v >= 0 && v < n; ++t) {
        const MeshFaceRec& face = *meshlists::At<MeshFaceRec>(sc, m, kFaces, t);
        if (!Corners(face, n) || (face.v[0] != v && face.v[1] != v && face.v[2] != v)) continue;
        onFace = true;
        Vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const Vec3 q = *meshlists::At<Vec3>(sc, m, kVertices, face.v[k]);
            // The corners are scaled before the cross product, so these normals need no correction
            // afterwards.
            p[k] = {q.x * s.x, q.y * s.y, q.z * s.z};
        }
        sum += Vec3::Unit(Vec3::Cross(p[1] - p[0], p[2] - p[0]));
    }
    if (!onFace) {
        out = {0, 0, 1};
        return 0;
    }
    // Normals of opposite faces can cancel; the result is then +z, yet still 1 since a face was
    // found.
    out = sum.Length() != 0.0 ? Vec3::Unit(sum) : Vec3{0, 0, 1};
    return 1;
}

namespace {

struct Projection {
    bool vr = false;
    Xform34 T;  // scaled mesh coordinates to camera (ordinary: then the projection diagonal)
    Vec3 scale;
    double w = 0.0;
    double l = 1.0;
    double aspect = 1.0;
};

// obj is replaced by its camera's index, and callers go on using that value. In the 360-degree
// case the function returns early, leaving the lens-related fields at their defaults.
Projection SetUpProjection(QuaScene& sc, const MeshAccess& meshes, int m, int& obj, int frame) {
    Projection p;
    sc.GetCamera(obj);
    Xform34 camera;
    sc.GetXformAt(obj, frame, camera, nullptr);
    const int shot = sc.Objects().GetShot(obj);
    p.vr = shot >= 0 && (sc.GetVRFlags(shot) & 1) != 0;
    p.scale = meshes.GetScale(m);
    const Xform34 world = meshes.GetWorldXform(m, frame);
    p.T = world.Compose(camera.Inverse());
    if (p.vr) return p;
    double fov = 0.0;
    sc.GetFovAtFrame(obj, frame, fov);
    p.l = std::tan(fov * 0.5);
    p.aspect = shot >= 0 ? sc.GetAspect(shot) : 1.0;
    Xform34 diag;
    // The -1 makes z positive in front of the camera, so a later division by z gives image
    // coordinates with y pointing down. At 90 degrees and aspect 1, camera point (1, 1, -2)
    // becomes (1, -1, 2), or (0.5, -0.5) after the division.
    diag.SetDiagonal(1.0 / p.l, -p.aspect / p.l, -1.0);
    p.T = p.T.Compose(diag);
    p.w = sc.GetAttr268AtFrame(obj, frame);
    return p;
}

// The 360-degree texture coordinate of a camera-space point.
void SphereUV(const Vec3& q, double uv[2]) {
    // Straight ahead, (0, 0, -1), lands at (0.5, 0.5). A point to the right, (1, 0, 0), has u =
    // 0.75, and one straight up has v = 1.
    const double U = (std::atan2(q.x, -q.z) + 3.141592653589793) * 0.15915494309189535 * 2 - 1;
    const double V =
        (1.5707963267948966 - std::atan2(q.y, std::sqrt(q.z * q.z + q.x * q.x))) * 0.3183098861837907 * 2 - 1;
    uv[0] = U * 0.5 + 0.5;
    uv[1] = 0.5 - V * 0.5;
}

}  // namespace

// Writes a coordinate for each vertex, whether or not it lies in view, and passes the caller the
// camera's index through obj.
void MeshAccess::ProjectTexCoords(int m, int& obj, int frame) {
    const Projection p = SetUpProjection(sc, *this, m, obj, frame);
    LensParams params;
    if (!p.vr) sc.GetLensParams(obj, frame, params);
    const LensRec lens(params, p.aspect);
    const int n = VertexCount(m);
    for (int i = 0; i < n; ++i) {
        const Vec3 v = GetVertex(m, i);
        const Vec3 q = p.T.MapPoint({v.x * p.scale.x, v.y * p.scale.y, v.z * p.scale.z});
        double uv[2];
        if (p.vr) {
            SphereUV(q, uv);
        } else {
            // Only y is divided by the shifted depth. The image range -1 to 1 is then mapped to 0
            // to 1 with v turned upwards, so (0.5, -0.5) would become (0.75, 0.75) without lens
            // distortion.
            const Vec2 u = {q.x / q.z, q.y / (q.z + p.w)};
            Vec2 e;
            lens.Distort(e, u, 1.0 / p.l);
            uv[0] = e.x * 0.5 + 0.5;
            uv[1] = 0.5 - e.y * 0.5;
        }
        // A vertex on the camera plane has no image position: it keeps its coordinate.
        if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) continue;
        SetTexCoord(m, i, uv);
    }
    UpdateTexCoordBounds(m);
}

// Fills rect with the least u and v, then the greatest. Lens distortion is left out, so the result
// can differ from the coordinates ProjectTexCoords writes. A mesh without vertices leaves the
// minimum above the maximum.
void MeshAccess::GetProjectedBounds(int m, int& obj, int frame, double rect[4]) const {
    rect[0] = rect[1] = 1e30;
    rect[2] = rect[3] = -1e30;
    const Projection p = SetUpProjection(sc, *this, m, obj, frame);
    const int n = VertexCount(m);
    for (int i = 0; i < n; ++i) {
        const Vec3 v = GetVertex(m, i);
        const Vec3 q = p.T.MapPoint({v.x * p.scale.x, v.y * p.scale.y, v.z * p.scale.z});
        double uv[2];
        if (p.vr) {
            SphereUV(q, uv);
        } else {
            uv[0] = q.x / q.z * 0.5 + 0.5;
            uv[1] = 0.5 - (q.y / (q.z + p.w)) * 0.5;
        }
        // With the running value as first argument, std::min and std::max keep it when the new one
        // is NaN, as from 0 / 0.
        rect[0] = std::min(rect[0], uv[0]);
        rect[1] = std::min(rect[1], uv[1]);
        rect[2] = std::max(rect[2], uv[0]);
        rect[3] = std::max(rect[3], uv[1]);
    }
}
