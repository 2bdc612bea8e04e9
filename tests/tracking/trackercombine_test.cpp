/*
 * Exercises CombineSelectedTrackers, which replaces the selected trackers with one, and
 * MergeTrackerInto, which folds one tracker into another and keeps both. The tests build tracks,
 * give them locks, weights, keys or types, select them and then read the result back from the
 * scene. Combining reports through its return value: 1 for success, a negative code for a refusal,
 * and a refusal must leave the TreeDump text identical. The scene and the UI host's scripted
 * answers are shared state, so the selection and the answers have to be in place before the call.
 */
#include "tracking/trackercombine.h"

#include <gtest/gtest.h>

#include "platform/uihost.h"
#include "scene/keychannel.h"
#include "scene/tables.h"
#include "tests/tracking/trackeropsfixture.h"
#include "tracking/searchtracker.h"

namespace {

using trackeropsfixture::TrackerOpsTest;
using trackeropsfixture::TreeDump;

struct CombineTest : TrackerOpsTest {
    void SetUp() override {
        TrackerOpsTest::SetUp();
        // Scripted answers and recorded boxes live in the shared UI host, so they are cleared
        // before and after a test to keep one test from feeding another.
        GetUIHost().Reset();
    }
    void TearDown() override {
        GetUIHost().Reset();
        TrackerOpsTest::TearDown();
    }
    void Select(std::initializer_list<int> ts) {
        // Needed because a refused combine keeps its selection: without this, the trackers of the
        // previous case would join the next one.
        scene.DeselectActive();
        for (int t : ts) scene.SetSelected(t, 1);
    }
};

// Each refusal is found before anything is written: the whole tree stays as it was.
TEST_F(CombineTest, RefusalsLeaveTheSceneUnchanged) {
    struct Case {
        const char* what;
        int result;
        // A plain function pointer, so the lambdas capture nothing and receive the scene and
        // tracker indices as arguments.
        void (*setUp)(QuaScene& s, int a, int b, int other);
    };
    // a tracks 12 frames, b 8: a comes first in score order unless its locks say otherwise.
    const Case cases[] = {
        {"one selected", -1,
         [](QuaScene& s, int a, int, int) {
             s.DeselectActive();
             s.SetSelected(a, 1);
         }},
        {"far and normal", -2, [](QuaScene& s, int a, int, int) { s.SetFar(a, 1); }},
        {"per-frame and normal", -2, [](QuaScene& s, int, int b, int) { s.SetSolution(b, Vec3{}, 2); }},
        {"x locked to two values", -3,
         [](QuaScene& s, int a, int b, int) {
             // The masks 1 and 3 share only the x bit, and there the seeds say 1 and 2, so the
             // locks contradict each other. The y value 5 has no rival, since a does not lock y.
             s.SetLockAxes(a, 1);
             s.SetSeedPos(a, Vec3{1, 0, 0});
             s.SetLockAxes(b, 3);
             s.SetSeedPos(b, Vec3{2, 5, 0});
         }},
        {"distance 5 then 0", -4, [](QuaScene& s, int a, int, int) { s.SetLockDistance(a, 5.0); }},
        {"target then none", -5, [](QuaScene& s, int a, int, int other) { s.SetLockTarget(a, other); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int other = Tracked(0, 19);
        const int a = Tracked(0, 11), b = Tracked(0, 7);
        Select({a, b});
        // Runs after Select so that the first case can cut the selection down to one tracker.
        c.setUp(scene, a, b, other);
        // Taken after the case's own edits, so a difference can only come from the combine call.
        const std::string before = TreeDump(scene);
        EXPECT_EQ(CombineSelectedTrackers(scene), c.result);
        EXPECT_EQ(TreeDump(scene), before);
        EXPECT_EQ(scene.GetSelectedCount(), c.result == -1 ? 1 : 2);
    }
}

TEST_F(CombineTest, LockSettingsThatAgreeCombine) {
    const int target = Tracked(0, 19);
    const int a = Tracked(0, 11), b = Tracked(0, 7);
    scene.SetPegged(a, 1);  // keeps a first although b gets a lock target
    scene.SetLockTarget(b, target);
    // The order matters: an unset distance on the first tracker is filled from a later one, while
    // 5 followed by 0 is refused with -4 in the table above.
    scene.SetLockDistance(b, 5.0);  // 0 then 5
    // With bit 8 the seed's x of 4 is not the locked value, so a does not clash with b. The
    // combined mask comes back as plain 1.
    scene.SetLockAxes(a, 1 | 8);    // lock mode: x locked at 0
    scene.SetSeedPos(a, Vec3{4, 0, 0});
    scene.SetLockAxes(b, 1);
    Select({a, b});
    ASSERT_EQ(CombineSelectedTrackers(scene), 1);
    ASSERT_EQ(scene.Trackers().GetCount(), 2);
    // Three trackers became two: the target keeps index 0 and the combined tracker follows it.
    const int c = 1;
    EXPECT_EQ(scene.GetLockTarget(c), target);
    EXPECT_EQ(scene.GetLockDistance(c), 5.0);
    EXPECT_EQ(scene.GetLockAxes(c), 1);
    EXPECT_EQ(scene.GetPegged(c), 1);
    EXPECT_EQ(scene.IsLocked(c), 1);
}

TEST_F(CombineTest, WeightedMeanTrackOfTheSelection) {
    // b is the best tracker (more frames); a has weight 1, b weight 3.
    const int a = Tracked(0, 9, 0, 0.1, 0.0), b = Tracked(5, 15, 0, 0.3, 0.0);
    scene.Trackers().SetName(a, "Apple");
    scene.Trackers().SetName(b, "Berry");
    scene.SetWeightKey(b, 0, 3.0);
    const double p0[2] = {0.1, 0.0};
    // 15 is 7 plus the key bit 8; the combined track must carry both the flag and the key at frame
    // 0.
    scene.SetTrackAtFrame(a, 0, 15, p0, 0.5, 1);
    scene.SetKey(a, 0, p0, 1);
    // Frame 8: every valid tracker has the border bit, so the plain mean is taken.
    for (int t : {a, b}) {
        double p[2], fom;
        scene.GetTrackAtFrame(t, 8, p, &fom, 1);
        // Position and figure of merit are written back as read, so only the flags change.
        scene.SetTrackAtFrame(t, 8, 7 | 16, p, fom, 1);
    }
    // Size keys: b's win at frame 3, a's fills frame 6.
    const double big[2] = {0.05, 0.05}, small[2] = {0.02, 0.02};
    scene.SetSizeKey(a, 3, big);
    scene.SetSizeKey(a, 6, big);
    scene.SetSizeKey(b, 3, small);
    // b's named values: a double, a text, and a name without its value.
    const int nv = trackerattr::kNamedValues;
    // Rows alternate between name and value, so five rows leave "odd" without a value. Row 1 holds
    // a double and row 3 a text, and both must keep their type.
    scene.SetS("gain", tables::kTrackers, b, nv, 0);
    scene.SetD(2.5, tables::kTrackers, b, nv, 1);
    scene.SetS("note", tables::kTrackers, b, nv, 2);
    scene.SetS("x", tables::kTrackers, b, nv, 3);
    scene.SetS("odd", tables::kTrackers, b, nv, 4);
    ASSERT_EQ(scene.Count(tables::kTrackers, b, nv), 5);
    Select({a, b});
    ASSERT_EQ(CombineSelectedTrackers(scene), 1);

    ASSERT_EQ(scene.Trackers().GetCount(), 1);
    const int c = 0;
    EXPECT_EQ(Name(c), "Berry");
    ASSERT_EQ(scene.Count(tables::kTrackers, c, nv), 5);
    StrBuf text;
    scene.GetString(text, tables::kTrackers, c, nv, 2);
    EXPECT_STREQ(text.CStr(), "note");
    scene.GetString(text, tables::kTrackers, c, nv, 3);
    EXPECT_STREQ(text.CStr(), "x");
    scene.GetString(text, tables::kTrackers, c, nv, 4);
    EXPECT_STREQ(text.CStr(), "odd");
    EXPECT_EQ(scene.GetD(tables::kTrackers, c, nv, 1), 2.5);
    EXPECT_EQ(scene.IsLocked(c), 1);
    EXPECT_EQ(scene.IsSelected(c), 1);
    EXPECT_EQ(scene.GetSelectedCount(), 1);
    struct Want {
        int frame, flags;
        double x;
    };
    // Tracks move 0.01 in x per frame. At frame 7 that gives (0.17 + 3 * 0.37) / 4 = 0.32, and at
    // frame 8 the plain mean (0.18 + 0.38) / 2 = 0.28.
    const Want want[] = {
        {0, 15, 0.1},                                    // a's key
        {2, 7, 0.1 + 0.02},                              // a alone
        {7, 7, ((0.1 + 0.07) + 3 * (0.3 + 0.07)) / 4},   // weighted
        {8, 7 | 16, ((0.1 + 0.08) + (0.3 + 0.08)) / 2},  // plain mean
        {12, 7, 0.3 + 0.12},                             // b alone
        {17, 0, 0.0},                                    // nobody
    };
    for (const Want& w : want) {
        SCOPED_TRACE(w.frame);
        // Starting at -1 shows that fom is really set to 0 on the untracked frame 17.
        double p[2], fom = -1;
        EXPECT_EQ(scene.GetTrackAtFrame(c, w.frame, p, &fom, 1), w.flags);
        EXPECT_NEAR(p[0], w.x, 1e-6);
        EXPECT_NEAR(fom, w.flags ? 0.5 : 0.0, 1e-6);
    }
    EXPECT_GE(scene.FindKey(c, 0), 0);
    EXPECT_NEAR(scene.GetWeightAtFrame(c, 0), 2.0, 1e-12);  // the mean of the weight keys
    EXPECT_TRUE(scene.IsEnabledAtFrame(c, 0) && scene.IsEnabledAtFrame(c, 15));
    EXPECT_FALSE(scene.IsEnabledAtFrame(c, 16));
    KeyChannel size(2, &scene, tables::kTrackers, c, trackerattr::kSize);
    // Both trackers have a key at frame 3, which must count once.
    ASSERT_EQ(size.GetKeyCount(), 2);
    double v[2];
    size.EvalVec2(3, v);
    EXPECT_EQ(v[0], 0.02);
    size.EvalVec2(6, v);
    EXPECT_EQ(v[0], 0.05);
}

TEST_F(CombineTest, PeltaQuestionBeforeAnyChange) {
    const int a = Tracked(0, 11), b = Tracked(0, 7);
    scene.SetType(a, TrackerType::PeltaPlanar);
    scene.SetType(b, TrackerType::PeltaPlanar);
    Select({a, b});
    const std::string before = TreeDump(scene);
    // Answers are used in order: Cancel for the first combine, Yes for the second.
    GetUIHost().ScriptAnswers({IDCANCEL, IDYES});
    EXPECT_EQ(CombineSelectedTrackers(scene), -6);
    EXPECT_EQ(TreeDump(scene), before);
    const auto calls = GetUIHost().BoxCalls();
    // Two Pelta trackers still lead to a single question.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, "Quarvelin: Convert Pelta trackers");
    EXPECT_EQ(calls[0].text,
              "Convert Pelta trackers to Pattern Match and combine?\n\nThe combined tracker will be locked to "
              "prevent the Pelta tracks from being replaced. The Pelta parts of the track can also be baked (set "
              "as position keys) to allow safe editing of the other parts\n\n Press [Yes] to continue with "
              "baking\n Press [No] to continue without baking");
    EXPECT_EQ(calls[0].flags, MB_YESNOCANCEL | MB_ICONQUESTION);

    // Yes bakes the Pelta tracks into keys, and the combined tracker is a Pattern Match one.
    EXPECT_EQ(CombineSelectedTrackers(scene), 1);
    ASSERT_EQ(scene.Trackers().GetCount(), 1);
    EXPECT_EQ(scene.GetType(0), TrackerType::PatternMatch);
    // The test sets no key at frame 5 itself, so this one shows the baking.
    EXPECT_GE(scene.FindKey(0, 5), 0);
}

TEST_F(CombineTest, MergeKeepsTheSmallerWeight) {
    const int a = Tracked(0, 9, 0, 0.1, 0.0), b = Tracked(5, 14, 0, 0.3, 0.0);
    // b has no weight keys and weighs 1, so the smaller weight is a's 0.5 at frame 4 and b's 1 at
    // frame 12.
    scene.SetWeightKey(a, 4, 0.5);
    scene.SetWeightKey(a, 12, 2.0);
    scene.Trackers().SetAttr32(a, 0xff0000);
    const double before = scene.GetWeightAtFrame(a, 7);
    MergeTrackerInto(scene, a, b);
    EXPECT_EQ(scene.IsLocked(b), 1);
    EXPECT_EQ(scene.IsLocked(a), 0);
    EXPECT_EQ(scene.GetWeightAtFrame(a, 7), before);
    EXPECT_NEAR(scene.GetWeightAtFrame(b, 4), 0.5, 1e-12);   // only a keyed there, and smaller
    EXPECT_NEAR(scene.GetWeightAtFrame(b, 12), 1.0, 1e-12);  // b's own weight is smaller
    EXPECT_EQ(scene.Trackers().GetAttr32(b), 0xff0000);
    double p[2], fom;
    EXPECT_EQ(scene.GetTrackAtFrame(b, 7, p, &fom, 1), 7);
    // Where both are tracked, the merge takes the unweighted mean: (0.17 + 0.37) / 2 = 0.27. Frame
    // 2 precedes b's track, so a's 0.12 is taken as it is.
    EXPECT_NEAR(p[0], ((0.1 + 0.07) + (0.3 + 0.07)) / 2, 1e-6);
    EXPECT_EQ(scene.GetTrackAtFrame(b, 2, p, &fom, 1), 7);
    EXPECT_NEAR(p[0], 0.12, 1e-6);
    // b began at frame 5, so its enabled range must grow back to a's start.
    EXPECT_TRUE(scene.IsEnabledAtFrame(b, 0));
}

}  // namespace
