// The ray tree hands out every triangle a ray can hit: the nearest strictly-inside hit over its
// candidates equals the one over all triangles, to the bit and face for face, on a terrain
// (shared edges and corners), a soup with slivers, collapsed and damaged faces, and stacked
// copies; rays aimed at corners and edge midpoints, along the axes and from inside the mesh.
#include "mesh/meshraytree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/meshaccess.h"

namespace {

struct Hit {
    double t = 1e10;
    int face = -1;
};

struct Soup {
    std::vector<Vec3> v;
    std::vector<MeshFaceRec> f;
    void Add(int a, int b, int c) { f.push_back(MeshFaceRec{7, {a, b, c}}); }
};

// The nearest hit strictly inside a face, ties to the lower face index.
void TestFace(const Soup& s, int i, const Vec3& o, const Vec3& d, Hit& h) {
    const MeshFaceRec& f = s.f[size_t(i)];
    for (int32_t v : f.v)
        if (v < 0 || v >= int(s.v.size())) return;
    const Vec3 &a = s.v[size_t(f.v[0])], &b = s.v[size_t(f.v[1])], &c = s.v[size_t(f.v[2])];
    Vec3 n = Vec3::Cross(b - a, c - a);
    const double len = n.Length();
    n = len > 0.0 ? n * (1.0 / len) : Vec3{};
    const double den = Vec3::Dot(n, d);
    if (den == 0.0) return;
    const double t = Vec3::Dot(a - o, n) / den;
    if (!(t >= 0.0 && (t < h.t || (t == h.t && i < h.face)))) return;
    const Vec3 x = o + d * t;
    if (SameSideOfEdgePlane(a, b, n, c, x) && SameSideOfEdgePlane(a, c, n, b, x) && SameSideOfEdgePlane(b, c, n, a, x))
        h = {t, i};
}

TEST(MeshRayTreeTest, CandidatesGiveTheNearestHitOfAllFaces) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24);
    };
    Soup terrain;
    const int side = 40;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) terrain.v.push_back({x * 0.25, y * 0.25, std::sin(x * 0.3) + next() * 0.2});
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int a = y * (side + 1) + x;
            terrain.Add(a, a + 1, a + side + 2);
            terrain.Add(a, a + side + 2, a + side + 1);
        }
    Soup soup;
    for (int i = 0; i < 900; ++i) {
        const Vec3 c{next() * 20 - 10, next() * 20 - 10, next() * 20 - 10};
        const int k = int(soup.v.size());
        soup.v.push_back(c);
        soup.v.push_back(c + Vec3{next() - 0.5, next() - 0.5, next() - 0.5} * 3.0);
        soup.v.push_back(i % 7 == 0 ? c + (soup.v[size_t(k) + 1] - c) * 0.5  // collinear
                                    : c + Vec3{next() - 0.5, next() - 0.5, next() - 0.5} * 3.0);
        soup.Add(k, k + 1, k + 2);
        if (i % 50 == 0) soup.Add(k, k, k + 1);       // collapsed
        if (i % 60 == 0) soup.Add(k, k + 1, 100000);  // a corner the mesh does not have
        if (i % 30 == 0) soup.Add(k + 2, k + 1, k);   // the same triangle, wound back
    }
    // Axis-aligned faces, met by rays with zero direction components.
    for (int i = 0; i < 20; ++i) {
        const int k = int(soup.v.size());
        const double z = double(i) - 10;
        soup.v.push_back({-5, -5, z}), soup.v.push_back({5, -5, z}), soup.v.push_back({-5, 5, z});
        soup.Add(k, k + 1, k + 2);
    }

    for (const Soup* s : {&terrain, &soup}) {
        MeshRayTree tree;
        tree.Build(s->v.data(), int(s->v.size()), s->f.data(), int(s->f.size()));
        std::vector<std::pair<Vec3, Vec3>> rays;
        for (int r = 0; r < 3000; ++r) {
            const Vec3 o{next() * 40 - 20, next() * 40 - 20, next() * 40 - 20};
            Vec3 target;
            const MeshFaceRec& f = s->f[size_t(r) % s->f.size()];
            const int k = r % 4;
            const Vec3& a = s->v[size_t(std::max(0, std::min(f.v[0], int(s->v.size()) - 1)))];
            const Vec3& b = s->v[size_t(std::max(0, std::min(f.v[1], int(s->v.size()) - 1)))];
            if (k == 0)
                target = a;  // a corner
            else if (k == 1)
                target = (a + b) * 0.5;  // an edge's midpoint
            else
                target = a + Vec3{next() - 0.5, next() - 0.5, next() - 0.5};
            Vec3 d = r % 4 == 3 ? Vec3{0, 0, o.z > 0 ? -1.0 : 1.0} : Vec3::Unit(target - o);
            if (r % 13 == 0) d = Vec3{d.x, 0, d.z};              // flat in y
            rays.push_back({r % 5 == 0 ? target * 0.9 : o, d});  // some start inside
        }
        int hits = 0;
        for (const auto& [o, d] : rays) {
            Hit all, fast;
            for (int i = 0; i < int(s->f.size()); ++i) TestFace(*s, i, o, d, all);
            tree.Cast(o, d, fast.t, [&](int32_t i) {
                Hit h = fast;
                TestFace(*s, i, o, d, h);
                fast = h;
            });
            ASSERT_EQ(fast.face, all.face) << o.x << " " << o.y << " " << o.z;
            ASSERT_EQ(fast.t, all.t);
            hits += all.face >= 0;
        }
        EXPECT_GT(hits, 1000) << "the rays mostly hit";
    }

    MeshRayTree empty;
    empty.Build(nullptr, 0, nullptr, 0);
    double best = 1e10;
    int calls = 0;
    empty.Cast({0, 0, 0}, {0, 0, 1}, best, [&](int32_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

}  // namespace
