// The camera's lens read back at a frame, the lens kind change with its channel carry-over,
// the solve resets and the neutrality tests; and the readout checked against the lens models.
#include <gtest/gtest.h>

#include <cmath>

#include "lens/camprojection.h"
#include "lens/classiclens.h"
#include "lens/lensbounds.h"
#include "lens/lenskind.h"
#include "lens/lensrec.h"
#include "scene/keychannel.h"
#include "scene/tables.h"
#include "settings/preftable.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Checks only the terms that a kind change leaves at their defaults; kind, squeeze and
// coefficients differ by caller and are tested there. The focal length follows from the reference
// field of view as 1 / tan(fov / 2): the default of 60 degrees gives 1 / tan(30°) = 1.7320508.
void ExpectClassicDefaults(const LensParams& p) {
    EXPECT_EQ(p.quadratic, 0.0);
    EXPECT_EQ(p.cubic, 0.0);
    EXPECT_EQ(p.quartic, 0.0);
    EXPECT_EQ(p.centreU, 0.0);
    EXPECT_EQ(p.centreV, 0.0);
    EXPECT_EQ(p.eccentricitySq, 1.0);
    EXPECT_NEAR(p.refFocal, 1.7320508, 1e-7);
    EXPECT_EQ(p.vscale, 1.0);
    EXPECT_EQ(p.zoomScaled, 0);
}

TEST_F(ObjectSceneTest, NewCameraReadsTheDefaultLensAtEveryFrame) {
    const int cam = NewCamera();
    scene.SetD(1.5, tables::kShots, 0, 15);  // the shot's squeeze
    const int kind = DefaultLensKind();
    EXPECT_EQ(scene.GetLensKind(cam), kind);
    // Negative and far-off frames must give the same answer as frames near the start, since a
    // camera without lens keys has nothing that depends on the frame.
    for (int frame : {-5, 0, 4, 9, 1000}) {
        LensParams p;
        scene.GetLensParams(cam, frame, p);
        ExpectClassicDefaults(p);
        EXPECT_EQ(p.kind, kind);
        EXPECT_EQ(p.squeeze, 1.5);
        for (int i = 0; i < LensKindCoefCount(kind); ++i) EXPECT_EQ(p.coef[i], LensKindCoefDefault(kind, i)) << i;
    }
    EXPECT_TRUE(scene.IsLensNeutral(cam));
    EXPECT_FALSE(scene.IsLensAnimated(cam));

    scene.SetLensKind(cam, 1);
    LensParams p;
    // Preset to a value no default would give, so a write to the coefficient by the readout would
    // show.
    p.coef[0] = 7.0;  // the classic kind leaves the coefficients alone
    scene.GetLensParams(cam, 3, p);
    ExpectClassicDefaults(p);
    EXPECT_EQ(p.kind, 1);
    EXPECT_EQ(p.coef[0], 7.0);
}

// Each classic term is set to its own value, so a readout that swapped two of them would fail.
TEST_F(ObjectSceneTest, ClassicTermsAndSignedEccentricity) {
    const int cam = NewCamera();
    scene.SetLensKind(cam, 1);
    scene.SetDistortion(cam, 0.1);
    scene.SetCubic(cam, 0.2);
    scene.SetQuartic(cam, 0.3);
    const double uv[2] = {0.01, -0.02};
    scene.SetLensCenter(cam, uv);
    // A 90 degree reference gives 1 / tan(45°), hence the focal length of 1 expected below.
    scene.SetLensRefFov(cam, M_PI / 2);
    scene.SetVScale(cam, 0.9);
    // This flag bit is what the readout reports as zoomScaled.
    scene.SetLensFlags(cam, 0x100);
    // The readout squares the eccentricity but keeps its sign: -0.5 becomes -0.25, not 0.25. Code
    // that takes a root of eccentricitySq has to allow for negative values.
    for (const auto& [e, sq] : {std::pair{-0.5, -0.25}, {2.0, 4.0}, {1.0, 1.0}}) {
        scene.SetEccentricity(cam, e);
        LensParams p;
        scene.GetLensParams(cam, 0, p);
        EXPECT_EQ(p.eccentricitySq, sq);
        EXPECT_EQ(p.quadratic, 0.1);
        EXPECT_EQ(p.cubic, 0.2);
        EXPECT_EQ(p.quartic, 0.3);
        EXPECT_EQ(p.centreU, 0.01);
        EXPECT_EQ(p.centreV, -0.02);
        EXPECT_NEAR(p.refFocal, 1.0, 1e-15);
        EXPECT_EQ(p.vscale, 0.9);
        EXPECT_EQ(p.zoomScaled, 1);
    }
}

TEST_F(ObjectSceneTest, AnimatedCoefficientsAreEvaluatedFrameByFrame) {
    const int cam = NewCamera();
    scene.SetLensKind(cam, 2);
    // Channel 0 rises by (0.5 - 0.1) / 8 = 0.05 a frame, so frame 4 reads 0.3 and frame 9 still
    // reads the 0.5 of the last key.
    scene.SetLensCoefKey(cam, 0, 0, 0.1);
    scene.SetLensCoefKey(cam, 0, 8, 0.5);
    scene.SetLensCoefKey(cam, 3, 4, -0.2);
    EXPECT_TRUE(scene.IsLensAnimated(cam));
    EXPECT_TRUE(scene.HasLensKeyAt(cam, 8));
    // Frame 5 lies between keys: the coefficient has an interpolated value there, but that does
    // not count as a key.
    EXPECT_FALSE(scene.HasLensKeyAt(cam, 5));
    for (int frame = 0; frame < 10; ++frame) {
        LensParams p;
        scene.GetLensParams(cam, frame, p);
        // Two keys interpolate on a straight line and hold their ends.
        EXPECT_NEAR(p.coef[0], 0.1 + 0.05 * std::min(frame, 8), 1e-15) << frame;
        // A lone key holds over the whole range, before its own frame 4 as well as after it.
        EXPECT_EQ(p.coef[3], -0.2);
        // Channel 1 has no keys, so it falls back to the default of kind 2 even while its
        // neighbours are animated.
        EXPECT_EQ(p.coef[1], LensKindCoefDefault(2, 1));
    }
    EXPECT_FALSE(scene.IsLensNeutral(cam));
}

// Sets a key of value 100 + i at frame 0 on each coefficient channel of the kind.
void MarkChannels(QuaI& s, int cam) {
    // Distinct values tell a channel that stayed in place from one that was moved, copied or
    // rebuilt.
    for (int i = 0; i < s.GetLensCoefCount(cam); ++i) s.SetLensCoefKey(cam, i, 0, 100 + i);
}

// Goes through pairs of kinds to pin down which changes carry the channels over untouched and
// which replace them with fresh ones at the new kind's defaults. The order of the calls matters:
// set the old kind, build its channels, mark them, then change the kind.
TEST_F(ObjectSceneTest, LensKindChangeKeepsOrRebuildsTheChannels) {
    const int cam = NewCamera();
    const struct {
        int from, to;
        bool keeps;
    } cases[] = {{2, 6, true}, {2, 3, false}, {9, 12, true}, {4, 4, true}, {6, 9, false}, {3, 7, true}, {8, 5, true}};
    for (const auto& c : cases) {
        scene.SetLensKindRaw(cam, c.from);
        // The same camera serves all the cases, so the channel set has to be rebuilt for the old
        // kind here; the count checked below depends on it.
        scene.ResetLensCoefficients(cam, 1);
        MarkChannels(scene, cam);
        scene.SetLensKind(cam, c.to);
        EXPECT_EQ(scene.GetLensKind(cam), c.to);
        const int n = LensKindCoefCount(c.to);
        // A change that keeps the channels does not trim them: the count stays that of the old
        // kind even where the new kind uses fewer. Readers must therefore take the number of
        // coefficients from the kind, not from the channels present.
        EXPECT_EQ(scene.CountLensCoefChannels(cam), c.keeps ? LensKindCoefCount(c.from) : n) << c.from << "->" << c.to;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(scene.GetLensCoefAtFrame(cam, i, 0), c.keeps ? 100 + i : LensKindCoefDefault(c.to, i))
                << c.from << "->" << c.to << " coefficient " << i;
    }
}

// Going from kind 5 to kind 7 is neither a plain keep nor a rebuild. Old channels 0-8 are used
// twice, for new 0-8 and new 9-17, and old 9-13 move up to new 18-22, which makes 9 + 9 + 5 = 23.
// The flag of each channel has to travel with its keys.
TEST_F(ObjectSceneTest, MergedToFullSpreadsFourteenChannelsOverTwentyThree) {
    const int cam = NewCamera();
    scene.SetLensKindRaw(cam, 5);
    scene.ResetLensCoefficients(cam, 1);
    MarkChannels(scene, cam);
    for (int i = 0; i < 14; ++i) scene.SetLensParamFlag(i, cam, i % 4);
    scene.SetLensKind(cam, 7);
    EXPECT_EQ(scene.CountLensCoefChannels(cam), 23);
    for (int i = 0; i < 23; ++i) {
        // The middle range maps 9-17 back to 0-8 and the last maps 18-22 to 9-13. Channel 20, for
        // example, comes from 11, so it must read 111 and carry flag 11 % 4 = 3.
        const int from = i < 9 ? i : i < 18 ? i - 9 : i - 9;
        EXPECT_EQ(scene.GetLensCoefAtFrame(cam, i, 0), 100 + from) << i;
        EXPECT_EQ(scene.GetLensParamFlag(i, cam), from % 4) << i;
    }
}

TEST_F(ObjectSceneTest, ClassicKindRemovesEveryChannel) {
    const int cam = NewCamera();
    scene.SetLensKindRaw(cam, 4);
    scene.ResetLensCoefficients(cam, 1);
    MarkChannels(scene, cam);
    scene.SetLensKind(cam, 1);
    EXPECT_EQ(scene.CountLensCoefChannels(cam), 0);
    // Looks at the columns themselves, 140 to 267, instead of relying on the channel count. Type 0
    // means that no value is stored there, so an emptied list left behind would fail.
    for (int a = 140; a < 268; ++a) EXPECT_EQ(scene.GetTypeAt(tables::kObjects, cam, a), 0) << a;
}

// The keys of attribute 268 survive a change from kind 3 to 7 but not one to kind 2.
TEST_F(ObjectSceneTest, NonAnamorphicKindClearsTheDepthWarp) {
    const int cam = NewCamera();
    scene.SetLensKind(cam, 3);
    scene.SetAttr268Key(cam, 0, 5.0);
    scene.SetLensKind(cam, 7);
    EXPECT_EQ(scene.GetAttr268AtFrame(cam, 0), 5.0);
    scene.SetLensKind(cam, 2);
    EXPECT_EQ(scene.GetAttr268AtFrame(cam, 0), 0.0);
    // A value of 0 could also come from a key holding 0; the key count shows that the keys
    // themselves are gone.
    EXPECT_EQ(scene.GetAttr268KeyCount(cam), 0);
}

// Each table row ties a reset bit to its term and default, so a new term needs only a new row. The
// lens centre is a pair and does not fit these accessor types, so it is read separately at the
// end.
TEST_F(ObjectSceneTest, ResetLensTermsRestoresTheSelectedTerms) {
    const int cam = NewCamera();
    const struct {
        int bit;
        double (ObjectAccess::*get)(int) const;
        void (ObjectAccess::*set)(int, double);
        double dflt;
    } terms[] = {{0x1, &ObjectAccess::GetDistortion, &ObjectAccess::SetDistortion, 0.0},
                 {0x2, &ObjectAccess::GetCubic, &ObjectAccess::SetCubic, 0.0},
                 {0x4, &ObjectAccess::GetQuartic, &ObjectAccess::SetQuartic, 0.0},
                 {0x10, &ObjectAccess::GetEccentricity, &ObjectAccess::SetEccentricity, 1.0},
                 {0x20, &ObjectAccess::GetVScale, &ObjectAccess::SetVScale, 1.0},
                 {0x40, &ObjectAccess::GetLensRefFov, &ObjectAccess::SetLensRefFov, 1.0471975511965976},
                 {0x80, &ObjectAccess::GetAttr123, &ObjectAccess::SetAttr123, 0.0}};
    for (const auto& chosen : terms) {
        // 0.5 differs from every default in the table, so a term that was reset cannot be mistaken
        // for one left alone.
        for (const auto& t : terms) (scene.*t.set)(cam, 0.5);
        scene.SetLensFlags(cam, 0x1ff);
        scene.ResetLensTerms(cam, chosen.bit);
        for (const auto& t : terms)
            EXPECT_EQ((scene.*t.get)(cam), t.bit == chosen.bit ? t.dflt : 0.5) << chosen.bit << " " << t.bit;
        // Resetting a single term leaves the flags as they were; only the full reset with -1 below
        // clears them.
        EXPECT_EQ(scene.GetLensFlags(cam), 0x1ff);
    }
    scene.ResetLensTerms(cam, -1);
    EXPECT_EQ(scene.GetLensFlags(cam), 0);
    double uv[2] = {1, 1};
    scene.GetLensCenter(cam, uv);
    EXPECT_EQ(uv[0], 0.0);
}

TEST_F(ObjectSceneTest, ClassicNeutralityIsExact) {
    const int cam = NewCamera();
    scene.SetLensKind(cam, 1);
    EXPECT_TRUE(scene.IsLensNeutral(cam));
    scene.SetEccentricity(cam, 3.0);  // not examined
    EXPECT_TRUE(scene.IsLensNeutral(cam));
    EXPECT_FALSE(scene.HasLensDistortion(cam));
    // The next representable double above the default already ends neutrality, so the comparison
    // has no tolerance.
    scene.SetLensRefFov(cam, std::nextafter(1.0471975511965976, 2.0));
    EXPECT_FALSE(scene.IsLensNeutral(cam));
    // Puts the reference field of view back, leaving the distortion as the only cause of the next
    // result.
    scene.ResetLensTerms(cam, 0x40);
    // NaN is unequal to everything, zero included, so it must count as distortion. A test of the
    // form abs(x) > limit would be false for NaN and call the lens neutral.
    scene.SetDistortion(cam, NAN);
    EXPECT_FALSE(scene.IsLensNeutral(cam));
    EXPECT_TRUE(scene.HasLensDistortion(cam));
    scene.SetLensKind(cam, 10);
    EXPECT_TRUE(scene.IsLensNeutral(cam));
    EXPECT_TRUE(scene.HasLensDistortion(cam));  // fisheyes always distort
}

// Channel i carries flag i and two keys, so each flag value is seen once. In mode 3 flag 0 leaves
// the channel alone, flag 1 removes its keys, and flags 2 and 3 keep the key frames but put the
// default value in them.
TEST_F(ObjectSceneTest, CoefficientResetsFollowTheFlagBytes) {
    const int cam = NewCamera();
    scene.SetLensKind(cam, 2);
    for (int i = 0; i < 4; ++i) {
        scene.SetLensCoefKey(cam, i, 2, 0.25);
        scene.SetLensCoefKey(cam, i, 6, 0.75);
        scene.SetLensParamFlag(i, cam, i);
    }
    EXPECT_EQ(scene.ResetLensCoefficients(cam, 3), 2);
    EXPECT_EQ(scene.GetLensParamKeyCount(cam, 0), 2);
    EXPECT_EQ(scene.GetLensParamKeyCount(cam, 1), 0);
    for (int i : {2, 3}) {
        EXPECT_EQ(scene.GetLensParamKeyCount(cam, i), 2);
        EXPECT_EQ(scene.GetLensCoefAtFrame(cam, i, 6), LensKindCoefDefault(2, i));
        EXPECT_EQ(scene.GetLensCoefKeyFrame(cam, i, 1), 6);
    }
    // Mode 2 renews flagged channels only.
    scene.SetLensCoefKey(cam, 0, 1, 0.5);
    scene.SetLensCoefKey(cam, 2, 1, 0.5);
    scene.ResetLensCoefficients(cam, 2);
    // Channel 0 has flag 0 and so keeps all three keys, at frames 1, 2 and 6. Channel 2 loses its
    // keys here, although mode 3 had preserved their frames.
    EXPECT_EQ(scene.GetLensParamKeyCount(cam, 0), 3);
    EXPECT_EQ(scene.GetLensParamKeyCount(cam, 2), 0);
}

TEST_F(ObjectSceneTest, ScaleAndCopyCoefficients) {
    const int cam = NewCamera();
    scene.SetLensKind(cam, 2);
    scene.SetLensCoefKey(cam, 0, 3, 0.5);
    scene.ScaleLensCoefficients(cam, 2.0);
    // The factor depends on the kind and the coefficient, so the expected value asks
    // LensKindCoefScale for it instead of multiplying by 2.
    EXPECT_EQ(scene.GetLensCoefAtFrame(cam, 0, 3), 0.5 * LensKindCoefScale(2, 0, 2.0));

    // The shot's lens: kind 2 with a keyed coefficient 1.
    scene.SetI(2, tables::kShots, 0, shotattr::kLensKind);
    for (int i = 0; i < 8; ++i) {
        // The 32 passed below is the element size of the list: three doubles and two 32-bit
        // integers. It has to match GenKey.
        const GenKey dflt = {{0.0, 0, 0}, -1, 1};
        scene.NewListHdr(DT_GENKEY, &dflt, 32, tables::kShots, 0, shotattr::kLensCoef0 + i);
    }
    const GenKey a = {{0.125, 0, 0}, 2, 0}, b = {{0.375, 0, 0}, 7, 1};
    scene.SetValue(DT_GENKEY, &a, 32, tables::kShots, 0, shotattr::kLensCoef0 + 1, 0);
    scene.SetValue(DT_GENKEY, &b, 32, tables::kShots, 0, shotattr::kLensCoef0 + 1, 1);
    scene.CopyLensCoefficientsFromShot(cam, 0);
    // The copy replaces the camera's channels and does not merge: the key scaled above is gone
    // because the shot's channel 0 has none.
    EXPECT_EQ(scene.GetLensParamKeyCount(cam, 0), 0);
    EXPECT_EQ(scene.GetLensParamKeyCount(cam, 1), 2);
    EXPECT_EQ(scene.GetLensCoefAtFrame(cam, 1, 7), 0.375);
}

TEST_F(ObjectSceneTest, ReadoutPreparedAsALensMapsBothWays) {
    const int cam = NewCamera();
    scene.SetLensKind(cam, 1);
    scene.SetDistortion(cam, -0.05);
    const double aspect = 16.0 / 9.0;
    LensParams p;
    scene.GetLensParams(cam, 0, p);
    const LensRec lens(p, aspect);
    // A copy, so it keeps the classic readout's focal length when p is filled again for kind 2
    // further down.
    const double f = p.refFocal;
    for (const Vec2 q : {Vec2{0.3, -0.2}, Vec2{-0.7, 0.5}, Vec2{0.05, 0.9}}) {
        Vec2 d, u;
        int valid = 0;
        lens.Distort(d, q, f, &valid);
        EXPECT_EQ(valid, 1);
        lens.Undistort(u, d, f, &valid);
        EXPECT_NEAR(u.x, q.x, 1e-9);
        EXPECT_NEAR(u.y, q.y, 1e-9);
        // Without this check a lens that moved nothing would pass the round trip.
        EXPECT_GT(std::hypot(q.x - d.x, q.y - d.y), 1e-4);
    }

    scene.SetLensKind(cam, 2);
    scene.SetLensCoefKey(cam, 0, 0, 0.02);
    scene.GetLensParams(cam, 0, p);
    const LensRec adv(p, aspect);
    Vec2 d, u;
    adv.Distort(d, Vec2{0.4, 0.3}, f);
    adv.Undistort(u, d, f);
    EXPECT_NEAR(u.x, 0.4, 1e-8);
    EXPECT_NEAR(u.y, 0.3, 1e-8);
}

TEST_F(ObjectSceneTest, LensSeamsOverTheCamera) {
    const int cam = NewCamera();
    scene.SetLensKind(cam, 1);
    // At the reference field of view the squash is 1 whatever the vertical scale.
    scene.SetVScale(cam, 0.8);
    scene.SetSeedFovAt(cam, 0, 1.0471975511965976, 2);
    EXPECT_NEAR(ClassicSquashAtFrame(scene, cam, 0), 1.0, 1e-15);
    // Away from the reference field of view the vertical scale of 0.8 takes effect.
    scene.SetSeedFovAt(cam, 0, M_PI / 2, 2);
    EXPECT_NE(ClassicSquashAtFrame(scene, cam, 0), 1.0);

    // With the scale back at 1 and no distortion, the bounds must be the plain frame from -1 to 1.
    scene.SetVScale(cam, 1.0);
    double neutral[4], distorted[4];
    UndistortedLensBounds(scene, neutral, cam, 0, nullptr, 0);
    EXPECT_NEAR(neutral[0], -1.0, 1e-12);
    EXPECT_NEAR(neutral[3], 1.0, 1e-12);
    scene.SetDistortion(cam, 0.1);
    DistortedLensBounds(scene, distorted, cam, 0, nullptr, 0);
    // A distortion of 0.1 pushes this upper bound past the frame edge at 1.
    EXPECT_GT(distorted[2], 1.0);
}

}  // namespace
