#include "shot/views/orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "scene/keychannel.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "shot/sources/shotframes.h"
#include "shot/views/map3d.h"
#include "shot/views/stabilise.h"
#include "tests/support/trackerscene.h"

namespace {

struct OrientationTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        trackerscene::TrackerSceneTest::SetUp();
        scene.FindShotCamera(camera, 0);
        shot = scene.GetShot(cam);
        ASSERT_GE(shot, 0);
    }
    int camera = -1;
    int shot = -1;
};

TEST_F(OrientationTest, DirFromEquirectInvertsTheMapping) {
    const struct {
        double u, v;
        Vec3 d;
    } cases[] = {{0, 0, {0, 0, -1}}, {1, 0, {0, 0, 1}}, {0, -1, {0, 1, 0}}, {0.5, 0, {1, 0, 0}}};
    for (const auto& c : cases) {
        const Vec3 d = DirFromEquirect(c.u, c.v);
        EXPECT_NEAR(d.x, c.d.x, 1e-15);
        EXPECT_NEAR(d.y, c.d.y, 1e-15);
        EXPECT_NEAR(d.z, c.d.z, 1e-15);
    }
    const Vec3 dir = Vec3::Unit({0.3, -0.4, -0.8});
    double uv[2];
    Map3DShared::EquirectUV(dir, uv);
    const Vec3 back = DirFromEquirect(uv[0], uv[1]);
    EXPECT_NEAR(back.x, dir.x, 1e-14);
    EXPECT_NEAR(back.y, dir.y, 1e-14);
    EXPECT_NEAR(back.z, dir.z, 1e-14);
}

// Trackers seen through a camera that turns by pan k step and roll k rollStep at frame k:
// each tracker lives `life` frames from `stagger` i, or all of them the whole shot.
struct Synthetic {
    double panStep, rollStep;
    bool is360;
    int frames, trackers, stagger, life;
    int lost = -1;  // a tracker that ends half-way
};

void Shoot(QuaI& scene, int cam, int shot, const Synthetic& syn, std::vector<int>& made) {
    scene.SetEndFrame(shot, syn.frames - 1);
    scene.SetI(syn.is360 ? 1 : 0, tables::kShots, shot, 118);
    const double aspect = scene.GetPictureAspect(shot);
    const double focal = -1 / std::tan(scene.GetOutputViewAngleAt(shot, 0) / 2);
    for (int i = 0; i < syn.trackers; ++i) {
        int t = -1;
        scene.Create(t, cam);
        scene.SetEnabledFrom(t, 0, 1);
        made.push_back(t);
        // Spread over the sphere, or ahead of the camera for a perspective shot.
        const Vec3 d = syn.is360 ? DirFromEquirect(-0.9 + 0.37 * i, 0.35 * std::sin(1.7 * i))
                                 : Vec3::Unit({0.3 * std::cos(2.1 * i), 0.2 * std::sin(2.1 * i), -1});
        const int from = syn.stagger * (i - 3), to = syn.life > 0 ? from + syn.life : syn.frames;
        for (int k = std::max(0, from); k < std::min(to, syn.frames); ++k) {
            if (i == syn.lost && k >= syn.frames / 2) break;
            const Xform34 q = RotationFromAngles({syn.panStep * k, 0, syn.rollStep * k});
            const Vec3 c = q.MapDir(d);
            double xy[2];
            if (syn.is360) {
                Map3DShared::EquirectUV(c, xy);  // the fit multiplies back what the sample divides
            } else {
                xy[0] = focal * c.x / c.z;
                xy[1] = -focal * c.y / c.z * aspect;  // the sample divides the aspect out
            }
            scene.SetTrackAtFrame(t, k, 0x4 | 0x1, xy, 0.0, 0);
        }
    }
}

void ExpectRecovered(QuaI& scene, int cam, int shot, const Synthetic& syn) {
    std::vector<int> trackers;
    Shoot(scene, cam, shot, syn, trackers);
    ComputeShotOrientation(scene, shot);
    ASSERT_EQ(scene.GetFrameVecCount(0, shot), syn.frames);
    const double tol = 2e-5;  // positions are stored as floats
    for (int k = 0; k < syn.frames; ++k) {
        double a[3];
        scene.GetFrameVec(0, shot, k, a);
        EXPECT_NEAR(a[0], syn.panStep * k, tol) << "pan at " << k;
        EXPECT_NEAR(a[1], 0.0, tol) << "tilt at " << k;
        EXPECT_NEAR(a[2], syn.rollStep * k, tol) << "roll at " << k;
    }
    for (int t : trackers) EXPECT_EQ(scene.IsLocked(t), 1);
    // Flags 0: the smoothed path is the inverse orientation, unsmoothed.
    double a[3], b[3];
    scene.GetFrameVec(0, shot, 5, a);
    scene.GetFrameVec(1, shot, 5, b);
    const Vec3 inv = AnglesFromRotation(RotationFromAngles({a[0], a[1], a[2]}).Inverse());
    EXPECT_NEAR(b[1], inv.y, 1e-12);
}

// A 360 shot turning 0.3 rad a frame, past pi, with trackers coming and going.
TEST_F(OrientationTest, Synthetic360PanIsRecoveredPastPi) {
    ExpectRecovered(scene, cam, shot, {0.3, 0.01, true, 30, 18, 2, 9});
}

TEST_F(OrientationTest, Synthetic360PanWithATrackerLost) {
    ExpectRecovered(scene, cam, shot, {0.3, 0.01, true, 30, 18, 2, 9, 8});
}

// A perspective pan against fixed trackers, one lost mid-shot.
TEST_F(OrientationTest, SyntheticPerspectivePanWithATrackerLost) {
    ExpectRecovered(scene, cam, shot, {0.004, 0.002, false, 20, 5, 0, 0, 2});
}

TEST_F(OrientationTest, MatchSortsSelectionOrderById) {
    OrientSample a, b;
    a.ids = {2, 5, 9};
    a.positions = {{0, 0}, {0.1, 0}, {0.2, 0}};
    a.weights = {1, 1, 1};
    b = a;
    OrientPairs pairs;
    EXPECT_EQ(pairs.Match(a, b), 1);
    b.ids = {2, 9};
    b.positions = {{0, 0}, {0.2, 0}};
    b.weights = {1, 1};
    EXPECT_EQ(pairs.Match(a, b), 0);
    EXPECT_EQ(pairs.ids, (std::vector<int>{2, 9}));
}

TEST_F(OrientationTest, SmoothingWindows) {
    bool blackman = false;
    EXPECT_EQ(SmoothConstantWindow(400, 1.0, 24.0, &blackman), 73);
    EXPECT_TRUE(blackman);
    EXPECT_EQ(SmoothConstantWindow(200, 1.0, 24.0, &blackman), 49);
    EXPECT_FALSE(blackman);
    EXPECT_EQ(SmoothConstantWindow(3, 0.001, 24.0, &blackman), 3);  // capped at (m - 1) | 1

    const std::vector<double> flat(50, 2.5);
    for (double v : SmoothConstant(flat, 1.0, 24.0)) EXPECT_NEAR(v, 2.5, 1e-12);
    for (double v : SmoothVariable(flat, std::vector<double>(50, 0.5), 24.0)) EXPECT_NEAR(v, 2.5, 1e-12);
    const std::vector<double> ramp = {0, 1, 4, 9, 16};
    EXPECT_EQ(SmoothConstant(ramp, 1000.0, 24.0), ramp);  // a window of 1
}

TEST_F(OrientationTest, HoldModeKeepsTheStartValues) {
    scene.SetEndFrame(shot, 5);
    for (int mode : {0, 1}) {
        scene.SetI(mode, tables::kShots, shot, 6);
        std::vector<double> path;
        for (int f = 0; f <= 5; ++f) path.insert(path.end(), {0.1 * f, 0.2 * f, 0.3 * f});
        scene.SetFrameVecRange(0, shot, path.data(), 0, 5);
        scene.SetOutputFlags(shot, 0x21);
        SmoothOrientationPath(scene, shot);
        for (int f = 0; f <= 5; ++f) {
            double v[3];
            scene.GetFrameVec(1, shot, f, v);
            const int from = mode == 1 ? (f & 1) : 0;
            EXPECT_DOUBLE_EQ(v[0], 0.1 * from) << mode << " " << f;
            EXPECT_DOUBLE_EQ(v[1], 0.2 * from) << mode << " " << f;
            EXPECT_DOUBLE_EQ(v[2], 0.3 * f);  // roll not stabilised: as measured
        }
    }
}

TEST_F(OrientationTest, AutoFrameShot) {
    scene.SetEndFrame(shot, 4);
    InstallShotFrameSources();
    scene.RebuildShotCaches();
    scene.SetAspect(shot, 1.5);
    scene.SetPictureAspect(shot, 1.5);
    // Frames already inside: only the zoom key 1.0 at frame 0.
    AutoFrameShot(scene, shot);
    KeyChannel zoom(1, &scene, tables::kShots, shot, 49);
    EXPECT_EQ(zoom.GetKeyCount(), 1);
    EXPECT_EQ(scene.GetOutputZoomAt(shot, 0), 1.0);

    // Padding of 0.1 all round puts the prepared frame's border at 1.2 in the source.
    const double padding[4] = {0.1, 0.1, 0.1, 0.1};
    scene.SetPadding(shot, padding);
    scene.SetOutputValue47(shot, 10.0);
    AutoFrameShot(scene, shot);
    const double z = scene.GetOutputZoomAt(shot, 0);
    EXPECT_GT(z, 1.2);
    EXPECT_LT(1.2 / z, 1.0);
    EXPECT_GE(1.2 / z, 0.995);

    // A zero source aspect gives a warp that maps nothing: the frames are given up, no
    // non-finite key.
    scene.SetPictureAspect(shot, 0.0);
    AutoFrameShot(scene, shot);
    EXPECT_EQ(scene.GetOutputZoomAt(shot, 0), 1.0);
    scene.ClearShotCaches();
    SetShotSeams(nullptr);
}

// The prepared centre in the source: the centre itself for a neutral shot; a zoom scales its
// derivatives, not its position.
TEST_F(OrientationTest, PreparedCentreAndItsDerivatives) {
    InstallShotFrameSources();
    scene.RebuildShotCaches();
    double p[2], dx[2], dy[2];
    ShotPrepCentre(scene, p, shot, 0, dx, dy);
    EXPECT_NEAR(p[0], 0, 1e-12);
    EXPECT_NEAR(p[1], 0, 1e-12);
    ASSERT_NE(dx[0], 0.0);
    EXPECT_NEAR(dx[1], 0, 1e-12);
    EXPECT_NEAR(dy[0], 0, 1e-12);
    ASSERT_NE(dy[1], 0.0);
    scene.SetOutputZoomAt(shot, 0, 2.0);
    double p2[2], dx2[2], dy2[2];
    ShotPrepCentre(scene, p2, shot, 0, dx2, dy2);
    EXPECT_NEAR(p2[0], 0, 1e-12);
    EXPECT_NEAR(dx2[0], 2 * dx[0], 1e-9);
    EXPECT_NEAR(dy2[1], 2 * dy[1], 1e-9);
    scene.ClearShotCaches();
    SetShotSeams(nullptr);
}

}  // namespace
