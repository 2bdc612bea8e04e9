/*
 * Tests how the settings of a solve are gathered and validated. The first test writes values to
 * the scene and the preferences, then expects ReadSolveOptions to return each one in the right
 * field. The second builds a Cranker from a phase and looks for the timing request in its options
 * and its report. The last needs no scene: it reads the defaults with a null phase, spoils them
 * one case at a time and compares the exact message that Check gives.
 */
#include "solver/solveoptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "phases/passthruphase.h"
#include "scene/phase.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "solver/cranker.h"
#include "tests/support/objectscene.h"

namespace {

// These are the indices under which the tests write the preferences, the first as an integer and
// the second as a string.
constexpr int kPrefSelectAfterSolve = 379;
constexpr int kPrefCutset = 373;

struct SolveOptionsTest : objectscene::ObjectSceneTest {};

TEST_F(SolveOptionsTest, ReadFromThePhaseItsSceneRecordObjectsAndThePreferences) {
    NewCamera();
    const int obj = NewObject();
    scene.SetI(31, tables::kSceneRecord, sceneattr::kMaxIterations);
    scene.SetI(1, tables::kSceneRecord, sceneattr::kKeepWorldSize);
    scene.SetI(1, tables::kSceneRecord, sceneattr::kStopOnIterations);
    scene.SetD(2.5, tables::kSceneRecord, sceneattr::kStopOnHPix);
    scene.SetI(2, tables::kSceneRecord, sceneattr::kTroubleMode);
    // This 0 must show up as the kTextures stage being off, while kZwt, which the test leaves
    // alone, must still be on.
    scene.SetI(0, tables::kSceneRecord, sceneattr::kTexturesAfterSolve);
    scene.SetI(7, tables::kObjects, obj, objectattr::kMaxFramesPerPass);
    scene.SetI(9, tables::kObjects, obj, objectattr::kMaxPointsPerPass);
    // The start of the seed frames is given, the end chosen by the solve.
    scene.SetI(0, tables::kObjects, obj, 20);
    // The two attributes get opposite values, so reading one in place of the other would flip both
    // startAuto and endAuto.
    scene.SetI(1, tables::kObjects, obj, 21);
    const struct {
        int attr;
        // A pointer to member lets one table drive both loops: the first writes the attribute, the
        // second reads the matching field through it.
        double ObjectSolveOptions::*field;
    } values[] = {
        {objectattr::kRefineJiggle, &ObjectSolveOptions::refineJiggle},
        {objectattr::kTripodFuzz, &ObjectSolveOptions::tripodFuzz},
        {objectattr::kFirstPathJiggle, &ObjectSolveOptions::firstPathJiggle},
        {objectattr::kRestPathJiggle, &ObjectSolveOptions::restPathJiggle},
        {objectattr::kPointPathJiggle, &ObjectSolveOptions::pointPathJiggle},
        {objectattr::kPointFuzz, &ObjectSolveOptions::pointFuzz},
        {objectattr::kStartThreshold, &ObjectSolveOptions::startThreshold},
        {objectattr::kStartThresholdTripod, &ObjectSolveOptions::startThresholdTripod},
        {objectattr::kStartThreshold360, &ObjectSolveOptions::startThreshold360},
    };
    // Distinct values, so that a field read from another attribute shows.
    for (size_t k = 0; k < std::size(values); ++k) scene.SetD(0.25 + double(k), tables::kObjects, obj, values[k].attr);
    GetPrefs().SetInt(0, kPrefSelectAfterSolve);
    PassThruPhase phase(&scene);

    // All scene and preference writes must come before this call, as the checks below look at the
    // returned copy.
    const SolveOptions o = ReadSolveOptions(&phase);
    EXPECT_EQ(o.maxIterations, 31);
    EXPECT_EQ(o.keepWorldSize, 1);
    EXPECT_EQ(o.stopOnIterations, 1);
    EXPECT_EQ(o.stopOnHPix, 2.5);
    EXPECT_EQ(o.troubleMode, 2);
    // The expected value is asked of the phase itself, so the test does not depend on what the
    // phase defaults to.
    EXPECT_EQ(o.want_constraints, phase.GetApplyConstraints() ? 1 : 0);
    EXPECT_EQ(o.selectAfterSolve, 0);
    EXPECT_FALSE(o.StageEnabled(phasestage::kTextures));
    EXPECT_TRUE(o.StageEnabled(phasestage::kZwt));
    EXPECT_FALSE(o.StageEnabled(phasestage::kFirstOff));
    // One entry is for the camera and one for the moving object. This is an assertion because an
    // index past the list would quietly read as defaults and confuse the checks that follow.
    ASSERT_EQ(o.objects.size(), 2u);
    EXPECT_EQ(o.Object(obj).maxFramesPerPass, 7);
    EXPECT_EQ(o.Object(obj).maxPointsPerPass, 9);
    EXPECT_FALSE(o.Object(obj).startAuto);
    EXPECT_TRUE(o.Object(obj).endAuto);
    // The values run from 0.25 to 8.25 and are exact in binary, so they can be compared without a
    // tolerance.
    for (size_t k = 0; k < std::size(values); ++k) EXPECT_EQ(o.Object(obj).*values[k].field, 0.25 + double(k)) << k;
    // Objects beyond the list read as the defaults.
    EXPECT_EQ(o.Object(5).maxFramesPerPass, 0);
    EXPECT_EQ(o.Object(-1).pointFuzz, 0.0);
    EXPECT_TRUE(o.Check(nullptr));
}

TEST_F(SolveOptionsTest, ContextFromAPhaseKeepsTheTablesTimingRequest) {
    // The preference has to be set before the Cranker is built, because nothing but its
    // constructor runs before the checks.
    GetPrefs().SetString("* (6) 1/2", kPrefCutset);
    PassThruPhase phase(&scene);
    std::atomic<int32_t> stop{0};
    Cranker c(&phase, &stop);
    EXPECT_EQ(c.options.want_timing, 1);
    EXPECT_EQ(c.report.want_timing, 1);
}

TEST(SolveOptionsCheck, NamesTheFirstFieldARunCannotWorkWith) {
    // A NaN fails every ordered comparison, so a range check written as "reject if below 0" would
    // let it through; the NaN cases guard against that.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        // A std::function holds both the lambdas that capture nan or inf and those that capture
        // nothing, so all cases fit one table.
        std::function<void(SolveOptions&)> change;
        const char* error;
    } cases[] = {
        {[](SolveOptions& o) { o.maxIterations = -1; },
         "The solver setting maxIterations is -1; it must be 0 or more."},
        {[](SolveOptions& o) { o.stopOnHPix = -0.5; },
         "The solver setting stopOnHPix is -0.5; it must be 0 (off) or more."},
        {[&](SolveOptions& o) { o.stopOnHPix = nan; },
         "The solver setting stopOnHPix is nan; it must be 0 (off) or more."},
        {[](SolveOptions& o) { o.troubleMode = 4; }, "The solver setting troubleMode is 4; it must be 0 to 3."},
        {[](SolveOptions& o) { o.troubleMode = -1; }, "The solver setting troubleMode is -1; it must be 0 to 3."},
        {[](SolveOptions& o) { o.troubleDelay = -1.0; },
         "The solver setting troubleDelay is -1; it must be 0 or more."},
        {[](SolveOptions& o) { o.minUpdate = -1e-7; }, "The solver setting minUpdate is -1e-07; it must be 0 or more."},
        {[](SolveOptions& o) { o.maxUpdate = 1e-8; },
         "The solver setting maxUpdate is 1e-08; it must be at least minUpdate."},
        {[&](SolveOptions& o) { o.svdTolerance = inf; },
         "The solver setting svdTolerance is inf; it must be a finite number."},
        {[&](SolveOptions& o) { o.minImprovement = nan; },
         "The solver setting minImprovement is nan; it must be a finite number."},
        {[](SolveOptions& o) { o.damping.lmLambdaStart = 0.0; },
         "The solver setting lmLambdaStart is 0; it must be above 0."},
        {[](SolveOptions& o) { o.damping.lmLambdaMax = 1e-7; },
         "The solver setting lmLambdaMax is 1e-07; it must be at least lmLambdaStart."},
        {[](SolveOptions& o) { o.damping.lmLambdaUp = 1.0; },
         "The solver setting lmLambdaUp is 1; it must be above 1."},
        {[](SolveOptions& o) { o.damping.lmLambdaDown = 0.5; },
         "The solver setting lmLambdaDown is 0.5; it must be above 1."},
        {[](SolveOptions& o) { o.max_bundle_time = -2.0; },
         "The solver setting max_bundle_time is -2; it must be 0 (no limit) or more."},
        {[](SolveOptions& o) { o.nominal_blocksize = 1025; },
         "The solver setting nominal_blocksize is 1025; it must be 0 (off) to 1024."},
        {[](SolveOptions& o) { o.nominal_blocksize = -1; },
         "The solver setting nominal_blocksize is -1; it must be 0 (off) to 1024."},
        {[](SolveOptions& o) { o.elimination = 3; }, "The solver setting elimination is 3; it must be 0 to 2."},
        {[](SolveOptions& o) { o.reduced_storage = -1; },
         "The solver setting reduced_storage is -1; it must be 0 to 2."},
        {[&](SolveOptions& o) {
             // The list is grown to three entries so that index 2 exists; the message must name
             // that index as well as the field.
             o.objects.resize(3);
             o.objects[2].pointFuzz = nan;
         },
         "The solver setting pointFuzz of object 2 is nan; it must be a finite number."},
        {[&](SolveOptions& o) {
             o.objects.resize(2);
             o.objects[1].startThreshold360 = -inf;
         },
         "The solver setting startThreshold360 of object 1 is -inf; it must be a finite number."},
        // The first of two faults.
        {[](SolveOptions& o) {
             // Both fields are out of range, and the message must be about troubleMode, which
             // fixes the order in which Check looks at these two.
             o.troubleMode = 9;
             o.elimination = 9;
         },
         "The solver setting troubleMode is 9; it must be 0 to 3."},
    };
    SolveOptions defaults = ReadSolveOptions(nullptr);
    // The marker text shows that a successful Check leaves the caller's string alone.
    std::string error = "untouched";
    EXPECT_TRUE(defaults.Check(&error));
    EXPECT_EQ(error, "untouched");
    // The edges of the ranges are accepted.
    defaults.maxIterations = 0;
    defaults.stopOnHPix = 0.0;
    defaults.troubleMode = 3;
    defaults.nominal_blocksize = 1024;
    defaults.elimination = 2;
    // The limits that depend on another field are inclusive: a maximum equal to its minimum or
    // start value passes.
    defaults.maxUpdate = defaults.minUpdate;
    defaults.damping.lmLambdaMax = defaults.damping.lmLambdaStart;
    EXPECT_TRUE(defaults.Check(nullptr));
    for (const auto& k : cases) {
        // Each case starts from fresh defaults, so faults do not pile up. Some cases lean on those
        // defaults: maxUpdate = 1e-8 fails only while the default minUpdate is larger, and
        // lmLambdaMax = 1e-7 only while the default lmLambdaStart is larger.
        SolveOptions o = ReadSolveOptions(nullptr);
        k.change(o);
        std::string got;
        EXPECT_FALSE(o.Check(&got)) << k.error;
        EXPECT_EQ(got, k.error);
        // The verdict must be the same when the caller passes no string for the message.
        EXPECT_FALSE(o.Check(nullptr)) << k.error;
    }
}

}  // namespace
