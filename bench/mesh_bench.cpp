// The mesh hot paths against anchors of the same run: vertex normals of a 1M-triangle mesh
// (the list write included) against a plain loop over the same arrays; the coincident rings,
// distinct maps and edges of a 1M-vertex mesh against std::sort of the same keys; and a second
// request with unchanged counts, which finds the record kept on the list. Replacing a mesh by
// a copy with every other vertex moved off its place (exact and surface matches), by size, is
// reported alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "mesh/meshservices.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// A side x side grid of vertices in shuffled order, two triangles per cell (all edges shown).
struct GridMesh {
    QuaI scene;
    MeshAccess meshes{scene};
    int m = -1;
    std::vector<Vec3> vertices;
    std::vector<MeshFaceRec> faces;

    explicit GridMesh(int side) {
        scene.SuspendUndo();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        InstallMeshServices(scene);
        m = meshes.Create();
        const int n = side * side;
        std::vector<int> slot(static_cast<size_t>(n));
        std::iota(slot.begin(), slot.end(), 0);
        std::shuffle(slot.begin(), slot.end(), std::mt19937(7));
        vertices.resize(size_t(n));
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                vertices[size_t(slot[size_t(y * side + x)])] = {double(x), double(y), 0.01 * ((x * 7 + y * 3) % 11)};
        for (int y = 0; y + 1 < side; ++y)
            for (int x = 0; x + 1 < side; ++x) {
                const int a = slot[size_t(y * side + x)], b = slot[size_t(y * side + x + 1)];
                const int c = slot[size_t((y + 1) * side + x)], d = slot[size_t((y + 1) * side + x + 1)];
                faces.push_back({7, {a, b, d}});
                faces.push_back({7, {a, d, c}});
            }
        auto* vl = new ListHdr(DT_VEC, &vertices[0], 24);
        vl->GrowTo(n);
        std::copy(vertices.begin(), vertices.end(), reinterpret_cast<Vec3*>(vl->ElemAddress(0)));
        scene.SetNodeAt(vl, tables::kMeshes, m, meshattr::kVertices);
        auto* fl = new ListHdr(DT_FACE, &faces[0], 16);
        fl->GrowTo(int(faces.size()));
        std::copy(faces.begin(), faces.end(), reinterpret_cast<MeshFaceRec*>(fl->ElemAddress(0)));
        scene.SetNodeAt(fl, tables::kMeshes, m, meshattr::kFaces);
    }
};

// 708 x 708 vertices: 999,698 triangles.
constexpr int kNormalSide = 708;
// 1000 x 1000 vertices.
constexpr int kVertexSide = 1000;

void BM_ComputeVertexNormals(benchmark::State& state) {
    GridMesh g(kNormalSide);
    for (auto _ : state) g.meshes.ComputeVertexNormals(g.m);
    state.SetItemsProcessed(state.iterations() * int64_t(g.faces.size()));
}
BENCHMARK(BM_ComputeVertexNormals)->Unit(benchmark::kMillisecond);

// Anchor: the same sums over the same arrays into a fresh array.
void BM_NormalsPlainLoop(benchmark::State& state) {
    GridMesh g(kNormalSide);
    const int n = int(g.vertices.size());
    for (auto _ : state) {
        std::vector<Vec3> sum(static_cast<size_t>(n));
        std::vector<int> count(static_cast<size_t>(n), 0);
        for (const MeshFaceRec& f : g.faces) {
            const Vec3& a = g.vertices[size_t(f.v[0])];
            Vec3 c = Vec3::Cross(g.vertices[size_t(f.v[1])] - a, g.vertices[size_t(f.v[2])] - a);
            const double len = c.Length();
            if (len != 0.0) c = c * (1.0 / len);
            for (int k = 0; k < 3; ++k) {
                sum[size_t(f.v[k])] += c;
                ++count[size_t(f.v[k])];
            }
        }
        for (int i = 0; i < n; ++i)
            sum[size_t(i)] = count[size_t(i)] ? sum[size_t(i)] * (1.0 / count[size_t(i)]) : Vec3{};
        std::vector<Vec3> out(sum);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(g.faces.size()));
}
BENCHMARK(BM_NormalsPlainLoop)->Unit(benchmark::kMillisecond);

void BM_GetRepeats(benchmark::State& state) {
    GridMesh g(kVertexSide);
    for (auto _ : state) {
        g.meshes.DropScratch(g.m);
        const int32_t* ring = nullptr;
        benchmark::DoNotOptimize(g.meshes.GetRepeats(g.m, &ring));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(g.vertices.size()));
}
BENCHMARK(BM_GetRepeats)->Unit(benchmark::kMillisecond);

void BM_GetUniqueMaps(benchmark::State& state) {
    GridMesh g(kVertexSide);
    for (auto _ : state) {
        g.meshes.DropScratch(g.m);
        MeshIndexMaps maps;
        benchmark::DoNotOptimize(g.meshes.GetUniqueMaps(g.m, maps));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(g.vertices.size()));
}
BENCHMARK(BM_GetUniqueMaps)->Unit(benchmark::kMillisecond);

// Anchor: a copy of the positions sorted by z, y, x.
void BM_SortPositions(benchmark::State& state) {
    GridMesh g(kVertexSide);
    for (auto _ : state) {
        std::vector<Vec3> keys(g.vertices);
        std::sort(keys.begin(), keys.end(), [](const Vec3& a, const Vec3& b) {
            if (a.z != b.z) return a.z < b.z;
            if (a.y != b.y) return a.y < b.y;
            return a.x < b.x;
        });
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(g.vertices.size()));
}
BENCHMARK(BM_SortPositions)->Unit(benchmark::kMillisecond);

// The edge list rebuilt over kept distinct maps.
void BM_GetEdges(benchmark::State& state) {
    GridMesh g(kVertexSide);
    const MeshEdgeRec* edges = nullptr;
    g.meshes.GetEdges(g.m, &edges, false);
    for (auto _ : state) benchmark::DoNotOptimize(g.meshes.GetEdges(g.m, &edges, true));
    state.SetItemsProcessed(state.iterations() * int64_t(g.faces.size()));
}
BENCHMARK(BM_GetEdges)->Unit(benchmark::kMillisecond);

// Anchor: a copy of the same (a, b, face) edge keys sorted by (a, b).
void BM_SortEdgeKeys(benchmark::State& state) {
    GridMesh g(kVertexSide);
    struct Key {
        int32_t a, b, f;
    };
    std::vector<Key> keys;
    for (size_t f = 0; f < g.faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            const int a = g.faces[f].v[k], b = g.faces[f].v[(k + 1) % 3];
            keys.push_back({std::min(a, b), std::max(a, b), int32_t(f)});
        }
    for (auto _ : state) {
        std::vector<Key> copy(keys);
        std::sort(copy.begin(), copy.end(),
                  [](const Key& x, const Key& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(g.faces.size()));
}
BENCHMARK(BM_SortEdgeKeys)->Unit(benchmark::kMillisecond);

// A second request with unchanged counts: one chain lookup (target below 1 us).
void BM_RepeatsKept(benchmark::State& state) {
    GridMesh g(kVertexSide);
    const int32_t* ring = nullptr;
    g.meshes.GetRepeats(g.m, &ring);
    for (auto _ : state) benchmark::DoNotOptimize(g.meshes.GetRepeats(g.m, &ring));
}
BENCHMARK(BM_RepeatsKept)->Unit(benchmark::kNanosecond);

void BM_EdgesKept(benchmark::State& state) {
    GridMesh g(kVertexSide);
    const MeshEdgeRec* edges = nullptr;
    g.meshes.GetEdges(g.m, &edges, false);
    for (auto _ : state) benchmark::DoNotOptimize(g.meshes.GetEdges(g.m, &edges, false));
}
BENCHMARK(BM_EdgesKept)->Unit(benchmark::kNanosecond);

// ---- Replacement: an old side x side grid and a new one with every other vertex lifted by
// a small part of a cell, so half the new vertices match by position and half on the surface.
struct ReplacePair {
    QuaI scene;
    MeshAccess meshes{scene};
    int oldMesh = -1, newMesh = -1;
    explicit ReplacePair(int side) {
        scene.SuspendUndo();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        InstallMeshServices(scene);
        std::vector<Vec3> v, moved;
        std::vector<MeshFaceRec> f;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                v.push_back({double(x), double(y), 0});
                moved.push_back({double(x), double(y), (x + y) % 2 ? 1e-3 : 0.0});
            }
        for (int y = 0; y + 1 < side; ++y)
            for (int x = 0; x + 1 < side; ++x) {
                const int a = y * side + x;
                f.push_back({7, {a, a + 1, a + side + 1}});
                f.push_back({7, {a, a + side + 1, a + side}});
            }
        const Vec3 zero;
        const MeshFaceRec none;
        oldMesh = meshes.Create();
        newMesh = meshes.Create();
        for (auto [m, pos] : {std::pair{oldMesh, &v}, std::pair{newMesh, &moved}}) {
            meshlists::Replace(scene, m, meshattr::kVertices, DT_VEC, &zero, 24, pos->data(), int(pos->size()));
            meshlists::Replace(scene, m, meshattr::kFaces, DT_FACE, &none, 16, f.data(), int(f.size()));
        }
    }
};

void BM_ReplaceMesh(benchmark::State& state) {
    ReplacePair pair(int(state.range(0)));
    for (auto _ : state) pair.meshes.ReplaceMesh(pair.oldMesh, pair.newMesh, 0.01);
    state.counters["vertices"] = double(state.range(0) * state.range(0));
}
BENCHMARK(BM_ReplaceMesh)->Arg(32)->Arg(100)->Arg(178)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
