// The mesh queries and the vertex-cache read against plain loops of the same run: ray casts
// and closest points over a 200k-triangle mesh against a scalar Moller-Trumbore loop and a
// scalar closest-point-on-triangle loop, first on the calling thread alone, then on a server
// of eight workers of the row's own; a vertex-cache frame
// of 1M points, and a binary mesh file of 1M vertices read into a mesh, against pread and memcpy
// of the same bytes; and the triangulation of 1k and 10k
// scattered points against CGAL's 2-D Delaunay triangulation when it is installed.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "mesh/meshlists.h"
#include "mesh/meshservices.h"
#include "mesh/qbmfile.h"
#include "mesh/vtxcache.h"
#include "scene/nodetree/nodetab.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/tempfolder.h"

#ifdef QUARVELIN_HAVE_CGAL
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#endif

namespace {

// Times library mesh queries and file reads beside hand-written loops that work on the same data.
// Each fixture is a function-local static: the first row that asks for it builds it ahead of its
// timed loop, and later rows and repeated runs share it. Random inputs come from fixed seeds, so a
// plain row and its library row see identical rays, queries and points. Results go through
// DoNotOptimize, ClobberMemory or a counter.
constexpr int kSide = 317;  // 316 x 316 cells, 199,712 triangles

struct Grid {
    // The scene is declared before the accessor that is constructed from it, since members
    // initialise in declaration order.
    QuaI scene;
    MeshAccess meshes{scene};
    int m = -1;
    // The plain loops read v and f directly, while the library queries go through mesh m, filled
    // from the same arrays. A change to one side must reach the other or the rows stop being
    // comparable.
    std::vector<Vec3> v;
    std::vector<MeshFaceRec> f;
    std::vector<Vec3> origins, queries;

    Grid() {
        scene.SuspendUndo();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        InstallMeshServices(scene);
        m = meshes.Create();
        // Row by row, so vertex (x, y) lands at index y * kSide + x, which the face loop relies
        // on: (2, 1) is 317 + 2 = 319.
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) v.push_back({double(x), double(y), 0.05 * std::sin(0.3 * x + 0.2 * y)});
        for (int y = 0; y + 1 < kSide; ++y)
            for (int x = 0; x + 1 < kSide; ++x) {
                // The cell's low corner. Both triangles share the diagonal from a to a + kSide + 1
                // and wind the same way; the first cell gives {0, 1, 318} and {0, 318, 317}.
                const int a = y * kSide + x;
                f.push_back({7, {a, a + 1, a + kSide + 1}});
                f.push_back({7, {a, a + kSide + 1, a + kSide}});
            }
        const Vec3 zero;
        const MeshFaceRec none;
        meshlists::Replace(scene, m, meshattr::kVertices, DT_VEC, &zero, 24, v.data(), int(v.size()));
        meshlists::Replace(scene, m, meshattr::kFaces, DT_FACE, &none, 16, f.data(), int(f.size()));
        std::mt19937 rng(3);
        // Keeps x and y between 1 and 315 on a grid that spans 0 to 316, so even with the small
        // offsets and the slant of the rays each one comes down inside the mesh.
        std::uniform_real_distribution<double> u(1, kSide - 2);
        for (int i = 0; i < 64; ++i) {
            // Starts at height 10 over a surface that stays within 0.05 of zero. With a direction
            // whose z is -1, the nearest hit therefore lies at a t between 9.95 and 10.05.
            origins.push_back({u(rng) + 0.01, u(rng) + 0.02, 10});
            queries.push_back({u(rng), u(rng), 0.5});
        }
        // Called while the fixture is built, so that this work is not charged to the first timed
        // query.
        GetMeshGeom(scene, m, 0)->Prepare(0);
    }
};

Grid& TheGrid() {
    static Grid grid;
    return grid;
}

// Moller-Trumbore over every triangle: the nearest t >= 0.
double PlainRay(const Grid& g, const Vec3& o, const Vec3& d) {
    // Also the answer for a ray that hits nothing.
    double best = 1e10;
    for (const MeshFaceRec& t : g.f) {
        const Vec3 a = g.v[size_t(t.v[0])], b = g.v[size_t(t.v[1])], c = g.v[size_t(t.v[2])];
        const Vec3 e1 = b - a, e2 = c - a;
        const Vec3 p = Vec3::Cross(d, e2);
        const double det = Vec3::Dot(e1, p);
        // A zero determinant means the ray runs parallel to the triangle's plane or the triangle
        // has no area; skipping it avoids the division below. The sign is not tested, so triangles
        // count from both sides.
        if (det == 0) continue;
        const double inv = 1 / det;
        const Vec3 s = o - a;
        const double uu = Vec3::Dot(s, p) * inv;
        // The bounds are strict here and in the next test, so a hit exactly on an edge does not
        // count. Leaving early also saves the second cross product.
        if (uu <= 0 || uu >= 1) continue;
        const Vec3 q = Vec3::Cross(s, e1);
        const double vv = Vec3::Dot(d, q) * inv;
        // The third barycentric weight is 1 - uu - vv, so 0.6 and 0.5 fail although each is below
        // 1.
        if (vv <= 0 || uu + vv >= 1) continue;
        const double tt = Vec3::Dot(e2, q) * inv;
        // Measured in multiples of d, which is not normalised. Hits behind the origin have a
        // negative tt and are dropped.
        if (tt >= 0 && tt < best) best = tt;
    }
    return best;
}

// The closest point of each triangle by its Voronoi regions; the smallest distance.
double PlainClosest(const Grid& g, const Vec3& p) {
    double best = 1e30;
    for (const MeshFaceRec& t : g.f) {
        const Vec3 a = g.v[size_t(t.v[0])], b = g.v[size_t(t.v[1])], c = g.v[size_t(t.v[2])];
        const Vec3 ab = b - a, ac = c - a, ap = p - a;
        // Projections of p, taken from each corner in turn, onto the two edges that leave a. Their
        // signs alone decide which region p falls in.
        const double d1 = Vec3::Dot(ab, ap), d2 = Vec3::Dot(ac, ap);
        Vec3 r;
        const Vec3 bp = p - b, cp = p - c;
        const double d3 = Vec3::Dot(ab, bp), d4 = Vec3::Dot(ac, bp), d5 = Vec3::Dot(ab, cp), d6 = Vec3::Dot(ac, cp);
        // Unnormalised barycentric weights of a, b and c; one that is zero or negative puts p on
        // or beyond the edge opposite that corner.
        const double va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
        // The order matters: the final branch divides by the sum of the weights and relies on the
        // corner and edge cases being gone. With a = (0,0,0), b = (1,0,0), c = (0,1,0) and p =
        // (0.5,-1,0), d1 = 0.5, d3 = -0.5 and vc = -1, so the edge a-b case gives a + ab * 0.5 =
        // (0.5,0,0).
        if (d1 <= 0 && d2 <= 0)
            r = a;
        else if (d3 >= 0 && d4 <= d3)
            r = b;
        else if (vc <= 0 && d1 >= 0 && d3 <= 0)
            r = a + ab * (d1 / (d1 - d3));
        else if (d6 >= 0 && d5 <= d6)
            r = c;
        else if (vb <= 0 && d2 >= 0 && d6 <= 0)
            r = a + ac * (d2 / (d2 - d6));
        else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
            r = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
        else {
            // The interior case. For the same triangle and p = (0.25,0.25,1) the weights are 0.5,
            // 0.25 and 0.25, their sum is 1, and r becomes (0.25,0.25,0) at distance 1.
            const double den = 1 / (va + vb + vc);
            r = a + ab * (vb * den) + ac * (vc * den);
        }
        best = std::min(best, (p - r).Length());
    }
    return best;
}

void BM_PlainRayLoop(benchmark::State& state) {
    Grid& g = TheGrid();
    size_t i = 0;
    // Cycles through the 64 origins with the direction that BM_IntersectRay also uses.
    for (auto _ : state) benchmark::DoNotOptimize(PlainRay(g, g.origins[i++ % 64], {0.001, 0.002, -1}));
}

// Each row's own server, never stopped, so the rows run in any order; one worker is a server
// without threads, running every job inline.
ParallelServer* Server(int workers) {
    // Indexed by worker count, so workers must lie in 0 to 8; a larger row needs a larger array.
    static ParallelServer* servers[9] = {};
    if (!servers[workers]) servers[workers] = new ParallelServer(workers > 1 ? workers : 0);
    return servers[workers];
}
// Reports a server without threads as 1, since the calling thread does the work.
int WorkersOf(const ParallelServer* server) { return std::max(server->Workers(), 1); }

void BM_IntersectRay(benchmark::State& state) {
    Grid& g = TheGrid();
    // Fetched before the loop, so starting the threads is not timed.
    ParallelServer* server = Server(int(state.range(0)));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            g.meshes.IntersectRay(g.m, 0, -1, g.origins[i++ % 64], {0.001, 0.002, -1}, nullptr, nullptr, server));
    state.counters["workers"] = WorkersOf(server);
}

void BM_PlainClosestLoop(benchmark::State& state) {
    Grid& g = TheGrid();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(PlainClosest(g, g.queries[i++ % 64]));
}

void BM_ClosestPoint(benchmark::State& state) {
    Grid& g = TheGrid();
    ParallelServer* server = Server(int(state.range(0)));
    size_t i = 0;
    MeshClosestRec rec;
    for (auto _ : state) benchmark::DoNotOptimize(g.meshes.ClosestPoint(g.m, g.queries[i++ % 64], 1e9, rec, server));
    state.counters["workers"] = WorkersOf(server);
}

// ---- A vertex-cache frame of 1M points.
struct CacheFile {
    // Declared first and so destroyed last, after the file that was opened inside it.
    TempFolder folder{"meshgeombench"};
    std::string path;
    static constexpr int kPoints = 1 << 20;
    VtxCacheFile file;
    CacheFile() {
        path = (folder / "big.pc2").string();
        // A 32-byte header, then two frames of three 4-byte floats per point: 25,165,856 bytes in
        // all.
        std::vector<uint8_t> b(32 + size_t(kPoints) * 12 * 2);
        // Twelve bytes take in the terminating zero of the 11-letter signature.
        std::memcpy(b.data(), "POINTCACHE2", 12);
        const int32_t head[2] = {1, kPoints};
        std::memcpy(b.data() + 12, head, 8);
        const int32_t samples = 2;
        // The sample count ends the header. Bytes 20 to 27, the start frame and sample rate, stay
        // zero from the vector.
        std::memcpy(b.data() + 28, &samples, 4);
        float* p = reinterpret_cast<float*>(b.data() + 32);
        for (size_t k = 0; k < size_t(kPoints) * 6; ++k) p[k] = float(k % 1000) * 0.5f;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Open reads it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        file.Open(path.c_str());
    }
};

CacheFile& TheCache() {
    static CacheFile cache;
    return cache;
}

void BM_PreadMemcpyFrame(benchmark::State& state) {
    CacheFile& c = TheCache();
    std::vector<float> out(size_t(CacheFile::kPoints) * 3);
    std::vector<float> buf(out.size());
    const int fd = open(c.path.c_str(), O_RDONLY);
    for (auto _ : state) {
        // Starts at the second frame, at byte 32 + 12,582,912 = 12,582,944.
        benchmark::DoNotOptimize(pread(fd, buf.data(), buf.size() * 4, 32 + CacheFile::kPoints * 12));
        std::memcpy(out.data(), buf.data(), buf.size() * 4);
        benchmark::ClobberMemory();
    }
    close(fd);
}

void BM_VtxCacheFrame(benchmark::State& state) {
    CacheFile& c = TheCache();
    std::vector<float> out(size_t(CacheFile::kPoints) * 3);
    // Argument 0 passes a unit scale; argument 1 doubles x only.
    const Vec3 scale = state.range(0) ? Vec3{2, 1, 1} : Vec3{1, 1, 1};
    for (auto _ : state) {
        c.file.ReadFrameF(1, "big", CacheFile::kPoints, out.data(), nullptr, scale, 0);
        benchmark::ClobberMemory();
    }
}

// ---- A binary mesh file of 1M vertices (and 2M faces), read back into a mesh.
struct QbmMesh {
    TempFolder folder{"meshgeombench"};
    std::string path;
    QuaI scene;
    MeshAccess meshes{scene};
    int m = -1;
    int64_t size = 0;
    QbmMesh() {
        scene.SuspendUndo();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        InstallMeshServices(scene);
        // Gives 1,048,576 vertices and 2,093,058 faces. BM_QbmRead checks for 1 << 20 vertices, so
        // the two must change together.
        constexpr int side = 1024;
        std::vector<Vec3> v;
        std::vector<MeshFaceRec> f;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) v.push_back({double(x), double(y), 0.01 * ((x * 7 + y * 3) % 11)});
        for (int y = 0; y + 1 < side; ++y)
            for (int x = 0; x + 1 < side; ++x) {
                const int a = y * side + x;
                f.push_back({7, {a, a + 1, a + side + 1}});
                f.push_back({7, {a, a + side + 1, a + side}});
            }
        m = meshes.Create();
        const Vec3 zero;
        const MeshFaceRec none;
        meshlists::Replace(scene, m, meshattr::kVertices, DT_VEC, &zero, 24, v.data(), int(v.size()));
        meshlists::Replace(scene, m, meshattr::kFaces, DT_FACE, &none, 16, f.data(), int(f.size()));
        path = (folder / "big.qbm").string();
        QbmFile::Write(scene, m, path.c_str());
        QbmHeader h;
        // Only the returned size is kept; it sets the buffer length of the pread row and the bytes
        // per second of both rows.
        size = QbmFile::MakeHeader(scene, m, h);
    }
};

QbmMesh& TheQbm() {
    static QbmMesh qbm;
    return qbm;
}

void BM_PreadMemcpyQbm(benchmark::State& state) {
    QbmMesh& q = TheQbm();
    std::vector<uint8_t> buf(size_t(q.size)), out(size_t(q.size));
    const int fd = open(q.path.c_str(), O_RDONLY);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pread(fd, buf.data(), buf.size(), 0));
        std::memcpy(out.data(), buf.data(), buf.size());
        benchmark::ClobberMemory();
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * q.size);
}

void BM_QbmRead(benchmark::State& state) {
    QbmMesh& q = TheQbm();
    // A local copy, so q.m keeps its value whatever the read does with this one.
    int m = q.m;
    bool ok = true;
    // Read stands to the left of &&, so it runs on every pass even after a failure, and one
    // failure keeps ok false.
    for (auto _ : state) ok = QbmFile::Read(q.scene, q.path.c_str(), m) && ok;
    if (!ok || q.meshes.VertexCount(m) != 1 << 20) state.SkipWithError("the file did not read back");
    state.SetBytesProcessed(int64_t(state.iterations()) * q.size);
}

// ---- Triangulation of n scattered points in the plane.
struct Scatter {
    QuaI scene;
    MeshAccess meshes{scene};
    int m = -1;
    std::vector<Vec3> v;
    explicit Scatter(int n) {
        scene.SuspendUndo();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        InstallMeshServices(scene);
        m = meshes.Create();
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0, 100);
        for (int i = 0; i < n; ++i) v.push_back({u(rng), u(rng), 0});
        const Vec3 zero;
        meshlists::Replace(scene, m, meshattr::kVertices, DT_VEC, &zero, 24, v.data(), n);
    }
};

Scatter& TheScatter(int n) {
    // Both sets are built on the first call, whichever is asked for. A size other than 1000 gets
    // the 10,000-point set.
    static Scatter small(1000), large(10000);
    return n == 1000 ? small : large;
}

void BM_Triangulate(benchmark::State& state) {
    Scatter& s = TheScatter(int(state.range(0)));
    for (auto _ : state) s.meshes.Triangulate(s.m, 0, Xform34{});
    state.counters["faces"] = s.meshes.FaceCount(s.m);
}

#ifdef QUARVELIN_HAVE_CGAL
void BM_CgalDelaunay(benchmark::State& state) {
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    Scatter& s = TheScatter(int(state.range(0)));
    std::vector<K::Point_2> points;
    for (const Vec3& p : s.v) points.emplace_back(p.x, p.y);
    size_t faces = 0;
    for (auto _ : state) {
        // A new triangulation on each pass, so insertion starts from empty; its construction and
        // destruction are timed too.
        CGAL::Delaunay_triangulation_2<K> dt;
        dt.insert(points.begin(), points.end());
        // Counts finite faces only, without those that join the hull to CGAL's infinite vertex.
        faces = dt.number_of_faces();
        benchmark::DoNotOptimize(faces);
    }
    state.counters["faces"] = double(faces);
}
#endif

}  // namespace

BENCHMARK(BM_Triangulate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
#ifdef QUARVELIN_HAVE_CGAL
BENCHMARK(BM_CgalDelaunay)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_PlainRayLoop)->Unit(benchmark::kMicrosecond);
// Wall-clock time, because the calling thread's CPU time would miss what the eight workers do.
BENCHMARK(BM_IntersectRay)->ArgName("workers")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainClosestLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClosestPoint)->ArgName("workers")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PreadMemcpyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VtxCacheFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreadMemcpyQbm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QbmRead)->Unit(benchmark::kMillisecond);
