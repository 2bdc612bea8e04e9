// Coverage masks: hand-computed sub-sample sums of spans, clamping of repeated and subtracted
// coverage, sub-rows lying on horizontal edges, clipping of hostile positions, roto carving
// at pixel corners, and the task server against the inline run.

#include "planar/coveragemask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "scene/rotooutlines.h"

namespace {

using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;

ZPtr Mask(int w, int h, float fill) {
    ZPtr z(new ZImage(w, h, 1));
    std::fill(z->data, z->data + size_t(z->rowStride) * size_t(h), fill);
    z->sourceWidth = w;
    z->sourceHeight = h;
    return z;
}

std::vector<float> Row(const ZImage& z, int y) {
    const float* r = z.data + size_t(y) * size_t(z.rowStride);
    return std::vector<float>(r, r + z.width);
}

// A rectangle of corner points in mask fractions.
struct Rect {
    double x0, y0, x1, y1;
};
void Rasterize(const Rect& r, double a, ZImage& mask, MaskBox* box) {
    const Vec2 p[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
    const uint8_t corners[4] = {1, 1, 1, 1};
    RasterizeSplineMask(p, corners, 4, 1.0, a, &mask, box);
}

TEST(CoverageMask, SpanSumsByHand) {
    struct Case {
        const char* name;
        int w, h;
        Rect r;  // sub-pixel X = 16 x, Y = 8 y on a 4 x 2 mask
        std::vector<float> row0, row1;
        MaskBox box;
    };
    const float s = 1.0f / 16;
    const Case cases[] = {
        // Sub-columns 2..10 on sub-rows 2..5: pixel 0 gets 2 of 4, pixel 1 all 4, pixel 2 three.
        {"three pixels",
         4,
         2,
         {2.2 / 16, 1.5 / 8, 9.6 / 16, 5.5 / 8},
         {4 * s, 8 * s, 6 * s, 0},
         {4 * s, 8 * s, 6 * s, 0},
         {0, 0, 2, 1}},
        // Sub-columns 1..2 of one pixel on sub-row 1 only.
        {"inside one pixel",
         4,
         2,
         {1.2 / 16, 0.6 / 8, 2.4 / 16, 1.4 / 8},
         {2 * s, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        // Past every edge: clipped to the mask, every pixel exactly 1.
        {"whole mask", 4, 2, {-0.5, -0.5, 1.5, 1.5}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 3, 1}},
        // Wholly right of the mask: spans that end up empty add nothing.
        {"off the right", 4, 2, {1.2, 0.2, 1.5, 0.8}, {0, 0, 0, 0}, {0, 0, 0, 0}, kEmptyMaskBox},
    };
    for (const Case& c : cases) {
        ZPtr m = Mask(c.w, c.h, 7.0f);  // cleared by the coverage value 0
        MaskBox box{1, 1, 1, 1};
        Rasterize(c.r, 0.0, *m, &box);
        EXPECT_EQ(Row(*m, 0), c.row0) << c.name;
        EXPECT_EQ(Row(*m, 1), c.row1) << c.name;
        EXPECT_EQ(box.minX, c.box.minX) << c.name;
        EXPECT_EQ(box.minY, c.box.minY) << c.name;
        EXPECT_EQ(box.maxX, c.box.maxX) << c.name;
        EXPECT_EQ(box.maxY, c.box.maxY) << c.name;
    }
}

TEST(CoverageMask, RepeatedCoverageClampsAndSubtractionClears) {
    ZPtr m = Mask(8, 6, 0.0f);
    MaskBox box = kEmptyMaskBox;
    const Rect r{-0.1, -0.1, 1.1, 1.1};
    Rasterize(r, 0.5, *m, &box);
    EXPECT_EQ(Row(*m, 3), std::vector<float>(8, 0.5f));
    Rasterize(r, 0.5, *m, &box);
    Rasterize(r, 0.5, *m, &box);
    EXPECT_EQ(Row(*m, 3), std::vector<float>(8, 1.0f));
    // The same region as a polyline in normalised picture coordinates (aspect 4 / 3).
    const double a = 8.0 / 6.0;
    const Vec2 poly[5] = {{-1.2 * a, -1.2}, {1.2 * a, -1.2}, {1.2 * a, 1.2}, {-1.2 * a, 1.2}, {-1.2 * a, -1.2}};
    SubtractSplineFromZMask(poly, 5, a, m.get());
    for (int y = 0; y < 6; ++y) EXPECT_EQ(Row(*m, y), std::vector<float>(8, 0.0f)) << y;
}

// Subtraction from a full mask drives a polyline straight into the scan conversion: on an 8 x 8
// mask X = 16 x + 14 and Y = 16 y + 14. A square from sub-pixel 8 to 24 has horizontal edges on
// sub-rows 8 and 24, each adding both its ends to that sub-row's list, and spans that include
// their end sub-column.
TEST(CoverageMask, EdgesOnSubRows) {
    ZPtr m = Mask(8, 8, 1.0f);
    const Vec2 square[4] = {{-0.375, -0.375}, {0.625, -0.375}, {0.625, 0.625}, {-0.375, 0.625}};
    SubtractSplineFromZMask(square, 4, 1.0, m.get());
    const std::vector<float> full(8, 1.0f);
    const std::vector<float> inside = {1, 1, 0, 0, 0, 0, 0.75f, 1};
    const std::vector<float> last = {1, 1, 15.0f / 16, 1, 1, 1, 1, 1};  // sub-row 24 holds 8, 8, 24
    const std::vector<std::vector<float>> want = {full, full, inside, inside, inside, inside, last, full};
    for (int y = 0; y < 8; ++y) EXPECT_EQ(Row(*m, y), want[size_t(y)]) << y;

    // A horizontal edge between sub-rows adds nothing: a degenerate sliver leaves the mask.
    ZPtr n = Mask(8, 8, 1.0f);
    const Vec2 sliver[3] = {{-0.5, 0.01}, {0.5, 0.01}, {0.0, 0.01}};
    SubtractSplineFromZMask(sliver, 3, 1.0, n.get());
    for (int y = 0; y < 8; ++y) EXPECT_EQ(Row(*n, y), full) << y;
}

TEST(CoverageMask, HostilePositionsClip) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<Vec2>> polys = {
        {{nan, 0}, {0.5, 0.5}, {0, 0.5}},
        {{0, nan}, {0.5, 0.5}, {0, 0.5}},
        {{-1e300, -1e300}, {1e300, -1e300}, {1e300, 1e300}, {-1e300, 1e300}},
        {{-inf, 0}, {inf, 0.5}, {0, inf}},
        {{0.2, 0.2}, {1e300, 0.4}, {0.2, 0.6}},
    };
    for (size_t i = 0; i < polys.size(); ++i) {
        ZPtr m = Mask(6, 5, 0.0f);
        SubtractSplineFromZMask(polys[i].data(), int(polys[i].size()), 1.0, m.get());
        ZPtr q = Mask(6, 5, 0.0f);
        const PlanarQuad quad{{{-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}}};
        RasterizeQuadSplineMask(1.0, polys[i].data(), nullptr, int(polys[i].size()), 0.0, quad, false, q.get());
        for (int y = 0; y < 5; ++y)
            for (float v : Row(*q, y)) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << i;
    }
    // A huge square covers the whole mask.
    ZPtr big = Mask(6, 5, 0.0f);
    MaskBox box = kEmptyMaskBox;
    Rasterize({-1e300, -1e300, 1e300, 1e300}, 1.0, *big, &box);
    EXPECT_EQ(Row(*big, 2), std::vector<float>(6, 1.0f));
    EXPECT_EQ(box.maxX, 5);
}

// The unit square of the quad onto the picture: the quad's half of a 16 x 8 picture, cut out
// with an origin.
TEST(CoverageMask, QuadSplineIntoCutOut) {
    ZPtr m = Mask(6, 4, 0.0f);
    m->sourceWidth = 16;
    m->sourceHeight = 8;
    m->originX = 2;
    m->originY = 1;
    // Quad over picture pixels x 3.5 .. 7.5, y 1.5 .. 3.5 (normalised edges).
    const auto nx = [](double px) { return (px + 0.5) * 2 / 16 - 1; };
    const auto ny = [](double py) { return (py + 0.5) * 2 / 8 - 1; };
    const PlanarQuad q{{{nx(3.5), ny(1.5), 1}, {nx(7.5), ny(1.5), 1}, {nx(3.5), ny(3.5), 1}, {nx(7.5), ny(3.5), 1}}};
    const Vec2 unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const uint8_t corners[4] = {1, 1, 1, 1};
    RasterizeQuadSplineMask(2.0, unit, corners, 4, 0.0, q, false, m.get());
    // Sub-columns 6 .. 22 and sub-rows 2 .. 10; the horizontal edges lie on sub-rows 2 and 10,
    // whose lists hold 6, 22, 22 and 6, 6, 22.
    EXPECT_EQ(Row(*m, 0), (std::vector<float>{0, 0.25f, 0.5f, 0.5f, 0.5f, 0.375f}));
    EXPECT_EQ(Row(*m, 1), (std::vector<float>{0, 0.5f, 1, 1, 1, 0.75f}));
    EXPECT_EQ(Row(*m, 2), (std::vector<float>{0, 5.0f / 16, 0.5f, 0.5f, 0.5f, 0.375f}));
    EXPECT_EQ(Row(*m, 3), std::vector<float>(6, 0.0f));
}

struct LeftOf : scene::IRotoLayer {
    double limit;
    explicit LeftOf(double l) : limit(l) {}
    bool Contains(Vec2 p) const override { return p.x < limit; }
};

TEST(CoverageMask, RotoCarvingAtPixelCorners) {
    // Columns with a top-left corner x = ((j + 2) * 2 / 16 - 1) * 2 below 0: j < 6.
    ZPtr m = Mask(10, 3, 1.0f);
    m->sourceWidth = 16;
    m->sourceHeight = 8;
    m->originX = 2;
    CarveRotoLayer(LeftOf(0.0), 2.0, m.get());
    for (int y = 0; y < 3; ++y) EXPECT_EQ(Row(*m, y), (std::vector<float>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1})) << y;

    // A real layer covering the whole picture zeroes everything.
    const Vec2 pts[4] = {{-9, -9}, {9, -9}, {9, 9}, {-9, 9}};
    const uint8_t corners[4] = {1, 1, 1, 1};
    scene::Spline all(4, pts, corners, 0.001);
    ZPtr n = Mask(10, 3, 0.7f);
    n->sourceWidth = 16;
    n->sourceHeight = 8;
    CarveRotoLayer(all, 2.0, n.get());
    for (int y = 0; y < 3; ++y) EXPECT_EQ(Row(*n, y), std::vector<float>(10, 0.0f));
}

TEST(CoverageMask, WorkersWriteTheSameMask) {
    const Vec2 p[6] = {{0.1, 0.05}, {0.8, 0.2}, {0.95, 0.7}, {0.5, 0.55}, {0.3, 0.95}, {0.02, 0.6}};
    const uint8_t corners[6] = {0, 1, 0, 0, 1, 0};
    ZPtr a = Mask(93, 61, 0.0f);
    MaskBox ba = kEmptyMaskBox;
    RasterizeSplineMask(p, corners, 6, 93.0 / 61.0, 0.0, a.get(), &ba);
    ParallelServer::Start(4);
    ZPtr b = Mask(93, 61, 0.0f);
    MaskBox bb = kEmptyMaskBox;
    RasterizeSplineMask(p, corners, 6, 93.0 / 61.0, 0.0, b.get(), &bb);
    for (int y = 0; y < 61; ++y) ASSERT_EQ(Row(*a, y), Row(*b, y)) << y;
    EXPECT_EQ(ba.minX, bb.minX);
    EXPECT_EQ(ba.maxY, bb.maxY);
    EXPECT_GT(Row(*a, 30)[40], 0.99f);
}

}  // namespace
