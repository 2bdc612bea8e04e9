// Stereo rig geometry: parameters from a relative pose and back under each rig mode, from the
// poses of a pair in the scene, the distance where the axes meet, and the scale a known
// inter-ocular distance asks for.
#include "solver/stereorig.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scene/tables.h"
#include "tests/support/projectfixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

Xform34 At(double x, double y, double z, const Xform34& r = Xform34{}) {
    Xform34 p = r;
    p.T[0] = x, p.T[1] = y, p.T[2] = z;
    return p;
}

// Angles (every parameter but the distance) compare modulo a turn.
void ExpectParams(const StereoRigParams& got, const StereoRigParams& want, double tol) {
    EXPECT_NEAR(got.distance, want.distance, tol);
    for (int i = 1; i < 6; ++i)
        EXPECT_NEAR(std::remainder(got[i] - want[i], 2 * kPi), 0.0, tol) << "parameter " << i << ": " << got[i];
}

TEST(StereoRig, ALevelParallelRigReadsTheSameInBothReferenceModes) {
    // The primary 0.065 to the left of the secondary.
    const Xform34 primary = At(-0.065, 0, 0), secondary = At(0, 0, 0);
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        StereoRigParams p;
        StereoRigFromEyePoses(mode, primary, secondary, p);
        ExpectParams(p, {0.065, 0, 0, 0, 0, 0}, 1e-15);
    }
    // The moving eye raised above the reference's X-Z plane.
    StereoRigParams p;
    StereoRigFromEyePoses(1, At(-0.065, 0.02, 0), secondary, p);
    EXPECT_NEAR(p.elevation, std::atan2(0.02, 0.065), 1e-15);
}

TEST(StereoRig, ParametersRoundTripInEveryModeAndUnknownModesActAsOne) {
    const StereoRigParams cases[] = {
        {0.065, 0.1, -0.05, 0.02, 0.01, -0.03},
        {2.5, -2.0, 0.7, -0.3, 1.2, 2.9},
        {1.0, 3.0, -1.1, 0.6, -1.5, -2.0},
    };
    for (int mode : {0, 1, 2, 3, 7, -1}) {
        for (const StereoRigParams& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " distance " << c.distance);
            Xform34 x;
            const double z = StereoRigToRelPose(mode, c, x);
            EXPECT_EQ(z, x.T[2]);
            StereoRigParams back;
            StereoRigFromRelPose(mode, x, back);
            ExpectParams(back, c, 1e-12);
            if (mode == 7 || mode == -1) {
                Xform34 one;
                StereoRigToRelPose(1, c, one);
                EXPECT_TRUE(one.Equal(x));
            }
        }
    }
}

TEST(StereoRig, SplitModesMeasureTheDirectionFromTheBisector) {
    // Mode 3: reference the secondary, direction taken from half the vergence.
    Xform34 x;
    const double z = StereoRigToRelPose(3, {1.0, 0.0, 0.0, 0.2, 0.0, 0.0}, x);
    EXPECT_NEAR(x.T[0], -std::cos(0.1), 1e-15);
    EXPECT_NEAR(x.T[1], 0.0, 1e-15);
    EXPECT_NEAR(z, -std::sin(0.1), 1e-15);
    // Without the split the same vergence leaves the offset on the X axis.
    StereoRigToRelPose(1, {1.0, 0.0, 0.0, 0.2, 0.0, 0.0}, x);
    EXPECT_NEAR(x.T[0], -1.0, 1e-15);
    EXPECT_NEAR(x.T[2], 0.0, 1e-15);
}

TEST(StereoRig, VergenceDistance) {
    // Parallel axes never meet.
    EXPECT_EQ(StereoVergenceDistance(1, {0.065, 0, 0, 0, 0, 0}), 0.0);
    // Eyes 0.065 apart turned in by v meet 0.065 / tan v in front of the reference eye; the
    // split modes measure from the middle of the rig.
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        const double v = 0.01, d = 0.065;
        StereoRigParams p{d, 0, 0, v, 0, 0};
        if (mode >= 2) p.direction = -v / 2;  // the same offset along X as modes 0 and 1
        const double front = d / std::tan(v);
        const double want = mode >= 2 ? std::hypot(front, d / 2) : front;
        EXPECT_NEAR(StereoVergenceDistance(mode, p), want, 1e-6 * want);
        // Turned out, the axes meet behind the cameras.
        p.vergence = -v;
        if (mode >= 2) p.direction = v / 2;
        EXPECT_NEAR(StereoVergenceDistance(mode, p), -want, 1e-6 * want);
    }
}

// Two cameras whose shots are the two halves of a stereo pair.
struct StereoPairTest : projectfixture::ProjectTest {
    void SetUp() override {
        ProjectTest::SetUp();
        app->SuspendUndo();
        app->CreateCamera(secondary);
        for (int s : {0, 1}) app->SetI(s + 1, tables::kShots, s, shotattr::kStereoRole);
        app->ResumeUndo();
    }
    void Place(int cam, int frame, const Xform34& pose) {
        app->SuspendUndo();
        app->SetXformAt(cam, frame, pose, 2, 0, -1);
        app->ResumeUndo();
    }
    void SetRigMode(int mode) { app->SetI(mode, tables::kShots, 0, shotattr::kStereoRigMode); }
    void SetDistanceMode(int mode) { app->SetI(mode, tables::kShots, 0, shotattr::kStereoParamMode0); }

    int primary = 0, secondary = -1;
};

TEST_F(StereoPairTest, RigFromTheSceneUsesThePrimaryShotsMode) {
    const Xform34 turn = Xform34::FromAnglesZXY(0.01, -0.02, 0.03);
    Place(primary, 4, At(1.0, 2.0, 3.0));
    Place(secondary, 4, At(1.065, 2.0, 3.0, turn));
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        SetRigMode(mode);
        StereoRigParams fromScene, direct;
        ASSERT_TRUE(StereoRigFromPoses(*app, secondary, 4, fromScene));
        Xform34 a, b;
        app->GetXformAt(primary, 4, a, nullptr);
        app->GetXformAt(secondary, 4, b, nullptr);
        StereoRigFromEyePoses(mode, a, b, direct);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(fromScene[i], direct[i]) << i;
        EXPECT_NEAR(fromScene.distance, 0.065, 1e-12);
    }
    // No partner: false and all zero.
    app->SetI(0, tables::kShots, 1, shotattr::kStereoRole);
    StereoRigParams p{1, 1, 1, 1, 1, 1};
    EXPECT_FALSE(StereoRigFromPoses(*app, primary, 4, p));
    ExpectParams(p, {}, 0.0);
}

TEST_F(StereoPairTest, CoincidentEyesGiveTheSplitDirection) {
    SetRigMode(2);
    Place(primary, 0, At(1, 1, 1));
    Place(secondary, 0, At(1, 1, 1, Xform34::FromAnglesZXY(0, 0.3, 0)));
    StereoRigParams p;
    ASSERT_TRUE(StereoRigFromPoses(*app, primary, 0, p));
    EXPECT_EQ(p.distance, 0.0);
    EXPECT_EQ(p.elevation, 0.0);
    EXPECT_NEAR(p.vergence, 0.3, 1e-15);
    EXPECT_EQ(p.direction, -p.vergence / 2);
}

TEST_F(StereoPairTest, KnownDistanceScale) {
    SetRigMode(1);
    Place(primary, 0, At(0, 0, 0));
    Place(secondary, 0, At(0.065, 0, 0));
    Place(primary, 1, At(0, 0, 0));
    Place(secondary, 1, At(0, 0, 0));  // coincident: nothing to scale
    app->SetStereoParamConstant(0, 0, 0.13);
    struct Case {
        int distanceMode, obj, frame;
        bool lockAtFrame0;
        bool ok;
        double scale;
    } cases[] = {
        {0, 0, 0, false, false, 0},   // solved distance: nothing known
        {1, 0, 0, false, true, 2},    // known
        {1, 1, 0, false, false, 0},   // only for the primary
        {1, 0, 1, false, false, 0},   // measured 0
        {3, 0, 0, false, false, 0},   // varying, the frame not locked
        {3, 0, 0, true, true, 2},     // varying, locked
        {1, 0, -1, false, true, 0},   // no frame: known
        {3, 0, -1, false, false, 0},  // no frame, varying, no lock anywhere
        {3, 0, -1, true, true, 0},    // no frame, varying, a lock somewhere
        {2, 0, -1, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.distanceMode << " obj " << c.obj << " frame " << c.frame);
        SetDistanceMode(c.distanceMode);
        app->ClearStereoFrameFlags(0);
        if (c.lockAtFrame0) app->SetStereoFrameFlags(0, 0, 0x01, 0x01);
        double scale = -7;
        EXPECT_EQ(StereoKnownDistanceScale(*app, c.obj == 0 ? primary : secondary, c.frame, &scale), c.ok);
        if (c.ok && c.frame >= 0) {
            EXPECT_NEAR(scale, c.scale, 1e-12);
        }
        if (!c.ok || c.frame < 0) {
            EXPECT_EQ(scale, -7);
        }
        EXPECT_EQ(StereoKnownDistanceScale(*app, c.obj == 0 ? primary : secondary, c.frame, nullptr), c.ok);
    }
}

}  // namespace
