// Flexes fitted to curves traced in two views of a known 3-D arc: the solved chain lies on the
// arc and its stored error is small; a flex seen on no frame keeps only its own shape terms,
// with error 0; a flex of one point is left alone; the step logs the flexes.
#include "solver/flexsolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "phases/passthruphase.h"
#include "scene/flexaccess.h"
#include "scene/tables.h"
#include "solver/cranker.h"
#include "tests/support/objectscene.h"

namespace {

constexpr double kFov = 0.8;
constexpr int kStartMode = 9, kEndMode = 11, kSampleCount = 12;

Vec3 Arc(double s) { return {-2.0 + 4.0 * s, 0.6 * std::sin(std::numbers::pi * s), -8.0 + 1.5 * s * s}; }

struct FlexSolveTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        cam = NewCamera();
        shot = scene.Objects().GetShot(cam);
        scene.SuspendUndo();
        scene.SetEndFrame(shot, 1);
        scene.SetWorldSize(cam, 10.0);
        flex = scene.CreateFlex();
        scene.ResumeUndo();
    }
    // Camera frame f at (0, 2f, 0.5f) looking along -z, across the arc's run, so that the two
    // views cross it; the arc's image traced by 12 points.
    void Views() {
        const double F = 1.0 / std::tan(kFov / 2), aspect = scene.Shots().GetAspect(shot);
        const int curve = scene.CreateCurve(flex);
        scene.SetCurveObject(curve, cam);
        for (int j = 0; j < 12; ++j) scene.AddControlPoint(curve, j);
        for (int f = 0; f < 2; ++f) {
            Xform34 pose;
            pose.T[1] = 2.0 * f, pose.T[2] = 0.5 * f;
            scene.SetXformAt(cam, f, pose, 2, 63, -1);
            scene.SetFovAt(cam, f, kFov, 2);
            for (int j = 0; j < 12; ++j) {
                const Vec3 c = Arc(j / 11.0) - Vec3{pose.T[0], pose.T[1], pose.T[2]};
                scene.SetControlPointKey(curve, j, f, Vec2{F * c.x / -c.z, F * aspect * c.y / c.z}, 0);
            }
        }
    }
    void Seeds() {
        for (int j = 0; j < 5; ++j) {
            const int k = scene.InsertSeedPoint(flex, j);
            // The ends where the arc ends (they are held there), the middle well off it.
            const Vec3 off = j == 0 || j == 4 ? Vec3{} : Vec3{0.1, -0.1, 0.3 * std::sin(j)};
            scene.SetSeedPoint(flex, k, Arc(j / 4.0) + off);
        }
    }
    // The largest distance of a solved point from the arc.
    double WorstOffArc() {
        double worst = 0.0;
        for (int i = 0; i < scene.GetSolvedPointCount(flex); ++i) {
            const Vec3 p = scene.GetSolvedPoint(flex, i);
            double best = 1e30;
            for (int k = 0; k <= 20000; ++k) best = std::min(best, (p - Arc(k / 20000.0)).Length());
            worst = std::max(worst, best);
        }
        return worst;
    }
    int cam = -1, shot = -1, flex = -1;
};

TEST_F(FlexSolveTest, TwoViewsPlaceTheChainOnTheArc) {
    Views();
    Seeds();
    // Both ends held where they start (mode 0), on the arc's ends.
    scene.SetI(0, tables::kFlexes, flex, kStartMode);
    scene.SetI(0, tables::kFlexes, flex, kEndMode);
    ASSERT_GE(scene.GetSampleCount(flex), 2);
    SolveFlexes(scene);
    EXPECT_EQ(scene.GetSolvedPointCount(flex), scene.GetSampleCount(flex));
    EXPECT_LT(WorstOffArc(), 0.02);
    EXPECT_LT(scene.GetFlexRmsError(flex), 0.5);
}

TEST_F(FlexSolveTest, AFlexSeenOnNoFrameKeepsItsShapeAndHasNoError) {
    Views();
    Seeds();
    scene.SetCurveEnabledFrom(scene.FindCurveOfFlex(flex, 0), 0, 0);  // no valid frame
    scene.SetFlexRmsError(flex, 9.0);
    SolveFlexes(scene);
    EXPECT_EQ(scene.GetSolvedPointCount(flex), scene.GetSampleCount(flex));
    EXPECT_EQ(scene.GetFlexRmsError(flex), 0.0);
}

TEST_F(FlexSolveTest, FlexesWithoutCurvesOrPointsAreLeftAlone) {
    Seeds();
    scene.SetFlexRmsError(flex, 9.0);
    SolveFlexes(scene);
    EXPECT_EQ(scene.GetSolvedPointCount(flex), 0);
    EXPECT_EQ(scene.GetFlexRmsError(flex), 9.0);
}

TEST_F(FlexSolveTest, AFlexOfOnePointIsLeftAlone) {
    // Seen in both views, but one sample has no place along the curve.
    Views();
    Seeds();
    scene.SetI(1, tables::kFlexes, flex, kSampleCount);
    scene.SetFlexRmsError(flex, 9.0);
    SolveFlexes(scene);
    EXPECT_EQ(scene.GetSolvedPointCount(flex), 0);
    EXPECT_EQ(scene.GetFlexRmsError(flex), 9.0);
}

TEST_F(FlexSolveTest, TheStepLogsEachFlex) {
    Views();
    Seeds();
    PassThruPhase phase(&scene);
    std::atomic<int32_t> stop{0};
    Cranker c(nullptr, &stop);
    c.phase = &phase;
    SolveFlexesStep(c.phase, c.options, c.control, c.report);
    // The step's status goes to the window's title, not the log.
    ASSERT_EQ(c.report.logLines.size(), 2u);
    EXPECT_EQ(c.report.logLines[0], "Solving 1 flexes.");
    StrBuf name;
    scene.GetFlexName(name, flex);
    char expected[128];
    std::snprintf(expected, sizeof expected, "%s: RMS error of %.3f hpix\n", name.CStr(), scene.GetFlexRmsError(flex));
    EXPECT_EQ(c.report.logLines[1], expected);
    // A raised stop skips the step.
    stop.store(1);
    c.report.logLines.clear();
    SolveFlexesStep(c.phase, c.options, c.control, c.report);
    EXPECT_TRUE(c.report.logLines.empty());
}

}  // namespace
