// Splice and blend: their tables and starting values, a segment joined rigidly onto the main
// solve with its trackers merged by frame counts, the cross-fade of two solves, the refusals,
// and results that stay in the merging node.
#include "phases/splicephases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

constexpr int kPh = tables::kPhases;

// One camera with a 20-frame path and two source nodes, main and second. Until a test stores
// results in a source node it answers the scene's own path, so a test gives second its own solve
// and merges it with main. Each Phase object is a short-lived handle: parameters and results live
// in the scene under the node's row.
struct SplicePhaseTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
        const int s = scene.Objects().GetShot(cam);
        scene.SetSourceFrameCount(s, 20);
        scene.SetEndFrame(s, 19);
        for (int f = 0; f < 20; ++f) {
            HexKey e;
            e.x = f, e.y = 0.5, e.pan = 0.05 * f, e.status = 1;
            scene.SetPathAt(cam, f, e, 0);
        }
        scene.activeObject = cam;
        main = NewPhaseNode(scene, 5);
        second = NewPhaseNode(scene, 5);
    }
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
    // Input 0 is main and input 1 is second, linked by phase id rather than by row. The order
    // matters: a blend weight of 0 gives input 0 and a weight of 1 gives input 1.
    int Merger(int kind) {
        const int n = NewPhaseNode(scene, kind);
        SetInput(scene, n, 0, GetPhaseId(scene, main));
        SetInput(scene, n, 1, GetPhaseId(scene, second));
        return n;
    }
    std::vector<std::string> log;
    int main = -1, second = -1;
};

TEST_F(SplicePhaseTest, TablesTitlesLabelsAndStartingValues) {
    struct Case {
        int kind;
        const char *title, *description, *label1;
        std::vector<std::string> keys, groups;
    };
    const Case cases[] = {
        {17,
         "Splice Path",
         "Splice together several solves of one object",
         "In1",
         {"object", "direction", "fov", "addinp", "delinp"},
         {"Splice Object Phase", "Splice Object Phase", "Splice Obj Phase", "Splice Object Phase",
          "Splice Object Phase"}},
        {25,
         "Blend Path",
         "Blend together two solves of one object. Does NOT do the other half of any stereo pair by design, use "
         "another Blender",
         "In1",
         {"object", "weight", "fov", "trk", "seed"},
         std::vector<std::string>(5, "Blend Path Phase")},
    };
    for (const Case& c : cases) {
        const int n = NewPhaseNode(scene, c.kind);
        auto p = Make(n);
        StrBuf s;
        p->GetKindName(s);
        EXPECT_STREQ(s.CStr(), c.title);
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), "Edit");
        p->GetDescription(s);
        EXPECT_STREQ(s.CStr(), c.description);
        const PhaseParamDesc* rows = nullptr;
        ASSERT_EQ(p->GetParamTable(rows, 0), 5);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(rows[k].key, c.keys[k]) << c.kind;
            EXPECT_EQ(rows[k].group, c.groups[k]) << c.kind << " " << k;
        }
        ObjIndex o;
        EXPECT_EQ(p->GetTargetObject(o).row, cam);
        EXPECT_EQ(p->GetParamInt(1), 1) << "fov";
        EXPECT_EQ(GetPhaseInputCount(scene, n), c.kind == 17 ? 1 : 2);
    }
    const PhaseParamDesc* rows = nullptr;
    std::unique_ptr<Phase> blend(PhaseFactory(25, &scene, -1));
    blend->GetParamTable(rows, 0);
    EXPECT_STREQ(rows[4].help,
                 "If checked, the resulting (solve) path is supplied to downstream phases as the *seed* path as well, "
                 "for use in solver locking.");
    EXPECT_STREQ(rows[1].range, "0.0 1.0 0.01");
    StrBuf label;
    blend->GetInputName(0, label);
    EXPECT_STREQ(label.CStr(), "In0");

    const int b = Merger(25);
    auto p = Make(b);
    EXPECT_TRUE(p->IsParamAnimated(0));
    // Parameter numbers don't follow the table's row order: 2 is the seed switch, although its row
    // comes last.
    EXPECT_EQ(p->GetParamInt(2), 1);
    EXPECT_EQ(p->GetParamInt(3), 1);
    EXPECT_FALSE(p->UpgradeParams());
    // Parameter i is stored at 256 + i, so this removes parameter 3 and leaves the node one
    // parameter short. The upgrade then adds it as 0, while a new node starts with 1.
    scene.DeleteAt(1, kPh, b, 256 + 3);
    EXPECT_TRUE(Make(b)->UpgradeParams());
    EXPECT_EQ(Make(b)->GetParamInt(3), 0);
}

TEST_F(SplicePhaseTest, InputButtonsWithUndo) {
    const int n = NewPhaseNode(scene, 17);
    // Closes the undo step that holds the node's creation, so the undos below reach only the
    // button presses.
    scene.Accept("setup");
    Make(n)->OnButton(1);
    EXPECT_EQ(GetPhaseInputCount(scene, n), 2);
    Make(n)->OnButton(2);
    // The input count goes 1, 2, 1 and stays at 1, since the second removal has nothing it may
    // take. That press also leaves no undo step: the first undo already returns to 2 inputs and
    // the next to 1.
    Make(n)->OnButton(2);
    EXPECT_EQ(GetPhaseInputCount(scene, n), 1) << "the first input stays";
    scene.UndoStep();
    EXPECT_EQ(GetPhaseInputCount(scene, n), 2);
    scene.UndoStep();
    EXPECT_EQ(GetPhaseInputCount(scene, n), 1);
}

// The segment is the main solve moved 10 along X (and, in the second case, turned): its keys
// come back onto the main path, trackers solved in both average with equal frame counts, and
// every result stays in the splice's node.
TEST_F(SplicePhaseTest, SegmentJoinsRigidlyAndTrackersMerge) {
    const int t = NewTracker(), only = NewTracker();
    const Vec3 pm{1.0, 5.0, 2.0};
    Make(main)->SetSolution(t, pm, 1);
    for (bool turn : {false, true}) {
        const Xform34 move = turn ? Xform34::RotationZ(0.3).Compose(Xform34{}) : Xform34{};
        Xform34 shift = move;
        shift.T[0] += 10.0;
        {
            auto s = Make(second);
            for (int f = 0; f < 20; ++f) {
                Xform34 x;
                scene.GetSolvedXformAt(cam, f, x, nullptr);
                // Composing each main pose with the same shift keeps the segment rigid, so one
                // transform fits all 20 frames. Status 2 and flags 0x3800 differ from what main
                // holds and show which input a merged key came from.
                s->SetXformAt(ObjIndex(cam), f, x.Compose(shift), 2, 0x3800);
            }
            // As far from the camera at the joining frame as in the main solve, so the scale is 1.
            s->SetSolution(t, shift.MapPoint(Vec3{1.0, 5.0, -2.0}), 1);
            s->SetSolution(only, shift.MapPoint(Vec3{3.0, 3.0, 3.0}), 1);
        }
        const int n = Merger(17);
        auto p = Make(n);
        ASSERT_TRUE(p->Execute()) << turn;
        for (int f : {0, 7, 19}) {
            Xform34 got, want;
            int flags = 0;
            EXPECT_EQ(p->GetSolvedXformAt(ObjIndex(cam), f, got, &flags), 2);
            scene.GetSolvedXformAt(cam, f, want, nullptr);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.T[i], want.T[i], 1e-9) << f;
            EXPECT_EQ(flags, turn ? 0 : 0x3800) << "unkeyed bits kept only without rotation";
        }
        Vec3 pos;
        p->GetSolvedPos(pos, t);
        // main has z = 2 and the segment, once moved back, z = -2, so (2 * 20 - 2 * 20) / 40 = 0.
        // y is 5 in both and stays 5.
        EXPECT_NEAR(pos.z, 0.0, 1e-9) << "1/2 each for 20 frames against 20";
        EXPECT_NEAR(pos.y, 5.0, 1e-9);
        p->GetSolvedPos(pos, only);
        EXPECT_NEAR(pos.x, 3.0, 1e-9);
        EXPECT_EQ(p->GetSolveStatus(only), 1);
        Vec3 upstream;
        EXPECT_EQ(Make(main)->GetSolvedPos(upstream, t).y, 5.0) << "the main input's node keeps its results";
        EXPECT_EQ(Make(main)->GetSolveStatus(only), 0);
    }
}

// A 50-frame segment of a 100-frame shot, its path the main one carried 10 + f / 10 along X:
// only at the joining frame do the two coincide, so the spliced keys show which frame that was;
// a far tracker solved in both averages with the segment weighing a third.
TEST_F(SplicePhaseTest, SegmentJoinsAtItsFirstOrLastFrameAndTrackersWeighByFrameCounts) {
    const int shot = scene.Objects().GetShot(cam);
    scene.SetSourceFrameCount(shot, 100);
    scene.SetEndFrame(shot, 99);
    for (int f = 0; f < 100; ++f) {
        HexKey e;
        e.x = f, e.y = 0.5, e.status = 1;
        scene.SetPathAt(cam, f, e, 0);
    }
    const int t = NewTracker();
    {
        auto m = Make(main);
        m->SetSolution(t, Vec3{0.0, 0.0, 6.0}, 1);
        m->SetSolvedFar(t, true);
        m->SetSolveError(t, 0.6);
    }
    struct Case {
        int direction, first, last, join;
    };
    // Direction 0 joins at the segment's first frame, 1 at its last.
    const Case cases[] = {{0, 50, 99, 50}, {1, 0, 49, 49}};
    for (const Case& c : cases) {
        const int seg = NewPhaseNode(scene, 4);
        SetInput(scene, seg, 0, GetPhaseId(scene, second));
        {
            auto s = Make(seg);
            // Parameters 0 and 1 give the frame range that this input covers; its 50 frames are
            // also its weight in the tracker average.
            s->SetParamInt(0, c.first);
            s->SetParamInt(1, c.last);
            for (int f = c.first; f <= c.last; ++f) {
                HexKey e;
                // The gap to the main path is 15 at frame 50 and 14.9 at frame 49. Joining at 50
                // takes 15 off the keys, so frame 99 goes from 118.9 to 103.9; joining at 49 takes
                // off 14.9 and frame 0 goes from 10 to -4.9.
                e.x = f + 10.0 + 0.1 * f, e.y = 0.5, e.status = 2;
                s->SetPathAt(ObjIndex(cam), f, e, 0);
            }
            s->SetSolution(t, Vec3{3.0, 0.0, 0.0}, 1);
            s->SetSolvedFar(t, true);
            s->SetSolveError(t, 0.3);
        }
        const int n = NewPhaseNode(scene, 17);
        SetInput(scene, n, 0, GetPhaseId(scene, main));
        SetInput(scene, n, 1, GetPhaseId(scene, seg));
        auto p = Make(n);
        p->SetParamInt(0, c.direction);
        ASSERT_TRUE(p->Execute()) << c.direction;
        for (int f : {c.first, c.last}) {
            HexKey e;
            p->GetPathAt(ObjIndex(cam), f, e, 0);
            EXPECT_EQ(e.status, 2) << c.direction << " " << f;
            EXPECT_NEAR(e.x, f + 0.1 * (f - c.join), 1e-9) << c.direction << " " << f;
        }
        // 100 main frames against 50: (3 * 50 + 0 * 100) / 150, the error likewise.
        Vec3 pos;
        p->GetSolvedPos(pos, t);
        // A far tracker keeps its stored vector when the segment moves: with the offset of 15
        // taken off, x would be (3 - 15) / 3 = -4 instead of 1.
        EXPECT_NEAR(pos.x, 1.0, 1e-12) << c.direction;
        // z is 6 * 100 / 150 = 4 and the error (0.6 * 100 + 0.3 * 50) / 150 = 0.5.
        EXPECT_NEAR(pos.z, 4.0, 1e-12) << c.direction;
        EXPECT_NEAR(p->GetSolveError(t), 0.5, 1e-12) << c.direction;
    }
}

TEST_F(SplicePhaseTest, RefusalsNameTheirCause) {
    const int t = NewTracker();
    const int n = Merger(17);
    Make(n)->SetTargetObject(ObjIndex(NewCamera()));  // no pose anywhere
    EXPECT_FALSE(Make(n)->Execute());
    Make(n)->SetTargetObject(ObjIndex(cam));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Splice failed: the objects is not valid on either the main input or the one being merged");
    {
        auto s = Make(second);
        for (int f = 0; f < 20; ++f) {
            Xform34 x;
            scene.GetSolvedXformAt(cam, f, x, nullptr);
            // second gets valid poses equal to main's, so the object check passes and the tracker
            // check is reached.
            s->SetXformAt(ObjIndex(cam), f, x, 2, 0);
        }
        // A position for a single frame with status 2 makes the tracker mo-cap in second, while
        // main solves it as an ordinary point with status 1; both kinds refuse that mix.
        s->SetIndivPos(t, 3, Vec3{1, 1, 1}, 2);
        s->SetSolution(t, Vec3{1, 1, 1}, 2);
    }
    Make(main)->SetSolution(t, Vec3{1, 1, 1}, 1);
    StrBuf name;
    Make(n)->GetTrackerName(t, name);
    EXPECT_FALSE(Make(n)->Execute());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), std::string("Attempted splice of mo-cap and non-mo-cap tracker ") + name.CStr());
    const int b = Merger(25);
    Make(b)->SetParamKey(0, 0, 0.5);
    EXPECT_FALSE(Make(b)->Execute());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), std::string("Attempted blend of mo-cap and non-mo-cap tracker ") + name.CStr());
    Make(b)->SetTargetObject(ObjIndex(-1));
    // With no target object the blend fails without a message. The log still holds the earlier
    // refusals, so it is emptied first.
    log.clear();
    EXPECT_FALSE(Make(b)->Execute());
    EXPECT_TRUE(log.empty());
}

TEST_F(SplicePhaseTest, BlendFadesBetweenTheTwoSolves) {
    {
        auto s = Make(second);
        for (int f = 0; f < 20; ++f) {
            HexKey e;
            // At frame 6 this gives x = 10 and pan = 0.5 against main's 6 and 0.3, so weight 0.5
            // must give 8 and 0.4. Status and flags differ from main's as well.
            e.x = f + 4.0, e.y = 0.5, e.pan = 0.05 * f + 0.2, e.status = 2, e.flags = 0x2400;
            s->SetPathAt(ObjIndex(cam), f, e, 0);
        }
    }
    const int n = Merger(25);
    const int down = NewPhaseNode(scene, 5);
    SetInput(scene, down, 0, GetPhaseId(scene, n));
    struct Case {
        double w, x, pan;
        int status, flags;
    };
    // At weight 0 or 1 the key is that of one input, status and flags included. In between, the
    // flags are dropped and the status is 2 here.
    const Case cases[] = {{0.0, 6.0, 0.3, 1, 0}, {0.5, 8.0, 0.4, 2, 0}, {1.0, 10.0, 0.5, 2, 0x2400}};
    for (const Case& c : cases) {
        // Clears the results kept in the node from the previous weight, so the checks read only
        // this run's path.
        ResetPhaseResults(scene, n);
        Make(n)->SetParamKey(0, 0, c.w);
        ASSERT_TRUE(Make(n)->Execute());
        HexKey e, seed;
        Make(n)->GetPathAt(ObjIndex(cam), 6, e, 0);
        EXPECT_NEAR(e.x, c.x, 1e-12) << c.w;
        EXPECT_NEAR(e.pan, c.pan, 1e-12) << c.w;
        EXPECT_EQ(e.status, c.status) << c.w;
        EXPECT_EQ(e.flags, c.flags) << c.w;
        // The last argument picks the path: 0 for the solved one, 1 for the seed.
        Make(down)->GetPathAt(ObjIndex(cam), 6, seed, 1);
        EXPECT_EQ(seed.x, e.x) << "the blended path is the seed path downstream";
    }
    // No new run follows, so the switch has to take effect at once on the seed path that down
    // reads.
    Make(n)->SetParamInt(2, 0);
    HexKey seed, mainSeed;
    Make(down)->GetPathAt(ObjIndex(cam), 6, seed, 1);
    Make(main)->GetPathAt(ObjIndex(cam), 6, mainSeed, 1);
    EXPECT_EQ(seed.x, mainSeed.x) << "seed off: the main input's seed path";
    EXPECT_EQ(seed.status, mainSeed.status);
}

}  // namespace
