#include "base/hittest.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

class HitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(HitTolerance(), kDefaultHitTolerance); }
    void TearDown() override { SetHitTolerance(kDefaultHitTolerance); }
};

TEST_F(HitTest, NearSegmentAndSegmentDist2) {
    struct Case {
        IntPoint a, b, p;
        bool near;
        double dist2;  // SegmentDist2 of the same points as doubles
    } const cases[] = {
        {{0, 0}, {100, 0}, {50, 4}, true, -1},     // exactly T beside a horizontal segment
        {{0, 0}, {100, 0}, {50, 5}, false, -1},    // T + 1
        {{0, 0}, {100, 0}, {104, -4}, true, -1},   // the box corner, inclusive
        {{100, 0}, {0, 0}, {105, 0}, false, -1},   // reversed ends: still the bounding box
        {{0, 0}, {0, 100}, {-4, 50}, true, -1},    // vertical
        {{0, 0}, {30, 40}, {32, 42}, true, 8.0},   // beyond the end: measured to b
        {{0, 0}, {30, 40}, {33, 43}, false, -1},   // 0.6 from the line, but 4.24 from b
        {{0, 0}, {30, 40}, {-2, -2}, true, 8.0},   // before a
        {{0, 0}, {30, 40}, {17, 18}, true, 7.84},  // 2.8 off the middle
        {{0, 0}, {30, 40}, {35, 20}, false, -1},   // outside the widened box
        {{0, 0}, {30, 40}, {18, 17}, false, -1},   // 4.2 off the middle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.a.x << "," << c.a.y << ")-(" << c.b.x << "," << c.b.y << ") p ("
                                        << c.p.x << "," << c.p.y << ")");
        EXPECT_EQ(NearSegment(c.a, c.b, c.p), c.near ? 1 : 0);
        const Vec2 a{double(c.a.x), double(c.a.y)}, b{double(c.b.x), double(c.b.y)}, p{double(c.p.x), double(c.p.y)};
        if (c.a.x != c.b.x && c.a.y != c.b.y) {
            EXPECT_DOUBLE_EQ(SegmentDist2(a, b, p), c.dist2);
        }
    }
    // Axis-parallel segments in doubles go through the projection, which is strict.
    EXPECT_EQ(SegmentDist2({0, 0}, {100, 0}, {50, 3}), 9.0);
    EXPECT_EQ(SegmentDist2({0, 0}, {100, 0}, {50, 4}), -1.0);
    // A segment of no length measures from its point.
    EXPECT_EQ(SegmentDist2({5, 5}, {5, 5}, {8, 5}), 9.0);
    EXPECT_EQ(SegmentDist2({5, 5}, {5, 5}, {9, 5}), -1.0);
}

TEST_F(HitTest, CirclesPointsAndRectangleEdges) {
    const IntPoint centre{100, 100};
    struct CircleCase {
        int r, dx;
        bool near;
    } const circles[] = {
        {2, 0, false},  // a circle smaller than T misses at its centre
        {2, 2, true},  {2, 6, true}, {2, 7, false}, {20, 16, true}, {20, 15, false}, {20, 24, true}, {20, 25, false},
    };
    for (const CircleCase& c : circles)
        EXPECT_EQ(NearCircle({centre.x + c.dx, centre.y}, centre, c.r), c.near ? 1 : 0) << c.r << " " << c.dx;

    EXPECT_EQ(NearPoint({10, 10}, {14, 10}), 0);  // exactly T: strict
    EXPECT_EQ(NearPoint({10, 10}, {13, 7}), 1);
    EXPECT_EQ(NearPoint({10, 10}, {10, 14}), 0);

    const IntRect rect{10, 10, 50, 30};
    struct EdgeCase {
        IntPoint p;
        bool near;
    } const edges[] = {
        {{30, 20}, false}, {{30, 14}, true}, {{30, 15}, false}, {{30, 6}, true},  {{30, 34}, true},
        {{30, 35}, false}, {{6, 20}, true},  {{5, 20}, false},  {{54, 20}, true}, {{54, 34}, true},
    };
    for (const EdgeCase& c : edges) EXPECT_EQ(NearRectEdge(c.p, rect), c.near ? 1 : 0) << c.p.x << "," << c.p.y;

    // Widening by T at the ends of the coordinate range must not overflow.
    EXPECT_EQ(NearBox({INT32_MAX, INT32_MIN}, INT32_MAX - 2, INT32_MIN, INT32_MAX, INT32_MIN + 1), 1);
    EXPECT_EQ(NearBox({INT32_MIN, 0}, INT32_MIN + 5, 0, INT32_MAX, 0), 0);
}

TEST_F(HitTest, ToleranceIsTheProcessSetting) {
    SetHitTolerance(2);
    EXPECT_EQ(NearSegment({0, 0}, {100, 0}, {50, 3}), 0);
    EXPECT_EQ(NearSegment({0, 0}, {100, 0}, {50, 2}), 1);
    EXPECT_EQ(NearPoint({0, 0}, {1, 1}), 1);
    EXPECT_EQ(NearPoint({0, 0}, {2, 0}), 0);
    EXPECT_EQ(SegmentDist2({0, 0}, {30, 40}, {32, 42}), -1.0);
}

TEST_F(HitTest, SmallHelpers) {
    EXPECT_EQ(AbsInt(-5), 5);
    EXPECT_EQ(AbsInt(7), 7);
    EXPECT_EQ(AbsInt(INT32_MIN), INT32_MIN);  // no positive counterpart; wraps instead of overflowing
    Box2 box;
    box.minX = 0, box.minY = 0, box.maxX = 10, box.maxY = 5;
    EXPECT_EQ(RectContains(box, {10, 5}), 1);
    EXPECT_EQ(RectContains(box, {10.5, 5}), 0);
    RectInflate(box, 1);
    EXPECT_EQ(RectContains(box, {10.5, -1}), 1);
    EXPECT_EQ(box.maxY, 6.0);
}

}  // namespace
