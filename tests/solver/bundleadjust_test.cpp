#include "solver/bundleadjust.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "solver/bundlelayout.h"
#include "solver/bundlereports.h"
#include "solver/bundlestep.h"
#include "solver/netrms.h"
#include "solver/pathextent.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/startedcore.h"

namespace {

using namespace solvetest;

// One camera on 40 frames orbiting 80 points; frame 0's pose and frame 39's position are held
// hard so that the solution is unique. The start is the truth perturbed by 3 %.
struct OrbitScene {
    Context k;
    CrankObj* cam = nullptr;
    std::vector<std::vector<double>> truePoints;
    std::vector<std::vector<double>> truePositions;

    explicit OrbitScene(ParallelServer* server, int blocking = 48, double noise = 0.0) : k(server) {
        CrankLens& lens = AddLens(*k, 40);
        lens.lens_mode = LensMode::Known;
        lens.gscl = 1.5;
        cam = &AddObject(*k, lens);
        cam->name = "Camera01";
        // The world size: points farther than ten of it from the path would run away.
        cam->wld_scale = 10.0;
        for (int t = 0; t < 80; ++t) AddTracker(*cam, 0, 39);
        OrbitPoses(*cam, 10.0);
        ScatterPoints(*cam, 2.0, 7);
        ProjectSamples(*k, *cam, noise, 3);
        for (auto& t : cam->trackers) truePoints.push_back({t->pos.data[0], t->pos.data[1], t->pos.data[2]});
        for (auto& p : cam->Pc) truePositions.push_back({p.data[0], p.data[1], p.data[2]});
        // Hard locks: the whole pose at frame 0, the position at frame 39.
        LockPath(*cam, 0x3f, 0.0);
        cam->pathZap.assign(40, 0);
        cam->pathZap[0] = 0x3f;
        cam->pathZap[39] = 0x07;
        k->problem.enable_constraints = 1;
        k->options.nominal_blocksize = blocking;
        k->options.maxIterations = 200;
        Perturb(*cam, 0.03, 19);
        cam->Pc[0].data[0] = truePositions[0][0], cam->Pc[0].data[1] = truePositions[0][1];
        cam->Pc[0].data[2] = truePositions[0][2];
        for (int k3 = 0; k3 < 3; ++k3) cam->Pc[39].data[k3] = truePositions[39][k3];
    }

    double WorstPointError() const {
        double worst = 0.0;
        for (size_t t = 0; t < truePoints.size(); ++t)
            for (int a = 0; a < 3; ++a)
                worst = std::max(worst, std::fabs(cam->trackers[t]->pos.data[a] - truePoints[t][a]));
        return worst;
    }
};

TEST(BundleAdjust, ConvergesToTheSyntheticTruthSeriallyAndOnWorkers) {
    std::vector<std::vector<double>> results;
    const struct { int workers, blocking; } runs[] = {{0, 48}, {3, 0}, {3, 48}, {8, 48}, {1, 0}};
    for (const auto& run : runs) {
        OrbitScene s(run.workers ? &Server(run.workers) : nullptr, run.blocking);
        EXPECT_TRUE(BundleAdjust(*s.k).Succeeded()) << run.workers;
        EXPECT_EQ(s.k->normal.reduce_block, run.blocking) << run.workers;
        EXPECT_LT(s.WorstPointError(), 1e-6) << run.workers << " " << run.blocking;
        EXPECT_LT(s.cam->neterr, 1e-4);
        std::vector<double> flat;
        for (auto& t : s.cam->trackers)
            for (int a = 0; a < 3; ++a) flat.push_back(t->pos.data[a]);
        for (auto& p : s.cam->Pc)
            for (int a = 0; a < 3; ++a) flat.push_back(p.data[a]);
        results.push_back(flat);
        ASSERT_FALSE(s.k->report.logLines.empty());
        EXPECT_EQ(s.k->report.logLines.front(),
                  "Beginning optimization: 1/0 objs, 40/0 frms, 80/0 pts active/remaining.");
        EXPECT_EQ(s.k->report.logLines.back().rfind("Optimization complete, ", 0), 0u) << s.k->report.logLines.back();
    }
    for (size_t r = 1; r < results.size(); ++r)
        for (size_t i = 0; i < results[0].size(); ++i)
            ASSERT_NEAR(results[r][i], results[0][i], 1e-9 * std::max(1.0, std::fabs(results[0][i]))) << r << " " << i;
}

TEST(BundleAdjust, CoreStartedServerGivesTheSerialSolve) {
    // No server argument: the solve runs on the process's server once the core has started it.
    auto solve = [] {
        OrbitScene s(nullptr);
        EXPECT_TRUE(BundleAdjust(*s.k).Succeeded());
        std::vector<double> flat;
        for (auto& t : s.cam->trackers) flat.insert(flat.end(), t->pos.data, t->pos.data + 3);
        for (auto& p : s.cam->Pc) flat.insert(flat.end(), p.data, p.data + 3);
        return flat;
    };
    std::vector<double> serial;
    InStartedCore(
        3, [&] { serial = solve(); },
        [&] {
            ASSERT_EQ(serial.size(), 3u * (80 + 40));
            const std::vector<double> shared = solve();
            ASSERT_EQ(shared.size(), serial.size());
            // The workers' partial sums meet in another order: equal to rounding.
            for (size_t i = 0; i < serial.size(); ++i)
                ASSERT_NEAR(shared[i], serial[i], 1e-9 * std::max(1.0, std::fabs(serial[i]))) << i;
        });
}

TEST(BundleAdjust, IterationCapAndErrorLimitTurnSuccessIntoFailure) {
    {
        OrbitScene s(nullptr);
        s.k->options.maxIterations = 0;
        s.k->options.stopOnIterations = 1;
        EXPECT_FALSE(BundleAdjust(*s.k).Succeeded());
        EXPECT_EQ(s.k.stop.load(), 1);
        const std::vector<std::string>& log = s.k->report.logLines;
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log.back(), "Reached the maximum iteration count, stopping for artist intervention.");
        EXPECT_EQ(log[log.size() - 2].rfind("Optimization complete, 0 iterations (0\u2193), RMS error ", 0), 0u)
            << log[log.size() - 2];
        EXPECT_EQ(s.k->report.bundle_iterations, 0);
    }
    {
        OrbitScene s(nullptr, 48, 0.01);
        s.k->options.stopOnHPix = 0.5;
        EXPECT_FALSE(BundleAdjust(*s.k).Succeeded());
        bool found = false;
        for (const std::string& line : s.k->report.logLines)
            found |= line.find("Camera01: Error of ") == 0 &&
                     line.find(" exceeds 0.5 hpix error limit, stopping solve for artist intervention.") !=
                         std::string::npos;
        EXPECT_TRUE(found);
    }
}

TEST(BundleAdjust, ItsSummarySaysHowItEndedWithTheFiguresOfItsLastLogLine) {
    struct Case {
        const char* what;
        int maxIterations, stopOnIterations;
        int32_t stopBefore;
        SolveTermination kind;
        const char* message;  // null: not checked
    } cases[] = {
        {"converged", 200, 0, 0, SolveTermination::Converged, nullptr},
        {"at the limit", 2, 0, 0, SolveTermination::IterationLimit, "Reached the maximum iteration count."},
        {"stopped at the limit", 2, 1, 0, SolveTermination::StoppedByRun,
         "Reached the maximum iteration count, stopping for artist intervention."},
        {"the user's stop", 200, 0, 2, SolveTermination::StoppedByUser, "Stopped at the user's request."},
        {"the run's stop", 200, 0, 1, SolveTermination::StoppedByRun, "Stopped by the solve."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrbitScene s(nullptr);
        s.k->options.maxIterations = c.maxIterations;
        s.k->options.stopOnIterations = c.stopOnIterations;
        s.k.stop.store(c.stopBefore);
        const SolveSummary r = BundleAdjust(*s.k);
        EXPECT_EQ(r.termination, c.kind);
        EXPECT_EQ(r.Succeeded(), c.kind == SolveTermination::Converged || c.kind == SolveTermination::IterationLimit);
        if (c.message) {
            EXPECT_EQ(r.message, c.message);
        }
        EXPECT_EQ(s.k->report.adjustment.termination, r.termination);
        // The last "Optimization complete" line by hand.
        const std::string* last = nullptr;
        for (const std::string& l : s.k->report.logLines)
            if (l.rfind("Optimization complete, ", 0) == 0) last = &l;
        ASSERT_NE(last, nullptr);
        int n = -1;
        ASSERT_EQ(std::sscanf(last->c_str(), "Optimization complete, %d iterations", &n), 1);
        EXPECT_EQ(r.iterations, n);
        char rms[64];
        std::snprintf(rms, sizeof rms, "RMS error %.2f hpix", r.rms);
        EXPECT_NE(last->find(rms), std::string::npos) << *last << " / " << rms;
        // The limit's iterations, or none after a stop raised before.
        EXPECT_EQ(n, c.kind == SolveTermination::IterationLimit ? 2 : c.stopBefore ? 0 : n);
    }
}

TEST(BundleAdjust, AStopRaisedFromAnotherThreadEndsTheCall) {
    OrbitScene s(&Server(3));
    s.k->options.minImprovement = -1.0;  // never converged by gain
    s.k->options.minUpdate = -1.0;
    s.k->options.maxIterations = 1000000;
    s.k->options.damping.lmLambdaUp = 1.0;  // nor by damping that reaches its limit once the truth is found
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.k.stop.store(1, std::memory_order_relaxed);
    });
    EXPECT_FALSE(BundleAdjust(*s.k).Succeeded());
    stopper.join();
    EXPECT_LT(s.k->report.bundle_iterations, 1000000);
}

// Called outside the incremental solve, the trouble clock runs from the context's making: a
// first factorisation that fails (nothing holds the gauge) falls back to damping within the
// first seconds instead of stopping the solve.
TEST(BundleAdjust, AFailedFirstFactorisationFallsBackOnADirectCall) {
    Context k;
    CrankLens& lens = AddLens(*k, 6);
    lens.lens_mode = LensMode::Known;
    CrankObj& cam = AddObject(*k, lens);
    cam.name = "Camera01";
    cam.wld_scale = 10.0;
    for (int t = 0; t < 12; ++t) AddTracker(cam, 0, 5);
    OrbitPoses(cam, 10.0);
    ScatterPoints(cam, 2.0, 3);
    ProjectSamples(*k, cam, 0.0, 1);
    Perturb(cam, 0.01, 2);
    // Solved by geometric tracking: no automatic temporary constraints hold the gauge either.
    cam.seed_mode = SolveMode::VorlTrack;
    k->options.nominal_blocksize = 0;  // the serial Cholesky, whose failure is handled by the trouble mode
    ASSERT_EQ(k->options.troubleMode, 0);
    EXPECT_TRUE(BundleAdjust(*k).Succeeded());
    EXPECT_EQ(k.stop.load(), 0);
    // The failed step switched damping on, and damped steps were kept.
    EXPECT_GT(k->damping.lmLambda, 0.0);
    EXPECT_GT(k->report.totalAccepted, 0);
}

TEST(BundleStep, ALargestUpdateOfExactlyMaxUpdateIsApplied) {
    OrbitScene s(nullptr);
    BundleLayout(*s.k);
    s.k->damping.stepFraction = 1.0;
    // Measure the step's largest update, then set the limit to it: applied; just below: refused.
    s.k->problem.SaveLenses();
    ASSERT_EQ(BundleStep(*s.k), StepCode::Applied);
    const double m = s.k->maxStep;
    s.k->problem.RestoreLenses();
    s.k->options.maxUpdate = m;
    EXPECT_EQ(BundleStep(*s.k), StepCode::Applied);
    s.k->problem.RestoreLenses();
    s.k->options.maxUpdate = std::nextafter(m, 0.0);
    s.k->report.logLines.clear();
    EXPECT_EQ(BundleStep(*s.k), StepCode::LargeUpdate);
    EXPECT_EQ(s.k->report.logLines,
              (std::vector<std::string>{"Large update encountered, mitigating (trackers should be far?)", ""}));
}

}  // namespace

namespace {

TEST(BundleAdjust, RunawaysSkipObjectsWithoutValidFramesAndConvertFarPoints) {
    Context k;
    CrankLens& lens = AddLens(*k, 5);
    CrankObj& idle = AddObject(*k, lens);
    idle.camValid.assign(5, 0);
    idle.anyCamValid = 0;
    AddTracker(idle, 0, 4).pos.data[0] = 1e6;
    CrankObj& cam = AddObject(*k, lens);
    OrbitPoses(cam, 10.0);
    TrackerEntry& near = AddTracker(cam, 0, 4);
    TrackerEntry& far = AddTracker(cam, 0, 4);
    TrackerEntry& golden = AddTracker(cam, 0, 4);
    far.pos.data[2] = -50.0;
    golden.pos.data[2] = -50.0;
    golden.golden = 1;
    EXPECT_EQ(FindRunaways(k->problem, k->report), 1);
    EXPECT_EQ(idle.trackers[0]->valid, 1);
    EXPECT_EQ(idle.trackers[0]->isFar, 0);
    EXPECT_EQ(near.isFar, 0);
    EXPECT_EQ(far.isFar, 1);
    EXPECT_FLOAT_EQ(far.observations[0].weight, 0.25f);
    EXPECT_NEAR(std::hypot(far.pos.data[0], far.pos.data[1], far.pos.data[2]), cam.wld_scale, 1e-12);
    EXPECT_EQ(golden.isFar, 0);
    // Behind the camera at its sample frame: out of the solve.
    near.sampleFrame = 2;
    near.pos = cam.Pc[2];
    near.pos.data[2] += 1.0;
    EXPECT_EQ(FindRunaways(k->problem, k->report), 1);
    EXPECT_EQ(near.valid, 0);
    EXPECT_EQ(near.disable, 1);
}

// The path box spans only the valid frames: an invalid frame far off neither widens it nor
// moves its centre; no valid frame gives no box.
TEST(BundleAdjust, CameraPathExtentSpansTheValidFrames) {
    Context k;
    CrankLens& lens = AddLens(*k, 4);
    CrankObj& cam = AddObject(*k, lens);
    const double P[4][3] = {{1, 2, 3}, {-3, 2.5, 3}, {1000, -1000, 1000}, {1, 0, 4}};
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 3; ++i) cam.Pc[f].data[i] = P[f][i];
    cam.camValid[2] = 0;
    PathExtent path;
    ASSERT_TRUE(CameraPathExtent(cam, path));
    EXPECT_EQ(path.extent, 4.0);  // x from -3 to 1; y spans 2.5, z 1
    EXPECT_EQ(path.centre[0], -1.0);
    EXPECT_EQ(path.centre[1], 1.25);
    EXPECT_EQ(path.centre[2], 3.5);
    cam.camValid.assign(4, 0);
    cam.camValid[3] = 1;
    ASSERT_TRUE(CameraPathExtent(cam, path));
    EXPECT_EQ(path.extent, 0.0);
    EXPECT_EQ(path.centre[2], 4.0);
    cam.camValid.assign(4, 0);
    path.extent = 7.0;
    EXPECT_FALSE(CameraPathExtent(cam, path));
    EXPECT_EQ(path.extent, 7.0);
}

// A point far outside the camera path, by the camera's far-conversion setting: "Convert to
// Far", "Never convert to Far", "Make ZWT", "Disable it".
TEST(BundleAdjust, RunawaysFollowTheFarConversionSetting) {
    const struct {
        int mode, count, valid, disable, isFar;
    } cases[] = {{0, 1, 1, 0, 1}, {1, 0, 1, 0, 0}, {2, 1, 0, 1, 0}, {3, 1, 0, 1, 0}};
    for (const auto& m : cases) {
        Context k;
        CrankLens& lens = AddLens(*k, 5);
        CrankObj& cam = AddObject(*k, lens);
        OrbitPoses(cam, 10.0);
        cam.no_far_convert = m.mode;
        TrackerEntry& t = AddTracker(cam, 0, 4);
        t.pos.data[2] = -50.0;
        EXPECT_EQ(FindRunaways(k->problem, k->report), m.count) << m.mode;
        EXPECT_EQ(t.valid, m.valid) << m.mode;
        EXPECT_EQ(t.disable, m.disable) << m.mode;
        EXPECT_EQ(t.isFar, m.isFar) << m.mode;
    }
}

TEST(BundleReports, EmptyTotalsCountZeroInTheProgress) {
    Context k;
    CrankLens& lens = AddLens(*k, 3);
    AddObject(*k, lens);
    BundleLayout(*k);
    BundleBeginReport(k->problem, k->report);
    EXPECT_EQ(k->report.logLines.back(), "Beginning optimization: 0/1 objs, 3/0 frms, 0/0 pts active/remaining.");
    EXPECT_EQ(k->report.progressBar, 66);
    EXPECT_FLOAT_EQ(k->report.progressFraction, 0.66f);
    Context none;
    BundleBeginReport(none->problem, none->report);
    EXPECT_EQ(none->report.progressBar, 0);
    EXPECT_EQ(none->report.progressFraction, 0.0f);
    // No active camera: no progress line.
    BundleProgress(none->problem, none->report, 3, ProgressLine::Update, 0, 0);
    EXPECT_EQ(none->report.logLines.size(), 1u);
}

}  // namespace
