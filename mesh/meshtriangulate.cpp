// Triangles for a mesh from its vertices as seen from a viewpoint: the vertices' x and y in the
// view's frame are triangulated by incremental Delaunay insertion (Bowyer-Watson) inside one
// enclosing triangle, which is dropped at the end.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

using namespace meshattr;

constexpr int32_t kAlive = -2;
constexpr int32_t kEndOfChain = -1;
constexpr int32_t kAllEdges = 7;

struct DelaunayTri {
    int32_t v[3] = {0, 0, 0};
    int32_t state = kAlive;
    double cx = 0, cy = 0;
    double r2 = 0;
    // A record whose corners lie on one line has no circle and contains no point.
    void SetCircumcircle(const std::vector<Vec2>& p) {
        const double a = p[size_t(v[0])].x, b = p[size_t(v[0])].y;
        const double c = p[size_t(v[1])].x, d = p[size_t(v[1])].y;
        const double e = p[size_t(v[2])].x, f = p[size_t(v[2])].y;
        const double g = e * e + f * f - a * a - b * b;
        const double h = c * c + d * d - a * a - b * b;
        const double l = (f - b) * (c - a) - (d - b) * (e - a);
        cx = (h * (f - b) - g * (d - b)) / (2 * l);
        cy = (g * (c - a) - h * (e - a)) / (2 * l);
        r2 = (a - cx) * (a - cx) + (b - cy) * (b - cy);
        if (l == 0 || !std::isfinite(r2)) r2 = -1;
    }
    bool CircleHolds(const Vec2& q) const {
        const double dx = q.x - cx, dy = q.y - cy;
        return r2 >= dx * dx + dy * dy;
    }
};

struct EdgeEntry {
    int32_t lo, hi;
    int32_t reversed;  // 1 when the triangle ran from hi to lo
};

// x, then y, then the vertex index, ascending.
bool ComparePoint2ByXY(const std::vector<Vec2>& p, int32_t a, int32_t b) {
    const Vec2 &u = p[size_t(a)], &w = p[size_t(b)];
    if (u.x != w.x) return u.x < w.x;
    if (u.y != w.y) return u.y < w.y;
    return a < b;
}

// Whether an entry other than skip holds the same edge.
bool EdgeListHas(int32_t lo, int32_t hi, const std::vector<EdgeEntry>& edges, size_t skip) {
    for (size_t i = 0; i < edges.size(); ++i)
        if (i != skip && edges[i].lo == lo && edges[i].hi == hi) return true;
    return false;
}

// The live records on each edge (lower, higher vertex), for walking to a point and growing the
// cavity through neighbours instead of scanning the whole array. A triangulation has at most two
// records on an edge; a third marks the index unusable and the caller goes back to scans.
class EdgeIndex {
public:
    static uint64_t Key(int32_t a, int32_t b) {
        return uint64_t(uint32_t(std::min(a, b))) << 32 | uint32_t(std::max(a, b));
    }
    void Reserve(size_t edges) {
        size_t cap = 64;
        while (cap < 2 * edges) cap *= 2;
        slots_.assign(cap, Slot{});
        used_ = 0;
    }
    // False when the edge already has two records.
    bool Add(uint64_t key, int32_t t) {
        if (2 * (used_ + 1) > slots_.size()) Grow();
        size_t i = Find(key);
        Slot& s = slots_[i];
        if (s.key == 0) {
            s = {key, {t, -1}};
            ++used_;
            return true;
        }
        if (s.rec[0] < 0) return s.rec[0] = t, true;
        if (s.rec[1] < 0) return s.rec[1] = t, true;
        return false;
    }
    void Remove(uint64_t key, int32_t t) {
        size_t i = Find(key);
        Slot& s = slots_[i];
        if (s.key == 0) return;
        if (s.rec[0] == t) s.rec[0] = -1;
        if (s.rec[1] == t) s.rec[1] = -1;
        if (s.rec[0] >= 0 || s.rec[1] >= 0) return;
        // Backward-shift deletion keeps every probe chain unbroken.
        const size_t mask = slots_.size() - 1;
        for (size_t j = (i + 1) & mask; slots_[j].key != 0; j = (j + 1) & mask) {
            const size_t home = Home(slots_[j].key);
            if (((j - home) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
        --used_;
    }
    // The other record on the edge, or -1.
    int32_t Other(uint64_t key, int32_t t) const {
        const Slot& s = slots_[Find(key)];
        if (s.key == 0) return -1;
        return s.rec[0] == t ? s.rec[1] : s.rec[0];
    }

private:
    struct Slot {
        uint64_t key = 0;  // 0 is free: the higher vertex is never 0
        int32_t rec[2] = {-1, -1};
    };
    size_t Home(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1); }
    size_t Find(uint64_t key) const {
        const size_t mask = slots_.size() - 1;
        size_t i = Home(key);
        while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask;
        return i;
    }
    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.size() * 2, Slot{});
        for (const Slot& s : old)
            if (s.key != 0) slots_[Find(s.key)] = s;
    }
    std::vector<Slot> slots_ = std::vector<Slot>(64);
    size_t used_ = 0;
};

// Points arrive in x order, so a record made for an earlier point nearby is a short walk from
// the new one. The walk and the cavity's growth through neighbours give exactly the records the
// array scans would pick (the first record in array order holding the point, then the passes'
// frees in their order), at a cost independent of the array's length.
class Delaunay {
public:
    explicit Delaunay(const std::vector<Vec2>& p) : p_(p) {}

    // lo, hi: the extent of the points to come, for the grid of walk starts.
    void Start(int32_t a, int32_t b, int32_t c, size_t expected, const double lo[2], const double hi[2]) {
        tris_.reserve(expected);
        index_.Reserve(expected * 3 / 2);
        gridSide_ = std::max(1, int(std::sqrt(double(expected) / 8)));
        for (int k = 0; k < 2; ++k) {
            gridLo_[k] = lo[k];
            gridScale_[k] = hi[k] > lo[k] ? gridSide_ / (hi[k] - lo[k]) : 0;
        }
        starts_.assign(size_t(gridSide_) * size_t(gridSide_), -1);
        Make(a, b, c);
    }

    void Insert(int32_t q) {
        const Vec2& P = p_[size_t(q)];
        int32_t seed = -1;
        int32_t* start = nullptr;
        if (indexed_) {
            start = &starts_[Cell(P)];
            seed = Locate(P, WalkStart(start));
        }
        if (seed < 0) seed = ScanSeed(P);
        if (seed >= 0 && indexed_) {
            Grow(q, seed);
            if (indexed_) *start = newest_;
            return;
        }
        edges_.clear();
        if (seed >= 0) {
            Free(size_t(seed));
            ScanPasses(P);
        }
        // The cavity's rim: edges met once; each gives a triangle towards the new point.
        const std::vector<EdgeEntry> rim = edges_;
        for (size_t i = 0; i < rim.size(); ++i) {
            if (EdgeListHas(rim[i].lo, rim[i].hi, rim, i)) continue;
            const int32_t a = rim[i].reversed ? rim[i].hi : rim[i].lo;
            const int32_t b = rim[i].reversed ? rim[i].lo : rim[i].hi;
            Make(q, a, b);
        }
    }

    // Drops the records touching the enclosing triangle's corners (index first and above).
    void DropFrom(int32_t first) {
        indexed_ = false;
        for (size_t t = 0; t < tris_.size(); ++t) {
            const DelaunayTri& r = tris_[t];
            if (r.state == kAlive && (r.v[0] >= first || r.v[1] >= first || r.v[2] >= first)) Free(t, false);
        }
    }

    const std::vector<DelaunayTri>& Records() const { return tris_; }

private:
    struct Candidate {
        int32_t t;
        int32_t nb[3];  // the record across each edge before any was freed, or -1
    };

    bool Holds(const DelaunayTri& r, const Vec2& P) const {
        if (r.state != kAlive || !r.CircleHolds(P)) return false;
        const Vec2 outline[4] = {p_[size_t(r.v[0])], p_[size_t(r.v[1])], p_[size_t(r.v[2])], p_[size_t(r.v[0])]};
        return Vec2::Winding(P, outline, 3) != 0;
    }

    size_t Cell(const Vec2& P) const {
        // A point off the grid, or not a number, takes the nearest edge cell (or the first).
        const auto at = [&](double v, int k) {
            const double c = (v - gridLo_[k]) * gridScale_[k];
            return c >= 0 ? size_t(std::min(c, double(gridSide_ - 1))) : size_t(0);
        };
        return at(P.y, 1) * size_t(gridSide_) + at(P.x, 0);
    }
    // A live record made near P: the last one made in P's cell or in one of the few cells to its
    // left (where the points before P in x order lie), else the newest record.
    int32_t WalkStart(const int32_t* cell) const {
        const size_t column = size_t(cell - starts_.data()) % size_t(gridSide_);
        for (size_t j = 0; j <= std::min<size_t>(column, 3); ++j) {
            const int32_t t = cell[-ptrdiff_t(j)];
            if (t >= 0 && tris_[size_t(t)].state == kAlive) return t;
        }
        return newest_;
    }

    // The first record in array order that holds P, found by walking from record t: the point
    // lies in the record the walk ends in or, on one of its edges, in a neighbour. -1 when the
    // walk fails or no candidate holds P; the caller then scans.
    int32_t Locate(const Vec2& P, int32_t t) const {
        if (t < 0 || tris_[size_t(t)].state != kAlive) return -1;
        for (size_t steps = 0;; ++steps) {
            if (steps > tris_.size()) return -1;
            const DelaunayTri& r = tris_[size_t(t)];
            int32_t next = -1;
            for (int k = 0; k < 3 && next < 0; ++k) {
                const Vec2 &a = p_[size_t(r.v[k])], &b = p_[size_t(r.v[(k + 1) % 3])];
                if ((b.x - a.x) * (P.y - a.y) - (P.x - a.x) * (b.y - a.y) >= 0) continue;
                next = index_.Other(EdgeIndex::Key(r.v[k], r.v[(k + 1) % 3]), t);
                if (next < 0) return -1;
            }
            if (next < 0) break;
            t = next;
        }
        int32_t best = Holds(tris_[size_t(t)], P) ? t : -1;
        for (int k = 0; k < 3; ++k) {
            const DelaunayTri& r = tris_[size_t(t)];
            const int32_t o = index_.Other(EdgeIndex::Key(r.v[k], r.v[(k + 1) % 3]), t);
            if (o >= 0 && (best < 0 || o < best) && Holds(tris_[size_t(o)], P)) best = o;
        }
        return best;
    }

    int32_t ScanSeed(const Vec2& P) const {
        for (size_t t = 0; t < tris_.size(); ++t)
            if (Holds(tris_[t], P)) return int32_t(t);
        return -1;
    }
    void ScanPasses(const Vec2& P) {
        for (bool freed = !edges_.empty(); freed;) {
            freed = false;
            for (size_t t = 0; t < tris_.size(); ++t) {
                const DelaunayTri& r = tris_[t];
                if (r.state != kAlive || !r.CircleHolds(P) || !TouchesCavity(r)) continue;
                Free(t);
                freed = true;
            }
        }
    }

    // The scans' insertion through the index. The passes free the records holding P in their
    // circle that share an edge with a freed one: the seed's component among such records, each
    // freed in the first pass, in array order, that finds a freed neighbour. An edge lies on the
    // rim when the record across it stays.
    void Grow(int32_t q, int32_t seed) {
        const Vec2& P = p_[size_t(q)];
        ++stamp_;
        if (mark_.size() < tris_.size()) mark_.resize(tris_.size(), 0), freed_.resize(tris_.size(), 0);
        mark_[size_t(seed)] = stamp_;
        cavity_.assign(1, Candidate{seed, {}});
        for (size_t i = 0; i < cavity_.size(); ++i) {
            const int32_t t = cavity_[i].t;
            const DelaunayTri& r = tris_[size_t(t)];
            for (int k = 0; k < 3; ++k) {
                const int32_t o = index_.Other(EdgeIndex::Key(r.v[k], r.v[(k + 1) % 3]), t);
                cavity_[i].nb[k] = o;
                if (o < 0 || mark_[size_t(o)] == stamp_ || !tris_[size_t(o)].CircleHolds(P)) continue;
                mark_[size_t(o)] = stamp_;
                cavity_.push_back(Candidate{o, {}});
            }
        }
        std::sort(cavity_.begin() + 1, cavity_.end(), [](const Candidate& a, const Candidate& b) { return a.t < b.t; });
        order_.assign(1, 0);
        freed_[size_t(seed)] = stamp_;
        for (bool freed = true; freed;) {
            freed = false;
            for (size_t i = 1; i < cavity_.size(); ++i) {
                const Candidate& c = cavity_[i];
                if (freed_[size_t(c.t)] == stamp_) continue;
                bool touches = false;
                for (int32_t o : c.nb) touches = touches || (o >= 0 && freed_[size_t(o)] == stamp_);
                if (!touches) continue;
                freed_[size_t(c.t)] = stamp_;
                order_.push_back(uint32_t(i));
                freed = true;
            }
        }
        rim_.clear();
        for (uint32_t i : order_) {
            const Candidate& c = cavity_[i];
            const DelaunayTri& r = tris_[size_t(c.t)];
            for (int k = 0; k < 3; ++k)
                if (c.nb[k] < 0 || freed_[size_t(c.nb[k])] != stamp_) rim_.push_back({r.v[k], r.v[(k + 1) % 3]});
            Free(size_t(c.t), false);
        }
        for (const auto& [a, b] : rim_) Make(q, a, b);
    }

    void Make(int32_t a, int32_t b, int32_t c) {
        DelaunayTri r;
        r.v[0] = a, r.v[1] = b, r.v[2] = c;
        r.SetCircumcircle(p_);
        int32_t t;
        if (freeHead_ != kEndOfChain) {
            t = freeHead_;
            freeHead_ = tris_[size_t(t)].state;
            tris_[size_t(t)] = r;
        } else {
            t = int32_t(tris_.size());
            tris_.push_back(r);
        }
        newest_ = t;
        if (indexed_)
            for (int k = 0; k < 3; ++k) indexed_ = index_.Add(EdgeIndex::Key(r.v[k], r.v[(k + 1) % 3]), t) && indexed_;
    }
    void Free(size_t t, bool pushEdges = true) {
        DelaunayTri& r = tris_[t];
        for (int k = 0; k < 3; ++k) {
            const int32_t a = r.v[k], b = r.v[(k + 1) % 3];
            if (pushEdges) edges_.push_back({std::min(a, b), std::max(a, b), a > b ? 1 : 0});
            if (indexed_) index_.Remove(EdgeIndex::Key(a, b), int32_t(t));
        }
        r.state = freeHead_;
        freeHead_ = int32_t(t);
    }
    bool TouchesCavity(const DelaunayTri& r) const {
        for (int k = 0; k < 3; ++k) {
            const int32_t a = r.v[k], b = r.v[(k + 1) % 3];
            const int32_t lo = std::min(a, b), hi = std::max(a, b);
            for (const EdgeEntry& e : edges_)
                if (e.lo == lo && e.hi == hi) return true;
        }
        return false;
    }

    const std::vector<Vec2>& p_;
    std::vector<DelaunayTri> tris_;
    std::vector<EdgeEntry> edges_;
    int32_t freeHead_ = kEndOfChain;
    EdgeIndex index_;
    bool indexed_ = true;  // off for good once an edge has a third record
    int32_t newest_ = -1;
    int gridSide_ = 1;
    double gridLo_[2] = {0, 0}, gridScale_[2] = {0, 0};
    std::vector<int32_t> starts_;
    std::vector<uint32_t> mark_, freed_;
    uint32_t stamp_ = 0;
    std::vector<Candidate> cavity_;
    std::vector<uint32_t> order_;
    std::vector<std::pair<int32_t, int32_t>> rim_;
};

}  // namespace

void MeshAccess::Triangulate(int m, int frame, const Xform34& view) {
    const int n = VertexCount(m);
    const ListHdr* selection = meshlists::Find(sc, m, kSelectedVertices, 4);
    const int s = selection ? selection->Count() : 0;
    const Xform34 T = GetWorldXform(m, frame).Compose(view.Inverse());
    const Vec3 scale = GetScale(m);

    std::vector<int32_t> order;
    if (s == 0) {
        order.resize(size_t(n));
        std::iota(order.begin(), order.end(), 0);
    } else {
        for (int i = 0; i < s; ++i) {
            const int32_t v = *reinterpret_cast<const int32_t*>(selection->ElemAddress(i));
            if (v >= 0 && v < n) order.push_back(v);  // a stored index outside the mesh is skipped
        }
    }
    std::vector<Vec2> p(size_t(n) + 3);
    double lo[2] = {1e10, 1e10}, hi[2] = {-1e10, -1e10};
    for (int32_t v : order) {
        const Vec3 q = T.MapPoint(Vec3::MulComp(GetVertex(m, v), scale));
        p[size_t(v)] = {q.x, q.y};
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
        lo[0] = std::min(lo[0], q.x), hi[0] = std::max(hi[0], q.x);
        lo[1] = std::min(lo[1], q.y), hi[1] = std::max(hi[1], q.y);
    }
    // A vertex that is not a finite point has no place in the plane, and one that is not a
    // number would leave the sort below without an ordering (which it may answer by running
    // off the array).
    std::erase_if(order, [&p](int32_t v) { return !std::isfinite(p[size_t(v)].x) || !std::isfinite(p[size_t(v)].y); });
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return ComparePoint2ByXY(p, a, b); });

    // Points closer than a small part of the extent to their predecessor would make slivers.
    const double e = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    const double B = e * 1e-5;
    std::vector<int32_t> kept;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0) {
            const Vec2 &a = p[size_t(order[i])], &b = p[size_t(order[i - 1])];
            if (!(std::hypot(a.x - b.x, a.y - b.y) > B)) continue;
        }
        kept.push_back(order[i]);
    }

    Delaunay dt(p);
    if (!kept.empty()) {
        const double cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2, w = 5 * e;
        p[size_t(n)] = {cx, cy + w};
        p[size_t(n) + 1] = {cx - w, cy - w / 2};
        p[size_t(n) + 2] = {cx + w, cy - w / 2};
        dt.Start(n, n + 1, n + 2, 2 * kept.size() + 10, lo, hi);
        for (int32_t v : kept) dt.Insert(v);
        dt.DropFrom(n);
    }
    if (s == 0) ClearFaces(m);
    for (const DelaunayTri& r : dt.Records())
        if (r.state == kAlive) SetFace(m, FaceCount(m), MeshFaceRec{kAllEdges, {r.v[0], r.v[1], r.v[2]}});
}

void MeshAccess::RetriangulateSelection(int m, int frame, const Xform34& view) {
    ClearFaceSelection(m);
    const int n = VertexCount(m);
    const int faceCount = FaceCount(m);
    std::vector<int32_t> inside, rim;
    for (int j = 0; j < faceCount; ++j) {
        const MeshFaceRec f = GetFace(m, j);
        bool touches = false;
        for (int32_t v : f.v) touches = touches || (v >= 0 && v < n && IsVertexSelected(m, v));
        if (!touches) continue;
        SelectFace(m, j);
        for (int32_t v : f.v) {
            if (v < 0 || v >= n) continue;  // a stored corner outside the mesh
            (IsVertexSelected(m, v) ? inside : rim).push_back(v);
        }
    }
    DeleteSelectedFaces(m);
    // Without a rim the selection would be empty here and the whole mesh re-triangulated.
    if (!rim.empty()) {
        ClearVertexSelection(m);
        for (int32_t v : rim) SelectVertex(m, v);
        Triangulate(m, frame, view);
    }
    ClearVertexSelection(m);
    for (int32_t v : inside) SelectVertex(m, v);
}
