#include "tracking/trackerops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene/tables.h"
#include "tests/tracking/trackeropsfixture.h"
#include "tracking/trackercolours.h"
#include "tracking/trackersort.h"

namespace {

using trackeropsfixture::TrackerOpsTest;

TEST(TrackerSortNameTest, DigitRunsPaddedToSixAndNeverParsed) {
    EXPECT_EQ(TrackerSortName("Tracker7"), "Tracker000007");
    EXPECT_EQ(TrackerSortName("A01B"), TrackerSortName("A1B"));
    EXPECT_EQ(TrackerSortName("x0000000"), "x000000");
    EXPECT_EQ(TrackerSortName("12ab1234567"), "000012ab1234567");
    const std::string run(40, '9');
    EXPECT_EQ(TrackerSortName(("T" + run).c_str()), "T" + run);
}

TEST_F(TrackerOpsTest, SortByNameOrdersNumbersByValue) {
    const std::string a40 = "Run" + std::string(40, '1'), b40 = "Run9" + std::string(39, '0');
    const char* names[] = {"Tracker100", b40.c_str(), "Tracker2", a40.c_str(), "Tracker10", "Run7"};
    for (const char* n : names) scene.Trackers().SetName(NewTracker(), n);
    IntVec list;
    int obj = -1;
    SortTrackers(scene, list, obj, int(TrackerSortMode::Name), kSortAllOfObject);
    EXPECT_EQ(obj, 0);
    ASSERT_EQ(list.Count(), 6);
    const std::string want[] = {"Run7", a40, b40, "Tracker2", "Tracker10", "Tracker100"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Name(list[i]), want[i]) << i;
}

TEST_F(TrackerOpsTest, ColouredTrackersFirstWhenGrouping) {
    const int a = Tracked(0, 5), b = Tracked(2, 9), c = Tracked(1, 3);
    scene.Trackers().SetAttr32(b, 0x0000ff);
    scene.Trackers().SetAttr32(c, 0x000010);
    scene.groupByColour = 1;
    for (int mode : {-1, 0, 1, 2, 3}) {
        IntVec list;
        int obj = 0;
        SortTrackers(scene, list, obj, mode, kSortAllOfObject);
        ASSERT_EQ(list.Count(), 3);
        EXPECT_EQ(list[0], c) << mode;
        EXPECT_EQ(list[1], b) << mode;
        EXPECT_EQ(list[2], a) << mode;
    }
}

TEST_F(TrackerOpsTest, SpanModesAndPlayingBackwards) {
    const int a = Tracked(0, 12), b = Tracked(2, 5), c = Tracked(1, 19);
    struct Case {
        int mode;
        double rate;
        int order[3];
    };
    const Case cases[] = {
        {0, 1.0, {a, c, b}},   // first frame
        {0, -1.0, {b, a, c}},  // playing backwards: last frame
        {-1, 1.0, {a, c, b}},  // a negative mode takes the setting, here 0
        {1, 1.0, {b, a, c}},   // length
    };
    for (const Case& k : cases) {
        scene.playbackRate = k.rate;
        IntVec list;
        int obj = 0;
        SortTrackers(scene, list, obj, k.mode, kSortAllOfObject);
        ASSERT_EQ(list.Count(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i], k.order[i]) << k.mode << " " << k.rate << " " << i;
    }
}

TEST_F(TrackerOpsTest, ErrorsLargestFirstFromTheGivenList) {
    const int a = NewTracker(), b = NewTracker(), c = NewTracker(), d = NewTracker();
    scene.SetError(a, 0.5);
    scene.SetError(b, std::nan(""));  // from a damaged file: last, and the sort stays sound
    scene.SetError(c, 2.0);
    scene.SetError(d, 1.0);
    IntVec list;
    for (int t : {a, b, c}) list.Push(t);
    int obj = 0;
    SortTrackers(scene, list, obj, int(TrackerSortMode::Error), kSortListAsGiven);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], c);
    EXPECT_EQ(list[1], a);
    EXPECT_EQ(list[2], b);

    SelectOnly(d);
    SortTrackers(scene, list, obj, int(TrackerSortMode::Error), 1);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], d);
}

TEST_F(TrackerOpsTest, TrackedRangeAndEmptyTrack) {
    const int t = Tracked(3, 11), empty = NewTracker();
    int first = 0, last = 0;
    GetTrackedFrameRange(scene, t, first, last);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 11);
    GetTrackedFrameRange(scene, empty, first, last);
    EXPECT_EQ(first, 20);
    EXPECT_EQ(last, -1);
}

// Two cameras on the two shots of a stereo pair; the left one is the primary.
struct StereoLockTest : TrackerOpsTest {
    void SetUp() override {
        TrackerOpsTest::SetUp();
        right = NewCamera();
        scene.SuspendUndo();
        const int rs = scene.Objects().GetShot(right);
        scene.SetSourceFrameCount(rs, 20);
        scene.SetEndFrame(rs, 19);
        scene.SetI(1, tables::kShots, shot, shotattr::kStereoRole);
        scene.SetI(2, tables::kShots, rs, shotattr::kStereoRole);
        scene.ResumeUndo();
        ASSERT_TRUE(scene.HasStereoPartner(cam));
    }
    int right = -1;
};

TEST_F(StereoLockTest, DefaultNamesOfAPairBecomeTheNextNumberLAndR) {
    const int p = NewTracker(cam), q = NewTracker(right), other = NewTracker(cam);
    scene.Trackers().SetName(p, "Tracker3");
    scene.Trackers().SetName(q, "Tracker8");
    scene.Trackers().SetName(other, "Tracker41");
    scene.SetZwt(q, 1);
    scene.SetFar(p, 1);
    scene.SetLockDistance(q, 2.5);
    SelectOnly(p);
    scene.SetI(0, tables::kShots, shot, shotattr::kStereoRigMode);
    LockSelectedTracker(scene, q, 0);
    EXPECT_EQ(Name(p), "Tracker42L");
    EXPECT_EQ(Name(q), "Tracker42R");
    EXPECT_EQ(scene.GetLockTarget(q), p);  // rig mode 0: the secondary follows the primary
    EXPECT_EQ(scene.GetLockTarget(p), -1);
    EXPECT_EQ(scene.GetLockDistance(q), 0.0);
    EXPECT_EQ(scene.GetLockAxes(q), 7);
    EXPECT_EQ(scene.GetZwt(p), 1);
    EXPECT_EQ(scene.GetFar(p), 0);
    EXPECT_EQ(scene.GetFar(q), 0);
}

TEST_F(StereoLockTest, NamesAndDirectionByRigMode) {
    const int p = NewTracker(cam), q = NewTracker(right);
    scene.Trackers().SetName(p, "Corner");
    scene.Trackers().SetName(q, "Tracker99999999999999999999");  // saturates, no overflow
    SelectOnly(p);
    scene.SetI(1, tables::kShots, shot, shotattr::kStereoRigMode);
    LockSelectedTracker(scene, q, 0);
    EXPECT_EQ(Name(p), "CornerL");
    EXPECT_EQ(Name(q), "CornerR");
    EXPECT_EQ(scene.GetLockTarget(p), q);  // rig mode 1: the primary follows the secondary
    EXPECT_EQ(scene.GetLockTarget(q), -1);
}

TEST_F(TrackerOpsTest, LockInTheSameObjectMeasuresTheDistance) {
    const int s = NewTracker(), t = NewTracker(), u = NewTracker();
    scene.SetSeedPos(s, Vec3{1, 2, 3});
    scene.SetSolution(t, Vec3{4, 6, 3}, 1);
    scene.SetSeedPos(t, Vec3{100, 100, 100});  // the solved position counts
    LockSelectedTracker(scene, t, kLockMeasureDistance);
    EXPECT_EQ(scene.GetLockTarget(s), -1);  // nothing selected
    SelectOnly(s);
    LockSelectedTracker(scene, s, kLockMeasureDistance);
    EXPECT_EQ(scene.GetLockTarget(s), -1);
    LockSelectedTracker(scene, t, kLockMeasureDistance);
    EXPECT_EQ(scene.GetLockTarget(s), t);
    EXPECT_DOUBLE_EQ(scene.GetLockDistance(s), 5.0);
    LockSelectedTracker(scene, -1, 0);
    EXPECT_EQ(scene.GetLockTarget(s), -1);
    scene.SetSelected(u, 1);
    LockSelectedTracker(scene, t, 0);  // two selected: nothing
    EXPECT_EQ(scene.GetLockTarget(s), -1);
}

TEST_F(TrackerOpsTest, SplitAtTheFirstTrackedFrameMovesTheWholeTrack) {
    const int t = Tracked(4, 12);
    scene.SetSolution(t, Vec3{1, 1, 1}, 1);
    const int n = SplitTrackerAtFrame(scene, t, 4);
    int first = 0, last = 0;
    GetTrackedFrameRange(scene, t, first, last);
    EXPECT_EQ(first, 20);
    EXPECT_EQ(last, -1);
    GetTrackedFrameRange(scene, n, first, last);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(last, 12);
    EXPECT_GE(scene.FindKey(n, 4), 0);
    // Both solved again as zero-weighted trackers, and weighted again afterwards.
    EXPECT_EQ(step.zwtWhenSolved, (std::vector<int>{1, 1}));
    EXPECT_EQ(scene.GetZwt(t), 0);
    EXPECT_EQ(scene.GetZwt(n), 0);
}

TEST_F(TrackerOpsTest, SplitInTheMiddleInBothDirections) {
    for (int backward : {0, 1}) {
        SCOPED_TRACE(backward);
        const int t = Tracked(2, 15);
        if (backward) {
            scene.SetBackward(t, 1);
            scene.SetEnabledFrom(t, 15, 1);
            scene.SetEnabledFrom(t, 1, 0);
        }
        const int n = SplitTrackerAtFrame(scene, t, 8);
        int first = 0, last = 0;
        GetTrackedFrameRange(scene, t, first, last);
        EXPECT_EQ(first, backward ? 8 : 2);
        EXPECT_EQ(last, backward ? 15 : 7);
        GetTrackedFrameRange(scene, n, first, last);
        EXPECT_EQ(first, backward ? 2 : 8);
        EXPECT_EQ(last, backward ? 7 : 15);
        EXPECT_GE(scene.FindKey(n, backward ? 7 : 8), 0);
    }
}

TEST_F(TrackerOpsTest, PinOffsetKeysTheFrameBefore) {
    const int t = Tracked(0, 19);
    const double off[2] = {0.25, -0.125};
    scene.SetOffsetKey(t, 0, off);
    scene.SetOffsetOnFrom(t, 5, 1);
    PinOffsetBeforeFrame(scene, t, 5);  // frame 4 has no offset tracking
    EXPECT_LT(scene.FindOffsetKey(t, 4), 0);
    PinOffsetBeforeFrame(scene, t, 7);
    ASSERT_GE(scene.FindOffsetKey(t, 6), 0);
    double o[2];
    scene.GetOffsetAtFrame(o, t, 6);
    EXPECT_EQ(o[0], 0.25);
    EXPECT_EQ(o[1], -0.125);
    PinOffsetBeforeFrame(scene, t, 0);  // no frame before the shot
    EXPECT_LT(scene.FindOffsetKey(t, -1), 0);
}

TEST_F(TrackerOpsTest, StepsAndGlitchRepair) {
    const int t = Tracked(0, 10);
    const double spike[2] = {0.5, -0.05};
    scene.SetTrackAtFrame(t, 5, 7, spike, 0.5, 1);
    double s = 0.0;
    EXPECT_EQ(GetTrackerStep(scene, t, 0, 0, s), 0);  // no frame before the shot's first
    EXPECT_EQ(GetTrackerStep(scene, t, 11, 0, s), 0);
    ASSERT_EQ(GetTrackerStep(scene, t, 5, 0, s), 1);
    EXPECT_DOUBLE_EQ(s, 0.5 - double(float(0.04)));

    // Step 6 stands out more than step 5 from their outer neighbours: frame 5 is repaired.
    EXPECT_EQ(FixTrackerGlitch(scene, t, 6, 0, 0), 1);
    ASSERT_GE(scene.FindKey(t, 5), 0);
    double p[2];
    scene.GetKeyPosAtFrame(p, t, 5, 1);
    EXPECT_NEAR(p[0], 0.05, 1e-7);
    EXPECT_NEAR(p[1], -0.05, 1e-7);
    EXPECT_GT(step.calls, 0);

    // A locked tracker is left alone unless forced, and locked again after the repair.
    scene.Lock(t, 1);
    EXPECT_EQ(RepairTrackerFrame(scene, t, 3, 0), 1);
    EXPECT_LT(scene.FindKey(t, 3), 0);
    EXPECT_EQ(RepairTrackerFrame(scene, t, 3, 1), 1);
    EXPECT_GE(scene.FindKey(t, 3), 0);
    EXPECT_EQ(scene.IsLocked(t), 1);
    EXPECT_EQ(RepairTrackerFrame(scene, t, 40, 1), 1);  // outside the shot: nothing to do
}

// Which frame a glitch repair takes when a neighbouring step is missing.
TEST_F(TrackerOpsTest, GlitchAtTheEdgesOfShortTracks) {
    struct Case {
        int first, last, frame;
        int dropped;  // the frame disabled by the repair, -1 none
    };
    const Case cases[] = {
        {4, 5, 5, -1},  // one step alone: nothing to compare
        {4, 6, 5, 4},   // no step before: the first frame goes
        {4, 6, 6, 6},   // no step after: the last frame goes
        {4, 6, 4, -1},  // no step at the frame: nothing to do
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const int t = Tracked(c.first, c.last);
        EXPECT_EQ(FixTrackerGlitch(scene, t, c.frame, 1, 0), 1);
        for (int f = c.first; f <= c.last; ++f) EXPECT_EQ(scene.IsEnabledAtFrame(t, f), f != c.dropped) << f;
    }
}

TEST_F(TrackerOpsTest, RepairAtTheEndsOfATrack) {
    const int t = Tracked(3, 9);
    // The first frame of the track: dropped, the next frame keyed so it stays.
    EXPECT_EQ(RepairTrackerFrame(scene, t, 3, 0), 1);
    EXPECT_FALSE(scene.IsEnabledAtFrame(t, 3));
    EXPECT_TRUE(scene.IsEnabledAtFrame(t, 4));
    EXPECT_GE(scene.FindKey(t, 4), 0);
    // The last frame: dropped.
    EXPECT_EQ(RepairTrackerFrame(scene, t, 9, 0), 1);
    EXPECT_FALSE(scene.IsEnabledAtFrame(t, 9));
    EXPECT_TRUE(scene.IsEnabledAtFrame(t, 8));
    int first = 0, last = 0;
    GetTrackedFrameRange(scene, t, first, last);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(last, 8);
    // A frame with no tracked neighbour cannot be replaced.
    const int lone = Tracked(6, 6);
    scene.SetEnabledFrom(lone, 0, 1);
    EXPECT_EQ(RepairTrackerFrame(scene, lone, 12, 0), 0);
}

TEST_F(TrackerOpsTest, CountThresholdsBySolvingMode) {
    struct Case {
        int mode, lens;
        int midNear, lowNear, midFar, lowFar;
    };
    const Case cases[] = {
        {0, 0, 6, 4, 3, 2}, {0, 2, 7, 4, 3, 2},  {2, 0, 3, 2, 3, 2},  {3, 2, 3, 2, 3, 2},
        {9, 0, 1, 0, 1, 0}, {10, 0, 0, 0, 0, 0}, {11, 2, 6, 4, 6, 4}, {-1, 0, 6, 4, 6, 4},
    };
    for (const Case& c : cases) {
        scene.SetSolveMode(cam, SolveMode(c.mode));
        scene.SetLensMode(cam, c.lens);
        int mn = -9, ln = -9, mf = -9, lf = -9;
        GetTrackerCountThresholds(scene, cam, mn, ln, mf, lf);
        EXPECT_EQ(mn, c.midNear) << c.mode << " " << c.lens;
        EXPECT_EQ(ln, c.lowNear) << c.mode;
        EXPECT_EQ(mf, c.midFar) << c.mode;
        EXPECT_EQ(lf, c.lowFar) << c.mode;
    }
}

TEST_F(TrackerOpsTest, ColourBandCountsTrackersAcrossEachStep) {
    // 5 trackers over 0..9, 2 more over 0..4, one zero-weighted: steps 0-3 count 7, step 4
    // counts 5 (the short ones end at 4), steps 5-8 count 5.
    for (int i = 0; i < 5; ++i) Tracked(0, 9);
    for (int i = 0; i < 2; ++i) Tracked(0, 4);
    scene.SetZwt(Tracked(0, 19), 1);
    const int palette[5] = {100, 101, 102, 103, 104};
    IntVec out;
    ComputeTrackerCountColors(scene, 2, 12, palette, out);
    ASSERT_EQ(out.Count(), 14);
    EXPECT_EQ(out[0], 100);  // before the first frame asked for
    EXPECT_EQ(out[1], 100);
    for (int f = 2; f <= 3; ++f) EXPECT_EQ(out[f], 103) << f;   // 7: enough (safe is 12)
    for (int f = 4; f <= 8; ++f) EXPECT_EQ(out[f], 102) << f;   // 5: marginal
    for (int f = 9; f <= 13; ++f) EXPECT_EQ(out[f], 101) << f;  // none followed: too few

    // A tripod solve counts the far trackers only.
    for (int i = 0; i < 3; ++i) scene.SetFar(Tracked(0, 19), 1);
    scene.SetSolveMode(cam, SolveMode::Tripod);
    ComputeTrackerCountColors(scene, 0, 19, palette, out);
    ASSERT_EQ(out.Count(), 20);
    EXPECT_EQ(out[0], 103);   // 3 far: at the middle threshold
    EXPECT_EQ(out[19], 103);  // the last frame copies the step before it
}

}  // namespace
