// Every plane trial of an automatic coordinate run against its refit made directly by the
// least-squares solve through the SVD, bit for bit: a clean floor makes many trials gather the
// same rows, so the reused refits are checked as well as the fresh ones, on 0 and 8 workers,
// with the plain scans and through the slab index; and the generator left as drawing one
// number at a time leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "base/portablerand.h"
#include "numerics/dmatrix.h"
#include "phases/passthruphase.h"
#include "solver/autocoord.h"
#include "tests/support/objectscene.h"

namespace {

// Steps 8b-8f for one trial, with a fresh system solved by DMatrix::SolveSVD.
PlaneTrial Direct(const AutoCoordState& s, const PlaneTrial& drawn) {
    PlaneTrial tr{};
    tr.i = drawn.i, tr.j = drawn.j, tr.k = drawn.k;
    const int n = s.candidates;
    auto P = [&](int q) { return Vec3{s.points[size_t(q)].x, s.points[size_t(q)].y, s.points[size_t(q)].z}; };
    const Vec3 pi = P(tr.i);
    Vec3 nrm = Vec3::Cross(P(tr.j) - pi, P(tr.k) - pi);
    const double len = nrm.Length();
    if (len == 0.0) return tr;
    nrm = nrm * (1.0 / len);
    const double d = Vec3::Dot(nrm, pi);
    DMatrix A, b, x;
    A.Alloc(n + 1, 4);
    b.Alloc(n + 1, 1);
    x.Alloc(4, 1);
    A.Zero();
    b.Zero();
    int rows = 0;
    for (int q = 0; q < n; ++q) {
        const Vec3 p = P(q);
        if (std::fabs(Vec3::Dot(nrm, p) - d) > s.tolerance) continue;
        const double r[4] = {p.x, p.y, p.z, -1.0};
        std::copy(r, r + 4, A.data + 4 * rows++);
    }
    if (rows < 3) {
        tr.inliers = rows;
        tr.n[0] = nrm.x, tr.n[1] = nrm.y, tr.n[2] = nrm.z;
        tr.d = d;
        tr.rms = 1e10;
        return tr;
    }
    const double ax = std::fabs(nrm.x), ay = std::fabs(nrm.y), az = std::fabs(nrm.z);
    A.data[4 * rows + ((ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2))] = 1.0;
    b.data[rows] = 1.0;
    A.SetShape(rows + 1, 4);
    b.SetShape(rows + 1, 1);
    if (A.SolveSVD(x, b, -1e-6) < 0) return tr;
    const Vec3 abc{x.data[0], x.data[1], x.data[2]};
    const double l = abc.Length();
    const Vec3 n2 = abc * (1.0 / l);
    const double d2 = x.data[3] / l;
    int inl = 0, below = 0;
    double sum = 0.0;
    for (int q = 0; q < n; ++q) {
        const double r = Vec3::Dot(n2, P(q)) - d2;
        if (std::fabs(r) <= s.tolerance)
            ++inl, sum += r * r;
        else if (r < 0.0)
            ++below;
    }
    tr.inliers = inl;
    tr.n[0] = n2.x, tr.n[1] = n2.y, tr.n[2] = n2.z;
    tr.d = d2;
    tr.rms = inl >= 4 ? std::sqrt(sum / (inl - 3)) : 0.0;
    const int side = below <= n / 2 ? below : n - below;
    tr.score = inl - std::min(inl * s.sideWeight, double(side));
    return tr;
}

struct AutoCoordTrialsTest : objectscene::ObjectSceneTest {
    // A tilted side x side floor of spacing 1.5 and `scattered` points above it, under a
    // camera, solved; the run's trials are checked against their direct refits.
    void CheckEveryTrial(int side, int scattered, ParallelServer* server) {
        objectscene::ObjectSceneTest::TearDown();
        SetUp();
        AutoCoordRand() = PortableRand();
        const int cam = NewCamera();
        scene.SuspendUndo();
        Xform34 pose;
        pose.T[1] = -25.0, pose.T[2] = 18.0;
        scene.SetXformAt(cam, 0, pose, 2, 63, -1);
        const int floor = side * side, total = floor + scattered;
        const double half = 0.75 * (side - 1);
        for (int k = 0; k < total; ++k) {
            const double x = k < floor ? 1.5 * (k % side) - half - 0.25 : 9.0 * std::sin(k * 1.3);
            const double y = k < floor ? 1.5 * (k / side) - half + 0.75 : 9.0 * std::cos(k * 0.7);
            const double z = k < floor ? 0.1 * x + 0.05 * y : 2.0 + std::fabs(6.0 * std::sin(k * 2.9));
            int t = -1;
            scene.TrackerAccess::Create(t, cam);
            scene.SetSolution(t, Vec3{x, y, z}, 1);
        }
        scene.ResumeUndo();
        PassThruPhase phase(&scene);
        AutoCoordState s(phase);
        s.server = server;
        ASSERT_EQ(RunAutoCoordSystem(s, ObjIndex(cam), nullptr, 0), 1);
        ASSERT_EQ(s.trials.size(), size_t(PlaneTrialCount(total)));
        int onFloor = 0;
        for (const PlaneTrial& tr : s.trials) {
            onFloor += tr.k < floor;
            const PlaneTrial ref = Direct(s, tr);
            ASSERT_EQ(tr.inliers, ref.inliers);
            for (int c = 0; c < 3; ++c) ASSERT_EQ(tr.n[c], ref.n[c]);
            ASSERT_EQ(tr.d, ref.d);
            ASSERT_EQ(tr.rms, ref.rms);
            ASSERT_EQ(tr.score, ref.score);
        }
        // Trials that gather the floor's rows again, by the same scan or with none.
        EXPECT_GT(onFloor, s.trials.size() / 4);
        EXPECT_EQ(s.inlierCount, floor);
    }
};

ParallelServer& Eight() {
    static ParallelServer& eight = *new ParallelServer(8);  // never stopped: outlives the tests
    return eight;
}

TEST_F(AutoCoordTrialsTest, EveryTrialMatchesItsDirectRefit) {
    // 131 points (an odd count: the last point has no partner lane).
    for (ParallelServer* server : {(ParallelServer*)nullptr, &Eight()}) CheckEveryTrial(10, 31, server);
}

TEST_F(AutoCoordTrialsTest, EveryTrialMatchesItsDirectRefitThroughTheSlabIndex) {
    // Enough points for the boxes: the slabs take whole blocks below and above them at once.
    CheckEveryTrial(15, 41, &Eight());
}

TEST_F(AutoCoordTrialsTest, TheGeneratorEndsWhereDrawingOneAtATimeLeavesIt) {
    // Runs of 6, 131 and 301 points: the drawing stops inside a block of draws.
    for (const int total : {6, 131, 301}) {
        objectscene::ObjectSceneTest::TearDown();
        SetUp();
        AutoCoordRand() = PortableRand(4711);
        const int cam = NewCamera();
        scene.SuspendUndo();
        for (int k = 0; k < total; ++k) {
            int t = -1;
            scene.TrackerAccess::Create(t, cam);
            scene.SetSolution(t, Vec3{std::sin(k * 1.7) * 5.0, std::cos(k * 0.3) * 5.0, 0.01 * k}, 1);
        }
        scene.ResumeUndo();
        PassThruPhase phase(&scene);
        AutoCoordState s(phase);
        s.server = &Eight();
        RunAutoCoordSystem(s, ObjIndex(cam), nullptr, 0);
        PortableRand one(4711);
        one.NextDouble();  // the side weight
        // The trials come sorted by score: compare the triples as sets with repeats.
        std::vector<std::array<int, 3>> drawn, got;
        while (drawn.size() < s.trials.size()) {
            const int i = int(one.NextDouble() * total), j = int(one.NextDouble() * total),
                      k = int(one.NextDouble() * total);
            if (i < j && j < k) drawn.push_back({i, j, k});
        }
        for (const PlaneTrial& tr : s.trials) got.push_back({tr.i, tr.j, tr.k});
        std::sort(drawn.begin(), drawn.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, drawn) << total;
        for (int k = 0; k < 5; ++k) EXPECT_EQ(AutoCoordRand().NextDouble(), one.NextDouble()) << total;
    }
}

}  // namespace
