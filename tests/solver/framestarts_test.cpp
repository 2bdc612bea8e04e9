/*
 * Checks the routines that give one frame its starting camera: a tripod start from far trackers, a
 * resection from near points and a start for 360-degree lenses. Each scene builds a three-frame
 * shot from a fixed random seed, gives its trackers samples that agree with a known camera and
 * keeps that camera as the truth. Where the truth was also written to the object, frame 1 is reset
 * after the samples are made, so the start has to recover it from them alone. Other tests drive
 * the search classes directly to pin down their candidates, merging, choice of winner and
 * refusals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "solver/camresect.h"
#include "solver/solver360.h"
#include "solver/tripodstart.h"
#include "solver/vrstart.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

void Turned(DMatrix& M, double ax, double ay, double az) {
    DMat31 a;
    a.data[0] = ax;
    a.data[1] = ay;
    a.data[2] = az;
    M.SetRotationXYZ(a);
}

// A point seen by the frame's camera at image position (x, y / aspect) and depth.
void PlaceInView(const CrankObj& o, int f, TrackerEntry& t, double x, double y, double depth, double K) {
    // Undoes the projection: the camera looks down its own -z and image y runs downwards, hence
    // the two minus signs. With K = 1.6, x = 0.8 and depth 1 the camera-space point is 0.5 to the
    // side and 1 in front.
    const double P[3] = {x / K * depth, -y / K * depth, -depth};
    const double* R = o.Rc[f].data;
    // The rows of Rc are the camera's axes in the world, so going from camera to world reads the
    // matrix by columns, which is its transpose.
    for (int i = 0; i < 3; ++i) t.pos.data[i] = o.Pc[f].data[i] + R[i] * P[0] + R[3 + i] * P[1] + R[6 + i] * P[2];
}

// A tripod camera at the origin with far trackers spread over its view.
struct TripodScene {
    Context ctx;
    CrankObj* o = nullptr;
    DMat33 truth;

    TripodScene(double K, int trackers) {
        CrankLens& lens = AddLens(*ctx, 3);
        lens.gscl = K;
        o = &AddObject(*ctx, lens, ObjKind::Camera, true);
        Turned(truth, 0.3, -1.1, 0.25);
        for (int f = 0; f < 3; ++f) o->Rc[f].CopyData(truth);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-0.9, 0.9);
        for (int i = 0; i < trackers; ++i) {
            TrackerEntry& t = AddTracker(*o, 0, 2);
            t.isFar = 1;
            PlaceInView(*o, 1, t, u(rng), u(rng) * 0.5, 1.0, K);
            // Length wld_scale, as far trackers are kept.
            DMat31& p = t.pos;
            p.Normalize();
            p.Scale(10.0);
        }
        // The samples must be made while frame 1 still holds the true rotation. Resetting it first
        // would leave samples that agree with the identity, not with the truth.
        ProjectSamples(*ctx, *o, 0.0, 1u);
        o->Rc[1].SetIdentity();
    }
};

TEST(TripodFrameStart, KnownFocalMapsRayAOntoDirectionA) {
    TripodScene s(1.6, 12);
    ASSERT_TRUE(StartTripodFrame(s.ctx->problem, 0, 1, false));
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(s.o->Rc[1].data[k], s.truth.data[k], 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.o->Pc[1].data[k], 0.0);
    // The focal in use is sclrat times gscl, so a start with a known focal has to leave the ratio
    // at exactly 1.
    EXPECT_EQ(s.o->lens->sclrat[1], 1.0);
    // Exactly: the start's own rotation takes direction A onto ray A.
    TripodFrameStart t;
    t.f = 1.6;
    for (auto& tp : s.o->trackers) {
        t.directions.push_back(Vec3{tp->pos.data[0], tp->pos.data[1], tp->pos.data[2]});
        // Dividing y by the aspect puts both image axes in the same unit, so the single focal f
        // serves x and y.
        t.points.push_back(Vec2{tp->observations[1].x, tp->observations[1].y / s.o->lens->aspect});
        t.weights.push_back(1.0);
    }
    double R[9];
    ASSERT_TRUE(t.Solve(R));
    const Vec3 d = t.directions[t.a];
    // The directions are tracker positions of length 10 while the ray compared with them is a unit
    // vector, so each component is divided by n first.
    const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const Vec3 ray = t.rays[t.a];
    EXPECT_NEAR(R[0] * d.x / n + R[1] * d.y / n + R[2] * d.z / n, ray.x, 1e-15);
    EXPECT_NEAR(R[3] * d.x / n + R[4] * d.y / n + R[5] * d.z / n, ray.y, 1e-15);
    EXPECT_NEAR(R[6] * d.x / n + R[7] * d.y / n + R[8] * d.z / n, ray.z, 1e-15);
    // Two different trackers are needed: one direction alone leaves the turn about itself open.
    EXPECT_NE(t.a, t.b);
}

TEST(TripodFrameStart, FocalIsFoundAlsoBelowTheBracket) {
    // 2.0 is inside the first bracket; 0.25 (a 152-degree view) only after widening it.
    for (double K : {2.0, 0.25}) {
        SCOPED_TRACE(K);
        TripodScene s(K, 8);
        ASSERT_TRUE(StartTripodFrame(s.ctx->problem, 0, 1, true));
        EXPECT_NEAR(s.o->lens->sclrat[1] * s.o->lens->gscl, K, 1e-3 * K);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(s.o->Rc[1].data[k], s.truth.data[k], 1e-3);
    }
}

TEST(TripodFrameStart, OneUsableFarTrackerCannotStart) {
    TripodScene s(1.6, 4);
    // A zero weight takes the sample out of use, which leaves tracker 0 as the only far tracker
    // seen in frame 1.
    for (int i = 1; i < 4; ++i) s.o->trackers[i]->observations[1].weight = 0.0f;
    EXPECT_FALSE(StartTripodFrame(s.ctx->problem, 0, 1, false));
    s.o->trackers[2]->observations[1].weight = 1.0f;
    s.o->trackers[2]->isFar = 0;
    EXPECT_FALSE(StartTripodFrame(s.ctx->problem, 0, 1, false)) << "a near tracker is not usable";
}

// Near points seen by a camera, for the resection search.
struct ResectScene {
    Context ctx;
    CrankObj* o = nullptr;
    DMat33 R;
    DMat31 C;

    // Depths run 2 either side of the given value, so the default 6 gives 4 to 8. The vertical
    // spread is half the horizontal one.
    ResectScene(ParallelServer* server, double K, int trackers, double spread = 0.9, double depth = 6.0) : ctx(server) {
        CrankLens& lens = AddLens(*ctx, 3);
        lens.gscl = K;
        o = &AddObject(*ctx, lens);
        Turned(R, 1.3, 0.2, -0.4);
        C.data[0] = 2.0;
        C.data[1] = -7.0;
        C.data[2] = 1.5;
        for (int f = 0; f < 3; ++f) {
            o->Rc[f].CopyData(R);
            o->Pc[f].CopyData(C);
        }
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < trackers; ++i) {
            TrackerEntry& t = AddTracker(*o, 0, 2);
            PlaceInView(*o, 1, t, spread * u(rng), spread * u(rng) * 0.5, depth + 2.0 * u(rng), K);
        }
        ProjectSamples(*ctx, *o, 0.0, 1u);
        // Only frame 1 loses its pose; frames 0 and 2 keep the true one.
        o->Rc[1].SetIdentity();
        o->Pc[1].Zero();
    }
};

TEST(CameraResection, FindsAKnownCameraWithAndWithoutItsFocal) {
    for (int workers : {0, 4}) {
        for (bool solveFocal : {false, true}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, focal free " << solveFocal);
            // 1 / tan(25 degrees): a 50-degree view.
            const double K = 1.0 / std::tan(25.0 * M_PI / 180.0);
            // The spiral's centres lie 6 cloud radii out: the camera stands well back.
            ResectScene s(&Server(workers), K, 20, 0.5, 20.0);
            // The samples were projected with K, about 2.14, so with gscl now 1 the search has to
            // bring sclrat to about 2.14 itself.
            if (solveFocal) s.o->lens->gscl = 1.0;
            ASSERT_TRUE(ResectFrame(s.ctx->problem, s.ctx->control, 0, 1, solveFocal));
            for (int k = 0; k < 9; ++k) EXPECT_NEAR(s.o->Rc[1].data[k], s.R.data[k], 1e-5);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.o->Pc[1].data[k], s.C.data[k], 1e-4);
            // With the focal known the tolerance is zero, so the product must equal K exactly.
            EXPECT_NEAR(s.o->lens->sclrat[1] * s.o->lens->gscl, K, solveFocal ? 1e-5 : 0.0);
        }
    }
}

TEST(CameraResection, SpiralHas94CentresOr188Mirrored) {
    Sanctuary s(nullptr, false);
    s.offPlane = 0;
    s.MakeCentreCandidates();
    EXPECT_EQ(s.candidates.size(), 94u);
    for (const SanctuaryPose& p : s.candidates)
        EXPECT_NEAR(std::sqrt(p.C[0] * p.C[0] + p.C[1] * p.C[1] + p.C[2] * p.C[2]), 6.0, 1e-12);
    // The second call must replace the first list: appending would give 94 + 188 = 282 entries.
    // Each centre is followed directly by its mirror image in z, and candidate holds the entry's
    // own index.
    s.offPlane = 1;
    s.MakeCentreCandidates();
    ASSERT_EQ(s.candidates.size(), 188u);
    EXPECT_EQ(s.candidates[1].C[2], -s.candidates[0].C[2]);
    EXPECT_EQ(s.candidates[187].candidate, 187);
    // Three points: no off-plane count, one hemisphere.
    ResectScene r(nullptr, 2.0, 3, 0.5, 20.0);
    Sanctuary three(&r.ctx.c->problem, false, &r.ctx.c->control);
    three.Gather(0, 1);
    ASSERT_TRUE(three.Solve());
    EXPECT_EQ(three.offPlane, 0);
    EXPECT_EQ(three.candidates.size(), 94u);
}

TEST(CameraResection, SolutionsMergeAndBoundaryRunsNeverWin) {
    // Candidate runs (index, focal, error, boundary): the lowest interior run minimum wins.
    const struct {
        int candidate;
        double focal, error;
        int boundary;
    } rows[] = {{3, 1.0, 0.01, 0}, {0, 5.67, 0.001, 1}, {0, 2.0, 0.02, 0}, {3, 2.0, 0.005, 0}, {7, 1.5, 0.005, 0}};
    Sanctuary s(nullptr, true);
    // Run 0 has the lowest error of all, 0.001, but at the boundary, and that rules out its
    // interior 0.02 as well. Run 3 improves from 0.01 to 0.005 at focal 2.0, which run 7 only
    // equals.
    for (const auto& r : rows) {
        SanctuaryPose p;
        p.candidate = r.candidate;
        p.focal = r.focal;
        p.error = r.error;
        p.boundary = r.boundary;
        s.solutions.push_back(p);
    }
    const int best = s.PickBest();
    ASSERT_GE(best, 0);
    // Run 0's minimum sits at the boundary; runs 3 and 7 tie and the earlier one stays.
    EXPECT_EQ(s.solutions[best].candidate, 3);
    EXPECT_EQ(s.solutions[best].focal, 2.0);
    // The one solution left is now a boundary one, so there is no winner and the index is -1.
    s.solutions.resize(1);
    s.solutions[0].boundary = 1;
    EXPECT_EQ(s.PickBest(), -1);

    std::vector<SanctuaryPose> list;
    SanctuaryPose a;
    a.focal = 2.0;
    EXPECT_FALSE(Sanctuary::AddSolution(list, a));
    SanctuaryPose b = a;
    // Both differences stay just inside the merge limits, so the pose counts as a second vote for
    // the first entry.
    b.C[0] += 0.9e-7;
    b.focal += 0.0009;
    EXPECT_TRUE(Sanctuary::AddSolution(list, b));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].votes, 2);
    // The centre is now 1.1e-7 from a, which is too far. The merged entry must have kept a's
    // centre, because measured from the earlier b the step would be only 0.2e-7.
    b.C[0] += 0.2e-7;
    EXPECT_FALSE(Sanctuary::AddSolution(list, b));
}

TEST(CameraResection, CollinearOrTooFewPointsGiveNoResult) {
    ResectScene s(nullptr, 2.0, 2);
    EXPECT_FALSE(ResectFrame(s.ctx->problem, s.ctx->control, 0, 1, false));
    Sanctuary line(nullptr, false);
    for (int i = 0; i < 5; ++i) {
        SanctuaryPoint p;
        // The image points lie on the line y = x / 2, while the space points follow a parabola in
        // the plane z = 1. It is the image alone that is collinear here.
        p.x = 0.1 * i;
        p.y = 0.05 * i;
        p.X[0] = i;
        p.X[1] = i * i;
        p.X[2] = 1.0;
        line.points.push_back(p);
    }
    // Gather is not called, so the focal to try and its boundary flag are filled in by hand, one
    // flag for each focal.
    line.focals = {2.0};
    line.boundaryFocal = {0};
    EXPECT_FALSE(line.Solve());
}

// A moving 360-degree camera and near trackers all round it.
struct VRScene {
    Context ctx;
    CrankObj* o = nullptr;
    DMat33 R;
    DMat31 C;

    VRScene(ParallelServer* server, int near, int far) : ctx(server) {
        CrankLens& lens = AddLens(*ctx, 3, LensMode::Known);
        lens.isVR = 1;
        o = &AddObject(*ctx, lens);
        Turned(R, 0.4, -0.7, 1.9);
        C.data[0] = 1.0;
        C.data[1] = 2.0;
        C.data[2] = -0.5;
        std::mt19937 rng(21);
        std::uniform_real_distribution<double> u(-4.0, 4.0);
        for (int i = 0; i < near + far; ++i) {
            TrackerEntry& t = AddTracker(*o, 0, 2);
            for (int k = 0; k < 3; ++k) t.pos.data[k] = u(rng);
            if (i >= near) {
                t.isFar = 1;
                t.pos.Normalize();
                t.pos.Scale(100.0);
            }
            double d[3], P[3];
            // A far tracker stands for a pure direction, so the camera's position is not
            // subtracted from it.
            for (int k = 0; k < 3; ++k) d[k] = t.pos.data[k] - (t.isFar ? 0.0 : C.data[k]);
            for (int a = 0; a < 3; ++a)
                P[a] = R.data[3 * a] * d[0] + R.data[3 * a + 1] * d[1] + R.data[3 * a + 2] * d[2];
            const double n = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
            // Longitude and latitude of the ray, scaled below to -1..1. Straight ahead (0, 0, -1)
            // lands on (0, 0), a ray along +x on x = 0.5, and one straight up on y = -1.
            const double phi = -std::asin(P[1] / n), lam = std::atan2(P[0] / n, -P[2] / n);
            t.observations[1].x = float(lam / M_PI);
            t.observations[1].y = float(2.0 * phi / M_PI);
        }
    }
};

TEST(VRFrameStart, EveryStartIsSearchedOnceAtAnyWorkerCount) {
    const std::vector<double> starts = VRStartPoints();
    // A 7 x 7 x 7 grid over -1..1 in steps of 1/3, three numbers a point. The middle point has
    // index 3 * 49 + 3 * 7 + 3 = 171 and is exactly zero.
    ASSERT_EQ(starts.size(), 343u * 3);
    EXPECT_EQ(starts[3 * 171], 0.0);
    EXPECT_EQ(starts[3 * 171 + 1], 0.0);
    EXPECT_EQ(starts[3 * 171 + 2], 0.0);
    EXPECT_EQ(starts[0], -1.0);
    EXPECT_EQ(starts[5], -2.0 / 3.0) << "k varies fastest";
    DMat33 first;
    DMat31 firstPos;
    for (int workers : {0, 1, 8}) {
        SCOPED_TRACE(workers);
        VRScene s(&Server(workers), 8, 2);
        std::vector<int> counts;
        ASSERT_TRUE(StartVRFrame(s.ctx->problem, s.ctx->control, 0, 1, &counts));
        ASSERT_EQ(counts.size(), 343u);
        for (int c : counts) EXPECT_EQ(c, 1);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(s.o->Rc[1].data[k], s.R.data[k], 1e-4);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.o->Pc[1].data[k], s.C.data[k], 1e-3);
        // The run without workers comes first and sets the reference. The others must equal it bit
        // for bit, so the winner may not depend on which worker finishes first.
        if (workers == 0) {
            first.CopyData(s.o->Rc[1]);
            firstPos.CopyData(s.o->Pc[1]);
        } else {
            for (int k = 0; k < 9; ++k) EXPECT_EQ(s.o->Rc[1].data[k], first.data[k]);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(s.o->Pc[1].data[k], firstPos.data[k]);
        }
    }
}

TEST(VRFrameStart, SearchGeometryAndFailures) {
    VRScene s(nullptr, 8, 2);
    VRChurchOpt opt(s.ctx->problem, 0, 1);
    // The centroid of all usable trackers; the radius from the near ones only.
    double centroid[3] = {0, 0, 0}, radius = 0.0;
    for (auto& t : s.o->trackers)
        for (int k = 0; k < 3; ++k) centroid[k] += t->pos.data[k] / 10.0;
    // Far trackers sit 100 out and would swamp the radius, so only the first eight, the near ones,
    // are measured.
    for (int i = 0; i < 8; ++i) {
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) d2 += std::pow(s.o->trackers[i]->pos.data[k] - centroid[k], 2);
        radius = std::max(radius, std::sqrt(d2));
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(opt.centroid[k], centroid[k], 1e-12);
    EXPECT_NEAR(opt.radius, radius, 1e-12);
    // At the true position the fit is exact up to the samples' precision; a reflected fit
    // scores 2 or more.
    for (int k = 0; k < 3; ++k) opt.x[k] = (s.C.data[k] - centroid[k]) / radius;
    EXPECT_LT(opt.Objective(), 1e-5);
    // Turning every observed ray round is a point reflection, which no rotation can reproduce, so
    // the error has to stay large even at the true position.
    for (double& v : opt.observed) v = -v;
    EXPECT_GE(opt.Objective(), 2.0);

    // Five far trackers help with the rotation but say nothing about position, and two near ones
    // are not enough for it.
    VRScene two(nullptr, 2, 5);
    EXPECT_FALSE(StartVRFrame(two.ctx->problem, two.ctx->control, 0, 1));
}

}  // namespace
