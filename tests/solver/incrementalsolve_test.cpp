// The incremental solve on synthetic shots: a camera seeded with its true poses at two frames
// grows to every frame and tracker, matches the truth after a similarity fit, logs what it
// adds and stops when asked.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "base/dynarray.h"
#include "base/stopwatch.h"
#include "phases/passthruphase.h"
#include "scene/tables.h"
#include "solver/cranker.h"
#include "solver/incremental.h"
#include "solver/pointalign.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace {

constexpr int kSeedA = 20;
constexpr int kSeedB = 30;

struct IncrementalSolveTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    synthscene::Truth truth;
    std::unique_ptr<Cranker> c;

    // The shot, and a solve context on it whose camera holds its true poses at two frames.
    CrankObj& Seed(const synthscene::Spec& spec, int framesPerPass) {
        truth = synthscene::Build(scene, spec);
        scene.SetI(framesPerPass, tables::kObjects, truth.camera, objectattr::kMaxFramesPerPass);
        c = std::make_unique<Cranker>(&phase, &scene.solveStopRequest, &solvetest::Server(0));
        CrankObj& o = *c->problem.objects[truth.camera];
        o.SetWorldScale(spec.worldSize);
        for (int f : {kSeedA, kSeedB}) {
            o.SetPoseAt(f, truth.cameraPose[f]);
            o.SetCamValid(f, 1);
            o.lens->SetLensValid(f, 1);
        }
        return o;
    }

    std::vector<std::string> LinesFrom(const std::string& first) const {
        std::vector<std::string> out;
        bool on = false;
        for (const auto& l : c->report.logLines) {
            on = on || l == first;
            if (on) out.push_back(l);
        }
        return out;
    }
};

double AngleBetween(const double A[3][3], const double B[3][3]) {
    // trace(A B^T) = 1 + 2 cos(angle)
    double tr = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) tr += A[i][j] * B[i][j];
    return std::acos(std::clamp((tr - 1.0) / 2.0, -1.0, 1.0));
}

struct Tolerance {
    double sigma;
    double hpixLo, hpixHi;
    double position;  // share of the path length
    double degrees;
    double depth;  // share of the point's distance from the cameras
};

TEST_F(IncrementalSolveTest, TwoSeededFramesGrowToTheWholeShotAndMatchTheTruth) {
    const Tolerance cases[] = {
        {0.3, 0.34, 0.47, 0.005, 0.1, 0.005},
        {0.0, 0.0, 0.001, 1e-5, 1e-4, 1e-5},
    };
    for (const Tolerance& k : cases) {
        SCOPED_TRACE(k.sigma);
        synthscene::Spec spec;
        spec.sigma = k.sigma;
        spec.seed = 3;
        CrankObj& o = Seed(spec, 5);
        ASSERT_TRUE(IncrementalSolve(*c).Succeeded());

        for (int f = 0; f < o.nframe; ++f) EXPECT_TRUE(o.camValid[f]) << f;
        for (const auto& t : o.trackers) EXPECT_TRUE(t->valid) << t->name;
        EXPECT_GE(o.neterr, k.hpixLo);
        EXPECT_LE(o.neterr, k.hpixHi);

        // Similarity fit of the solved camera path and points onto the truth.
        DynArray<Vec3> solved, real;
        std::vector<Xform34> poses(o.nframe);
        for (int f = 0; f < o.nframe; ++f) {
            o.PoseAt(poses[f], f);
            solved.Push(poses[f].Translation());
            real.Push(truth.cameraPose[f].Translation());
        }
        std::vector<const synthscene::TrackTruth*> tracks;
        for (const auto& t : truth.tracks) {
            const TrackerEntry* e = c->problem.trackerIndex[t.tracker];
            ASSERT_NE(e, nullptr);
            solved.Push(Vec3{e->pos.data[0], e->pos.data[1], e->pos.data[2]});
            real.Push(t.point);
            tracks.push_back(&t);
        }
        DynArray<Vec3> a = solved, b = real;
        Vec3 ca, cb;
        Xform34 R;
        double s = 0.0;
        ASSERT_TRUE(AlignPointSets(a, b, ca, R, &s, cb));
        const auto map = [&](const Vec3& p) { return Vec3::Add(Vec3::Scale(R.MapDir(Vec3::Sub(p, ca)), s), cb); };
        double worstPos = 0.0, worstDeg = 0.0, worstDepth = 0.0;
        for (int f = 0; f < o.nframe; ++f) {
            worstPos = std::max(worstPos, Vec3::Sub(map(*solved.At(f)), *real.At(f)).Length());
            // Camera axes in the truth's world: the solved rotation followed by the fit's.
            double M[3][3] = {};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    for (int m = 0; m < 3; ++m) M[i][j] += poses[f].R[i][m] * R.R[m][j];
            worstDeg = std::max(worstDeg, AngleBetween(M, truth.cameraPose[f].R) * 180.0 / M_PI);
        }
        for (size_t i = 0; i < tracks.size(); ++i) {
            const synthscene::TrackTruth& t = *tracks[i];
            const Vec3 eye = truth.cameraPose[(t.first + t.last) / 2].Translation();
            const double err = Vec3::Sub(map(*solved.At(o.nframe + int(i))), t.point).Length();
            worstDepth = std::max(worstDepth, err / Vec3::Sub(t.point, eye).Length());
        }
        EXPECT_LE(worstPos, k.position * truth.pathLength);
        EXPECT_LE(worstDeg, k.degrees);
        EXPECT_LE(worstDepth, k.depth);
    }
}

TEST_F(IncrementalSolveTest, ATripodPanGrowsAlikeOnFarTrackers) {
    const Tolerance cases[] = {
        {0.3, 0.34, 0.47, 0.0, 0.1, 0.0},
        {0.0, 0.0, 0.001, 0.0, 1e-4, 0.0},
    };
    for (const Tolerance& k : cases) {
        SCOPED_TRACE(k.sigma);
        synthscene::Spec spec;
        spec.motion = synthscene::Motion::Tripod;
        spec.farFraction = 1.0;
        spec.sigma = k.sigma;
        spec.seed = 5;
        truth = synthscene::Build(scene, spec);
        scene.SetSolveMode(truth.camera, SolveMode::Tripod);
        scene.SetI(5, tables::kObjects, truth.camera, objectattr::kMaxFramesPerPass);
        c = std::make_unique<Cranker>(&phase, &scene.solveStopRequest, &solvetest::Server(0));
        CrankObj& o = *c->problem.objects[truth.camera];
        ASSERT_EQ(o.tripod, 1);
        o.SetWorldScale(spec.worldSize);
        for (int f : {kSeedA, kSeedB}) {
            o.SetPoseAt(f, truth.cameraPose[f]);
            o.SetCamValid(f, 1);
            o.lens->SetLensValid(f, 1);
        }
        ASSERT_TRUE(IncrementalSolve(*c).Succeeded());

        for (int f = 0; f < o.nframe; ++f) EXPECT_TRUE(o.camValid[f]) << f;
        for (const auto& t : o.trackers) EXPECT_TRUE(t->valid) << t->name;
        EXPECT_GE(o.neterr, k.hpixLo);
        EXPECT_LE(o.neterr, k.hpixHi);
        // A pan is known up to one turn of the whole: compare each frame's turn from a seed.
        Xform34 a0, f0;
        o.PoseAt(a0, kSeedA);
        const Xform34 t0 = truth.cameraPose[kSeedA].RotationOnly().Inverse();
        a0 = a0.RotationOnly().Inverse();
        double worstDeg = 0.0;
        for (int f = 0; f < o.nframe; ++f) {
            o.PoseAt(f0, f);
            const Xform34 solved = f0.RotationOnly().Compose(a0);
            const Xform34 real = truth.cameraPose[f].RotationOnly().Compose(t0);
            worstDeg = std::max(worstDeg, AngleBetween(solved.R, real.R) * 180.0 / M_PI);
        }
        EXPECT_LE(worstDeg, k.degrees);
    }
}

TEST_F(IncrementalSolveTest, ItsSummaryTotalsItsAdjustmentsAndNamesWhoStoppedIt) {
    synthscene::Spec spec;
    spec.sigma = 0.3;
    Seed(spec, 5);
    const SolveSummary done = IncrementalSolve(*c);
    ASSERT_TRUE(done.Succeeded()) << done.message;
    // Every adjustment's final line by hand: their iterations summed, the last one's error.
    int iterations = 0, adjustments = 0;
    std::string last;
    for (const auto& l : c->report.logLines) {
        int n = 0;
        if (std::sscanf(l.c_str(), "Optimization complete, %d iterations", &n) != 1) continue;
        iterations += n;
        ++adjustments;
        last = l;
    }
    ASSERT_GT(adjustments, 1);
    EXPECT_EQ(done.iterations, iterations);
    char rms[64];
    std::snprintf(rms, sizeof rms, "RMS error %.2f hpix", done.rms);
    EXPECT_NE(last.find(rms), std::string::npos) << last << " / " << rms;

    struct Case {
        int32_t word;
        SolveTermination kind;
    };
    for (const Case& k : {Case{2, SolveTermination::StoppedByUser}, Case{1, SolveTermination::StoppedByRun}}) {
        Seed(spec, 5);
        scene.solveStopRequest.store(k.word);
        const SolveSummary stopped = IncrementalSolve(*c);
        EXPECT_EQ(stopped.termination, k.kind) << k.word;
        EXPECT_EQ(stopped.iterations, 0);
        scene.solveStopRequest.store(0);
    }
}

TEST_F(IncrementalSolveTest, TheLogNamesWhatEachCycleAddsAndTheRefinePasses) {
    synthscene::Spec spec;
    spec.sigma = 0.3;
    CrankObj& o = Seed(spec, 5);
    ASSERT_TRUE(IncrementalSolve(*c).Succeeded());

    // Trackers come first on the two seeds, every one of the 40 in the end, and the first
    // frames follow the first seed forward, five a pass.
    StrBuf name;
    phase.GetObjectName(ObjIndex(truth.camera), name);
    const int off = scene.GetFrameNumberOffset(truth.shot);
    std::vector<std::string> adds;
    for (const auto& l : c->report.logLines)
        if (l.rfind("Adding ", 0) == 0) adds.push_back(l);
    ASSERT_GE(adds.size(), 2u);
    int trackers = 0;
    for (const auto& a : adds)
        if (a.size() > 9 && a.compare(a.size() - 9, 9, " trackers") == 0) trackers += std::atoi(a.c_str() + 7);
    EXPECT_EQ(trackers, 40);
    EXPECT_EQ(adds[0].compare(adds[0].size() - 9, 9, " trackers"), 0) << adds[0];
    EXPECT_EQ(adds[1], "Adding 5 frames:  " + std::string(name.CStr()) + " " + std::to_string(kSeedA + 1 + off) + "-" +
                           std::to_string(kSeedA + 5 + off));
    EXPECT_EQ(o.nframe, 60);

    // Refine passes end at the first that kept no step, or after three.
    const std::vector<std::string> tail = LinesFrom("Final refine passes:");
    ASSERT_FALSE(tail.empty());
    int runs = 0;
    bool ended = false;
    for (const auto& l : tail) {
        const size_t at = l.find("iterations (");
        if (l.rfind("Optimization complete", 0) != 0 || at == std::string::npos) continue;
        EXPECT_FALSE(ended) << "a run after one that kept nothing";
        ++runs;
        ended = std::atoi(l.c_str() + at + 12) == 0;
    }
    EXPECT_GE(runs, 1);
    EXPECT_LE(runs, 3);
    EXPECT_TRUE(ended || runs == 3);
    EXPECT_EQ(tail.back(), "Completed " + std::to_string(runs) + " refine passes");
}

TEST_F(IncrementalSolveTest, ASolvedSceneOnlyRefinesAndARefineModeReestablishesFirst) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        synthscene::Spec spec;
        spec.frames = kSeedB + 2;
        spec.trackers = 12;
        CrankObj& o = Seed(spec, 5);
        o.seed_mode = SolveMode(mode);
        for (int f = 0; f < o.nframe; ++f) {
            o.SetPoseAt(f, truth.cameraPose[f]);
            o.SetCamValid(f, 1);
            o.lens->SetLensValid(f, 1);
        }
        for (const auto& t : truth.tracks) {
            TrackerEntry& e = *c->problem.trackerIndex[t.tracker];
            e.pos.data[0] = t.point.x, e.pos.data[1] = t.point.y, e.pos.data[2] = t.point.z;
            e.valid = 1;
        }
        c->report.logLines.clear();
        ASSERT_TRUE(IncrementalSolve(*c).Succeeded());
        for (const auto& l : c->report.logLines) EXPECT_NE(l.rfind("Adding", 0), 0u) << l;
        ASSERT_FALSE(c->report.logLines.empty());
        EXPECT_EQ(c->report.logLines.front(), mode ? "Re-establishing previous solution" : "Final refine passes:");
        EXPECT_EQ(o.did_prerefine, mode);
        EXPECT_LT(o.neterr, 1e-3);
    }
}

// The clock read at a chosen point of the solve hands over to the test thread, which raises
// the user's stop word before the solve goes on.
std::mutex handMutex;
std::condition_variable handCv;
std::atomic<int> clockReads{0};
int handAt = 0;
bool handed = false, stopped = false;

int64_t HandOverClock() {
    if (++clockReads == handAt) {
        std::unique_lock<std::mutex> lock(handMutex);
        handed = true;
        handCv.notify_all();
        handCv.wait(lock, [] { return stopped; });
    }
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

TEST_F(IncrementalSolveTest, AStopFromAnotherThreadEndsItAtItsNextTest) {
    synthscene::Spec spec;
    spec.sigma = 0.3;
    CrankObj& o = Seed(spec, 5);
    clockReads = 0;
    // About a third of the way: each adjustment starts its own clock.
    handAt = 6;
    handed = stopped = false;
    Stopwatch::SetClock(HandOverClock, 1000000000);
    int result = -1;
    std::thread solve([&] {
        result = IncrementalSolve(*c).Succeeded() ? 1 : 0;
        // A solve that ended before the hand-over must not leave the test waiting.
        std::lock_guard<std::mutex> lock(handMutex);
        handed = true;
        handCv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(handMutex);
        handCv.wait(lock, [] { return handed; });
        scene.solveStopRequest.store(2);
        stopped = true;
        handCv.notify_all();
    }
    solve.join();
    Stopwatch::SetClock(nullptr, 0);
    EXPECT_EQ(result, 0);
    int solved = 0;
    for (int f = 0; f < o.nframe; ++f) solved += o.camValid[f];
    EXPECT_LT(solved, o.nframe);
    EXPECT_TRUE(LinesFrom("Final refine passes:").empty());

    // Raised before the start, nothing is adjusted or logged as added.
    c->report.logLines.clear();
    EXPECT_FALSE(IncrementalSolve(*c).Succeeded());
    for (const auto& l : c->report.logLines) EXPECT_EQ(l.find("Adding"), std::string::npos) << l;
}

TEST_F(IncrementalSolveTest, OneActivatedLinkSendsTheLoopBackToTheStrictestPass) {
    // Two cameras solved on every frame but frames 3 and 4 of the first, whose tracker X is
    // unsolved and linked to its twin on the second. Frame 3 sees 7 solved trackers and X,
    // frame 4 five and X. The link alone makes the first cycle's success; back at pass 0
    // (8 needed) frame 3 comes in alone, and only pass 1 (6 needed) takes frame 4 after it.
    synthscene::Spec spec;
    spec.frames = 8;
    spec.trackers = 12;
    spec.stereo = true;
    truth = synthscene::Build(scene, spec);
    std::vector<const synthscene::TrackTruth*> cam;
    for (const auto& t : truth.tracks)
        if (t.owner == synthscene::Owner::Camera) cam.push_back(&t);
    ASSERT_EQ(cam.size(), 12u);
    // The camera's trackers come first, each followed by its twin on the partner.
    const int x = cam[0]->tracker, twin = x + 1;
    for (const auto& t : truth.tracks) scene.SetLockTarget(t.tracker, -1);
    scene.SetLockTarget(x, twin);
    scene.SetI(10, tables::kObjects, truth.camera, objectattr::kMaxFramesPerPass);
    c = std::make_unique<Cranker>(&phase, &scene.solveStopRequest, &solvetest::Server(0));
    c->problem.enable_constraints = 1;
    for (int obj : {truth.camera, truth.partner}) {
        CrankObj& o = *c->problem.objects[obj];
        o.stereo = 0;
        o.otherEye = -1;
        o.lens->stereoLens = 0;
        o.lens->otherLens = -1;
        o.SetWorldScale(spec.worldSize);
        for (int f = 0; f < o.nframe; ++f) {
            o.SetPoseAt(f, (obj == truth.camera ? truth.cameraPose : truth.partnerPose)[f]);
            o.SetCamValid(f, 1);
            o.lens->SetLensValid(f, 1);
        }
    }
    for (const auto& t : truth.tracks) {
        TrackerEntry& e = *c->problem.trackerIndex[t.tracker];
        e.pos.data[0] = t.point.x, e.pos.data[1] = t.point.y, e.pos.data[2] = t.point.z;
        e.valid = 1;
    }
    CrankObj& o = *c->problem.objects[truth.camera];
    ASSERT_EQ(c->problem.trackerIndex[x]->link, c->problem.trackerIndex[twin]);
    c->problem.trackerIndex[x]->valid = 0;
    for (int f : {3, 4}) {
        o.SetCamValid(f, 0);
        o.lens->SetLensValid(f, 0);
    }
    for (size_t i = 8; i < 12; ++i) c->problem.trackerIndex[cam[i]->tracker]->observations[3].weight = 0.0f;
    for (size_t i = 6; i < 12; ++i) c->problem.trackerIndex[cam[i]->tracker]->observations[4].weight = 0.0f;
    ASSERT_TRUE(IncrementalSolve(*c).Succeeded());
    StrBuf name;
    phase.GetObjectName(ObjIndex(truth.camera), name);
    const int off = scene.GetFrameNumberOffset(truth.shot);
    std::vector<std::string> steps;
    for (const auto& l : c->report.logLines)
        if (l.rfind("Adding ", 0) == 0 || l.rfind("Activated ", 0) == 0) steps.push_back(l);
    const std::string frame = "Adding 1 frames:  " + std::string(name.CStr()) + " ";
    EXPECT_EQ(steps, (std::vector<std::string>{"Activated 1 links", frame + std::to_string(3 + off),
                                               frame + std::to_string(4 + off)}));
    EXPECT_TRUE(o.camValid[3] && o.camValid[4]);
}

}  // namespace
