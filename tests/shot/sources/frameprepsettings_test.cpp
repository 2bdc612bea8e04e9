/*
 * Builds the record of settings a frame is prepared with and pins down when two records count as
 * the same frame. A record is made from the scene for one shot, frame and kind, and Equals then
 * decides whether an image made under one record serves a request for another. The tests change
 * one setting at a time, in the scene or directly in a copy, so that a different answer has one
 * cause. Several of them fix surprising results: the order of the two records matters, and some
 * differences are ignored until a flag or a processing step makes them count.
 */
#include "shot/sources/frameprepsettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/tables.h"
#include "settings/startupvalues.h"
#include "tests/support/shotfixture.h"

namespace {

struct FramePrepSettingsTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        savedRaw = PrefRawCache.load();
        // With raw caching off, a kCached request carries the scene's settings; the raw caching
        // test turns it on itself.
        PrefRawCache.store(0);
        scene->SetPrepLensKindRaw(s, 1);  // the classic lens: coefficients 1 to 3
    }
    void TearDown() override {
        PrefRawCache.store(savedRaw);
        ShotTest::TearDown();
    }
    // Writes the mode straight into column 6 of the shot's row.
    void SetInterlace(int mode) { scene->SetI(mode, tables::kShots, s, 6); }
    FramePrepSettings Make(int frame, int kind = FramePrepSettings::kFull) {
        return FramePrepSettings(*scene, s, frame, kind);
    }
    int savedRaw = 0;
};

TEST_F(FramePrepSettingsTest, InterlacedPositionsAndFieldFactor) {
    SetInterlace(1);
    const FramePrepSettings a = Make(7);
    // Two fields share one position: 7 / 2 gives 3.
    EXPECT_EQ(a.position, 3);
    EXPECT_EQ(a.fieldFactor, 2);
    // Stays negative; plain integer division would turn -1 into 0, a real position.
    EXPECT_EQ(Make(-1).position, -1);
    SetInterlace(0);
    EXPECT_EQ(Make(7).position, 7);
    EXPECT_EQ(Make(7).fieldFactor, 1);
}

TEST_F(FramePrepSettingsTest, FieldOfByInterlaceMode) {
    // Mode 1 gives the frame's low bit (4 gives 0, 5 gives 1) and mode 2 the opposite. For frame
    // 5, mode 4 gives 1, while modes 3 and 0 give 0.
    const struct {
        int frame, mode, field;
    } cases[] = {{4, 1, 0}, {5, 1, 1}, {4, 2, 1}, {5, 2, 0}, {5, 4, 1}, {5, 3, 0}, {5, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FramePrepSettings::FieldOf(c.frame, c.mode), c.field) << c.frame << " " << c.mode;
}

TEST_F(FramePrepSettingsTest, FieldOrdersCompareEqualAndProgressiveOnlyWhenNeutral) {
    SetInterlace(1);
    // Frame 6 is field 0 in mode 1 and field 1 in mode 2, yet both records have position 3 and
    // compare equal.
    const FramePrepSettings one = Make(6);
    SetInterlace(2);
    const FramePrepSettings two = Make(6);
    EXPECT_EQ(one.Equals(two), 1);
    EXPECT_EQ(two.Equals(one), 1);

    // Only the mode and the factor are changed; the position stays 3, or it would make the records
    // differ by itself.
    FramePrepSettings progressive = one;
    progressive.interlaceMode = 0;
    progressive.fieldFactor = 1;
    // The next check relies on this: a progressive record matches only when the asking one leaves
    // the image alone.
    ASSERT_EQ(one.ChangesImage(), 0);
    EXPECT_EQ(one.Equals(progressive), 1);

    // The first record's processing decides: the test is not symmetric.
    FramePrepSettings blurred = one;
    blurred.blur = 2.0;
    FramePrepSettings blurredProgressive = progressive;
    blurredProgressive.blur = 2.0;
    EXPECT_EQ(blurred.Equals(blurredProgressive), 0);
}

TEST_F(FramePrepSettingsTest, EqualsArgumentOrderIsPinned) {
    // a asks with neutral processing, b was made with a lens: only a's aspect use counts.
    FramePrepSettings a = Make(3);
    FramePrepSettings b = a;
    b.outputAspect = a.outputAspect * 2;
    EXPECT_EQ(a.Equals(b), 1);
    // Both get the same coefficient, so the aspect is still the only difference, and now the lens
    // makes it count.
    a.lensCoef1 = 0.1;
    b.lensCoef1 = 0.1;
    EXPECT_EQ(a.Equals(b), 0);

    // The modes are set by hand, so position and factor stay the same in all four records.
    FramePrepSettings mode1 = Make(3);
    mode1.interlaceMode = 1;
    FramePrepSettings mode0 = mode1;
    mode0.interlaceMode = 0;
    FramePrepSettings changing = mode0;
    changing.region[2] = 0.5;  // changes the image
    FramePrepSettings changingMode1 = changing;
    changingMode1.interlaceMode = 1;
    // mode 1 (neutral) vs mode 0: equal; with the image-changing record first: unequal.
    EXPECT_EQ(mode1.Equals(mode0), 1);
    EXPECT_EQ(changingMode1.Equals(changing), 0);
}

TEST_F(FramePrepSettingsTest, OutputAspectAloneDoesNotMatterWithoutLensBlurOrSize) {
    const FramePrepSettings a = Make(2);
    FramePrepSettings b = a;
    b.outputAspect = 2.35;
    b.inputAspect = 1.0;
    EXPECT_EQ(a.Equals(b), 1);
    FramePrepSettings sized = a;
    // Setting an output width is enough to bring the output aspect into the comparison.
    sized.outputWidth = 100;
    FramePrepSettings sizedOther = sized;
    sizedOther.outputAspect = 2.35;
    EXPECT_EQ(sized.Equals(sizedOther), 0);
}

TEST_F(FramePrepSettingsTest, RawCachingMakesTheCachedRequestNeutral) {
    // Four settings move away from neutral, so a neutral value below can only come from the raw
    // request.
    scene->SetSaturation(s, 0.5);
    scene->SetPrepQuadraticAt(s, 0, 0.2);
    scene->SetLevelsAt(s, 0, 0.1, 0.4, 0.9);
    scene->SetHighPass(s, 3.0);

    PrefRawCache.store(1);
    const FramePrepSettings cached = Make(0, FramePrepSettings::kCached);
    EXPECT_EQ(cached.saturation, 1.0);
    EXPECT_EQ(cached.lensCoef1, 0.0);
    EXPECT_EQ(cached.levelLow, 0.0);
    // Neutral for the middle level is 0.5, not 0.
    EXPECT_EQ(cached.levelMid, 0.5);
    EXPECT_EQ(cached.highPass, 0.0);
    EXPECT_EQ(cached.ColourMap(), nullptr);
    EXPECT_EQ(cached.Calibration(), nullptr);
    EXPECT_EQ(cached.warpNeeded, 0);
    // So a change of those settings leaves the cached frame valid.
    scene->SetSaturation(s, 0.25);
    EXPECT_EQ(Make(0, FramePrepSettings::kCached).Equals(cached), 1);

    PrefRawCache.store(0);
    // The same kind of request now carries the settings in full, including the saturation of 0.25
    // set last.
    const FramePrepSettings full = Make(0, FramePrepSettings::kCached);
    EXPECT_EQ(full.saturation, 0.25);
    EXPECT_EQ(full.lensCoef1, 0.2);
    EXPECT_EQ(full.levelLow, 0.1);
    EXPECT_EQ(full.highPass, 3.0);
    EXPECT_EQ(full.warpNeeded, 1);
}

TEST_F(FramePrepSettingsTest, SignedSquareAloneNeedsNoWarp) {
    scene->SetPrepEccentricityAt(s, 0, -1.5);
    const FramePrepSettings a = Make(0);
    // The square keeps the sign of its input: -1.5 gives -(1.5 * 1.5) = -2.25.
    EXPECT_EQ(a.lensSignedSquare, -2.25);
    EXPECT_EQ(a.warpNeeded, 0);
    // A vertical scale other than 1 does need the warp.
    scene->SetPrepVScaleAt(s, 0, 1.1);
    EXPECT_EQ(Make(0).warpNeeded, 1);
}

TEST_F(FramePrepSettingsTest, NanMakesARecordUnequalToItsCopy) {
    // NaN is unequal to itself, so a comparison by value fails even against an exact copy. A
    // comparison of raw bytes would call the two equal.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FramePrepSettings base = Make(4);
    ASSERT_EQ(base.Equals(FramePrepSettings(base)), 1);
    // Pointers to members let one loop put NaN into each field in turn, starting from a fresh copy
    // of the base.
    double FramePrepSettings::*fields[] = {&FramePrepSettings::rangeAdjust, &FramePrepSettings::blur,
                                           &FramePrepSettings::saturation,  &FramePrepSettings::hue,
                                           &FramePrepSettings::denoise,     &FramePrepSettings::imageScale};
    for (auto field : fields) {
        FramePrepSettings a = base;
        a.*field = nan;
        EXPECT_EQ(a.Equals(FramePrepSettings(a)), 0);
    }
    FramePrepSettings padded = base;
    // The padding takes part in the comparison too, so it must hold ordinary numbers for a record
    // to match.
    padded.padding[2] = nan;
    EXPECT_EQ(padded.Equals(FramePrepSettings(padded)), 0);
    EXPECT_EQ(Vec4Differs(padded.padding, padded.padding), 1);
}

TEST_F(FramePrepSettingsTest, CurvesWithoutFlagsAreEqualWhateverTheArraysHold) {
    FramePrepSettings a = Make(1);
    FramePrepSettings b = a;
    a.curveIn[0].Push(0.25);
    b.curveIn[0].Push(0.75);
    EXPECT_EQ(a.Equals(b), 1);
    // The flag is set on both sides, so what differs is the curve points, 0.25 against 0.75, which
    // now count.
    a.curveFlags = b.curveFlags = 1;
    EXPECT_EQ(a.Equals(b), 0);
}

TEST_F(FramePrepSettingsTest, FieldAdjustAndFrameAdjust) {
    const FieldAdjust n = FieldAdjust::Neutral();
    EXPECT_EQ(n.scale, 1.0);
    EXPECT_EQ(n.angle, 0.7853981633974483);
    FieldAdjust other = n;
    other.spare = 7;  // not compared
    EXPECT_TRUE(n.Equals(other));
    other.rotation = 0.1;
    EXPECT_FALSE(n.Equals(other));

    // Without any adjustment in the shot the flags are 0; an output zoom alone sets them to 2 and
    // calls for a warp.
    EXPECT_EQ(ShotHasFrameAdjust(*scene, s), 0);
    EXPECT_EQ(Make(0).adjustFlags, 0);
    scene->SetOutputZoomAt(s, 0, 1.2);
    EXPECT_EQ(ShotHasFrameAdjust(*scene, s), 1);
    const FramePrepSettings zoomed = Make(0);
    EXPECT_EQ(zoomed.adjustFlags, 2);
    EXPECT_EQ(zoomed.warpNeeded, 1);
    EXPECT_EQ(zoomed.field[0].scale, 1.2);
}

}  // namespace
