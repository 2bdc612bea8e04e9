// Stereo rig settings and colour curves of a shot.
#include <gtest/gtest.h>

#include "scene/keychannel.h"
#include "scene/tables.h"
#include "tests/support/shotfixture.h"

namespace {

// Fixes the shot at 50 frames ending at 49, so a flag that holds to the end of the shot reads as a
// range up to 49.
struct StereoTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        scene->SetSourceFrameCount(s, 50);
        scene->SetEndFrame(s, 49);
    }
    // Frames whose tilt bit (0x10) is on.
    std::vector<int> TiltOn() {
        // Collects frame numbers, so how far a flag spreads can be compared with one or two
        // ranges.
        std::vector<int> on;
        for (int f = 0; f < 50; ++f)
            if (scene->GetStereoFrameFlags(s, f) & 0x10) on.push_back(f);
        return on;
    }
    // Both ends are included: Range(10, 49) has 40 entries. With b below a the result is empty.
    static std::vector<int> Range(int a, int b) {
        std::vector<int> r;
        for (int f = a; f <= b; ++f) r.push_back(f);
        return r;
    }
};

TEST_F(StereoTest, LockFlagsPropagateToTheNextKey) {
    QuaI& q = *scene;
    // The third argument is the key and the fourth its mask. Frames 11 to 49 have no key of their
    // own and take the bit from frame 10.
    q.SetStereoFrameFlags(s, 10, 0x10, 0x10);
    EXPECT_EQ(TiltOn(), Range(10, 49));
    EXPECT_EQ(q.GetStereoFrameKeyMask(s, 10), 0x10);
    // Value 0 with mask 0x10 is a key that switches the bit off, which is not the same as having
    // no key.
    q.SetStereoFrameFlags(s, 30, 0, 0x10);
    EXPECT_EQ(TiltOn(), Range(10, 29));
    // The spread from 5 passes the key at 10, which holds the same value.
    q.SetStereoFrameFlags(s, 5, 0x10, 0x10);
    EXPECT_EQ(TiltOn(), Range(5, 29));  // the key at 30 stops it

    // Frame 30 rewritten without the tilt bit in its mask takes frame 29's state onward.
    q.SetStereoFrameFlags(s, 30, 0x08, 0x08);
    EXPECT_EQ(TiltOn(), Range(5, 49));
    // The new mask replaces the old 0x10 and is not merged with it.
    EXPECT_EQ(q.GetStereoFrameKeyMask(s, 30), 0x08);
    EXPECT_EQ(q.GetStereoFrameFlags(s, 40) & 0x08, 0x08);

    // The low half holds bits that are on somewhere, the upper half bits that change during the
    // shot. Here 0x10 starts at 5 and 0x08 at 30, so both appear in both halves.
    EXPECT_EQ(q.SummarizeStereoFlags(s), 0x18 | (0x18 << 16));
    EXPECT_TRUE(q.IsStereoRigAnimated(s));
    q.ClearStereoFrameFlags(s);
    EXPECT_EQ(TiltOn(), std::vector<int>{});
    EXPECT_EQ(q.GetStereoFrameKeyMask(s, 30), 0);
    EXPECT_EQ(q.SummarizeStereoFlags(s), 0);
}

TEST_F(StereoTest, SummaryOfAVergenceLockedPartOfTheShot) {
    QuaI& q = *scene;
    EXPECT_EQ(q.SummarizeStereoFlags(s), 0);  // an empty list
    q.SetStereoFrameFlags(s, 20, 0x08, 0x08);
    EXPECT_EQ(q.SummarizeStereoFlags(s), 0x08 | (0x08 << 16));
    // With the bit on from frame 0 it no longer changes at 20, so the upper half becomes 0.
    q.SetStereoFrameFlags(s, 0, 0x08, 0x08);
    EXPECT_EQ(q.SummarizeStereoFlags(s), 0x08);
}

TEST_F(StereoTest, KeyFramesFollowTheParameterModes) {
    QuaI& q = *scene;
    q.SetStereoParamValueAt(0, s, 12, 0.07);
    q.SetStereoParamAuxAt(4, s, 14, 61);
    q.SetStereoFrameFlags(s, 16, 0x20, 0x20);
    // Keys alone do not make a key frame; the parameter's mode decides which kind of key counts.
    for (int f = 0; f < 50; ++f) EXPECT_FALSE(q.IsStereoKeyFrame(s, f)) << f;

    struct Case {
        int param, mode, frame;
        bool key;
    };
    // Mode 1 sees the value key at 12, mode 2 the aux key at 14. Mode 3 sees the flag key at 16
    // for parameter 5, but not for parameter 3, whose bit is not in mask 0x20.
    const Case cases[] = {
        {0, 1, 12, true}, {0, 2, 12, false}, {4, 2, 14, true},  {4, 3, 14, true},
        {5, 3, 16, true}, {5, 1, 16, false}, {3, 3, 16, false},
    };
    for (const Case& c : cases) {
        // Clears the mode left by the previous case, which could make the frame a key by itself.
        for (int p = 0; p < 6; ++p) q.ClearStereoParamMode(p, s);
        // Modes lie in consecutive shot attributes from 84, so parameter 4 uses 88.
        q.SetI(c.mode, tables::kShots, s, 84 + c.param);
        EXPECT_EQ(q.IsStereoKeyFrame(s, c.frame), c.key) << c.param << " mode " << c.mode;
    }
}

TEST_F(StereoTest, RigReset) {
    QuaI& q = *scene;
    q.SetStereoParamValueAt(0, s, 4, 0.1);
    q.SetStereoParamConstant(2, s, 0.3);
    // A constant is stored as a single key, which frame 40 then reads too.
    EXPECT_EQ(KeyChannel(1, q.GetScene(), tables::kShots, s, 92).GetKeyCount(), 1);
    EXPECT_EQ(q.GetStereoParamValue(2, s, 40), 0.3);
    q.SetI(3, tables::kShots, s, 86);
    q.SetStereoFrameFlags(s, 3, 0xff, 0xff);
    q.ResetStereoRig(s);
    // Frame 4 had the value key; reading the default there as well as at both ends shows that the
    // key is gone.
    for (int f : {0, 4, 49}) {
        EXPECT_EQ(q.GetStereoParamValue(0, s, f), 0.065);
        EXPECT_EQ(q.GetStereoParamValue(2, s, f), 0);
        EXPECT_EQ(q.GetStereoParamAuxAt(5, s, f), 60);
    }
    EXPECT_EQ(q.GetStereoParamMode(2, s), 0);
    EXPECT_EQ(q.GetStereoRigMode(s), 1);
    EXPECT_EQ(q.GetStereoFrameFlags(s, 3), 0);
    EXPECT_FALSE(q.IsStereoRigAnimated(s));
}

TEST_F(ShotTest, CurveArrays) {
    QuaI& q = *scene;
    q.InsertCurvePoint(s, 1, 1);
    q.SetCurvePointAt(s, 1, 1, 0, 0.5, 0.6);
    q.SetCurvePointCorner(1, s, 1, 1);
    q.SetCurvePointCorner(1, s, 1, 0);
    q.SetCurvePointCorner(1, s, 1, 2);
    DynArray<double> xs, ys;
    q.GetCurveArraysAt(s, 1, 0, xs, ys);
    // An inner corner point is entered twice and the end points once, even with their flags set: 1
    // + 2 + 1 = 4.
    ASSERT_EQ(xs.Count(), 4);
    EXPECT_EQ(xs[1], 0.5);
    EXPECT_EQ(xs[2], 0.5);
    EXPECT_EQ(ys[2], 0.6);
    EXPECT_EQ(xs[3], 1.0);

    // Two points with corner flags: exactly two entries.
    q.SetCurvePointCorner(1, s, 0, 0);
    q.SetCurvePointCorner(1, s, 0, 1);
    q.GetCurveArraysAt(s, 0, 0, xs, ys);
    EXPECT_EQ(xs.Count(), 2);
    DynArray<double> none;
    // An empty point list must also empty the output arrays, which still hold two entries from the
    // call before.
    q.BuildCurveArrays(s, 0, none, xs, ys);
    EXPECT_EQ(xs.Count(), 0);

    q.DeleteCurvePoint(s, 1, 1);
    EXPECT_EQ(q.GetCurvePointCount(s, 1), 2);
    EXPECT_EQ(q.GetCurvePointCorner(s, 1, 1), 1);  // the former third point's flag
}

TEST_F(ShotTest, CurveKeysAndCopies) {
    QuaI& q = *scene;
    // Curve -1 asks about the shot's curves together.
    EXPECT_FALSE(q.HasCurveKeyAt(s, -1, 7));
    q.SetCurvePointAt(s, 3, 1, 7, 0.9, 0.8);
    EXPECT_TRUE(q.HasCurveKeyAt(s, -1, 7));
    EXPECT_TRUE(q.HasCurveKeyAt(s, 3, 7));
    EXPECT_FALSE(q.HasCurveKeyAt(s, 2, 7));
    // The count is 2 because the point already had its default key before frame 7 was set.
    EXPECT_EQ(q.GetCurvePointKeyCount(s, 3, 1), 2);
    EXPECT_EQ(q.GetCurvePointKeyFlags(s, 3, 1, 6), 0);
    q.SetCurvePointKeyFlags(5, s, 3, 1, 7);
    EXPECT_EQ(q.GetCurvePointKeyFlags(s, 3, 1, 7), 5);

    const int64_t before = q.undoList.Count();
    q.CopyCurve(s, 3, 3);
    // Copying a curve onto itself must not leave an undo step.
    EXPECT_EQ(q.undoList.Count(), before);
    q.CopyCurve(s, 3, 0);
    EXPECT_TRUE(q.HasCurveKeyAt(s, 0, 7));
    q.SetCurvePointAt(s, 0, 1, 7, 0.1, 0.1);  // a copy, not the same node
    double xy[2];
    DynArray<double> points;
    q.GetCurvePointsAt(s, 3, 7, points);
    // The list is flat, x then y for each point, so index 2 is the x of point 1.
    EXPECT_EQ(points[2], 0.9);

    EXPECT_EQ(q.DeleteCurvePointKeys(s, 3, 1, 0, 8), 0);
    EXPECT_EQ(q.GetCurvePointKeyCount(s, 3, 1), 0);
    q.GetCurvePoint(s, 3, 1, xy);
    EXPECT_EQ(xy[0], 0);  // the point's default key

    const double range[4] = {0.1, 0.2, 0.9, 0.8};
    q.SetTonvaleRange(s, range);
    double back[4];
    q.GetTonvaleRange(s, back);
    EXPECT_EQ(back[3], 0.8);
}

}  // namespace
