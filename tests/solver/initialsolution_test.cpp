// Synthetic shots solved from nothing through the initial solution of their stage: every frame
// solved, the error at the noise level, and the path, rotations and field of view of the truth
// after a similarity fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "base/dynarray.h"
#include "phases/passthruphase.h"
#include "scene/tables.h"
#include "solver/cranker.h"
#include "solver/pointalign.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace {

// Builds synthetic shots with known cameras, runs Cranker::CreateInitialSolution on them and
// measures how far the result lies from the truth. Each test writes the shot and its solve
// settings into the scene first, then builds a Cranker on that scene, solves, and reads poses,
// lens and errors back from the Cranker's problem. The runs are repeated with 0 and 8 workers. All
// runs of a test share one scene, so each ends by disabling its cameras, which keeps them out of
// the next solve.
constexpr int kLensFixed = 1;
constexpr int kRigKnown = 1;

// The summed products are the trace of the rotation between A and B, which is 1 + 2 cos(angle).
// Equal matrices give 3 and so 0 radians; a quarter turn gives 1 and so pi / 2. Rounding can push
// the cosine just past 1, where acos would return NaN, hence the clamp.
double AngleBetween(const double A[3][3], const double B[3][3]) {
    double tr = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) tr += A[i][j] * B[i][j];
    return std::acos(std::clamp((tr - 1.0) / 2.0, -1.0, 1.0));
}

// Worst values over the frames, not averages, so a single bad frame shows. For a pan, position
// stays 0 because only the turning is compared.
struct Errors {
    double position = 0.0;  // worst, after the similarity fit
    double degrees = 0.0;
};

// The solved poses fitted onto the truth's by one similarity (positions; a pan only turns).
Errors PathErrors(const CrankObj& o, const std::vector<Xform34>& truth, bool pan) {
    std::vector<Xform34> poses(size_t(o.nframe));
    for (int f = 0; f < o.nframe; ++f) o.PoseAt(poses[size_t(f)], f);
    Xform34 R;
    Vec3 ca, cb;
    double s = 1.0;
    if (pan) {
        // The turn between the frames is what a pan knows: compare from frame 0.
        R = poses[0].RotationOnly().Inverse().Compose(truth[0].RotationOnly());
    } else {
        // A solve from nothing has its own origin, orientation and scale, so the camera positions
        // are first matched to the true ones. AlignPointSets supplies both centres, the rotation
        // and the scale that the loop below applies.
        DynArray<Vec3> a, b;
        for (int f = 0; f < o.nframe; ++f) {
            a.Push(poses[size_t(f)].Translation());
            b.Push(truth[size_t(f)].Translation());
        }
        EXPECT_TRUE(AlignPointSets(a, b, ca, R, &s, cb));
    }
    Errors e;
    for (int f = 0; f < o.nframe; ++f) {
        if (!pan) {
            // Applies the fit in its order: subtract the solved centre, rotate, scale, then add
            // the true centre. The remaining distance is therefore in the truth's units.
            const Vec3 p = Vec3::Add(Vec3::Scale(R.MapDir(Vec3::Sub(poses[size_t(f)].Translation(), ca)), s), cb);
            e.position = std::max(e.position, Vec3::Sub(p, truth[size_t(f)].Translation()).Length());
        }
        // Carries the solved rotation into the truth's frame. In a pan, frame 0 lands on the truth
        // by construction, so the errors come from the later frames. The scale plays no part here.
        double M[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int m = 0; m < 3; ++m) M[i][j] += poses[size_t(f)].R[i][m] * R.R[m][j];
        e.degrees = std::max(e.degrees, AngleBetween(M, truth[size_t(f)].R) * 180.0 / M_PI);
    }
    return e;
}

// The worst field-of-view error over the frames, degrees.
double FovError(const CrankLens& L, double fov) {
    double worst = 0.0;
    for (int f = 0; f < L.nframe; ++f) {
        // The product gscl * sclrat is 1 / tan(half angle). For a field of view of 1 radian it is
        // about 1.83, and the arctangent of its inverse gives back 0.5, doubled to 1.
        const double got = 2.0 * std::atan(1.0 / (L.gscl * L.sclrat[size_t(f)]));
        worst = std::max(worst, std::abs(got - fov) * 180.0 / M_PI);
    }
    return worst;
}

// The phase keeps a pointer to the base fixture's scene, which is constructed before it. The truth
// is replaced on each run, so it describes the latest shot only.
struct InitialSolutionTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    synthscene::Truth truth;
};

TEST_F(InitialSolutionTest, ShotsSolveFromNothingByTheirMode) {
    struct Case {
        const char* what;
        SolveMode mode;
        synthscene::Motion motion;
        double farFraction;
    };
    const Case cases[] = {
        {"automatic", SolveMode::Automatic, synthscene::Motion::Orbit, 0.0},
        {"tripod", SolveMode::Tripod, synthscene::Motion::Tripod, 1.0},
    };
    for (const Case& k : cases) {
        // Negative means no run has been recorded yet. The run with 0 workers comes first and sets
        // it; the run with 8 is then compared against it.
        double serial = -1.0;
        for (const int workers : {0, 8}) {
            SCOPED_TRACE(k.what);
            SCOPED_TRACE(workers);
            synthscene::Spec spec;
            spec.frames = 120;
            spec.trackers = 80;
            spec.knownLens = false;
            spec.sigma = 0.3;
            spec.motion = k.motion;
            spec.farFraction = k.farFraction;
            spec.seed = 7;
            // The Cranker is handed this flag's address, so it is cleared before each run to keep
            // an earlier stop request from ending the solve.
            scene.solveStopRequest.store(0);
            truth = synthscene::Build(scene, spec);
            scene.SetSolveMode(truth.camera, k.mode);
            scene.SetLensMode(truth.camera, kLensFixed);
            Cranker c(&phase, &scene.solveStopRequest, &solvetest::Server(workers));
            c.report.app = &scene;
            CrankObj& o = *c.problem.objects[size_t(truth.camera)];
            // ASSERT rather than EXPECT: the checks below would be meaningless on a failed solve.
            // The solver's log is printed to show where it gave up.
            ASSERT_EQ(c.CreateInitialSolution(), 1) << ::testing::PrintToString(c.report.logLines);
            for (int f = 0; f < o.nframe; ++f) EXPECT_TRUE(o.camValid[size_t(f)]) << f;
            // Bounded from both sides: a larger error means a poor solve, while one well below the
            // added noise would mean that the error is not measured as expected.
            EXPECT_GE(o.neterr, 0.34);
            EXPECT_LE(o.neterr, 0.47);
            const Errors e = PathErrors(o, truth.cameraPose, k.motion == synthscene::Motion::Tripod);
            EXPECT_LE(e.position, 0.005 * truth.pathLength);
            EXPECT_LE(e.degrees, 0.2);
            EXPECT_LE(FovError(*o.lens, spec.fov), 0.2);
            // Eight workers answer as one does, within the noise of their sums' order.
            if (serial < 0.0) serial = o.neterr;
            EXPECT_NEAR(o.neterr, serial, 1e-3);
            // The next shot goes into the same scene: this one sits out.
            scene.SetSolveMode(truth.camera, SolveMode::Disabled);
        }
    }
}

// The known distance between the two cameras is what sets the scale here, so it is checked
// directly on the solved poses, before any fit could hide a wrong scale.
TEST_F(InitialSolutionTest, AStereoPairWithKnownInterocularSolvesAtItsScale) {
    constexpr double kIod = 0.5;
    for (const int workers : {0, 8}) {
        SCOPED_TRACE(workers);
        synthscene::Spec spec;
        spec.frames = 60;
        spec.trackers = 40;
        spec.stereo = true;
        spec.interocular = kIod;
        spec.sigma = 0.3;
        spec.seed = 9;
        scene.solveStopRequest.store(0);
        truth = synthscene::Build(scene, spec);
        // The tracks are taken in twos, 0 with 1, 2 with 3, and the first of each is locked to the
        // second. Writing the test as i + 1 < size also copes with an empty list, where size - 1
        // would wrap around.
        for (size_t i = 0; i + 1 < truth.tracks.size(); i += 2)
            scene.SetLockTarget(truth.tracks[i].tracker, truth.tracks[i + 1].tracker);
        scene.SetSolveMode(truth.camera, SolveMode::Stereo);
        scene.SetSolveMode(truth.partner, SolveMode::Stereo);
        scene.SetI(kRigKnown, tables::kShots, truth.shot, shotattr::kStereoParamMode0);
        scene.SetStereoParamConstant(0, truth.shot, kIod);
        scene.SetStereoParamAuxAt(0, truth.shot, 0, 60.0);
        Cranker c(&phase, &scene.solveStopRequest, &solvetest::Server(workers));
        c.report.app = &scene;
        CrankObj& a = *c.problem.objects[size_t(truth.camera)];
        CrankObj& b = *c.problem.objects[size_t(truth.partner)];
        ASSERT_EQ(c.CreateInitialSolution(), 1) << ::testing::PrintToString(c.report.logLines);
        double worstIod = 0.0;
        for (int f = 0; f < a.nframe; ++f) {
            EXPECT_TRUE(a.camValid[size_t(f)] && b.camValid[size_t(f)]) << f;
            Xform34 pa, pb;
            a.PoseAt(pa, f);
            b.PoseAt(pb, f);
            // Both poses come from the same solve, so their distance needs no alignment. The limit
            // below allows 0.005 * 0.5 = 0.0025.
            worstIod = std::max(worstIod, std::abs(Vec3::Sub(pa.Translation(), pb.Translation()).Length() - kIod));
        }
        EXPECT_LE(worstIod, 0.005 * kIod);
        for (const CrankObj* o : {&a, &b}) {
            EXPECT_GE(o->neterr, 0.34);
            EXPECT_LE(o->neterr, 0.47);
        }
        // This fit absorbs any scale, so it judges only the shape of the path and the rotations;
        // the scale rests on the distance check above.
        const Errors e = PathErrors(a, truth.cameraPose, false);
        EXPECT_LE(e.position, 0.005 * truth.pathLength);
        EXPECT_LE(e.degrees, 0.2);
        scene.SetSolveMode(truth.camera, SolveMode::Disabled);
        scene.SetSolveMode(truth.partner, SolveMode::Disabled);
    }
}

// Three points that are not on one line fix position, rotation and scale together; with two, the
// scene could still turn about the line through them.
TEST_F(InitialSolutionTest, ThreeLockedTrackersPlaceTheSolutionInTheirCoordinates) {
    for (const int workers : {0, 8}) {
        SCOPED_TRACE(workers);
        synthscene::Spec spec;
        spec.frames = 120;
        spec.trackers = 80;
        spec.knownLens = false;
        spec.sigma = 0.3;
        spec.seed = 11;
        scene.solveStopRequest.store(0);
        truth = synthscene::Build(scene, spec);
        scene.SetLensMode(truth.camera, kLensFixed);
        // The locks are constraints, so they are switched on for the scene before the Cranker is
        // built from it.
        scene.SetConstrain(1);
        // Three trackers far apart, locked at their true positions.
        const int locked[3] = {0, 1, 2};
        for (int i : locked) {
            const synthscene::TrackTruth& t = truth.tracks[size_t(i)];
            scene.SetSeedPos(t.tracker, t.point);
            scene.SetLockAxes(t.tracker, 7);
        }
        Cranker c(&phase, &scene.solveStopRequest, &solvetest::Server(workers));
        c.report.app = &scene;
        CrankObj& o = *c.problem.objects[size_t(truth.camera)];
        ASSERT_EQ(c.CreateInitialSolution(), 1) << ::testing::PrintToString(c.report.logLines);
        for (int f = 0; f < o.nframe; ++f) EXPECT_TRUE(o.camValid[size_t(f)]) << f;
        EXPECT_GE(o.neterr, 0.34);
        EXPECT_LE(o.neterr, 0.47);
        double worstLock = 0.0;
        for (int i : locked) {
            const synthscene::TrackTruth& t = truth.tracks[size_t(i)];
            // Finds the solver's entry for a scene tracker by its scene number.
            const TrackerEntry& e = *c.problem.trackerIndex[size_t(t.tracker)];
            worstLock =
                std::max(worstLock, Vec3::Sub(Vec3{e.pos.data[0], e.pos.data[1], e.pos.data[2]}, t.point).Length());
        }
        EXPECT_LE(worstLock, 1e-3);
        // No fit: the locks fix the frame.
        double worstPos = 0.0, worstDeg = 0.0;
        for (int f = 0; f < o.nframe; ++f) {
            Xform34 p;
            o.PoseAt(p, f);
            worstPos =
                std::max(worstPos, Vec3::Sub(p.Translation(), truth.cameraPose[size_t(f)].Translation()).Length());
            // The rotations are compared as they are too, so a solution that is right in shape but
            // turned as a whole fails here.
            worstDeg = std::max(worstDeg, AngleBetween(p.R, truth.cameraPose[size_t(f)].R) * 180.0 / M_PI);
        }
        EXPECT_LE(worstPos, 0.005 * truth.pathLength);
        EXPECT_LE(worstDeg, 0.2);
        EXPECT_LE(FovError(*o.lens, spec.fov), 0.2);
        scene.SetSolveMode(truth.camera, SolveMode::Disabled);
    }
}

}  // namespace
