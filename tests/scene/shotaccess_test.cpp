// Shot accessors: the rules of the setters, derived frame and geometry values, per-frame lists,
// stereo pairing, the keyed-channel rules and the output geometry.
#include <gtest/gtest.h>

#include <cstring>

#include "scene/keychannel.h"
#include "scene/shot.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "tests/support/shotfixture.h"

namespace {

// Sets shot attributes, by named setter or by raw attribute number, and compares what the getters
// derive from them. The ShotTest fixture supplies the scene, the preferences and a ten-frame shot
// s. Values that depend on the image files come through the globally registered ShotSeams object,
// so the test that installs one also removes it. For the per-frame lists and keyed channels, the
// checks cover both what is stored and what remains after a clear or reset.
TEST_F(ShotTest, FrameRateIsNeverStoredAtOrBelowZero) {
    // Each pair is the rate given and the rate read back. Zero and -5 turn into 30, while 0.5 is
    // kept, so small positive rates are not rounded up.
    const double cases[][2] = {{0, 30}, {-5, 30}, {0.5, 0.5}, {24, 24}};
    for (const auto& c : cases) {
        scene->SetFrameRate(s, c[0]);
        EXPECT_EQ(scene->GetFrameRate(s), c[1]);
    }
}

TEST_F(ShotTest, FieldsAndLength) {
    // Both arrays are indexed by the mode in attribute 6. Modes 1 and 2 double the length and
    // differ in parity; modes 3 and 4 also differ in parity but keep a factor of 1.
    const int factor[5] = {1, 2, 2, 1, 1}, parity[5] = {0, 0, 1, 0, 1};
    for (int mode = 0; mode < 5; ++mode) {
        scene->SetI(mode, tables::kShots, s, 6);
        EXPECT_EQ(scene->GetFieldFactor(s), factor[mode]) << mode;
        EXPECT_EQ(scene->GetFieldParity(s), parity[mode]) << mode;
    }
    scene->SetI(1, tables::kShots, s, 6);
    // Ten frames times a field factor of 2 gives 20.
    EXPECT_EQ(scene->GetShotLength(s), 20);
}

// Gives a fixed first file frame and a 2:1 image, so that offsets and pixel aspects have results
// that can be worked out by hand.
struct FirstFrame42 : ShotSeams {
    int FirstFrameNumber(QuaScene&, int) override { return 42; }
    void ImageSize(QuaScene&, int, int& w, int& h) override {
        w = 1000;
        h = 500;
    }
};

TEST_F(ShotTest, FrameNumberOffset) {
    Prefs::BeginChange();
    // With integer preference 16 at 1, a shot that does not match its file numbers starts counting
    // at 1.
    prefs->SetInt(1, 16);
    prefs->EndChange("first1");
    EXPECT_EQ(scene->GetFrameNumberOffset(s), 1);
    FirstFrame42 seams;
    SetShotSeams(&seams);
    scene->SetMatchFrameNumbers(s, 1);
    scene->SetI(2, tables::kShots, s, 6);
    // The file number is counted in fields here: 42 times the factor 2 of mode 1 or 2 gives 84.
    EXPECT_EQ(scene->GetFrameNumberOffset(s), 84);
    // The shot's aspect of 16/9 over the image's 1000 / 500 gives about 0.889.
    EXPECT_DOUBLE_EQ(scene->GetPixelAspect(s), 16.0 / 9 / 2);
    scene->CacheFrameNumberOffset(s);
    // The cached value is read without naming a shot, so it has to be refreshed for the shot in
    // use.
    EXPECT_EQ(CachedFrameNumberOffset(), 84);
    SetShotSeams(nullptr);
    // With no seam there is no file number or image size to read, so the offset falls back to 0
    // and the pixel aspect to 1, even though matching is still on.
    EXPECT_EQ(scene->GetFrameNumberOffset(s), 0);
    EXPECT_DOUBLE_EQ(scene->GetPixelAspect(s), 1.0);
}

TEST_F(ShotTest, UnskippedFrames) {
    QuaI& q = *scene;  // frames 0..9
    // The search leaves out the frame it starts from: frame 0 is not skipped, yet it is not
    // returned. Running off either end gives -1.
    EXPECT_EQ(q.FindUnskippedFrame(s, 0, 0), -1);
    EXPECT_EQ(q.FindUnskippedFrame(s, 9, 1), -1);
    q.SetFrameSkipped(s, 4, 1);
    // The flag keeps the number it was given, and 200 counts as skipped just as 1 does.
    q.SetFrameSkipped(s, 5, 200);
    EXPECT_EQ(q.IsFrameSkipped(s, 5), 200);
    EXPECT_EQ(q.FindUnskippedFrame(s, 6, -1), 3);
    EXPECT_EQ(q.FindUnskippedFrame(s, 3, 1), 6);
    EXPECT_EQ(q.FindUnskippedFrame(s, 5, 1), 6);
    // The cut removes flags from frame 5 onwards and leaves frame 4 as it was.
    q.TruncateSkipFlags(s, 5);
    EXPECT_EQ(q.IsFrameSkipped(s, 5), 0);
    EXPECT_EQ(q.IsFrameSkipped(s, 4), 1);
}

TEST_F(ShotTest, BitsPerChannelOverride) {
    scene->SetBitsPerChannel(s, 2);
    EXPECT_EQ(scene->GetEffectiveAttr77(s), 2);
    // Attribute 77 overrides the bits per channel while it is set; once cleared, the value 2 shows
    // through again.
    scene->SetI(3, tables::kShots, s, 77);
    EXPECT_EQ(scene->GetEffectiveAttr77(s), 3);
    scene->ClearAttr77(s);
    EXPECT_EQ(scene->GetEffectiveAttr77(s), 2);
}

TEST_F(ShotTest, PaddingAndSensor) {
    QuaI& q = *scene;
    // The order is left, top, right, bottom. Width grows by 1 + 0.1 + 0.3 = 1.4 and height by 1 +
    // 0.2 + 0.05 = 1.25.
    const double pad[4] = {0.1, 0.2, 0.3, 0.05};
    q.SetPadding(s, pad);
    double f[2];
    ShotAccess::GetPaddingFactors(pad, f);
    EXPECT_DOUBLE_EQ(f[0], 1.4);
    EXPECT_DOUBLE_EQ(f[1], 1.25);
    q.SetPlateWidth(s, 20);
    q.SetSqueeze(s, 2);
    q.SetSourceAspect(s, 2);
    EXPECT_DOUBLE_EQ(q.GetPaddedPlateWidth(s), 20 * 1.4 * 2);
    float size[2];
    q.GetPaddedSensorSize(s, size);
    // The sensor width leaves the squeeze out, 20 * 1.4 = 28, unlike the padded plate width of 56.
    // The height divides the aspect by the squeeze: 20 / (2 / 2) * 1.25 = 25.
    EXPECT_FLOAT_EQ(size[0], 28.0f);
    EXPECT_FLOAT_EQ(size[1], float(20 / (2.0 / 2) * 1.25));
}

TEST_F(ShotTest, NeedsAlpha) {
    QuaI& q = *scene;
    EXPECT_FALSE(q.NeedsAlpha(s));
    q.SetI(2, tables::kShots, s, 10);
    EXPECT_TRUE(q.UsesAlphaLevels(s));
    EXPECT_TRUE(q.NeedsAlpha(s));
    // Each trigger is undone before the next is set, so each of the three is shown to be enough by
    // itself.
    q.ClearAlphaLevels(s);
    q.SetI(5, tables::kShots, s, 26);
    EXPECT_TRUE(q.NeedsAlpha(s));
    q.ResetChannelSelect(s);
    q.SetI(1, tables::kShots, s, 64);
    EXPECT_TRUE(q.NeedsAlpha(s));
}

TEST_F(ShotTest, PerFrameLists) {
    QuaI& q = *scene;
    const double p[2] = {3, 4};
    q.SetFramePoint(s, 2, p);
    q.SetFramePoint(s, 6, p);
    // Both ends of the range are reset, but the list is not shortened: frame 6 keeps its point and
    // the count stays 7.
    q.ResetFramePoints(s, 2, 4);
    double got[2];
    q.GetFramePoint(s, 2, got);
    EXPECT_EQ(got[0], 0);
    q.GetFramePoint(s, 6, got);
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(q.Count(tables::kShots, s, 37), 7);
    q.ResetFramePoints(s, 10, 11);  // past the end: defaults up to 11
    EXPECT_EQ(q.Count(tables::kShots, s, 37), 12);

    const int32_t ints[3] = {7, 8, 9};
    q.SetFrameInts(s, 4, ints, 3);
    EXPECT_EQ(q.GetFrameIntCount(s, 4), 3);
    EXPECT_EQ(q.GetFrameIntCount(s, 5), 0);
    int32_t buf[4] = {-1, -1, -1, -1};
    // A buffer longer than the stored list has its tail set to 0, which is why buf[3] no longer
    // reads -1.
    EXPECT_EQ(q.GetFrameInts(s, 4, buf, 4), buf);
    EXPECT_EQ(buf[2], 9);
    EXPECT_EQ(buf[3], 0);
    // A null buffer still yields a readable pointer to the values, whereas a buffer with capacity
    // 0 yields null.
    EXPECT_EQ(q.GetFrameInts(s, 4, nullptr, 3)[1], 8);
    EXPECT_EQ(q.GetFrameInts(s, 4, buf, 0), nullptr);

    uint8_t record[1572] = {};
    EXPECT_EQ(q.GetFrameMatch(s, 1, record), 0);
    // The failed read above has already filled the record with the default match, so it is wiped
    // before the test builds its own.
    std::memset(record, 0, sizeof record);
    record[100] = 5;
    q.SetFrameMatch(s, 1, record);
    uint8_t back[1572];
    EXPECT_EQ(q.GetFrameMatch(s, 1, back), 1);
    EXPECT_EQ(back[100], 5);
    EXPECT_EQ(q.GetStereoFrameMatch(s, 1, back), 0);

    int id;
    EXPECT_EQ(q.GetRotoLayerId(id, s, 0), -1);
    // Inserting at index 0 pushes earlier ids back, so 11 then 10 leaves {10, 11}. Taking index 0
    // returns 10 and removes it.
    q.InsertRotoLayerId(s, 0, 11);
    q.InsertRotoLayerId(s, 0, 10);
    EXPECT_EQ(q.GetRotoLayerCount(s), 2);
    EXPECT_EQ(q.TakeRotoLayerId(id, s, 0), 10);
    EXPECT_EQ(q.GetRotoLayerId(id, s, 0), 11);
    EXPECT_EQ(q.GetRotoLayerCount(s), 1);
}

TEST_F(ShotTest, StereoPairs) {
    QuaI& q = *scene;
    AddShot();
    AddShot();
    // Sets attribute 69 on the three shots: 0 is no stereo role, 1 is primary and 2 is secondary,
    // which pairs with the primary before it.
    auto roles = [&](int a, int b, int c) {
        q.SetI(a, tables::kShots, 0, 69);
        q.SetI(b, tables::kShots, 1, 69);
        q.SetI(c, tables::kShots, 2, 69);
    };
    int out;
    roles(1, 0, 0);  // no partner
    EXPECT_EQ(q.GetStereoPrimaryShot(out, 0), -1);
    EXPECT_EQ(q.GetStereoSecondaryShot(out, 0), -1);
    EXPECT_EQ(q.GetMatchedStereoPartner(out, 0), -1);
    roles(0, 1, 2);
    EXPECT_EQ(q.GetStereoPrimaryShot(out, 2), 1);
    EXPECT_EQ(q.GetStereoSecondaryShot(out, 1), 2);
    EXPECT_TRUE(q.IsMatchedStereoPair(1));
    EXPECT_EQ(q.GetMatchedStereoPartner(out, 2), 1);
    EXPECT_EQ(q.GetStereoRigShot(out, 1), 2);  // rig mode 1: the secondary
    EXPECT_EQ(q.GetStereoRigShot(out, 2), 2);
    // Attribute 83 is set on the primary but decides for both shots of the pair; with 2, either
    // one resolves to the primary.
    q.SetI(2, tables::kShots, 1, 83);
    EXPECT_EQ(q.GetStereoRigShot(out, 2), 1);
    EXPECT_EQ(q.GetStereoRigShot(out, 1), 1);
    q.SetEndFrame(2, 20);  // unmatched
    EXPECT_FALSE(q.IsMatchedStereoPair(1));
    EXPECT_EQ(q.GetStereoRigShot(out, 1), -1);
    // Only the matched lookups depend on equal lengths; the plain primary lookup still finds shot
    // 1.
    EXPECT_EQ(q.GetStereoPrimaryShot(out, 1), 1);
}

TEST_F(ShotTest, KeepAndClearRules) {
    QuaI& q = *scene;
    q.SetBlur(s, 3);
    EXPECT_EQ(q.GetBlurAt(s, 9), 3);
    q.ClearBlur(s);
    EXPECT_EQ(KeyChannel(1, q.GetScene(), tables::kShots, s, 28).GetKeyCount(), 0);
    EXPECT_EQ(q.GetBlurAt(s, 9), 0);
    q.SetPrepScale(s, 2);
    // The two calls differ: ClearBlur leaves no key at all, while ResetPrepScale leaves one key at
    // frame 0 with value 1.
    q.ResetPrepScale(s);
    KeyChannel scale(1, q.GetScene(), tables::kShots, s, 24);
    EXPECT_EQ(scale.GetKeyCount(), 1);
    EXPECT_EQ(scale.GetKeyFrame(0), 0);
    EXPECT_EQ(q.GetPrepScaleAt(s, 0), 1);
    q.ResetLevels(s);
    // The reset leaves a key at frame 0, so it is deleted to reach the case without keys, where
    // the call returns false but still writes the defaults over the 9s.
    KeyChannel(3, q.GetScene(), tables::kShots, s, 21).DeleteKeys(0, 8, 0);
    double b = 9, m = 9, w = 9;
    EXPECT_FALSE(q.GetLevelsAt(s, 3, b, m, w));
    EXPECT_EQ(m, 0.5);
    q.SetLevelsAt(s, 3, 0.1, 0.4, 0.8);
    EXPECT_TRUE(q.GetLevelsAt(s, 3, b, m, w));
    // The return value tells whether a key sits exactly on that frame; frame 4 has none but still
    // reads the 0.8 held from frame 3.
    EXPECT_FALSE(q.GetLevelsAt(s, 4, b, m, w));
    EXPECT_EQ(w, 0.8);

    const double region[4] = {0.1, 0.2, 0.7, 0.9};
    q.SetRegionAt(s, 5, region);
    double got[4];
    EXPECT_TRUE(q.GetRegionAt(s, 5, got));
    q.DeleteRegionKeys(s, 0, 8);
    EXPECT_FALSE(q.GetRegionAt(s, 5, got));  // one key kept, at frame 0
    EXPECT_EQ(q.FindOutputZoomKey(s, 0), 0);
}

TEST_F(ShotTest, OutputGeometry) {
    QuaI& q = *scene;
    q.SetOutputFlags(s, 0x21);
    q.ToggleOutputFlags(s, 0x80);
    EXPECT_EQ(q.GetOutputFlags(s), 0xa1);
    q.ToggleOutputFlags(s, 0x80);
    EXPECT_EQ(q.GetOutputFlags(s), 0x21);

    double values[30];
    for (int i = 0; i < 30; ++i) values[i] = i + 1;
    // The array is indexed by absolute frame, not from the start of the range: frame 9 takes
    // values[27] to values[29], so its last number is 30. Frames before 5 are created as zeros.
    q.SetFrameVecRange(0, s, values, 5, 9);
    EXPECT_EQ(q.GetFrameVecCount(0, s), 10);
    double v[3];
    q.GetFrameVec(0, s, 4, v);
    EXPECT_EQ(v[0], 0);
    q.GetFrameVec(0, s, 9, v);
    EXPECT_EQ(v[2], 30);
    q.ClearFrameVecs(0, s);
    EXPECT_EQ(q.GetFrameVecCount(0, s), 0);
    const double off[2] = {0.25, -0.5};
    q.SetOutputOffsetAt(s, 4, off);
    // This reset covers the output side too: the width returns to 1920 and the offset key at frame
    // 4 is removed, not just zeroed.
    q.ResetPrepLensOutput(s);
    EXPECT_EQ(q.GetOutputWidth(s), 1920);
    EXPECT_EQ(q.FindOutputOffsetKey(s, 4), -1);
    q.GetOutputOffsetAt(s, 4, v);
    EXPECT_EQ(v[0], 0);
}

}  // namespace
