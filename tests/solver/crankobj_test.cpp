// The solve context built through a pass-through phase over a synthetic shot, and the object
// blocks' hold ramps, link masters, default frames, pose forms and angle conventions by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "phases/passthruphase.h"
#include "scene/objecttypes.h"
#include "solver/cranker.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace {

// Fixture for the tests that build a Cranker from a scene. The phase wraps the fixture's scene,
// and a Cranker takes pointers to both phase and stop, so the two live as members and outlast each
// context a test creates.
struct SolveContextTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    std::atomic<int32_t> stop{0};
};

TEST_F(SolveContextTest, BuildsLensAndObjectBlocksInSceneOrder) {
    synthscene::Spec spec;
    spec.frames = 10;
    spec.trackers = 6;
    spec.objectTrackers = 4;
    spec.stereo = true;
    const synthscene::Truth truth = synthscene::Build(scene, spec);
    // The blocks are built in the Cranker constructor, so scene edits such as this zero weight
    // have to come before it.
    scene.SetZwt(truth.tracks[0].tracker, 1);
    Cranker c(&phase, &stop);

    EXPECT_EQ(c.problem.worldScaleList.size(), 63u);
    EXPECT_NEAR(c.problem.worldScaleList.front(), 1e-10, 1e-22);
    EXPECT_EQ(c.problem.worldScaleList.back(), 5e10);
    ASSERT_EQ(c.problem.nlens(), 2);
    const CrankObj& cam = *c.problem.objects[truth.camera];
    const CrankObj& obj = *c.problem.objects[truth.object];
    // The partner eye is a camera with a lens of its own, which is why two lenses are expected
    // although three objects pose through them.
    const CrankObj& eye = *c.problem.objects[truth.partner];
    // The moving object poses through its camera's lens, listed after the camera.
    EXPECT_EQ(obj.lens, cam.lens);
    EXPECT_EQ(obj.is_object, ObjKind::ObjectInCamera);
    std::vector<const CrankObj*> subs(cam.lens->subobjects.begin(), cam.lens->subobjects.end());
    EXPECT_EQ(subs, (std::vector<const CrankObj*>{&cam, &obj}));
    EXPECT_EQ(cam.lens->camObj, &cam);
    EXPECT_EQ(cam.lens->stereoLens, 1);
    EXPECT_EQ(cam.lens->otherLens, eye.camno);
    EXPECT_EQ(eye.lens->stereoLens, 2);
    EXPECT_EQ(cam.stereo, 1);
    EXPECT_EQ(cam.otherEye, truth.partner);
    EXPECT_EQ(cam.lens->stereoMembers, std::vector<int>{truth.camera});
    // Zero-weighted trackers get no entry; the rest are indexed and sorted.
    EXPECT_EQ(cam.np(), 5);
    // The index is addressed by the scene's tracker number and not by position in the block, so a
    // skipped tracker leaves a null slot. Code that looks a tracker up here must expect null.
    EXPECT_EQ(c.problem.trackerIndex[truth.tracks[0].tracker], nullptr);
    // Comparing neighbours is enough to prove the whole list sorted, and the comparison allows
    // ties because two entries may rank equal.
    for (int k = 1; k < cam.np(); ++k) EXPECT_LE(CompareTrackerEntries(*cam.trackers[k - 1], *cam.trackers[k]), 0);
    for (const auto& t : truth.tracks) {
        if (t.tracker != truth.tracks[0].tracker) {
            EXPECT_NE(c.problem.trackerIndex[t.tracker], nullptr);
        }
    }
    // Multipliers: per object (live frames / frames) (weight / frames); per lens the sums run on.
    double A = 0.0, B = 0.0;
    for (const CrankObj* o : {&cam, &obj}) {
        // With 10 frames, a block with 50 live observations and weight 1 would get 50/10 * 1/10 =
        // 0.5.
        EXPECT_NEAR(o->weightMultiplier, double(o->total_live_cnt) / 10 * (o->weight / 10), 1e-12);
        A += o->weight * 10;
        B += o->total_live_cnt * o->weight / 10;
    }
    // A holds the sum of weight times frames and B the sum of live count times weight over frames,
    // here over the two blocks on the camera's lens.
    EXPECT_NEAR(cam.lens->weightMultiplier, B / A, 1e-12);
    // A and B are deliberately not reset: the second lens's multiplier covers the first lens's
    // blocks as well as its own, so it depends on the order of the lenses.
    A += eye.weight * 10;
    B += eye.total_live_cnt * eye.weight / 10;
    EXPECT_NEAR(eye.lens->weightMultiplier, B / A, 1e-12);
}

TEST_F(SolveContextTest, ObjectWithoutUsableTrackersIsDisabledAndItsLensKnown) {
    synthscene::Spec spec;
    spec.frames = 6;
    spec.trackers = 3;
    spec.knownLens = false;
    const synthscene::Truth truth = synthscene::Build(scene, spec);
    // Zero-weighting every tracker leaves the camera with no entries, which is what turns the
    // block off.
    for (const auto& t : truth.tracks) scene.SetZwt(t.tracker, 1);
    // The seeded field of view differs on each frame, so a lens filled from a single frame would
    // fail the per-frame check below.
    for (int f = 0; f < 6; ++f) scene.SetSeedFovAt(truth.camera, f, 1.0 + 0.01 * f, 2);
    Cranker c(&phase, &stop);
    const CrankObj& cam = *c.problem.objects[truth.camera];
    EXPECT_EQ(cam.ignore, 1);
    EXPECT_EQ(cam.seed_mode, SolveMode::Disabled);
    // The original mode is overwritten too, so nothing that consults it later can bring the block
    // back to its requested mode.
    EXPECT_EQ(cam.original_seed_mode, SolveMode::Disabled);
    ASSERT_FALSE(c.report.logLines.empty());
    EXPECT_EQ(c.report.logLines.back(),
              cam.name + ": *** No usable trackers, please fix or set its solving mode to Disabled");
    const CrankLens& lens = *c.problem.lenses[0];
    // The spec asked for an unknown lens, but with its only block disabled there is nothing left
    // to solve it from, so it becomes known and takes its values from the phase.
    EXPECT_EQ(lens.lens_mode, LensMode::Known);
    for (int j = 0; j < 6; ++j) {
        double fov = 0.0;
        phase.GetFovAt(truth.camera, j, fov);
        // The scale is the cotangent of half the field of view: 1.0 radian gives 1/tan(0.5), about
        // 1.83.
        EXPECT_NEAR(lens.sclrat[j], 1.0 / std::tan(fov / 2.0), 1e-12) << j;
    }
    EXPECT_EQ(cam.weightMultiplier, 0.0);
}

TEST_F(SolveContextTest, TrackerLinksFollowTheLockTargets) {
    synthscene::Spec spec;
    spec.frames = 6;
    spec.trackers = 4;
    spec.objectTrackers = 2;
    const synthscene::Truth truth = synthscene::Build(scene, spec);
    const int a = truth.tracks[0].tracker, b = truth.tracks[1].tracker, self = truth.tracks[2].tracker;
    // The loop keeps the last tracker owned by the moving object. The first three tracks are taken
    // to be the camera's, which the link_o checks on a rely on.
    int onObject = -1;
    for (const auto& t : truth.tracks)
        if (t.owner == synthscene::Owner::Object) onObject = t.tracker;
    scene.SetLockTarget(a, b);
    // A tracker locked to itself is a degenerate case: it must end up with neither a link nor a
    // linked object, just like an unlocked one.
    scene.SetLockTarget(self, self);
    scene.SetLockTarget(onObject, b);
    Cranker c(&phase, &stop);
    TrackerEntry& ea = *c.problem.trackerIndex[a];
    EXPECT_EQ(ea.link, c.problem.trackerIndex[b]);
    EXPECT_EQ(ea.link_o, truth.camera);
    EXPECT_EQ(ea.link_d, phase.GetLockDistance(a));
    EXPECT_EQ(c.problem.trackerIndex[self]->link, nullptr);
    EXPECT_EQ(c.problem.trackerIndex[self]->link_o, -1);
    // The link records the block that owns the target, so a tracker on the moving object that is
    // locked to b names the camera.
    EXPECT_EQ(c.problem.trackerIndex[onObject]->link_o, truth.camera);
    EXPECT_EQ(c.problem.trackerIndex[b]->isXTarget, 1);
    // The object's single link leads to the camera, which makes the camera its master. The
    // camera's own link, from a to b, stays inside its block and does not count, hence -1.
    EXPECT_EQ(c.LinkMaster(truth.object), truth.camera);
    EXPECT_EQ(c.LinkMaster(truth.camera), -1);
}

// ---- by hand

using namespace solvetest;

TEST(HoldTrace, RampsFadeAroundTheStretchAndEmptyItsMiddle) {
    const double third = 1.0 / 3.0;
    // The stretch is half open, from f0 up to but not including f1. Inside it the weight falls by
    // 1/(transit + 1) per frame from either end until it reaches zero after transit frames. For 3,
    // 7 with transit 2, frames 3 and 4 get 2/3 and 1/3, frames 5 and 6 get 1/3 and 2/3, and no
    // frame is left to empty. An end that touches the shot's first or last frame has no ramp,
    // because there is nothing outside to blend with.
    const struct {
        int f0, f1, transit;
        std::vector<double> w;
    } cases[] = {
        {3, 7, 2, {1, 1, 1, 2 * third, third, third, 2 * third, 1, 1, 1}},
        {2, 8, 1, {1, 1, 0.5, 0, 0, 0, 0, 0.5, 1, 1}},
        {0, 5, 2, {0, 0, 0, third, 2 * third, 1, 1, 1, 1, 1}},   // none at frame 0
        {6, 10, 2, {1, 1, 1, 1, 1, 1, 2 * third, third, 0, 0}},  // none at the end
        {3, 7, 0, {1, 1, 1, 0, 0, 0, 0, 1, 1, 1}},               // transit 0 zeroes it
    };
    for (const auto& k : cases) {
        // Ramping changes the observation weights in place, so each case needs a fresh context.
        Context ctx;
        CrankLens& lens = AddLens(*ctx, 10);
        CrankObj& o = AddObject(*ctx, lens);
        o.transit = k.transit;
        TrackerEntry& t = AddTracker(o, 0, 9);
        TrackerEntry& far = AddTracker(o, 0, 9);
        // Far trackers keep their full weight through a hold, even on frames where the near
        // tracker is emptied.
        far.isFar = 1;
        HoldTrace h(&o, k.f0, k.f1);
        h.RampTrackerWeights();
        int zeroed = 0;
        for (int j = 0; j < 10; ++j) {
            EXPECT_NEAR(t.observations[j].weight, k.w[j], 1e-6) << k.f0 << " " << j;
            EXPECT_EQ(far.observations[j].weight, 1.0f);
            zeroed += k.w[j] == 0.0;
        }
        // Only frames whose weight reaches exactly zero leave the live count; ramped frames still
        // count. In the second case frames 3 to 6 are zeroed, so 10 becomes 6.
        EXPECT_EQ(t.live_cnt, 10 - zeroed);
    }
}

TEST(HoldTrace, AverageMovesTheStretchToItsMeanPosition) {
    Context ctx;
    CrankLens& lens = AddLens(*ctx, 4);
    CrankObj& o = AddObject(*ctx, lens);
    o.active = 1;
    for (int f = 0; f < 4; ++f) o.Pc[f].data[0] = f;
    // An invalid frame inside the stretch must neither enter the mean nor be moved to it.
    o.camValid[2] = 0;
    HoldTrace h(&o, 0, 4);
    // The result is the number of frames averaged: 0, 1 and 3, whose mean x is 4/3. Frame 3 moves
    // there while frame 2 keeps its 2.0.
    EXPECT_EQ(h.Average(), 3);
    EXPECT_NEAR(h.pos.data[0], (0 + 1 + 3) / 3.0, 1e-12);
    EXPECT_EQ(o.Pc[3].data[0], h.pos.data[0]);
    EXPECT_EQ(o.Pc[2].data[0], 2.0);
    o.active = 0;
    // On an inactive block nothing is averaged, and the trace marks itself inactive as well.
    EXPECT_EQ(h.Average(), 0);
    EXPECT_EQ(h.active, 0);
}

TEST(SolveAngles, ConversionsRoundTripForBothKinds) {
    // The first two angles stay within a quarter turn of zero and the third within a half turn, so
    // each triple should come back as itself and not as another triple for the same rotation. The
    // last row comes close to these limits with 1.4 and -3.0.
    const double angles[][3] = {{0.1, -0.4, 0.7}, {-1.2, 0.3, 2.5}, {0.0, 0.0, 0.0}, {0.5, 1.4, -3.0}};
    for (ObjKind kind : {ObjKind::Camera, ObjKind::ObjectInCamera}) {
        for (const auto& a : angles) {
            DMat33 r;
            SolveAnglesToDMatrix(r, a, kind);
            double b[3];
            SolveDMatrixToAngles(b, r, kind);
            DMat33 back;
            SolveAnglesToDMatrix(back, b, kind);
            for (int q = 0; q < 3; ++q) EXPECT_NEAR(b[q], a[q], 1e-9) << int(kind) << " " << q;
            // Rebuilding the matrix checks the rotation itself, independently of how well the
            // separate angles are determined.
            for (int q = 0; q < 9; ++q) EXPECT_NEAR(back.data[q], r.data[q], 1e-12);
        }
    }
}

// A camera on 3 frames and a moving object of the given kind with distinct poses.
struct TwoBlocks {
    Context ctx;
    CrankLens* lens;
    CrankObj* cam;
    CrankObj* obj;
    explicit TwoBlocks(ObjKind kind) {
        lens = &AddLens(*ctx, 3);
        cam = &AddObject(*ctx, *lens);
        obj = &AddObject(*ctx, *lens, kind);
        OrbitPoses(*cam, 5.0);
        for (int f = 0; f < 3; ++f) {
            const double a[3] = {0.1 * f, 0.2, -0.3 + f * 0.05};
            // The rotations are built with the ObjectInCamera convention whichever kind is tested.
            // That only has to yield distinct valid rotations; tests that check stored angles must
            // expand them with the block's real kind.
            SolveAnglesToDMatrix(obj->Rc[f], a, ObjKind::ObjectInCamera);
            obj->Pc[f].data[0] = 1.0 + f;
            obj->Pc[f].data[1] = -2.0;
            obj->Pc[f].data[2] = 0.5 * f;
        }
    }
};

TEST(ObjectPoses, OffsetAndCentreFormsRoundTripAndPosesMapBack) {
    for (ObjKind kind : {ObjKind::ObjectInCamera, ObjKind::ObjectInWorld}) {
        TwoBlocks b(kind);
        const std::vector<DMat33> R = b.obj->Rc;
        const std::vector<DMat31> P = b.obj->Pc;
        // The pose is taken before any change of form, so it can later serve as the target for
        // SetPoseAt.
        Xform34 before;
        b.obj->PoseAt(before, 1);
        b.ctx->PosesToOffsetForm(-1, -1);
        // Without this check a pair of conversions that did nothing would pass the round trip.
        EXPECT_GT(std::fabs(b.obj->Pc[1].data[0] - P[1].data[0]), 1e-6);
        // The -1 in the frame argument covers all frames, as the loops over the three frames
        // confirm.
        b.ctx->PosesToCentreForm(b.obj->object, -1);
        for (int f = 0; f < 3; ++f)
            for (int q = 0; q < 9; ++q) EXPECT_NEAR(b.obj->Rc[f].data[q], R[f].data[q], 1e-12);
        for (int f = 0; f < 3; ++f)
            for (int q = 0; q < 3; ++q) EXPECT_NEAR(b.obj->Pc[f].data[q], P[f].data[q], 1e-12);
        // SetPoseAt is PoseAt's inverse, through the camera for a relative object.
        b.obj->Rca.assign(3, DMat31());
        // Clearing the rotation proves that the match further down comes from SetPoseAt writing it
        // and not from the old value.
        b.obj->Rc[1].Zero();
        b.obj->SetPoseAt(1, before);
        Xform34 again;
        b.obj->PoseAt(again, 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(again.T[i], before.T[i], 1e-12);
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(again.R[i][j], before.R[i][j], 1e-12);
        }
        for (int q = 0; q < 9; ++q) EXPECT_NEAR(b.obj->Rc[1].data[q], R[1].data[q], 1e-12);
        DMat33 fromAngles;
        // SetPoseAt also has to refresh the stored angles, and in the convention of the block's
        // own kind; otherwise matrix and angles would describe different rotations.
        SolveAnglesToDMatrix(fromAngles, b.obj->Rca[1].data, kind);
        for (int q = 0; q < 9; ++q) EXPECT_NEAR(fromAngles.data[q], R[1].data[q], 1e-12);
    }
}

TEST(ObjectPoses, LinkMastersAndStereoRoles) {
    Context ctx;
    CrankLens& lens = AddLens(*ctx, 2);
    CrankObj& a = AddObject(*ctx, lens);
    CrankObj& b = AddObject(*ctx, lens, ObjKind::ObjectInWorld);
    CrankObj& m = AddObject(*ctx, lens, ObjKind::ObjectInWorld);
    // The link_o numbers are block indices in the order of creation: a is 0, b is 1 and m is 2.
    AddTracker(b, 0, 1).link_o = 0;
    AddTracker(b, 0, 1).link_o = 2;  // a second object
    AddTracker(m, 0, 1).link_o = 1;  // onto b, which links on
    AddTracker(a, 0, 1).link_o = 0;  // itself
    // A non-negative answer names the master, while the negative ones tell why there is none: -1
    // for no link to another block, -2 for links to more than one, -3 for a target that itself
    // links on.
    EXPECT_EQ(ctx->LinkMaster(a.object), -1);
    EXPECT_EQ(ctx->LinkMaster(b.object), -2);
    EXPECT_EQ(ctx->LinkMaster(m.object), -3);
    // The answer is also stored on the block, refusals included.
    EXPECT_EQ(m.linkmaster_cached, -3);

    a.stereo = 1;
    a.otherEye = 1;
    b.stereo = 2;
    b.otherEye = 0;
    for (int d : {0, 1, 2, 3}) {
        lens.sterDominance = d;
        // An even dominance value gives the leading role, 1, to the eye marked stereo 1, and an
        // odd one gives it to the eye marked stereo 2. The other eye gets -1, and a block outside
        // the pair gets 0.
        EXPECT_EQ(ctx->StereoRole(a.object), d == 0 || d == 2 ? 1 : -1) << d;
        EXPECT_EQ(ctx->StereoRole(b.object), d == 1 || d == 3 ? 1 : -1) << d;
    }
    EXPECT_EQ(ctx->StereoRole(m.object), 0);
}

TEST(ObjectPoses, DefaultFramePlacesTheFreedomOnTheStartPose) {
    const auto expectXform = [](const Xform34& x, const Xform34& want, const char* what) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(x.T[i], want.T[i], 1e-12) << what;
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(x.R[i][j], want.R[i][j], 1e-12) << what;
        }
    };
    Xform34 identity;
    TwoBlocks b(ObjKind::ObjectInWorld);
    CrankObj& cam = *b.cam;
    // The start pose has both a rotation and an offset, so both parts of the resulting frame are
    // tested.
    cam.startPose = Xform34::FromAnglesZXY(0.2, -0.1, 0.4);
    cam.startPose.T[0] = 3.0;
    cam.startPose.T[2] = -1.0;
    cam.nail_fully = 0x06;
    Xform34 out;
    b.ctx->DefaultFrame(cam.object, out);
    // The first valid frame's pose lands on the start pose.
    Xform34 pose, moved;
    cam.PoseAt(pose, 0);
    // The frame is applied after the pose, so what DefaultFrame returns is the change that carries
    // the solved pose onto the start pose.
    moved = pose.Compose(out);
    expectXform(moved, cam.startPose, "camera");

    // Refine, Refine Tripod, From Seed Points and From Path keep the solution where it is.
    for (int mode : {1, 3, 4, 5}) {
        cam.seed_mode = SolveMode(mode);
        b.ctx->DefaultFrame(cam.object, out);
        expectXform(out, identity, ("mode " + std::to_string(mode)).c_str());
    }
    // The loop left a mode that yields identity by itself, so the mode is set back to let the
    // missing valid frames be the only cause.
    cam.seed_mode = SolveMode::Automatic;
    cam.camValid.assign(3, 0);
    b.ctx->DefaultFrame(cam.object, out);
    expectXform(out, identity, "no valid frame");

    // A moving object with a free position: its valid, near trackers' mean goes to the origin.
    CrankObj& obj = *b.obj;
    obj.nail_fully = 0x04;
    AddTracker(obj, 0, 2).pos.data[0] = 2.0;
    AddTracker(obj, 0, 2).pos.data[0] = 4.0;
    TrackerEntry& far = AddTracker(obj, 0, 2);
    far.isFar = 1;
    far.pos.data[0] = 100.0;
    b.ctx->DefaultFrame(obj.object, out);
    // The near trackers at 2 and 4 have mean 3, so the shift is -3. Counting the far one at 100
    // would give about -35.3.
    EXPECT_NEAR(out.T[0], -3.0, 1e-12);
    obj.trackers[0]->isFar = obj.trackers[1]->isFar = 1;
    b.ctx->DefaultFrame(obj.object, out);
    expectXform(out, identity, "only far trackers");
}

TEST(ObjectPoses, RightEyeTakesItsPartnersDefaultFrame) {
    Context ctx;
    CrankLens& left = AddLens(*ctx, 2);
    CrankLens& right = AddLens(*ctx, 2);
    CrankObj& a = AddObject(*ctx, left);
    CrankObj& b = AddObject(*ctx, right);
    a.stereo = 1;
    a.otherEye = 1;
    b.stereo = 2;
    b.otherEye = 0;
    left.sterDominance = 0;
    a.seed_mode = SolveMode::Refine;  // the left eye refines: identity
    b.nail_fully = 0x04;
    // The right eye gets a start pose of its own that must play no part, since dominance 0 makes
    // the left eye lead.
    b.startPose.T[0] = 9.0;
    Xform34 out;
    ctx->DefaultFrame(b.object, out);
    EXPECT_EQ(out.T[0], 0.0);
}

TEST(PathLocks, ApplyPressesLockedAxesAndAngles) {
    Context ctx;
    CrankLens& lens = AddLens(*ctx, 2);
    CrankObj& o = AddObject(*ctx, lens);
    OrbitPoses(o, 4.0);
    // Frame 0 locks x (0x01) and the second angle (0x10), and frame 1 locks nothing. The lock
    // values below are filled in for both frames, so any axis pressed without its bit would show.
    o.pathIsLocked = {0x01 | 0x10, 0};
    o.pathLock.assign(2, DMat31());
    for (DMat31& p : o.pathLock) p.data[0] = 7.0, p.data[1] = 8.0, p.data[2] = 9.0;
    o.rotateLock.assign(2, DMat31());
    o.rotateLock[0].data[1] = 0.25;
    o.Rca.assign(2, DMat31());
    double before[3];
    SolveDMatrixToAngles(before, o.Rc[0], ObjKind::Camera);
    const DMat31 P1 = o.Pc[1];
    o.ApplyPathLocks(-1);
    EXPECT_EQ(o.Pc[0].data[0], 7.0);
    EXPECT_NE(o.Pc[0].data[1], 8.0);
    EXPECT_EQ(o.Pc[1].data[0], P1.data[0]);
    double after[3];
    SolveDMatrixToAngles(after, o.Rc[0], ObjKind::Camera);
    // Setting one locked angle takes the rotation apart and rebuilds it, so the two free angles
    // have to come through unchanged.
    EXPECT_NEAR(after[0], before[0], 1e-12);
    EXPECT_NEAR(after[1], 0.25, 1e-12);
    EXPECT_NEAR(after[2], before[2], 1e-12);

    // Roll has a switch of its own, apart from the per-frame bits: frame 1 has no lock bits, and
    // yet its third angle goes to zero.
    o.rollIsLocked = 1;
    const double tilted[3] = {0.1, 0.2, 0.3};
    SolveAnglesToDMatrix(o.Rc[1], tilted, ObjKind::Camera);
    o.ZeroRoll();
    SolveDMatrixToAngles(after, o.Rc[1], ObjKind::Camera);
    EXPECT_NEAR(after[0], 0.1, 1e-12);
    EXPECT_NEAR(after[1], 0.2, 1e-12);
    EXPECT_NEAR(after[2], 0.0, 1e-12);
}

TEST(PathLocks, MultipliersSumOverTheLensesInOrder) {
    Context ctx;
    CrankLens& l0 = AddLens(*ctx, 4);
    CrankLens& l1 = AddLens(*ctx, 2);
    CrankObj& a = AddObject(*ctx, l0);
    CrankObj& b = AddObject(*ctx, l1);
    CrankObj& off = AddObject(*ctx, l1, ObjKind::ObjectInWorld);
    a.active = b.active = off.active = 1;
    a.total_live_cnt = 8, a.weight = 1.0;
    b.total_live_cnt = 2, b.weight = 2.0;
    // The ignored block has live observations, so its zero multiplier and its absence from the
    // lens sums come from the ignore flag alone.
    off.total_live_cnt = 2, off.ignore = 1;
    ctx->ComputeWeightMultipliers();
    EXPECT_DOUBLE_EQ(a.weightMultiplier, (8.0 / 4) * (1.0 / 4));
    EXPECT_DOUBLE_EQ(b.weightMultiplier, (2.0 / 2) * (2.0 / 2));
    EXPECT_EQ(off.weightMultiplier, 0.0);
    EXPECT_DOUBLE_EQ(l0.weightMultiplier, (8.0 * 1 / 4) / (1.0 * 4));
    // The sums carry over from the first lens: (2 + 2) / (4 + 4) = 0.5. The second lens alone
    // would also give 2 / 4, so the terms are written out in full.
    EXPECT_DOUBLE_EQ(l1.weightMultiplier, (2.0 + 2.0 * 2 / 2) / (4.0 + 4.0));
    // Soft lock bits: locked without a hard part, and a weighted focal lock.
    a.pathIsLocked = {0x03, 0x04};
    // Bits set here mark the hard locks. Frame 0 keeps 0x03 without 0x01, which is 0x02, frame 1
    // adds 0x04, and the weighted focal value adds 0x40, giving 0x46.
    a.pathZap = {0x01, 0x00};
    l0.lensLock = {0.0, 1.5, 0.0, 0.0};
    l0.lensWeight = {0.0, 0.5, 0.0, 0.0};
    EXPECT_EQ(ctx->SoftLockBits(a.object), 0x02 | 0x04 | 0x40);
}

}  // namespace

namespace {

TEST_F(SolveContextTest, PathLocksWeightsAndDistancesAreReadPerFrame) {
    synthscene::Spec spec;
    spec.frames = 6;
    spec.trackers = 4;
    const synthscene::Truth truth = synthscene::Build(scene, spec);
    const int cam = truth.camera;
    // Frame 5 gets no path key although it is locked like the others, so the path values are
    // checked on frames 0 to 4 only.
    for (int f = 0; f < 5; ++f) {
        HexKey e;
        e.x = f;
        e.y = 2.0 * f;
        e.z = -1.0;
        e.pan = 0.1 * f;
        e.status = 2;
        scene.SetPathAt(cam, f, e, 1);
    }
    for (int f = 0; f < 6; ++f) scene.SetPathLock(cam, f, 0x01 | 0x10 | 0x80, 0xff);
    scene.SetLockWeightKey(cam, 0, 0.0);   // x: hard
    scene.SetLockWeightKey(cam, 4, 80.0);  // pan: soft, ten times
    scene.SetLockWeightKey(cam, 7, 70.0);  // the distance: soft
    scene.SetAttr53Key(cam, 0, 5.0);
    {
        // The braces end this context before the scene changes; a Cranker reads the locks when it
        // is built, so the second half needs a new one.
        Cranker c(&phase, &stop);
        const CrankObj& o = *c.problem.objects[cam];
        ASSERT_EQ(o.pathIsLocked.size(), 6u);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(o.pathIsLocked[k], phase.GetPathLockFlags(cam, k) & 0xff) << k;
            EXPECT_EQ(o.pathZap[k], 0x01) << k;
            // Both soft weights follow 10^((key - 60) / 20): 80 gives 10 and 70 gives about 3.16.
            // A key of 0 is not put through this formula but means a hard lock, stored as weight 0
            // with its bit in pathZap.
            EXPECT_NEAR(o.lockWeight[4][k], 10.0, 1e-9);
            EXPECT_EQ(o.lockWeight[0][k], 0.0);
            EXPECT_EQ(o.pathLock[k].data[1], 2.0 * k);
            EXPECT_NEAR(o.rotateLock[k].data[1], 0.1 * k, 1e-12);
        }
        EXPECT_EQ(o.Rca.size(), 6u);
        // A soft distance lock everywhere: no hard frames, values and weights kept.
        EXPECT_TRUE(o.hardDistance.empty());
        ASSERT_EQ(o.valueDistance.size(), 6u);
        EXPECT_EQ(o.valueDistance[3], 5.0);
        EXPECT_NEAR(o.weightDistance[3], std::pow(10.0, 0.5), 1e-9);
        // The mask drops the focal bit 0x40 and those above it. Of the locked bits 0x11, x is
        // hard, which leaves 0x10.
        EXPECT_EQ(c.SoftLockBits(cam) & 0x3f, 0x10);
    }
    // A tripod keeps only rotation locks: a position lock alone gives no arrays.
    for (int f = 0; f < 6; ++f) scene.SetPathLock(cam, f, 0x01, 0xff);
    // The lock call just above replaced the whole lock byte, so the pan and distance locks of the
    // first half are gone too.
    scene.SetSolveMode(cam, SolveMode::Tripod);
    Cranker c(&phase, &stop);
    const CrankObj& o = *c.problem.objects[cam];
    EXPECT_TRUE(o.pathIsLocked.empty());
    EXPECT_TRUE(o.pathLock.empty());
    EXPECT_TRUE(o.lockWeight[0].empty());
}

}  // namespace
