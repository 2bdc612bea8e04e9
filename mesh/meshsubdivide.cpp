// Refining part of a mesh: each selected face split in three around its centre, or the edges
// between selected vertices split at their midpoints. New vertices take normals, texture
// coordinates and colours from their parents where the mesh has those lists.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/meshaccess.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

constexpr int32_t kAllEdges = 7;
constexpr int32_t kEdge01 = 1, kEdge12 = 2, kEdge20 = 4;
constexpr double kThird = 0.3333333333333333;

// Which of the lists that follow the vertices the mesh carries.
struct ParentLists {
    bool normals, texCoords, colors;
    ParentLists(const MeshAccess& meshes, int m)
        : normals(meshes.HasNormals(m)), texCoords(meshes.HasTexCoords(m)), colors(meshes.VertexColorCount(m) > 0) {}
};

// The mean of each 8-bit channel, rounded to nearest (ties to even); the top byte stays 0.
int MeanColor(const int* colors, int count) {
    int packed = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int sum = 0;
        for (int i = 0; i < count; ++i) sum += (colors[i] >> shift) & 255;
        packed |= (int(std::nearbyint(double(sum) / count)) & 255) << shift;
    }
    return packed;
}

// The sum's direction; a zero sum stays zero.
Vec3 UnitSum(const Vec3& s) {
    const double len = s.Length();
    return len > 0 ? Vec3{s.x / len, s.y / len, s.z / len} : s;
}

// Normal, texture coordinates and colour of vertex v from its parents.
void InterpolateAttributes(MeshAccess& meshes, int m, const ParentLists& lists, int v, const int* parents, int count) {
    if (lists.normals) {
        Vec3 sum{0, 0, 0};
        for (int i = 0; i < count; ++i) sum = sum + meshes.GetNormal(m, parents[i]);
        meshes.SetNormal(m, v, UnitSum(sum));
    }
    if (lists.texCoords) {
        double uv[2] = {0, 0};
        for (int i = 0; i < count; ++i) {
            double p[2];
            meshes.GetTexCoord(m, parents[i], p);
            uv[0] += p[0], uv[1] += p[1];
        }
        const double k = count == 3 ? kThird : 0.5;
        uv[0] *= k, uv[1] *= k;
        meshes.SetTexCoord(m, v, uv);
    }
    if (lists.colors) {
        int colors[3];
        for (int i = 0; i < count; ++i) colors[i] = meshes.GetVertexColor(m, parents[i]);
        meshes.SetVertexColor(m, v, MeanColor(colors, count));
    }
}

bool CornersInside(const MeshFaceRec& f, int n) {
    for (int32_t v : f.v)
        if (v < 0 || v >= n) return false;
    return true;
}

struct EdgeMidpoint {
    int32_t lower = 0, higher = 0, midpoint = 0;
    void Set(int32_t lo, int32_t hi, int32_t mid) { lower = lo, higher = hi, midpoint = mid; }
    static bool Less(const EdgeMidpoint& a, const EdgeMidpoint& b) {
        return a.lower != b.lower ? a.lower < b.lower : a.higher < b.higher;
    }
};

// The working record of one edge split.
class EdgeSplitter {
public:
    EdgeSplitter(MeshAccess& meshes, int m)
        : meshes_(meshes),
          m_(m),
          originalCount_(meshes.VertexCount(m)),
          nextVertex_(originalCount_),
          nextFace_(meshes.FaceCount(m)),
          lists_(meshes, m) {
        selected_.resize(size_t(originalCount_));
        for (int v = 0; v < originalCount_; ++v) selected_[size_t(v)] = meshes.IsVertexSelected(m, v) ? 1 : 0;
    }

    int FaceCount() const { return nextFace_; }
    int OriginalVertexCount() const { return originalCount_; }
    int VertexCount() const { return nextVertex_; }

    void SplitFace(int j, const MeshFaceRec& face) {
        // A face naming a vertex outside the list is left as it is.
        if (!CornersInside(face, nextVertex_)) return;
        const int32_t d = face.flags, v0 = face.v[0], v1 = face.v[1], v2 = face.v[2];
        const bool s0 = Selected(v0), s1 = Selected(v1), s2 = Selected(v2);
        if (s0 && s1 && s2) {
            const int32_t h = MidpointOf(v0, v1), l = MidpointOf(v1, v2), mid = MidpointOf(v2, v0);
            Put(j, {d, {v0, h, mid}});
            Append({d, {h, v1, l}});
            Append({d, {mid, l, v2}});
            Append({d, {l, mid, h}});
        } else if (s0 && s1) {
            const int32_t h = MidpointOf(v0, v1);
            Put(j, {d & ~kEdge12, {v0, h, v2}});
            Append({d & ~kEdge20, {h, v1, v2}});
        } else if (s1 && s2) {
            const int32_t h = MidpointOf(v1, v2);
            Put(j, {d & ~kEdge20, {v0, v1, h}});
            Append({d & ~kEdge01, {v0, h, v2}});
        } else if (s2 && s0) {
            const int32_t h = MidpointOf(v2, v0);
            Put(j, {d & ~kEdge01, {h, v1, v2}});
            Append({d & ~kEdge12, {v0, v1, h}});
        }
    }

    // Shared edges find their midpoint in the table, so neighbouring faces share it.
    int32_t MidpointOf(int32_t a, int32_t b) {
        const int32_t lo = std::min(a, b), hi = std::max(a, b);
        EdgeMidpoint key;
        key.Set(lo, hi, 0);
        const auto at = std::lower_bound(table_.begin(), table_.end(), key, EdgeMidpoint::Less);
        if (at != table_.end() && at->lower == lo && at->higher == hi) return at->midpoint;
        const int32_t p = nextVertex_++;
        key.midpoint = p;
        table_.insert(at, key);
        selected_.push_back(0);
        meshes_.SetVertex(m_, p, (meshes_.GetVertex(m_, lo) + meshes_.GetVertex(m_, hi)) * 0.5);
        const int parents[2] = {lo, hi};
        InterpolateAttributes(meshes_, m_, lists_, p, parents, 2);
        return p;
    }

private:
    bool Selected(int32_t v) const { return v >= 0 && v < int32_t(selected_.size()) && selected_[size_t(v)]; }
    void Put(int j, const MeshFaceRec& f) { meshes_.SetFace(m_, j, f); }
    void Append(const MeshFaceRec& f) { meshes_.SetFace(m_, nextFace_++, f); }

    MeshAccess& meshes_;
    const int m_;
    const int originalCount_;
    int32_t nextVertex_;
    int32_t nextFace_;
    const ParentLists lists_;
    std::vector<uint8_t> selected_;
    std::vector<EdgeMidpoint> table_;
};

}  // namespace

int MeshAccess::SplitSelectedFaces(int m) {
    const int n = VertexCount(m);
    int faceCount = FaceCount(m);
    const int selected = SelectedFaceCount(m);
    const ParentLists lists(*this, m);
    int next = n;
    for (int k = 0; k < selected; ++k) {
        const int f = GetSelectedFace(m, k);
        if (f < 0 || f >= faceCount) continue;
        const MeshFaceRec face = GetFace(m, f);
        if (!CornersInside(face, n)) continue;  // a stored corner outside the mesh
        const int32_t a = face.v[0], b = face.v[1], c = face.v[2];
        const int t = next++;
        SetVertex(m, t, (GetVertex(m, a) + GetVertex(m, b) + GetVertex(m, c)) * kThird);
        const int parents[3] = {a, b, c};
        InterpolateAttributes(*this, m, lists, t, parents, 3);
        SetFace(m, f, MeshFaceRec{kAllEdges, {a, b, t}});
        SetFace(m, faceCount, MeshFaceRec{kAllEdges, {b, c, t}});
        SetFace(m, faceCount + 1, MeshFaceRec{kAllEdges, {c, a, t}});
        faceCount += 2;
    }
    for (int v = next - 1; v >= n; --v) SelectVertex(m, v);
    ClearFaceSelection(m);
    return SelectFacesOfSelectedVertices(m);
}

void MeshAccess::SubdivideSelectedEdges(int m) {
    EdgeSplitter splitter(*this, m);
    // Faces appended during the pass are visited too; each holds at most one selected
    // original corner, so none splits again.
    for (int j = 0; j < splitter.FaceCount(); ++j) splitter.SplitFace(j, GetFace(m, j));
    for (int v = splitter.VertexCount() - 1; v >= splitter.OriginalVertexCount(); --v) SelectVertex(m, v);
    ClearFaceSelection(m);
    SelectFacesOfSelectedVertices(m);
}
