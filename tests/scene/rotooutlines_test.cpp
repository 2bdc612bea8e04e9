// Roto outlines as masks: row crossings of a full-frame matte, flattening of corner and smooth
// outlines, positions along an outline, the winding test, damaged outlines, and the point
// inserted on an outline.

#include "scene/rotooutlines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/spline.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

// These tests build roto layers on a shot of known size, flatten each one into a scene::Spline,
// and check the polygon, its row crossings, its parameters and its inside test against values
// worked out by hand or by a second method. The fixture installs the shot seams that answer the
// image size, and Layer makes the shape under test; the RotoSpline tests skip the scene and pass
// points and corner flags directly. A Spline is built for one layer at one frame, so the tests
// build a new one after changing a layer. The later tests edit outlines through the scene and
// compare positions, keys and flags before and after.
struct FixedSize : ShotSeams {
    void ImageSize(QuaScene&, int, int& w, int& h) override {
        w = 1620;
        h = 1080;
    }
};

// The base SetUp has to run first because the shot is looked up through its camera. The installed
// seams point at a member of this fixture, so TearDown clears them while that member still exists.
struct RotoOutlineTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        trackerscene::TrackerSceneTest::SetUp();
        SetShotSeams(&seams);
        shot = scene.GetShot(cam);
        ASSERT_GE(shot, 0);
    }
    void TearDown() override {
        SetShotSeams(nullptr);
        trackerscene::TrackerSceneTest::TearDown();
    }
    // Box values are in the order x0, y0, x1, y1. They default to zero for the kinds these tests
    // create without a box.
    int Layer(int kind, double x0 = 0, double y0 = 0, double x1 = 0, double y1 = 0) {
        RotoShape shape;
        shape.kind = kind;
        shape.box[0] = x0, shape.box[1] = y0, shape.box[2] = x1, shape.box[3] = y1;
        return scene.CreateLayer(shot, shape);
    }
    FixedSize seams;
    int shot = -1;
};

// Copies one row's crossings into a vector, so a failed comparison reports the whole row.
std::vector<double> Row(const scene::CrossingRows& rows, int r) {
    return std::vector<double>(rows.Row(r), rows.Row(r) + rows.Count(r));
}

TEST_F(RotoOutlineTest, FullFrameCrossingsCountEachEdgesStartRow) {
    scene.SetAspect(shot, 1.5);
    const int l = Layer(RotoShape::kFullFrame);
    const scene::Spline mask(scene, l, 0, 0.001);
    const auto rows = mask.ScanlineCrossings(1620, 1080, 1.5);
    ASSERT_EQ(rows.Height(), 1080);
    // The first and last rows hold three crossings, because a horizontal border edge adds one of
    // its own: a second 1619 here, a second 0 on row 1079. Every row between has just the left and
    // right borders.
    EXPECT_EQ(Row(rows, 0), (std::vector<double>{0, 1619, 1619}));
    EXPECT_EQ(Row(rows, 1079), (std::vector<double>{0, 0, 1619}));
    for (int r = 1; r < 1079; ++r) ASSERT_EQ(Row(rows, r), (std::vector<double>{0, 1619})) << r;
    // The query is pulled in by (W - 1) / W, so the outer pixel centres are inside.
    EXPECT_TRUE(mask.Contains({1.5 * (1 - 1.0 / 1620), -1 + 1.0 / 1080}));
    // 1.5 * 1.01 is 1.515, and scaling by 1619 / 1620 only brings it to about 1.514, still beyond
    // the border at 1.5.
    EXPECT_FALSE(mask.Contains({1.5 * 1.01, 0}));
}

TEST_F(RotoOutlineTest, RectangleFlattensToItsCornersAndPositionsRunAlongItsEdges) {
    const int l = Layer(RotoShape::kRectangle, -0.5, -0.25, 0.5, 0.25);
    const scene::Spline mask(scene, l, 0, 0.001);
    // Four corners plus the first one repeated to close the polygon. The outline starts at control
    // point 2, so flat vertex 0 is point 2 and so is vertex 4.
    ASSERT_EQ(mask.Flat().Count(), 5);
    const Vec2 p2 = scene.GetPointAt(l, 2, 0), p3 = scene.GetPointAt(l, 3, 0);
    EXPECT_EQ(mask.Flat()[0].x, p2.x);
    EXPECT_EQ(mask.Flat()[4].y, p2.y);
    // The whole part of a parameter names the control point that starts a segment and the fraction
    // runs along it, so 2.5 is halfway from point 2 to point 3.
    const Vec2 mid = mask.PointAtParam(2.5);
    EXPECT_NEAR(mid.x, (p2.x + p3.x) / 2, 1e-12);
    EXPECT_NEAR(mid.y, (p2.y + p3.y) / 2, 1e-12);
    // The box is 1.0 wide and 0.5 high, so its outline measures 2 * (1.0 + 0.5) = 3.0.
    EXPECT_NEAR(mask.TotalLength(), 3.0, 1e-6);
    // Flat edge 0 belongs to the segment of point 2, so edge 2 belongs to point 4. Five vertices
    // make edges 0 to 3, which leaves edge 4 without a segment.
    EXPECT_EQ(mask.SegmentOfFlatEdge(2), 4);
    EXPECT_EQ(mask.SegmentOfFlatEdge(4), -1);
    EXPECT_EQ(mask.PointAtParam(9.5).x, 0.0);  // no such control point
    // Inside, outside, and the inverted layer covering what lies outside the box.
    EXPECT_TRUE(mask.Contains({0.1, 0.1}));
    EXPECT_FALSE(mask.Contains({0.6, 0}));
    scene.SetLayerInvert(l, 1);
    const scene::Spline inverted(scene, l, 0, 0.001);
    EXPECT_TRUE(inverted.Contains({0.6, 0}));
    EXPECT_TRUE(inverted.Contains({5, 5}));
    EXPECT_FALSE(inverted.Contains({0.1, 0.1}));
}

TEST(RotoSpline, SquareArcLengthsAndRepeatedPoints) {
    // The repeated point counts once; the first corner leads, so parameters name points 0 on.
    const Vec2 pts[] = {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}};
    const uint8_t corners[] = {1, 1, 1, 1, 1};
    const scene::Spline sq(5, pts, corners, 0.001);
    // Four distinct points and the closing repeat. A zero-length segment for the duplicate would
    // have made six.
    EXPECT_EQ(sq.Flat().Count(), 5);
    EXPECT_DOUBLE_EQ(sq.TotalLength(), 4.0);
    EXPECT_DOUBLE_EQ(sq.ParamAtArcLength(1.0), 1.0);
    // Point 2 was dropped: arc 2 starts the segment of point 3.
    EXPECT_DOUBLE_EQ(sq.ParamAtArcLength(2.0), 3.0);
    EXPECT_DOUBLE_EQ(sq.ParamAtArcLength(5.0), 1.0);  // wraps
    // Parameters keep the caller's numbering even after a point is dropped: 3.5 lies halfway
    // between point 3 at (1, 1) and point 4 at (0, 1).
    const Vec2 q = sq.PointAtParam(3.5);
    EXPECT_DOUBLE_EQ(q.x, 0.5);
    EXPECT_DOUBLE_EQ(q.y, 1.0);
}

TEST(RotoSpline, CornerAfterSmoothPointsLeadsTheOutline) {
    const Vec2 pts[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const uint8_t corners[] = {0, 0, 1, 0};
    const scene::Spline s(4, pts, corners, 0.001);
    // Point 2 is the lone corner, so the polygon begins and ends at (1, 1) and arc length 0 maps
    // to parameter 2, not 0.
    EXPECT_EQ(s.Flat()[0].x, 1.0);
    EXPECT_EQ(s.Flat()[0].y, 1.0);
    const Vec2 last = s.Flat()[s.Flat().Count() - 1];
    EXPECT_EQ(last.x, 1.0);
    EXPECT_EQ(last.y, 1.0);
    EXPECT_DOUBLE_EQ(s.ParamAtArcLength(0.0), 2.0);
}

TEST_F(RotoOutlineTest, CircleStaysWithinToleranceOfItsPeriodicCurve) {
    const int l = Layer(RotoShape::kCircle, -0.4, -0.4, 0.4, 0.4);
    const scene::Spline mask(scene, l, 0, 0.001);
    // The curve rebuilt independently: periodic cubics over chord length through points 2-5.
    double t[5] = {0}, x[4], y[4], x2[4], y2[4];
    for (int k = 0; k < 4; ++k) {
        const Vec2 p = scene.GetPointAt(l, k + 2, 0);
        x[k] = p.x, y[k] = p.y;
        if (k > 0)
            t[k] = t[k - 1] + std::sqrt((x[k] - x[k - 1]) * (x[k] - x[k - 1]) + (y[k] - y[k - 1]) * (y[k] - y[k - 1]));
    }
    // The fifth knot closes the loop: its distance from the fourth is the chord from the last
    // point back to the first. The periodic setup needs it as the length of the period.
    t[4] = t[3] + std::sqrt((x[0] - x[3]) * (x[0] - x[3]) + (y[0] - y[3]) * (y[0] - y[3]));
    SplineSetupPeriodic(t, x, 4, x2);
    SplineSetupPeriodic(t, y, 4, y2);
    const auto& flat = mask.Flat();
    const auto& ft = mask.FlatT();
    // The lower bound shows that the curve really was subdivided, the upper one that the tolerance
    // did not lead to needless vertices.
    ASSERT_GT(flat.Count(), 16);
    ASSERT_LT(flat.Count(), 400);
    EXPECT_DOUBLE_EQ(ft[ft.Count() - 1], t[4]);
    for (int i = 0; i + 1 < flat.Count(); ++i) {
        // Vertices have to lie on the curve itself. Between two of them the curve at the middle
        // parameter is compared with the middle of the chord, where the gap may not exceed the
        // flattening tolerance of 0.001.
        const double v = ft[i], w = ft[i + 1], m = (v + w) / 2;
        EXPECT_NEAR(flat[i].x, SplineEvalPeriodic(t, x, x2, 4, v), 1e-12);
        const double cx = SplineEvalPeriodic(t, x, x2, 4, m), cy = SplineEvalPeriodic(t, y, y2, 4, m);
        const double dx = cx - (flat[i].x + flat[i + 1].x) / 2, dy = cy - (flat[i].y + flat[i + 1].y) / 2;
        ASSERT_LE(std::sqrt(dx * dx + dy * dy), 0.001 + 1e-12) << i;
    }
    // Covers the centre, not the box's corners (the circle runs through them, inside the box).
    EXPECT_TRUE(mask.Contains({0, 0}));
    EXPECT_FALSE(mask.Contains({0.45, 0.45}));
    // Passing through corners at 0.4 gives a radius of about 0.4 * sqrt(2) = 0.566. So (0.5, 0) is
    // inside although it lies outside the box, while (0.45, 0.45), at distance 0.636, is not.
    EXPECT_TRUE(mask.Contains({0.5, 0}));
}

// A fill by crossing pairs agrees with the per-pixel test at every pixel centre.
TEST(RotoSpline, CrossingFillMatchesContainsAtPixelCentres) {
    constexpr int W = 160, H = 90;
    const double A = double(W) / H, cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    std::vector<Vec2> pts;
    for (int k = 0; k < 12; ++k) {
        // Alternating radii of 0.93 and 0.5 give a six-pointed star, whose concave parts put more
        // than two crossings on some rows.
        const double a = 2 * std::acos(-1.0) * k / 12 + 0.1, r = k % 2 ? 0.5 : 0.93;
        pts.push_back({0.07 + r * 1.4 * std::cos(a), -0.03 + r * std::sin(a)});
    }
    std::vector<uint8_t> corners(pts.size(), 0);
    corners[5] = 1;
    const scene::Spline s(int(pts.size()), pts.data(), corners.data(), 0.001);
    const auto rows = s.ScanlineCrossings(W, H, A);
    int inside = 0;
    for (int r = 0; r < H; ++r) {
        // Parity filling needs an even count; an odd one would leave the rest of the row filled to
        // its right end.
        ASSERT_EQ(rows.Count(r) % 2, 0) << r;
        for (int x = 0; x < W; ++x) {
            int left = 0;
            // Counts the crossings strictly left of the pixel, so an odd number means that the row
            // has entered the shape and not yet left it.
            for (int i = 0; i < rows.Count(r); ++i) left += rows.Row(r)[i] < x;
            const bool filled = left % 2 == 1;
            inside += filled;
            // Pixel indices map to outline coordinates with the outer centres on the frame border:
            // x = 0 gives -A and x = 159 gives A, while rows 0 and 89 give -1 and 1.
            ASSERT_EQ(filled, s.Contains({(x - cx) * A / cx, (r - cy) / cy})) << x << ' ' << r;
        }
    }
    // Two empty masks would agree as well, so at least a fifth of the 14400 pixels must be filled.
    EXPECT_GT(inside, W * H / 5);
}

TEST(RotoSpline, WindingIsNonZeroInsideEitherOrientation) {
    const Vec2 ccw[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const Vec2 cw[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
    struct Case {
        Vec2 p;
        int ccw, cw;
    } cases[] = {{{0.5, 0.5}, 1, -1}, {{1.5, 0.5}, 0, 0}, {{0.5, -0.1}, 0, 0}, {{-0.5, 0.5}, 0, 0}};
    for (const Case& c : cases) {
        // The count is of edges, not points: each array holds five points, the last repeating the
        // first, and 4 is passed. With a count of 0 there is no polygon and the winding is 0.
        EXPECT_EQ(Vec2::Winding(c.p, ccw, 4), c.ccw) << c.p.x << ' ' << c.p.y;
        EXPECT_EQ(Vec2::Winding(c.p, cw, 4), c.cw) << c.p.x << ' ' << c.p.y;
    }
    EXPECT_EQ(Vec2::Winding({0.5, 0.5}, ccw, 0), 0);
}

// Damaged floats give a bounded polygon and answers without a crash.
TEST(RotoSpline, DamagedPointsGiveABoundedMask) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<Vec2>> sets = {
        {{0, 0}, {1e30, 0}, {0, 1e30}, {-1e30, 0}},
        {{nan, 0}, {1, nan}, {0.5, 0.5}},
        {{inf, 0}, {0, -inf}, {0.2, 0.1}},
        {{1e30, 1e30}, {-1e30, 1e-30}, {nan, nan}, {3, 4}},
        {{0.25, 0.25}},
        {},
    };
    for (const auto& pts : sets) {
        for (uint8_t c : {uint8_t(0), uint8_t(1)}) {
            const std::vector<uint8_t> corners(pts.size(), c);
            // For the empty set data() may be null, so a count of 0 must keep the constructor from
            // reading either array.
            const scene::Spline s(int(pts.size()), pts.data(), corners.data(), 0.001);
            // At most 2^16 vertices per knot interval.
            ASSERT_LE(s.Flat().Count(), int(pts.size() + 1) * 65536 + 1);
            for (double y = -1.5; y <= 1.5; y += 0.25)
                for (double x = -1.5; x <= 1.5; x += 0.25) (void)s.Contains({x, y});
            const auto rows = s.ScanlineCrossings(64, 48, 1.0);
            ASSERT_EQ(rows.Height(), 48);
            for (int r = 0; r < 48; ++r) ASSERT_LE(rows.Count(r), s.Flat().Count() + 1);
            (void)s.PointAtParam(1.5);
            (void)s.ParamAtArcLength(0.5);
            (void)s.SegmentOfFlatEdge(0);
        }
    }
}

TEST_F(RotoOutlineTest, DamagedLayersGiveBoundedMasks) {
    // Points without elements read as the centre: everything coincides.
    const int empty = Layer(RotoShape::kEmpty);
    for (int k = 0; k < 4; ++k) scene.AppendPoint(empty);
    const scene::Spline e(scene, empty, 3, 0.001);
    // With all points in one place the polygon has no area and no length. Contains has to say no,
    // and an arc length of 1 has no total to wrap by, so the parameter falls back to 0.
    EXPECT_FALSE(e.Contains({0, 0.5}));
    EXPECT_EQ(e.PointAtParam(2.5).x, 0.0);
    EXPECT_EQ(e.ParamAtArcLength(1), 0.0);

    const int huge = Layer(RotoShape::kCircle, -0.5, -0.5, 0.5, 0.5);
    scene.SetFirstKey(huge, 3, 1, 1e30f, -1e30f);
    scene.SetFirstKey(huge, 4, 1, std::numeric_limits<float>::quiet_NaN(), 0);
    scene.SetFirstKey(huge, 1, 1, std::numeric_limits<float>::infinity(), 1);
    const scene::Spline h(scene, huge, 0, 0.001);
    // Points 2 to 5 give four knot intervals, and the bound allows one more: 5 * 65536 + 1 =
    // 327681 vertices.
    ASSERT_LE(h.Flat().Count(), 5 * 65536 + 1);
    const auto rows = h.ScanlineCrossings(1620, 1080, 1.5);
    EXPECT_EQ(rows.Height(), 1080);
    (void)h.Contains({0.1, 0.1});
    (void)scene.PointOnOutline(huge, 0, 0.3, 1);

    // Corner flags shorter than the point list.
    const int shortFlags = Layer(RotoShape::kRectangle, -0.5, -0.5, 0.5, 0.5);
    scene.DeleteAt(3, tables::kRotoLayers, shortFlags, 0, 3);
    const scene::Spline sf(scene, shortFlags, 0, 0.001);
    EXPECT_GE(sf.Flat().Count(), 5);

    const scene::Spline none(scene, 9999, 0, 0.001);  // no such layer
    EXPECT_EQ(none.Flat().Count(), 0);
    EXPECT_FALSE(none.Contains({0, 0}));
}

TEST_F(RotoOutlineTest, InsertedPointFollowsTheOutlineAtItsPredecessorsKeys) {
    const int l = Layer(RotoShape::kRectangle, -0.5, -0.5, 0.5, 0.5);
    scene.SetPointAt(l, 2, 10, {-0.7, -0.7}, 1);
    // The expected positions are read before the insertion, since the new point changes the
    // outline that they are measured on.
    const Vec2 at0 = scene.PointOnOutline(l, 0, 2.5, 0), at10 = scene.PointOnOutline(l, 10, 2.5, 0);
    const Vec2 old3 = scene.GetPointAt(l, 3, 4);
    scene.InsertPointAt(l, 2.5);
    // Inserting at 2.5 puts the new point at index 3, behind point 2. It takes keys at frames 0
    // and 10 because point 2 has them there, and it is smooth although its neighbours are corners.
    ASSERT_EQ(scene.GetPointCount(l), 7);
    EXPECT_EQ(scene.IsPointCorner(l, 3), 0);
    EXPECT_EQ(scene.GetPointFlag(l, 3), 0);
    for (const auto& [f, want] : {std::pair{0, at0}, std::pair{10, at10}}) {
        EXPECT_EQ(scene.IsPointKey(l, 3, f), 1) << f;
        EXPECT_NEAR(scene.GetPointAt(l, 3, f).x, want.x, 1e-6) << f;
        EXPECT_NEAR(scene.GetPointAt(l, 3, f).y, want.y, 1e-6) << f;
    }
    EXPECT_EQ(scene.IsPointKey(l, 3, 5), 0);
    EXPECT_EQ(scene.GetPointAt(l, 4, 4).x, old3.x);  // the old point 3 moved up

    // From 1 up to 2: a point without keys at the start of the outline.
    scene.InsertPointAt(l, 1.5);
    // The new point lands at index 2, where the outline begins. Its predecessor, point 1, is not
    // on the outline, so there are no keys to take over.
    ASSERT_EQ(scene.GetPointCount(l), 8);
    EXPECT_EQ(scene.IsPointKey(l, 2, 0), 0);
    EXPECT_EQ(scene.IsPointKey(l, 2, 10), 0);
}

TEST_F(RotoOutlineTest, InsertIsRefusedBeforeTheOutlineLockedOrPastTheEnd) {
    const int l = Layer(RotoShape::kRectangle, -0.5, -0.5, 0.5, 0.5);
    // With six points, 6.0 is the first value past the end. NaN fails every ordered comparison and
    // 1e300 does not fit an int, so both must be turned away before the parameter is converted to
    // an index.
    for (double q : {0.99, 0.0, -3.0, 6.0, std::numeric_limits<double>::quiet_NaN(), 1e300}) {
        scene.InsertPointAt(l, q);
        EXPECT_EQ(scene.GetPointCount(l), 6) << q;
    }
    scene.SetLayerLocked(l, 1);
    // 3.5 would be accepted on an unlocked layer, so the lock alone causes this refusal.
    scene.InsertPointAt(l, 3.5);
    EXPECT_EQ(scene.GetPointCount(l), 6);
}

TEST_F(RotoOutlineTest, InsertIsUndoneAndRedoneExactly) {
    const int l = Layer(RotoShape::kCircle, -0.5, -0.5, 0.5, 0.5);
    scene.SetPointAt(l, 4, 6, {0.2, 0.9}, 1);
    // Closes the setup as its own undo step, so that the UndoStep below takes back the insertion
    // only.
    scene.Accept("Setup");
    const auto snapshot = [&] {
        std::vector<double> v;
        for (int p = 0; p < scene.GetPointCount(l); ++p)
            for (int f = 0; f < 8; ++f) {
                const Vec2 q = scene.GetPointAt(l, p, f);
                // A point adds 8 frames * 4 values = 32 numbers, so a changed point count shows up
                // as well as a moved key. The comparisons are exact, without tolerance.
                v.insert(v.end(), {q.x, q.y, double(scene.IsPointKey(l, p, f)), double(scene.IsPointCorner(l, p))});
            }
        return v;
    };
    const auto before = snapshot();
    scene.Begin();
    scene.InsertPointAt(l, 4.25);
    scene.Accept("insert");
    const auto after = snapshot();
    ASSERT_NE(after, before);
    scene.UndoStep();
    EXPECT_EQ(snapshot(), before);
    scene.RedoStep();
    EXPECT_EQ(snapshot(), after);
}

TEST_F(RotoOutlineTest, PointOnOutlineByParameterOrFraction) {
    const int l = Layer(RotoShape::kRectangle, -0.5, -0.5, 0.5, 0.5);
    const Vec2 p3 = scene.GetPointAt(l, 3, 0), p4 = scene.GetPointAt(l, 4, 0);
    // The last argument selects the measure: 1 takes a fraction of the whole length, 0 a
    // parameter. The square's outline is 4 long, so a quarter is one side and leads from point 2
    // to point 3.
    const Vec2 quarter = scene.PointOnOutline(l, 0, 0.25, 1);
    EXPECT_NEAR(quarter.x, p3.x, 1e-9);
    EXPECT_NEAR(quarter.y, p3.y, 1e-9);
    const Vec2 mid = scene.PointOnOutline(l, 0, 3.5, 0);
    EXPECT_NEAR(mid.x, (p3.x + p4.x) / 2, 1e-9);
    EXPECT_NEAR(mid.y, (p3.y + p4.y) / 2, 1e-9);
}

}  // namespace
