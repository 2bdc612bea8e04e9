// The geometry cache's face passes and the spatial queries give on 1, 3 and 8 workers of the
// process-wide task server, and on the server the core starts, exactly what they give without
// one. That server starts once per process and is never stopped, so each worker count runs in
// a child process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "tests/mesh/meshfixture.h"
#include "tests/support/startedcore.h"

namespace {

using meshtest::Tri;

struct MeshWorkersTest : meshtest::MeshSceneTest {
    int m = -1;
    void SetUp() override {
        MeshSceneTest::SetUp();
        m = Grid(101);  // 20,000 faces: many ranges per worker
    }
    // A wavy height field of side x side vertices, two faces a square.
    int Grid(int side) {
        std::vector<Vec3> v;
        std::vector<MeshFaceRec> f;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) v.push_back({double(x), double(y), 0.3 * std::sin(0.37 * x + 0.21 * y)});
        for (int y = 0; y + 1 < side; ++y)
            for (int x = 0; x + 1 < side; ++x) {
                const int a = y * side + x;
                f.push_back(Tri(a, a + 1, a + side + 1));
                f.push_back(Tri(a, a + side + 1, a + side));
            }
        return NewMesh("grid", v, f);
    }
    // The centre of face f and its unit normal.
    void FaceFrame(int f, Vec3& centre, Vec3& normal) {
        const MeshFaceRec r = meshes.GetFace(m, f);
        const Vec3 a = meshes.GetVertex(m, r.v[0]), b = meshes.GetVertex(m, r.v[1]), c = meshes.GetVertex(m, r.v[2]);
        centre = (a + b + c) * (1.0 / 3);
        normal = Vec3::Unit(Vec3::Cross(b - a, c - a));
    }

    template <class T>
    static void Append(std::vector<uint8_t>& out, const T* p, size_t n) {
        const auto* b = reinterpret_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n * sizeof(T));
    }
    // Every output of a fresh geometry and of the queries, as bytes.
    std::vector<uint8_t> Outputs() {
        DropMeshGeom(scene, m);
        MeshGeom* g = GetMeshGeom(scene, m, 0);
        std::vector<uint8_t> out;
        g->Prepare(1);
        Append(out, g->normals.Get(), size_t(g->vertexCount) * 3);
        g->PrepareFaceNormals();
        Append(out, g->faceNormals.Get(), size_t(g->triCount) * 3);
        Append(out, g->faceCentres.Get(), size_t(g->triCount) * 3);
        const double R[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
        float* world = g->WorldFaceNormals(R);
        Append(out, world, size_t(g->triCount) * 3);
        std::free(world);
        g->MarkFacesFacing({50, 50, 0.1});
        Append(out, g->faceBits.Get(), size_t(g->triCount + 31) / 32);
        const std::vector<uint8_t> queries = Queries(nullptr);
        out.insert(out.end(), queries.begin(), queries.end());
        return out;
    }
    // The ray casts and closest points, on the given server (null: the process-wide one).
    std::vector<uint8_t> Queries(ParallelServer* server) {
        std::vector<uint8_t> out;
        for (int i = 0; i < 24; ++i) {
            const Vec3 o{3.3 + 3.9 * i, 97.1 - 3.7 * i, 5}, q{96.2 - 3.8 * i, 2.7 + 3.9 * i, 0.4 + 0.1 * i};
            int face = -1;
            const double t = meshes.IntersectRay(m, 0, -1, o, {0.01 * i, -0.02, -1}, nullptr, &face, server);
            MeshClosestRec rec;
            const double d = meshes.ClosestPoint(m, q, 1e9, rec, server);
            Append(out, &t, 1), Append(out, &face, 1), Append(out, &d, 1);
            Append(out, rec.point, 3), Append(out, rec.w, 3), Append(out, &rec.face, 1);
        }
        return out;
    }
};

TEST_F(MeshWorkersTest, GeometryAndQueriesMatchTheSerialRun) {
    // Each child is a fresh process whatever ran before in this one: it takes the serial
    // reference before it starts the server.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int workers : {1, 3, 8}) {
        EXPECT_EXIT(
            {
                const bool serverless = ParallelServer::WorkerCount() == 0;
                const std::vector<uint8_t> serial = Outputs();
                ParallelServer::Start(workers);
                const bool same = serverless && serial.size() > 100000u &&
                                  ParallelServer::WorkerCount() == std::min(workers, ProcessorCount()) &&
                                  Outputs() == serial;
                std::_Exit(same ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << workers << " workers";
    }
}

// A server of the caller's own runs the queries while the process-wide one is never started:
// the same bytes as the serial run, and its workers were woken.
TEST_F(MeshWorkersTest, QueriesRunOnTheServerGiven) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [&] {
        const std::vector<uint8_t> serial = Queries(nullptr);
        auto* own = new ParallelServer(3);  // never stopped, so never freed
        const int64_t before = own->WorkPermitsReleased();
        const bool same = Queries(own) == serial;
        const bool used = own->WorkPermitsReleased() > before;
        std::_Exit(ParallelServer::WorkerCount() == 0 && same && used ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Copies of three faces at the end of the list: a ray or a query point on one of them finds
// its copy at exactly the same distance, thousands of faces later and so mostly on another
// worker. The lower face wins however the ranges fell.
TEST_F(MeshWorkersTest, TiesGoToTheLowerFaceWhicheverWorkerSawIt) {
    const int originals[3] = {10, 7000, 13000};
    for (int f : originals) meshes.SetFace(m, meshes.FaceCount(m), meshes.GetFace(m, f));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [&] {
        ParallelServer::Start(8);
        int wrong = 0;
        for (int round = 0; round < 20; ++round)
            for (int f : originals) {
                Vec3 c, n;
                FaceFrame(f, c, n);
                int face = -1;
                if (meshes.IntersectRay(m, 0, -1, c + n, n * -1.0, nullptr, &face) < 0 || face != f) ++wrong;
                MeshClosestRec rec;
                meshes.ClosestPoint(m, c + n * 0.01, 1e9, rec);
                if (rec.face != f) ++wrong;
            }
        std::_Exit(ParallelServer::WorkerCount() > 1 && wrong == 0 ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Each face of the closest-point pass costs a small least-squares solve, so a mesh of under a
// thousand faces is already shared among the workers: the query waits while they are held.
TEST_F(MeshWorkersTest, AMidSizedMeshSharesTheClosestPointPass) {
    const int small = Grid(23);  // 968 faces, 529 vertices
    ASSERT_EQ(meshes.FaceCount(small), 968);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [&] {
        ParallelServer::Start(4);
        struct Hold : ParallelTask {
            std::atomic<bool> release{false};
            int Run(int, int, int) override {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 0;
            }
        } hold;
        std::thread holder([&] { ParallelServer::Run(hold, 0, 4, 1); });
        while (!ParallelServer::IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::atomic<bool> done{false};
        MeshClosestRec rec;
        std::thread query([&] {
            meshes.ClosestPoint(small, {11.3, 11.6, 2}, 1e9, rec);
            done = true;
        });
        for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool waited = !done;
        hold.release = true;
        holder.join();
        query.join();
        std::_Exit(waited && rec.face >= 0 ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(MeshWorkersTest, CoreStartedServerGivesTheSerialRun) {
    std::vector<uint8_t> serial;
    InStartedCore(
        3, [&] { serial = Outputs(); }, [&] { EXPECT_EQ(Outputs(), serial); });
}

}  // namespace
