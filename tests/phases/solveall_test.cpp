// The user's solve over the phase graph: which phase runs and its closing line, the dirty modes,
// a chosen node that is gone, the commit of the chosen phase's view, and the tracker clean-up
// between a full-automatic run's first solve and its re-solve.
#include "phases/solveall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/strbuf.h"
#include "phases/passthruphase.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

// Kinds that run no solve: one that only changes modes, one that hides the solution.
constexpr int kModeKind = 3, kCleanKind = 2;

struct SolveAllTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
    }
    int Node(int kind = kModeKind) { return NewPhaseNode(scene, kind); }
    void Connect(int row, int from) { SetPhaseInputId(scene, row, 0, GetPhaseId(scene, from)); }
    std::string UndoName(int i) {
        StrBuf s;
        return scene.UndoItemName(s, i) ? s.CStr() : "";
    }
    std::vector<std::string> log;
};

TEST_F(SolveAllTest, ThePhaseThatRunsAndItsClosingLine) {
    // A scene without trackers does not solve, so the whole-scene cases close with the failure
    // text after the solve's own lines; a phase closes the same whether or not it succeeded.
    EXPECT_EQ(SolveAllPhases(scene), 0);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Scene not solved.");
    EXPECT_EQ(std::count(log.begin(), log.end(), "*** No root phases present, solving the whole scene."), 0);
    EXPECT_EQ(scene.solveStopRequest, 0);

    Node();
    Node();
    log.clear();
    EXPECT_EQ(SolveAllPhases(scene), 0);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front(), "*** No root phases present, solving the whole scene.");
    EXPECT_EQ(log.back(), "Scene not solved.");

    struct Case {
        const char* what;
        int chosen;  // -1 the root
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"root", -1, {"Working on Phase2", "Solved all phases from root."}},
        {"chosen", 0, {"Working on Phase1", "Solved a specific phase."}},
        {"chosen, up to date", 1, {"Solved a specific phase."}},
    };
    SetRootPhase(scene, 1);
    for (const Case& c : cases) {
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
    const Case cases[] = {
        {0, {"Solved a specific phase."}},
        {1, {"Working on Phase2", "Solved a specific phase."}},
        {2, {"Working on Phase1", "Working on Phase2", "Solved a specific phase."}},
        {3, {"Solved a specific phase."}},
    };
    const int a = Node(), b = Node();
    Connect(b, a);
    for (const Case& c : cases) {
        SetPhaseUpToDate(scene, a, true);
        SetPhaseUpToDate(scene, b, true);
        scene.solvePhaseIndex = b;
        scene.solveDirtyMode = c.mode;
        log.clear();
        EXPECT_EQ(SolveAllPhases(scene), 1) << c.mode;
        EXPECT_EQ(log, c.log) << c.mode;
        EXPECT_TRUE(IsPhaseUpToDate(scene, b)) << c.mode;
    }
}

TEST_F(SolveAllTest, AChosenNodeThatIsGoneEndsWithNothing) {
    const int a = Node();
    SetPhaseUpToDate(scene, a, true);
    for (int mode : {0, 1, 2}) {
        scene.solvePhaseIndex = 3;
        scene.solveDirtyMode = mode;
        log.clear();
        EXPECT_EQ(SolveAllPhases(scene), 0) << mode;
        EXPECT_TRUE(log.empty()) << mode;
        EXPECT_TRUE(IsPhaseUpToDate(scene, a)) << "nothing marked, mode " << mode;
    }
}

TEST_F(SolveAllTest, TheChosenPhasesViewIsCommitted) {
    PassThruPhase sc(&scene);
    const ObjIndex c(cam);
    scene.ObjectAccess::SetSolveMode(cam, 1);
    sc.SetObjectSolveError(c, 2.5);
    const int clean = Node(kCleanKind);
    SetRootPhase(scene, clean);
    EXPECT_EQ(sc.GetObjectSolveError(c), 2.5) << "making the node changes nothing";
    scene.Accept("setup");
    EXPECT_EQ(SolveAllPhases(scene), 1);
    EXPECT_EQ(sc.GetObjectSolveError(c), 0.0) << "the clean start's view";
}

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
    const Case reports[] = {
        {"", {}},
        {"Removed 3 trackers.\n", {"    Removed 3 trackers."}},
        {"Removed 3 trackers.\n\nKept 40", {"    Removed 3 trackers.", "    ", "    Kept 40"}},
    };
    for (const Case& c : reports) {
        SCOPED_TRACE(c.report);
        Report::text = c.report;
        Report::objects.clear();
        scene.fullAutoPending = 1;
        scene.SetI(1, tables::kSceneRecord, sceneattr::kAutoCleanup);
        scene.SetI(-1, tables::kSceneRecord, sceneattr::kAutoPlace);
        scene.ObjectAccess::SetSolveMode(cam, 0);
        log.clear();
        EXPECT_EQ(SolveAllPhases(scene, &Report::Run), 0);
        EXPECT_EQ(Report::objects, std::vector<int>{0});
        std::vector<std::string> want{"Tracker cleanup:"};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        ASSERT_GE(log.size(), want.size() + 1);
        EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + want.size()), want);
        EXPECT_EQ(log.back(), "Scene not solved.");
        EXPECT_EQ(scene.fullAutoPending, -1) << "the scene's autoplace setting";
        EXPECT_EQ(scene.ObjectAccess::GetSolveMode(cam), 1);
    }

    // The two undo steps around the clean-up: the first solve's change, then the clean-up's.
    scene.ObjectAccess::SetSolveMode(cam, 2);
    scene.fullAutoPending = 1;
    SolveAllPhases(scene, &Report::Run);
    EXPECT_EQ(scene.ObjectAccess::GetSolveMode(cam), 3) << "Tripod becomes Refine Tripod";
    EXPECT_EQ(UndoName(0), "Clean up trackers");
    EXPECT_EQ(UndoName(1), "Initial solve");
    scene.UndoStep();
    EXPECT_EQ(scene.ObjectAccess::GetSolveMode(cam), 2);
    for (int other : {4, 5, 7}) {
        scene.ObjectAccess::SetSolveMode(cam, other);
        scene.fullAutoPending = 1;
        SolveAllPhases(scene, &Report::Run);
        EXPECT_EQ(scene.ObjectAccess::GetSolveMode(cam), other) << "stays";
    }
}

TEST_F(SolveAllTest, NoCleanupWithoutTheSettingOrWithASecondObject) {
    struct Case {
        const char* what;
        int setting, autoplace;
        bool pending;
    };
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
        EXPECT_EQ(scene.ObjectAccess::GetSolveMode(cam), 0);
    }
}

}  // namespace
