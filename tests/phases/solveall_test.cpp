// The user's solve over the phase graph: which phase runs and its closing line, the dirty modes,
// a chosen node that is gone, the commit of the chosen phase's view, and the tracker clean-up
// between a full-automatic run's first solve and its re-solve; then synthetic shots solved for
// real, as the whole scene, in a solver node and in an align node.
#include "phases/solveall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/strbuf.h"
#include "phases/leafphase.h"
#include "phases/passthruphase.h"
#include "phases/phasecommit.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"
#include "tests/support/trackerscene.h"

namespace {

// Kinds that run no solve: one that only changes modes, one that hides the solution.
constexpr int kModeKind = 3, kCleanKind = 2;

// Keeps the solver's messages in log in the order they arrive, so a test can compare the whole
// transcript of a solve. The sink only appends, so a test that solves more than once clears log
// before each run it wants to check.
struct SolveAllTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
    }
    int Node(int kind = kModeKind) { return NewPhaseNode(scene, kind); }
    // Feeds node from into input 0 of node row. SetInput wants the source's phase id and not its
    // row, hence the lookup.
    void Connect(int row, int from) { SetInput(scene, row, 0, GetPhaseId(scene, from)); }
    // Index 0 is the newest undo step and higher numbers go back in time. An index without a step
    // gives an empty string, so a comparison fails plainly instead of reading a buffer that was
    // not filled.
    std::string UndoName(int i) {
        StrBuf s;
        return scene.UndoItemName(s, i) ? s.CStr() : "";
    }
    std::vector<std::string> log;
};

TEST_F(SolveAllTest, ThePhaseThatRunsAndItsClosingLine) {
    // The camera has no trackers, so the whole-scene solve leaves it alone and succeeds; a stop
    // raised beforehand makes it fail. A phase closes the same whether or not it succeeded.
    const char* noRoot = "*** No root phases present, solving the whole scene.";
    // One whole-scene solve: how many nodes the graph holds, whether a stop is raised first, and
    // what comes back. A null first means that the line about missing root phases must not appear
    // at all.
    struct Case {
        const char* what;
        int nodes;
        bool stop;
        const char *first, *last;
        int result;
    };
    // The rows share one scene and the loop only adds nodes, so the nodes column must never go
    // down. The two nodes left at the end are the ones the phase cases below work on.
    const Case wholeScene[] = {
        {"no nodes", 0, false, nullptr, "Solved the scene.", 1},
        {"no nodes, stopped", 0, true, nullptr, "Scene not solved.", 0},
        {"no root", 2, false, noRoot, "*** No root phases present, solved the whole scene.", 1},
        {"no root, stopped", 2, true, noRoot, "Scene not solved.", 0},
    };
    for (const Case& c : wholeScene) {
        SCOPED_TRACE(c.what);
        while (PhaseNodeCount(scene) < c.nodes) Node();
        // The stop is raised before the call and must still count, so the solve may not clear it
        // on entry. It is cleared by the end, as checked below, otherwise the next row would start
        // out stopped.
        if (c.stop) scene.RequestSolveStop();
        log.clear();
        EXPECT_EQ(SolveAllPhases(scene), c.result);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.last);
        // The closing line has to appear once only. Looking at log.back() alone would miss a
        // second copy written earlier in the same solve.
        EXPECT_EQ(std::count(log.begin(), log.end(), c.last), 1);
        EXPECT_EQ(std::count(log.begin(), log.end(), noRoot), c.first ? 1 : 0);
        if (c.first) {
            EXPECT_EQ(log.front(), c.first);
        }
        EXPECT_EQ(scene.solveStopRequest, 0);
    }

    struct PhaseCase {
        const char* what;
        int chosen;  // -1 the root
        std::vector<std::string> log;
    };
    // The order matters because the rows share the nodes' up-to-date state. Row 1 is the root and
    // logs as Phase2. Choosing row 0 then runs Phase1, as the two nodes are not connected and it
    // has not run yet. Choosing row 1 last finds it up to date from the first case, so only the
    // closing line is left.
    const PhaseCase phases[] = {
        {"root", -1, {"Working on Phase2", "Solved all phases from root."}},
        {"chosen", 0, {"Working on Phase1", "Solved a specific phase."}},
        {"chosen, up to date", 1, {"Solved a specific phase."}},
    };
    SetRootPhase(scene, 1);
    for (const PhaseCase& c : phases) {
        scene.solvePhaseIndex = c.chosen;
        log.clear();
        EXPECT_EQ(SolveAllPhases(scene), 1) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
    }
}

TEST_F(SolveAllTest, DirtyModesMarkTheChosenNodeOrEveryNode) {
    struct Case {
        int mode;
        std::vector<std::string> log;
    };
    // Node a feeds b, b is chosen, and both start up to date. Mode 0 marks nothing, so only the
    // closing line appears. Mode 1 marks b alone and logs Phase2. Mode 2 marks both, and the input
    // runs before the node it feeds: Phase1, then Phase2. Mode 3 acts like mode 0.
    const Case cases[] = {
        {0, {"Solved a specific phase."}},
        {1, {"Working on Phase2", "Solved a specific phase."}},
        {2, {"Working on Phase1", "Working on Phase2", "Solved a specific phase."}},
        {3, {"Solved a specific phase."}},
    };
    const int a = Node(), b = Node();
    Connect(b, a);
    for (const Case& c : cases) {
        // Both nodes are set up to date before each solve, so a "Working on" line can only come
        // from the dirty mode and not from what the previous case left behind.
        SetUpToDate(scene, a, true);
        SetUpToDate(scene, b, true);
        scene.solvePhaseIndex = b;
        scene.solveDirtyMode = c.mode;
        log.clear();
        EXPECT_EQ(SolveAllPhases(scene), 1) << c.mode;
        EXPECT_EQ(log, c.log) << c.mode;
        EXPECT_TRUE(IsPhaseUpToDate(scene, b)) << c.mode;
    }
}

// Only row 0 exists, so index 3 names no node. The call returns 0 without even a closing line, and
// node a stays up to date in modes 1 and 2 as well, so a missing node must be noticed before the
// dirty mode marks anything.
TEST_F(SolveAllTest, AChosenNodeThatIsGoneEndsWithNothing) {
    const int a = Node();
    SetUpToDate(scene, a, true);
    for (int mode : {0, 1, 2}) {
        scene.solvePhaseIndex = 3;
        scene.solveDirtyMode = mode;
        log.clear();
        EXPECT_EQ(SolveAllPhases(scene), 0) << mode;
        EXPECT_TRUE(log.empty()) << mode;
        EXPECT_TRUE(IsPhaseUpToDate(scene, a)) << "nothing marked, mode " << mode;
    }
}

// The scene holds 2.5 and the clean start node shows 0 in its place. Reading the scene before and
// after the solve shows that the node's view reaches the scene through the solve's commit, not
// when the node is made or becomes the root.
TEST_F(SolveAllTest, TheChosenPhasesViewIsCommitted) {
    PassThruPhase sc(&scene);
    const ObjIndex c(cam);
    scene.Objects().SetSolveMode(cam, SolveMode::Refine);
    sc.SetObjectAttr18(c, 2.5);
    const int clean = Node(kCleanKind);
    SetRootPhase(scene, clean);
    EXPECT_EQ(sc.GetObjectAttr18(c), 2.5) << "making the node changes nothing";
    scene.Accept("setup");
    EXPECT_EQ(SolveAllPhases(scene), 1);
    EXPECT_EQ(sc.GetObjectAttr18(c), 0.0) << "the clean start's view";
}

// Takes the place of the tracker clean-up that SolveAllPhases calls between its two solves. It is
// passed as a plain function, so what it reports and what it was called for live in static
// members. These outlast a test, so a test clears objects before it checks them.
struct Report {
    static inline std::string text;
    static inline std::vector<int> objects;
    static void Run(QuaScene&, int obj, StrBuf& out) {
        objects.push_back(obj);
        out.AppendC(text.c_str());
    }
};

TEST_F(SolveAllTest, TrackerCleanupAfterAFullAutomaticFirstSolve) {
    struct Case {
        const char* report;
        std::vector<std::string> lines;  // after "Tracker cleanup:"
    };
    // The report is split at line ends and each line is indented by four spaces. A final line end
    // adds no extra line, a blank line in the middle stays as four spaces, and a last line without
    // a line end is still logged. An empty report leaves the heading alone.
    const Case reports[] = {
        {"", {}},
        {"Removed 3 trackers.\n", {"    Removed 3 trackers."}},
        {"Removed 3 trackers.\n\nKept 40", {"    Removed 3 trackers.", "    ", "    Kept 40"}},
    };
    for (const Case& c : reports) {
        SCOPED_TRACE(c.report);
        Report::text = c.report;
        Report::objects.clear();
        // Each pass has to raise this again, because the run replaces it with the scene's
        // autoplace setting, here -1. The camera's mode is reset for the same reason: the previous
        // pass left it in Refine.
        scene.fullAutoPending = 1;
        scene.SetI(1, tables::kSceneRecord, sceneattr::kAutoCleanup);
        scene.SetI(-1, tables::kSceneRecord, sceneattr::kAutoPlace);
        scene.Objects().SetSolveMode(cam, SolveMode::Automatic);
        log.clear();
        EXPECT_EQ(SolveAllPhases(scene, &Report::Run), 1);
        EXPECT_EQ(Report::objects, std::vector<int>{0});
        std::vector<std::string> want{"Tracker cleanup:"};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        // Makes sure the log is long enough for the range copied below, plus one closing line.
        // Without it a short log would make the iterators run past the end.
        ASSERT_GE(log.size(), want.size() + 1);
        // The heading is the very first entry, so the first solve writes no closing line of its
        // own. The one closing line expected at the end belongs to the re-solve.
        EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + want.size()), want);
        EXPECT_EQ(log.back(), "Solved the scene.");
        EXPECT_EQ(scene.fullAutoPending, -1) << "the scene's autoplace setting";
        EXPECT_EQ(scene.Objects().GetSolveMode(cam), SolveMode::Refine);
    }

    // The two undo steps around the clean-up: the first solve's change, then the clean-up's.
    scene.Objects().SetSolveMode(cam, SolveMode::Tripod);
    scene.fullAutoPending = 1;
    SolveAllPhases(scene, &Report::Run);
    EXPECT_EQ(scene.Objects().GetSolveMode(cam), SolveMode::RefineTripod) << "Tripod becomes Refine Tripod";
    EXPECT_EQ(UndoName(0), "Clean up trackers");
    EXPECT_EQ(UndoName(1), "Initial solve");
    // Undoes only the newest step, "Clean up trackers". The mode goes back to Tripod with it, so
    // the change to Refine Tripod is recorded in the clean-up's step and not in "Initial solve".
    scene.UndoStep();
    EXPECT_EQ(scene.Objects().GetSolveMode(cam), SolveMode::Tripod);
    // Automatic and Tripod have a refining counterpart to continue in for the re-solve. These
    // three modes must come through the same run unchanged.
    for (SolveMode other : {SolveMode::FromSeedPoints, SolveMode::FromPath, SolveMode::Disabled}) {
        scene.Objects().SetSolveMode(cam, other);
        scene.fullAutoPending = 1;
        SolveAllPhases(scene, &Report::Run);
        EXPECT_EQ(scene.Objects().GetSolveMode(cam), other) << "stays";
    }
}

TEST_F(SolveAllTest, NoCleanupWithoutTheSettingOrWithASecondObject) {
    struct Case {
        const char* what;
        int setting, autoplace;
        bool pending;
    };
    // Each row lacks one condition for the clean-up. A pending run is still used up and takes the
    // autoplace value, -1 or 0 here, while a run that was not pending keeps 0 even though
    // autoplace is 5. The row with two objects must stay last, because the added object remains in
    // the scene.
    const Case cases[] = {
        {"setting off", 0, -1, true},
        {"not after a full-automatic run", 1, 5, false},
        {"two objects", 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "two objects") NewObject();
        Report::objects.clear();
        scene.fullAutoPending = c.pending ? 1 : 0;
        scene.SetI(c.setting, tables::kSceneRecord, sceneattr::kAutoCleanup);
        scene.SetI(c.autoplace, tables::kSceneRecord, sceneattr::kAutoPlace);
        log.clear();
        SolveAllPhases(scene, &Report::Run);
        EXPECT_TRUE(Report::objects.empty());
        EXPECT_EQ(std::count(log.begin(), log.end(), "Tracker cleanup:"), 0);
        EXPECT_EQ(scene.fullAutoPending, c.pending ? c.autoplace : 0);
        // The change to Refine belongs to the clean-up, so without one the camera must still be in
        // Automatic.
        EXPECT_EQ(scene.Objects().GetSolveMode(cam), SolveMode::Automatic);
    }
}

// A synthetic shot that solves: 60 frames, 40 trackers, 0.3 px of noise.
synthscene::Spec ShotSpec() {
    synthscene::Spec spec;
    spec.frames = 60;
    spec.trackers = 40;
    spec.sigma = 0.3;
    // A fixed seed lets two scenes be built with the same shot. The comparison of a node's solve
    // with a whole-scene solve depends on that.
    spec.seed = 5;
    return spec;
}

struct SolveRunTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
    }
    // Makes the built camera and its shot the active ones, because a new node takes its starting
    // target from the active object. The scene is a parameter so that a test can build the same
    // shot in a second scene.
    synthscene::Truth Build(QuaI& s, const synthscene::Spec& spec) {
        const synthscene::Truth t = synthscene::Build(s, spec);
        s.activeObject = t.camera;
        s.activeShot = t.shot;
        return t;
    }
    double Hpix(QuaI& s, int obj) { return PassThruPhase(&s).GetObjectAttr18(ObjIndex(obj)); }
    std::vector<std::string> log;
};

TEST_F(SolveRunTest, WithoutNodesTheWholeSceneSolves) {
    const synthscene::Truth truth = Build(scene, ShotSpec());
    EXPECT_EQ(SolveAllPhases(scene), 1);
    EXPECT_EQ(log.back(), "Solved the scene.");
    EXPECT_EQ(std::count(log.begin(), log.end(), "Solved the scene."), 1);
    EXPECT_EQ(scene.solveStopRequest, 0);
    // Above 0 shows that the solve stored a result, since the value reads 0 before one is
    // committed. Below 1 leaves room for the 0.3 px of noise but not for a failed fit.
    EXPECT_GT(Hpix(scene, truth.camera), 0.0);
    EXPECT_LT(Hpix(scene, truth.camera), 1.0);
}

TEST_F(SolveRunTest, ASolverRootSolvesInItsNodeAndTheCommitGivesTheSceneItsResult) {
    // The same shot solved as the whole scene, for reference.
    QuaI twin;
    // This scene is made outside the fixture, so it has to be given its tables before a shot can
    // be built in it.
    objectscene::MakeTables(twin);
    const synthscene::Truth twinTruth = Build(twin, ShotSpec());
    ASSERT_EQ(SolveAllPhases(twin), 1);
    const double reference = Hpix(twin, twinTruth.camera);

    const synthscene::Truth truth = Build(scene, ShotSpec());
    const ObjIndex c(truth.camera);
    const int row = NewPhaseNode(scene, 1);
    SetRootPhase(scene, row);
    PassThruPhase sc(&scene);
    ASSERT_FALSE(sc.HasPath(c, false));
    std::unique_ptr<Phase> p(MakePhaseForNode(scene, row));
    // The whole-scene solve places no coordinate system: neither may the node's.
    p->SetParamInt(0, 0);
    log.clear();
    // Runs the node directly and not through SolveAllPhases, which would commit as well. That
    // leaves a moment in which the node has a path and the scene has none, and the checks up to
    // CommitToScene depend on it.
    ASSERT_TRUE(p->Update());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Working on Phase1");
    EXPECT_FALSE(sc.HasPath(c, false)) << "the solve is in the node";
    EXPECT_EQ(Hpix(scene, truth.camera), 0.0);
    EXPECT_TRUE(p->HasPath(c, false));
    CommitToScene(*p);
    EXPECT_TRUE(sc.HasPath(c, false));
    // The bound is relative: the two values may differ by one part in a million of the reference.
    // The path and tracker positions below use a fixed bound of 1e-7, while statuses have to match
    // exactly.
    EXPECT_NEAR(Hpix(scene, truth.camera), reference, 1e-6 * reference);
    PassThruPhase tw(&twin);
    for (int f = 0; f < ShotSpec().frames; ++f) {
        HexKey mine, theirs;
        sc.GetPathAt(c, f, mine, 0);
        tw.GetPathAt(c, f, theirs, 0);
        EXPECT_EQ(mine.status, theirs.status) << f;
        const double a[6] = {mine.x, mine.y, mine.z, mine.tilt, mine.pan, mine.roll};
        const double b[6] = {theirs.x, theirs.y, theirs.z, theirs.tilt, theirs.pan, theirs.roll};
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(a[k], b[k], 1e-7) << f << " " << k;
    }
    for (const synthscene::TrackTruth& t : truth.tracks) {
        EXPECT_EQ(sc.GetSolveStatus(t.tracker), tw.GetSolveStatus(t.tracker)) << t.tracker;
        Vec3 mine, theirs;
        sc.GetSolvedPos(mine, t.tracker);
        tw.GetSolvedPos(theirs, t.tracker);
        EXPECT_NEAR((mine - theirs).Length(), 0.0, 1e-7) << t.tracker;
    }

    // Up to date: the next solve runs nothing.
    log.clear();
    EXPECT_EQ(SolveAllPhases(scene), 1);
    EXPECT_EQ(log, std::vector<std::string>{"Solved all phases from root."});
    EXPECT_EQ(scene.solveStopRequest, 0);
}

TEST_F(SolveRunTest, ASolverNodeSolvesZeroWeightedTrackersOnlyWithRunZwtsChecked) {
    for (int zwt : {0, 1}) {
        QuaI s;
        objectscene::MakeTables(s);
        std::vector<std::string> lines;
        s.solverLogSink = [&](const char* line) { lines.emplace_back(line); };
        const synthscene::Truth truth = Build(s, ShotSpec());
        const int z = truth.tracks[0].tracker;
        // Only this one tracker gets zero weight, so its status tells whether the extra step ran,
        // and the count in the message must be 1. A new scene per pass keeps the first solve from
        // affecting the second.
        s.SetZwt(z, 1);
        const int row = NewPhaseNode(s, 1);
        std::unique_ptr<Phase> p(MakePhaseForNode(s, row));
        p->SetParamInt(0, 0);
        p->SetParamInt(2, zwt);
        ASSERT_TRUE(p->Update()) << zwt;
        EXPECT_EQ(p->GetSolveStatus(z), zwt) << "a zero-weighted tracker is solved by that step alone";
        const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            // Searching backwards from position 0 can only match at the start of the line, so this
            // tests the prefix. The error value that follows is left out because it depends on the
            // solve.
            return l.rfind("Updated 1 zero-weighted trackers, canary error ", 0) == 0;
        });
        EXPECT_EQ(said, zwt);
        // The vector is declared after the scene and so is destroyed before it. The sink refers to
        // that vector and has to go first.
        s.solverLogSink = nullptr;
    }
}

TEST_F(SolveRunTest, AnAlignNodeRefinesOnlyItsTargetAndOnlyDuringItsRun) {
    synthscene::Spec spec = ShotSpec();
    spec.objectTrackers = 20;
    spec.poseAll = true;
    const synthscene::Truth truth = Build(scene, spec);
    const ObjIndex c(truth.camera), o(truth.object);
    // A first solve to refine: solved keys, not filled-in poses.
    for (int f = 0; f < spec.frames; ++f) {
        scene.SetXformAt(truth.camera, f, truth.cameraPose[size_t(f)], 2, 0, -1);
        scene.SetXformAt(truth.object, f, truth.objectPose[size_t(f)], 2, 0, -1);
    }
    scene.Objects().SetSolveMode(truth.camera, SolveMode::Refine);
    scene.Objects().SetSolveMode(truth.object, SolveMode::Refine);
    // The align node takes the active object as its target, and Build made that the camera. The
    // moving object is therefore the one that must come through the run unchanged.
    const int row = NewPhaseNode(scene, 21);
    std::unique_ptr<Phase> p(MakePhaseForNode(scene, row));
    ObjIndex target;
    ASSERT_EQ(p->GetTargetObject(target).row, truth.camera);
    EXPECT_EQ(p->GetSolveMode(o), SolveMode::Refine) << "outside its run the object keeps its mode";
    EXPECT_TRUE(p->Update());
    EXPECT_EQ(p->GetSolveMode(o), SolveMode::Refine);

    // Reads the scene itself, which still holds the starting solution because nothing is committed
    // here. Comparing it with the node's view shows what the run changed.
    LeafPhase leaf(&scene);
    int cameraMoved = 0;
    for (int f = 0; f < spec.frames; ++f) {
        HexKey a, b;
        p->GetPathAt(o, f, a, 0);
        leaf.GetPathAt(o, f, b, 0);
        // Compared exactly and without a tolerance: the object's path has to be the stored one,
        // not one solved again to nearly the same values.
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.pan == b.pan && a.status == b.status) << f;
        p->GetPathAt(c, f, a, 0);
        leaf.GetPathAt(c, f, b, 0);
        cameraMoved += a.x != b.x || a.pan != b.pan;
    }
    EXPECT_GT(cameraMoved, 0) << "the camera is refined";
    for (const synthscene::TrackTruth& t : truth.tracks) {
        // Only the object's own trackers have to stay put. The camera's trackers may move along
        // with its refinement, so they are skipped.
        if (t.owner != synthscene::Owner::Object) continue;
        Vec3 a, b;
        p->GetSolvedPos(a, t.tracker);
        leaf.GetSolvedPos(b, t.tracker);
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << t.tracker;
    }
}

}  // namespace
