// Curve geometry at a frame: the spline through the control points, segments, and control
// points inserted on the curve; the segment search of a flex spline.
#include <gtest/gtest.h>

#include <memory>

#include "scene/curves.h"
#include "scene/flexes.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

TEST_F(ObjectSceneTest, InsertingOnACurveWithoutPointsKeysTheOrigin) {
    const int c = scene.CreateCurve(scene.CreateFlex());
    EXPECT_EQ(scene.CurveSegmentAt(c, 3, 0.5), 0);
    EXPECT_EQ(scene.InsertControlPointAt(c, 3, 0.5), 0);
    EXPECT_EQ(scene.GetControlPointCount(c), 1);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(scene.IsControlPointKey(c, 0, f), f == 3) << f;
    const Vec2 p = scene.GetControlPointPos(c, 0, 3);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
}

// A straight curve from (0, 0) to (10, 0) at frame 0 that slides to (0, 8)-(10, 8) by frame 4.
struct SlidingCurve : ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        c = scene.CreateCurve(scene.CreateFlex());
        for (int j = 0; j < 2; ++j) {
            scene.AddControlPoint(c, j);
            scene.SetControlPointKey(c, j, 0, {10.0 * j, 0}, 0);
            scene.SetControlPointKey(c, j, 4, {10.0 * j, 8}, 1);
        }
    }
    int c = -1;
};

TEST_F(SlidingCurve, SplinePointsAndSegmentsAtAFrame) {
    const std::unique_ptr<CurveSpline2D> spline(scene.BuildCurveSpline(c, 2));
    ASSERT_EQ(spline->n, 2);
    EXPECT_NEAR(spline->points[1].y, 4.0, 1e-6);
    const Vec2 mid = scene.CurvePointAt(c, 2, 0.3);
    EXPECT_NEAR(mid.x, 3.0, 1e-5);
    EXPECT_NEAR(mid.y, 4.0, 1e-5);
    const struct {
        double t;
        int segment;
    } cases[] = {{-1.0, 1}, {0.0, 1}, {0.7, 1}, {1.0, 1}, {1.5, 2}};
    for (const auto& k : cases) EXPECT_EQ(scene.CurveSegmentAt(c, 2, k.t), k.segment) << k.t;
}

TEST_F(SlidingCurve, AnInsertedPointFollowsTheCurveOnItsNeighboursKeys) {
    const int i = scene.InsertControlPointAt(c, 2, 0.5);
    EXPECT_EQ(i, 1);
    ASSERT_EQ(scene.GetControlPointCount(c), 3);
    // Keyed where its neighbour is keyed, and at the frame of the insert.
    for (int f = 0; f <= 5; ++f) EXPECT_EQ(scene.IsControlPointKey(c, 1, f), f == 0 || f == 2 || f == 4) << f;
    for (int f = 0; f <= 4; ++f) {
        const Vec2 p = scene.GetControlPointPos(c, 1, f);
        EXPECT_NEAR(p.x, 5.0, 1e-5) << f;
        EXPECT_NEAR(p.y, 2.0 * f, 1e-5) << f;
    }
    // The old second point is now the third.
    EXPECT_NEAR(scene.GetControlPointPos(c, 2, 0).x, 10.0, 1e-6);

    // Past the last parameter the new point goes at the end, keyed like the last point.
    EXPECT_EQ(scene.InsertControlPointAt(c, 2, 1.5), 3);
    EXPECT_NEAR(scene.GetControlPointPos(c, 3, 4).x, 10.0, 1e-5);
    EXPECT_EQ(scene.IsControlPointKey(c, 3, 4), 1);
}

TEST(CurveSpline3D, SegmentOf) {
    CurveSpline3D s;
    s.Build({});
    EXPECT_EQ(s.SegmentOf(0.5), 1);
    s.Build({{1, 2, 3}});
    EXPECT_EQ(s.SegmentOf(0.5), 1);
    s.Build({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}});
    const struct {
        double t;
        int segment;
    } cases[] = {{-0.5, 1}, {0.2, 1}, {1.0 / 3.0, 1}, {0.5, 2}, {1.0, 2}, {1.01, 3}};
    for (const auto& k : cases) EXPECT_EQ(s.SegmentOf(k.t), k.segment) << k.t;
}

TEST_F(ObjectSceneTest, InsertingOnAMissingCurveChangesNothing) {
    EXPECT_EQ(scene.InsertControlPointAt(3, 0, 0.5), -1);
    EXPECT_EQ(scene.Count(tables::kCurvePoints), 0);
    EXPECT_EQ(scene.CurvePointAt(3, 0, 0.5).x, 0.0);
}

}  // namespace
