// A tracker's keys, history, on/off lists, enabled ranges, locking and channels.
#include <gtest/gtest.h>

#include <cstring>

#include "scene/nodetree/onoffkeys.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;

// Writes keys, enable switches, offsets and track history on a new tracker through the scene's
// setters, and reads them back through the matching getters. The tests look mostly at how these
// channels affect each other: locking refuses some changes, clearing touches one frame, a change
// of direction rewrites the enable keys, and baking folds the offset into the keys. Positions
// exist in two forms, as stored and with the offset added, and a flag in the key getters picks
// one. Two tests write raw or zeroed values first, to show what the scene does with such input.
TEST_F(TrackerSceneTest, KeysAppendReplaceAndInsertWithTheOffsetTakenOut) {
    const int t = NewTracker();
    const double a[2] = {0.1, 0.2}, b[2] = {0.3, 0.4}, c[2] = {0.5, 0.6};
    scene.SetKey(t, 10, a, 0);
    scene.SetKey(t, 20, b, 0);
    scene.SetKey(t, 20, c, 0);  // replaces the last key
    scene.SetKey(t, 15, a, 0);  // inserts
    ASSERT_EQ(scene.GetKeyCount(t), 3);
    EXPECT_EQ(scene.GetKeyFrame(t, 0), 10);
    EXPECT_EQ(scene.GetKeyFrame(t, 1), 15);
    EXPECT_EQ(scene.GetKeyFrame(t, 2), 20);
    double p[2];
    // The last argument 1 reads the stored position. Key 2 is frame 20, where c replaced b, so x
    // is 0.5 and not 0.3.
    scene.GetKeyPos(p, t, 2, 1);
    EXPECT_FLOAT_EQ(float(p[0]), 0.5f);

    const double off[2] = {0.05, -0.1};
    scene.SetOffsetOnFrom(t, 0, 1);
    scene.SetOffsetKey(t, 0, off);
    const double q[2] = {0.25, 0.25};
    // With the offset on from frame 0, the position passed in is taken to include it. The key
    // therefore stores 0.25 - 0.05 = 0.20 and 0.25 + 0.1 = 0.35.
    scene.SetKey(t, 30, q, 0);
    EXPECT_EQ(scene.GetKeyCount(t), 4);
    scene.GetKeyPos(p, t, 3, 1);
    EXPECT_FLOAT_EQ(float(p[0]), float(0.25 - 0.05));
    EXPECT_FLOAT_EQ(float(p[1]), float(0.25 + 0.1));
    // The last argument 0 adds the offset back, so both coordinates return to 0.25. The tolerance
    // covers the rounding of the stored values.
    scene.GetKeyPos(p, t, 3, 0);
    EXPECT_NEAR(p[0], 0.25, 1e-7);
    EXPECT_NEAR(p[1], 0.25, 1e-7);
}

TEST_F(TrackerSceneTest, KeyBracket) {
    const int t = NewTracker();
    const double p[2] = {0, 0};
    scene.SetKey(t, 10, p, 1);
    scene.SetKey(t, 20, p, 1);
    // A frame that has a key is its own neighbour on both sides. Where no key lies on a side, the
    // result is plus or minus 2147483647; the lower one is the negated maximum, not the smallest
    // int.
    const struct {
        int f, prev, next;
    } cases[] = {{15, 10, 20}, {10, 10, 10}, {25, 20, 2147483647}, {5, -2147483647, 10}};
    for (const auto& c : cases) {
        int prev = 0, next = 0;
        scene.GetKeyBracket(t, c.f, prev, next);
        EXPECT_EQ(prev, c.prev) << c.f;
        EXPECT_EQ(next, c.next) << c.f;
    }
}

TEST_F(TrackerSceneTest, EnabledRangesForwardAndBackward) {
    const int t = NewTracker();
    scene.SetEnabledFrom(t, 5, 1);
    scene.SetEnabledFrom(t, 12, 0);
    scene.SetEnabledFrom(t, 30, 1);
    IntVec r;
    // Ranges come back as pairs of first and last frame, both inclusive. The switch off at 12 ends
    // the first pair at 11, and the range still open at the end is closed with the query's last
    // frame, 99.
    scene.GetEnabledRanges(t, 0, 99, r);
    ASSERT_EQ(r.Count(), 4);
    EXPECT_EQ(r[0], 5);
    EXPECT_EQ(r[1], 11);
    EXPECT_EQ(r[2], 30);
    EXPECT_EQ(r[3], 99);
    // A query that starts inside a range clips it: 5 to 11 becomes 8 to 11.
    scene.GetEnabledRanges(t, 8, 99, r);
    ASSERT_EQ(r.Count(), 4);
    EXPECT_EQ(r[0], 8);
    EXPECT_EQ(r[1], 11);
    EXPECT_FALSE(scene.IsEnabledAtFrame(t, 4));
    EXPECT_TRUE(scene.IsEnabledAtFrame(t, 11));
    EXPECT_FALSE(scene.IsEnabledAtFrame(t, 12));

    const int b = NewTracker();
    scene.SetBackward(b, 1);
    // On a backward tracker an enable key covers its own frame and the ones below it, so the key
    // at 40 gives 3 to 40 and leaves 41 off.
    scene.SetEnabledFrom(b, 40, 1);
    scene.GetEnabledRanges(b, 3, 99, r);
    ASSERT_EQ(r.Count(), 2);
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[1], 40);
    EXPECT_TRUE(scene.IsEnabledAtFrame(b, 40));
    EXPECT_FALSE(scene.IsEnabledAtFrame(b, 41));
}

TEST_F(TrackerSceneTest, EnabledAtOneFrameOnly) {
    const int t = NewTracker();
    scene.SetEnabledFrom(t, 0, 1);
    // Switching off frame 10 alone must also switch the tracker on again at 11, or the off state
    // would run on to frame 500.
    scene.SetEnabledAtFrameOnly(t, 10, 0);
    EXPECT_TRUE(scene.IsEnabledAtFrame(t, 9));
    EXPECT_FALSE(scene.IsEnabledAtFrame(t, 10));
    EXPECT_TRUE(scene.IsEnabledAtFrame(t, 11));
    EXPECT_TRUE(scene.IsEnabledAtFrame(t, 500));
}

TEST_F(TrackerSceneTest, KeyListsFromAFileNeedNotBeSorted) {
    const int t = NewTracker();
    // Keys 30, 10, 30, 5 and enable keys on 50, off 20, on 20, off 1, in that order.
    const SnKey keys[] = {{30, 0, 0}, {10, 0, 0}, {30, 0, 0}, {5, 0, 0}};
    // SetValue writes the list entries directly, so they stay in this order, duplicates included,
    // where SetKey would have sorted and replaced them.
    for (int i = 0; i < 4; ++i) scene.SetValue(DT_SN_KEY, &keys[i], 12, tables::kTrackers, t, trackerattr::kKeys, i);
    // The top bit holds the on state and the lower bits the frame.
    const uint32_t ena[] = {0x80000000u | 50, 20, 0x80000000u | 20, 1};
    for (int i = 0; i < 4; ++i) scene.SetValue(DT_ENAKEY, &ena[i], 4, tables::kTrackers, t, trackerattr::kEnabled, i);
    int prev = 0, next = 0;
    // The neighbours are chosen by frame number, not by place in the list: of 30, 10, 30 and 5,
    // the closest around 20 are 10 and 30.
    scene.GetKeyBracket(t, 20, prev, next);
    EXPECT_EQ(prev, 10);
    EXPECT_EQ(next, 30);
    IntVec r;
    scene.GetEnabledRanges(t, 0, 99, r);
    // Four enable keys can give at most four pairs, hence 8. Only this bound is checked, in both
    // directions, because the order of the list is arbitrary.
    EXPECT_LE(r.Count(), 8);
    scene.SetBackward(t, 1);
    scene.GetEnabledRanges(t, 0, 99, r);
    EXPECT_LE(r.Count(), 8);
}

TEST_F(TrackerSceneTest, LockedTrackerRefusesTrackChangesButNotWeightOrColour) {
    const int t = NewTracker();
    const double p[2] = {0.1, 0.1};
    scene.Lock(t, 1);
    scene.SetTrackAtFrame(t, 4, 5, p, 1.0, 1);
    scene.SetKey(t, 4, p, 1);
    scene.SetEnabledFrom(t, 0, 1);
    scene.SetDirection(t, 1);
    EXPECT_EQ(scene.Count(tables::kTrackers, t, trackerattr::kHistory), 0);
    EXPECT_EQ(scene.GetKeyCount(t), 0);
    EXPECT_EQ(scene.GetEnableKeyCount(t), 0);
    EXPECT_EQ(scene.IsBackward(t), 0);

    scene.SetWeightKey(t, 3, 0.5);
    EXPECT_EQ(scene.GetWeightAtFrame(t, 3), 0.5);
    const double rgb[3] = {1.0, 0.5, 0.0};
    scene.SetRgbKey(t, 0, rgb);
    // Red sits in the lowest byte and green in the next. 1.0 packs to 255, 0.5 rounds up from
    // 127.5 to 128, and blue adds nothing.
    EXPECT_EQ(scene.GetRgbPacked(t, 0), 255 + 256 * 128);
}

TEST_F(TrackerSceneTest, ClearingATrackAtAFrameLeavesTheOtherFrames) {
    const int t = NewTracker();
    const double p[2] = {0.3, -0.2};
    for (int f : {4, 5}) scene.SetTrackAtFrame(t, f, 5, p, 0.7, 1);
    const int kept = scene.GetStatusAtFrame(t, 5);
    scene.ClearTrackAtFrame(t, 4);
    // The nines show that the getter really writes its outputs: a cleared frame must overwrite
    // them with zeros.
    double xy[2] = {9, 9}, fom = 9;
    EXPECT_EQ(scene.GetTrackAtFrame(t, 4, xy, &fom, 1), 0);
    EXPECT_EQ(xy[0], 0.0);
    EXPECT_EQ(xy[1], 0.0);
    EXPECT_EQ(fom, 0.0);
    EXPECT_EQ(scene.GetTrackAtFrame(t, 5, xy, &fom, 1), kept);
    // The history holds floats, so the expected value is narrowed first; comparing with the double
    // 0.3 would fail.
    EXPECT_EQ(xy[0], double(float(0.3)));
    EXPECT_EQ(fom, double(float(0.7)));

    // A locked tracker keeps its track.
    scene.Lock(t, 1);
    scene.ClearTrackAtFrame(t, 5);
    scene.GetTrackAtFrame(t, 5, xy, &fom, 1);
    EXPECT_EQ(xy[0], double(float(0.3)));
    EXPECT_EQ(fom, double(float(0.7)));
}

TEST_F(TrackerSceneTest, LockingAChainTrackerDropsTheLinkAndGivesItASearchArea) {
    const int t = NewTracker();
    scene.SetChainLink(t, 4, 12);
    const double none[2] = {0.0, 0.0};
    // A zero search size is what makes the lock supply one; the values checked below are those a
    // new tracker starts with.
    scene.SetSearchSizeDefault(t, none);
    // A valid frame outside the enabled range loses its valid and enabled bits.
    const double p[2] = {0.2, 0.2};
    scene.SetEnabledFrom(t, 2, 1);
    scene.SetTrackAtFrame(t, 0, 7, p, 1.0, 1);
    scene.SetTrackAtFrame(t, 3, 7, p, 1.0, 1);
    scene.Lock(t, 1);
    EXPECT_FALSE(scene.HasChainLink(t));
    double s[2];
    scene.GetSearchSizeDefault(s, t);
    EXPECT_EQ(s[0], 0.015);
    EXPECT_EQ(s[1], 0.02);
    // Frame 0 lies before the enable key at 2, so its status drops from 7 to 1, while frame 3
    // keeps 7.
    EXPECT_EQ(scene.GetStatusAtFrame(t, 0), 1);
    EXPECT_EQ(scene.GetStatusAtFrame(t, 3), 7);
}

TEST_F(TrackerSceneTest, DirectionChangeKeepsTheEnabledFrames) {
    const int t = NewTracker();
    const double p[2] = {0.0, 0.0};
    scene.SetEnabledFrom(t, 3, 1);
    scene.SetEnabledFrom(t, 8, 0);
    // Only frame 3 gets the extra bit 8 (15 = 7 + 8). Frame 7, where the backward run will start,
    // does not have it.
    for (int f = 3; f < 8; ++f) scene.SetTrackAtFrame(t, f, f == 3 ? 15 : 7, p, 1.0, 1);
    // Left as they are, the keys on at 3 and off at 8 would mean other frames when read backward,
    // so they must be rewritten for 3 to 7 to stay enabled.
    scene.SetDirection(t, 1);
    EXPECT_EQ(scene.IsBackward(t), 1);
    // Read backward, the track runs from its last valid frame down to where the data ends.
    for (int f = 3; f < 12; ++f) EXPECT_EQ(scene.IsEnabledAtFrame(t, f), f < 8) << f;
    // The unkeyed valid frame that starts the backward run became a key.
    EXPECT_GE(scene.FindKey(t, 7), 0);
}

}  // namespace

namespace {

TEST_F(TrackerSceneTest, BoxAspectAndScalarSizeKeepEachOther) {
    const int t = NewTracker();
    const double A = scene.GetShotAspect(t);
    const double s0 = scene.GetSizeScalar(t, 0);
    scene.SetBoxAspect(t, 0, 2.0);
    EXPECT_NEAR(scene.GetBoxAspectAtFrame(t, 0), 2.0, 1e-12);
    EXPECT_NEAR(scene.GetSizeScalar(t, 0), s0, 1e-12);
    // The opposite order is checked too: the new size must not disturb the aspect of 2.0 set
    // before.
    scene.SetSizeScalar(t, 0, 0.05);
    EXPECT_NEAR(scene.GetSizeScalar(t, 0), 0.05, 1e-12);
    EXPECT_NEAR(scene.GetBoxAspectAtFrame(t, 0), 2.0, 1e-12);
    EXPECT_GT(A, 0.0);
}

TEST_F(TrackerSceneTest, BakingTheOffsetMovesItIntoTheKeys) {
    const int t = NewTracker();
    const double p[2] = {0.1, 0.2}, off[2] = {0.01, -0.02};
    scene.SetEnabledFrom(t, 0, 1);
    scene.SetTrackAtFrame(t, 4, 5, p, 1.0, 1);
    scene.SetOffsetOnFrom(t, 2, 1);
    scene.SetOffsetKey(t, 0, off);
    scene.BakeOffset(t);
    EXPECT_FALSE(scene.HasOffsetOnKeys(t));
    double q[2];
    // No SetKey call was made for frame 4, yet a key must be found there after the bake.
    ASSERT_GE(scene.GetKeyAtFrame(t, 4, q, 1), 0);
    // The stored position now includes the offset: 0.1 + 0.01 and 0.2 - 0.02. The track was
    // narrowed to float before the sum, hence 0.1f and 0.2f.
    EXPECT_FLOAT_EQ(float(q[0]), float(0.1f + 0.01));
    EXPECT_FLOAT_EQ(float(q[1]), float(0.2f - 0.02));
}

}  // namespace
