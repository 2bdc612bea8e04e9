// Planar tracker operations: the front-to-back order, deleting corner keys around the
// reference frame, the plane's aspect, field of view and 3-D pose, and tracks from corner sets.

#include "planar/planarops.h"

#include <gtest/gtest.h>

#include <cmath>

#include "planar/planarattrs.h"
#include "planar/planarpose.h"
#include "planar/planarservices.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;
constexpr int T = tables::kTrackers;

// Scene for these tests: the camera cam gets a shot that ends at frame 10, and each test makes its
// own trackers through Planar. The shot's aspect is kept because poses turn into corners, and
// back, only with the same aspect.
struct PlanarOpsTest : TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.trackerServices = &ThePlanarTrackingServices();
        int shot = scene.Objects().GetShot(cam);
        // The comma puts both calls under the one if, so a camera that already has a shot keeps
        // it.
        if (shot < 0) scene.CreateShot(shot), scene.Objects().SetShot(cam, shot);
        scene.SetEndFrame(shot, 10);
        aspect = scene.Shots().GetAspect(shot);
    }
    int Planar(int flags) {
        const int t = NewTracker(cam);
        scene.SetI(int(TrackerType::Planar), T, t, trackerattr::kType);
        SetPlanarTrackerDefaults(scene, t);
        // The flags go in after the defaults, so the caller's value is the one that stands.
        PlanarSetFlags(scene, t, flags);
        scene.Trackers().SetEnabledFrom(t, 0, 1);
        return t;
    }
    // Keys all four corners at frame f, row by row rather than around the outline: both corners at
    // y -0.1, then both at y 0.1.
    void Key(int t, int f) {
        const double c[4][2] = {{-0.2, -0.1}, {0.2, -0.1}, {-0.2, 0.1}, {0.2, 0.1}};
        for (int k = 0; k < 4; ++k) PlanarSetCornerKey(scene, t, k, f, c[k]);
    }
    double aspect = 1;
};

TEST_F(PlanarOpsTest, OrderAndCornerKeyDeletion) {
    const int a = Planar(0), b = Planar(0), c = Planar(0);
    // The keys 5, 9, 7 must give b, c, a, highest first. Neither the order of creation nor its
    // reverse would match.
    PlanarSetOrderKey(scene, a, 5);
    PlanarSetOrderKey(scene, b, 9);
    PlanarSetOrderKey(scene, c, 7);
    const auto order = PlanarTrackerOrder(scene, cam);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].second, b);
    EXPECT_EQ(order[1].second, c);
    EXPECT_EQ(order[2].second, a);

    // The reference frame's only key stays; with others it goes and the reference moves.
    scene.SetI(2, T, a, trackerattr::kReferenceFrame);
    Key(a, 2);
    EXPECT_EQ(PlanarDeleteCornerKeys(scene, a, 2), 0);
    EXPECT_EQ(PlanarDeleteCornerKeys(scene, a, 4), 0);  // no key there
    Key(a, 6);
    // The result tells the outcomes apart: 0 for nothing deleted, 1 for a plain deletion, 2 when
    // the reference frame moved as well. Frame 6 is the one keyed frame left, so the reference
    // goes there.
    EXPECT_EQ(PlanarDeleteCornerKeys(scene, a, 2), 2);
    EXPECT_EQ(scene.GetI(T, a, trackerattr::kReferenceFrame), 6);
    EXPECT_FALSE(PlanarHasCornerKey(scene, a, 2));
    Key(a, 8);
    EXPECT_EQ(PlanarDeleteCornerKeys(scene, a, 8), 1);
    scene.SetI(1, T, a, trackerattr::kLocked);
    EXPECT_EQ(PlanarDeleteCornerKeys(scene, a, 6), 0);
}

TEST_F(PlanarOpsTest, AspectFovAndPose) {
    const int t = Planar(planarflag::kPerspective);
    PlanarPose p;
    // Centre x and y, three angles, size 0.4, rectangle aspect 1.25, and 0.5 as the tangent of
    // half the field of view.
    const double v[8] = {0.02, -0.01, 0.35, 0.2, 0.1, 0.4, 1.25, 0.5};
    for (int i = 0; i < 8; ++i) p.v[i] = v[i];
    const PlanarQuad q = p.Corners(aspect);
    PlanarSetCornerSet(scene, t, 0, q.c);
    PlanarSetCornerSet(scene, t, 1, q.c);
    const double xy[2] = {0, 0};
    // Both frames hold the same corners but only frame 1 is marked tracked here, so the queries
    // for a single frame ask for frame 1.
    scene.Trackers().SetTrackAtFrame(t, 1, 7, xy, 0, 1);
    EXPECT_NEAR(PlanarPlaneAspect(scene, t), 1.25, 1e-9);
    EXPECT_NEAR(PlanarPlaneAspectAt(scene, t, 1), 1.25, 1e-9);
    double fov = 0, box = 0;
    // Angle and aspect have to come out of the corners. The tangent 0.5 belongs to half the angle,
    // so the whole is 2 x atan(0.5), about 0.927 radians.
    ASSERT_TRUE(PlanarFovAndAspect(scene, t, 1, aspect, &fov, &box));
    EXPECT_NEAR(fov, 2 * std::atan(0.5), 1e-9);
    EXPECT_NEAR(box, 1.25, 1e-9);

    // Unsolved with a plane scale of 2: height 2, width 2 x the rectangle aspect.
    scene.SetD(2.0, T, t, trackerattr::kPlaneScale);
    Xform34 x;
    double w = 0, h = 0;
    ASSERT_TRUE(PlanarPoseAt(scene, t, 1, posemode::kCamera, &x, &fov, &w, &h));
    EXPECT_NEAR(h, 2.0, 1e-12);
    EXPECT_NEAR(w, 2.5, 1e-9);
    EXPECT_NEAR(fov, 2 * std::atan(0.5), 1e-9);
    // The plane's centre in camera space at 2 / size times the pose's translation, y and z turned.
    const Xform34 m = p.ToXform();
    // Size 0.4 grows to height 2, a factor of 5 on the translation; x keeps its sign and z changes
    // it.
    EXPECT_NEAR(x.T[0], m.T[0] * 2 / 0.4, 1e-9);
    EXPECT_NEAR(x.T[2], -m.T[2] * 2 / 0.4, 1e-9);
    // Not tracked at the frame, or not perspective: no pose.
    EXPECT_FALSE(PlanarPoseAt(scene, t, 2, 0, &x, &fov, &w, &h));
    // Frame 1 gave a pose above, so the cleared perspective flag alone accounts for the refusal.
    PlanarSetFlags(scene, t, 0);
    EXPECT_FALSE(PlanarPoseAt(scene, t, 1, 0, &x, &fov, &w, &h));
}

TEST_F(PlanarOpsTest, TrackFromCornerSets) {
    const int t = Planar(0);
    const double hot[2] = {0.75, 0.5};
    PlanarSetHotSpot(scene, t, hot);
    const double cs[4][3] = {{-0.2, -0.1, 1}, {0.2, -0.1, 1}, {-0.2, 0.1, 1}, {0.2, 0.1, 1}};
    const double xy[2] = {0.5, 0.5};
    for (int f : {1, 2, 3}) {
        PlanarSetCornerSet(scene, t, f, cs);
        // Stored positions start at 0.5, away from the hot spot's 0.1, so a rewritten frame can be
        // told from a kept one. Frame 3 gets status 0.
        scene.Trackers().SetTrackAtFrame(t, f, f == 3 ? 0 : 7, xy, 0.25, 1);
    }
    Key(t, 2);
    PlanarTrackFromCornerSets(scene, t, 0, -1);
    double got[2], fom = 0;
    EXPECT_EQ(scene.Trackers().GetTrackAtFrame(t, 1, got, &fom, 1), 7);
    // The hot spot at 0.75 across the quad gives -0.2 + 0.75 x 0.4 = 0.1. Status and figure of
    // merit stay as stored.
    EXPECT_FLOAT_EQ(float(got[0]), 0.1f);
    EXPECT_FLOAT_EQ(float(fom), 0.25f);
    scene.Trackers().GetTrackAtFrame(t, 3, got, &fom, 1);
    EXPECT_FLOAT_EQ(float(got[0]), 0.5f);  // not tracked: kept
    // Only frame 2 has corner keys, so only there does a 2-D key appear; frame 1 gets a new
    // position but no key.
    EXPECT_LT(scene.Trackers().FindKey(t, 1), 0);
    ASSERT_GE(scene.Trackers().FindKey(t, 2), 0);
}

}  // namespace
