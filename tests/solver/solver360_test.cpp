/*
 * Tests the solver calls for 360-degree images, where a sample stands for a direction on the whole
 * sphere. Most tests start from a Rig360, whose samples agree with its poses and points, then
 * disturb something and expect the call to recover the truth or return a given code. SampleOf has
 * to be the inverse of the solver's own mapping, or the undisturbed rig would no longer have zero
 * error. A test that moves the cameras or changes the trackers' kind has to sample again, since
 * stored samples do not follow.
 */
#include "solver/solver360.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <random>

#include "base/xform34.h"
#include "solver/bundleadjust.h"
#include "solver/bundlelayout.h"
#include "solver/bundlepartials.h"
#include "solver/netrms.h"
#include "solver/temporaries.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// The sample of a camera-frame direction.
void SampleOf(const Dir3& P, TrackerSample& s) {
    // The angle lam is measured from -Z towards +X and phi is the elevation with its sign turned,
    // so both stored values lie in -1 to 1. Direction (1, 0, 0) gives lam = pi/2 and the sample
    // (0.5, 0); straight down, (0, -1, 0), gives y = 1. The direction must not have zero length,
    // as it is divided by n.
    const double n = std::sqrt(P.x * P.x + P.y * P.y + P.z * P.z);
    const double phi = -std::asin(P.y / n), lam = std::atan2(P.x / n, -P.z / n);
    s.x = float(lam / M_PI);
    s.y = float(2.0 * phi / M_PI);
}

// Turns a rotation about its Y axis in front.
void Turn360(DMat33& R, double angle) {
    DMat31 w;
    w.Zero();
    w.data[1] = angle;
    DMat33 rot, out;
    rot.SetRotationXYZ(w);
    // The product goes into a separate matrix because R is still being read as an input.
    out.SetProduct(rot, R);
    R = out;
}

// A 360-degree camera on 4 frames with six trackers, sampled at their true directions.
struct Rig360 {
    Context k;
    CrankLens* lens;
    CrankObj* cam;
    Rig360() {
        lens = &AddLens(*k, 4);
        lens->isVR = 1;
        cam = &AddObject(*k, *lens);
        // With a scale other than 1, a partial that left the scale factor out would disagree with
        // the finite differences below.
        cam->wld_scale = 2.0;
        for (int t = 0; t < 6; ++t) AddTracker(*cam, 0, 3);
        OrbitPoses(*cam, 10.0);
        // The points stay within about 3.5 units of the origin and the camera is 10 away, so none
        // comes near the camera.
        ScatterPoints(*cam, 2.0, 5);
        for (auto& t : cam->trackers)
            for (int f = 0; f < 4; ++f) SampleOf(CameraPoint360(*cam, f, *t), t->observations[f]);
    }
};

TEST(Solver360, SampleDirectionsAndTheirBasis) {
    const Dir3 d = SampleDirection360(0.5, 0.0);
    EXPECT_NEAR(d.x, 1.0, 1e-15);
    EXPECT_NEAR(d.z, 0.0, 1e-15);
    // At a pole the helper axis switches, so the basis stays defined.
    Dir3 e1, e2;
    const Dir3 pole = SampleDirection360(0.0, 1.0);
    EXPECT_NEAR(pole.y, -1.0, 1e-15);
    TangentBasis360(pole, Dir3{0, 1, 0}, e1, e2);
    EXPECT_NEAR(e1.x * e1.x + e1.y * e1.y + e1.z * e1.z, 1.0, 1e-12);
    EXPECT_NEAR(e2.x * e2.x + e2.y * e2.y + e2.z * e2.z, 1.0, 1e-12);
    EXPECT_EQ(DirectionError360(Dir3{0, 0, 1}, Dir3{0, 0, -1}), 1.0);
}

TEST(Solver360, PartialsAreTheDerivativesOfTheTangentError) {
    Rig360 r;
    // At the exact solution the errors are zero and so are their gradients; moving away from it
    // gives the comparison something to measure.
    Perturb(*r.cam, 0.05, 3);
    BundleLayout(*r.k);
    // The partials are summed into the normal equations, so these must be cleared after the layout
    // and before the accumulation.
    ZeroBundle(r.k->normal, r.k->control);
    BundlePartialsSerial(r.k->problem, r.k->normal);
    Cranker& c = *r.k;
    // Turns the RMS back into the plain sum of squares that the partials belong to: squaring and
    // multiplying by the total weight undoes the mean, and the squared partialMultiplier puts back
    // the scale of the rows. The weights in ecnt are read after BundleNetRMS has run.
    auto sum = [&] {
        const double rms = BundleNetRMS(c, false);
        double W = 0.0;
        for (auto& t : r.cam->trackers) W += t->ecnt;
        const double pm = r.cam->partialMultiplier;
        return rms * rms * W * pm * pm;
    };
    auto expect = [&](double rhs, const std::function<void(double)>& move, const char* what) {
        const double h = 1e-6;
        // The three moves, +h, -2h and +h, end where they began up to rounding, so one check does
        // not disturb the next.
        move(h);
        const double up = sum();
        move(-2 * h);
        const double down = sum();
        move(h);
        // The right-hand side is the error times its derivative, which is minus half the slope of
        // the sum of squares, hence the -0.5 before the central difference.
        const double fd = -0.5 * (up - down) / (2 * h);
        EXPECT_NEAR(rhs, fd, 1e-6 * std::max(1.0, std::fabs(fd))) << what;
    };
    TrackerEntry& t = *r.cam->trackers[2];
    // The unknowns are in scaled units: a step d in the unknown moves the stored position by d
    // times wld_scale, here 2d.
    for (int q = 0; q < 3; ++q)
        expect(
            c.normal.vecG.data[t.pCol + q], [&](double d) { t.pos.data[q] += d * r.cam->wld_scale; }, "tracker");
    // A frame's block keeps the rotation in entries 0 to 2 and the position in 3 to 5.
    const int f = 2, b = r.cam->blkOf[f];
    for (int q = 0; q < 3; ++q)
        expect(
            c.normal.blkE[b].data[3 + q], [&](double d) { r.cam->Pc[f].data[q] += d * r.cam->wld_scale; }, "position");
    for (int q = 0; q < 3; ++q)
        expect(
            c.normal.blkE[b].data[q],
            [&](double d) {
                // A rotation unknown is a small turn multiplied onto the current matrix, not a
                // change to a stored angle. Turns about one axis add up, so the reverse step
                // restores the matrix.
                DMat31 w;
                w.Zero();
                w.data[q] = d;
                DMat33 rot, out;
                rot.SetRotationXYZ(w);
                out.SetProduct(rot, r.cam->Rc[f]);
                r.cam->Rc[f] = out;
            },
            "rotation");
}

TEST(Solver360, RotationFitCodes) {
    Rig360 r;
    int pairs = 0;
    // The frames' true directions differ by a rotation only when the camera does not move.
    for (int f = 1; f < 4; ++f) r.cam->Pc[f] = r.cam->Pc[0];
    // The cameras have just been moved to one place, so the samples from the rig's constructor no
    // longer fit.
    for (auto& t : r.cam->trackers)
        for (int f = 0; f < 4; ++f) SampleOf(CameraPoint360(*r.cam, f, *t), t->observations[f]);
    EXPECT_NEAR(RotationFitError360(r.k->problem, 0, 0, 3, pairs), 0.0, 1e-6);
    EXPECT_EQ(pairs, 6);
    // Four of the six trackers lose frame 3, which leaves two pairs; the count is still reported
    // along with the error code.
    for (int t = 0; t < 4; ++t) r.cam->trackers[t]->observations[3].weight = 0.0f;
    EXPECT_EQ(RotationFitError360(r.k->problem, 0, 0, 3, pairs), -3.0);
    EXPECT_EQ(pairs, 2);
    for (auto& t : r.cam->trackers) {
        t->observations[3].weight = 1.0f;
        t->observations[0] = r.cam->trackers[0]->observations[0];  // one direction: rank 1
    }
    EXPECT_EQ(RotationFitError360(r.k->problem, 0, 0, 3, pairs), -6.0);
    // A NaN direction in the second frame leaves the fit's inverse alone and fails its SVD.
    for (auto& t : r.cam->trackers) SampleOf(CameraPoint360(*r.cam, 0, *t), t->observations[0]);
    // The weight stays 1, so the pair with the NaN is still counted and pairs remains 6.
    r.cam->trackers[2]->observations[3].x = NAN;
    EXPECT_EQ(RotationFitError360(r.k->problem, 0, 0, 3, pairs), -5.0);
    EXPECT_EQ(pairs, 6);
    // This lens is not marked isVR and its camera has no trackers; the check does not tell which
    // of the two gives -1.
    Context empty;
    CrankLens& lens = AddLens(*empty, 2);
    AddObject(*empty, lens);
    EXPECT_EQ(RotationFitError360(empty->problem, 0, 0, 1, pairs), -1.0);
}

TEST(Solver360, ARotationFitNeedsFourPairs) {
    Rig360 r;
    int pairs = 0;
    for (int f = 1; f < 4; ++f) r.cam->Pc[f] = r.cam->Pc[0];
    for (auto& t : r.cam->trackers)
        for (int f = 0; f < 4; ++f) SampleOf(CameraPoint360(*r.cam, f, *t), t->observations[f]);
    // Three pairs would fit a rotation exactly, with no degree of freedom left for the error.
    for (int t = 3; t < 6; ++t) r.cam->trackers[t]->observations[3].weight = 0.0f;
    EXPECT_EQ(RotationFitError360(r.k->problem, 0, 0, 3, pairs), -4.0);
    EXPECT_EQ(pairs, 3);
    // Giving one sample back crosses the limit: three pairs are refused with -4, four are fitted.
    r.cam->trackers[3]->observations[3].weight = 1.0f;
    EXPECT_NEAR(RotationFitError360(r.k->problem, 0, 0, 3, pairs), 0.0, 1e-6);
    EXPECT_EQ(pairs, 4);
}

TEST(Solver360, FarTrackersOrientAFrameButNeverThroughAReflection) {
    Rig360 r;
    // The flag is set before sampling, because the samples must match what CameraPoint360 returns
    // for a far tracker.
    for (auto& t : r.cam->trackers) {
        t->isFar = 1;
        for (int f = 0; f < 4; ++f) SampleOf(CameraPoint360(*r.cam, f, *t), t->observations[f]);
    }
    const DMat33 truth = r.cam->Rc[1];
    // The true pose is turned one degree from identity, which is far more than the 1e-6 tolerance,
    // so a call that changed nothing would fail here.
    r.cam->Rc[1].SetIdentity();
    ASSERT_TRUE(OrientFromFarTrackers360(r.k->problem, 0, 1));
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(r.cam->Rc[1].data[k], truth.data[k], 1e-6);
    // Mirrored samples (x negated) only fit through a reflection.
    for (auto& t : r.cam->trackers) t->observations[2].x = -t->observations[2].x;
    const DMat33 before = r.cam->Rc[2];
    EXPECT_FALSE(OrientFromFarTrackers360(r.k->problem, 0, 2));
    // The comparison is exact, because a refused fit must not write to the pose at all.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(r.cam->Rc[2].data[k], before.data[k]);
}

TEST(Solver360, TriangulationNeedsTwoFramesAndAPointInFront) {
    Rig360 r;
    TrackerEntry& t = *r.cam->trackers[1];
    const DMat31 truth = t.pos;
    // Clearing the position makes sure that the result comes from the rays and not from the value
    // already stored.
    t.pos.Zero();
    ASSERT_TRUE(TriangulateTracker360(r.k->problem, 0, 1));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.pos.data[k], truth.data[k], 1e-4);
    EXPECT_EQ(t.sampleFrame, 0);
    // Only frame 0 is left, and a single ray gives no depth, so the call must fail and leave the
    // position at zero.
    for (int f = 1; f < 4; ++f) t.observations[f].weight = 0.0f;
    t.pos.Zero();
    EXPECT_FALSE(TriangulateTracker360(r.k->problem, 0, 1));
    EXPECT_EQ(t.pos.data[0], 0.0);
}

}  // namespace

namespace {

TEST(Solver360, FramePoseStepsReachTheObservedPose) {
    for (int tripod : {0, 1}) {
        Rig360 r;
        r.cam->tripod = tripod;
        const int f = 2;
        const DMat31 position = r.cam->Pc[f];
        // The start is off by 0.02 radians and, when the camera may move, by 0.1 along X.
        Turn360(r.cam->Rc[f], 0.02);
        if (!tripod) r.cam->Pc[f].data[0] += 0.1;
        DMatrix scratch[3];
        const double before = FrameRMS360(r.k->problem, 0, f);
        int code = 0;
        // Each call is one step: 0 means go on and 1 means converged. The limit of 50 keeps a step
        // that never settles from looping for ever.
        for (int i = 0; i < 50 && code == 0; ++i) code = RefineFramePose360(r.k->problem, 1.0, 0, f, scratch, false);
        EXPECT_EQ(code, 1) << tripod;
        EXPECT_LT(FrameRMS360(r.k->problem, 0, f), 1e-6 * std::max(1.0, before));
        // On a tripod the position is not an unknown, so it must come back bit for bit; otherwise
        // it only has to be close.
        if (tripod)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(r.cam->Pc[f].data[k], position.data[k]);
        else
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.cam->Pc[f].data[k], position.data[k], 1e-5);
    }
    // Two trackers give four rows: too few for six unknowns.
    Rig360 r;
    for (int t = 2; t < 6; ++t) r.cam->trackers[t]->valid = 0;
    DMatrix scratch[3];
    EXPECT_EQ(RefineFramePose360(r.k->problem, 1.0, 0, 1, scratch, false), -1);
}

}  // namespace

namespace {

TEST(Solver360, RelativePoseErrorVanishesAtTheTruePose) {
    // The first three values are the rotation angles. The other two give the direction of the
    // baseline: 0.2 is its elevation from the XY plane and 0.5 its angle within it, so T is about
    // (0.860, 0.470, 0.199). Its length is 1, since directions alone cannot give the scale.
    const double truth[5] = {0.1, -0.2, 0.05, 0.2, 0.5};
    const Xform34 R = Xform34::FromAnglesZXY(truth[0], truth[1], truth[2]);
    const Dir3 T{std::cos(0.5) * std::cos(0.2), std::sin(0.5) * std::cos(0.2), std::sin(0.2)};
    RelativePose360 e;
    std::vector<Dir3> points;
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 12; ++i) {
        const Dir3 X{3 * u(rng), 3 * u(rng), -6.0 + u(rng)};
        points.push_back(X);
        const double n = std::sqrt(X.x * X.x + X.y * X.y + X.z * X.z);
        e.first.push_back({X.x / n, X.y / n, X.z / n});
        // The second camera sits at T, so the point is taken relative to T before it is turned
        // into that camera's axes.
        const Vec3 b = R.MapDir(Vec3{X.x - T.x, X.y - T.y, X.z - T.z});
        const double m = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
        e.second.push_back({b.x / m, b.y / m, b.z / m});
    }
    e.far.assign(12, 0);
    EXPECT_LT(RelativePoseError360(e, truth, 0), 1e-9);
    // Each pair's point is the rays' meeting point.
    EXPECT_NEAR(e.points[3].x, points[3].x, 1e-9);
    EXPECT_NEAR(e.points[3].z, points[3].z, 1e-9);
    // Only the baseline's elevation differs, 0.25 in place of 0.2, so the error has to react to
    // the baseline and not just to the rotation.
    double off[5] = {0.1, -0.2, 0.05, 0.25, 0.5};
    EXPECT_GT(RelativePoseError360(e, off, 0), 1e-4);
    // Treating the pairs as far ignores the baseline: no longer exact.
    EXPECT_GT(RelativePoseError360(e, truth, 1), 1e-4);
}

}  // namespace

namespace {

TEST(Solver360, RunawaysSkipObjectsWithoutValidFrames) {
    Rig360 r;
    TrackerEntry& t = *r.cam->trackers[0];
    t.pos.data[0] = 1e6;
    // Only the per-frame flags are cleared and anyCamValid still says 4, so the skip has to come
    // from camValid.
    r.cam->camValid.assign(4, 0);
    EXPECT_EQ(FindRunaways360(r.k->problem, r.k->report), 0);
    EXPECT_EQ(t.isFar, 0);
    r.cam->camValid.assign(4, 1);
    EXPECT_EQ(FindRunaways360(r.k->problem, r.k->report), 1);
    EXPECT_EQ(t.isFar, 1);
}

// A runaway that a temporary constraint holds, made far, disabled or found behind its camera,
// takes the temporaries down with it.
TEST(Solver360, RunawaysReleaseTheTemporariesThatUseThem) {
    enum Way { kFar, kDisabled, kBehind };
    for (const Way way : {kFar, kDisabled, kBehind}) {
        // Each way needs a new rig, as the call changes the tracker and the constraint fields.
        Rig360 r;
        TrackerEntry& t = *r.cam->trackers[0];
        // Tracker 0 is set up as the one that holds the origin; afterwards its index must be back
        // to -1 and the nail bits to 0.
        r.cam->hwire_nail = gauge::kOrigin;
        r.cam->hwire_porig = 0;
        if (way == kBehind) {
            // The sample in frame 1 is turned to the opposite direction, so the unmoved point now
            // lies behind what the camera observed there.
            t.sampleFrame = 1;
            const Dir3 p = CameraPoint360(*r.cam, 1, t);
            SampleOf(Dir3{-p.x, -p.y, -p.z}, t.observations[1]);
        } else {
            t.pos.data[0] = 1e6;
            // With 0 the runaway may be turned into a far tracker; with 2 it is disabled instead.
            r.cam->no_far_convert = way == kFar ? 0 : 2;
        }
        EXPECT_EQ(FindRunaways360(r.k->problem, r.k->report), 1) << way;
        EXPECT_EQ(r.cam->hwire_porig, -1) << way;
        EXPECT_EQ(r.cam->hwire_nail, 0) << way;
    }
}

}  // namespace
