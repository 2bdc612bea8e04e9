// Curves: names, the enable track, keyed control points, the 2-D spline and the point-pair fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "scene/curves.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// The test follows one flex's curves through naming, the enable track, lookup, duplication and
// deletion. Name matching ignores case: "cURVE1" occupies number 1, so the next curve is Curve2
// and not Curve1.
TEST_F(ObjectSceneTest, NewCurvesAreNamedAndEnabledEverywhere) {
    const int f = scene.CreateFlex();
    const int a = scene.CreateCurve(f);
    scene.SetCurveName(a, "cURVE1");
    const int b = scene.CreateCurve(f);
    StrBuf name;
    scene.GetCurveName(name, b);
    EXPECT_STREQ(name.CStr(), "Curve2");
    EXPECT_EQ(scene.Count(tables::kCurves, b, 4), 1);
    // The cast compares the stored word as a bit pattern, because with its top bit set it is
    // negative as a signed int. This single entry is enough for frames 0 and 5000 to read as
    // enabled.
    EXPECT_EQ(uint32_t(scene.GetI(tables::kCurves, b, 4, 0)), 0x80000000u);
    EXPECT_EQ(scene.IsCurveEnabledAt(b, 0), 1);
    EXPECT_EQ(scene.IsCurveEnabledAt(b, 5000), 1);
    // Switching off takes effect on the given frame itself, so 9 is the last enabled frame and 10
    // the first disabled one.
    scene.SetCurveEnabledFrom(b, 10, 0);
    EXPECT_EQ(scene.IsCurveEnabledAt(b, 9), 1);
    EXPECT_EQ(scene.IsCurveEnabledAt(b, 10), 0);
    EXPECT_EQ(scene.CountCurvesOfFlex(f), 2);
    // The second argument counts within the flex from 0, so 1 finds its second curve, and 2, one
    // past the end, answers -1.
    EXPECT_EQ(scene.FindCurveOfFlex(f, 1), b);
    EXPECT_EQ(scene.FindCurveOfFlex(f, 2), -1);
    const int d = scene.DuplicateCurve(b);
    scene.GetCurveName(name, d);
    EXPECT_STREQ(name.CStr(), "Curve2_1");
    // The control-point table keeps one row for each curve. Duplicating and deleting must both
    // change the two tables together, or later curve numbers would reach another curve's points.
    EXPECT_EQ(scene.Count(tables::kCurvePoints), scene.GetCurveCount());
    scene.DeleteCurve(a);
    EXPECT_EQ(scene.Count(tables::kCurvePoints), scene.GetCurveCount());
}

TEST_F(ObjectSceneTest, CurveFlagIsSetAtCreationAndOnItsOwnRow) {
    const int f = scene.CreateFlex();
    const int a = scene.CreateCurve(f), b = scene.CreateCurve(f);
    EXPECT_EQ(scene.GetI(tables::kCurves, a, 3), 1);
    // Both rows are cleared first because creation already sets the flag. Otherwise a setter that
    // wrote to the wrong row, or did nothing, could still leave b at 1.
    for (int c : {a, b}) scene.SetI(0, tables::kCurves, c, 3);
    scene.SetCurveFlag(b);
    EXPECT_EQ(scene.GetI(tables::kCurves, a, 3), 0);
    EXPECT_EQ(scene.GetI(tables::kCurves, b, 3), 1);
    EXPECT_EQ(scene.GetCurveFlag(a), 0);
    EXPECT_EQ(scene.GetCurveFlag(b), 1);
}

TEST_F(ObjectSceneTest, ControlPointsInterpolateBetweenKeys) {
    const int c = scene.CreateCurve(scene.CreateFlex());
    EXPECT_EQ(scene.AddControlPoint(c, 0), 0);
    EXPECT_EQ(scene.GetControlPointPos(c, 0, 4).x, 0.0);
    scene.SetControlPointKey(c, 0, 2, {1, 10}, 0);
    scene.SetControlPointKey(c, 0, 6, {5, 30}, 1);
    scene.SetControlPointKey(c, 0, 8, {5, 30}, 0);
    // With the key at 8 gone, the last key is at 6 and frames 7 and 8 hold its value.
    scene.UnkeyControlPoint(c, 0, 8);
    for (int f = 0; f <= 8; ++f) {
        // Clamping mirrors the hold outside the keys. Frame 4 lies halfway between 2 and 6 and
        // gives x = 1 + 2 = 3 and y = 10 + 10 = 20, while frame 0 reads as frame 2.
        const int k = std::clamp(f, 2, 6);
        const Vec2 p = scene.GetControlPointPos(c, 0, f);
        EXPECT_NEAR(p.x, 1 + (k - 2), 1e-5) << f;
        EXPECT_NEAR(p.y, 10 + 5 * (k - 2), 1e-5) << f;
    }
    EXPECT_EQ(scene.IsControlPointKey(c, 0, 6), 1);
    EXPECT_EQ(scene.IsControlPointKey(c, 0, 8), 0);
    EXPECT_EQ(scene.IsControlPointKey(c, -1, 2), 1);
    EXPECT_EQ(scene.GetControlPointPos(c, 0, 100).x, scene.GetControlPointPos(c, 0, 8).x);
    // Cutting at 5 removes the key at 6. The key at 2 is then alone, so frame 4 reads 1 where it
    // read 3 before.
    scene.TruncateFrames(c, 5);
    EXPECT_EQ(scene.IsControlPointKey(c, 0, 6), 0);
    EXPECT_NEAR(scene.GetControlPointPos(c, 0, 4).x, 1.0, 1e-6);
}

// Segments count from 1, and a parameter past the end answers the number of points, here 2. The
// parameter runs from 0 to 1, so the foot of (3, 4) on a line of length 10 lies at 3 / 10 = 0.3. A
// point whose foot falls before the start, such as (-5, 1), is answered with 0.
TEST(CurveSpline2D, SegmentsAndNearestPoints) {
    CurveSpline2D s;
    s.Build({{0, 0}, {10, 0}});
    EXPECT_EQ(s.SegmentOf(0.5), 1);
    EXPECT_EQ(s.SegmentOf(2.0), 2);
    Vec2 out{};
    double t = -1;
    EXPECT_EQ(s.FindNearest({3, 4}, 8, 1e-6, out, &t), 1);
    EXPECT_NEAR(out.x, 3.0, 1e-5);
    EXPECT_NEAR(t, 0.3, 1e-6);
    EXPECT_EQ(s.FindNearest({-5, 1}, 8, 1e-6, out, &t), 0);
    EXPECT_EQ(s.FindNearest({3, 4}, 8, 1.0, out, &t), 0);
    EXPECT_EQ(s.FindNearest({3, 4}, 0, 0.0, out, &t), 1);  // bounded even at tolerance 0
    CurveSpline2D empty;
    empty.Build({});
    EXPECT_EQ(empty.SegmentOf(0.5), 0);
}

TEST(PointHomography, FitsTranslationsAndZeroPairs) {
    PointHomography h;
    const Vec2 p[] = {{1, 1}}, q[] = {{3, 4}};
    // One pair fixes no more than a shift: (1, 1) to (3, 4) moves by (2, 3), and the linear part
    // stays the identity.
    FitPointHomography(h, p, q, 1);
    EXPECT_NEAR(h.h13, 2.0, 1e-9);
    EXPECT_NEAR(h.h23, 3.0, 1e-9);
    EXPECT_NEAR(h.h11, 1.0, 1e-9);
    EXPECT_NEAR(h.h22, 1.0, 1e-9);
    EXPECT_EQ(h.h33, 1.0);
    EXPECT_NEAR(h.h12, 0.0, 1e-9);
    EXPECT_NEAR(h.h31, 0.0, 1e-9);
    // The same object is fitted again with no pairs, so h33 must be overwritten with 0 and not
    // keep the 1 of the fit before.
    FitPointHomography(h, p, q, 0);
    EXPECT_EQ(h.h33, 0.0);
    // The unit square maps onto a rectangle by x' = 2x + 2 and y' = 3y + 1. The corner (1, 1), for
    // example, goes to (4, 4).
    const Vec2 a[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, b[] = {{2, 1}, {4, 1}, {2, 4}, {4, 4}};
    FitPointHomography(h, a, b, 4);
    EXPECT_NEAR(h.h11, 2.0, 1e-9);
    EXPECT_NEAR(h.h22, 3.0, 1e-9);
    EXPECT_NEAR(h.h13, 2.0, 1e-9);
    EXPECT_NEAR(h.h23, 1.0, 1e-9);
}

}  // namespace
