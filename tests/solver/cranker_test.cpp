/*
 * Checks the records and helpers a solve relies on by calling them directly on small hand-built
 * data and comparing with numbers worked out beforehand. Nothing here runs a solve. Where state is
 * carried between calls, as in keyed parameters, saved lenses and the log, a test sets it, changes
 * it and reads it back, so the order of its statements is part of what it checks.
 */
#include "solver/cranker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/xform34.h"
#include "scene/quai.h"
#include "tests/solver/solvecontext.h"

namespace {

TEST(CrankRecords, TrackerEntriesRunByTheMiddleOfTheirFrames) {
    // In the first case the middles are 2 and 4, so a runs first. When both middles are 3, the
    // range 1 to 5 goes before 2 to 4, and equal ranges compare as 0.
    const struct {
        int a0, a1, b0, b1, expected;
    } cases[] = {
        {0, 4, 2, 6, -1}, {2, 6, 0, 4, 1}, {1, 5, 2, 4, -1}, {2, 4, 1, 5, 1}, {1, 5, 1, 5, 0},
    };
    for (const auto& k : cases) {
        TrackerEntry a, b;
        a.fFirst = k.a0, a.fLast = k.a1, b.fFirst = k.b0, b.fLast = k.b1;
        EXPECT_EQ(CompareTrackerEntries(a, b), k.expected) << k.a0 << k.a1 << k.b0 << k.b1;
    }
}

TEST(CrankRecords, KeyedParametersInterpolateAndNumberTheirValidKeys) {
    LensParam p;
    p.advmode = ParamMode::Keys;
    p.keys = {LensParamKey{1.0, 1.0, 10, 1, -1, 0}, LensParamKey{3.0, 3.0, 20, 0, -1, 0},
              LensParamKey{5.0, 5.0, 30, 1, -1, 0}};
    // Each pair is a key index and the fraction of the way to the next key: frame 3 is 3 + 0.25 *
    // (5 - 3) = 3.5. The last frame names the last key with fraction 0, so it needs no key after
    // it.
    p.tween = {{0, 0.0}, {0, 0.5}, {1, 0.0}, {1, 0.25}, {2, 0.0}};
    const double values[5] = {1.0, 2.0, 3.0, 3.5, 5.0};
    for (int f = 0; f < 5; ++f) EXPECT_DOUBLE_EQ(p.ValueAt(f), values[f]) << f;
    // The valid keys 0 and 2 take columns 4 and 5, and the returned 6 is the next free column.
    EXPECT_EQ(p.AssignColumns(4), 6);
    EXPECT_EQ(p.keys[0].pgcol, 4);
    EXPECT_EQ(p.keys[1].pgcol, -1);
    EXPECT_EQ(p.keys[2].pgcol, 5);
    p.Save();
    // Key 0 becomes 1.5, so frame 1, halfway to 3, reads 2.25.
    p.AddToKey(0, 0.5);
    EXPECT_DOUBLE_EQ(p.ValueAt(1), 2.25);
    p.Restore();
    EXPECT_DOUBLE_EQ(p.keys[0].val, 1.0);
    // Known and per-frame modes take no columns; per-frame values come from their table.
    p.advmode = ParamMode::PerFrame;
    EXPECT_EQ(p.AssignColumns(4), 4);
    p.anim.assign(5, LensParamFrame{7.0, 7.0, 1});
    p.AddToFrame(3, 1.0);
    EXPECT_DOUBLE_EQ(p.ValueAt(3), 8.0);
}

TEST(CrankRecords, SolveAnglesGiveTheSolverRotations) {
    const double a[3] = {0.3, -0.7, 1.1};
    DMat33 cam, obj;
    SolveAnglesToDMatrix(cam, a, ObjKind::Camera);
    SolveAnglesToDMatrix(obj, a, ObjKind::ObjectInWorld);
    // The camera's is the solver angles' rotation (rows of Xform34::FromAnglesZXY) times W.
    const Xform34 x = Xform34::FromAnglesZXY(a[0], a[1], a[2]);
    // Multiplying by W on the right keeps the rotation's column 0, puts its negated column 2 in
    // column 1 and its column 1 in column 2.
    const double W[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) v += x.R[i][k] * W[k][j];
            EXPECT_NEAR(cam.data[3 * i + j], v, 1e-15) << i << j;
        }
    // An object's: Rz(a1) Rx(a0) Ry(a2); one angle alone turns about its own axis.
    const double b[3] = {0.0, 0.4, 0.0};
    SolveAnglesToDMatrix(obj, b, ObjKind::ObjectInCamera);
    EXPECT_NEAR(obj.data[0], std::cos(0.4), 1e-15);
    EXPECT_NEAR(obj.data[1], -std::sin(0.4), 1e-15);
    EXPECT_NEAR(obj.data[8], 1.0, 1e-15);
}

TEST(CrankRecords, SaveAndRestoreBringBackTheAcceptedParameters) {
    solvetest::Context k;
    CrankLens& lens = solvetest::AddLens(*k, 3);
    CrankObj& cam = solvetest::AddObject(*k, lens);
    solvetest::AddTracker(cam, 0, 2).pos.data[1] = 4.0;
    solvetest::OrbitPoses(cam, 5.0);
    lens.gscl = 2.0;
    // Saving has to follow the set-up above, since the values expected after the restore are those
    // present at this call.
    k->problem.SaveLenses();
    lens.gscl = 3.0;
    lens.sclrat[1] = 1.5;
    cam.Pc[2].data[0] = 99.0;
    cam.Rc[0].data[0] = -1.0;
    cam.trackers[0]->pos.data[1] = -4.0;
    k->problem.RestoreLenses();
    EXPECT_EQ(lens.gscl, 2.0);
    EXPECT_EQ(lens.sclrat[1], 1.0);
    EXPECT_NEAR(cam.Pc[2].data[0], 5.0 * std::sin(2 * M_PI / 180.0), 1e-15);
    EXPECT_EQ(cam.Rc[0].data[0], 1.0);
    EXPECT_EQ(cam.trackers[0]->pos.data[1], 4.0);
}

TEST(CrankRecords, TheSolverLogReplacesItsLastLineOnACarriageReturn) {
    Cranker c(nullptr, nullptr);
    SolverLogPrintf(c, "%d Iterations, ", 0);
    SolverLogPrintf(c, "\r%d Iterations, %.2f", 1, 0.5);
    SolverLogPrintf(c, "next");
    EXPECT_EQ(c.report.logLines, (std::vector<std::string>{"1 Iterations, 0.50", "next"}));
    std::string big(5000, 'x');
    SolverLogPrintf(c, "%s", big.c_str());
    EXPECT_EQ(c.report.logLines.back().size(), 4095u);  // 4096 bytes with the terminator

    // With an application, its sink hears each line as written.
    QuaI app;
    std::vector<std::string> heard;
    app.solverLogSink = [&heard](const char* line) { heard.emplace_back(line); };
    // The sink is attached only now, so heard starts with the next call. It receives the leading
    // carriage return that logLines drops.
    c.report.app = &app;
    SolverLogPrintf(c, "%d Iterations, ", 2);
    SolverLogPrintf(c, "\r%d Iterations", 3);
    EXPECT_EQ(heard, (std::vector<std::string>{"2 Iterations, ", "\r3 Iterations"}));
    EXPECT_EQ(c.report.logLines.back(), "3 Iterations");
}

}  // namespace

namespace {

TEST(CrankRecords, BundleDefaultsSetTheAdjustmentSettings) {
    Cranker c(nullptr, nullptr);
    // Values unlike the defaults go in first, so the checks show that the call overwrites them.
    c.options.damping.lmLambdaUp = 0.0;
    c.report.totalAccepted = 7;
    BundleDefaults(c);
    EXPECT_EQ(c.options.troubleDelay, 10.0);
    EXPECT_EQ(c.options.damping.lmLambdaStart, 1e-6);
    EXPECT_EQ(c.options.damping.lmLambdaUp, 10.0);
    EXPECT_EQ(c.options.damping.lmLambdaMax, 100.0);
    EXPECT_EQ(c.options.minUpdate, 1e-7);
    EXPECT_EQ(c.options.svdTolerance, -1e-12);
    EXPECT_EQ(c.options.minImprovement, 1e-6);
    EXPECT_EQ(c.options.maxUpdate, 500.0);
    // The down factor is the sixth root of 10, so six steps down equal one step up by lmLambdaUp.
    EXPECT_NEAR(std::pow(c.options.damping.lmLambdaDown, 6), 10.0, 1e-12);
    EXPECT_EQ(c.report.totalAccepted, 0);
    EXPECT_EQ(c.report.prior_timing_cols, -1);
}

}  // namespace
