// Planar search prediction and candidate grid: counts per axis from the half-ranges (halves
// to even, steps of 0 and huge grids), the decode order of a candidate number, the placement
// rule in pixel space, and the search boxes with and without a keyed search region.

#include "planar/planarcontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "planar/planarattrs.h"
#include "planar/planarservices.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;
constexpr double kDeg = 0.017453292519943295;

struct PlanarSearchTest : TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.trackerServices = &ThePlanarTrackingServices();
        int shot = scene.Objects().GetShot(cam);
        if (shot < 0) scene.CreateShot(shot), scene.Objects().SetShot(cam, shot);
        scene.SetEndFrame(shot, 20);
        t = NewTracker(cam);
        scene.Trackers().SetEnabledFrom(t, 0, 1);
        scene.SetI(int(TrackerType::Planar), tables::kTrackers, t, trackerattr::kType);
        PlanarSetFlags(scene, t, 0);
        // A tracked quad at frame 0, the hot spot at its middle (0, 0).
        const double cs[4][3] = {{-0.2, -0.1, 1}, {0.2, -0.1, 1}, {-0.2, 0.1, 1}, {0.2, 0.1, 1}};
        PlanarSetCornerSet(scene, t, 0, cs);
        const double xy[2] = {0, 0};
        scene.Trackers().SetTrackAtFrame(t, 0, 7, xy, 0.0, 1);
    }
    PlanarTrackContext Context() {
        PlanarTrackContext c(scene, t);
        c.width = 512;
        c.height = 256;
        c.aspect = 2.0;
        return c;
    }
    int t = -1;
};

TEST_F(PlanarSearchTest, GridCountsPerAxis) {
    PlanarTrackContext c = Context();
    // The preferences at their defaults, rotations in radians and percentages as fractions.
    EXPECT_EQ(c.prefs.positionStep, 4.0);
    EXPECT_NEAR(c.prefs.rotationStep, kDeg, 1e-15);
    EXPECT_NEAR(c.prefs.scaleStep, 0.005, 1e-15);
    EXPECT_EQ(c.prefs.positionAllow, 1.5);

    struct Case {
        const char* name;
        double halfSteps;  // of the x axis; the y axis gets a quarter of it
        double rotation, scale, positionStep, rotationStep, scaleStep;
        int64_t x, y, r, s;
        double rotationStepOut;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"2.5 halves to 2", 2.5, 0, 1, 4, kDeg, 0.005, 5, 1, 1, 1, 0},
        {"3.5 halves to 4", 3.5, 0, 1, 4, kDeg, 0.005, 9, 1, 1, 1, 0},
        {"1.5 is not above allow", 1.5, 0, 1, 4, kDeg, 0.005, 1, 1, 1, 1, 0},
        {"1.6 opens the axis", 1.6, 0, 1, 4, kDeg, 0.005, 5, 1, 1, 1, 0},
        {"8 steps, y 2", 8, 0, 1, 4, kDeg, 0.005, 17, 5, 1, 1, 0},
        {"rotation 2.5 degrees", 0, 2.5 * kDeg, 1, 4, kDeg, 0.005, 1, 1, 5, 1, 1.25 * kDeg},
        {"rotation 1.4 degrees", 0, 1.4 * kDeg, 1, 4, kDeg, 0.005, 1, 1, 1, 1, 0},
        {"scale 2 percent", 0, 0, 1.02, 4, kDeg, 0.005, 1, 1, 1, 9, 0},
        {"position step 0", 8, 0, 1, 0, kDeg, 0.005, 1, 1, 1, 1, 0},
        {"rotation step 0", 0, 2.5 * kDeg, 1, 4, 0, 0.005, 1, 1, 1, 1, 0},
        {"scale step 0", 0, 0, 1.02, 4, kDeg, 0, 1, 1, 1, 1, 0},
        {"no search", inf, 0, 1, 4, kDeg, 0.005, 1, 1, 1, 1, 0},
    };
    for (const Case& k : cases) {
        c.prefs.positionStep = k.positionStep;
        c.prefs.rotationStep = k.rotationStep;
        c.prefs.scaleStep = k.scaleStep;
        // Half-range g = size / 2 / (4 / 512): size = g / 64 gives g steps on x, and half that
        // size g / 4 steps on y (4 / 256).
        const double size = std::isfinite(k.halfSteps) ? k.halfSteps / 64 : std::nan("");
        c.searchSize[0] = size;
        c.searchSize[1] = size / 2;
        c.rotationRange = k.rotation;
        c.scaleRange = k.scale;
        c.LayOutGrid();
        EXPECT_EQ(c.grid.xCount, k.x) << k.name;
        EXPECT_EQ(c.grid.yCount, k.y) << k.name;
        EXPECT_EQ(c.grid.rotationCount, k.r) << k.name;
        EXPECT_EQ(c.grid.scaleCount, k.s) << k.name;
        EXPECT_NEAR(c.grid.rotationStep, k.rotationStepOut, 1e-15) << k.name;
        EXPECT_EQ(c.CandidateCount(), k.x * k.y * k.r * k.s) << k.name;
    }
    EXPECT_NEAR(c.grid.logScaleStep, 0.0, 0.0);
    c.prefs = PlanarGridPrefs{};
    c.scaleRange = 1.02;
    c.LayOutGrid();
    EXPECT_DOUBLE_EQ(c.grid.logScaleStep, std::log(1.02) / 4);

    // A search far larger than the picture: the grid count leaves the int range.
    c.searchSize[0] = c.searchSize[1] = 1e6;
    c.LayOutGrid();
    EXPECT_GT(c.CandidateCount(), int64_t(std::numeric_limits<int32_t>::max()));
    c.searchSize[0] = c.searchSize[1] = 1e300;
    c.LayOutGrid();
    EXPECT_GT(c.CandidateCount(), int64_t(std::numeric_limits<int32_t>::max()));
}

TEST_F(PlanarSearchTest, DecodeOrderAndPlacement) {
    PlanarTrackContext c = Context();
    c.grid = CandidateGrid{3, 5, 3, 7, 0.01, 0.02, 0.5, 0.1};
    c.predicted[0] = 0.1;
    c.predicted[1] = -0.2;
    for (QuadPoint& o : c.cornerOffsets) o = {0.1, 0.0};
    // Scale fastest, then rotation, y, x: number 2 x 105 + 4 x 21 + 1 x 7 + 6.
    const int64_t i = 2 * 105 + 4 * 21 + 1 * 7 + 6;
    PlanarQuad q;
    c.Candidate2D(i, &q);
    // x index 2 of 3 and y index 4 of 5 move by +1 and +2 steps; rotation 0; scale exp(0.3).
    const double s = std::exp(0.3);
    EXPECT_NEAR(q.c[0][0], 0.1 + 0.01 + s * 0.1, 1e-15);
    EXPECT_NEAR(q.c[0][1], -0.2 + 0.04, 1e-15);
    EXPECT_EQ(q.c[0][2], 1.0);

    // A quarter turn in pixel space: (0.1, 0) goes to (0, 0.1 x aspect).
    QuadPoint out[4];
    PlacePlanarCorners(c.cornerOffsets, 0, 0, std::acos(-1.0) / 2, 2.0, 1.0, 2.0, out);
    EXPECT_NEAR(out[0].x, 0.0, 1e-15);
    EXPECT_NEAR(out[0].y, 0.4, 1e-15);
    // A stretch of 1.5 moves both ends of each edge by a quarter of it.
    const QuadPoint square[4] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    PlacePlanarCorners(square, 0, 0, 0, 1, 1.5, 1.0, out);
    EXPECT_EQ(out[0].x, -1.5);
    EXPECT_EQ(out[1].x, 1.5);
    EXPECT_EQ(out[3].y, 1.0);

    // The pose of a perspective candidate: x, y, roll and size.
    PlanarPose start, pose;
    start.v[5] = 1.0;
    c.Candidate3D(i, start, &pose);
    EXPECT_DOUBLE_EQ(pose.v[0], 0.01);
    EXPECT_DOUBLE_EQ(pose.v[1], 0.04);
    EXPECT_DOUBLE_EQ(pose.v[4], 0.0);
    EXPECT_DOUBLE_EQ(pose.v[5], s);
    c.grid.scaleCount = 1;
    c.Candidate3D(0, start, &pose);
    EXPECT_EQ(pose.v[5], start.v[5]);
    EXPECT_DOUBLE_EQ(pose.v[4], -0.5);
}

TEST_F(PlanarSearchTest, SearchBoxes) {
    const double half[2] = {0.05, 0.04};
    scene.Trackers().SetSearchSize(t, half);
    double size[2];
    scene.Trackers().GetSearchSizeAtFrame(size, t, 1);

    // Without a region: the corners at the prediction, widened by half the search size.
    PlanarTrackContext c = Context();
    const double at[2] = {0.3, 0.2};
    c.SetPresetPrediction(at);
    ASSERT_TRUE(c.Predict2D(1));
    EXPECT_FALSE(c.hasSearchRegion);
    EXPECT_DOUBLE_EQ(c.searchBox[0], 0.3 - 0.2 - size[0] / 2);
    EXPECT_DOUBLE_EQ(c.searchBox[3], 0.2 + 0.1 + size[1] / 2);
    EXPECT_NEAR(c.cornerOffsets[3].x, 0.2, 1e-15);

    // With a region: the positions at which the quad touches the region's edges.
    const double r[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {-0.5, 0.5}, {0.5, 0.5}};
    for (int k = 0; k < 4; ++k) PlanarSetSearchRegionKey(scene, t, k, 1, r[k]);
    PlanarTrackContext d = Context();
    ASSERT_TRUE(d.Predict2D(1));
    EXPECT_TRUE(d.hasSearchRegion);
    EXPECT_DOUBLE_EQ(d.searchBox[0], -0.3);
    EXPECT_DOUBLE_EQ(d.searchBox[2], 0.3);
    EXPECT_DOUBLE_EQ(d.searchBox[1], -0.4);
    EXPECT_DOUBLE_EQ(d.predicted[0], 0.0);
    EXPECT_DOUBLE_EQ(d.searchSize[1], 0.8);
    PlanarQuad inside{{{-0.4, -0.4, 1}, {0.4, -0.4, 1}, {-0.4, 0.4, 1}, {0.4, 0.4, 1}}};
    EXPECT_TRUE(d.InsideSearchRegion(inside, false));
    inside.c[3][0] = 0.6;
    EXPECT_FALSE(d.InsideSearchRegion(inside, false));
    // Homogeneous corners are divided first.
    PlanarQuad homog{{{-0.8, -0.8, 2}, {0.8, -0.8, 2}, {-0.8, 0.8, 2}, {0.8, 0.8, 2}}};
    EXPECT_TRUE(d.InsideSearchRegion(homog, true));
    EXPECT_FALSE(d.InsideSearchRegion(homog, false));

    // Rotation and scale ranges widen the region's placements; the count stays odd per axis.
    PlanarSetFlags(scene, t, planarflag::kRotation | planarflag::kScale);
    PlanarTrackContext e = Context();
    ASSERT_TRUE(e.Predict2D(1));
    EXPECT_LT(e.searchBox[0], -0.29);
    EXPECT_EQ(e.grid.xCount % 2, 1);

    // No tracked frame, or corners that are not finite: no prediction.
    const double nan = std::nan("");
    const double bad[4][3] = {{nan, 0, 1}, {0.2, -0.1, 1}, {-0.2, 0.1, 1}, {0.2, 0.1, 1}};
    PlanarSetCornerSet(scene, t, 0, bad);
    PlanarTrackContext g = Context();
    EXPECT_FALSE(g.Predict2D(1));
    EXPECT_FALSE(g.PredictedBox(1, size));
}

TEST_F(PlanarSearchTest, PerspectiveRegionPrediction) {
    // A tilted rectangle tracked at frame 0, a region keyed at 1: the pose moves to the
    // region's middle, its y in working units.
    PlanarSetFlags(scene, t, planarflag::kPerspective);
    PlanarPose p;
    const double v[8] = {0.1, 0.05, 0.3, 0.2, 0.1, 0.3, 1.2, 0.6};
    for (int i = 0; i < 8; ++i) p.v[i] = v[i];
    const PlanarQuad q = p.Corners(2.0);
    PlanarSetCornerSet(scene, t, 0, q.c);
    const double r[4][2] = {{-0.6, -0.6}, {0.6, -0.6}, {-0.6, 0.8}, {0.6, 0.8}};
    for (int k = 0; k < 4; ++k) PlanarSetSearchRegionKey(scene, t, k, 1, r[k]);
    PlanarTrackContext c = Context();
    c.referencePose = p;
    PlanarPose start;
    ASSERT_TRUE(c.Predict3D(1, &start));
    EXPECT_NEAR(start.v[2], 0.3, 1e-9);
    EXPECT_NEAR(start.v[7], 0.6, 1e-9);  // the reference's tangent
    EXPECT_NEAR(start.v[6], 1.2, 1e-9);
    EXPECT_DOUBLE_EQ(start.v[0], c.predicted[0]);
    EXPECT_DOUBLE_EQ(start.v[1], c.predicted[1] / 2.0);
    EXPECT_DOUBLE_EQ(c.grid.yStep, 4.0 / 256 / 2.0);
}

TEST_F(PlanarSearchTest, PerspectivePredictionKeepsThePose) {
    // Tracked once at frame 0, a tilted plane is predicted where it was: the start pose is the
    // pose of frame 0, wherever the hot spot sits. The stored position is the hot spot through
    // the homogeneous corners, so the centre's offset from it must be taken the same way.
    PlanarSetFlags(scene, t, planarflag::kPerspective);
    PlanarPose p;
    const double v[8] = {0.1, 0.05, 0.6, 0.45, 0.1, 0.5, 1.2, 0.6};
    for (int i = 0; i < 8; ++i) p.v[i] = v[i];
    const PlanarQuad q = p.Corners(2.0);
    PlanarSetCornerSet(scene, t, 0, q.c);
    const double half[2] = {0.02, 0.02};
    scene.Trackers().SetSearchSize(t, half);
    const double hotSpots[][2] = {{0.5, 0.5}, {0.2, 0.8}, {1.0, 0.0}};
    for (const auto& uv : hotSpots) {
        PlanarSetHotSpot(scene, t, uv);
        const QuadPoint at = QuadMap(uv[0], uv[1], q, true);
        const double xy[2] = {at.x, at.y};
        scene.Trackers().SetTrackAtFrame(t, 0, 7, xy, 0.0, 1);
        PlanarTrackContext c = Context();
        c.referencePose = p;
        PlanarPose start;
        ASSERT_TRUE(c.Predict3D(1, &start)) << uv[0] << ", " << uv[1];
        EXPECT_NEAR(start.v[0], 0.1, 1e-7) << uv[0] << ", " << uv[1];
        EXPECT_NEAR(start.v[1], 0.05, 1e-7) << uv[0] << ", " << uv[1];
        EXPECT_NEAR(start.v[5], 0.5, 1e-7);
    }
}

TEST_F(PlanarSearchTest, MotionRangesFollowTheirFlags) {
    // Each range is opened by its own flag bit alone.
    PlanarSetLimits(scene, t, 2 * kDeg, 0.03, 0.04);
    struct Case {
        int flags;
        double rotation, scale, aspect;
    } cases[] = {
        {0, 0, 1, 0},
        {planarflag::kScale, 0, 1.03, 0},
        {planarflag::kRotation, 2 * kDeg, 1, 0},
        {planarflag::kScale | planarflag::kRotation, 2 * kDeg, 1.03, 0},
        {planarflag::kAspect, 0, 1, 0.04},
        {planarflag::kAllMotions, 2 * kDeg, 1.03, 0.04},
    };
    for (const Case& k : cases) {
        PlanarSetFlags(scene, t, k.flags);
        PlanarTrackContext c = Context();
        ASSERT_TRUE(c.Predict2D(1)) << k.flags;
        EXPECT_NEAR(c.rotationRange, k.rotation, 1e-15) << k.flags;
        EXPECT_NEAR(c.scaleRange, k.scale, 1e-15) << k.flags;
        EXPECT_NEAR(c.aspectRange, k.aspect, 1e-15) << k.flags;
    }
}

TEST_F(PlanarSearchTest, PerspectiveTangentFromTheTrackOnlyWhenFitted) {
    // The tracked corners show a plane under tangent 0.6; the reference pose has 0.9. Without
    // the field-of-view flag the reference's tangent holds, with it the tracked one.
    PlanarPose p;
    const double v[8] = {0.1, 0.05, 0.5, 0.35, 0.1, 0.5, 1.2, 0.6};
    for (int i = 0; i < 8; ++i) p.v[i] = v[i];
    PlanarSetCornerSet(scene, t, 0, p.Corners(2.0).c);
    for (const int flags : {planarflag::kPerspective, planarflag::kPerspective | planarflag::kFitFov}) {
        PlanarSetFlags(scene, t, flags);
        PlanarTrackContext c = Context();
        c.referencePose = p;
        c.referencePose.v[7] = 0.9;
        PlanarPose start;
        ASSERT_TRUE(c.Predict3D(1, &start)) << flags;
        EXPECT_NEAR(start.v[7], flags & planarflag::kFitFov ? 0.6 : 0.9, 1e-6) << flags;
    }
}

}  // namespace
