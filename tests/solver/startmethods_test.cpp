// The two-view starts: the shared model's pruning and points behind the reference view, the
// tripod start's rotation, the gap fillers, the automatic start's grid and its answer at any
// worker count, and the rescale of a fresh start.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/dynarray.h"
#include "phases/passthruphase.h"
#include "scene/tables.h"
#include "settings/config.h"
#include "solver/addframe.h"
#include "solver/autoseed.h"
#include "solver/pointalign.h"
#include "solver/tripodseed.h"
#include "solver/twoview.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace {

using namespace solvetest;

constexpr int kStartAuto = 20;
constexpr int kEndAuto = 21;

TEST(TwoViewStart, PruneLimitAndHighestScoresGoFirst) {
    struct Row {
        int n, limit;
    };
    // Half the points rounded to even, but never into the last twelve.
    const Row rows[] = {{0, 0}, {5, 0}, {12, 0}, {13, 1}, {20, 8}, {25, 12}, {27, 14}, {40, 20}, {41, 20}};
    for (const Row& r : rows) EXPECT_EQ(StartPruneLimit(r.n), r.limit) << r.n;

    // 20 near points at distances 101..120 (all beyond min(80, 4 w)), one constrained, one
    // linked and one far: of the 17 candidates the 8 farthest are unsolved.
    Context ctx;
    CrankObj& o = AddObject(*ctx, AddLens(*ctx, 2));
    o.wld_scale = 30.0;
    TwoViewLists lists;
    for (int i = 0; i < 20; ++i) {
        TrackerEntry& t = AddTracker(o, 0, 1);
        t.sampleFrame = 0;
        if (i == 19) t.consMask = 2;
        if (i == 18) t.link = &t;
        if (i == 17) t.isFar = 1;
        lists.Add(Vec2{}, Vec2{}, t.isFar != 0, i);
        lists.points.back() = Vec3{0.0, 0.0, -(101.0 + i)};
    }
    EXPECT_EQ(PruneStartPoints(o, lists, nullptr, o.wld_scale), 8);
    for (int i = 0; i < 20; ++i) {
        const bool pruned = i >= 9 && i <= 16;
        EXPECT_EQ(o.trackers[i]->valid, pruned ? 0 : 1) << i;
        EXPECT_EQ(o.trackers[i]->sampleFrame, pruned ? -1 : 0) << i;
    }
    // With a travel direction, points nearly square to it score first.
    Context ctx2;
    CrankObj& o2 = AddObject(*ctx2, AddLens(*ctx2, 2));
    TwoViewLists l2;
    for (int i = 0; i < 14; ++i) {
        AddTracker(o2, 0, 1);
        l2.Add(Vec2{}, Vec2{}, false, i);
        l2.points.back() = i == 5 ? Vec3{0.02, 0.0, -1.0} : Vec3{1.0, 0.0, -1.0};
    }
    const Vec3 t{1.0, 0.0, 0.0};
    EXPECT_EQ(PruneStartPoints(o2, l2, &t, 1.0), 1);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(o2.trackers[i]->valid, i == 5 ? 0 : 1) << i;
}

TEST(TwoViewStart, PointBehindTheReferenceViewLandsAlongTheMeanRay) {
    // Forward rays from the origin and from t = (1, 0, 0) that diverge: their lines meet at
    // (0.5, 0, 5), behind view 1.
    const Vec3 u1{-0.1, 0.0, -1.0}, w2{0.1, 0.0, -1.0}, t{1.0, 0.0, 0.0};
    const Vec3 P = NearStartPoint(u1, t, w2);
    const Vec3 mean = Vec3::Add(Vec3::Unit(u1), Vec3::Unit(w2));
    EXPECT_EQ(P.x, 100.0 * mean.x);
    EXPECT_EQ(P.y, 0.0);
    EXPECT_EQ(P.z, 100.0 * mean.z);
    EXPECT_NEAR(P.Length(), 200.0, 2.0);
    EXPECT_LT(P.z, 0.0);
    // In front, the closest approach is exact: both rays through (0.5, 0, -5).
    const Vec3 Q = NearStartPoint(Vec3{0.1, 0.0, -1.0}, t, Vec3{-0.1, 0.0, -1.0});
    EXPECT_NEAR(Q.x, 0.5, 1e-12);
    EXPECT_NEAR(Q.y, 0.0, 1e-12);
    EXPECT_NEAR(Q.z, -5.0, 1e-12);
}

TEST(StartCandidates, CountsByLensModeEffortAndHint) {
    Context ctx;
    CrankLens& L = AddLens(*ctx, 4, LensMode::Fixed);
    L.anyLensValid = 0;
    EXPECT_EQ(ChooseStartFovs(L, 0, 3, false, TripodFovList(true)).fovs.size(), 11u);
    EXPECT_EQ(ChooseStartFovs(L, 0, 3, false, TripodFovList(false)).fovs.size(), 5u);
    // The tripod start ignores other established frames; the automatic start does not.
    L.anyLensValid = 1;
    EXPECT_EQ(ChooseStartFovs(L, 0, 3, false, TripodFovList(true)).fovs.size(), 11u);
    EXPECT_EQ(ChooseStartFovs(L, 0, 3, true, AutoFovList(true, false)).fovs.size(), 1u);
    L.anyLensValid = 0;
    L.lens_mode = LensMode::Known;
    EXPECT_EQ(ChooseStartFovs(L, 0, 3, false, TripodFovList(true)).fovs.size(), 1u);

    struct Row {
        const char* what;
        LensMode mode;
        int hint;
        bool slow;
        size_t count;
    };
    const Row rows[] = {{"auto normal", LensMode::Fixed, 0, false, 1008},
                        {"auto slow/sure", LensMode::Fixed, 0, true, 3024},
                        {"known, right", LensMode::Known, 2, false, 49}};
    for (const Row& r : rows) {
        L.lens_mode = r.mode;
        AutoSeed s;
        s.heading = AutoHeadingRange(r.hint, r.slow, false);
        s.elevation = AutoElevationRange(r.slow, false);
        s.fovs = ChooseStartFovs(L, 0, 3, true, AutoFovList(r.slow, false)).fovs;
        s.BuildConfigs();
        EXPECT_EQ(s.configs.size(), r.count) << r.what;
    }
}

TEST(StartCandidates, TravelDirectionPlaneFollowsTheHint) {
    AutoSeed s;
    const double h = 0.3, v = 0.2;
    s.layout = true;
    const Vec3 a = s.Travel(h, v);
    EXPECT_DOUBLE_EQ(a.y, std::sin(v));
    EXPECT_DOUBLE_EQ(a.z, std::sin(h) * std::cos(v));
    s.layout = false;
    const Vec3 b = s.Travel(h, v);
    EXPECT_DOUBLE_EQ(b.y, std::sin(h) * std::cos(v));
    EXPECT_DOUBLE_EQ(b.z, std::sin(v));
}

TEST(GapFillers, OneFillerPerRunOfSingleTrackerPairs) {
    struct Row {
        std::vector<std::pair<int, int>> spans;  // tracked frames of each tracker
        int fillers;
    };
    // Nine frames. A stays 0..3; B 3..8 bridges alone from 3 to 6 only if nothing else does.
    const Row rows[] = {
        {{{0, 3}, {0, 3}, {3, 8}, {6, 8}}, 1},                  // pairs 3-4, 4-5, 5-6 bridged by B alone
        {{{0, 2}, {0, 2}, {2, 8}, {4, 8}, {5, 8}}, 1},          // 2-3, 3-4 bridged by the third alone
        {{{0, 1}, {0, 1}, {1, 4}, {4, 5}, {4, 5}, {5, 8}}, 2},  // 1-2..3-4 and 5-6..7-8
        {{{0, 8}, {0, 8}}, 0},
    };
    for (const Row& r : rows) {
        Context ctx;
        CrankObj& o = AddObject(*ctx, AddLens(*ctx, 9), ObjKind::Camera, true);
        o.name = "Cam";
        for (auto [a, b] : r.spans) AddTracker(o, a, b);
        const int before = o.np();
        EXPECT_EQ(AddGapFillers(ctx->problem, ctx->options, ctx->report, 0), r.fillers);
        ASSERT_EQ(o.np(), before + r.fillers);
        int fillers = 0;
        for (const auto& t : o.trackers) {
            if (!t->isFiller) continue;
            ++fillers;
            // Every observation of its source.
            EXPECT_EQ(t->fLast, 8);
        }
        EXPECT_EQ(fillers, r.fillers);
        if (r.fillers) {
            EXPECT_EQ(o.rollIsLocked, 1);
            const auto& log = ctx->report.logLines;
            EXPECT_NE(std::find(log.begin(), log.end(),
                                "Cam: Adding " + std::to_string(r.fillers) + " temporary gap-filling trackers"),
                      log.end());
            EXPECT_NE(std::find(log.begin(), log.end(),
                                "*** Cam: Roll angle now locked to zero to prevent roll glitches, due to "
                                "insufficient trackers."),
                      log.end());
        }
    }
    // Not for a moving camera.
    Context ctx;
    CrankObj& o = AddObject(*ctx, AddLens(*ctx, 4));
    AddTracker(o, 0, 1);
    AddTracker(o, 1, 3);
    EXPECT_EQ(AddGapFillers(ctx->problem, ctx->options, ctx->report, 0), 0);
}

TEST(StartScale, NominalSizeFromTheInnerSpreadAndThePath) {
    Context ctx;
    CrankObj& o = AddObject(*ctx, AddLens(*ctx, 3));
    o.wld_scale = 1.0;
    for (int i = 0; i < 10; ++i) {
        TrackerEntry& t = AddTracker(o, 0, 2);
        t.pos.Zero();
        t.pos.data[0] = 0.5 * i;
    }
    for (int f = 0; f < 3; ++f) o.Pc[f].Zero();
    o.Pc[1].data[1] = 2.0;
    // Not counted: an invalid frame farther away.
    o.Pc[2].data[2] = 9.0;
    o.camValid[2] = 0;
    // Ranks 2 and 7 (x = 1, 3.5): o = 2.5, t = 2, v = min(0.8 / 2, 0.6 / 2.5) = 0.24.
    ASSERT_EQ(o.NormalizeStartScale(ctx->problem), 1);
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(o.trackers[i]->pos.data[0], 0.5 * i * 0.24);
    EXPECT_DOUBLE_EQ(o.Pc[1].data[1], 0.48);

    // Seed points start at their own scale; coinciding points give no scale.
    o.seed_mode = SolveMode::FromSeedPoints;
    const double x9 = o.trackers[9]->pos.data[0];
    EXPECT_EQ(o.NormalizeStartScale(ctx->problem), 1);
    EXPECT_EQ(o.trackers[9]->pos.data[0], x9);
    o.seed_mode = SolveMode::Automatic;
    for (auto& t : o.trackers) t->pos.Zero();
    EXPECT_EQ(o.NormalizeStartScale(ctx->problem), 0);
}

TEST(StartScale, ALongPathScalesTheCamerasToTheWorldSize) {
    // The inner spread of the trackers is 2.5 as above; the farthest camera position t decides
    // when 0.8 / t is the smaller, and without a camera off the origin t is the spread.
    const struct { double t, v; } rows[] = {{2.0, 0.24}, {10.0, 0.08}, {0.0, 0.24}};
    for (const auto& r : rows) {
        Context ctx;
        CrankObj& o = AddObject(*ctx, AddLens(*ctx, 2));
        o.wld_scale = 1.0;
        for (int i = 0; i < 10; ++i) {
            TrackerEntry& t = AddTracker(o, 0, 1);
            t.pos.Zero();
            t.pos.data[0] = 0.5 * i;
        }
        for (int f = 0; f < 2; ++f) o.Pc[f].Zero();
        o.Pc[1].data[2] = -r.t;
        ASSERT_EQ(o.NormalizeStartScale(ctx->problem), 1) << r.t;
        EXPECT_DOUBLE_EQ(o.trackers[9]->pos.data[0], 4.5 * r.v) << r.t;
        EXPECT_DOUBLE_EQ(o.Pc[1].data[2], -r.t * r.v) << r.t;
    }
}

struct StartSceneTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    std::atomic<int32_t> stop{0};
    synthscene::Truth truth;

    // A 12-frame pan of 0.3 over 25 trackers.
    void BuildPan() {
        synthscene::Spec spec;
        spec.frames = 12;
        spec.trackers = 25;
        spec.motion = synthscene::Motion::Tripod;
        spec.arc = 0.3;
        truth = synthscene::Build(scene, spec);
    }
    void Seeds(int start, int end) {
        scene.SetI(0, tables::kObjects, truth.camera, kStartAuto);
        scene.SetI(0, tables::kObjects, truth.camera, kEndAuto);
        scene.SetSeedStartFrame(truth.camera, start);
        scene.SetSeedEndFrame(truth.camera, end);
    }
};

TEST_F(StartSceneTest, TripodStartFindsThePanAndPlacesFarPoints) {
    BuildPan();
    scene.SetSolveMode(truth.camera, SolveMode::Tripod);
    Seeds(0, 11);
    Cranker c(&phase, &stop);
    CrankObj& o = *c.problem.objects[truth.camera];
    ASSERT_EQ(o.tripod, 1);
    ASSERT_TRUE(TripodStart(c, truth.camera));
    const std::string& name = o.name;
    const auto& log = c.report.logLines;
    EXPECT_NE(std::find(log.begin(), log.end(), name + ": Beginning tripod estimation"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), name + ": Using frames 0 and 11 for starters"), log.end());
    // A Known lens: one candidate, and the fit of a pure pan is exact.
    int far = 0;
    for (const auto& t : o.trackers) {
        far += t->isFar;
        EXPECT_EQ(t->valid, 1);
        EXPECT_EQ(t->sampleFrame, 0);
        const double len = std::sqrt(t->pos.data[0] * t->pos.data[0] + t->pos.data[1] * t->pos.data[1] +
                                     t->pos.data[2] * t->pos.data[2]);
        EXPECT_NEAR(len, o.wld_scale, 1e-6 * o.wld_scale);
    }
    EXPECT_EQ(far, o.np());
    EXPECT_TRUE(o.camValid[0]);
    EXPECT_LT(FrameError(c.problem, truth.camera, 0), 1e-6);
}

// A focal locked only at the end frame makes it the reference, with its ratio from the lock.
TEST_F(StartSceneTest, SeedSetUpTakesTheLockedEndFrameAsReference) {
    BuildPan();
    Seeds(0, 11);
    Cranker c(&phase, &stop);
    CrankObj& o = *c.problem.objects[truth.camera];
    CrankLens& L = *o.lens;
    L.lensLock.assign(size_t(L.nframe), 0.0);
    L.lensLock[11] = 2.5;
    const double ratio0 = L.sclrat[0];
    TwoFrameSeed seed;
    StartFovs fovs;
    LensRec rec;
    ASSERT_TRUE(SetUpTwoFrameSeed(c.problem, c.control, c.options, *c.phase, c.report, truth.camera, "no frames", false,
                                  TripodFovList(false), seed, fovs, rec));
    EXPECT_EQ(c.report.logLines.back(), o.name + ": Using frames 0 and 11 for starters");
    EXPECT_EQ(seed.ref, 11);
    EXPECT_EQ(seed.oth, 0);
    EXPECT_EQ(L.sclrat[11], 2.5 / L.gscl);
    EXPECT_EQ(L.sclrat[0], ratio0);
    EXPECT_EQ(seed.aspect, L.aspect);
    EXPECT_EQ(seed.wld_scale, o.wld_scale);
    EXPECT_EQ(seed.control, &c.control);
}

// Two views of a cloud seen from a camera moved along t and turned by R, in the automatic
// start's lists: every farEvery-th point flagged far, every badEvery-th observed at random (the
// closest approach then often lies behind view 1), n odd or even.
TwoViewLists SeedLists(int n, int farEvery, int badEvery, unsigned seed) {
    const double f = 2.0, aspect = 16.0 / 9.0;
    const Vec3 t{0.8, 0.1, 0.5};
    const Xform34 R = Xform34::FromAnglesZXY(0.03, -0.12, 0.05);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    TwoViewLists lists;
    while (lists.n() < n) {
        const int i = lists.n();
        const double z = -6.0 + 3.0 * u(rng);
        const Vec3 P{0.8 * u(rng) * -z / f, 0.8 * u(rng) * -z / (f * aspect), z};
        const Vec3 Q = R.MapDir(Vec3::Sub(P, t));
        if (Q.z >= -0.5) continue;
        Vec2 a{f * P.x / -P.z, f * aspect * P.y / P.z}, b{f * Q.x / -Q.z, f * aspect * Q.y / Q.z};
        if (badEvery > 0 && i % badEvery == badEvery - 1) {
            a = Vec2{u(rng), u(rng)};
            b = Vec2{u(rng), u(rng)};
        }
        lists.Add(a, b, farEvery > 0 && i % farEvery == farEvery - 1, i);
    }
    return lists;
}

struct SeedListCase {
    const char* what;
    int n, farEvery, badEvery;
    bool zoom;
};
const SeedListCase kSeedListCases[] = {{"near only, even", 40, 0, 0, false},
                                       {"far and near, odd", 37, 3, 0, false},
                                       {"random pairs, odd", 25, 0, 2, false},
                                       {"everything, zooming", 33, 4, 3, true}};

// The figure from the prepared rays equals the plain one to the bit, whether view 2's focal is
// the prepared one or not; the plain one places the points.
TEST(AutoSeedRays, FigureMatchesThePlainTriangulation) {
    for (const SeedListCase& tc : kSeedListCases) {
        AutoSeed s;
        s.aspect = 16.0 / 9.0;
        s.lists = SeedLists(tc.n, tc.farEvery, tc.badEvery, 7u + unsigned(tc.n));
        std::mt19937 rng(11u);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        int behind = 0;
        for (int trial = 0; trial < 40; ++trial) {
            AutoConfig k;
            k.heading = 3.0 * u(rng);
            k.elevation = 0.8 * u(rng);
            k.ax = 0.3 * u(rng);
            k.ay = 0.3 * u(rng);
            k.az = 0.3 * u(rng);
            k.f = 1.5 + u(rng);
            const double q = 1.0 + 0.2 * u(rng);
            k.q = trial % 2 ? q : 1.0;
            for (bool allFar : {true, false}) {
                s.PrepareRays(k.f, k.f);
                const double fast = s.Evaluate(k, allFar);
                s.ReleaseRays();
                const double plain = s.Evaluate(k, allFar);
                EXPECT_EQ(fast, plain) << tc.what << " trial " << trial << (allFar ? " all far" : "");
            }
            // Near points whose closest approach lies behind view 1 sit 100 units out.
            for (int i = 0; i < s.lists.n(); ++i) behind += !s.lists.far[i] && s.lists.points[i].Length() > 150.0;
        }
        if (tc.badEvery) {
            EXPECT_GT(behind, 0) << tc.what;
        }
        if (tc.farEvery) {
            // A far point dead ahead in both views with view 2 turned half a turn lies at zero
            // depth, and scores the observation itself.
            const int i = tc.farEvery - 1;
            s.lists.a[i] = s.lists.b[i] = Vec2{};
            AutoConfig k;
            k.ax = M_PI;
            k.f = 2.0;
            s.PrepareRays(k.f, k.f);
            const double fast = s.Evaluate(k, false);
            s.ReleaseRays();
            EXPECT_EQ(fast, s.Evaluate(k, false)) << tc.what;
            EXPECT_EQ(s.lists.points[i].z, 0.0) << tc.what;
        }
    }
}

// The whole grid on the prepared rays picks the configuration, angles and points the plain
// scan (both fits on the plain figure) picks.
TEST(AutoSeedRays, GridChoosesAsThePlainScan) {
    std::atomic<int32_t> stop{0};
    for (const SeedListCase& tc : kSeedListCases) {
        Cranker c(nullptr, &stop);
        AutoSeed s;
        s.control = &c.control;
        s.aspect = 16.0 / 9.0;
        s.invAspect = 1.0 / s.aspect;
        s.heading = SeedRange{0, 330, 30};
        s.elevation = SeedRange{-30, 30, 30};
        s.fovs = {30.0 * M_PI / 180.0, 50.0 * M_PI / 180.0, 70.0 * M_PI / 180.0};
        s.zoom = tc.zoom;
        s.lists = SeedLists(tc.n, tc.farEvery, tc.badEvery, 3u + unsigned(tc.n));
        AutoConfig best;
        const double fom = s.EvaluateConfigs(best);
        const std::vector<Vec3> points = s.lists.points;

        AutoConfig want;
        for (const AutoConfig& cfg : s.configs) {
            AutoConfig k = cfg;
            AutoRotMet rot(s);
            rot.Run(k);
            if (k.fom <= 0.025) {
                AutoVarMet full(s);
                full.Run(k);
            }
            if (k.fom < want.fom) want = k;
        }
        EXPECT_EQ(s.Evaluate(want, false), fom) << tc.what;
        EXPECT_EQ(best.index, want.index) << tc.what;
        const double got[] = {best.fom, best.heading, best.elevation, best.ax, best.ay, best.az, best.q};
        const double ref[] = {want.fom, want.heading, want.elevation, want.ax, want.ay, want.az, want.q};
        for (int j = 0; j < 7; ++j) EXPECT_EQ(got[j], ref[j]) << tc.what << " value " << j;
        for (int i = 0; i < s.lists.n(); ++i) EXPECT_TRUE(Vec3::Equal(points[i], s.lists.points[i])) << tc.what << i;
        // A configuration's rays end with its fits: a figure after them places the points.
        AutoConfig last = s.configs.back();
        s.EvaluateConfig(last);
        std::fill(s.lists.points.begin(), s.lists.points.end(), Vec3{});
        s.Evaluate(last, false);
        EXPECT_FALSE(Vec3::Equal(s.lists.points[0], Vec3{})) << tc.what;
    }
}

// An orbit shot whose camera lens is known: the automatic start from frames 0 and 30.
struct AutoSceneTest : StartSceneTest {
    void SetUp() override {
        StartSceneTest::SetUp();
        synthscene::Spec spec;
        spec.frames = 31;
        spec.trackers = 40;
        spec.arc = 0.5;
        truth = synthscene::Build(scene, spec);
        Seeds(0, 30);
        // Hint Right: 49 configurations.
        scene.SetI(2, tables::kObjects, truth.camera, kDirectionHint);
    }
    static constexpr int kDirectionHint = 19;
};

TEST_F(AutoSceneTest, AutomaticStartRecoversTheSceneUpToSimilarity) {
    ASSERT_EQ(scene.GetDirectionHint(truth.camera), 2);
    Cranker c(&phase, &stop);
    CrankObj& o = *c.problem.objects[truth.camera];
    ASSERT_TRUE(AutomaticStart(c, truth.camera));
    const auto& log = c.report.logLines;
    EXPECT_NE(std::find(log.begin(), log.end(), o.name + ": Beginning automatic estimation"), log.end());
    EXPECT_EQ(o.use_seedf, 31);
    EXPECT_TRUE(o.camValid[0]);
    EXPECT_LT(FrameError(c.problem, truth.camera, 0), 1e-4);
    // The kept points are the true ones moved, turned and scaled.
    DynArray<Vec3> got, want;
    for (const auto& tt : truth.tracks) {
        const TrackerEntry* e = c.problem.trackerIndex[tt.tracker];
        if (!e || !e->valid) continue;
        got.Push(Vec3{e->pos.data[0], e->pos.data[1], e->pos.data[2]});
        want.Push(tt.point);
    }
    ASSERT_GE(got.Count(), 30);
    DynArray<Vec3> g = got, w = want;
    Vec3 cg, cw;
    Xform34 R;
    double k = 0.0;
    ASSERT_TRUE(AlignPointSets(g, w, cg, R, &k, cw));
    double worst = 0.0;
    for (int i = 0; i < got.Count(); ++i) {
        const Vec3 p = Vec3::Add(Vec3::Scale(R.MapDir(Vec3::Sub(got[i], cg)), k), cw);
        worst = std::max(worst, Vec3::Sub(p, want[i]).Length());
    }
    // Within 0.2 % of the cloud's size (6 units).
    EXPECT_LT(worst, 0.012);
}

TEST_F(AutoSceneTest, StopDuringTheGridStillPlacesTheStart) {
    stop = 1;
    Cranker c(&phase, &stop);
    const std::string name = c.problem.objects[truth.camera]->name;
    ASSERT_TRUE(AutomaticStart(c, truth.camera));
    const auto& log = c.report.logLines;
    EXPECT_NE(std::find(log.begin(), log.end(), name + ": Aborted estimation"), log.end());
    EXPECT_TRUE(c.problem.objects[truth.camera]->camValid[0]);
}

TEST_F(AutoSceneTest, NoSeedFramesReportsTheConstraintAdvice) {
    // Both ends automatic but nothing to compare: every tracker gone from frame 1 on, so the
    // fallback window finds too few trackers too.
    ASSERT_NE(LoadEmbeddedConfig(), 0);
    scene.SetI(1, tables::kObjects, truth.camera, kStartAuto);
    scene.SetI(1, tables::kObjects, truth.camera, kEndAuto);
    Cranker c(&phase, &stop);
    c.options.want_constraints = 1;
    CrankObj& o = *c.problem.objects[truth.camera];
    for (auto& t : o.trackers)
        for (int f = 1; f < o.nframe; ++f) t->observations[f].weight = 0.0f;
    const size_t before = c.report.logLines.size();
    EXPECT_FALSE(AutomaticStart(c, truth.camera));
    const std::vector<std::string> want = {o.name + ": Beginning automatic estimation",
                                           o.name + ": Can't locate satisfactory initial frames",
                                           o.name + ": Probably your constraints can not be satisfied",
                                           o.name + ": with the initial solution. Turn off Constraints,",
                                           o.name + ": solve, turn Constraints on, and refine."};
    EXPECT_EQ(std::vector<std::string>(c.report.logLines.begin() + before, c.report.logLines.end()), want);
    ConfigFree();
}

TEST_F(AutoSceneTest, GivenFramesWithNothingInCommonFailInsteadOfPlacingNothing) {
    Cranker c(&phase, &stop);
    CrankObj& o = *c.problem.objects[truth.camera];
    for (auto& t : o.trackers) t->observations[30].weight = 0.0f;
    EXPECT_FALSE(AutomaticStart(c, truth.camera));
    EXPECT_EQ(c.report.logLines.back(), o.name + ": Can't locate satisfactory initial configuration");
    // Nothing was placed.
    EXPECT_FALSE(o.camValid[0]);
    for (const auto& t : o.trackers) EXPECT_EQ(t->valid, 0);
}

TEST_F(AutoSceneTest, SameAnswerSeriallyAndOnEightWorkers) {
    std::vector<std::vector<double>> positions;
    for (ParallelServer* server : {static_cast<ParallelServer*>(nullptr), &Server(8)}) {
        Cranker c(&phase, &stop, server);
        ASSERT_TRUE(AutomaticStart(c, truth.camera));
        std::vector<double> p;
        for (const auto& t : c.problem.objects[truth.camera]->trackers)
            for (int k = 0; k < 3; ++k) p.push_back(t->pos.data[k]);
        positions.push_back(p);
        EXPECT_EQ(c.Workers(), server ? 8 : 0);
    }
    EXPECT_EQ(positions[0], positions[1]);
}

}  // namespace
