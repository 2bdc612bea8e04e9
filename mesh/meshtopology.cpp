// Topology over a mesh's triangle list: quads recovered from triangle pairs with a hidden
// diagonal, the half-edge list, and the falloff by distance along the edges from seed vertices.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

using namespace meshattr;

// Derives quads, half-edges and distance weights from the stored triangles without changing the
// mesh. RecoverQuads and BuildHalfEdges share one method: they write a key per edge, sort so that
// matching edges become neighbours, and join those in one pass. GeodesicFalloff instead repeats
// passes over the triangles, lowering distances until none changes. All three read the triangles
// through Faces, and the results go to buffers the caller owns.
constexpr int32_t kDropped = 999;

// A missing list and an empty one look the same to callers: null with a count of 0. Otherwise the
// pointer leads into the scene's own list, not a copy.
const MeshFaceRec* Faces(const QuaScene& sc, int m, int& count) {
    const ListHdr* list = meshlists::Find(sc, m, kFaces, int(sizeof(MeshFaceRec)));
    count = list ? list->Count() : 0;
    return count > 0 ? reinterpret_cast<const MeshFaceRec*>(list->ElemAddress(0)) : nullptr;
}

bool Inside(int32_t v, int n) { return v >= 0 && v < n; }

struct QuadKey {
    int32_t lo, hi, t;
};

// Lowers d[j] through i; the other vertices at j's position follow so that seams are crossed.
int GeodesicRelax(int i, int j, const Vec3* p, float* d, const int32_t* ring, int n) {
    // Lengths are never negative, so a vertex no nearer than j cannot shorten j's distance.
    if (d[i] >= d[j]) return 0;
    // Rounded to float before the comparison, so that a gain too small to store does not count as
    // a change and keep the caller's passes going.
    const float candidate = float(double(d[i]) + (p[i] - p[j]).Length());
    if (d[j] <= candidate) return 0;
    d[j] = candidate;
    if (ring) {
        // Bounded walk: a damaged ring never loops forever.
        int u = ring[j];
        for (int steps = 0; Inside(u, n) && u != j && steps < n; ++steps) {
            d[u] = candidate;
            u = ring[u];
        }
    }
    return 1;
}

}  // namespace

void MeshAccess::RecoverQuads(int m, std::vector<MeshFaceRec>& out) const {
    int count;
    const MeshFaceRec* faces = Faces(sc, m, count);
    out.assign(faces, faces + count);
    std::vector<QuadKey> keys;
    for (int b = 0; b < count; ++b) {
        MeshFaceRec& f = out[size_t(b)];
        // Turn the hidden edge to v2-v0.
        if (f.flags == 6)
            f = {f.flags, {f.v[1], f.v[2], f.v[0]}};
        else if (f.flags == 5)
            f = {f.flags, {f.v[2], f.v[0], f.v[1]}};
        if (f.flags != 3 && f.flags != 5 && f.flags != 6) continue;
        const int32_t a = f.v[2], c = f.v[0];
        // The sign of t records which way the face runs along its hidden edge, and ~b keeps face 0
        // distinguishable, as -1. Two faces wound alike run along a shared edge in opposite
        // directions, so they get opposite signs.
        keys.push_back({std::min(a, c), std::max(a, c), a < c ? b : ~b});
    }
    std::sort(keys.begin(), keys.end(), [](const QuadKey& x, const QuadKey& y) {
        if (x.lo != y.lo) return x.lo < y.lo;
        if (x.hi != y.hi) return x.hi < y.hi;
        // Descending t puts the non-negative keys first, so a joinable pair meets where the sign
        // changes, at most once per edge. Further faces on the same edge stay triangles.
        return x.t > y.t;
    });
    for (size_t k = 0; k + 1 < keys.size(); ++k) {
        const QuadKey &x = keys[k], &y = keys[k + 1];
        if (x.lo != y.lo || x.hi != y.hi || x.t < 0 || y.t >= 0) continue;
        MeshFaceRec& keep = out[size_t(x.t)];
        MeshFaceRec& gone = out[size_t(~y.t)];
        // The kept face gains the other's far corner as a complement in flags. With faces {0, 1,
        // 2} and {2, 3, 0}, both with flags 3, the keys are (0, 2, -1) and (0, 2, 1); face 1 is
        // kept with flags ~1 = -2, and face 0 is dropped.
        keep.flags = ~gone.v[1];
        gone.flags = kDropped;
    }
    std::erase_if(out, [](const MeshFaceRec& f) { return f.flags == kDropped; });
}

void MeshAccess::BuildHalfEdges(int m, bool visibleOnly, std::vector<int32_t>& first, std::vector<MeshHalfEdge>& edges,
                                int vertexCount, const int32_t* remap) const {
    first.clear();
    edges.clear();
    int count;
    const MeshFaceRec* faces = Faces(sc, m, count);
    // Both outputs are then empty, so first has no entries per vertex.
    if (!faces) return;
    const int meshVertices = VertexCount(m);
    const int n = remap ? std::max(vertexCount, 0) : meshVertices;
    edges.reserve(size_t(count) * 6);
    for (int t = 0; t < count; ++t) {
        int32_t v[3];
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            const int32_t c = faces[t].v[k];
            ok = ok && Inside(c, meshVertices);
            // The corner is checked before it indexes remap, and the mapped value is checked again
            // against n.
            v[k] = ok && remap ? remap[c] : c;
            ok = ok && Inside(v[k], n);
        }
        if (!ok) continue;  // a triangle naming no vertex of the list has no edges
        for (int k = 0; k < 3; ++k) {
            // Bit k of flags marks the edge from corner k to the next corner as visible.
            if (visibleOnly && !(faces[t].flags & (1 << k))) continue;
            const int32_t a = v[k], b = v[(k + 1) % 3];
            edges.push_back({a, b, t, -1});
            edges.push_back({b, a, t, -1});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const MeshHalfEdge& x, const MeshHalfEdge& y) {
        if (x.from != y.from) return x.from < y.from;
        if (x.to != y.to) return x.to < y.to;
        return x.face > y.face;
    });
    size_t kept = 0;
    for (size_t i = 0; i < edges.size(); ++i) {
        MeshHalfEdge e = edges[i];
        // Takes equal edges two at a time. Faces 7, 4 and 2 on one edge give an entry with face 7
        // and other 4, then a second entry with face 2 and other -1.
        if (i + 1 < edges.size() && edges[i + 1].from == e.from && edges[i + 1].to == e.to) e.other = edges[++i].face;
        edges[kept++] = e;
    }
    edges.resize(kept);
    first.assign(size_t(n), -1);
    // Running backwards leaves the lowest index for each vertex, the start of its run in edges; a
    // vertex without edges keeps -1.
    for (size_t i = edges.size(); i-- > 0;) first[size_t(edges[i].from)] = int32_t(i);
}

void MeshAccess::GeodesicFalloff(int m, const uint8_t* seeds, double r, float* out) const {
    const int n = VertexCount(m);
    int count;
    const MeshFaceRec* faces = Faces(sc, m, count);
    // Here out is left as the caller had it.
    if (n == 0 || !faces) return;
    const Vec3 s = GetScale(m);
    std::vector<Vec3> p(static_cast<size_t>(n));
    // Distances are measured with the mesh's scale applied.
    for (int i = 0; i < n; ++i) p[size_t(i)] = Vec3::MulComp(GetVertex(m, i), s);
    const int32_t* ring = GetRepeatRing(m);
    if (!(r > 0)) {
        // No reach: only the seeds themselves carry weight (1/r would make every weight NaN).
        for (int i = 0; i < n; ++i) out[i] = seeds[i] ? 1.0f : 0.0f;
        return;
    }
    // The output array holds distances during the passes and becomes weights only at the end.
    float* d = out;
    // Starting the others at r also limits the reach, since a path of length r or more lowers
    // nothing.
    for (int i = 0; i < n; ++i) d[i] = seeds[i] ? 0.0f : float(r);
    for (bool lowered = true; lowered;) {
        lowered = false;
        for (int t = 0; t < count; ++t) {
            const int32_t a = faces[t].v[0], b = faces[t].v[1], c = faces[t].v[2];
            if (!Inside(a, n) || !Inside(b, n) || !Inside(c, n)) continue;
            const int32_t order[6][2] = {{a, b}, {a, c}, {b, a}, {b, c}, {c, a}, {c, b}};
            for (const auto& e : order) lowered |= GeodesicRelax(e[0], e[1], p.data(), d, ring, n) != 0;
        }
    }
    const float inv = float(1.0 / r);
    // With r = 2, a distance of 0.5 gives 0.75. The clamp catches rounding just below zero at
    // distance r.
    for (int i = 0; i < n; ++i) out[i] = std::max(0.0f, 1.0f - d[i] * inv);
}
