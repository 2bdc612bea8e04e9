// A mesh's own vertex and face selections and the deletions that act on them, keeping every
// per-vertex list in step with the vertex list and renumbering what other records hold.
#include <cstring>
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshedit.h"
#include "mesh/meshlists.h"
#include "mesh/meshreplace.h"
#include "scene/nodetree/nodetab.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

using namespace meshattr;
// Meshes table number, passed as the first key of the scene calls below; a mesh number and an
// attribute number follow it.
constexpr int kM = tables::kMeshes;

// Removing this many vertices one list element at a time costs more than new lists.
bool BulkRemoval(int64_t removed, int64_t n) { return removed * 10 >= n || removed * n >= 100000; }

// The per-vertex lists kept in step with the vertex list, in their fixed order.
std::vector<int> PresentVertexLists(const QuaScene& sc, int m) {
    // The vertex list's own length is the yardstick for the lists tested below, so the result has
    // to be taken before that list is shortened.
    const int n = sc.Count(kM, m, kVertices);
    std::vector<int> out{kVertices};
    for (int a : {kNormals, kTexCoords, kVertexColors})
        if (sc.Count(kM, m, a) > 0) out.push_back(a);
    // An original-index list counts as per-vertex only when it has exactly one entry per vertex;
    // one of another length is left alone. The n > 0 test keeps empty lists of an empty mesh from
    // matching as 0 == 0.
    for (int a : {kOrigVertex, kOrigNormal, kOrigTexCoord})
        if (sc.Count(kM, m, a) == n && n > 0) out.push_back(a);
    return out;
}

// Inserts value into the ascending list at attribute a, flag list at f; nothing when present.
void SelectSorted(QuaScene& sc, int m, int a, int f, int value) {
    if (value < 0) return;
    // Both ends start just outside the list, so hi ends up as the insertion point. With {2, 5, 9}
    // and value 6 the probes are 5, then 9, and hi stops at 2, between 5 and 9.
    int lo = -1, hi = sc.Count(kM, m, a);
    while (hi - lo > 1) {
        const int mid = (lo + hi) >> 1;
        const int at = sc.GetI(kM, m, a, mid);
        if (value < at)
            hi = mid;
        else if (at == value)
            return;
        else
            lo = mid;
    }
    // Reached only for a value not in the list yet. The flag and the sorted entry are two views of
    // one selection and have to be written together.
    sc.SetI(1, kM, m, f, value);
    sc.InsertAt(1, kM, m, a, hi);
    sc.SetI(value, kM, m, a, hi);
}

void ClearSorted(QuaScene& sc, int m, int a, int f) {
    const int n = sc.Count(kM, m, a);
    const int flags = sc.Count(kM, m, f);
    // The list names the flags to reset, so the cost follows the size of the selection rather than
    // of the mesh. The list must be emptied after this loop, not before it.
    for (int i = 0; i < n; ++i) {
        const int v = sc.GetI(kM, m, a, i);
        if (v >= 0 && v < flags) sc.SetI(0, kM, m, f, v);
    }
    if (n > 0) sc.DeleteAt(n, kM, m, a, 0);
}

int FlagAt(const QuaScene& sc, int m, int f, int i) {
    // The flag list may be shorter than the mesh, and a face corner may be -1; both read as not
    // selected.
    return i >= 0 && i < sc.Count(kM, m, f) ? sc.GetI(kM, m, f, i) : 0;
}

// Puts the triangles in place of attribute 9 as one change.
void ReplaceFaces(QuaScene& sc, int m, const std::vector<MeshFaceRec>& faces) {
    // Elements that receive no triangle get no flags and three corners of -1, which the corner
    // checks treat as no vertex.
    const MeshFaceRec dflt{0, {-1, -1, -1}};
    meshlists::Replace(sc, m, kFaces, DT_FACE, &dflt, int(sizeof(MeshFaceRec)), faces.data(), int(faces.size()));
}

int32_t Mapped(const std::vector<int32_t>& table, int32_t v) {
    // A removed vertex already holds -1 in the table, so a removed corner and one that was never
    // in range come back alike.
    return v >= 0 && v < int32_t(table.size()) ? table[size_t(v)] : -1;
}

}  // namespace

void CompactMeshList(const int32_t* table, int count, QuaScene& sc, int m, int attribute, int newCount) {
    const auto* old = dynamic_cast<const ListHdr*>(sc.GetNodeAt(kM, m, attribute));
    if (!old) return;
    // The new list takes element type, default and size from the old one, which lets the same byte
    // copy serve every attribute.
    auto* list = new ListHdr(old->ElemType(), old->Default(), old->ElemSize());
    list->GrowTo(newCount);
    // A list can be shorter than the table; vertices past its end have nothing to copy and keep
    // the default.
    const int n = std::min(count, old->Count());
    for (int i = 0; i < n; ++i)
        if (table[i] >= 0 && table[i] < newCount)
            std::memcpy(list->ElemAddress(table[i]), old->ElemAddress(i), size_t(old->ElemSize()));
    // The swap comes last because the old list is the source of the copy until here.
    sc.SetNodeAt(list, kM, m, attribute);
}

int MeshAccess::SelectedVertexCount(int m) const { return sc.Count(kM, m, kSelectedVertices); }
int MeshAccess::GetSelectedVertex(int m, int i) const { return sc.GetI(kM, m, kSelectedVertices, i); }
bool MeshAccess::IsVertexSelected(int m, int v) const { return FlagAt(sc, m, kVertexSelected, v) != 0; }
void MeshAccess::SelectVertex(int m, int v) { SelectSorted(sc, m, kSelectedVertices, kVertexSelected, v); }
void MeshAccess::ClearVertexSelection(int m) { ClearSorted(sc, m, kSelectedVertices, kVertexSelected); }
int MeshAccess::SelectedFaceCount(int m) const { return sc.Count(kM, m, kSelectedFaces); }
int MeshAccess::GetSelectedFace(int m, int i) const { return sc.GetI(kM, m, kSelectedFaces, i); }
bool MeshAccess::IsFaceSelected(int m, int t) const { return FlagAt(sc, m, kFaceSelected, t) != 0; }
void MeshAccess::SelectFace(int m, int t) { SelectSorted(sc, m, kSelectedFaces, kFaceSelected, t); }
void MeshAccess::ClearFaceSelection(int m) { ClearSorted(sc, m, kSelectedFaces, kFaceSelected); }
int MeshAccess::GetAttr21(int m) const { return sc.GetIDirect(kM, m, kObjectRef); }
void MeshAccess::SetAttr21(int m, int v) { sc.SetI(v, kM, m, kObjectRef); }
int MeshAccess::GetAttr22(int m) const { return sc.GetIDirect(kM, m, kObjectRefPair); }
void MeshAccess::SetAttr22(int m, int v) { sc.SetI(v, kM, m, kObjectRefPair); }

int MeshAccess::SelectFacesOfSelectedVertices(int m) {
    int selected = 0;
    // A face qualifies only when all three corners are selected. Walking the faces upwards writes
    // their numbers in ascending order, as the binary search in SelectSorted expects.
    for (int j = 0; j < FaceCount(m); ++j) {
        const MeshFaceRec f = GetFace(m, j);
        if (!IsVertexSelected(m, f.v[0]) || !IsVertexSelected(m, f.v[1]) || !IsVertexSelected(m, f.v[2])) continue;
        sc.SetI(1, kM, m, kFaceSelected, j);
        sc.SetI(j, kM, m, kSelectedFaces, selected);
        ++selected;
    }
    return selected;
}

void MeshAccess::DeleteFace(int m, int t) {
    if (t < 0 || t >= FaceCount(m)) return;
    sc.DeleteAt(1, kM, m, kFaces, t);
    if (t < sc.Count(kM, m, kFaceSelected)) sc.DeleteAt(1, kM, m, kFaceSelected, t);
    // The index stays put after a removal, because the next entry has moved into its place.
    for (int i = 0; i < sc.Count(kM, m, kSelectedFaces);) {
        const int f = sc.GetI(kM, m, kSelectedFaces, i);
        if (f == t) {
            sc.DeleteAt(1, kM, m, kSelectedFaces, i);
            continue;
        }
        // Faces above the deleted one move down by one: deleting face 4 turns the selection {2, 4,
        // 7} into {2, 6}, still ascending.
        if (f > t) sc.SetI(f - 1, kM, m, kSelectedFaces, i);
        ++i;
    }
}

void MeshAccess::DeleteSelectedFaces(int m) {
    if (SelectedFaceCount(m) == 0) return;
    // The surviving triangles are copied out with their flags before ClearFaces, then written back
    // without gaps in their old order.
    std::vector<MeshFaceRec> kept;
    for (int t = 0; t < FaceCount(m); ++t)
        if (!IsFaceSelected(m, t)) kept.push_back(GetFace(m, t));
    ClearFaces(m);
    for (size_t t = 0; t < kept.size(); ++t) SetFace(m, int(t), kept[t]);
}

void MeshAccess::DeleteVertex(int m, int v) {
    if (v < 0 || v >= VertexCount(m)) return;
    // The set of lists is worked out once, before the first deletion. Testing it again after the
    // vertex list had shrunk would make the original-index lists look one entry too long. Face
    // corners are not renumbered here, unlike in the two bulk deletions below.
    for (int a : PresentVertexLists(sc, m))
        if (v < sc.Count(kM, m, a)) sc.DeleteAt(1, kM, m, a, v);
}

namespace {

// Drops the vertices the table maps to -1 from every present per-vertex list, then renumbers
// the links and the parent object's subsets.
void RemoveVertices(QuaScene& sc, MeshAccess& meshes, int m, const std::vector<int32_t>& table, int removed) {
    const int n = int(table.size());
    const int kept = n - removed;
    const std::vector<int> lists = PresentVertexLists(sc, m);
    // For 1000 vertices, removing 99 stays with single deletions (990 < 1000 and 99000 < 100000),
    // while removing 100 rebuilds the lists.
    if (BulkRemoval(removed, n)) {
        for (int a : lists) CompactMeshList(table.data(), n, sc, m, a, kept);
    } else {
        // Going from the highest vertex down keeps the numbers still to be visited valid.
        for (int v = n - 1; v >= 0; --v) {
            if (table[size_t(v)] >= 0) continue;
            for (int a : lists)
                if (v < sc.Count(kM, m, a)) sc.DeleteAt(1, kM, m, a, v);
        }
    }
    // Links and the parent's subsets hold old vertex numbers, so they need the same table that
    // moved the vertices.
    meshes.RemapLinkVertices(m, table.data(), n);
    const int parent = meshes.GetParentObject(m);
    if (parent >= 0) RemapObjectVertexSubsets(sc, parent, m, table.data(), n);
}

}  // namespace

// Both selections are cleared even when every vertex turns out to be in use.
void MeshAccess::DeleteUnusedVertices(int m) {
    ClearVertexSelection(m);
    ClearFaceSelection(m);
    const int n = VertexCount(m), f = FaceCount(m);
    std::vector<int32_t> use(size_t(n), 0);
    for (int t = 0; t < f; ++t)
        for (int32_t v : GetFace(m, t).v)
            if (v >= 0 && v < n) ++use[size_t(v)];
    // Kept vertices are numbered in their old order: if faces use 0, 2 and 3 of five vertices, the
    // table is {0, -1, 1, 2, -1} and kept is 3.
    std::vector<int32_t> table(size_t(n), -1);
    int kept = 0;
    for (int v = 0; v < n; ++v)
        if (use[size_t(v)] > 0) table[size_t(v)] = kept++;
    if (kept == n) return;
    if (f > 0) {
        std::vector<MeshFaceRec> faces(static_cast<size_t>(f));
        for (int t = 0; t < f; ++t) {
            MeshFaceRec face = GetFace(m, t);
            // Every face stays, since its valid corners are all in use; a corner that was out of
            // range becomes -1.
            for (int32_t& v : face.v) v = Mapped(table, v);
            faces[size_t(t)] = face;
        }
        ReplaceFaces(sc, m, faces);
    }
    RemoveVertices(sc, *this, m, table, n - kept);
}

void MeshAccess::DeleteSelectedVertices(int m) {
    const int n = VertexCount(m);
    // The table is built from the selection flags, so it must be complete before
    // ClearVertexSelection runs.
    std::vector<int32_t> table(size_t(n), -1);
    int kept = 0;
    for (int v = 0; v < n; ++v)
        if (!IsVertexSelected(m, v)) table[size_t(v)] = kept++;
    if (kept == n) return;
    ClearVertexSelection(m);
    ClearFaceSelection(m);
    const int f = FaceCount(m);
    if (f > 0) {
        std::vector<MeshFaceRec> faces;
        for (int t = 0; t < f; ++t) {
            MeshFaceRec face = GetFace(m, t);
            bool all = true;
            // The assignment stands left of &&, so all three corners are mapped even after one has
            // failed. A face losing any corner is dropped.
            for (int32_t& v : face.v) all = (v = Mapped(table, v)) >= 0 && all;
            if (all) faces.push_back(face);
        }
        ReplaceFaces(sc, m, faces);
    }
    RemoveVertices(sc, *this, m, table, n - kept);
}
