// Vertex subsets of objects in tracked hierarchies (attributes 94-102), the weight-map file
// and its time stamp, the per-frame values (103) with their RMS, and list 137. Subsets come
// from files: vertex indices outside the mesh and weights missing from a short weight list
// are never read past.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "scene/objectwalk.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

// Keeps for each object a subset of a mesh's vertices, optional weights paired with them by
// position, and the faces lying wholly inside. Attributes 97-99 stamp the subset with the mesh's
// id, vertex count and face count, and the subset is trusted only while these match.
// SetVertexSubset builds the lists in ascending vertex order, which FindSubsetVertex needs, and
// the centroid reads them back. The weight-map path with its time text and the RMS of the
// per-frame values are handled separately.
void NewIntList(Scene& sc, int obj, int attribute) {
    const int32_t none = -1;
    sc.NewListHdr(DT_INT, &none, 4, tables::kObjects, obj, attribute);
}

}  // namespace

void ObjectAccess::InitSubsetAttrs(int obj) {
    QuaScene& sc = Self();
    sc.SetS("", tables::kObjects, obj, 94);
    sc.SetS("", tables::kObjects, obj, 95);
    sc.SetI(1, tables::kObjects, obj, 96);
    sc.SetL(0, tables::kObjects, obj, 97);
    sc.SetI(0, tables::kObjects, obj, 98);
    sc.SetI(0, tables::kObjects, obj, 99);
    const float one = 1.0f;
    // The element default of 1 means a weight absent from the list counts as full weight, not as
    // zero.
    sc.NewListHdr(DT_FLT, &one, 4, tables::kObjects, obj, objectattr::kSubsetWeights);
    NewIntList(sc, obj, objectattr::kSubsetVertices);
    NewIntList(sc, obj, objectattr::kSubsetFaces);
}

void ObjectAccess::ResetList137(int obj) { NewIntList(Self(), obj, 137); }

void ObjectAccess::SetSubsetMesh(int obj, int mesh) {
    QuaScene& sc = Self();
    ObjectMeshServices& mesh3d = MeshServices();
    // A negative mesh zeroes the whole stamp, and GetSubsetMesh reads id 0 as no mesh.
    sc.SetL(mesh < 0 ? 0 : mesh3d.MeshId(sc, mesh), tables::kObjects, obj, 97);
    sc.SetI(mesh < 0 ? 0 : mesh3d.MeshVertexCount(sc, mesh), tables::kObjects, obj, 98);
    sc.SetI(mesh < 0 ? 0 : mesh3d.MeshFaceCount(sc, mesh), tables::kObjects, obj, 99);
}

bool ObjectAccess::IsVertexSubsetCurrent(int obj, int mesh) {
    if (mesh < 0) return false;
    QuaScene& sc = Self();
    // With all three lists empty nothing can be out of date, so any non-negative mesh passes here,
    // whatever the stamp says.
    if (sc.Count(tables::kObjects, obj, objectattr::kSubsetWeights) == 0 &&
        sc.Count(tables::kObjects, obj, objectattr::kSubsetVertices) == 0 &&
        sc.Count(tables::kObjects, obj, objectattr::kSubsetFaces) == 0)
        return true;
    ObjectMeshServices& m = MeshServices();
    // Comparing the counts as well as the id catches a mesh that kept its id but changed size: a
    // stamp of 100 vertices fails once the mesh has 120.
    return sc.GetL(tables::kObjects, obj, 97) == m.MeshId(sc, mesh) &&
           sc.GetIDirect(tables::kObjects, obj, 98) == m.MeshVertexCount(sc, mesh) &&
           sc.GetIDirect(tables::kObjects, obj, 99) == m.MeshFaceCount(sc, mesh);
}

// Turns the stamped id back into a mesh index by searching the mesh table. A mesh found by id
// still gives -1 if its counts no longer match the stamp.
int ObjectAccess::GetSubsetMesh(int obj) {
    QuaScene& sc = Self();
    const int64_t id = sc.GetL(tables::kObjects, obj, 97);
    if (id == 0) return -1;
    const int n = sc.Count(tables::kMeshes);
    for (int m = 0; m < n; ++m)
        if (MeshServices().MeshId(sc, m) == id) return IsVertexSubsetCurrent(obj, m) ? m : -1;
    return -1;
}

// Restamps the objects under obj whose subset is current for oldMesh and returns how many. Only
// the stamp changes: the vertex and face indices stay as they are, so they must mean the same
// thing in newMesh. Objects with empty lists are counted too.
int ObjectAccess::RelinkSubsetMeshTree(int obj, int oldMesh, int newMesh) {
    int changed = 0;
    WalkObjectTree(*this, obj, [&](int o) {
        if (IsVertexSubsetCurrent(o, oldMesh)) {
            SetSubsetMesh(o, newMesh);
            ++changed;
        }
        return true;
    });
    return changed;
}

// flags and weights hold one entry per mesh vertex, but the stored lists are packed: flags 0,1,0,1
// with weights .1,.2,.3,.4 store vertices 1,3 and weights .2,.4. Null weights leave the weight
// list empty. Null flags keep the stored vertices and weights, ignore the weights argument and
// rebuild only the faces.
void ObjectAccess::SetVertexSubset(int obj, int mesh, const uint8_t* flags, const float* weights) {
    QuaScene& sc = Self();
    ObjectMeshServices& m = MeshServices();
    const int n = m.MeshVertexCount(sc, mesh);
    DynArray<uint8_t> inSubset;
    inSubset.Resize(std::max(n, 0));
    inSubset.ZeroFill();
    if (flags) {
        const float zero = 0.0f;
        auto* w = new ListHdr(DT_FLT, &zero, 4);
        const int32_t none = -1;
        auto* v = new ListHdr(DT_INT, &none, 4);
        for (int i = 0; i < n; ++i) {
            if (!flags[i]) continue;
            inSubset[i] = 1;
            if (weights) {
                w->GrowTo(w->Count() + 1);
                std::memcpy(w->ElemAddress(w->Count() - 1), &weights[i], 4);
            }
            v->GrowTo(v->Count() + 1);
            std::memcpy(v->ElemAddress(v->Count() - 1), &i, 4);
        }
        sc.SetNodeAt(w, tables::kObjects, obj, objectattr::kSubsetWeights);
        sc.SetNodeAt(v, tables::kObjects, obj, objectattr::kSubsetVertices);
    } else {
        const int count = GetSubsetVertexCount(obj);
        for (int i = 0; i < count; ++i) {
            const int vertex = GetSubsetVertex(obj, i);
            // Stored indices may come from a file or a larger mesh, so those outside this mesh are
            // skipped before they index the array.
            if (vertex >= 0 && vertex < n) inSubset[vertex] = 1;
        }
    }
    const int32_t none = -1;
    auto* faces = new ListHdr(DT_INT, &none, 4);
    const int faceCount = m.MeshFaceCount(sc, mesh);
    for (int f = 0; f < faceCount; ++f) {
        int tri[3];
        if (!m.MeshFace(sc, mesh, f, tri)) continue;
        bool all = true;
        // The range tests come before the array read and short-circuit it. With subset 0,1,2, face
        // (0,1,2) is kept and face (1,2,3) is dropped.
        for (int k = 0; k < 3; ++k) all = all && tri[k] >= 0 && tri[k] < n && inSubset[tri[k]];
        if (!all) continue;
        faces->GrowTo(faces->Count() + 1);
        std::memcpy(faces->ElemAddress(faces->Count() - 1), &f, 4);
    }
    sc.SetNodeAt(faces, tables::kObjects, obj, objectattr::kSubsetFaces);
    // The check must follow the list updates: run earlier on empty lists it would pass for any
    // mesh, and the new subset would keep an old stamp.
    if (!IsVertexSubsetCurrent(obj, mesh)) SetSubsetMesh(obj, mesh);
}

int ObjectAccess::GetSubsetVertexCount(int obj) const {
    return Self().Count(tables::kObjects, obj, objectattr::kSubsetVertices);
}
int ObjectAccess::GetSubsetWeightCount(int obj) const {
    return Self().Count(tables::kObjects, obj, objectattr::kSubsetWeights);
}
int ObjectAccess::GetSubsetFaceCount(int obj) const {
    return Self().Count(tables::kObjects, obj, objectattr::kSubsetFaces);
}
int ObjectAccess::GetList137Count(int obj) const { return Self().Count(tables::kObjects, obj, 137); }
int ObjectAccess::GetSubsetVertex(int obj, int i) const {
    return Self().GetI(tables::kObjects, obj, objectattr::kSubsetVertices, i);
}
void ObjectAccess::SetSubsetVertex(int obj, int i, int v) {
    Self().SetI(v, tables::kObjects, obj, objectattr::kSubsetVertices, i);
}
float ObjectAccess::GetSubsetWeight(int obj, int i) const {
    return Self().GetF(tables::kObjects, obj, objectattr::kSubsetWeights, i);
}
void ObjectAccess::SetSubsetWeight(int obj, int i, float w) {
    Self().SetF(w, tables::kObjects, obj, objectattr::kSubsetWeights, i);
}
int ObjectAccess::GetSubsetFace(int obj, int i) const {
    return Self().GetI(tables::kObjects, obj, objectattr::kSubsetFaces, i);
}
void ObjectAccess::SetSubsetFace(int obj, int i, int v) {
    Self().SetI(v, tables::kObjects, obj, objectattr::kSubsetFaces, i);
}
int ObjectAccess::GetList137Item(int obj, int i) const { return Self().GetI(tables::kObjects, obj, 137, i); }
void ObjectAccess::SetList137Item(int obj, int i, int v) { Self().SetI(v, tables::kObjects, obj, 137, i); }
void ObjectAccess::DeleteList137Item(int obj, int i) { Self().DeleteAt(1, tables::kObjects, obj, 137, i); }

// Binary search over the half-open range lo to hi, returning the position in the list, which is
// also the weight's index, or -1. In 2,5,9 a search for 9 reads position 1, moves lo to 2 and
// finds it there. SetSubsetVertex does not keep the order, so its callers must.
int ObjectAccess::FindSubsetVertex(int obj, int vertex) const {
    int lo = 0, hi = GetSubsetVertexCount(obj);
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int v = GetSubsetVertex(obj, mid);
        if (v == vertex) return mid;
        if (v < vertex)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// Weights are paired with vertices by position, so both lists are emptied together. The face list
// and the mesh stamp stay untouched.
void ObjectAccess::ClearSubsetVertices(int obj) {
    QuaScene& sc = Self();
    for (int a : {objectattr::kSubsetVertices, objectattr::kSubsetWeights}) {
        const int n = sc.Count(tables::kObjects, obj, a);
        if (n > 0) sc.DeleteAt(n, tables::kObjects, obj, a, 0);
    }
}

void ObjectAccess::ClearSubsetFaces(int obj) {
    const int n = Self().Count(tables::kObjects, obj, objectattr::kSubsetFaces);
    if (n > 0) Self().DeleteAt(n, tables::kObjects, obj, objectattr::kSubsetFaces, 0);
}

void ObjectAccess::GetWeightMapInfo(int obj, StrBuf& path, StrBuf& stamp) const {
    Self().GetString(path, tables::kObjects, obj, 94);
    Self().GetString(stamp, tables::kObjects, obj, 95);
}

void ObjectAccess::SetWeightMapFile(int obj, const char* path) {
    Self().SetS(path, tables::kObjects, obj, 94);
    struct stat st;
    // A null path or a file that cannot be read for its time falls back to the current time, so
    // the stamp text is still written.
    const time_t when = (path && ::stat(path, &st) == 0) ? st.st_mtime : std::time(nullptr);
    struct tm local, utc;
    localtime_r(&when, &local);
    gmtime_r(&when, &utc);
    char a[256], b[256];
    std::strftime(a, sizeof a, "%Y-%m-%dT%H:%M:%S", &local);
    // The same instant is written twice, local time first and then GMT in parentheses.
    std::strftime(b, sizeof b, " (%Y-%m-%dT%H:%M:%SGMT)", &utc);
    StrBuf text;
    text.Format("%s%s", a, b);
    Self().SetS(text.CStr(), tables::kObjects, obj, 95);
}

int ObjectAccess::GetAttr96(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 96); }
void ObjectAccess::SetAttr96(int obj, int v) { Self().SetI(v, tables::kObjects, obj, 96); }
float ObjectAccess::GetFrameValue(int obj, int frame) const { return Self().GetF(tables::kObjects, obj, 103, frame); }
void ObjectAccess::SetFrameValue(int obj, int frame, float v) { Self().SetF(v, tables::kObjects, obj, 103, frame); }

void ObjectAccess::UpdateFrameValueRms(int obj) {
    const int n = Self().Count(tables::kObjects, obj, 103);
    double rms = 0.0;
    if (n > 0) {
        // ShotEnd is inclusive, hence the + 1; the list may also end before the shot does. With
        // 100 values and a shot ending at frame 49, the loop stops after frame 49.
        const int end = std::min(n, ShotEnd(obj) + 1);
        double sum = 0.0;
        int count = 0;
        for (int f = std::max(ShotStart(obj), 0); f < end; ++f) {
            const double v = GetFrameValue(obj, f);
            // Negative values are left out of both sum and count: 3, -1, 4 gives sqrt(25 / 2),
            // about 3.54. If no value qualifies, the result stays 0.
            if (v >= 0) {
                sum += v * v;
                ++count;
            }
        }
        if (count) rms = std::sqrt(sum / count);
    }
    SetAttr18(obj, rms);
}

// Averages the weighted subset only when the mesh is not parented to obj and the subset is current
// for it; otherwise every mesh vertex counts equally. Having no mesh returns the default vector.
Vec3 ObjectAccess::SubsetCentroid(int obj, int frame) {
    QuaScene& sc = Self();
    ObjectMeshServices& m = MeshServices();
    const int mesh = m.ObjectMesh(sc, obj);
    if (mesh < 0) return Vec3{};
    const int n = m.MeshVertexCount(sc, mesh);
    Vec3 sum;
    double divisor = 0.0;
    auto add = [&](int v, double w) {
        Vec3 p;
        // A vertex without a position adds nothing to the divisor either, so it does not pull the
        // average towards the origin.
        if (v < 0 || v >= n || !m.MeshVertexAt(sc, mesh, frame, v, p)) return;
        sum.x += w * p.x;
        sum.y += w * p.y;
        sum.z += w * p.z;
        divisor += w;
    };
    if (!m.MeshParentedTo(sc, mesh, obj) && IsVertexSubsetCurrent(obj, mesh)) {
        const int count = GetSubsetVertexCount(obj);
        const int weights = GetSubsetWeightCount(obj);
        // A weight list shorter than the vertex list reads its default for the rest.
        for (int i = 0; i < count; ++i) add(GetSubsetVertex(obj, i), weights > 0 ? GetSubsetWeight(obj, i) : 1.0);
    } else {
        for (int v = 0; v < n; ++v) add(v, 1.0);
    }
    // Reached with no usable vertices or with weights summing to zero; returning here avoids the
    // division, and callers cannot tell it from a real centroid of that value.
    if (divisor == 0.0) return Vec3{};
    return Vec3{sum.x / divisor, sum.y / divisor, sum.z / divisor};
}
