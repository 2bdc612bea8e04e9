// Quad mapping, its inverse and pattern size, and the warp of a picture over a quad: the
// corners of a 2 x 2 pattern, the whole picture, empty spans, hostile sizes and the warp on
// the task server against the inline one.

#include "planar/zpwarp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "image/zimage.h"
#include "planar/planarquad.h"

namespace {

using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;

// Corners are given in the order (0,0), (1,0), (0,1), (1,1) of the unit square, each as x, y and a
// perspective factor. Values left out stay 0 from the q{} initialiser. Nothing checks the counts,
// so more than four corners or three values in a corner would write past the arrays.
PlanarQuad Quad(std::initializer_list<std::initializer_list<double>> corners) {
    PlanarQuad q{};
    int k = 0;
    for (auto c : corners) {
        int j = 0;
        for (double v : c) q.c[k][j++] = v;
        ++k;
    }
    return q;
}

TEST(PlanarQuad, MapCornersAndInverse) {
    const PlanarQuad q = Quad({{-0.6, -0.5, 1}, {0.4, -0.55, 1.2}, {-0.5, 0.3, 0.9}, {0.6, 0.45, 1.1}});
    for (bool persp : {false, true}) {
        QuadPoint p = QuadMap(0, 0, q, persp);
        // Without perspective the third value is ignored, so the last corner maps to x = 0.6; with
        // it the divisor is 1.1, giving about 0.5455. The first corner's factor is 1, so both
        // modes agree there.
        const double z0 = persp ? 1.0 : 1.0, z3 = persp ? 1.1 : 1.0;
        EXPECT_DOUBLE_EQ(p.x, -0.6 / z0);
        p = QuadMap(1, 1, q, persp);
        EXPECT_DOUBLE_EQ(p.x, 0.6 / z3);
        EXPECT_DOUBLE_EQ(p.y, 0.45 / z3);
        // An interior point with unequal coordinates, so that an inverse that swapped the two axes
        // would fail.
        const QuadPoint m = QuadMap(0.3, 0.7, q, persp);
        const QuadPoint inv = QuadInverse(m.x, m.y, q, persp);
        EXPECT_NEAR(inv.x, 0.3, 1e-9) << persp;
        EXPECT_NEAR(inv.y, 0.7, 1e-9) << persp;
    }
    // A corner factor of 0 cannot be divided by; the perspective map yields (0, 0) instead of an
    // infinity or NaN.
    PlanarQuad flat = q;
    flat.c[0][2] = 0;
    const QuadPoint z = QuadMap(0, 0, flat, true);
    EXPECT_EQ(z.x, 0.0);
    EXPECT_EQ(z.y, 0.0);
    // The same zero factor has a different outcome in each helper: HomogToPoint leaves x undivided
    // at 4, while QuadCornerToPixel falls back to the normalised origin, (0 + 1) * 640 / 2 - 0.5 =
    // 319.5.
    const double h[3] = {4, -2, 0};
    EXPECT_EQ(HomogToPoint(h, true).x, 4.0);
    const QuadPoint cp = QuadCornerToPixel(640, 480, h, true);  // factor 0: the centre
    EXPECT_EQ(cp.x, 319.5);
    EXPECT_EQ(cp.y, 239.5);
}

TEST(PlanarQuad, PatternSize) {
    // The quad covers half the frame each way, so 640 x 480 gives spans of 320 and 240 pixels, and
    // one more sample than the span makes 321 x 241. Scale 0.5 halves the spans before the 1 is
    // added: 161 x 121.
    const PlanarQuad q = Quad({{-0.5, -0.5, 1}, {0.5, -0.5, 1}, {-0.5, 0.5, 1}, {0.5, 0.5, 1}});
    struct Case {
        double w, h, aspect, scale, columns, rows;
    };
    const Case cases[] = {
        {640, 480, 640.0 / 480, 1.0, 321, 241}, {640, 480, 640.0 / 480, 0.5, 161, 121},
        {640, 480, 1.0, 1.0, 241, 241},  // width becomes rint(480 x 1)
        {640, 480, 2.0, 1.0, 481, 241},  // width becomes rint(480 x 2)
        {640, 480, 0.5, 1.0, 321, 641},  // height becomes rint(640 / 0.5)
    };
    for (const Case& c : cases) {
        const PatternSize s = QuadPatternSize(c.w, c.h, c.aspect, q, false, c.scale);
        EXPECT_EQ(s.columns, c.columns) << c.aspect << " " << c.scale;
        EXPECT_EQ(s.rows, c.rows) << c.aspect << " " << c.scale;
        EXPECT_TRUE(PatternSizeUsable(s));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN and 1e300 have no usable pixel size. 200.0 is finite, but puts corner 1 about 200.5 *
    // 320 = 64160 pixels from corner 0, which must also be refused.
    for (double bad : {nan, 1e300, 200.0}) {
        PlanarQuad b = q;
        b.c[1][0] = bad;
        EXPECT_FALSE(PatternSizeUsable(QuadPatternSize(640, 480, 640.0 / 480, b, false, 1.0))) << bad;
    }
}

// An affine picture c = 3 px + 5 py, which bilinear sampling reproduces exactly.
ZPtr Affine(int w, int h, int channels) {
    ZPtr z(new ZImage(w, h, channels));
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < channels; ++k)
            for (int x = 0; x < z->paddedWidth; ++x)
                z->data[size_t(y) * z->rowStride + size_t(k) * z->paddedWidth + x] = float(3 * x + 5 * y + 100 * k);
    z->sourceWidth = w;
    z->sourceHeight = h;
    z->whiteLevel = 255.0f;
    z->maxValue = 255.0f;
    return z;
}

// Pixel centres sit at whole numbers, so the frame's edges -0.5 and size - 0.5 become -1 and 1.
// For size 64, pixel 10 becomes 10.5 * 2 / 64 - 1 = -0.671875.
double ToNorm(double p, double size) { return (p + 0.5) * 2.0 / size - 1.0; }

TEST(ZPWarp, TwoByTwoSamplesTheCorners) {
    ZPtr src = Affine(64, 48, 1);
    std::unique_ptr<ZSampler> s(src->NewSampler());
    const double px[4][2] = {{10, 8}, {50, 6}, {12, 40}, {52, 44}};
    PlanarQuad q{};
    for (int k = 0; k < 4; ++k) q.c[k][0] = ToNorm(px[k][0], 64), q.c[k][1] = ToNorm(px[k][1], 48), q.c[k][2] = 1;
    ZPtr pat(ZPWarp(nullptr, *s, q, false, 2, 2, {0, 0, 1, 1}));
    ASSERT_TRUE(pat);
    // The single source plane has no weight, so the warp puts a weight plane in front of it: plane
    // 0 weight, plane 1 colour.
    EXPECT_EQ(pat->channels, 2);
    EXPECT_EQ(pat->whiteLevel, 255.0f);
    const int order[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int k = 0; k < 4; ++k) {
        const int x = order[k][0], y = order[k][1];
        EXPECT_EQ(pat->data[y * pat->rowStride + x], 1.0f) << k;
        // Corner 0 lies on source pixel (10, 8), so its colour is 3 * 10 + 5 * 8 = 70.
        EXPECT_NEAR(pat->data[y * pat->rowStride + pat->paddedWidth + x], 3 * px[k][0] + 5 * px[k][1], 1e-3) << k;
    }
}

TEST(ZPWarp, WholePictureAndEmptySpans) {
    ZPtr src = Affine(40, 30, 3);
    std::unique_ptr<ZSampler> s(src->NewSampler());
    // The quad is the whole frame edge to edge, so 40 columns spread over source x from -0.5 to
    // 39.5 at a spacing of 40/39, not one per pixel.
    const PlanarQuad q = Quad({{-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}});
    ZPtr pat(ZPWarp(nullptr, *s, q, false, 40, 30, {0, 0, 39, 29}));
    ASSERT_EQ(pat->channels, 4);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // Below column 0 the sampler extrapolates; past the last column it holds the edge.
            const double sx = std::min(x * 40.0 / 39 - 0.5, 39.0), sy = std::min(y * 30.0 / 29 - 0.5, 29.0);
            const float* row = pat->data + y * pat->rowStride;
            // Plane 2 is the second colour plane, since plane 0 holds the weight; hence the offset
            // of 100.
            EXPECT_NEAR(row[2 * pat->paddedWidth + x], 3 * sx + 5 * sy + 100, 1e-3) << x << "," << y;
        }
    // Column 0 samples x = -0.5, inside by truncation toward zero.
    EXPECT_EQ(pat->data[0], 1.0f);

    ZPtr dst(new ZImage(8, 8, 4));
    // The marker value fills every plane and the padding, so the count below notices a write
    // anywhere in the picture.
    std::fill_n(dst->data, dst->rowStride * 8, -7.0f);
    // Rectangle bounds are inclusive, yet ZPWarp treats x0 == x1 or y0 == y1 as empty and leaves
    // the destination untouched.
    for (ImgRect r : {ImgRect{3, 0, 3, 7}, ImgRect{0, 5, 7, 5}}) {
        ZPWarp(dst.get(), *s, q, false, 8, 8, r);
        EXPECT_EQ(std::count(dst->data, dst->data + dst->rowStride * 8, -7.0f), dst->rowStride * 8);
    }
    ZPWarpSerial(dst.get(), *s, q, false, 8, 8, {3, 0, 3, 7});  // the serial form fills one column
    EXPECT_NE(dst->data[dst->paddedWidth + 3], -7.0f);
}

// A 1-pixel quad, a quad reaching far outside and NaN corners: the warp stays inside its
// pattern and marks outside samples with weight 0.
TEST(ZPWarp, HostileQuads) {
    ZPtr src = Affine(16, 16, 1);
    std::unique_ptr<ZSampler> s(src->NewSampler());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first quad spans only 0.01 * 16 / 2 = 0.08 of a source pixel; the second overflows the
    // int range once scaled to pixels.
    const PlanarQuad quads[] = {Quad({{0, 0, 1}, {0.01, 0, 1}, {0, 0.01, 1}, {0.01, 0.01, 1}}),
                                Quad({{-1e30, -1e30, 1}, {1e30, -1e30, 1}, {-1e30, 1e30, 1}, {1e30, 1e30, 1}}),
                                Quad({{nan, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}})};
    for (const PlanarQuad& q : quads)
        for (bool persp : {false, true}) {
            ZPtr pat(ZPWarp(nullptr, *s, q, persp, 5, 5, {0, 0, 4, 4}));
            ASSERT_TRUE(pat);
        }
    ZPtr far(ZPWarp(nullptr, *s, quads[1], false, 5, 5, {0, 0, 4, 4}));
    EXPECT_EQ(far->data[0], 0.0f);
    // With a single row and column there is no second sample, so a spacing of 1 / (columns - 1)
    // has no value.
    ZPtr one(ZPWarp(nullptr, *s, quads[0], false, 1, 1, {0, 0, 0, 0}));
    ASSERT_TRUE(one);
}

TEST(ZPWarp, ParallelEqualsSerial) {
    ZPtr src = Affine(300, 200, 3);
    // Only plane 0 gets the texture; the other two keep the affine ramp.
    for (int y = 0; y < 200; ++y)  // some texture
        for (int x = 0; x < 300; ++x) src->data[size_t(y) * src->rowStride + x] = float((x * 37 + y * 11) % 101);
    std::unique_ptr<ZSampler> s(src->NewSampler());
    const PlanarQuad q = Quad({{-0.6, -0.5, 1}, {0.4, -0.55, 1.2}, {-0.5, 0.3, 0.9}, {0.6, 0.45, 1.1}});
    // The serial result is the reference, warped over the same rectangle as the one made after the
    // workers start.
    ZPtr a(ZPWarpSerial(nullptr, *s, q, true, 150, 97, {0, 0, 149, 96}));
    ParallelServer::Start(4);
    ZPtr b(ZPWarp(nullptr, *s, q, true, 150, 97, {0, 0, 149, 96}));
    // The filled columns of every plane (padding past the last block is not written).
    for (int y = 0; y < 97; ++y)
        for (int k = 0; k < 4; ++k) {
            const float* ra = a->data + size_t(y) * a->rowStride + size_t(k) * a->paddedWidth;
            const float* rb = b->data + size_t(y) * b->rowStride + size_t(k) * b->paddedWidth;
            // Equality is exact, with no tolerance: dividing the work among workers must not
            // change a sample.
            ASSERT_EQ(std::vector<float>(ra, ra + 150), std::vector<float>(rb, rb + 150)) << y << " plane " << k;
        }
}

}  // namespace
