// Tracker creation defaults, names, splitting, type names, display colours and the
// information text.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scene/quascene.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "settings/uicolor.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;

// Checks what a tracker record holds when it is created or split, and what the scene derives from
// it: its name, display colour, information text and the fields a move needs. Attributes are set
// through named setters or directly by number, then read through the getters, so the tests also
// pin some attribute numbers. Undo plays no part here. The information text needs an image size,
// which a replacement shot interface supplies while it is alive.
TEST_F(TrackerSceneTest, FirstTrackerIsTracker1WhateverTheCounterThenTheCounterGoesOn) {
    // SetI takes the value first: attribute 0 of the scene record, the name counter, becomes 57.
    // With no trackers in the scene, the next name is still Tracker1.
    scene.SetI(57, tables::kSceneRecord, 0);
    EXPECT_EQ(Name(NewTracker()), "Tracker1");
    EXPECT_EQ(Name(NewTracker()), "Tracker2");
    IntVec one;
    one.Push(1);
    // Tracker2, at index 1, goes away. Its number is not used again: the next tracker takes index
    // 1 but is called Tracker3.
    scene.DeleteTrackers(&one);
    EXPECT_EQ(Name(NewTracker()), "Tracker3");
    EXPECT_EQ(scene.GetObjectTrackerCount(cam), 2);
    int t = -1;
    scene.GetObjectTracker(t, cam, 1);
    EXPECT_EQ(t, 1);
}

TEST_F(TrackerSceneTest, NewTrackerChannelsHoldTheirDefaults) {
    const int t = NewTracker();
    EXPECT_EQ(scene.GetWeightKeyCount(t), 1);
    EXPECT_EQ(scene.GetWeightAtFrame(t, 0), 1.0);
    // The single weight key at the start holds for later frames as well.
    EXPECT_EQ(scene.GetWeightAtFrame(t, 40), 1.0);
    for (int f : {0, 7, 300}) {
        double wh[2];
        scene.GetSizeAtFrame(wh, t, f);
        EXPECT_EQ(wh[0], 0.02);
        EXPECT_EQ(wh[1], 0.01125);
        scene.GetSearchSizeAtFrame(wh, t, f);
        EXPECT_EQ(wh[0], 0.015);
        EXPECT_EQ(wh[1], 0.02);
    }
    EXPECT_EQ(scene.GetLockTarget(t), -1);
    EXPECT_FALSE(scene.HasChainLink(t));
    // Attribute 30 is the export switch: InfoTextLines sets it to 0 to get "no export".
    EXPECT_EQ(scene.GetI(tables::kTrackers, t, 30), 1);
    EXPECT_EQ(scene.GetI(tables::kTrackers, t, 33), 1);
    // Starting at -2 keeps a lookup that writes nothing from passing as a match.
    int found = -2;
    scene.Trackers().FindByUid(found, scene.Trackers().GetUid(t));
    EXPECT_EQ(found, t);
    EXPECT_EQ(scene.GetCacheCount(), 1);
}

TEST_F(TrackerSceneTest, SplitNamesCountUpAfterTheSuffix) {
    const int a = NewTracker();
    scene.Trackers().SetName(a, "Tracker12");
    const char* expected[] = {"Tracker12split", "Tracker12split1", "Tracker12split2"};
    int from = a;
    for (const char* name : expected) {
        int n = -1;
        // Each split starts from the tracker made by the one before, so the suffix goes from none
        // to "split", then "split1", then "split2". The 12 in the base name is not counted up.
        scene.SplitTracker(n, from);
        EXPECT_EQ(Name(n), name);
        EXPECT_NE(scene.Trackers().GetUid(n), scene.Trackers().GetUid(from));
        // Attribute 58 holds the tracker's own uid, so a split must renew it and not keep the
        // value copied from its source.
        EXPECT_EQ(scene.GetL(tables::kTrackers, n, 58), scene.Trackers().GetUid(n));
        from = n;
    }
    const int s = NewTracker();
    // A name that consists of the suffix alone counts as already split.
    scene.Trackers().SetName(s, "split");
    int n = -1;
    scene.SplitTracker(n, s);
    EXPECT_EQ(Name(n), "split1");
    // Two trackers created here and four made by splitting give 6, with one cache record for each.
    EXPECT_EQ(scene.GetObjectTrackerCount(cam), 6);
    EXPECT_EQ(scene.GetCacheCount(), 6);
}

TEST(TrackerTypeNames, KnownAndUnknown) {
    EXPECT_STREQ(TrackerTypeName(0), "Pattern Match");
    EXPECT_STREQ(TrackerTypeName(6), "Pelta");
    // 7 is the first number past the known types, and -1 checks the lower end.
    EXPECT_STREQ(TrackerTypeName(7), "Unknown Tracker Type");
    EXPECT_STREQ(TrackerTypeName(-1), "Unknown Tracker Type");
}

TEST_F(TrackerSceneTest, DisplayColourPrefersZwtOverAutoTracker) {
    const int t = NewTracker();
    EXPECT_EQ(scene.GetDisplayColour(t), UIColor(10));
    scene.SetChainLink(t, 3, 10);
    EXPECT_EQ(scene.GetDisplayColour(t), UIColor(115));
    // The chain link from the step before is still set, so 114 here shows that ZWT wins over it.
    // An explicit colour then wins over both.
    scene.SetZwt(t, 1);
    EXPECT_EQ(scene.GetDisplayColour(t), UIColor(114));
    scene.SetColour(t, 0x123456);
    EXPECT_EQ(scene.GetDisplayColour(t), 0x123456);
}

// Shots whose prepared images are 1000 x 500, so the pixel texts follow the shot's width.
struct HalfSizeShots : ShotSeams {
    // The object installs itself as the shot interface and its destructor removes it, so it must
    // outlive the GetInfoText calls, and later tests do not reach a dead object. The destructor
    // sets null and does not restore an earlier interface, so do not nest two.
    HalfSizeShots() { SetShotSeams(this); }
    ~HalfSizeShots() override { SetShotSeams(nullptr); }
    void ImageSize(QuaScene&, int, int& w, int& h) override {
        w = 1000;
        h = 500;
    }
};

TEST_F(TrackerSceneTest, InfoTextLines) {
    HalfSizeShots seams;
    const int t = NewTracker();
    StrBuf text;
    scene.GetInfoText(t, 3, text);
    // Lines appear only for what the tracker has; a new one shows just its name.
    EXPECT_STREQ(text.CStr(), "Tracker1");

    scene.SetZwt(t, 1);
    scene.SetSeed(t, 1);
    scene.SetI(0, tables::kTrackers, t, 30);
    scene.SetEnabledFrom(t, 0, 1);
    // Coordinates run from -1 to 1 across the image: x is (0 + 1) / 2 * 1000 = 500 and y is (0.5 +
    // 1) / 2 * 500 = 375.
    const double p[2] = {0.0, 0.5};
    scene.SetTrackAtFrame(t, 3, 5, p, 1.0, 1);
    // 5 is 1 + 4, X and Z, so the lock line leaves out Y. Its numbers come from the seed position,
    // not from the solution.
    scene.SetLockAxes(t, 5);
    scene.SetSeedPos(t, Vec3{1.5, 2.0, -3.25});
    scene.SetSolution(t, Vec3{1.0, 2.0, 3.0}, 1);
    // 0.001 prints as 0.50, a factor of 500, which is half the image width.
    scene.SetError(t, 0.001);
    scene.GetInfoText(t, 3, text);
    int w = 0, h = 0;
    scene.GetShotImageSize(w, h, cam);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 500);
    // World size 100: three decimals.
    const std::string expected =
        "Tracker1 (ZWT, seed, no export)\r\n2D: 500.0, 375.0\r\nLocks: x=1.500 z=-3.250\r\n"
        "3D: 1.000, 2.000, 3.000\r\nError: 0.50 hpix";
    EXPECT_EQ(std::string(text.CStr()), expected);
}

// The locks and the solved position are shown in the scene's axes: with Y up the Y and Z
// lock bits change places and the coordinates are mapped.
TEST_F(TrackerSceneTest, InfoTextFollowsTheSceneAxes) {
    const int t = NewTracker();
    scene.SetLockAxes(t, 5);  // internal X and Z
    scene.SetSeedPos(t, Vec3{1.5, 2.0, -3.25});
    scene.SetSolution(t, Vec3{1.0, 2.0, 3.0}, 1);
    const struct {
        int mode;
        const char* locks;
        const char* solved;
    } cases[] = {
        {0, "Locks: x=1.500 z=-3.250", "3D: 1.000, 2.000, 3.000"},
        {1, "Locks: x=1.500 y=-3.250", "3D: 1.000, 3.000, -2.000"},
        {2, "Locks: x=1.500 y=-3.250", "3D: 1.000, 3.000, 2.000"},
    };
    for (const auto& c : cases) {
        // Attribute 4 of the scene record selects the axes. Mode 1 shows (x, z, -y), so (1, 2, 3)
        // reads 1, 3, -2; mode 2 shows (x, z, y), so it reads 1, 3, 2. In both, the locked
        // internal Z of -3.25 is printed as y.
        scene.SetI(c.mode, tables::kSceneRecord, 4);
        StrBuf text;
        scene.GetInfoText(t, 0, text);
        const std::string got = text.CStr();
        // The line breaks on both sides force a match of the whole line, so extra digits or a
        // further axis would fail.
        EXPECT_NE(got.find(std::string("\r\n") + c.locks + "\r\n"), std::string::npos) << c.mode << got;
        EXPECT_NE(got.find(std::string("\r\n") + c.solved + "\r\n"), std::string::npos) << c.mode << got;
    }
}

// The one-walk read of what a move needs answers as the single queries do, also for fields
// that a damaged file left too short or of the wrong kind.
TEST_F(TrackerSceneTest, MoveFieldsAnswerAsTheSingleQueries) {
    std::vector<int> trackers;
    for (int i = 0; i < 6; ++i) trackers.push_back(NewTracker());
    scene.SetSolution(trackers[0], Vec3{1.5, -2.0, 3.25}, 1);
    scene.SetSolvedFar(trackers[0], 1);
    scene.SetZwt(trackers[1], 1);
    scene.SetSolution(trackers[1], Vec3{4.0, 5.0, 6.0}, 1);
    scene.SetSeed(trackers[2], 1);
    scene.SetLockAxes(trackers[2], 5);
    scene.SetPegged(trackers[2], 1);  // a bit above the lock axes
    scene.SetSolution(trackers[3], Vec3{0.5, 0.5, 0.5}, 2);
    scene.SetMocapPos(trackers[3], 0, Vec3{1.0, 2.0, 3.0}, 1);
    scene.SetMocapPos(trackers[3], 4, Vec3{1.0, 2.0, 3.0}, 1);
    // Damaged: a status one byte long, a lock word held as a list, a position too short.
    const int8_t shortStatus = 1;
    scene.SetValue(DT_INT, &shortStatus, 1, tables::kTrackers, trackers[4], 21);
    const int zero = 0;
    scene.NewListHdr(DT_INT, &zero, 4, tables::kTrackers, trackers[4], 19);
    // Two doubles are 16 bytes, one coordinate short of a position.
    const double twoDoubles[2] = {7.0, 8.0};
    scene.SetValue(DT_VEC, twoDoubles, 16, tables::kTrackers, trackers[5], 20);
    for (int t : trackers) {
        TrackerAccess::MoveFields f;
        scene.GetMoveFields(t, f);
        Vec3 solved;
        scene.GetSolvedPos(solved, t);
        // The two ways of reading are compared with each other, so for damaged fields they must
        // also agree on the fallback value.
        EXPECT_EQ(f.solveStatus, scene.GetSolveStatus(t)) << t;
        EXPECT_EQ(f.zwt, scene.GetZwt(t)) << t;
        EXPECT_EQ(f.indivCount, scene.GetIndivCount(t)) << t;
        EXPECT_EQ(f.seed, scene.GetSeed(t)) << t;
        EXPECT_EQ(f.lockAxes, scene.GetLockAxes(t)) << t;
        EXPECT_EQ(f.solvedFar, scene.GetSolvedFar(t)) << t;
        EXPECT_EQ(f.solvedPos.x, solved.x) << t;
        EXPECT_EQ(f.solvedPos.y, solved.y) << t;
        EXPECT_EQ(f.solvedPos.z, solved.z) << t;
        // The fetch ahead is only a hint: it reads nothing back and changes nothing.
        for (int stage = 0; stage < 4; ++stage) {
            scene.PrefetchMoveFields(t, stage);
            scene.PrefetchLockTarget(t, stage);
        }
    }
    // Fixed values are checked as well, since both ways of reading could be wrong in the same
    // manner.
    TrackerAccess::MoveFields f;
    scene.GetMoveFields(trackers[2], f);
    // The pegged bit shares the word with the lock axes and must be masked off to leave 5.
    EXPECT_EQ(f.lockAxes, 5);
    EXPECT_EQ(f.seed, 1);
    scene.GetMoveFields(trackers[3], f);
    EXPECT_EQ(f.solveStatus, 2);
    // The count runs to the last position written, frame 4, so it is 5 although only two frames
    // were set.
    EXPECT_EQ(f.indivCount, 5);
}

}  // namespace
