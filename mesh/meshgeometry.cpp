// Mesh placement (through the scene's mesh placement), vertices and faces, bounds, clearing,
// the scene's mesh selection, texture settings and the file and cache attributes.
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "mesh/meshscratchtags.h"
#include "scene/meshplacement.h"
#include "scene/nodetree/onoffkeys.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "scene/thing.h"

namespace {

using namespace meshattr;
constexpr int kM = tables::kMeshes;
constexpr int kSR = tables::kSceneRecord;

}  // namespace

// ---- Placement

bool MeshAccess::GetPositionOnly(int m) const { return meshplacement::GetPositionOnly(sc, m); }
void MeshAccess::SetPositionOnly(int m, bool flag) { meshplacement::SetPositionOnly(sc, m, flag); }
bool MeshAccess::IsLocked(int m) const { return meshplacement::IsLocked(sc, m); }
// Written straight to the mesh row as 1 or 0, while IsLocked asks meshplacement for its answer.
void MeshAccess::SetLocked(int m, bool flag) { sc.SetI(flag ? 1 : 0, kM, m, kLocked); }
Xform34 MeshAccess::GetXform(int m) const { return meshplacement::GetXform(sc, m); }
void MeshAccess::SetXform(int m, const Xform34& x) { meshplacement::SetXform(sc, m, x); }
Xform34 MeshAccess::GetXformAt(int m, int f) const { return meshplacement::GetXformAt(sc, m, f); }
void MeshAccess::SetXformAt(int m, int f, const Xform34& x) { meshplacement::SetXformAt(sc, m, f, x); }
Xform34 MeshAccess::GetWorldXform(int m, int f) const { return meshplacement::GetWorldXform(sc, m, f); }
void MeshAccess::SetWorldXform(int m, int f, const Xform34& x) { meshplacement::SetWorldXform(sc, m, f, x); }
Vec3 MeshAccess::GetScale(int m) const { return meshplacement::GetScale(sc, m); }
void MeshAccess::SetScale(int m, const Vec3& s) { meshplacement::SetScale(sc, m, s); }
bool MeshAccess::IsVisible(int m) const { return sc.GetI(kM, m, kVisible) != 0; }
void MeshAccess::SetVisible(int m, bool flag) { sc.SetI(flag ? 1 : 0, kM, m, kVisible); }
bool MeshAccess::GetTwoSided(int m) const { return sc.GetI(kM, m, kTwoSided) != 0; }
void MeshAccess::SetTwoSided(int m, bool flag) { sc.SetI(flag ? 1 : 0, kM, m, kTwoSided); }
bool MeshAccess::GetFlipNormals(int m) const { return sc.GetI(kM, m, kFlipNormals) != 0; }
void MeshAccess::ClearFlipNormals(int m) { sc.SetI(0, kM, m, kFlipNormals); }
bool MeshAccess::GetExport(int m) const { return sc.GetI(kM, m, kExport) != 0; }
void MeshAccess::SetExport(int m, bool flag) { sc.SetI(flag ? 1 : 0, kM, m, kExport); }

// ---- Geometry

int MeshAccess::VertexCount(int m) const { return meshlists::Count(sc, m, kVertices, 24); }

// Reads three doubles in one go starting at v.x, so Vec3 must keep x, y and z next to each other.
// The result is in mesh space, without the scale or the placement.
Vec3 MeshAccess::GetVertex(int m, int i) const {
    Vec3 v;
    sc.GetVec(&v.x, kM, m, kVertices, i);
    return v;
}

void MeshAccess::SetVertex(int m, int i, const Vec3& v) { sc.SetVec(&v.x, kM, m, kVertices, i); }

// The scale is held apart from the transform, so it is applied axis by axis first and the
// placement follows. With scale (2, 2, 2) the vertex (1, 2, 3) goes into MapPoint as (2, 4, 6).
Vec3 MeshAccess::GetWorldVertex(int m, int i, int f) const {
    const Vec3 v = GetVertex(m, i), s = GetScale(m);
    return GetWorldXform(m, f).MapPoint({v.x * s.x, v.y * s.y, v.z * s.z});
}

// Undoes GetWorldVertex in reverse order: the inverse placement first, then the division by the
// scale.
void MeshAccess::SetWorldVertex(int m, int i, const Vec3& p, int f) {
    const Vec3 q = GetWorldXform(m, f).Inverse().MapPoint(p), s = GetScale(m);
    // An axis with scale 0 has no inverse, so its coordinate is stored as 0 instead of an infinity
    // or NaN. For example 6 at scale 2 gives 3, and 6 at scale 0 gives 0.
    auto div = [](double a, double b) { return b == 0.0 ? 0.0 : a / b; };
    SetVertex(m, i, {div(q.x, s.x), div(q.y, s.y), div(q.z, s.z)});
}

// Counts elements of 16 bytes, the size of one face record in the list, as VertexCount does with
// 24 bytes for three doubles.
int MeshAccess::FaceCount(int m) const { return meshlists::Count(sc, m, kFaces, 16); }

MeshFaceRec MeshAccess::GetFace(int m, int t) const {
    MeshFaceRec f;
    sc.GetRaw(&f, int(sizeof f), kM, m, kFaces, t);
    return f;
}

void MeshAccess::SetFace(int m, int t, const MeshFaceRec& face) {
    sc.SetValue(DT_FACE, &face, int(sizeof face), kM, m, kFaces, t);
}

// Moves all vertices by e in mesh space, before scale and placement. The moved positions are
// gathered in a separate array and then replace the list in one call.
void MeshAccess::TranslateVertices(int m, const Vec3& e) {
    const int n = VertexCount(m);
    std::vector<Vec3> v(static_cast<size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) v[size_t(i)] = *meshlists::At<Vec3>(sc, m, kVertices, i) + e;
    const Vec3 zero;
    meshlists::Replace(sc, m, kVertices, DT_VEC, &zero, 24, v.data(), n);
    // The stored bounds are shifted by the same amount instead of being measured again, so they
    // come out right only if they were right before. For example -1 to 2 on x with e.x = 5 becomes
    // 4 to 7.
    MeshBounds b = GetBounds(m);
    const double d[3] = {e.x, e.y, e.z};
    for (int k = 0; k < 3; ++k) b.lo[k] += d[k], b.hi[k] += d[k];
    SetBounds(m, b);
}

// Measures the bounds from the vertex list in mesh space, without the scale. With no list or no
// vertices the loop does not run and the empty bounds are what gets stored.
void MeshAccess::UpdateBounds(int m) {
    MeshBounds b;
    MeshBounds::SetEmpty(b);
    const ListHdr* list = meshlists::Find(sc, m, kVertices, 24);
    const int n = list ? list->Count() : 0;
    for (int i = 0; i < n; ++i) {
        const double* p = reinterpret_cast<const double*>(list->ElemAddress(i));
        for (int k = 0; k < 3; ++k) {
            // The two tests are independent, with no else between them, because one vertex can set
            // both corners. With a single vertex the minimum and maximum must both become that
            // vertex.
            if (p[k] < b.lo[k]) b.lo[k] = p[k];
            if (p[k] > b.hi[k]) b.hi[k] = p[k];
        }
    }
    SetBounds(m, b);
}

MeshBounds MeshAccess::GetBounds(int m) const {
    MeshBounds b;
    sc.GetVec(b.lo, kM, m, kBoundsMin);
    sc.GetVec(b.hi, kM, m, kBoundsMax);
    return b;
}

void MeshAccess::SetBounds(int m, const MeshBounds& b) {
    sc.SetVec(b.lo, kM, m, kBoundsMin);
    sc.SetVec(b.hi, kM, m, kBoundsMax);
}

// The kept original vertices, normals and texture coordinates go together with the vertices, and
// so do the scratch records. The stored bounds are not touched here; UpdateBounds or SetBounds has
// to follow if they matter.
void MeshAccess::ClearVertices(int m) {
    meshlists::Empty(sc, m, kVertices);
    for (int a : {kOrigVertex, kOrigNormal, kOrigTexCoord}) meshlists::Empty(sc, m, a);
    DropScratch(m);
}

void MeshAccess::ClearFaces(int m) {
    // The count is read before the list is emptied, because it also says how many entries to
    // remove from kFaceSelected. Read afterwards it would be 0 and those entries would stay
    // behind.
    const int faces = FaceCount(m);
    meshlists::Empty(sc, m, kFaces);
    meshlists::Empty(sc, m, kSelectedFaces);
    if (faces > 0) sc.DeleteAt(faces, kM, m, kFaceSelected, 0);
}

// Empties vertices and faces through their own methods, then the vertex selection and the
// per-vertex lists. The vertex selection is stored twice, as a list of indices in
// kSelectedVertices and as flags in kVertexSelected, and both have to agree.
void MeshAccess::ClearGeometry(int m) {
    ClearVertices(m);
    ClearFaces(m);
    // The flags are reset while the index list still exists, since the list tells which ones are
    // set. Only the listed flags are visited, not the whole flag list.
    const int selected = sc.Count(kM, m, kSelectedVertices);
    for (int i = 0; i < selected; ++i) {
        const int v = sc.GetI(kM, m, kSelectedVertices, i);
        // An index outside the flag list is passed over, so the reset does not write beyond the
        // existing flags.
        if (v >= 0 && v < sc.Count(kM, m, kVertexSelected)) sc.SetI(0, kM, m, kVertexSelected, v);
    }
    meshlists::Empty(sc, m, kSelectedVertices);
    for (int a : {kNormals, kTexCoords, kVertexColors, kOrigVertex, kOrigNormal, kOrigTexCoord})
        meshlists::Empty(sc, m, a);
    DropScratch(m);
}

// Each entry of kHomes pairs a tag with the attribute its record is kept under. A record that is
// not found is skipped, so a repeated call does no harm; ClearGeometry makes one after
// ClearVertices has already done so.
void MeshAccess::DropScratch(int m) {
    for (const meshscratch::TagHome& h : meshscratch::kHomes)
        if (NodeScratch* r = sc.FindScratch(h.tag, kM, m, h.attribute)) sc.RemoveMeshScratch(r, m, h.attribute);
}

// ---- Selection

int MeshAccess::SelectedCount() const { return sc.Count(kSR, sceneattr::kMeshSelection); }
int MeshAccess::GetSelected(int i) const { return sc.GetI(kSR, sceneattr::kMeshSelection, i); }

// Keeps the selection in ascending order and without duplicates. The binary search in
// IsMeshSelected and the single pass in InvertSelection both depend on that order.
void MeshAccess::SelectMesh(int m) {
    // The current thing is given up first, even when m turns out to be in the list already.
    if (sc.GetI(kSR, sceneattr::kCurrentThingKind) >= 0) sc.ClearCurrentThing();
    // The attribute may not hold a list yet, so an integer list is made before anything is
    // inserted.
    if (sc.GetTypeAt(kSR, sceneattr::kMeshSelection) != DT_LIS) {
        const int32_t none = -1;
        sc.NewListHdr(DT_INT, &none, 4, kSR, sceneattr::kMeshSelection);
    }
    const int n = SelectedCount();
    int at = 0;
    // Stops at the first larger entry, which is where m belongs, or at the end. Selecting 7 in 2,
    // 5, 9 stops at position 2, and the insertion gives 2, 5, 7, 9.
    for (; at < n; ++at) {
        const int v = GetSelected(at);
        if (v == m) return;
        if (v > m) break;
    }
    sc.InsertAt(1, kSR, sceneattr::kMeshSelection, at);
    sc.SetI(m, kSR, sceneattr::kMeshSelection, at);
}

void MeshAccess::ClearSelection() {
    const int n = SelectedCount();
    if (n > 0) sc.DeleteAt(n, kSR, sceneattr::kMeshSelection, 0);
}

// Walks the mesh rows and the sorted selection side by side, so j only moves forward. With five
// meshes and 1, 3 selected, the meshes kept are 0, 2, 4.
void MeshAccess::InvertSelection() {
    std::vector<int> keep;
    const int n = SelectedCount();
    int j = 0;
    for (int m = 0; m < Count(); ++m) {
        while (j < n && GetSelected(j) < m) ++j;
        if (j < n && GetSelected(j) == m) continue;
        keep.push_back(m);
    }
    // The old list can go only now, because the loop above was still reading it. The new entries
    // were collected in ascending order, so writing them by position keeps the list sorted.
    ClearSelection();
    for (size_t i = 0; i < keep.size(); ++i) sc.SetI(keep[i], kSR, sceneattr::kMeshSelection, int(i));
}

// A mesh counts as selected when the current thing refers to it or when it is in the selection
// list. The current thing is asked first, and the object made for it is deleted here before the
// result is used.
bool MeshAccess::IsMeshSelected(int m) const {
    if (Thing* thing = sc.MakeCurrentThing(0)) {
        int index = -1;
        thing->MeshIndex(index);
        delete thing;
        if (index == m) return true;
    }
    const int n = SelectedCount();
    if (n == 0) return false;
    if (n == 1) return GetSelected(0) == m;
    const int first = GetSelected(0), last = GetSelected(n - 1);
    if (m < first || m > last) return false;
    if (m == first || m == last) return true;
    // Both ends have been compared already, so m lies strictly between the entries at lo and hi,
    // and the loop keeps it so. When the two are neighbours m is absent. In 2, 5, 7, 9 a search
    // for 6 reads 5, then 7, and ends with lo 1 and hi 2.
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) >> 1;
        const int v = GetSelected(mid);
        if (v == m) return true;
        (v < m ? lo : hi) = mid;
    }
    return false;
}

// ---- Texture settings

void MeshAccess::GetTexText(int m, StrBuf& out) const { sc.GetString(out, kM, m, kTexText); }
// A null text is stored as an empty string; the other text setters here do the same.
void MeshAccess::SetTexText(int m, const char* text) { sc.SetS(text ? text : "", kM, m, kTexText); }
int MeshAccess::GetTexOrientation(int m) const { return sc.GetI(kM, m, kTexOrientation); }
void MeshAccess::ResetTexOrientation(int m) { sc.SetI(0, kM, m, kTexOrientation); }
int MeshAccess::GetTexExtract(int m) const { return sc.GetI(kM, m, kTexExtract); }
void MeshAccess::ResetTexExtract(int m) { sc.SetI(0, kM, m, kTexExtract); }
int MeshAccess::GetTexAlphaMode(int m) const { return sc.GetI(kM, m, kTexAlphaMode); }
// The reset value of this setting is 2, not 0 as for the orientation or the format.
void MeshAccess::ResetTexAlphaMode(int m) { sc.SetI(2, kM, m, kTexAlphaMode); }
int MeshAccess::GetTexParam31(int m) const { return sc.GetI(kM, m, kTexParam31); }
void MeshAccess::ResetTexParam31(int m) { sc.SetI(0, kM, m, kTexParam31); }
int MeshAccess::GetTexParam32(int m) const { return sc.GetI(kM, m, kTexParam32); }
void MeshAccess::ResetTexParam32(int m) { sc.SetI(0, kM, m, kTexParam32); }
int MeshAccess::GetTexWidth(int m) const { return sc.GetI(kM, m, kTexWidth); }
void MeshAccess::SetTexWidth(int m, int w) { sc.SetI(w, kM, m, kTexWidth); }
int MeshAccess::GetTexHeight(int m) const { return sc.GetI(kM, m, kTexHeight); }
void MeshAccess::SetTexHeight(int m, int h) { sc.SetI(h, kM, m, kTexHeight); }
int MeshAccess::GetTexFormat(int m) const { return sc.GetI(kM, m, kTexFormat); }
void MeshAccess::ResetTexFormat(int m) { sc.SetI(0, kM, m, kTexFormat); }
void MeshAccess::GetTexText2(int m, StrBuf& out) const { sc.GetString(out, kM, m, kTexText2); }
void MeshAccess::SetTexText2(int m, const char* text) { sc.SetS(text ? text : "", kM, m, kTexText2); }
TexFilter MeshAccess::GetTexFilter(int m) const { return TexFilter(sc.GetI(kM, m, kTexFilter)); }
// Resets to 1, so the filter read afterwards is TexFilter(1), not the zero value.
void MeshAccess::ResetTexFilter(int m) { sc.SetI(1, kM, m, kTexFilter); }
int MeshAccess::GetTexSourceShot(int m) const { return sc.GetI(kM, m, kTexSourceShot); }
void MeshAccess::SetTexSourceShot(int m, int shot) { sc.SetI(shot, kM, m, kTexSourceShot); }

Vec3 MeshAccess::GetTexAlphaRamp(int m) const {
    Vec3 r;
    sc.GetVec(&r.x, kM, m, kTexAlphaRamp);
    return r;
}

void MeshAccess::SetTexAlphaRamp(int m, const Vec3& ramp) { sc.SetVec(&ramp.x, kM, m, kTexAlphaRamp); }
double MeshAccess::GetTexTiltLimit(int m) const { return sc.GetD(kM, m, kTexTiltLimit); }
void MeshAccess::SetTexTiltLimit(int m, double v) { sc.SetD(v, kM, m, kTexTiltLimit); }

namespace {

// The length is asked for only when the attribute has data; otherwise the size is 0. HasTexture
// and the size getters rely on this to tell an absent block from a filled one.
int BlockSize(const QuaScene& sc, int m, int a) { return sc.GetDatumData(kM, m, a) ? sc.GetLen(kM, m, a) : 0; }

}  // namespace

const void* MeshAccess::GetTexPixels(int m) const { return sc.GetDatumData(kM, m, kTexPixels); }
int MeshAccess::GetTexPixelsSize(int m) const { return BlockSize(sc, m, kTexPixels); }
void MeshAccess::SetTexPixels(int m, const void* bytes, int size) {
    sc.SetValue(DT_TEXTURE, bytes, size, kM, m, kTexPixels);
}
const void* MeshAccess::GetTexBlock2(int m) const { return sc.GetDatumData(kM, m, kTexBlock2); }
int MeshAccess::GetTexBlock2Size(int m) const { return BlockSize(sc, m, kTexBlock2); }
void MeshAccess::SetTexBlock2(int m, const void* bytes, int size) {
    sc.SetValue(DT_TEXTURE, bytes, size, kM, m, kTexBlock2);
}
const float* MeshAccess::GetTexAlphas(int m) const {
    return static_cast<const float*>(sc.GetDatumData(kM, m, kTexAlphas));
}
// The block size is in bytes and an alpha is a four-byte float, so 40 bytes are 10 alphas.
// Leftover bytes are not counted.
int MeshAccess::GetTexAlphaCount(int m) const { return BlockSize(sc, m, kTexAlphas) / 4; }
void MeshAccess::SetTexAlphas(int m, const void* bytes, int size) {
    sc.SetValue(DT_ALPHAS, bytes, size, kM, m, kTexAlphas);
}
// Makes a block of the given size without source bytes and returns its address for the caller to
// fill in place. The size is in bytes although the pointer is to floats, and the memory stays with
// the scene. Null for a size of 0 or less.
float* MeshAccess::NewTexPixels(int m, int size) {
    if (size <= 0) return nullptr;
    sc.SetValue(DT_TEXTURE, nullptr, size, kM, m, kTexPixels);
    // The length is read back, so the caller gets a pointer only when the block really has the
    // requested size.
    return BlockSize(sc, m, kTexPixels) == size ? static_cast<float*>(sc.GetDatumData(kM, m, kTexPixels)) : nullptr;
}
bool MeshAccess::HasTexture(int m) const { return GetTexPixelsSize(m) > 0 || GetTexBlock2Size(m) > 0; }

// The scene is passed as const for reading, while SetTexFrameState opens the same key list for
// writing.
int MeshAccess::TexFrameState(int m, int f) const {
    return EnaKeyList(static_cast<const Scene&>(sc), kM, m, kTexFrames).GetStateAt(f, 0);
}

void MeshAccess::SetTexFrameState(int m, int f, int state) {
    EnaKeyList(sc, kM, m, kTexFrames).SetStateAt(f, state, 0);
}

int MeshAccess::FindTexFrameKey(int m, int f) const {
    return EnaKeyList(static_cast<const Scene&>(sc), kM, m, kTexFrames).FindKey(f);
}

void MeshAccess::DeleteTexFrameKeys(int m, int f, int flags) {
    EnaKeyList(sc, kM, m, kTexFrames).DeleteKeys(f, flags, 0);
}

// Only a single key at frame 0 counts as unedited, whatever its state. A single key at frame 5,
// keys at 0 and 10, or no keys at all answer true.
bool MeshAccess::TexFramesEdited(int m) const {
    const EnaKeyList keys(static_cast<const Scene&>(sc), kM, m, kTexFrames);
    return !(keys.count == 1 && keys.GetKeyFrame(0) == 0);
}

// ---- Files and caches

void MeshAccess::GetDeDupeFile(int m, StrBuf& out) const { sc.GetString(out, kM, m, kDeDupeFile); }
void MeshAccess::SetDeDupeFile(int m, const char* path) { sc.SetS(path ? path : "", kM, m, kDeDupeFile); }
int MeshAccess::GetDeDupeState(int m) const { return sc.GetI(kM, m, kDeDupeState); }
void MeshAccess::SetDeDupeState(int m, int state) { sc.SetI(state, kM, m, kDeDupeState); }
void MeshAccess::GetVertexCacheFile(int m, StrBuf& out) const { sc.GetString(out, kM, m, kVertexCacheFile); }
void MeshAccess::SetVertexCacheFile(int m, const char* path) { sc.SetS(path ? path : "", kM, m, kVertexCacheFile); }
int MeshAccess::GetVertexCacheAxes(int m) const { return sc.GetI(kM, m, kVertexCacheAxes); }
void MeshAccess::SetVertexCacheAxes(int m, int v) { sc.SetI(v, kM, m, kVertexCacheAxes); }
int MeshAccess::GetVertexCacheOffset(int m) const { return sc.GetI(kM, m, kVertexCacheOffset); }
void MeshAccess::SetVertexCacheOffset(int m, int v) { sc.SetI(v, kM, m, kVertexCacheOffset); }

// Tests only that a path is set, not that the file exists or can be read.
bool MeshAccess::HasVertexCache(int m) const {
    StrBuf path;
    GetVertexCacheFile(m, path);
    return path.CStr()[0] != 0;
}

// Either source of movement is enough: a vertex-cache path or the deformation reported by
// MeshIsVorlDeformed, which is asked only when there is no path.
bool MeshAccess::IsDeforming(int m) const { return HasVertexCache(m) || MeshIsVorlDeformed(sc, m); }
