// Splitting a solve into stages and running them with everything outside a stage switched off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solver/cranker.h"
#include "solver/stages.h"
#include "tests/solver/solvecontext.h"

namespace {

using solvetest::AddLens;
using solvetest::AddObject;

// One object of a fixture: its camera (index of an earlier camera, -1 for a camera itself).
struct Obj {
    const char* name;
    int camera;
    int mode;
    int independent = 0;
    int otherEye = -1;
    int linkMaster = -1;
    int tripod = 0;
};

// Adds the objects in list order to an empty context, so a row's position is also its index in
// problem.objects. That is why camera, otherEye and linkMaster can be plain row numbers, and why a
// camera must be listed before its objects.
void Make(Cranker& c, const std::vector<Obj>& objs) {
    for (const Obj& d : objs) {
        // A camera gets a lens of its own with 3 frames. Any other object shares its camera's
        // lens, so both see the same lens_mode.
        CrankLens& L = d.camera < 0 ? AddLens(c, 3) : *c.problem.objects[size_t(d.camera)]->lens;
        CrankObj& o = AddObject(c, L, d.camera < 0 ? ObjKind::Camera : ObjKind::ObjectInCamera, d.tripod != 0);
        o.name = d.name;
        o.seed_mode = SolveMode(d.mode);
        o.isIndependent = d.independent;
        o.otherEye = d.otherEye;
        // The link master is written straight into the cached field, so no linked trackers are
        // needed to order the stages. -1 means no master.
        o.linkmaster_cached = d.linkMaster;
    }
}

// Stages as "a b / c d*", * marking a stage whose cameras are only refined.
std::string Layout(const StageList& list) {
    std::string out;
    for (const auto& s : list) {
        if (!out.empty()) out += " / ";
        // Members are printed in stored order, so a test that compares the string also checks the
        // order inside a stage.
        for (size_t i = 0; i < s->members.size(); ++i) out += (i ? " " : "") + s->members[i]->name;
        if (s->refineCameras) out += "*";
    }
    return out;
}

// Matches a whole line anywhere in the log. Spacing counts, such as the two blanks after
// "Performing stage 1:", and a line that merely contains the text is not a match.
bool Logged(const Cranker& c, const std::string& line) {
    for (const auto& l : c.report.logLines)
        if (l == line) return true;
    return false;
}

const char* const kRefinedWarning =
    "*** Some moving objects are being refined, though their cameras are being solved from scratch. That's "
    "typically an error.";

// Each row gives the objects, the expected stages in Layout's notation and whether the refinement
// warning appears. In "stage after its link master", a names row 1 as its master, so b comes first
// although it is listed second.
TEST(StagesTest, ObjectsAreOrderedIntoStages) {
    const struct {
        const char* name;
        std::vector<Obj> objs;
        const char* layout;
        bool warned;
    } cases[] = {
        {"one camera", {{"cam", -1, 0}}, "cam", false},
        {"automatic camera, refined object", {{"cam", -1, 0}, {"obj", 0, 1}}, "cam / cam obj*", true},
        {"refined camera, automatic object", {{"cam", -1, 1}, {"obj", 0, 0}}, "cam / cam obj", false},
        {"two cameras and an object", {{"a", -1, 0}, {"b", -1, 0}, {"obj", 0, 0}}, "b / a / a obj b*", false},
        {"independent stereo pair",
         {{"main", -1, 0}, {"left", -1, 8, 1, 2}, {"right", -1, 8, 0, 1}},
         "main / left right",
         false},
        {"independent object", {{"cam", -1, 0}, {"obj", 0, 0, 1}}, "cam / obj", false},
        {"stage after its link master", {{"a", -1, 0, 0, -1, 1}, {"b", -1, 0, 1}}, "b / a", false},
        {"disabled objects only", {{"cam", -1, 7}, {"obj", 0, 7}}, "cam obj", false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new context for each row keeps objects and log lines of one row from reaching the
        // next, which the check for an absent warning depends on.
        solvetest::Context ctx;
        Make(*ctx, tc.objs);
        StageList list;
        ASSERT_TRUE(ctx->BuildStages(list));
        EXPECT_EQ(Layout(list), tc.layout);
        EXPECT_EQ(Logged(*ctx, kRefinedWarning), tc.warned);
    }
}

// The object is independent, so it would have a stage apart from the camera's. With both objects
// ignored neither stage is added, and BuildStages still reports success with an empty list.
TEST(StagesTest, AStageOfIgnoredObjectsIsNotAdded) {
    solvetest::Context ctx;
    Make(*ctx, {{"cam", -1, 0}, {"obj", 0, 0, 1}});
    ctx->problem.objects[1]->ignore = 1;
    ctx->problem.objects[0]->ignore = 1;
    StageList list;
    ASSERT_TRUE(ctx->BuildStages(list));
    EXPECT_EQ(Layout(list), "");
}

// a has b as its link master and b has a, so neither can go first. BuildStages fails, and
// SolveInStages returns 0 with the stop flag raised before any initial solution is asked for.
TEST(StagesTest, ALinkLoopStopsTheSolve) {
    solvetest::Context ctx;
    Make(*ctx, {{"a", -1, 6, 0, -1, 1}, {"b", -1, 6, 1, -1, 0}});
    StageList list;
    EXPECT_FALSE(ctx->BuildStages(list));
    int runs = 0;
    // Counts the calls and returns the new count, which is nonzero, so a stage that did run would
    // not be taken for a failed one.
    ctx->initialSolutionSeam = [&](Cranker&) { return ++runs; };
    EXPECT_EQ(ctx->SolveInStages(), 0);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(Logged(*ctx, "*** There's a loop in the Indirectly objects, must stop."));
    EXPECT_EQ(ctx.stop.load(), 1);
}

// What a stage's initial solution sees of one object and its lens.
struct Seen {
    int ignore, mode;
    LensMode lens;
};

TEST(StagesTest, AStageSwitchesOffEverythingOutsideItAndRestoresAfter) {
    solvetest::Context ctx;
    // The last 1 puts the camera on a tripod. An automatic camera with a refined object gives two
    // stages, "cam / cam obj*", so the camera takes part in both.
    Make(*ctx, {{"cam", -1, 0, 0, -1, -1, 1}, {"obj", 0, 1}});
    ctx->problem.lenses[0]->lens_mode = LensMode::Zoom;
    std::vector<std::vector<Seen>> seen;
    // Records every object on each call, including those outside the running stage, because the
    // settings are put back once the stage ends. Returning 1 lets the run go on to the next stage.
    ctx->initialSolutionSeam = [&](Cranker& c) {
        seen.emplace_back();
        for (auto& o : c.problem.objects) seen.back().push_back({o->ignore, int(o->seed_mode), o->lens->lens_mode});
        return 1;
    };
    StageList list;
    ASSERT_TRUE(ctx->BuildStages(list));
    ASSERT_TRUE(ctx->RunStages(list));
    ASSERT_EQ(seen.size(), 2u);
    // The camera alone, then the camera refined on its tripod with the refined object.
    EXPECT_EQ(seen[0][0].ignore, 0);
    EXPECT_EQ(seen[0][0].mode, 0);
    EXPECT_EQ(seen[0][0].lens, LensMode::Zoom);
    EXPECT_EQ(seen[0][1].ignore, 1);
    // An object outside the stage is switched off twice over, by its ignore flag and by mode 7.
    EXPECT_EQ(seen[0][1].mode, 7);
    // The tripod camera is refined in mode 3 in the second stage, not in mode 1 like the object
    // beside it.
    EXPECT_EQ(seen[1][0].mode, 3);
    EXPECT_EQ(seen[1][1].ignore, 0);
    EXPECT_EQ(seen[1][1].mode, 1);
    EXPECT_EQ(seen[1][1].lens, LensMode::Zoom);
    EXPECT_TRUE(Logged(*ctx, "Performing stage 1:  cam"));
    EXPECT_TRUE(Logged(*ctx, "Performing stage 2:  cam obj--- cameras being refined"));
    // After the run the modes and flags are those the fixture set, with did_prerefine left at 1 as
    // the trace of the camera's refinement.
    EXPECT_EQ(ctx->problem.objects[0]->seed_mode, SolveMode::Automatic);
    EXPECT_EQ(ctx->problem.objects[0]->did_prerefine, 1);
    EXPECT_EQ(ctx->problem.objects[1]->seed_mode, SolveMode::Refine);
    EXPECT_EQ(ctx->problem.objects[1]->ignore, 0);
    EXPECT_EQ(ctx->problem.lenses[0]->lens_mode, LensMode::Zoom);
}

// The stage holds the object alone, so its camera is outside it. The shared lens is then Known
// during the stage, even with the camera in mode 7, unless the camera was ignored from the start.
// In each case it is Zoom again afterwards.
TEST(StagesTest, AnIndependentObjectKeepsItsSolvedCameraLens) {
    const struct {
        int cameraMode;
        int cameraIgnored;
        LensMode lens;  // seen by the object's stage
    } cases[] = {{0, 0, LensMode::Known}, {7, 0, LensMode::Known}, {7, 1, LensMode::Zoom}};
    for (const auto& tc : cases) {
        // Packs both settings into one number, so 71 means mode 7 with the camera ignored.
        SCOPED_TRACE(tc.cameraMode * 10 + tc.cameraIgnored);
        solvetest::Context ctx;
        Make(*ctx, {{"cam", -1, tc.cameraMode}, {"obj", 0, 0, 1}});
        ctx->problem.lenses[0]->lens_mode = LensMode::Zoom;
        ctx->problem.objects[0]->ignore = tc.cameraIgnored;
        // The stage is put together by hand so that only the object's stage runs, without the
        // camera's before it.
        Stage s;
        s.members.push_back(ctx->problem.objects[1].get());
        // No row expects Fixed, so the comparison fails if the initial solution is never reached.
        LensMode during = LensMode::Fixed;
        ctx->initialSolutionSeam = [&](Cranker& c) {
            during = c.problem.lenses[0]->lens_mode;
            return 1;
        };
        EXPECT_TRUE(ctx->RunStage(s));
        EXPECT_EQ(during, tc.lens);
        EXPECT_EQ(ctx->problem.lenses[0]->lens_mode, LensMode::Zoom);
    }
}

// A refined camera with an automatic object gives two stages. A first stage that fails leaves one
// run and a false result. A stop requested during the first stage is announced in the log, while
// two runs and a true result are still expected.
TEST(StagesTest, AFailedStageEndsTheRunAndAStopIsAnnounced) {
    const struct {
        const char* name;
        int firstResult;
        bool stop;
        bool result;
        int runs;
        bool announced;
    } cases[] = {
        {"both run", 1, false, true, 2, false},
        {"first fails", 0, false, false, 1, false},
        {"stop after the first", 1, true, true, 2, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        solvetest::Context ctx;
        Make(*ctx, {{"cam", -1, 1}, {"obj", 0, 0}});
        int runs = 0;
        ctx->initialSolutionSeam = [&](Cranker& c) {
            // Only the first call follows the row. Later calls succeed, so the result depends on
            // the first stage alone.
            if (++runs == 1) {
                if (tc.stop) c.RequestStop();
                return tc.firstResult;
            }
            return 1;
        };
        StageList list;
        ASSERT_TRUE(ctx->BuildStages(list));
        EXPECT_EQ(ctx->RunStages(list), tc.result);
        EXPECT_EQ(runs, tc.runs);
        EXPECT_EQ(Logged(*ctx, "*** Won't process any additional stages."), tc.announced);
    }
}

// With two stages LogStages writes a line for each. With one, neither LogStages nor RunStages
// writes anything, which the empty log at the end checks for both calls together.
TEST(StagesTest, TheStageListIsLoggedOnlyWithSeveralStages) {
    solvetest::Context ctx;
    Make(*ctx, {{"cam", -1, 0}, {"obj", 0, 1}});
    StageList list;
    ASSERT_TRUE(ctx->BuildStages(list));
    ctx->LogStages(list);
    EXPECT_TRUE(Logged(*ctx, "Stage 1: cam"));
    EXPECT_TRUE(Logged(*ctx, "Stage 2: cam obj--- cameras being refined here"));
    solvetest::Context one;
    Make(*one, {{"cam", -1, 0}});
    StageList single;
    ASSERT_TRUE(one->BuildStages(single));
    one->LogStages(single);
    one->initialSolutionSeam = [](Cranker&) { return 1; };  // the stage's solve is not what is tested
    ASSERT_TRUE(one->RunStages(single));
    EXPECT_TRUE(one->report.logLines.empty());
}

}  // namespace
