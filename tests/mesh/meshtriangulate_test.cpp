// Delaunay triangles over a mesh's vertices seen from a viewpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <vector>

#include "mesh/meshaccess.h"
#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

// The plain incremental construction, every search a scan of the whole record array: the
// faces the indexed searches must reproduce, corner for corner and in the same order.
std::vector<std::array<int, 3>> ScanningDelaunay(std::vector<Vec2> p) {
    // An alive record holds a triangle and its circumcircle, as centre and squared radius. A
    // released one becomes a link in the free list, which ends at -1; alive is -2 so that neither
    // that end nor an index can be mistaken for it.
    struct Rec {
        int v[3];
        int state;  // -2 alive, else the next free record
        double cx, cy, r2;
    };
    const int n = int(p.size());
    std::vector<int> order;
    for (int i = 0; i < n; ++i)
        if (std::isfinite(p[size_t(i)].x) && std::isfinite(p[size_t(i)].y)) order.push_back(i);
    double lo[2] = {1e10, 1e10}, hi[2] = {-1e10, -1e10};
    for (int i : order) lo[0] = std::min(lo[0], p[size_t(i)].x), hi[0] = std::max(hi[0], p[size_t(i)].x);
    for (int i : order) lo[1] = std::min(lo[1], p[size_t(i)].y), hi[1] = std::max(hi[1], p[size_t(i)].y);
    // Ties on x and y fall back to the index, so coincident points have one definite order. Values
    // that are not finite had to go first: a NaN would break the strict ordering std::sort needs.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const Vec2 &u = p[size_t(a)], &w = p[size_t(b)];
        return u.x != w.x ? u.x < w.x : u.y != w.y ? u.y < w.y : a < b;
    });
    const double e = std::max(hi[0] - lo[0], hi[1] - lo[1]), w = 5 * e;
    std::vector<int> kept;
    // A point is measured against its predecessor in sorted order, even when that one was itself
    // dropped. With e = 1 and three points 0.9e-5 apart on one vertical line, both later ones go,
    // though the third lies 1.8e-5 from the first.
    for (size_t i = 0; i < order.size(); ++i)
        if (i == 0 || std::hypot(p[size_t(order[i])].x - p[size_t(order[i - 1])].x,
                                 p[size_t(order[i])].y - p[size_t(order[i - 1])].y) > e * 1e-5)
            kept.push_back(order[i]);
    const double cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
    // Three extra corners, numbered n to n + 2, form a counter-clockwise triangle around the
    // points. For the unit square e is 1 and w is 5, giving (0.5, 5.5), (-4.5, -2) and (5.5, -2).
    p.push_back({cx, cy + w}), p.push_back({cx - w, cy - w / 2}), p.push_back({cx + w, cy - w / 2});
    std::vector<Rec> recs;
    int freeHead = -1;
    // l is twice the signed area, and g and h are squared lengths relative to corner a's. For (0,
    // 0), (1, 0), (0, 1) all three are 1, so the centre is (0.5, 0.5) and r2 is 0.5.
    auto make = [&](int a, int b, int c) {
        const double A = p[size_t(a)].x, B = p[size_t(a)].y, C = p[size_t(b)].x, D = p[size_t(b)].y;
        const double E = p[size_t(c)].x, F = p[size_t(c)].y;
        const double g = E * E + F * F - A * A - B * B, h = C * C + D * D - A * A - B * B;
        const double l = (F - B) * (C - A) - (D - B) * (E - A);
        Rec r{{a, b, c}, -2, (h * (F - B) - g * (D - B)) / (2 * l), (g * (C - A) - h * (E - A)) / (2 * l), 0};
        r.r2 = (A - r.cx) * (A - r.cx) + (B - r.cy) * (B - r.cy);
        // Collinear corners make l zero. A negative r2 keeps the in-circle test false for any
        // point, so such a record is never released.
        if (l == 0 || !std::isfinite(r.r2)) r.r2 = -1;
        // The slot freed last is filled first. This decides the order of the records, and so of
        // the faces returned, which the indexed searches have to match.
        if (freeHead >= 0) {
            const int t = freeHead;
            freeHead = recs[size_t(t)].state;
            recs[size_t(t)] = r;
        } else {
            recs.push_back(r);
        }
    };
    std::vector<std::array<int, 3>> edges;  // lower, higher, reversed
    auto release = [&](size_t t) {
        for (int k = 0; k < 3; ++k) {
            const int a = recs[t].v[k], b = recs[t].v[(k + 1) % 3];
            edges.push_back({std::min(a, b), std::max(a, b), a > b});
        }
        recs[t].state = freeHead;
        freeHead = int(t);
    };
    auto inCircle = [&](const Rec& r, const Vec2& q) {
        return r.r2 >= (q.x - r.cx) * (q.x - r.cx) + (q.y - r.cy) * (q.y - r.cy);
    };
    auto listed = [&](int a, int b, size_t skip) {
        for (size_t i = 0; i < edges.size(); ++i)
            if (i != skip && edges[i][0] == std::min(a, b) && edges[i][1] == std::max(a, b)) return true;
        return false;
    };
    if (!kept.empty()) make(n, n + 1, n + 2);
    for (int q : kept) {
        const Vec2 P = p[size_t(q)];
        edges.clear();
        // Only one seed is taken: the first alive record whose circle holds P and whose triangle
        // encloses it. If there is none, no edges are listed and P adds no triangles.
        for (size_t t = 0; t < recs.size(); ++t) {
            const Rec& r = recs[t];
            const Vec2 outline[4] = {p[size_t(r.v[0])], p[size_t(r.v[1])], p[size_t(r.v[2])], p[size_t(r.v[0])]};
            if (r.state == -2 && inCircle(r, P) && Vec2::Winding(P, outline, 3) != 0) {
                release(t);
                break;
            }
        }
        // The cavity grows by alive records whose circle holds P and that share an edge with it. A
        // release can make an earlier record adjacent, so the scan repeats until a whole pass
        // frees nothing.
        for (bool freed = !edges.empty(); freed;) {
            freed = false;
            for (size_t t = 0; t < recs.size(); ++t) {
                const Rec& r = recs[t];
                if (r.state != -2 || !inCircle(r, P)) continue;
                if (!listed(r.v[0], r.v[1], SIZE_MAX) && !listed(r.v[1], r.v[2], SIZE_MAX) &&
                    !listed(r.v[2], r.v[0], SIZE_MAX))
                    continue;
                release(t);
                freed = true;
            }
        }
        const auto rim = edges;
        for (size_t i = 0; i < rim.size(); ++i) {
            edges = rim;
            // An edge listed by a second released triangle lies inside the cavity; the edges
            // listed once form its rim.
            if (listed(rim[i][0], rim[i][1], i)) continue;
            // The new point comes first, then the rim edge in its original direction, which the
            // third entry restores: {2, 5, 1} is the edge from 5 to 2. This keeps the corner order
            // of the released triangle.
            make(q, rim[i][2] ? rim[i][1] : rim[i][0], rim[i][2] ? rim[i][0] : rim[i][1]);
        }
    }
    std::vector<std::array<int, 3>> faces;
    for (const Rec& r : recs)
        if (r.state == -2 && r.v[0] < n && r.v[1] < n && r.v[2] < n) faces.push_back({r.v[0], r.v[1], r.v[2]});
    return faces;
}

struct MeshTriangulateTest : meshtest::MeshSceneTest {
    std::vector<MeshFaceRec> Faces(int m) {
        std::vector<MeshFaceRec> out;
        for (int t = 0; t < meshes.FaceCount(m); ++t) out.push_back(meshes.GetFace(m, t));
        return out;
    }
    // Twice the signed area of face f in the x-y plane.
    double Area2(int m, const MeshFaceRec& f) {
        const Vec3 a = meshes.GetVertex(m, f.v[0]), b = meshes.GetVertex(m, f.v[1]), c = meshes.GetVertex(m, f.v[2]);
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    }
    // A selection is held twice, as an ordered list and as a flag at each vertex, and both are
    // written here so that they agree.
    void Select(int m, std::vector<int> vertices) {
        for (size_t i = 0; i < vertices.size(); ++i) {
            scene.SetI(vertices[i], tables::kMeshes, m, meshattr::kSelectedVertices, int(i));
            scene.SetI(1, tables::kMeshes, m, meshattr::kVertexSelected, vertices[i]);
        }
    }
};

TEST_F(MeshTriangulateTest, TheUnitSquareBecomesTwoVisibleCounterClockwiseFaces) {
    // The near-copy of vertex 0 sorts right after it and is left out.
    const int m = NewMesh("sq", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 5e-6, 0}}, {Tri(0, 1, 4, 3)});
    meshes.Triangulate(m, 0, Xform34{});
    const std::vector<MeshFaceRec> faces = Faces(m);
    ASSERT_EQ(faces.size(), 2u);
    std::set<int> used;
    double area = 0;
    for (const MeshFaceRec& f : faces) {
        EXPECT_EQ(f.flags, 7);
        EXPECT_GT(Area2(m, f), 0);
        area += Area2(m, f) / 2;
        used.insert(f.v, f.v + 3);
    }
    EXPECT_EQ(area, 1.0);
    EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3}));

    // Seen from behind (turned half about y) the winding follows the view's frame.
    Xform34 back = Xform34::FromAnglesZXY(0, 3.141592653589793, 0);
    meshes.Triangulate(m, 0, back);
    for (const MeshFaceRec& f : Faces(m)) EXPECT_LT(Area2(m, f), 0);
}

// A pair in the middle of the unit square, apart by just over or under 1e-5 of the extent:
// the later one is triangulated only when it lies farther than that from the one before it.
TEST_F(MeshTriangulateTest, ANeighbourJustBeyondTheThinningDistanceIsKept) {
    // A square with p points inside divides into 2p + 2 triangles: six when both middle points are
    // kept, four when the second is dropped. The extent is 1, so the threshold is 1e-5.
    const struct {
        double apart;
        size_t faces;
    } cases[] = {{1.1e-5, 6}, {0.9e-5, 4}};
    for (const auto& c : cases) {
        const int m =
            NewMesh("sq", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}, {0.5, 0.5 + c.apart, 0}});
        meshes.Triangulate(m, 0, Xform34{});
        const std::vector<MeshFaceRec> faces = Faces(m);
        EXPECT_EQ(faces.size(), c.faces) << c.apart;
        std::set<int> used;
        for (const MeshFaceRec& f : faces) used.insert(f.v, f.v + 3);
        EXPECT_EQ(used.count(5), c.faces == 6 ? 1u : 0u) << c.apart;
    }
}

TEST_F(MeshTriangulateTest, ASelectionAddsFacesOverItsVerticesOnly) {
    const int m = NewMesh("s", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {Tri(0, 1, 2)});
    // With a selection the existing face stays in front and only vertices 3 to 5 are triangulated;
    // without one, as in the unit square test, the old faces are replaced.
    Select(m, {3, 4, 5});
    meshes.Triangulate(m, 0, Xform34{});
    const std::vector<MeshFaceRec> faces = Faces(m);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].v[0], 0);
    EXPECT_EQ(std::set<int>(faces[1].v, faces[1].v + 3), (std::set<int>{3, 4, 5}));

    const int empty = NewMesh("e", {}, {Tri(0, 1, 2)});
    meshes.Triangulate(empty, 0, Xform34{});
    EXPECT_EQ(meshes.FaceCount(empty), 0);
}

TEST_F(MeshTriangulateTest, ScatteredPointsGetEmptyCircumcircles) {
    std::vector<Vec3> v;
    uint32_t seed = 99;
    // A fixed seed and wrapping unsigned arithmetic give the same points on each run. The upper 24
    // bits divided by 2^24 lie in [0, 1) and convert exactly.
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24);
    };
    for (int i = 0; i < 60; ++i) v.push_back({next(), next(), next()});
    const int m = NewMesh("r", v);
    meshes.Triangulate(m, 0, Xform34{});
    const std::vector<MeshFaceRec> faces = Faces(m);
    ASSERT_GT(faces.size(), 60u);
    std::set<int> used;
    for (const MeshFaceRec& f : faces) {
        // The determinant below has its stated meaning only for counter-clockwise faces, since the
        // other turn flips its sign, so the orientation is checked too.
        EXPECT_GT(Area2(m, f), 0);
        used.insert(f.v, f.v + 3);
        const Vec3 a = v[size_t(f.v[0])], b = v[size_t(f.v[1])], c = v[size_t(f.v[2])];
        for (int i = 0; i < 60; ++i) {
            if (i == f.v[0] || i == f.v[1] || i == f.v[2]) continue;
            // The in-circle determinant: positive when point i lies inside the circle.
            const double ax = a.x - v[size_t(i)].x, ay = a.y - v[size_t(i)].y;
            const double bx = b.x - v[size_t(i)].x, by = b.y - v[size_t(i)].y;
            const double cx = c.x - v[size_t(i)].x, cy = c.y - v[size_t(i)].y;
            const double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                               (cx * cx + cy * cy) * (ax * by - bx * ay);
            EXPECT_LE(det, 1e-12) << "vertex " << i;
        }
    }
    EXPECT_EQ(used.size(), 60u);
}

// Scattered, gridded (four points on every circle, three on every line), circular, clustered
// and column-wise point sets: the walk and the cavity's growth through neighbours must pick the
// same records, in the same order, as the scans over the whole array.
TEST_F(MeshTriangulateTest, IndexedSearchesGiveTheScanningFaces) {
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24);
    };
    std::vector<std::vector<Vec3>> sets(5);
    for (int i = 0; i < 800; ++i) sets[0].push_back({next() * 100, next() * 100, 0});
    for (int i = 0; i < 17 * 17; ++i) sets[1].push_back({double(i % 17), double(i / 17), 0});
    // The step is 2 pi / 48, so the points go once round the unit circle, and the centre is added
    // after them.
    for (int i = 0; i < 48; ++i)
        sets[2].push_back({std::cos(i * 0.1308996938995747), std::sin(i * 0.1308996938995747), 0});
    sets[2].push_back({0, 0, 0});
    // Fifteen clusters of 20 points, each 1e-3 wide. The extent is about 20, so a point closer
    // than about 2e-4 to its predecessor is dropped.
    for (int i = 0; i < 300; ++i) {
        const double cx = double(i % 3) * 10, cy = double(i % 5);
        sets[3].push_back({cx + next() * 1e-3, cy + next() * 1e-3, 0});  // near-copies, some thinned
    }
    for (int i = 0; i < 300; ++i) sets[4].push_back({double(i % 6), next() * 50, 0});
    sets.push_back(sets[0]);  // with a point not a number, an infinite one and one far outside
    sets[5][17].x = std::nan("");
    // The far point stretches the extent to about 1000, and with it the thinning distance to about
    // 0.01.
    sets[5][18].y = 1e3;
    sets[5][19].x = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < sets.size(); ++k) {
        const int m = NewMesh("p", sets[k]);
        meshes.Triangulate(m, 0, Xform34{});
        std::vector<Vec2> plane;
        for (const Vec3& v : sets[k]) plane.push_back({v.x, v.y});
        const std::vector<std::array<int, 3>> want = ScanningDelaunay(plane);
        const std::vector<MeshFaceRec> faces = Faces(m);
        // The sizes must match before the loop, which indexes both lists; the check after this one
        // keeps two empty results from passing.
        ASSERT_EQ(faces.size(), want.size()) << "set " << k;
        EXPECT_GT(faces.size(), sets[k].size() / 2) << "set " << k;
        for (size_t f = 0; f < faces.size(); ++f) {
            ASSERT_EQ((std::array<int, 3>{faces[f].v[0], faces[f].v[1], faces[f].v[2]}), want[f])
                << "set " << k << " face " << f;
            // Points that are not finite take no part.
            for (int c = 0; c < 3; ++c)
                EXPECT_TRUE(k != 5 || (faces[f].v[c] != 17 && faces[f].v[c] != 19)) << "face " << f;
        }
    }
}

}  // namespace
