#include "solver/bundlestep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/log.h"
#include "solver/bundleadjust.h"
#include "solver/bundlediagnostics.h"
#include "solver/bundlelayout.h"
#include "solver/bundlepartials.h"
#include "solver/partiallens.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/addressspace.h"
#include "tests/support/userfolder.h"

namespace {

using namespace solvetest;

// One camera on 6 frames seeing 12 points; no lock holds the gauge unless asked.
struct Scene {
    Context k;
    CrankObj* cam;
    explicit Scene(bool gauge, ParallelServer* server = nullptr) : k(server) {
        CrankLens& lens = AddLens(*k, 6);
        lens.lens_mode = LensMode::Known;
        cam = &AddObject(*k, lens);
        cam->name = "Camera01";
        cam->wld_scale = 10.0;
        for (int t = 0; t < 12; ++t) AddTracker(*cam, 0, 5);
        OrbitPoses(*cam, 10.0);
        ScatterPoints(*cam, 2.0, 3);
        ProjectSamples(*k, *cam, 0.0, 1);
        if (gauge) {
            LockPath(*cam, 0x3f, 0.0);
            cam->pathZap.assign(6, 0);
            cam->pathZap[0] = 0x3f;
            cam->pathZap[5] = 0x07;
            k->problem.enable_constraints = 1;
        }
        Perturb(*cam, 0.01, 2);
        k->options.nominal_blocksize = 0;
        k->adjustClock.Start();
        BundleLayout(*k);
    }
    std::vector<std::string> Log() { return k->report.logLines; }
};

TEST(BundleStep, FailedFactorisationsFollowTheTroubleMode) {
    const struct {
        double delay;
        int mode;
        StepCode code;
        const char* text;
    } cases[] = {
        {10.0, 0, StepCode::Failed, "Warning: not a crisp solution, using safer algorithm"},
        {0.0, 0, StepCode::Fatal, "Not a crisp solution, stopping the solve for examination and repair."},
        {0.0, 1, StepCode::Advance, "Warning: not a crisp solution, advancing to next step and hoping for the best."},
        {0.0, 2, StepCode::Failed, "Warning: not a crisp solution, using safer algorithm"},
    };
    for (const auto& t : cases) {
        Scene s(false);
        s.k->options.troubleDelay = t.delay;
        s.k->options.troubleMode = t.mode;
        s.k->report.logLines = {"previous line"};
        EXPECT_EQ(BundleStep(*s.k), t.code) << t.mode;
        // The leading carriage return replaced the last line; an empty line follows.
        EXPECT_EQ(s.Log(), (std::vector<std::string>{t.text, ""})) << t.mode;
        EXPECT_EQ(s.k.stop.load(), 0);
    }
}

TEST(BundleStep, StopNonFiniteAndConvergedOutcomes) {
    {
        Scene s(true);
        s.k.stop = 1;
        EXPECT_EQ(BundleStep(*s.k), StepCode::Stopped);
    }
    {
        Scene s(true);
        s.cam->trackers[4]->observations[2].x = NAN;
        EXPECT_EQ(BundleStep(*s.k), StepCode::Fatal);
        EXPECT_EQ(s.Log().back(), "");
        EXPECT_EQ(s.Log()[s.Log().size() - 2].rfind("Infinity/NaN encountered(", 0), 0u);
    }
    {
        // Without blocking or workers the SVD path (trouble mode 3) solves the same step.
        Scene a(true), b(true);
        b.k->latch_SVD = 1;
        a.k->damping.stepFraction = b.k->damping.stepFraction = 1.0;
        ASSERT_EQ(BundleStep(*a.k), StepCode::Applied);
        ASSERT_EQ(BundleStep(*b.k), StepCode::Applied);
        for (int t = 0; t < 12; ++t)
            for (int q = 0; q < 3; ++q)
                EXPECT_NEAR(a.cam->trackers[t]->pos.data[q], b.cam->trackers[t]->pos.data[q], 1e-8);
        // Repeated full steps reach the fixed point: converged once the update is below minUpdate.
        StepCode code = StepCode::Applied;
        for (int i = 0; i < 60 && code == StepCode::Applied; ++i) code = BundleStep(*a.k);
        EXPECT_EQ(code, StepCode::Converged);
        EXPECT_LT(a.k->maxStep, a.k->options.minUpdate);
    }
}

// With damping on, the step solves (N + lambda diag(N)) x = g over the whole system: the block
// rows and the reduced rows. N and g are built undamped from the same start, and the step's
// update must satisfy both sets of rows. No lock holds the gauge; the damping makes it solvable.
TEST(BundleStep, DampingScalesTheDiagonalOfEveryBlockAndOfTheReducedMatrix) {
    const double lambda = 0.5;
    Scene a(false), b(false);
    a.k->damping.lmLambda = lambda;
    a.k->damping.stepFraction = 1.0;
    ASSERT_EQ(BundleStep(*a.k), StepCode::Applied);
    Cranker& n = *b.k;
    ZeroBundle(n.normal, n.control);
    MakePartiaLens(*n.problem.lenses[0]);
    BundlePartialsSerial(n.problem, n.normal);
    FreePartiaLens(*n.problem.lenses[0]);
    const double* y = a.k->normal.matY.data;
    auto damp = [&](int i, int j) { return i == j ? 1.0 + lambda : 1.0; };
    auto expect = [](double lhs, double rhs, const char* what, int row) {
        EXPECT_NEAR(lhs, rhs, 1e-9 * std::max(1.0, std::fabs(rhs))) << what << " row " << row;
    };
    std::vector<double> reduced(size_t(n.normal.tBcol), 0.0);
    for (int bl = 0; bl < n.normal.nblk; ++bl) {
        const DMatrix &U = n.normal.blkU[bl], &W = n.normal.blkW[bl], &V = n.normal.blkV[bl];
        const double* x = a.k->normal.blkX[bl].data;
        for (int i = 0; i < U.rows; ++i) {
            double lhs = 0.0;
            for (int j = 0; j < U.cols; ++j) lhs += damp(i, j) * U.data[i * U.cols + j] * x[j];
            for (int j = 0; j < W.cols; ++j) {
                lhs += W.data[i * W.cols + j] * y[n.normal.blkCol0[bl] + j];
                reduced[size_t(n.normal.blkCol0[bl] + j)] += W.data[i * W.cols + j] * x[i];
            }
            for (int j = 0; j < V.cols; ++j) {
                lhs += V.data[i * V.cols + j] * y[n.normal.colL + j];
                reduced[size_t(n.normal.colL + j)] += V.data[i * V.cols + j] * x[i];
            }
            expect(lhs, n.normal.blkE[bl].data[i], "block", i);
        }
    }
    const int64_t m = n.normal.tBcol;
    for (int i = 0; i < m; ++i) {
        double lhs = reduced[size_t(i)];
        for (int j = 0; j < m; ++j) lhs += damp(i, j) * n.normal.matS.data[std::max(i, j) * m + std::min(i, j)] * y[j];
        expect(lhs, n.normal.vecG.data[i], "reduced", i);
    }
}

// Convergence needs a largest update strictly below minUpdate.
TEST(BundleStep, ALargestUpdateOfExactlyMinUpdateHasNotConverged) {
    Scene s(true);
    s.k->damping.stepFraction = 1.0;
    s.k->problem.SaveLenses();
    ASSERT_EQ(BundleStep(*s.k), StepCode::Applied);
    const double m = s.k->maxStep;
    s.k->problem.RestoreLenses();
    s.k->options.minUpdate = m;
    EXPECT_EQ(BundleStep(*s.k), StepCode::Applied);
    s.k->problem.RestoreLenses();
    s.k->options.minUpdate = std::nextafter(m, 1.0);
    EXPECT_EQ(BundleStep(*s.k), StepCode::Converged);
}

TEST(BundleStep, FailedSvdEndsTheSolve) {
    {
        // On the SVD path a NaN position (a NaN in matS, not only in vecG) fails the
        // decomposition before the update checks.
        Scene s(true);
        s.k->latch_SVD = 1;
        s.k->report.logLines = {"previous line"};
        s.cam->trackers[4]->pos.data[0] = NAN;
        EXPECT_EQ(BundleStep(*s.k), StepCode::Fatal);
        EXPECT_EQ(s.Log(), (std::vector<std::string>{"*** Solution has deteriorated, impossible to continue",
                                                     "Check for moving trackers, choose better Begin/End frames",
                                                     "or set up a direction hint, on the Solve panel", ""}));
        EXPECT_EQ(s.k.stop.load(), 1);
    }
}

TEST(BundleStep, FailedAllocationEndsTheStep) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators end the process on a refused allocation";
#else
    {
        // 1100 trackers: the factor's copy of matS (3300 x 3300, 87 MB, more than the heap
        // keeps free) is refused once the address space may grow by 4 MB only.
        Context k;
        CrankLens& lens = AddLens(*k, 6);
        lens.lens_mode = LensMode::Known;
        CrankObj& cam = AddObject(*k, lens);
        cam.wld_scale = 10.0;
        for (int t = 0; t < 1100; ++t) AddTracker(cam, 0, 5);
        OrbitPoses(cam, 10.0);
        ScatterPoints(cam, 2.0, 3);
        ProjectSamples(*k, cam, 0.0, 1);
        LockPath(cam, 0x3f, 0.0);
        cam.pathZap.assign(6, 0);
        cam.pathZap[0] = 0x3f;
        cam.pathZap[5] = 0x07;
        k->problem.enable_constraints = 1;
        k->options.nominal_blocksize = 0;
        // Eliminating the points would solve this one in a small system.
        k->options.elimination = 1;
        BundleLayout(*k);
        ASSERT_EQ(k->normal.tBcol, 3300);
        k->report.logLines = {"previous line"};
        StepCode code;
        {
            AddressSpaceLimit limit(4 << 20);
            code = BundleStep(*k);
        }
        EXPECT_EQ(code, StepCode::Fatal);
        EXPECT_EQ(k->report.logLines,
                  (std::vector<std::string>{
                      "*** Marginal solution requires an algorithm that can't handle this problem size", ""}));
        EXPECT_EQ(k.stop.load(), 1);
    }
#endif
}

TEST(BundleAdjust, DampingSequences) {
    Context k;
    Cranker& c = *k;
    c.damping.stepFraction = 0.3;
    // A rise of more than half quarters the fraction: below 1/8, damping goes on with full steps.
    EXPECT_TRUE(c.damping.StepRejected(0.6));
    EXPECT_EQ(c.damping.computeLambda, 1);
    EXPECT_EQ(c.damping.stepFraction, 1.0);
    // Two smaller rises: 0.3, 0.15, then 0.075 switches damping on.
    c.damping.computeLambda = 0;
    c.damping.stepFraction = 0.3;
    EXPECT_TRUE(c.damping.StepRejected(0.5));
    EXPECT_DOUBLE_EQ(c.damping.stepFraction, 0.15);
    EXPECT_EQ(c.damping.computeLambda, 0);
    EXPECT_TRUE(c.damping.StepRejected(0.1));
    EXPECT_EQ(c.damping.computeLambda, 1);
    EXPECT_EQ(c.damping.badRun, 3);
    // Damped: lambda grows tenfold to the cap; a rejection at the cap ends the call.
    c.damping.lmLambda = c.options.damping.lmLambdaStart;
    std::vector<double> lambdas;
    while (c.damping.StepRejected(0.1)) lambdas.push_back(c.damping.lmLambda);
    EXPECT_EQ(lambdas.size(), 8u);
    EXPECT_DOUBLE_EQ(lambdas.front(), 1e-5);
    EXPECT_EQ(lambdas.back(), 100.0);
    EXPECT_FALSE(c.damping.StepInvalid());
    // Kept steps divide lambda by 10^(1/6): six of them by 10.
    for (int i = 0; i < 6; ++i) c.damping.StepAccepted(0.1);
    EXPECT_NEAR(c.damping.lmLambda, 10.0, 1e-12);
    // Undamped: a good gain raises the fraction to 0.9, six kept steps in a row double it up to 1.
    c.damping.lmLambda = 0.0;
    c.damping.stepFraction = 0.3;
    c.damping.goodRun = 0;
    c.damping.StepAccepted(0.28);
    EXPECT_DOUBLE_EQ(c.damping.stepFraction, 0.9);
    for (int i = 0; i < 5; ++i) c.damping.StepAccepted(0.0);
    EXPECT_EQ(c.damping.stepFraction, 1.0);
    EXPECT_EQ(c.damping.goodRun, 0);
    // Trouble while undamped switches damping on with full steps.
    c.damping.stepFraction = 0.3;
    EXPECT_TRUE(c.damping.StepInvalid());
    EXPECT_EQ(c.damping.computeLambda, 1);
    EXPECT_EQ(c.damping.stepFraction, 1.0);
}

class BundleDiagnosticsTest : public UserFolderTest {
protected:
    std::vector<std::string> LogTexts() {
        GetLoggia().Stop();
        std::ifstream in(dir / "Quarvelin.log");
        std::vector<std::string> texts;
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find("[INFO] ");
            if (at != std::string::npos) texts.push_back(line.substr(at + 7));
        }
        return texts;
    }
};

TEST_F(BundleDiagnosticsTest, TimingLinesGoToTheTimingFile) {
    Scene s(true);
    s.k->report.want_timing = 1;
    s.k->damping.stepFraction = 1.0;
    ASSERT_EQ(BundleStep(*s.k), StepCode::Applied);
    ASSERT_EQ(BundleStep(*s.k), StepCode::Applied);
    std::fflush(s.k->report.timingFile);
    std::ifstream in(dir / "timing.txt");
    std::string header, first, second, extra;
    std::getline(in, header);
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_FALSE(std::getline(in, extra));
    EXPECT_EQ(header, "NBlk\tcolL\ttBcol\ttLcol\tZerBun\tPartls\tReduce\tCholes\tBakSub\tUpdate");
    // "%.0f" for whole values, "%.3f" below 1, else "%.1f".
    auto formatted = [](const std::string& v) {
        const size_t dot = v.find('.');
        if (v.empty() || v.find_first_not_of("0123456789.") != std::string::npos) return false;
        if (dot == std::string::npos) return true;
        const size_t decimals = v.size() - dot - 1;
        return v.rfind("0.", 0) == 0 ? decimals == 3 : decimals == 1;
    };
    for (const std::string& line : {first, second}) {
        std::istringstream fields(line);
        std::string f;
        std::vector<std::string> all;
        while (std::getline(fields, f, '\t')) all.push_back(f);
        ASSERT_EQ(all.size(), 10u) << line;
        EXPECT_EQ(all[0], "6");
        EXPECT_EQ(all[1], "36");
        EXPECT_EQ(all[2], "36");
        EXPECT_EQ(all[3], "0");
        for (const std::string& v : all) EXPECT_TRUE(formatted(v)) << v;
    }
}

TEST_F(BundleDiagnosticsTest, NonFiniteUpdatesAreReportedWhereTheySit) {
    Scene s(true);
    Cranker& c = *s.k;
    s.cam->name = "Cam";
    c.normal.matY.Zero();
    c.normal.matY.data[4] = NAN;
    for (int i = 0; i < c.normal.nblk; ++i) c.normal.blkX[i].Zero();
    c.normal.blkX[2].data[1] = INFINITY;
    c.normal.blkX[2].data[4] = NAN;
    s.cam->trackers[1]->pos.data[2] = NAN;
    s.cam->trackers[1]->savePos.Zero();
    s.cam->trackers[1]->name = "T2";
    BundleReportNaNs(c.problem, c.normal, c.damping, "matY");
    const std::vector<std::string> log = LogTexts();
    const std::vector<std::string> expected = {
        "NaNs/Infinities detected: matY",
        "computeLambda 0 lmLambda 0",
        "matY update !FINITE for trk idx 1 pCol 3 : 0 nan 0",
        "blkX update !FINITE for blk 2 row (of 6): 1 4",
        "HuntNaNs Cam, 6 frames active, 12 trackers (0 remain), wld_scl 10",
    };
    ASSERT_GE(log.size(), 6u);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log[log.size() - 6 + i], expected[i]);
    EXPECT_EQ(log.back().rfind("!FINITE trk 1 T2 pCol 3 pos ", 0), 0u) << log.back();
    EXPECT_NE(log.back().find(",nan save 0,0,0 livecnt 6 isFar 0 valid 1"), std::string::npos) << log.back();
}

}  // namespace
