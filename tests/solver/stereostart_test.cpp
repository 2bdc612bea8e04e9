// The stereo start: aspect and lens-mode refusals, its grid sizes, the seed frame of the most
// linked pairs, and a pair started from one frame of a synthetic rig.
#include "solver/stereostart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "phases/passthruphase.h"
#include "scene/tables.h"
#include "solver/pointalign.h"
#include "solver/setupchecks.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace {

using namespace solvetest;

// Two camera eyes of a pair with one tracker each.
struct Pair {
    Context ctx;
    CrankLens* l1 = nullptr;
    CrankLens* l2 = nullptr;
    CrankObj* o1 = nullptr;
    CrankObj* o2 = nullptr;

    Pair() {
        l1 = &AddLens(*ctx, 3);
        l2 = &AddLens(*ctx, 3);
        o1 = &AddObject(*ctx, *l1);
        o2 = &AddObject(*ctx, *l2);
        o1->name = "Left";
        o1->stereo = 1;
        o1->otherEye = 1;
        o2->stereo = 2;
        o2->otherEye = 0;
        AddTracker(*o1, 0, 2);
        AddTracker(*o2, 0, 2);
        l1->anyLensValid = l2->anyLensValid = 0;
        l1->sterDominance = 0;
    }
};

TEST(StereoStart, AspectsMustMatchWithinHalfAThousandth) {
    struct Row {
        double a1, a2;
        bool ok;
    };
    const Row rows[] = {{1.7778, 1.7776, true}, {1.7778, 1.7770, false}, {1.7770, 1.7778, false}};
    for (const Row& r : rows) {
        Pair p;
        p.l1->aspect = r.a1;
        p.l2->aspect = r.a2;
        StereoSeed s;
        EXPECT_EQ(s.Setup(p.ctx->problem, p.ctx->options, p.ctx->control, p.ctx->report, 0), r.ok)
            << r.a1 << " " << r.a2;
        const auto& log = p.ctx->report.logLines;
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), r.ok ? "Left: Beginning stereo estimation" : "Left: Aspect ratios must match");
    }
    // A second eye, or a pair without trackers, starts nothing.
    Pair p;
    StereoSeed s;
    EXPECT_FALSE(s.Setup(p.ctx->problem, p.ctx->options, p.ctx->control, p.ctx->report, 1));
    p.o2->trackers.clear();
    EXPECT_FALSE(s.Setup(p.ctx->problem, p.ctx->options, p.ctx->control, p.ctx->report, 0));
    EXPECT_EQ(p.ctx->report.logLines.back(), "Left: No trackers, please fix or set its solving mode to Disabled");
}

TEST(StereoStart, LensModesAndGridSizes) {
    struct Row {
        LensMode m1, m2;
        bool slow;
        bool ok;
        size_t configs;
    };
    const Row rows[] = {
        {LensMode::Fixed, LensMode::Fixed, false, true, 200}, {LensMode::Fixed, LensMode::Fixed, true, true, 3825},
        {LensMode::Zoom, LensMode::Zoom, false, true, 200},   {LensMode::Fixed, LensMode::Zoom, false, false, 0},
        {LensMode::Zoom, LensMode::Guess, false, false, 0},   {LensMode::Known, LensMode::Fixed, false, true, 25},
        {LensMode::Guess, LensMode::Fixed, false, true, 25},  {LensMode::Known, LensMode::Known, true, true, 255},
    };
    for (const Row& r : rows) {
        Pair p;
        p.l1->lens_mode = r.m1;
        p.l2->lens_mode = r.m2;
        StereoSeed s;
        ASSERT_TRUE(s.Setup(p.ctx->problem, p.ctx->options, p.ctx->control, p.ctx->report, 0));
        s.slowSure = r.slow;
        s.start = s.end = 1;
        EXPECT_EQ(s.SetupLenses(), r.ok) << int(r.m1) << " " << int(r.m2);
        if (!r.ok) {
            EXPECT_EQ(p.ctx->report.logLines.back(), "Left: both lenses must be either fixed or zooming.");
            continue;
        }
        s.BuildConfigs();
        EXPECT_EQ(s.configs.size(), r.configs) << int(r.m1) << " " << int(r.m2) << " " << r.slow;
        // Both focals known: the eye ratio is theirs and not searched.
        EXPECT_EQ(s.ratioFree, !(r.m1 == LensMode::Known && r.m2 == LensMode::Known));
    }
}

struct StereoSceneTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    std::atomic<int32_t> stop{0};
    synthscene::Truth truth;

    void SetUp() override {
        ObjectSceneTest::SetUp();
        synthscene::Spec spec;
        spec.frames = 8;
        spec.trackers = 24;
        spec.stereo = true;
        spec.interocular = 0.5;
        truth = synthscene::Build(scene, spec);
        // Each camera tracker is linked to its twin on the partner, the tracker after it (the
        // shot's rig mode makes the camera's entries the ones that link).
        for (size_t i = 0; i + 1 < truth.tracks.size(); i += 2)
            scene.SetLockTarget(truth.tracks[i].tracker, truth.tracks[i + 1].tracker);
    }
};

TEST_F(StereoSceneTest, SeedFrameIsTheOneSeeingTheMostPairs) {
    // Only frame 5 sees every pair; elsewhere the first pair's partner is missing.
    scene.SetI(1, tables::kObjects, truth.camera, 20);
    scene.SetI(1, tables::kObjects, truth.camera, 21);
    Cranker c(&phase, &stop);
    TrackerEntry* twin = c.problem.trackerIndex[truth.tracks[1].tracker];
    ASSERT_NE(twin, nullptr);
    for (int f = 0; f < 8; ++f)
        if (f != 5) twin->observations[f].weight = 0.0f;
    int s = -1, e = -1;
    ASSERT_TRUE(ChooseStereoSeedFrame(c.problem, c.options, *c.phase, truth.camera, truth.partner, s, e));
    EXPECT_EQ(s, 5);
    EXPECT_EQ(e, 5);
    EXPECT_EQ(scene.GetSeedStartFrame(truth.camera), 5);
    EXPECT_EQ(scene.GetSeedEndFrame(truth.camera), 5);
    // A given start with an automatic end: the end takes the start.
    c.options.objects[size_t(truth.camera)].startAuto = false;
    c.options.objects[size_t(truth.camera)].seedStartFrame = 2;
    ASSERT_TRUE(ChooseStereoSeedFrame(c.problem, c.options, *c.phase, truth.camera, truth.partner, s, e));
    EXPECT_EQ(s, 2);
    EXPECT_EQ(e, 2);
}

TEST_F(StereoSceneTest, PairStartsFromOneFrameAtUnitBaseline) {
    scene.SetI(0, tables::kObjects, truth.camera, 20);
    scene.SetI(0, tables::kObjects, truth.camera, 21);
    scene.SetSeedStartFrame(truth.camera, 3);
    scene.SetSeedEndFrame(truth.camera, 3);
    Cranker c(&phase, &stop);
    CrankObj& cam = *c.problem.objects[truth.camera];
    CrankObj& eye = *c.problem.objects[truth.partner];
    ASSERT_EQ(cam.stereo, 1);
    ASSERT_EQ(cam.otherEye, truth.partner);
    ASSERT_EQ(eye.stereo, 2);
    ASSERT_EQ(cam.lens->sterDominance, 1);
    ASSERT_TRUE(StereoStart(c, truth.camera)) << ::testing::PrintToString(c.report.logLines);
    EXPECT_EQ(cam.use_seedf, 1);
    EXPECT_TRUE(cam.camValid[3]);
    EXPECT_TRUE(eye.camValid[3]);
    // The eyes stand one unit apart, the partner along the camera's x axis.
    Xform34 a, b;
    cam.PoseAt(a, 3);
    eye.PoseAt(b, 3);
    const Vec3 d = Vec3::Sub(b.Translation(), a.Translation());
    EXPECT_NEAR(d.Length(), 1.0, 1e-9);
    EXPECT_NEAR(Vec3::Dot(d, a.GetRow(0)), 1.0, 1e-3);
    // The twins share their point, and the points are the truth scaled by 1 / 0.5.
    DynArray<Vec3> got, want;
    for (size_t i = 0; i + 1 < truth.tracks.size(); i += 2) {
        const TrackerEntry* e1 = c.problem.trackerIndex[truth.tracks[i].tracker];
        const TrackerEntry* e2 = c.problem.trackerIndex[truth.tracks[i + 1].tracker];
        ASSERT_TRUE(e1 && e2);
        if (!e1->valid) continue;
        EXPECT_EQ(e2->valid, 1);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(e1->pos.data[k], e2->pos.data[k]);
        got.Push(Vec3{e1->pos.data[0], e1->pos.data[1], e1->pos.data[2]});
        want.Push(truth.tracks[i].point);
    }
    ASSERT_GE(got.Count(), 12);
    DynArray<Vec3> g = got, w = want;
    Vec3 cg, cw;
    Xform34 R;
    double k = 0.0;
    ASSERT_TRUE(AlignPointSets(g, w, cg, R, &k, cw));
    EXPECT_NEAR(k, 0.5, 5e-4);
    for (int i = 0; i < got.Count(); ++i) {
        const Vec3 p = Vec3::Add(Vec3::Scale(R.MapDir(Vec3::Sub(got[i], cg)), k), cw);
        EXPECT_LT(Vec3::Sub(p, want[i]).Length(), 1e-3) << i;
    }
}

TEST_F(StereoSceneTest, SameAnswerSeriallyAndOnEightWorkers) {
    scene.SetI(0, tables::kObjects, truth.camera, 20);
    scene.SetI(0, tables::kObjects, truth.camera, 21);
    scene.SetSeedStartFrame(truth.camera, 3);
    scene.SetSeedEndFrame(truth.camera, 3);
    scene.SetLensMode(truth.camera, 1);
    scene.SetLensMode(truth.partner, 1);
    std::vector<std::vector<double>> positions;
    for (ParallelServer* server : {static_cast<ParallelServer*>(nullptr), &Server(8)}) {
        Cranker c(&phase, &stop, server);
        ASSERT_TRUE(StereoStart(c, truth.camera));
        std::vector<double> p;
        for (int obj : {truth.camera, truth.partner}) {
            const CrankObj& o = *c.problem.objects[obj];
            for (int k = 0; k < 9; ++k) p.push_back(o.Rc[3].data[k]);
            for (const auto& t : o.trackers)
                for (int k = 0; k < 3; ++k) p.push_back(t->pos.data[k]);
        }
        p.push_back(c.problem.objects[truth.camera]->lens->gscl);
        positions.push_back(p);
    }
    EXPECT_EQ(positions[0], positions[1]);
}

TEST_F(StereoSceneTest, EyesSolvingDifferentFramesAreRefusedAndReadAtTheirOwnFrames) {
    scene.SetSolveMode(truth.camera, SolveMode::Stereo);
    scene.SetSolveMode(truth.partner, SolveMode::Stereo);
    // Matched eyes pass the pair's frame check.
    {
        Cranker c(&phase, &stop);
        EXPECT_EQ(ReportSetupProblems(c, c.CheckSetup()), 1) << ::testing::PrintToString(c.report.logLines);
        for (const std::string& line : c.report.logLines)
            EXPECT_EQ(line.find("must solve the same frames"), std::string::npos);
    }
    // The partner solves every fourth frame only: shot frames 0 and 4 are its frames 0 and 1.
    scene.SetI(4, tables::kShots, truth.partnerShot, shotattr::kDecimate);
    Cranker c(&phase, &stop);
    CrankObj& cam = *c.problem.objects[truth.camera];
    CrankObj& eye = *c.problem.objects[truth.partner];
    ASSERT_EQ(cam.nframe, 8);
    ASSERT_EQ(eye.nframe, 2);
    EXPECT_EQ(ReportSetupProblems(c, c.CheckSetup()), 0);
    EXPECT_EQ(stop.load(), 1);
    stop = 0;
    // A disabled pair has nothing tying its frames.
    for (SolveMode m : {SolveMode::Disabled, SolveMode::VorlTrack}) {
        cam.seed_mode = eye.seed_mode = m;
        c.report.logLines.clear();
        ReportSetupProblems(c, c.CheckSetup());
        for (const std::string& line : c.report.logLines)
            EXPECT_EQ(line.find("must solve the same frames"), std::string::npos);
    }
    cam.seed_mode = eye.seed_mode = SolveMode::Stereo;
    c.report.logLines.clear();
    EXPECT_EQ(ReportSetupProblems(c, c.CheckSetup()), 0);
    StrBuf n1, n2;
    scene.GetName(n1, truth.camera);
    scene.GetName(n2, truth.partner);
    const std::string want = std::string(n1.CStr()) + ": the shots of " + n1.CStr() + " and " + n2.CStr() +
                             " must solve the same frames (decimation, skipped frames)";
    EXPECT_NE(std::find(c.report.logLines.begin(), c.report.logLines.end(), want), c.report.logLines.end())
        << ::testing::PrintToString(c.report.logLines);
    stop = 0;
    // Started anyway, each eye is read and written at its own frame of shot frame 4.
    c.options.objects[size_t(truth.camera)].startAuto = false;
    c.options.objects[size_t(truth.camera)].endAuto = false;
    c.options.objects[size_t(truth.camera)].seedStartFrame = 4;
    c.options.objects[size_t(truth.camera)].seedEndFrame = 4;
    ASSERT_TRUE(StereoStart(c, truth.camera)) << ::testing::PrintToString(c.report.logLines);
    EXPECT_TRUE(cam.camValid[4]);
    EXPECT_TRUE(eye.camValid[1]);
    EXPECT_FALSE(eye.camValid[0]);
    EXPECT_TRUE(eye.lens->lensValid[1]);
    Xform34 a, b;
    cam.PoseAt(a, 4);
    eye.PoseAt(b, 1);
    EXPECT_NEAR(Vec3::Sub(b.Translation(), a.Translation()).Length(), 1.0, 1e-9);
    EXPECT_NEAR(Vec3::Dot(Vec3::Sub(b.Translation(), a.Translation()), a.GetRow(0)), 1.0, 1e-3);
    // The eyes' separation pairs the same shot frames too.
    EXPECT_NEAR(cam.MaxEyeSeparation(eye), 1.0, 1e-9);
    // So does the coordinate analysis: a known inter-ocular distance at a frame both eyes
    // solve fixes the scale.
    ASSERT_EQ(c.StereoRole(truth.partner), 1);
    cam.lens->stereoParamModes[0] = 1;
    EXPECT_EQ(c.NailFlags(truth.partner, -2, -1, nullptr) & 1, 0);
    // The rig ties only the same shot frames: the camera's frame 1 is not the partner's.
    cam.SetCamValid(1, 1);
    cam.active = eye.active = 1;
    cam.UpdateStereoActive(eye);
    EXPECT_EQ(cam.stereoActive, 0);
    int placed = 0;
    for (const auto& t : eye.trackers) {
        if (!t->valid) continue;
        EXPECT_EQ(t->sampleFrame, 1);
        ++placed;
    }
    EXPECT_GE(placed, 6);
    // A seed frame the partner does not solve has no pair to start from.
    c.options.objects[size_t(truth.camera)].seedStartFrame = 3;
    c.options.objects[size_t(truth.camera)].seedEndFrame = 3;
    EXPECT_FALSE(StereoStart(c, truth.camera));
    EXPECT_EQ(c.report.logLines.back(), std::string(n1.CStr()) + ": Can't locate satisfactory initial frames");
}

}  // namespace
