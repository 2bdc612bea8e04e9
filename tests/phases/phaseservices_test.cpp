// The phases' services on a scene: deletions in the scene keep the nodes' results in step, and
// the application's phase upgrade moves old constraint texts and logs a loop of phases.
#include "phases/phaseservices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "tests/support/trackerscene.h"

namespace {

// Installs the phase services on a scene and then works through the scene's own calls, so a
// deletion must reach the phase nodes without the test asking for it. The upgrade is run directly
// on two nodes that feed each other, with the solver log collected in the fixture.
constexpr int kPh = tables::kPhases;

struct PhaseServicesTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        InstallPhaseServices(scene);
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
    }
    void TearDown() override {
        // The services are taken out before the base fixture tears the scene down.
        scene.seams = {};
        scene.targets.phases = nullptr;
        TrackerSceneTest::TearDown();
    }
    std::vector<std::string> log;
};

TEST_F(PhaseServicesTest, DeletedTrackersAndObjectsLeaveEveryNode) {
    const int t0 = NewTracker(), t1 = NewTracker();
    const int n = NewPhaseNode(scene, 5);
    for (int t : {t0, t1}) {
        scene.SetL(scene.Trackers().GetUid(t), kPh, n, 96, t);
        scene.SetI(t + 1, kPh, n, 101, t);
    }
    IntVec gone;
    gone.Push(t0);
    scene.DeleteTrackers(&gone);
    ASSERT_EQ(scene.Count(kPh, n, 96), 1);
    // Deleting t0 moves t1's result from index 1 to 0, still with its value t1 + 1.
    EXPECT_EQ(scene.GetI(kPh, n, 101, 0), t1 + 1);

    int obj = NewObject();
    ASSERT_GT(obj, cam);
    scene.SetL(scene.Objects().GetUid(obj), kPh, n, 64, obj);
    scene.SetD(3.0, kPh, n, 70, obj);
    scene.SetD(2.0, kPh, n, 70, cam);
    ASSERT_EQ(scene.DeleteObject(obj), 1);
    // The list had obj + 1 elements, so obj are left, and the camera's 2.0 keeps its index.
    EXPECT_EQ(scene.Count(kPh, n, 70), obj);
    EXPECT_EQ(scene.GetD(kPh, n, 70, cam), 2.0);
}

TEST_F(PhaseServicesTest, UpgradeChainsMovesOldTextsAndLogsALoop) {
    const int a = NewPhaseNode(scene, 5), b = NewPhaseNode(scene, 5);
    scene.SetS("old text", kPh, a, 128, 1);
    scene.SetD(0.5, kPh, a, 129, 1);  // a lens channel's neighbour, untouched
    SetInput(scene, a, 0, GetPhaseId(scene, b));
    SetInput(scene, b, 0, GetPhaseId(scene, a));
    InstallPhaseServices(scene);  // a second install changes nothing
    const int changes = PhaseUpgradeOf(scene).UpgradeAllPhases(scene);
    // The moved text is the one change counted. The loop is only logged, once, and does not stop
    // the upgrade.
    EXPECT_EQ(changes, 1);
    StrBuf s;
    scene.GetString(s, kPh, a, phaseattr::kCnsText, 1);
    EXPECT_STREQ(s.CStr(), "old text");
    EXPECT_EQ(scene.GetTypeAt(kPh, a, 128, 1), 0);
    EXPECT_EQ(scene.GetD(kPh, a, 129, 1), 0.5);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("loop"), std::string::npos);
}

}  // namespace
