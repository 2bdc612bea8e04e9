// Triangles for a mesh from its vertices as seen from a viewpoint: the vertices' x and y in the
// view's frame are triangulated by incremental Delaunay insertion (Bowyer-Watson) inside one
// enclosing triangle, which is dropped at the end.
#include <algorithm>
#include <cmath>
#include <numeric>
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

class Delaunay {
public:
    explicit Delaunay(const std::vector<Vec2>& p) : p_(p) {}

    void Start(int32_t a, int32_t b, int32_t c, size_t expected) {
        tris_.reserve(expected);
        Make(a, b, c);
    }

    void Insert(int32_t q) {
        const Vec2& P = p_[size_t(q)];
        edges_.clear();
        for (size_t t = 0; t < tris_.size(); ++t) {
            const DelaunayTri& r = tris_[t];
            if (r.state != kAlive || !r.CircleHolds(P)) continue;
            const Vec2 outline[4] = {p_[size_t(r.v[0])], p_[size_t(r.v[1])], p_[size_t(r.v[2])], p_[size_t(r.v[0])]};
            if (Vec2::Winding(P, outline, 3) == 0) continue;
            Free(t);
            break;
        }
        for (bool freed = !edges_.empty(); freed;) {
            freed = false;
            for (size_t t = 0; t < tris_.size(); ++t) {
                const DelaunayTri& r = tris_[t];
                if (r.state != kAlive || !r.CircleHolds(P) || !TouchesCavity(r)) continue;
                Free(t);
                freed = true;
            }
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
        for (size_t t = 0; t < tris_.size(); ++t) {
            const DelaunayTri& r = tris_[t];
            if (r.state == kAlive && (r.v[0] >= first || r.v[1] >= first || r.v[2] >= first)) Free(t, false);
        }
    }

    const std::vector<DelaunayTri>& Records() const { return tris_; }

private:
    void Make(int32_t a, int32_t b, int32_t c) {
        DelaunayTri r;
        r.v[0] = a, r.v[1] = b, r.v[2] = c;
        r.SetCircumcircle(p_);
        if (freeHead_ != kEndOfChain) {
            const int32_t t = freeHead_;
            freeHead_ = tris_[size_t(t)].state;
            tris_[size_t(t)] = r;
        } else {
            tris_.push_back(r);
        }
    }
    void Free(size_t t, bool pushEdges = true) {
        DelaunayTri& r = tris_[t];
        if (pushEdges)
            for (int k = 0; k < 3; ++k) {
                const int32_t a = r.v[k], b = r.v[(k + 1) % 3];
                edges_.push_back({std::min(a, b), std::max(a, b), a > b ? 1 : 0});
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
        lo[0] = std::min(lo[0], q.x), hi[0] = std::max(hi[0], q.x);
        lo[1] = std::min(lo[1], q.y), hi[1] = std::max(hi[1], q.y);
    }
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
        dt.Start(n, n + 1, n + 2, 2 * kept.size() + 10);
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
