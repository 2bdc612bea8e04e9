// A phase kept alive across edits answers from its parameters as they are stored now: every
// edit, undo, redo, write behind its back and load is seen at the next query, also by threads
// querying it together.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "phases/kinddesc.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/scenefile.h"
#include "tests/support/trackerscene.h"

namespace {

// A camera with a 10-frame solved path (x = frame) and one Animate Path node over it, x only,
// blend 1, its x channel keyed 8 at frame 0 and 18 at frame 9; the phase is made once.
struct ParamSnapshotTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        const int s = scene.Objects().GetShot(cam);
        scene.SetSourceFrameCount(s, 10);
        scene.SetEndFrame(s, 9);
        for (int f = 0; f < 10; ++f) {
            HexKey e;
            e.x = f, e.y = 1.0, e.z = 2.0, e.status = 2;
            scene.SetPathAt(cam, f, e, 0);
        }
        scene.activeObject = cam;
        row = NewPhaseNode(scene, 47);
        kept = MakePhaseForNode(scene, row);
        for (int i = 8; i <= 12; ++i) kept->SetParamInt(i, 0);
        kept->DeleteParamKeys(0, 0, 8);
        kept->SetParamKey(0, 0, 1.0);
        kept->DeleteParamKeys(1, 0, 8);
        kept->SetParamKey(1, 0, 8.0);
        kept->SetParamKey(1, 9, 18.0);
        scene.Accept("Setup");
    }
    double X(int frame) {
        HexKey e;
        kept->GetPathAt(ObjIndex(cam), frame, e, 0);
        return e.x;
    }
    // Edits go through a phase of their own, so the kept one learns of them only from the scene.
    std::unique_ptr<Phase> Other() { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }

    int row = -1;
    std::unique_ptr<Phase> kept;
};

TEST_F(ParamSnapshotTest, AnswersFollowEditsUndoAndRedoAtOnce) {
    // A straight line between two keys: 8 + frame * 10 / 9 at frame 4.5 is between keys.
    ASSERT_EQ(X(0), 8.0);
    ASSERT_EQ(X(9), 18.0);
    const double between = X(4);
    EXPECT_GT(between, 8.0);
    EXPECT_LT(between, 18.0);

    struct Step {
        const char* name;
        std::function<void()> change;
        double at0, at9;
    } steps[] = {
        {"key edited", [&] { Other()->SetParamKey(1, 0, 10.0), scene.Accept("Key"); }, 10.0, 18.0},
        {"undo", [&] { scene.UndoStep(); }, 8.0, 18.0},
        {"redo", [&] { scene.RedoStep(); }, 10.0, 18.0},
        {"channel disabled", [&] { Other()->SetParamInt(7, 0), scene.Accept("Off"); }, 0.0, 9.0},
        {"undo", [&] { scene.UndoStep(); }, 10.0, 18.0},
        {"blend halved behind its back",
         [&] {
             GenKey k{{0.5, 0.0, 0.0}, 0, 0};
             scene.SetValue(DT_GENKEY, &k, int(sizeof k), tables::kPhases, row, P(0), 0);
             scene.Accept("Raw");
         },
         5.0, 13.5},
        {"object cleared", [&] { Other()->SetTargetObject(ObjIndex()), scene.Accept("None"); }, 0.0, 9.0},
        {"undo", [&] { scene.UndoStep(); }, 5.0, 13.5},
        {"cancelled",
         [&] {
             scene.Begin();
             Other()->SetParamInt(7, 0);
             EXPECT_EQ(X(0), 0.0);
             scene.Cancel();
         },
         5.0, 13.5},
    };
    for (const Step& s : steps) {
        s.change();
        EXPECT_EQ(X(0), s.at0) << s.name;
        EXPECT_EQ(X(9), s.at9) << s.name;
    }
}

// Each kind of parameter read: integer, real, animated or not, keyed value and object.
TEST_F(ParamSnapshotTest, EveryParameterReadFollows) {
    kept->SetParamInt(20, 3);
    kept->SetParamDouble(21, 2.5);
    scene.Accept("Values");
    ObjIndex o;
    EXPECT_EQ(kept->GetParamInt(20), 3);
    EXPECT_EQ(kept->GetParamDouble(21), 2.5);
    EXPECT_FALSE(kept->IsParamAnimated(21));
    EXPECT_EQ(kept->GetParamAtFrame(21, 4), 2.5);
    EXPECT_EQ(kept->GetTargetObject(o).row, cam);

    const int other = NewObject(1);
    auto p = Other();
    p->SetParamInt(20, 4);
    p->SetParamKeyed(21, 6.0);
    p->SetTargetObject(ObjIndex(other));
    scene.Accept("Changed");
    EXPECT_EQ(kept->GetParamInt(20), 4);
    EXPECT_EQ(kept->GetParamDouble(21), 0.0) << "a list reads as no real";
    EXPECT_TRUE(kept->IsParamAnimated(21));
    EXPECT_EQ(kept->GetParamAtFrame(21, 4), 6.0);
    EXPECT_EQ(kept->GetTargetObject(o).row, other);

    scene.UndoStep();
    EXPECT_EQ(kept->GetParamInt(20), 3);
    EXPECT_EQ(kept->GetParamDouble(21), 2.5);
    EXPECT_FALSE(kept->IsParamAnimated(21));
    EXPECT_EQ(kept->GetParamAtFrame(21, 4), 2.5);
    EXPECT_EQ(kept->GetTargetObject(o).row, cam);

    // Parameters past the kept ones read the node directly.
    kept->SetParamInt(40, 9);
    EXPECT_EQ(kept->GetParamInt(40), 9);
}

// A scene read from a file replaces the node the phase had read.
TEST_F(ParamSnapshotTest, ALoadIsSeen) {
    const std::string path = (dir / "snapshot.qvs").string();
    ASSERT_TRUE(WriteSceneFile(scene, path.c_str()).has_value());
    Other()->SetParamKey(1, 0, 10.0);
    scene.Accept("Key");
    EXPECT_EQ(X(0), 10.0);
    scene.Clear();
    EXPECT_EQ(kept->GetParamInt(7), 0) << "the empty tree";
    const uint64_t before = scene.Revision();
    ASSERT_EQ(ReadSceneFile(scene, path.c_str(), 0), 0);
    EXPECT_GT(scene.Revision(), before);
    EXPECT_EQ(kept->GetParamInt(7), 1);
    EXPECT_EQ(X(0), 8.0);
}

// Tracker Modes answers for the trackers selected as it sees them at each query: the scene's
// selection through its input, or the node's own, which hides the input's.
TEST_F(ParamSnapshotTest, TrackerModesFollowTheSelection) {
    const int a = NewTracker(), b = NewTracker();
    const int row13 = NewPhaseNode(scene, 13);
    std::unique_ptr<Phase> modes(MakePhaseForNode(scene, row13));
    {
        std::unique_ptr<Phase> p(MakePhaseForNode(scene, row13));
        p->SetParamInt(0, 1);  // seed: Yes
        p->SetParamInt(5, 0);  // weight: the node's channel
        p->DeleteParamKeys(6, 0, 0);
        p->SetParamKey(6, 0, 0.5);
    }
    scene.Accept("Modes");
    int c = -1;
    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<bool> seeds;  // a, b, then c once made
    } steps[] = {
        {"none selected", [] {}, {false, false}},
        {"a selected", [&] { scene.Trackers().SetSelected(a, 1), scene.Accept("A"); }, {true, false}},
        {"undo", [&] { scene.UndoStep(); }, {false, false}},
        {"redo", [&] { scene.RedoStep(); }, {true, false}},
        {"own selection of b",
         [&] {
             std::unique_ptr<Phase>(MakePhaseForNode(scene, row13))->SetTrackerSelected(b, true);
             scene.Accept("Own");
         },
         {false, true}},
        {"undo", [&] { scene.UndoStep(); }, {true, false}},
        {"a tracker added, selected",
         [&] {
             c = NewTracker();
             scene.Trackers().SetSelected(c, 1);
             scene.Accept("C");
         },
         {true, false, true}},
    };
    for (const Step& s : steps) {
        s.change();
        const int ts[3] = {a, b, c};
        for (size_t k = 0; k < s.seeds.size(); ++k) {
            EXPECT_EQ(modes->GetTrackerSeed(ts[k]), s.seeds[k]) << s.name << " tracker " << k;
            const double unselected = scene.Trackers().GetWeightAtFrame(ts[k], 3);
            EXPECT_EQ(modes->GetWeightAt(ts[k], 3), s.seeds[k] ? 0.5 : unselected) << s.name << " tracker " << k;
        }
        EXPECT_FALSE(modes->GetTrackerSeed(-1));
        EXPECT_FALSE(modes->GetTrackerSeed(99));
    }
}

// Threads reading one phase right after an edit all see the edited values.
TEST_F(ParamSnapshotTest, ThreadsShareTheRefill) {
    for (int round = 0; round < 20; ++round) {
        Other()->SetParamKey(1, 9, 18.0 + round);
        scene.Accept("Key");
        std::vector<double> got(4 * 10);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int f = 0; f < 10; ++f) {
                    HexKey e;
                    kept->GetPathAt(ObjIndex(cam), f, e, 0);
                    got[size_t(t * 10 + f)] = e.x;
                }
            });
        for (auto& th : threads) th.join();
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(got[size_t(t * 10)], 8.0) << round;
            EXPECT_EQ(got[size_t(t * 10 + 9)], 18.0 + round) << round;
            for (int f = 0; f < 10; ++f) EXPECT_EQ(got[size_t(t * 10 + f)], got[size_t(f)]) << round;
        }
    }
}

}  // namespace
