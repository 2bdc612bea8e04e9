// Every plane trial of an automatic coordinate run against its refit made directly by the
// least-squares solve through the SVD: bit for bit when every refit goes through the SVD, and
// with the same counts and scores (the plane within rounding) through the normal equations; a
// clean floor makes many trials gather the same rows, so the reused refits are checked as well
// as the fresh ones, on 0 and 8 workers, with the plain scans and through the slab index. The
// quick refits leave the chosen frame as the exact ones leave it, near-ties included; and the
// generator left as drawing one number at a time leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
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
    void CheckEveryTrial(int side, int scattered, ParallelServer* server, bool exact = true) {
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
            scene.Trackers().Create(t, cam);
            scene.SetSolution(t, Vec3{x, y, z}, 1);
        }
        scene.ResumeUndo();
        PassThruPhase phase(&scene);
        AutoCoordState s(phase);
        s.server = server;
        s.exactRefits = exact;
        ASSERT_EQ(RunAutoCoordSystem(s, ObjIndex(cam), nullptr, 0), 1);
        ASSERT_EQ(s.trials.size(), size_t(PlaneTrialCount(total)));
        int onFloor = 0;
        for (size_t t = 0; t < s.trials.size(); ++t) {
            const PlaneTrial& tr = s.trials[t];
            onFloor += tr.k < floor;
            const PlaneTrial ref = Direct(s, tr);
            ASSERT_EQ(tr.inliers, ref.inliers);
            ASSERT_EQ(tr.score, ref.score);
            if (exact || t == 0) {
                for (int c = 0; c < 3; ++c) ASSERT_EQ(tr.n[c], ref.n[c]);
                ASSERT_EQ(tr.d, ref.d);
                ASSERT_EQ(tr.rms, ref.rms);
            } else {
                for (int c = 0; c < 3; ++c) ASSERT_NEAR(tr.n[c], ref.n[c], 1e-9);
                ASSERT_NEAR(tr.d, ref.d, 1e-9 * (1.0 + std::fabs(ref.d)));
                ASSERT_NEAR(tr.rms, ref.rms, 1e-9 * (1.0 + ref.rms));
            }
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

TEST_F(AutoCoordTrialsTest, QuickRefitsCountAsTheirDirectRefitsAndTheFirstIsExact) {
    for (ParallelServer* server : {(ParallelServer*)nullptr, &Eight()}) CheckEveryTrial(15, 41, server, false);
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
            scene.Trackers().Create(t, cam);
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

// Runs over one point set, through the quick refits and through the SVD alone, on 8 workers:
// the first trial, the plane's trackers, the frame and every placed tracker agree bit for
// bit, and every trial has the same counts and score.
struct QuickAgainstExact : objectscene::ObjectSceneTest {
    struct Outcome {
        std::vector<PlaneTrial> trials;
        std::vector<int> inliers;
        std::vector<Vec3> placed;
        Vec3 origin, normal;
        double offset = 0.0, scale = 0.0, angle = 0.0;
        int settled = 0;
    };
    Outcome Run(const std::vector<Vec3>& points, const Vec3& camera, bool exact) {
        objectscene::ObjectSceneTest::TearDown();
        SetUp();
        AutoCoordRand() = PortableRand();
        const int cam = NewCamera();
        scene.SuspendUndo();
        Xform34 pose;
        pose.T[0] = camera.x, pose.T[1] = camera.y, pose.T[2] = camera.z;
        scene.SetXformAt(cam, 0, pose, 2, 63, -1);
        std::vector<int> ids;
        for (const Vec3& p : points) {
            int t = -1;
            scene.Trackers().Create(t, cam);
            scene.SetSolution(t, p, 1);
            ids.push_back(t);
        }
        scene.ResumeUndo();
        PassThruPhase phase(&scene);
        AutoCoordState s(phase);
        s.server = &Eight();
        s.exactRefits = exact;
        Outcome o;
        if (RunAutoCoordSystem(s, ObjIndex(cam), nullptr, 0) != 1) return o;
        o.trials = s.trials;
        o.inliers = s.inliers;
        for (int t : ids) {
            Vec3 p;
            scene.Trackers().GetSolvedPos(p, t);
            o.placed.push_back(p);
        }
        o.origin = s.origin, o.normal = s.normal, o.offset = s.offset;
        o.scale = s.scale, o.angle = s.axisAngle, o.settled = s.settledTrials;
        return o;
    }
    // The trials as (triple, inliers, score), in one order.
    static std::vector<std::array<double, 5>> Counts(const std::vector<PlaneTrial>& trials) {
        std::vector<std::array<double, 5>> c;
        for (const PlaneTrial& t : trials)
            c.push_back({double(t.i), double(t.j), double(t.k), double(t.inliers), t.score});
        std::sort(c.begin(), c.end());
        return c;
    }
    void Compare(const std::vector<Vec3>& points, const Vec3& camera, const char* what) {
        const Outcome quick = Run(points, camera, false), exact = Run(points, camera, true);
        ASSERT_FALSE(exact.trials.empty()) << what;
        ASSERT_EQ(quick.trials.size(), exact.trials.size()) << what;
        const PlaneTrial &a = quick.trials[0], &b = exact.trials[0];
        const std::array<int, 4> ia{a.i, a.j, a.k, a.inliers}, ib{b.i, b.j, b.k, b.inliers};
        const std::array<double, 6> da{a.n[0], a.n[1], a.n[2], a.d, a.rms, a.score},
            db{b.n[0], b.n[1], b.n[2], b.d, b.rms, b.score};
        EXPECT_EQ(ia, ib) << what;
        EXPECT_EQ(da, db) << what;
        EXPECT_EQ(quick.inliers, exact.inliers) << what;
        EXPECT_TRUE(Vec3::Equal(quick.origin, exact.origin) && Vec3::Equal(quick.normal, exact.normal)) << what;
        EXPECT_EQ(quick.offset, exact.offset) << what;
        EXPECT_EQ(quick.scale, exact.scale) << what;
        EXPECT_EQ(quick.angle, exact.angle) << what;
        size_t moved = 0;
        for (size_t k = 0; k < points.size(); ++k) moved += !Vec3::Equal(quick.placed[k], exact.placed[k]);
        EXPECT_EQ(moved, 0u) << what;
        EXPECT_TRUE(Counts(quick.trials) == Counts(exact.trials)) << what;
        // Below the index's size every refit is the exact one anyway.
        if (points.size() >= 256) {
            EXPECT_GE(quick.settled, 1) << what;
        }
        EXPECT_EQ(exact.settled, 0) << what;
    }
};

TEST_F(QuickAgainstExact, AFloorUnderScatteredPointsAt200To3000Trackers) {
    // The benchmark's shot: 70 % on a tilted floor, the rest above it, under a camera.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The reference run's nine million SVDs take minutes under the sanitizers.
    const std::vector<int> sizes{200, 1000};
#else
    const std::vector<int> sizes{200, 1000, 3000};
#endif
    for (const int n : sizes) {
        std::mt19937 rng(5u + unsigned(n));
        std::uniform_real_distribution<double> u(-10.0, 10.0);
        std::vector<Vec3> points;
        for (int i = 0; i < n; ++i) {
            const double x = u(rng), y = u(rng);
            points.push_back({x, y, i % 10 < 7 ? 0.2 * x - 0.1 * y : 1.0 + std::fabs(u(rng))});
        }
        Compare(points, {0.0, 0.0, 30.0}, n == 200 ? "200" : n == 1000 ? "1000" : "3000");
    }
}

TEST_F(QuickAgainstExact, TwoMirroredFloorsTieOnScore) {
    // Two grids on planes that swapping x and z maps onto each other, under a camera on the
    // mirror: both planes score alike, and their RMS, near zero, differ only by rounding, so
    // the exact refits must decide between them; a little noise keeps that rounding apart.
    std::vector<Vec3> points;
    for (int a = 0; a < 14; ++a)
        for (int b = 0; b < 14; ++b) {
            const double x = 1.0 + 0.5 * a, y = 0.5 * b - 3.0, e = 1e-13 * std::sin(a * 7.0 + b * 3.0);
            points.push_back({x, y, e});
            points.push_back({-e, y, x});
        }
    for (int k = 0; k < 40; ++k)
        points.push_back({3.0 + 2.0 * std::sin(k * 1.3), 2.0 * std::cos(k * 0.7), 3.0 + 2.0 * std::sin(k * 1.3)});
    Compare(points, {12.0, 0.0, 12.0}, "mirrored");
}

}  // namespace
