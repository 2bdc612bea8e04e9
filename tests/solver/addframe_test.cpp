/*
 * Tests the steps that extend a partial solve: damped refinement, adding a camera frame, placing
 * trackers, and the passes that walk over many frames or trackers. Apart from the first test,
 * which drives the damping loop with scripted callbacks, each one builds a synthetic orbit whose
 * poses and points are known exactly. A test then invalidates some frames or trackers, or alters
 * samples, runs one step, and compares the result with the stored truth. Flags, counts and lists
 * of newly added items are checked too, since later passes build on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/addframe.h"
#include "solver/addframes.h"
#include "solver/addtrackers.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// Each case scripts the error readings and step answers, then checks the scales requested and how
// often the state is restored. An answer of 1 ends the run with success, 0 continues and -1 ends
// it with failure.
TEST(RunDampedSteps, ARaisedErrorCutsTheScaleAndRetriesTheKeptStepThenItDoublesUpToOne) {
    struct Case {
        std::vector<double> errors;  // the first is the start's
        std::vector<int> steps;      // what each step answers
        int result;
        std::vector<double> scales;
        std::vector<int> reuses;
        int restores;
    };
    // In the first case the error rises from 1.0 to 2.0, so the state is restored and the same
    // step is retried at 0.3. The fall to 0.5 doubles the scale to 0.6, and the next fall would
    // give 1.2, which is capped at 1.0.
    const Case cases[] = {
        {{1.0, 2.0, 0.5, 0.4}, {0, 0, 0, 1}, 1, {1.0, 0.3, 0.6, 1.0}, {0, 1, 0, 0}, 1},
        {{1.0, 2.0, 2.0, 0.9, 0.8}, {0, 0, 0, 0, 1}, 1, {1.0, 0.3, 0.09, 0.18, 0.36}, {0, 1, 1, 0, 0}, 2},
        // Rising every time: ten cuts reach 0.3^10 < 1e-5.
        {std::vector<double>(12, 5.0), std::vector<int>(12, 0), 0, {}, {}, 9},
        {{1.0}, {-1}, 0, {1.0}, {0}, 0},
    };
    for (const Case& k : cases) {
        std::vector<double> errs = k.errors;
        // An empty scale list marks the case that never improves. Its start is lowered to 1.0 so
        // that the first reading of 5.0 already counts as a rise.
        if (k.scales.empty()) errs[0] = 1.0;
        size_t ei = 0, si = 0;
        std::vector<double> scales;
        std::vector<int> reuses;
        int restores = 0;
        DampedSteps s;
        s.step = [&](double scale, bool reuse) {
            scales.push_back(scale);
            reuses.push_back(reuse ? 1 : 0);
            return k.steps[si++];
        };
        // The first call reads the starting error. Once the script runs out, the last value
        // repeats.
        s.error = [&] { return errs[std::min(ei++, errs.size() - 1)]; };
        s.save = [] {};
        s.restore = [&] { ++restores; };
        EXPECT_EQ(RunDampedSteps(s), k.result);
        if (!k.scales.empty()) {
            ASSERT_EQ(scales.size(), k.scales.size());
            for (size_t i = 0; i < scales.size(); ++i) EXPECT_NEAR(scales[i], k.scales[i], 1e-15) << i;
            EXPECT_EQ(reuses, k.reuses);
        } else {
            // Scales 1 down to 0.3^9, about 2e-5, are tried, which makes ten steps. The next cut
            // falls below 1e-5 and ends the run without a further restore, hence nine restores.
            EXPECT_EQ(scales.size(), 10u);
        }
        EXPECT_EQ(restores, k.restores);
    }
}

// An orbiting camera over points scattered about the origin, samples noise free.
struct OrbitScene {
    Context ctx;
    // The lens and object pointers refer to items reached through the context, so they are meant
    // for use only while it lives.
    CrankLens* lens = nullptr;
    CrankObj* o = nullptr;
    // Poses as they were when the samples were projected, the truth that a solved frame is
    // compared with.
    std::vector<DMat33> R;
    std::vector<DMat31> P;

    // Order matters here: poses and points must be final before the samples are projected, and the
    // truth is copied last.
    OrbitScene(int frames, int trackers, LensMode mode, bool tripod = false) {
        lens = &AddLens(*ctx, frames, mode);
        lens->gscl = 1.7;
        o = &AddObject(*ctx, *lens, ObjKind::Camera, tripod);
        o->wld_scale = 10.0;
        OrbitPoses(*o, 10.0);
        if (tripod)
            for (int f = 0; f < frames; ++f) o->Pc[f].Zero();
        for (int i = 0; i < trackers; ++i) AddTracker(*o, 0, frames - 1);
        ScatterPoints(*o, 3.0, 7u);
        // A tripod camera sits at the origin, where the points were scattered, so they are moved
        // 10 units away before projection.
        if (tripod)
            for (auto& t : o->trackers) t->pos.data[2] -= 10.0;
        ProjectSamples(*ctx, *o, 0.0, 1u);
        R = o->Rc;
        P = o->Pc;
    }
    // Clears the validity flags and also the pose, so a later match with the truth cannot come
    // from leftover values. The focal ratio stays as it is; tests that depend on it set it
    // themselves.
    void Unsolve(int f) {
        o->SetCamValid(f, 0);
        lens->SetLensValid(f, 0);
        o->Rc[f].SetIdentity();
        o->Pc[f].Zero();
    }
    void ExpectTruth(int f, double tol) const {
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(o->Rc[f].data[k], R[f].data[k], tol) << k;
        // Positions get ten times the rotation tolerance because the orbit is about 10 units in
        // size: 1e-5 on rotation entries allows 1e-4 on coordinates.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(o->Pc[f].data[k], P[f].data[k], 10.0 * tol) << k;
    }
};

TEST(AddFrame, FromASolvedNeighbourOrFromAResectionTheFrameReachesItsTruePose) {
    // Source 4 starts from the solved neighbour; -1 names no source, so the pose has to come from
    // a resection.
    for (int source : {4, -1}) {
        OrbitScene s(10, 30, LensMode::Known);
        s.Unsolve(5);
        ASSERT_TRUE(AddFrame(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 5, source, true)) << source;
        EXPECT_TRUE(s.o->camValid[5]);
        EXPECT_TRUE(s.lens->lensValid[5]);
        // The count of solved frames must rise back from 9 to 10 along with the flag.
        EXPECT_EQ(s.o->anyCamValid, 10);
        // The lens is known, so the ratio must be exactly 1 and not merely close.
        EXPECT_EQ(s.lens->sclrat[5], 1.0);
        s.ExpectTruth(5, 1e-5);
        EXPECT_LT(FrameError(s.ctx->problem, 0, 5), 1e-6);
    }
}

TEST(AddFrame, AnUnestablishedFixedLensSolvesTheFramesOwnFocal) {
    OrbitScene s(10, 30, LensMode::Fixed);
    s.Unsolve(5);
    // The ratio multiplies the lens focal of 1.7, so 1.2 starts the frame 20 percent too long and
    // refinement has to bring it back to 1.0.
    s.lens->sclrat[4] = 1.2;  // the source's focal is copied, then refined
    ASSERT_TRUE(AddFrame(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 5, 4, false));
    EXPECT_NEAR(s.lens->sclrat[5], 1.0, 1e-5);
    s.ExpectTruth(5, 1e-5);
    // Established, the focal stays as it is.
    s.Unsolve(6);
    s.lens->sclrat[6] = 1.0;
    ASSERT_TRUE(AddFrame(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 6, 5, true));
    // Compared exactly, because any refinement of the focal could leave a small difference.
    EXPECT_EQ(s.lens->sclrat[6], 1.0);
}

TEST(AddFrame, AZoomFrameWithAFocalLockTakesItAndATripodNeverMoves) {
    OrbitScene s(10, 30, LensMode::Zoom, true);
    s.lens->lensLock.assign(10, 0.0);
    // The lock equals the lens focal of 1.7, so the expected ratio is 1.7 / 1.7 = 1.
    s.lens->lensLock[5] = 1.7;
    s.Unsolve(5);
    // A wrong start, so that the final 1.0 can only come from taking the lock.
    s.lens->sclrat[5] = 3.0;
    ASSERT_TRUE(AddFrame(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 5, 4, true));
    EXPECT_EQ(s.lens->sclrat[5], 1.0);
    // Exact zeros are required: the position must not take part in the fit at all.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.o->Pc[5].data[k], 0.0);
    s.ExpectTruth(5, 1e-5);
}

TEST(AddFrame, ARollLockedCameraAddsAFrameWithoutRoll) {
    // The samples of frame 5 are taken rolled by 0.05; the lock must keep the roll at 0 while
    // the other angles fit.
    OrbitScene s(10, 30, LensMode::Known);
    double truth[3];
    SolveDMatrixToAngles(truth, s.o->Rc[5], s.o->is_object);
    double rolled[3] = {truth[0], truth[1], truth[2] + 0.05};
    SolveAnglesToDMatrix(s.o->Rc[5], rolled, s.o->is_object);
    // Poses of the other frames are unchanged and there is no noise, so only the samples of frame
    // 5 differ from before.
    ProjectSamples(*s.ctx, *s.o, 0.0, 1u);
    s.Unsolve(5);
    s.o->rollIsLocked = 1;
    ASSERT_TRUE(AddFrame(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 5, 4, true));
    double got[3];
    SolveDMatrixToAngles(got, s.o->Rc[5], s.o->is_object);
    EXPECT_NEAR(got[2], 0.0, 1e-12);
    // The stored angles must be updated together with the matrix.
    EXPECT_NEAR(s.o->Rca[5].data[2], 0.0, 1e-12);
}

TEST(AddFrame, TwoTrackersAgainstSevenParametersFailAtOnce) {
    // Two trackers give four equations, against three angles, three coordinates and a focal
    // length. The frame must be refused and the solved count stay at 9.
    OrbitScene s(10, 2, LensMode::Guess);
    s.Unsolve(5);
    EXPECT_FALSE(AddFrame(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 5, 4, false));
    EXPECT_FALSE(s.o->camValid[5]);
    EXPECT_EQ(s.o->anyCamValid, 9);
}

TEST(AddTrackers, TheBudgetStopsTheWalkAndNegatesTheCount) {
    OrbitScene s(20, 10, LensMode::Known);
    std::vector<DMat31> truth;
    for (auto& t : s.o->trackers) {
        truth.push_back(t->pos);
        t->valid = 0;
        // Positions are cleared so that a match below must come from triangulation.
        t->pos.Zero();
    }
    // A negative result reports that the budget ended the walk with trackers still waiting; its
    // size is the number placed. Trackers are taken in list order, so the first three are solved.
    EXPECT_EQ(AddTrackers(s.ctx->problem, 0, 0, 3), -3);
    EXPECT_EQ(s.o->justAddedPt.size(), 3u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(s.o->trackers[i]->valid, i < 3 ? 1 : 0) << i;
        if (i >= 3) continue;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.o->trackers[i]->pos.data[k], truth[i].data[k], 1e-4);
    }
    EXPECT_EQ(s.o->trackers[0]->sampleFrame, 0);
    // Without a budget the rest come in; reaching a budget on the last tracker is no stop.
    EXPECT_EQ(AddTrackers(s.ctx->problem, 0, 0, 7), 7);
}

TEST(AddTrackers, AFarTrackerOnOneSolvedFrameComesInOnlyInPassTwoAtTheWorldScale) {
    OrbitScene s(10, 0, LensMode::Known);
    // The tracker exists on frame 3 alone. That leaves a direction but no depth, which is why its
    // position has to follow from the world scale.
    TrackerEntry& t = AddTracker(*s.o, 3, 3);
    t.valid = 0;
    t.isFar = 1;
    const double dir[3] = {0.3, 0.1, -0.9};  // world direction
    const double n = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    double X[3];
    const double* R = s.o->Rc[3].data;
    // Rotates the direction into camera space. The camera's position is left out, since a far
    // point is treated as a direction only.
    for (int i = 0; i < 3; ++i) X[i] = R[3 * i] * dir[0] + R[3 * i + 1] * dir[1] + R[3 * i + 2] * dir[2];
    // The camera looks along negative z, so depth is -X[2]. The vertical image axis points down,
    // hence the sign change below.
    t.observations[3].x = float(s.lens->gscl * X[0] / -X[2]);
    t.observations[3].y = float(-s.lens->gscl * s.lens->aspect * X[1] / -X[2]);
    s.o->wld_scale = 20.0;
    EXPECT_EQ(AddTrackers(s.ctx->problem, 0, 0, 0), 0);
    EXPECT_EQ(AddTrackers(s.ctx->problem, 0, 1, 0), 0);
    EXPECT_EQ(AddTrackers(s.ctx->problem, 0, 2, 0), 1);
    ASSERT_TRUE(t.valid);
    EXPECT_EQ(t.sampleFrame, 3);
    // The unit direction is scaled by 20 from the world origin. With n about 0.954 the z
    // coordinate is 20 * -0.9 / 0.954, about -18.9.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.pos.data[k], 20.0 * dir[k] / n, 1e-5);
}

TEST(AddTrackers, AStereoPairPlacesLinkedTrackersTogetherFromBothEyes) {
    OrbitScene s(10, 4, LensMode::Known);
    CrankLens& lens2 = AddLens(*s.ctx, 10);
    lens2.gscl = 1.7;
    CrankObj& eye = AddObject(*s.ctx, lens2);
    eye.wld_scale = 10.0;
    OrbitPoses(eye, 10.0);
    // Shifts the second eye sideways by a small fixed amount, giving each frame a baseline between
    // the eyes.
    for (int f = 0; f < 10; ++f) eye.Pc[f].data[0] += 0.065;
    for (int i = 0; i < 4; ++i) AddTracker(eye, 0, 9).pos = s.o->trackers[i]->pos;
    ProjectSamples(*s.ctx, eye, 0.0, 1u);
    s.o->seed_mode = SolveMode::Stereo;
    for (int i = 0; i < 4; ++i) {
        TrackerEntry& a = *s.o->trackers[i];
        TrackerEntry& b = *eye.trackers[i];
        // Links run both ways, each naming the other object's index and the tracker there. Both
        // sides start unsolved so that the pair has to be placed together.
        a.link_o = 1, a.link = &b, b.link_o = 0, b.link = &a;
        a.valid = b.valid = 0;
    }
    const DMat31 truth = s.o->trackers[0]->pos;
    eye.trackers[3]->observations.assign(10, TrackerSample{});  // no shared frame
    EXPECT_EQ(AddTrackers(s.ctx->problem, 0, 1, 0), 3);
    EXPECT_EQ(s.o->justAddedPt.size(), 3u);
    EXPECT_EQ(eye.justAddedPt.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(s.o->trackers[0]->pos.data[k], truth.data[k], 1e-4);
        // Compared exactly because linked trackers must share one position, not two nearly equal
        // ones.
        EXPECT_EQ(eye.trackers[0]->pos.data[k], s.o->trackers[0]->pos.data[k]);
    }
    EXPECT_TRUE(eye.trackers[0]->valid);
    EXPECT_FALSE(s.o->trackers[3]->valid);
}

TEST(TriangulateTracker, PegsBehindCamerasAndHoldsDecideWhatIsPlaced) {
    OrbitScene s(10, 3, LensMode::Known);
    for (auto& t : s.o->trackers) t->valid = 0;
    // Fully pegged: its seed coordinates, no triangulation.
    TrackerEntry& pegged = *s.o->trackers[0];
    // One bit per axis, so 7 pegs all three coordinates.
    pegged.pegMask = 7;
    pegged.cons.data[0] = 1.0, pegged.cons.data[1] = 2.0, pegged.cons.data[2] = 3.0;
    ASSERT_TRUE(TriangulateTracker(s.ctx->problem, 0, 0));
    EXPECT_EQ(pegged.pos.data[2], 3.0);
    // Two observations give four rows: enough.
    TrackerEntry& two = *s.o->trackers[1];
    const DMat31 truth = two.pos;
    // Leaves frames 0 and 1 only. Their four rows are enough for three unknowns, but the short
    // baseline is why the tolerance is looser here.
    for (int f = 2; f < 10; ++f) two.observations[f].weight = 0.0f;
    ASSERT_TRUE(TriangulateTracker(s.ctx->problem, 0, 1));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(two.pos.data[k], truth.data[k], 1e-3);
    // A point behind the cameras fails and stays unsolved.
    TrackerEntry& behind = *s.o->trackers[2];
    behind.observations.assign(10, TrackerSample{});
    for (int f = 0; f < 10; ++f) {
        const double* R = s.o->Rc[f].data;
        const double* C = s.o->Pc[f].data;
        // A point behind every camera, seen where its mirror image would be.
        double d[3], X[3];
        const double W[3] = {0.5, -0.4, 12.0};
        for (int k = 0; k < 3; ++k) d[k] = W[k] - C[k];
        for (int i = 0; i < 3; ++i) X[i] = R[3 * i] * d[0] + R[3 * i + 1] * d[1] + R[3 * i + 2] * d[2];
        // For a point behind the camera X[2] is positive, so the division flips the image position
        // but still gives finite values. The rows alone would fit this point well, so it takes a
        // check of depth to refuse it.
        behind.observations[f] = {float(s.lens->gscl * X[0] / -X[2]),
                                  float(-s.lens->gscl * s.lens->aspect * X[1] / -X[2]), 1.0f};
    }
    EXPECT_FALSE(TriangulateTracker(s.ctx->problem, 0, 2));
    EXPECT_FALSE(behind.valid);
    // Solved frames that all lie at hold never bring a near tracker in.
    behind.observations = two.observations;
    s.o->at_hold.assign(10, 1);
    EXPECT_EQ(AddTrackers(s.ctx->problem, 0, 2, 0), 0);
}

TEST(TriangulateTracker, APointBeyondTenWorldScalesFromTheCamerasIsRejected) {
    // Points on the line from the middle of the camera positions through the origin (in view
    // of every camera), 95 and 105 from that middle; the world scale is 10.
    OrbitScene s(10, 2, LensMode::Known);
    // Starts from an inverted box so that the first camera position sets both limits.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const DMat31& P : s.P)
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], P.data[k]), hi[k] = std::max(hi[k], P.data[k]);
    double c[3], n = 0.0;
    // Takes the middle of the box of camera positions and sums its squared distance from the
    // origin.
    for (int k = 0; k < 3; ++k) c[k] = 0.5 * (lo[k] + hi[k]), n += c[k] * c[k];
    n = std::sqrt(n);
    const double D[2] = {95.0, 105.0};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k) s.o->trackers[i]->pos.data[k] = c[k] - c[k] / n * D[i];
    ProjectSamples(*s.ctx, *s.o, 0.0, 1u);
    for (auto& t : s.o->trackers) t->valid = 0;
    EXPECT_TRUE(TriangulateTracker(s.ctx->problem, 0, 0));
    EXPECT_FALSE(TriangulateTracker(s.ctx->problem, 0, 1));
    EXPECT_FALSE(s.o->trackers[1]->valid);
}

TEST(AddFrames, PassZeroStopsAtAThinFrameAndPassOneStepsOverIt) {
    OrbitScene s(10, 12, LensMode::Known);
    // Real frame numbers differ from indices here, which shows that the list of added frames holds
    // the real ones.
    for (int f = 0; f < 10; ++f) s.lens->realFrame[size_t(f)] = 100 + f;
    for (int f = 3; f < 10; ++f) s.Unsolve(f);
    for (int i = 3; i < 12; ++i) s.o->trackers[i]->observations[5].weight = 0.0f;  // 3 left
    // Adding frames depends on these flags agreeing with those worked out for the solved part, so
    // they are set before the first pass.
    s.o->nail_effective = s.ctx->NailFlags(0, -2, -1, nullptr);
    // Frames 0 to 2 are solved. The pass adds 3 and 4, then stops at 5, which has three usable
    // trackers.
    EXPECT_EQ(AddFrames(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 0, true, 100), 2);
    EXPECT_EQ(s.o->justAddedFrm, (std::vector<int>{103, 104}));
    EXPECT_EQ(AddFrames(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 1, true, 100),
              4);  // over 5 (3 usable, 6 needed)
    EXPECT_EQ(s.o->justAddedFrm, (std::vector<int>{106, 107, 108, 109}));
    EXPECT_FALSE(s.o->camValid[5]);
    for (int i = 3; i < 6; ++i) s.o->trackers[i]->observations[5].weight = 1.0f;                 // 6 now
    EXPECT_EQ(AddFrames(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 0, true, 100), 0);  // pass 0 needs 8
    EXPECT_EQ(AddFrames(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 1, true, 100), 1);
    for (int f = 0; f < 10; ++f) s.ExpectTruth(f, 1e-5);
    // The budget is shared by both directions.
    for (int f : {0, 1, 8, 9}) s.Unsolve(f);
    // Three unsolved frames fit the budget: 8 and 9 going forward, then 1 going backward. Frame 0
    // is left out.
    EXPECT_EQ(AddFrames(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 2, true, 3), 3);
    EXPECT_EQ(s.o->justAddedFrm, (std::vector<int>{108, 109, 101}));
}

TEST(AddFrames, ANegativeSeedFrameCountSweepsBackwardOnlyWithTheLargerBudget) {
    OrbitScene s(10, 12, LensMode::Known);
    for (int f = 0; f < 6; ++f) s.Unsolve(f);
    // Frame 9 is made available to a forward sweep, so its absence from the result shows that only
    // the backward one ran.
    s.o->SetCamValid(9, 0);
    s.o->nail_effective = s.ctx->NailFlags(0, -2, -1, nullptr);
    s.o->use_seedf = -5;
    // The budget passed is 2, but the seed count of -5 asks for five, and the larger number wins.
    // From solved frame 6 the sweep adds 5 down to 1, and the seed count is then reset to 0.
    EXPECT_EQ(AddFrames(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 0, true, 2), 5);
    EXPECT_EQ(s.o->justAddedFrm, (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(s.o->use_seedf, 0);
    EXPECT_FALSE(s.o->camValid[9]);
    // Nailing flags of the solved part that differ from the whole object's: no frames.
    s.o->nail_effective ^= 1;
    EXPECT_EQ(AddFrames(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 2, true, 100), 0);
}

TEST(AddFrames, ASurveyShotTriesOnlyTheBestConnectedFramesInOrder) {
    OrbitScene s(6, 12, LensMode::Known);
    s.lens->isSurvey = 1;
    for (int f : {1, 3, 4}) s.Unsolve(f);
    for (int i = 9; i < 12; ++i) {
        s.o->trackers[i]->observations[1].weight = 0.0f;  // 9
        s.o->trackers[i]->observations[4].weight = 0.0f;  // 9
    }
    for (int i = 7; i < 12; ++i) s.o->trackers[i]->observations[3].weight = 0.0f;  // 7
    // Frames 1 and 4 keep 9 usable trackers and frame 3 keeps 7, so only the two with the best
    // count come in.
    EXPECT_EQ(AddFrames(s.ctx->problem, s.ctx->workspace, s.ctx->control, 0, 0, true, 0), 2);
    EXPECT_EQ(s.o->justAddedFrm, (std::vector<int>{1, 4}));
    EXPECT_FALSE(s.o->camValid[3]);
    // Equal counts: the smaller image difference, one of the neighbouring views.
    const int ref = FindReferenceFrame(*s.o, 3, false);
    EXPECT_TRUE(ref == 2 || ref == 4) << ref;
    // Frame 4 now shares six trackers with frame 3 against seven for frame 2, so the count decides
    // before the image difference matters.
    s.o->trackers[0]->observations[4].weight = 0.0f;
    EXPECT_EQ(FindReferenceFrame(*s.o, 3, false), 2);
}

}  // namespace
