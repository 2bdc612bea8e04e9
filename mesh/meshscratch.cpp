// The derived records of a mesh: coincident-vertex rings, the inverse maps of the original
// indices, the distinct positions, normals and texture coordinates, and the edge list. Each is
// kept on the list node it is built from and rebuilt when the counts it was built for change.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "mesh/meshscratchtags.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

using namespace meshattr;
constexpr int kM = tables::kMeshes;

class MeshRepeatScratch final : public NodeScratch {
public:
    MeshRepeatScratch() : NodeScratch(meshscratch::kRepeatTag, 0) {}
    NodeScratch* Clone() const override { return new MeshRepeatScratch(*this); }
    // An estimate in bytes: k representatives, n ring entries and n group numbers of 4 bytes, plus
    // a fixed 64. For 8 vertices at 2 positions it gives 136.
    int64_t Size() const override { return 4 * (int64_t(k) + 2 * int64_t(n) + 16); }

    int32_t n = 0;
    // For each vertex the next one at the same position, with the last leading back to the first;
    // -1 for a vertex alone at its position.
    std::vector<int32_t> ring;
    int32_t k = 0;
    // The number of the vertex's distinct position, from 0 to k - 1 in sorted order.
    std::vector<int32_t> group;
    // The highest vertex index of each group.
    std::vector<int32_t> representative;

private:
    MeshRepeatScratch(const MeshRepeatScratch& o)
        : NodeScratch(o), n(o.n), ring(o.ring), k(o.k), group(o.group), representative(o.representative) {}
};

// One index map: ids has an entry per vertex and inverse an entry per id, with -1 for an id that
// no vertex has. The present flag tells a map without ids from one that could not be built.
struct MapPart {
    std::vector<int32_t> ids;
    std::vector<int32_t> inverse;
    int32_t count = 0;
    bool present = false;
};

// The index maps of the original indices and of the distinct values share one record layout.
template <int32_t Tag>
class MeshMapScratch final : public NodeScratch {
public:
    MeshMapScratch() : NodeScratch(Tag, 0) {}
    NodeScratch* Clone() const override { return new MeshMapScratch(*this); }
    int64_t Size() const override {
        return 4 * (3 * int64_t(n) + int64_t(part[0].count) + part[1].count + part[2].count + 30);
    }
    // Hands out pointers into this record, not copies. They end with the record, which a later
    // lookup removes once the list counts differ. An absent part gives null pointers and a count
    // of 0.
    void Fill(MeshIndexMaps& out) const {
        out.n = n;
        const MapPart* p = part;
        auto set = [](const MapPart& q, const int32_t*& ids, const int32_t*& inv, int32_t& c) {
            ids = q.present ? q.ids.data() : nullptr;
            inv = q.present && q.count > 0 ? q.inverse.data() : nullptr;
            c = q.present ? q.count : 0;
        };
        set(p[0], out.positionIds, out.positionInverse, out.c0);
        set(p[1], out.normalIds, out.normalInverse, out.c1);
        set(p[2], out.texIds, out.texInverse, out.c2);
    }

    // The list counts at the time of building. FindFresh compares these four numbers only, not the
    // values in the lists.
    int32_t key[4] = {};
    int32_t n = 0;
    MapPart part[3];

private:
    MeshMapScratch(const MeshMapScratch& o) : NodeScratch(o), n(o.n) {
        std::memcpy(key, o.key, sizeof key);
        for (int i = 0; i < 3; ++i) part[i] = o.part[i];
    }
};
using MeshOriginalScratch = MeshMapScratch<meshscratch::kOriginalTag>;
using MeshUniqueScratch = MeshMapScratch<meshscratch::kUniqueTag>;

class MeshEdgeScratch final : public NodeScratch {
public:
    MeshEdgeScratch() : NodeScratch(meshscratch::kEdgeTag, 0) {}
    NodeScratch* Clone() const override { return new MeshEdgeScratch(*this); }
    int64_t Size() const override { return 16 * (int64_t(edges.size()) + 4); }

    int32_t key[4] = {};
    // Kept beside the key because the key covers vertices, normals and texture coordinates but not
    // faces.
    int32_t faces = 0;
    std::vector<MeshEdgeRec> edges;

private:
    MeshEdgeScratch(const MeshEdgeScratch& o) : NodeScratch(o), faces(o.faces), edges(o.edges) {
        std::memcpy(key, o.key, sizeof key);
    }
};

// A total order of doubles as unsigned keys: -0 and +0 alike, NaNs last (equality of values is
// tested on the doubles themselves, so a NaN still equals nothing).
uint64_t OrderKey(double d) {
    // Turns -0 into +0; their bit patterns differ although the values compare equal.
    if (d == 0.0) d = 0.0;
    if (std::isnan(d)) return ~uint64_t(0);
    const uint64_t u = std::bit_cast<uint64_t>(d);
    // Negative numbers have all bits flipped, so a larger magnitude orders lower; others get the
    // top bit set and so come after them. The top 16 bits of the keys for -2, -1 and 1 are 0x3fff,
    // 0x400f and 0xbff0.
    return (u >> 63) ? ~u : u | (uint64_t(1) << 63);
}

struct SortEntry {
    uint64_t k[3];
    int32_t v;
};

// The vertices in value order of `components` doubles per element from `stride`-double records,
// compared from the last component to the first.
std::vector<SortEntry> SortByValue(const double* data, int n, int components, int stride) {
    std::vector<SortEntry> e(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double* p = data + int64_t(i) * stride;
        SortEntry& s = e[size_t(i)];
        // The last component becomes the first key, so positions order by z, then y, then x. With
        // two components the third key is 0 throughout and decides nothing.
        for (int c = 0; c < 3; ++c) s.k[c] = c < components ? OrderKey(p[components - 1 - c]) : 0;
        s.v = i;
    }
    // The order among equal values is unspecified, so callers may rely only on equal values being
    // neighbours, not on their indices ascending.
    std::sort(e.begin(), e.end(), [](const SortEntry& a, const SortEntry& b) {
        if (a.k[0] != b.k[0]) return a.k[0] < b.k[0];
        if (a.k[1] != b.k[1]) return a.k[1] < b.k[1];
        return a.k[2] < b.k[2];
    });
    return e;
}

// Uses the doubles, not the sort keys: two NaNs share a key but never count as equal, so a vertex
// with a NaN gets an id of its own.
bool SameValue(const double* data, int components, int stride, int a, int b) {
    const double* p = data + int64_t(a) * stride;
    const double* q = data + int64_t(b) * stride;
    for (int c = 0; c < components; ++c)
        if (!(p[c] == q[c])) return false;
    return true;
}

// Ids in value order: equal neighbours share one; the inverse holds each id's highest vertex.
void BuildUnique(MapPart& part, const double* data, int n, int components, int stride) {
    part.present = true;
    part.ids.assign(size_t(n), 0);
    const std::vector<SortEntry> order = SortByValue(data, n, components, stride);
    // A new id starts where a value differs from its sorted neighbour. The single values 5, 3, 5
    // sort to 3, 5, 5, giving ids 1, 0, 1, a count of 2 and an inverse of 1, 2.
    int32_t id = -1;
    for (int i = 0; i < n; ++i) {
        const int v = order[size_t(i)].v;
        if (i == 0 || !SameValue(data, components, stride, order[size_t(i - 1)].v, v)) ++id;
        part.ids[size_t(v)] = id;
    }
    part.count = id + 1;
    part.inverse.assign(size_t(part.count), -1);
    for (int v = 0; v < n; ++v) part.inverse[size_t(part.ids[size_t(v)])] = v;
}

// A copy of a complete original-index list with its inverse; absent when incomplete, when an
// entry is below -1 or when the count is out of reason.
void BuildOriginal(MapPart& part, const ListHdr* list, int n) {
    if (!list || list->Count() != n) return;
    const int32_t* src = reinterpret_cast<const int32_t*>(list->ElemAddress(0));
    // Kept in 64 bits because adding 1 to the highest int32 would overflow.
    int64_t top = -1;
    for (int i = 0; i < n; ++i) {
        if (src[i] < -1) return;
        top = std::max<int64_t>(top, src[i]);
    }
    if (top + 1 > kMaxMeshListCount) return;
    part.present = true;
    part.ids.assign(src, src + n);
    // If the entries are all -1, the count is 0 and the inverse empty, yet the part is present.
    part.count = int32_t(top + 1);
    part.inverse.assign(size_t(part.count), -1);
    // Runs upwards, so the highest vertex with an index stays. The list 2, -1, 2, 0 gives an
    // inverse of 3, -1, 2: original 0 is at vertex 3, original 1 is gone and original 2 is at
    // vertex 2.
    for (int v = 0; v < n; ++v)
        if (src[v] >= 0) part.inverse[size_t(src[v])] = v;
}

// The record with the tag on the mesh list when its key matches; a stale one is removed.
template <class R>
R* FindFresh(QuaScene& sc, int m, int a, int32_t tag, const int32_t* key, int keyLen) {
    NodeScratch* found = sc.FindScratch(tag, kM, m, a);
    if (!found) return nullptr;
    // The cast gives null if the record under this tag has another type; it is then removed like a
    // stale one.
    R* r = dynamic_cast<R*>(found);
    if (r && std::memcmp(r->key, key, size_t(keyLen) * 4) == 0) return r;
    sc.RemoveMeshScratch(found, m, a);
    return nullptr;
}

// As FindFresh, but the vertex count alone decides whether the ring record is still current.
template <class R>
R* FindFreshRepeat(QuaScene& sc, int m, int n) {
    NodeScratch* found = sc.FindScratch(meshscratch::kRepeatTag, kM, m, kVertices);
    if (!found) return nullptr;
    R* r = dynamic_cast<R*>(found);
    if (r && r->n == n) return r;
    sc.RemoveMeshScratch(found, m, kVertices);
    return nullptr;
}

// A record only lives on a list node; a row without one (a damaged file) gets no record.
bool HasHome(const QuaScene& sc, int m, int a) { return sc.GetTypeAt(kM, m, a) == DT_LIS; }

// Gives null when the record could not be attached. Callers must go on with the result, not with
// the pointer they passed in.
template <class R>
R* Attach(QuaScene& sc, R* r, int m, int a) {
    return sc.AttachScratch(r, kM, m, a) ? r : nullptr;
}

// Returns the ring record of the mesh, building it on the first request. A mesh without vertices
// has none, so the getters below give null or 0 for it.
const MeshRepeatScratch* Repeats(QuaScene& sc, int m) {
    const ListHdr* vlist = meshlists::Find(sc, m, kVertices, 24);
    const int n = vlist ? vlist->Count() : 0;
    if (n == 0) return nullptr;
    if (auto* r = FindFreshRepeat<MeshRepeatScratch>(sc, m, n)) return r;
    const double* data = reinterpret_cast<const double*>(vlist->ElemAddress(0));
    auto* r = new MeshRepeatScratch;
    r->n = n;
    r->ring.assign(size_t(n), -1);
    r->group.assign(size_t(n), 0);
    const std::vector<SortEntry> order = SortByValue(data, n, 3, 3);
    int32_t g = -1, first = -1;
    for (int i = 0; i < n; ++i) {
        const int v = order[size_t(i)].v;
        // The chain is closed again at each step: the previous vertex now leads to v, and v to the
        // first of the group. Vertices sorted as 2, 5, 7 at one position end as 2 to 5, 5 to 7 and
        // 7 to 2.
        if (i > 0 && SameValue(data, 3, 3, order[size_t(i - 1)].v, v)) {
            r->ring[size_t(order[size_t(i - 1)].v)] = v;
            r->ring[size_t(v)] = first;
        } else {
            ++g;
            first = v;
        }
        r->group[size_t(v)] = g;
    }
    r->k = g + 1;
    r->representative.assign(size_t(r->k), -1);
    // A separate pass in index order is needed because the sorted order of equal positions is not
    // fixed; the last write leaves the highest index.
    for (int v = 0; v < n; ++v) r->representative[size_t(r->group[size_t(v)])] = v;
    return Attach(sc, r, m, kVertices);
}

// Used for both the unique maps and the edge list, so a change in these counts makes both stale
// together; edges are expressed in the ids of those maps.
void UniqueKey(const QuaScene& sc, int m, int n, int32_t key[4]) {
    key[0] = n;
    key[1] = sc.Count(kM, m, kVertices);
    key[2] = sc.Count(kM, m, kNormals);
    key[3] = sc.Count(kM, m, kTexCoords);
}

const MeshUniqueScratch* UniqueMaps(QuaScene& sc, const MeshAccess& meshes, int m) {
    const ListHdr* vlist = meshlists::Find(sc, m, kVertices, 24);
    const int n = vlist ? vlist->Count() : 0;
    // The record is kept on the normals node even when the mesh has no normals, so that node has
    // to be a list.
    if (n == 0 || !HasHome(sc, m, kNormals)) return nullptr;
    int32_t key[4];
    UniqueKey(sc, m, n, key);
    if (auto* r = FindFresh<MeshUniqueScratch>(sc, m, kNormals, meshscratch::kUniqueTag, key, 4)) return r;
    auto* r = new MeshUniqueScratch;
    std::memcpy(r->key, key, sizeof key);
    r->n = n;
    BuildUnique(r->part[0], reinterpret_cast<const double*>(vlist->ElemAddress(0)), n, 3, 3);
    // Normals and texture coordinates count only with one per vertex.
    const ListHdr* nlist = meshlists::Find(sc, m, kNormals, 24);
    if (meshes.HasNormals(m) && nlist && nlist->Count() >= n)
        BuildUnique(r->part[1], reinterpret_cast<const double*>(nlist->ElemAddress(0)), n, 3, 3);
    const ListHdr* tlist = meshlists::Find(sc, m, kTexCoords, 16);
    if (meshes.HasTexCoords(m) && tlist && tlist->Count() >= n)
        BuildUnique(r->part[2], reinterpret_cast<const double*>(tlist->ElemAddress(0)), n, 2, 2);
    return Attach(sc, r, m, kNormals);
}

}  // namespace

// Returns the number of distinct positions, not of vertices. The ring pointer is optional and
// belongs to the record, so the caller must not free or keep it.
int MeshAccess::GetRepeats(int m, const int32_t** ring) const {
    const MeshRepeatScratch* r = Repeats(sc, m);
    if (ring) *ring = r ? r->ring.data() : nullptr;
    return r ? r->k : 0;
}

const int32_t* MeshAccess::GetRepeatRing(int m) const {
    const MeshRepeatScratch* r = Repeats(sc, m);
    return r ? r->ring.data() : nullptr;
}

const int32_t* MeshAccess::GetRepeatGroups(int m) const {
    const MeshRepeatScratch* r = Repeats(sc, m);
    return r ? r->group.data() : nullptr;
}

const int32_t* MeshAccess::GetRepeatRepresentatives(int m) const {
    const MeshRepeatScratch* r = Repeats(sc, m);
    return r ? r->representative.data() : nullptr;
}

// Gives value to the other vertices at the position of a vertex marked at least threshold; that
// vertex keeps its own mark. With threshold 1, value 2 and vertices 0 and 3 together, marks 1, 0,
// 0, 0 become 1, 0, 0, 2.
void SpreadOverRepeats(const int32_t* ring, int count, int8_t* marks, int8_t threshold, int8_t value) {
    if (!ring || !marks) return;
    for (int v = 0; v < count; ++v) {
        if (marks[v] < threshold || marks[v] == value || ring[v] < 0) continue;
        // Bounded walk: a ring from a damaged record never loops forever.
        int u = ring[v];
        for (int steps = 0; u >= 0 && u < count && u != v && steps < count; ++steps) {
            marks[u] = value;
            u = ring[u];
        }
    }
}

int MeshAccess::GetOriginalMaps(int m, MeshIndexMaps& out) const {
    // Cleared first, so a return of 0 leaves no pointers from an earlier call in the caller's
    // struct.
    out = MeshIndexMaps{};
    const int n = VertexCount(m);
    if (n == 0 || !HasHome(sc, m, kOrigVertex)) return 0;
    const int32_t key[4] = {n, sc.Count(kM, m, kOrigVertex), sc.Count(kM, m, kOrigNormal),
                            sc.Count(kM, m, kOrigTexCoord)};
    auto* r = FindFresh<MeshOriginalScratch>(sc, m, kOrigVertex, meshscratch::kOriginalTag, key, 4);
    if (!r) {
        r = new MeshOriginalScratch;
        std::memcpy(r->key, key, sizeof key);
        r->n = n;
        const int attrs[3] = {kOrigVertex, kOrigNormal, kOrigTexCoord};
        // The parts are built separately: an incomplete list of original normals does not stop the
        // other two from being filled.
        for (int i = 0; i < 3; ++i) BuildOriginal(r->part[i], meshlists::Find(sc, m, attrs[i], 4), n);
        r = Attach(sc, r, m, kOrigVertex);
        if (!r) return 0;
    }
    r->Fill(out);
    return n;
}

int MeshAccess::GetUniqueMaps(int m, MeshIndexMaps& out) const {
    out = MeshIndexMaps{};
    const MeshUniqueScratch* r = UniqueMaps(sc, *this, m);
    if (!r) return 0;
    r->Fill(out);
    return r->n;
}

// Lists edges between distinct positions, not vertices, so faces that meet at duplicated vertices
// still share an edge. Returns the count; the array belongs to the record.
int MeshAccess::GetEdges(int m, const MeshEdgeRec** edges, bool force) const {
    if (edges) *edges = nullptr;
    MeshIndexMaps maps;
    const int n = GetUniqueMaps(m, maps);
    if (n == 0 || !HasHome(sc, m, kFaces)) return 0;
    int32_t key[4];
    UniqueKey(sc, m, n, key);
    const ListHdr* flist = meshlists::Find(sc, m, kFaces, 16);
    const int faces = flist ? flist->Count() : 0;
    MeshEdgeScratch* r = nullptr;
    if (NodeScratch* found = sc.FindScratch(meshscratch::kEdgeTag, kM, m, kFaces)) {
        r = dynamic_cast<MeshEdgeScratch*>(found);
        // With force the list is rebuilt even when the counts agree, as is needed after a face was
        // changed in place. The position ids still come from GetUniqueMaps, which force does not
        // reach.
        if (!r || force || r->faces != faces || std::memcmp(r->key, key, sizeof key) != 0) {
            sc.RemoveMeshScratch(found, m, kFaces);
            r = nullptr;
        }
    }
    if (!r) {
        struct Entry {
            int32_t a, b, f;
        };
        std::vector<Entry> e;
        e.reserve(size_t(faces) * 3);
        for (int f = 0; f < faces; ++f) {
            const MeshFaceRec& face = *reinterpret_cast<const MeshFaceRec*>(flist->ElemAddress(f));
            for (int k = 0; k < 3; ++k) {
                // Bit k stands for the side from corner k to the next corner, with corner 2
                // leading back to 0; sides without their bit are left out.
                if (!(face.flags & (1 << k))) continue;
                const int v0 = face.v[k], v1 = face.v[(k + 1) % 3];
                // A corner outside the vertex list (a damaged file) has no position id.
                if (v0 < 0 || v0 >= n || v1 < 0 || v1 >= n) continue;
                const int32_t a = maps.positionIds[v0], b = maps.positionIds[v1];
                if (a < 0 || b < 0) continue;
                // Neighbouring faces usually run along a shared edge in opposite directions.
                // Putting the smaller id first gives both the same pair.
                e.push_back({std::min(a, b), std::max(a, b), f});
            }
        }
        std::sort(e.begin(), e.end(),
                  [](const Entry& x, const Entry& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
        r = new MeshEdgeScratch;
        std::memcpy(r->key, key, sizeof key);
        r->faces = faces;
        for (size_t i = 0; i < e.size();) {
            size_t j = i + 1;
            while (j < e.size() && e[j].a == e[i].a && e[j].b == e[i].b) ++j;
            const size_t run = j - i;
            // One face gives its index and -1, two faces give both, and three or more give -1
            // twice. With faces 0, 1, 2 and 2, 1, 3, ids equal to indices and all sides flagged,
            // there are five edges, and edge 1, 2 holds both faces.
            r->edges.push_back({e[i].a, e[i].b, run <= 2 ? e[i].f : -1, run == 2 ? e[i + 1].f : -1});
            i = j;
        }
        r = Attach(sc, r, m, kFaces);
        if (!r) return 0;
    }
    if (edges) *edges = r->edges.empty() ? nullptr : r->edges.data();
    return int(r->edges.size());
}
