// The preprocessor lens of a shot: kind changes, neutral and animated tests, rescaling, and
// the copy of a camera's lens.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "lens/calibrationlist.h"
#include "lens/classiclens.h"
#include "lens/lenskind.h"
#include "scene/keychannel.h"
#include "scene/shotcamera.h"
#include "scene/tables.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"

namespace {

// Key i of channel 160 + c as {value, frame}.
std::pair<double, int> KeyOf(QuaI& q, int s, int c, int i) {
    GenKey key{};
    q.GetRaw(&key, sizeof key, tables::kShots, s, shotattr::kLensCoef0 + c, i);
    return {key.value[0], key.frame};
}

// Reads the default stored with the channel's list, which shows what a kind change set up even
// where no key exists.
double DefaultOf(QuaI& q, int s, int c) {
    GenKey key{};
    q.GetListDefault(&key, sizeof key, tables::kShots, s, shotattr::kLensCoef0 + c);
    return key.value[0];
}

TEST_F(ShotTest, KindsSharingALayoutKeepTheirChannels) {
    QuaI& q = *scene;
    q.SetPrepLensKind(s, 2);
    ASSERT_EQ(q.CountPrepLensChannels(s), 8);
    for (int i = 0; i < 8; ++i) q.SetPrepLensCoefAt(i, s, 3, 0.01 * (i + 1));
    // Kinds 2 and 6 both use eight channels with the same layout, so the keys must come through
    // with value and frame intact.
    q.SetPrepLensKind(s, 6);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(KeyOf(q, s, i, 0), std::make_pair(0.01 * (i + 1), 3));

    q.SetPrepLensKind(s, 4);
    ASSERT_EQ(q.CountPrepLensChannels(s), 7);
    // Kind 4 has another layout, so the old keys are dropped and the starting values sit in the
    // list defaults. Coefficients 3 and 4 start at 1, the rest at 0.
    const double want[7] = {0, 0, 0, 1, 1, 0, 0};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(q.GetPrepLensCoefKeyCount(i, s), 0);
        EXPECT_EQ(DefaultOf(q, s, i), want[i]) << i;
    }
    // The shot's attribute count stays at 290 although the lens now uses fewer channels.
    EXPECT_EQ(q.Count(tables::kShots, s), 290);
}

TEST_F(ShotTest, MergedToSeparateAnamorphicExpandsInPlace) {
    QuaI& q = *scene;
    q.SetPrepLensKind(s, 5);
    ASSERT_EQ(q.CountPrepLensChannels(s), 14);
    for (int i = 0; i < 14; ++i) q.SetPrepLensCoefAt(i, s, i, 100 + i);  // key at frame i
    q.SetPrepLensKind(s, 3);
    EXPECT_EQ(q.GetPrepLensKind(s), 3);
    EXPECT_EQ(q.CountPrepLensChannels(s), 23);
    // The 14 merged channels are 9 shared ones plus 5 more. The 9 are written twice, to 0-8 and
    // 9-17, and the 5 move from 9-13 to 18-22, giving 23. Value and frame show where each key came
    // from: channel 18 holds 109 at frame 9.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(KeyOf(q, s, i, 0), std::make_pair(100.0 + i, i));
        EXPECT_EQ(KeyOf(q, s, 9 + i, 0), std::make_pair(100.0 + i, i));
    }
    for (int j = 0; j < 5; ++j) EXPECT_EQ(KeyOf(q, s, 18 + j, 0), std::make_pair(109.0 + j, 9 + j));
    // Copies, not shared nodes: a change of 160 leaves 169 alone.
    q.SetPrepLensCoefAt(0, s, 0, -1);
    EXPECT_EQ(KeyOf(q, s, 9, 0).first, 100.0);

    q.SetPrepLensKind(s, 5);  // separate to merged: a reset
    EXPECT_EQ(q.CountPrepLensChannels(s), 14);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(q.GetPrepLensCoefKeyCount(i, s), 0);
    // Attributes 174 to 182 are channels 14 to 22, which the merged kind does not have, so their
    // nodes must be gone and not merely empty.
    for (int a = 174; a <= 182; ++a) EXPECT_EQ(q.GetNodeAt(tables::kShots, s, a), nullptr);
}

TEST_F(ShotTest, NeutralAndAnimated) {
    QuaI& q = *scene;
    q.SetPrepLensKind(s, 1);
    EXPECT_TRUE(q.IsPrepLensNeutral(s));
    EXPECT_FALSE(q.IsPrepLensAnimated(s));
    EXPECT_FALSE(q.HasPrepLensDistortion(s));
    // Eccentricity is compared with its sign: -1 has the neutral magnitude but is not neutral.
    q.SetPrepEccentricityAt(s, 0, -1);
    EXPECT_FALSE(q.IsPrepLensNeutral(s));
    q.SetPrepEccentricityAt(s, 0, 1);
    // NaN must count as not neutral. A check written as "differs by more than a tolerance" would
    // let it pass, because comparisons of that form with NaN are false.
    q.SetPrepCubicAt(s, 0, NAN);
    EXPECT_FALSE(q.IsPrepLensNeutral(s));
    q.SetPrepCubicAt(s, 0, 0);
    // The key at frame 8 differs from the 0 at frame 0, which is what makes the lens animated.
    q.SetPrepCubicAt(s, 8, 0.1);
    EXPECT_TRUE(q.IsPrepLensAnimated(s));
    EXPECT_FALSE(q.IsPrepLensNeutral(s));

    q.SetPrepLensKind(s, 9);
    EXPECT_TRUE(q.IsPrepLensNeutral(s));
    EXPECT_TRUE(q.HasPrepLensDistortion(s));  // a fisheye always maps
    q.SetPrepLensKind(s, 2);
    // Two keys with equal values are not animation, but a constant 0.5 is still not neutral.
    q.SetPrepLensCoefAt(0, s, 2, 0.5);
    q.SetPrepLensCoefAt(0, s, 6, 0.5);
    EXPECT_FALSE(q.IsPrepLensAnimated(s));
    EXPECT_FALSE(q.IsPrepLensNeutral(s));
    EXPECT_TRUE(q.HasPrepLensKeyAt(s, 6));
    EXPECT_FALSE(q.HasPrepLensKeyAt(s, 5));
    q.SetPrepLensCoefAt(0, s, 6, 0.25);
    EXPECT_TRUE(q.IsPrepLensAnimated(s));
    // Coefficient 0 was the only one changed, so clearing its keys makes the whole lens neutral
    // again.
    EXPECT_EQ(q.ClearPrepLensCoefKeys(0, s), 0);
    EXPECT_EQ(q.GetPrepLensCoefKeyCount(0, s), 0);
    EXPECT_TRUE(q.IsPrepLensNeutral(s));
}

TEST_F(ShotTest, RescalingTouchesOnlyScaledCoefficients) {
    QuaI& q = *scene;
    q.SetPrepLensKind(s, 2);
    for (int i = 0; i < 8; ++i) {
        q.SetPrepLensCoefAt(i, s, 0, 0.5);
        q.SetPrepLensCoefAt(i, s, 4, 0.25);
    }
    // Scaling by 1.0 must do nothing at all, not even record an undo step, so the undo count is
    // compared before and after.
    const int64_t before = q.undoList.Count();
    q.ScalePrepLensCoefs(s, 1.0);
    EXPECT_EQ(q.undoList.Count(), before);
    q.ScalePrepLensCoefs(s, 2.0);
    for (int i = 0; i < 8; ++i) {
        // The factor depends on the lens kind and the coefficient index, and both keys of a
        // channel are multiplied by the same one.
        const double c = LensKindCoefScale(2, i, 2.0);
        EXPECT_EQ(q.GetPrepLensCoefAt(i, s, 0), 0.5 * c) << i;
        EXPECT_EQ(q.GetPrepLensCoefAt(i, s, 4), 0.25 * c) << i;
    }
}

// A camera row of table 3: its own parent, of shot s, with a classic lens and a seed track.
void AddCamera(QuaI& q, int s, double distortion, double vscale, int flags, const double* fovs, int n) {
    int c = q.Count(tables::kObjects);
    q.NewNodeTab(tables::kObjects, c);
    q.SetI(c, tables::kObjects, c, 1);
    q.SetI(s, tables::kObjects, c, 2);
    q.SetD(distortion, tables::kObjects, c, objectattr::kLensQuadratic);
    q.SetI(flags, tables::kObjects, c, objectattr::kLensFlags);
    q.SetD(0.02, tables::kObjects, c, objectattr::kLensCubic);
    q.SetD(0.003, tables::kObjects, c, objectattr::kLensQuartic);
    q.SetD(1.1, tables::kObjects, c, objectattr::kLensEccentricity);
    q.SetD(1.0, tables::kObjects, c, objectattr::kLensRefFov);
    q.SetD(vscale, tables::kObjects, c, objectattr::kLensVScale);
    // Mirrors the stored key layout: an 8-byte double and two 4-byte integers make the 16 passed
    // as the element size below, so the two must change together.
    struct FovKey {
        double fov;
        int32_t status, type;
    };
    const FovKey none = {1.0, 0, 0};
    q.NewListHdr(DT_FOVKEY, &none, 16, tables::kObjects, c, objectattr::kSolvedFov);
    q.NewListHdr(DT_FOVKEY, &none, 16, tables::kObjects, c, objectattr::kSeedFov);
    for (int j = 0; j < n; ++j) {
        // Status 2 marks a frame with a key of its own; CalibrationFileSettings uses status 0 for
        // frames that only follow one.
        const FovKey key = {fovs[j], 2, 0};
        q.SetValue(DT_FOVKEY, &key, 16, tables::kObjects, c, objectattr::kSeedFov, j);
    }
}

TEST_F(ShotTest, CameraLensReachesANeutralShot) {
    QuaI& q = *scene;
    q.SetPrepLensKind(s, 1);
    const double fovs[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    AddCamera(q, s, 0.05, 1.0, 0, fovs, 10);
    int camera;
    ASSERT_EQ(q.FindShotCamera(camera, s), 0);
    q.SetPrepLensFromCamera(s, camera);
    EXPECT_EQ(q.GetPrepQuadraticAt(s, 0), 0.05);
    // The copy leaves one key at the first frame, and reading at frame 5 shows that it holds for
    // later frames. With camera flags 0 the terms arrive unscaled.
    EXPECT_EQ(q.GetPrepCubicAt(s, 5), 0.02);
    EXPECT_EQ(q.GetPrepEccentricityAt(s, 0), 1.1);
    EXPECT_EQ(KeyChannel(1, q.GetScene(), tables::kShots, s, shotattr::kLensQuadratic).GetKeyCount(), 1);
}

// A camera row of an old file that holds the quadratic term alone: the missing terms read as
// the camera's defaults (eccentricity 1, vertical scale 1), not as zeros.
TEST_F(ShotTest, CameraLensWithMissingTermsReadsTheCameraDefaults) {
    QuaI& q = *scene;
    const int c = q.Count(tables::kObjects);
    q.NewNodeTab(tables::kObjects, c);
    q.SetI(c, tables::kObjects, c, 1);
    q.SetI(s, tables::kObjects, c, 2);
    q.SetD(0.05, tables::kObjects, c, objectattr::kLensQuadratic);
    // Taken before the copy: a missing vertical scale has to read as 1 and leave this as it was,
    // where a zero would change it.
    const double vscaleBefore = q.GetPrepVScaleAt(s, 3);
    q.SetPrepLensFromCamera(s, c);
    EXPECT_EQ(q.GetPrepQuadraticAt(s, 0), 0.05);
    EXPECT_EQ(q.GetPrepEccentricityAt(s, 0), 1.0);
    EXPECT_EQ(q.GetPrepVScaleAt(s, 3), vscaleBefore);
    // The missing reference field of view reads as pi / 3, which is 60 degrees in radians.
    EXPECT_EQ(GetShotCameraReads().RefFov(q, c), 1.0471975511965976);
}

TEST_F(ShotTest, ZoomScaledCameraLens) {
    QuaI& q = *scene;
    // A field of view that changes by less than 0.0001: one key, at the first frame.
    double steady[10];
    // Runs from 0.8 to 0.80009, a spread of 0.00009.
    for (int j = 0; j < 10; ++j) steady[j] = 0.8 + j * 1e-5;
    // Flag 0x100 is what ties the lens terms to the field of view; with flags 0 they are copied as
    // they stand.
    AddCamera(q, s, 0.05, 1.0, 0x100, steady, 10);
    q.SetPrepLensFromCamera(s, 0);
    // Half of the first field of view, 0.8, is 0.4. F is then about 2.365, and the quadratic term
    // 0.05 / F² about 0.00894.
    const double F = 1 / std::tan(0.4);
    EXPECT_DOUBLE_EQ(q.GetPrepQuadraticAt(s, 0), 0.05 / (F * F));
    EXPECT_EQ(KeyChannel(1, q.GetScene(), tables::kShots, s, shotattr::kLensQuadratic).GetKeyCount(), 1);

    // A zoom: every frame from the first to the last gets its own terms.
    double zoom[10];
    for (int j = 0; j < 10; ++j) zoom[j] = 0.5 + 0.05 * j;
    // This camera becomes row 1, hence the 1 in the next call. Its lens replaces the single key
    // left by the first camera with ten.
    AddCamera(q, s, 0.05, 0.9, 0x100, zoom, 10);
    q.SetPrepLensFromCamera(s, 1);
    EXPECT_EQ(KeyChannel(1, q.GetScene(), tables::kShots, s, shotattr::kLensQuadratic).GetKeyCount(), 10);
    for (int j = 0; j < 10; ++j) {
        const double Fj = 1 / std::tan(zoom[j] / 2);
        EXPECT_DOUBLE_EQ(q.GetPrepQuadraticAt(s, j), 0.05 / (Fj * Fj)) << j;
        // R is the focal value at the reference field of view of 1.0 that AddCamera stores. The
        // scale is 1 where Fj equals R and departs from it as the zoom moves away; at frame 0,
        // with field of view 0.5, it is about 1.114.
        const double R = 1 / std::tan(0.5);
        EXPECT_DOUBLE_EQ(q.GetPrepVScaleAt(s, j), (0.9 * (R - Fj) + Fj) / R) << j;
    }
    EXPECT_DOUBLE_EQ(ClassicSquashAtFrame(q, 1, 3), ClassicSquash(1 / std::tan(0.5), 1 / std::tan(zoom[3] / 2), 0.9));
}

TEST_F(ShotTest, CameraCoefficientsAreCopiedKeyForKey) {
    QuaI& q = *scene;
    const double fovs[1] = {1};
    AddCamera(q, s, 0, 1, 0, fovs, 1);
    // The camera gets the same kind as the shot below, so each of its eight coefficients has a
    // channel to go to.
    q.SetI(2, tables::kObjects, 0, objectattr::kLensKind);
    for (int i = 0; i < 8; ++i) {
        const GenKey dflt = {{0, 0, 0}, -1, 1};
        q.NewListHdr(DT_GENKEY, &dflt, 32, tables::kObjects, 0, objectattr::kLensCoef0 + i);
        KeyChannel channel(q.GetScene(), 0, objectattr::kLensCoef0 + i);
        channel.SetKeyScalar(2, i + 0.5);
        channel.SetKeyScalar(7, i + 0.75);
    }
    q.SetPrepLensKind(s, 2);
    // A stale key that the camera does not have. The count of 2 on each channel afterwards proves
    // that the copy replaces keys and does not merge them.
    q.SetPrepLensCoefAt(3, s, 1, 9);
    q.CopyCameraLensCoefs(s, 0);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(q.GetPrepLensCoefKeyCount(i, s), 2);
        // Index 1 is the second key, so this also shows that the camera's frame 7 was kept.
        EXPECT_EQ(KeyOf(q, s, i, 1), std::make_pair(i + 0.75, 7));
    }
}

TEST_F(ShotTest, CalibrationFileSettings) {
    QuaI& q = *scene;
    const double fovs[1] = {1};
    AddCamera(q, s, 0, 1, 0, fovs, 1);
    const double unkeyed[2] = {1.0, 0};  // frames after the key, filled from it
    for (int j = 1; j <= 3; ++j) q.SetValue(DT_FOVKEY, unkeyed, 16, tables::kObjects, 0, objectattr::kSeedFov, j);
    const TempFolder temp("shot_settings");
    const std::string path = (temp / "shot_settings.lni").string();
    // The stream is a temporary that closes at the end of this statement, so the text is fully on
    // disk before ApplyLniSettings opens it.
    std::ofstream(path) << "<Lens title=\"t\"><SETTINGS><quadratic>0.125</quadratic><bpw>36</bpw>"
                           "<camfov>90</camfov><outhres>2048</outhres><resample>128</resample>"
                           "<padding>0.1 9 0.2 0.3 9 0.4</padding></SETTINGS><DATA/></Lens>";
    EXPECT_EQ(ApplyLniSettings(q, s, path.c_str()), 1);
    EXPECT_EQ(q.GetPrepQuadraticAt(s, 0), 0.125);
    EXPECT_EQ(q.GetPlateWidth(s), 36);
    EXPECT_EQ(q.GetOutputWidth(s), 2048);
    // The import also turns on flag 0x80, the one that makes UpdateAspectsForPadding use the given
    // output aspect.
    EXPECT_EQ(q.GetOutputFlags(s) & 0x80, 0x80);
    double pad[4];
    q.GetPadding(s, pad);
    // The six numbers in the file are not in the shot's order: the first, fourth, third and sixth
    // become left, top, right and bottom, and both 9s are ignored.
    EXPECT_EQ(pad[0], 0.1);
    EXPECT_EQ(pad[1], 0.3);
    EXPECT_EQ(pad[2], 0.2);
    EXPECT_EQ(pad[3], 0.4);
    // The file gives 90 degrees and the seed track holds radians. Frame 3 had no key of its own,
    // so it takes the new value along with frame 0.
    EXPECT_DOUBLE_EQ(q.GetD(tables::kObjects, 0, objectattr::kSeedFov, 0), M_PI / 2);
    EXPECT_DOUBLE_EQ(q.GetD(tables::kObjects, 0, objectattr::kSeedFov, 3), M_PI / 2);
    EXPECT_EQ(q.GetI(tables::kObjects, 0, objectattr::kLensMode), 0);
    // No file exists under this name, and the call reports that by returning 0.
    EXPECT_EQ(ApplyLniSettings(q, s, (path + ".txt").c_str()), 0);
}

}  // namespace
