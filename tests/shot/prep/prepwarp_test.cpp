// The preprocessor warp's geometry: sizes, pixel maps, rectangles, point maps and their
// round trips, and settings that leave nothing to map.

#include "shot/prep/prepwarp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "lens/calibrationlist.h"
#include "platform/cpufeatures.h"
#include "shot/sources/frameprepsettings.h"
#include "tests/support/forcedavx2.h"

namespace {

// NaN compares false with everything, so a range check written to catch values that are too small
// or too large lets it through. The tests below put it into settings to see that it is still
// turned away.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Neutral settings for a frame of square pixels w x h.
FramePrepSettings Neutral(int w, int h) {
    FramePrepSettings s;
    // Converting w to double before dividing keeps the fraction: 960 / 540 in integers would give
    // 1 instead of 1.78, and the pixels would no longer be square.
    s.inputAspect = s.outputAspect = double(w) / h;
    return s;
}

// The calibration list lives for exactly one test: it is created before the body calls Setup and
// destroyed after it, so no test inherits entries from another.
struct PrepWarpTest : ::testing::Test {
    void SetUp() override { CaliList::Create(); }
    void TearDown() override { CaliList::Destroy(); }
};

TEST_F(PrepWarpTest, NeutralSettingsFoldIntoAnIdentity) {
    const FramePrepSettings s = Neutral(200, 100);
    PrepWarp w;
    w.Setup(s, 0, 200, 100, 0);
    EXPECT_EQ(w.lensIdentity, 1);
    EXPECT_EQ(w.folded, 1);
    EXPECT_EQ(w.needsWarp, 0);
    EXPECT_EQ(w.Wo, 200);
    EXPECT_EQ(w.paddedW, 200);
    EXPECT_EQ(w.Ho, 100);
    ASSERT_EQ(w.ComputeRegions(), 0);
    // Rectangles are stored as x0, y0, x1, y1 with the end excluded, so a whole 200 x 100 frame
    // reads 0, 0, 200, 100.
    EXPECT_EQ((std::vector<int>(w.regionRect, w.regionRect + 4)), (std::vector<int>{0, 0, 200, 100}));
    EXPECT_EQ((std::vector<int>(w.sourceRect, w.sourceRect + 4)), (std::vector<int>{0, 0, 200, 100}));
    for (int y : {0, 37, 99})
        for (int x : {0, 101, 199}) {
            double p[2];
            ASSERT_EQ(w.MapOutputPixel(x, y, p), 1);
            EXPECT_NEAR(p[0], x, 1e-9);
            EXPECT_NEAR(p[1], y, 1e-9);
        }
    // Flags 0 pass the point through no step.
    const double in[2] = {0.3, -0.7};
    double out[2];
    EXPECT_EQ(w.MapPoint(0, in, out), 1);
    // Exact comparison is intended: with no step selected, the values may not pass through
    // arithmetic that rounds.
    EXPECT_EQ(out[0], 0.3);
    EXPECT_EQ(out[1], -0.7);
    // Normalised coordinates run from -1 to 1 between the outer edges of the frame, not between
    // pixel centres. The centre of pixel 0 is half a pixel in, so x is 0.5 / 200 * 2 - 1 = 1 / 200
    // - 1.
    const double px[2] = {0, 0};
    ASSERT_EQ(w.OutputPixelToPadded(px, out), 1);
    EXPECT_NEAR(out[0], 1.0 / 200 - 1, 1e-12);
    EXPECT_NEAR(out[1], 1.0 / 100 - 1, 1e-12);
}

TEST_F(PrepWarpTest, PaddingMapsThePaddedEdgeOutsideTheSource) {
    FramePrepSettings s = Neutral(1000, 500);
    // Pads are fractions of the source size, in the order left, top, right, bottom. Here 0.1 *
    // 1000 gives 100 columns on the left and 0.02 * 1000 gives 20 on the right, so the padded
    // width is 1000 + 100 + 20 = 1120.
    s.padding[0] = 0.1;
    s.padding[2] = 0.02;
    s.padding[1] = -0.3;  // clamped to 0
    PrepWarp w;
    w.Setup(s, 0, 1000, 500, 0);
    EXPECT_EQ(w.pixelPads[0], 100);
    EXPECT_EQ(w.pixelPads[2], 20);
    EXPECT_EQ(w.pixelPads[1], 0);
    EXPECT_EQ(w.paddedW, 1120);
    const double edge[2] = {-1, 0};
    double n[2];
    ASSERT_EQ(w.MapPoint(PrepWarp::kToSource | PrepWarp::kPadding, edge, n), 1);
    // The padded edge comes back as -1.2 in source coordinates, and (-1.2 + 1) * 0.5 * 1000 - 0.5
    // = -100.5. That is the outer edge of column -100, half a pixel beyond its centre.
    EXPECT_NEAR((n[0] + 1) * 0.5 * 1000 - 0.5, -100.5, 1e-9);
    // sx and ox do the same in one step, from padded normalised x straight to a source pixel: half
    // the padded width is 560 and the offset 459.5, so -560 + 459.5 = -100.5. They must agree with
    // the MapPoint route.
    EXPECT_NEAR(w.sx * -1 + w.ox, -100.5, 1e-9);
}

TEST_F(PrepWarpTest, DownsampleAndRegionRectangles) {
    // The factor is listed apart from the requested downsample because the request flags can
    // override it.
    struct Case {
        int downsample, flags;
        double region[4];
        int factor, Wo, regionRect[4], downsampled[4];
    };
    // A region is a centre offset followed by a size, both relative to the output. In the last
    // case, centre 0 and size 0.5 of 1000 columns give 250 to 750. The source rectangle for it is
    // wider, 248 to 753, which leaves the resampling filter neighbours beyond the region's border.
    const Case cases[] = {
        // Factor 2: the source end becomes (x1 + 3) >> 1 before realignment.
        {2, 0, {0, 0, 1, 1}, 2, 500, {0, 0, 500, 250}, {0, 0, (1000 + 3) >> 1, (500 + 3) >> 1}},
        {4, 0, {0, 0, 1, 1}, 4, 250, {0, 0, 250, 125}, {0, 0, (1000 + 15) >> 2, (500 + 15) >> 2}},
        // Request flag 0x1: factor 1 and the whole output, whatever the region.
        {4, PrepWarp::kFullFrame, {0.5, 0.5, 0.1, 0.1}, 1, 1000, {0, 0, 1000, 500}, {0, 0, 1001, 501}},
        // The middle half in each direction.
        {1, 0, {0, 0, 0.5, 0.5}, 1, 1000, {250, 125, 750, 375}, {248, 123, 753, 378}},
    };
    for (const Case& c : cases) {
        FramePrepSettings s = Neutral(1000, 500);
        s.downsample = c.downsample;
        for (int k = 0; k < 4; ++k) s.region[k] = c.region[k];
        PrepWarp w;
        w.Setup(s, 0, 1000, 500, c.flags);
        EXPECT_EQ(w.factor, c.factor) << c.downsample;
        EXPECT_EQ(w.Wo, c.Wo) << c.downsample;
        ASSERT_EQ(w.ComputeRegions(), 0) << c.downsample;
        EXPECT_EQ((std::vector<int>(w.regionRect, w.regionRect + 4)),
                  (std::vector<int>(c.regionRect, c.regionRect + 4)))
            << c.downsample;
        EXPECT_EQ((std::vector<int>(w.downsampledRect, w.downsampledRect + 4)),
                  (std::vector<int>(c.downsampled, c.downsampled + 4)))
            << c.downsample;
        // Realigned to the factor and kept inside the frame.
        EXPECT_EQ(w.sourceRect[0], w.downsampledRect[0] << w.shift);
        // The rounded-up end can overrun when scaled back: for factor 2, 501 << 1 is 1002, and for
        // factor 4, 253 << 2 is 1012. The end therefore has to be limited to the frame width after
        // realignment.
        EXPECT_LE(w.sourceRect[2], 1000);
    }
}

TEST_F(PrepWarpTest, RedistortSizesFromThePaddedInput) {
    FramePrepSettings s = Neutral(1100, 500);
    // In this mode the input already contains the padding, so the inner size is found by division:
    // 1100 / (1 + 0.05 + 0.05) = 1000. The output aspect of 2.0 is that of the inner 1000 x 500
    // frame.
    s.paddingMode = 1;
    s.padding[0] = s.padding[2] = 0.05;
    s.outputAspect = 2.0;
    PrepWarp w;
    w.Setup(s, 0, 1100, 500, 0);
    EXPECT_EQ(w.redistort, 1);
    EXPECT_EQ(w.W, 1000);
    EXPECT_EQ(w.H, 500);
    // With redistort on, pixelPads holds the inner frame as a rectangle inside the padded input,
    // 50 to 1050 across, and not four pad widths as in the padding test above.
    EXPECT_EQ((std::vector<int>(w.pixelPads, w.pixelPads + 4)), (std::vector<int>{50, 0, 1050, 500}));
    EXPECT_EQ(w.Wo, 1100);
    ASSERT_EQ(w.ComputeRegions(), 0);
    // The whole output: the whole distorted frame.
    EXPECT_EQ((std::vector<int>(w.sourceRect, w.sourceRect + 4)), (std::vector<int>{0, 0, 1000, 500}));
    // A distorted pixel comes from the same place inside the padding.
    double p[2];
    // Distorted pixel 0 is the first column after the left pad of 50, and with a neutral lens
    // nothing else moves it.
    ASSERT_EQ(w.MapDistortedPixel(0, 0, p), 1);
    EXPECT_NEAR(p[0], 50, 1e-9);
    EXPECT_NEAR(p[1], 0, 1e-9);
}

TEST_F(PrepWarpTest, PerspectiveViewOfA360ShotSeesOnlyTheFront) {
    FramePrepSettings s = Neutral(400, 200);
    s.vrFlags = 3;
    // The output size is set apart from the source here: a square 100 x 100 view is cut out of a
    // 400 x 200 panorama. The centres are therefore (400 - 1) / 2 = 199.5 and (100 - 1) / 2 = 49.5
    // across.
    s.outputWidth = 100;
    s.outputHeight = 100;
    s.outputAspect = 1.0;
    PrepWarp w;
    w.Setup(s, 0, 400, 200, 0);
    double p[2];
    // The source centre (longitude 0) is straight ahead; the left edge is behind.
    ASSERT_EQ(w.Map360Inverse(199.5, 99.5, p), 1);
    EXPECT_NEAR(p[0], 49.5, 1e-9);
    EXPECT_NEAR(p[1], 49.5, 1e-9);
    EXPECT_EQ(w.Map360Inverse(0, 99.5, p), 0);
    EXPECT_EQ(w.Map360Inverse(399, 10, p), 0);
    // And back.
    ASSERT_EQ(w.Map360Forward(49.5, 49.5, p), 1);
    EXPECT_NEAR(p[0], 199.5, 1e-9);
    EXPECT_NEAR(p[1], 99.5, 1e-9);
    const double behind[2] = {-0.99, 0};
    // Starting at 5 shows that a failed MapPoint writes zeros itself and does not leave the
    // caller's values in place.
    double out[2] = {5, 5};
    EXPECT_EQ(w.MapPoint(PrepWarp::kView, behind, out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    ASSERT_EQ(w.ComputeRegions(), 0);
    // Although the view sees just the front, the source rectangle is the whole panorama, so code
    // that loads by this rectangle gets every column.
    EXPECT_EQ((std::vector<int>(w.sourceRect, w.sourceRect + 4)), (std::vector<int>{0, 0, 400, 200}));
}

// A quadratic lens, padding, and a view turned, rolled, zoomed and reframed.
FramePrepSettings Turned() {
    FramePrepSettings s = Neutral(960, 540);
    // A non-zero coefficient keeps the lens from being an identity, and so keeps the warp from
    // folding into a single matrix. The round-trip test asserts both before it relies on the long
    // path.
    s.lensCoef1 = -0.02;
    s.warpNeeded = 1;
    s.padding[0] = s.padding[2] = 0.05;
    s.padding[1] = 0.02;
    // This has to be a reference: with a copy, the view settings below would never reach the
    // returned s.
    FieldAdjust& v = s.field[0];
    v.shift[0] = 0.04;
    v.shift[1] = -0.06;
    v.rotation = 0.1;
    v.scale = 1.1;
    // Angles are in radians, so this field of view is about 52 degrees.
    v.angle = 0.9;
    v.listA[1] = 0.02;
    v.listB[0] = -0.01;
    return s;
}

TEST_F(PrepWarpTest, MapPointThereAndBackThroughLensAndView) {
    // Both settings of adjustInWarp are run, since a round trip has to undo the steps in whichever
    // order they were applied.
    for (int order : {0, 1}) {
        FramePrepSettings s = Turned();
        s.adjustInWarp = order;
        PrepWarp w;
        w.Setup(s, 0, 960, 540, 0);
        ASSERT_EQ(w.lensIdentity, 0);
        ASSERT_EQ(w.folded, 0);
        // Adding 0.3 repeatedly builds up rounding error, so whether the last point near 0.9 is
        // visited depends on it. Nothing in the body counts on a number of points.
        for (double y = -0.9; y <= 0.9; y += 0.3)
            for (double x = -0.9; x <= 0.9; x += 0.3) {
                const double p[2] = {x, y};
                double q[2], r[2];
                // The bits in 14 select the steps, and bit 1 in the next call reverses the
                // direction. The first call carries p from source to output and the second brings
                // q back, so r has to land on p again.
                ASSERT_EQ(w.MapPoint(14, p, q), 1) << x << " " << y;
                ASSERT_EQ(w.MapPoint(1 | 14, q, r), 1) << x << " " << y;
                EXPECT_NEAR(r[0], x, 1e-9) << order;
                EXPECT_NEAR(r[1], y, 1e-9) << order;
                // The pixel maps agree with the point maps.
                double o[2], src[2], n[2];
                // A second route to the same answer: source point to normalised output, then to an
                // output pixel, then through MapOutputPixel back to a source pixel. The conversion
                // (n + 1) * 0.5 * size - 0.5 puts n = -1 at -0.5, the outer edge of pixel 0.
                ASSERT_EQ(w.SourceNormToOutputNorm(p, n), 1);
                o[0] = (n[0] + 1) * 0.5 * w.Wo - 0.5;
                o[1] = (n[1] + 1) * 0.5 * w.Ho - 0.5;
                ASSERT_EQ(w.MapOutputPixel(o[0], o[1], src), 1);
                // The tolerance is looser than the 1e-9 above because going to pixels multiplies a
                // normalised error by up to 480.
                EXPECT_NEAR(src[0], (x + 1) * 0.5 * 960 - 0.5, 1e-7);
                EXPECT_NEAR(src[1], (y + 1) * 0.5 * 540 - 0.5, 1e-7);
            }
    }
}

TEST_F(PrepWarpTest, ViewAxisAndFitQueries) {
    FramePrepSettings s = Neutral(300, 200);
    s.field[0].scale = 2.0;
    PrepWarp w;
    w.Setup(s, 0, 300, 200, 0);
    // The cotangent of pi / 8, about 2.414, belongs to a field of view of pi / 4. The test leaves
    // the angle at its default, so a different default would move the expected values.
    const double f = 1 / std::tan(std::numbers::pi / 8);
    double out[2], d1[2], d2[2];
    w.ViewAxis(out, d1, d2);
    EXPECT_NEAR(out[0], 0, 1e-12);
    EXPECT_NEAR(out[1], 0, 1e-12);
    // The zoom of 2 multiplies f, giving about -4.83 here. The vertical value below also takes the
    // aspect 300 / 200 = 1.5, giving about 7.24, because normalised y spans fewer pixels than x.
    EXPECT_NEAR(d1[0], -2 * f, 1e-12);
    EXPECT_NEAR(d1[1], 0, 1e-12);
    EXPECT_NEAR(d2[0], 0, 1e-12);
    EXPECT_NEAR(d2[1], 2 * f * 1.5, 1e-12);
    // Zoom 2: the source border lands at +-2 in the output, the output border at +-0.5 in
    // the source.
    double inner[4], outer[4], zoom;
    w.MeasureFit(inner, outer, &zoom);
    const double want[4] = {-2, -2, 2, 2};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(inner[k], want[k], 1e-9) << k;
        EXPECT_NEAR(outer[k], want[k], 1e-9) << k;
    }
    // The reported zoom is the reciprocal of the view's scale: 1 / 2.
    EXPECT_NEAR(zoom, 0.5, 1e-9);
    double box[4];
    w.OutputBorderBox(box);
    // The box is the output border seen in source coordinates, so it shrinks where the inner
    // border grows: 2 / 4 = 0.5 on each side.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(box[k], want[k] / 4, 1e-9) << k;
}

TEST_F(PrepWarpTest, DegenerateSettingsMapNothing) {
    // Each entry spoils one setting of an otherwise usable view, so a failure points at that
    // setting. The lambdas capture nothing, which is what lets them convert to plain function
    // pointers.
    struct Case {
        const char* name;
        void (*spoil)(FramePrepSettings&);
    };
    // The angle cases sit on both ends of the open range 0 to pi, where the tangent of the
    // half-angle is zero or unbounded. Padding 1e300 is finite, so a test for infinity alone would
    // miss it, yet times 960 it is far beyond an int, and converting such a double is undefined
    // behaviour.
    const Case cases[] = {
        {"fov 0", [](FramePrepSettings& s) { s.field[0].angle = 0; }},
        {"fov pi", [](FramePrepSettings& s) { s.field[0].angle = std::numbers::pi; }},
        {"fov NaN", [](FramePrepSettings& s) { s.field[0].angle = kNaN; }},
        {"zoom 0", [](FramePrepSettings& s) { s.field[0].scale = 0; }},
        {"roll inf", [](FramePrepSettings& s) { s.field[0].rotation = kInf; }},
        {"input aspect 0", [](FramePrepSettings& s) { s.inputAspect = 0; }},
        {"output aspect NaN", [](FramePrepSettings& s) { s.outputAspect = kNaN; }},
        {"lens scale 0", [](FramePrepSettings& s) { s.imageScale = 0; }},
        {"padding 1e300", [](FramePrepSettings& s) { s.padding[0] = 1e300; }},
        {"padding inf", [](FramePrepSettings& s) { s.padding[3] = kInf; }},
    };
    for (const Case& c : cases)
        for (int redistort : {0, 1}) {
            FramePrepSettings s = Turned();
            s.paddingMode = redistort;
            c.spoil(s);
            PrepWarp w;
            w.Setup(s, 0, 960, 540, 0);
            // A result of 1 means there is nothing to produce; 0 means that the rectangles are
            // filled in.
            EXPECT_EQ(w.ComputeRegions(), 1) << c.name;
            const double p[2] = {0.1, 0.2};
            // Starting at 7 makes the first failing call prove that it clears the output.
            double q[2] = {7, 7};
            // Flags 0 is included on purpose: on a usable warp it hands the point through and
            // returns 1, but a degenerate warp has to refuse even that.
            for (int flags : {0, 14, 15}) {
                EXPECT_EQ(w.MapPoint(flags, p, q), 0) << c.name;
                EXPECT_EQ(q[0], 0) << c.name;
            }
            double px[2];
            EXPECT_EQ(w.MapOutputPixel(3, 4, px), 0) << c.name;
            EXPECT_EQ(w.MapDistortedPixel(3, 4, px), 0) << c.name;
            double box[4], out[2], d1[2], d2[2], inner[4], outer[4], zoom;
            w.OutputBorderBox(box);
            w.ViewAxis(out, d1, d2);
            w.MeasureFit(inner, outer, &zoom);
            // These queries return no status, so the values themselves must show the failure: 1e30
            // for a box that holds no point, and zero for the zoom and the axis vectors.
            EXPECT_EQ(box[0], 1e30) << c.name;
            EXPECT_EQ(zoom, 0) << c.name;
            for (double v : {out[0], out[1], d1[0], d1[1], d2[0], d2[1]}) EXPECT_EQ(v, 0) << c.name;
        }
}

TEST_F(PrepWarpTest, RegionsThatProduceNothing) {
    // In order: zero width, a NaN centre, a centre far outside the frame, and a negative width.
    const double regions[][4] = {{0, 0, 0, 0.5}, {kNaN, 0, 1, 1}, {5, 0, 1, 1}, {0, 0, -1, 1}};
    for (const auto& r : regions) {
        FramePrepSettings s = Neutral(100, 100);
        for (int k = 0; k < 4; ++k) s.region[k] = r[k];
        PrepWarp w;
        w.Setup(s, 0, 100, 100, 0);
        EXPECT_EQ(w.ComputeRegions(), 1) << r[0] << " " << r[2];
    }
    // A view turned right round: no border point reaches the source.
    FramePrepSettings s = Neutral(100, 100);
    s.field[0].shift[1] = std::numbers::pi;
    PrepWarp w;
    w.Setup(s, 0, 100, 100, 0);
    EXPECT_EQ(w.ComputeRegions(), 1);
}

// The row map the resampler uses gives MapOutputPixel's bits, with the AVX2 projection and
// without, on spans that leave a tail of one to three pixels and at odd starts; with the lens
// and view, and folded into one matrix; and where part of the row looks behind the view.
TEST_F(PrepWarpTest, ProducedRowsGiveThePixelMapsBits) {
    FramePrepSettings behind = Turned();
    // About 160 degrees, close to the limit of pi but still valid. Together with the large listA
    // entry it makes some pixels of a row look behind the view, which gives rows that mix valid
    // and invalid pixels.
    behind.field[0].angle = 2.8;
    behind.field[0].listA[1] = 1.2;
    const FramePrepSettings cases[] = {Turned(), Neutral(960, 540), behind};
    // Counted over the whole test, so that the final check can prove invalid pixels really
    // occurred; otherwise the comparison of the flags could pass on valid ones alone.
    int invalid = 0;
    for (bool avx2 : {false, true}) {
        forcedavx2::Force(avx2);
        for (const FramePrepSettings& s : cases) {
            PrepWarp w;
            w.Setup(s, 0, 960, 540, 0);
            // A degenerate warp would mark each pixel invalid on both routes, and the comparison
            // would pass without testing any coordinates.
            ASSERT_EQ(w.degenerate, 0);
            for (int y : {0, 7, w.Ho - 1})
                for (int x0 : {0, 3})
                    for (int n : {1, 6, 13, w.Wo - x0}) {
                        // Coordinates are interleaved as x, y for each pixel, hence 2 * n values
                        // against n flags.
                        std::vector<double> xy(size_t(2 * n));
                        std::vector<uint8_t> ok(static_cast<size_t>(n));
                        w.MapProducedRow(y, x0, n, xy.data(), ok.data());
                        invalid += n - int(std::count(ok.begin(), ok.end(), uint8_t(1)));
                        for (int i = 0; i < n; ++i) {
                            double p[2] = {0, 0};
                            const int valid = w.MapOutputPixel(x0 + i, y, p);
                            ASSERT_EQ(ok[size_t(i)], valid) << avx2 << " " << x0 + i << "," << y;
                            if (valid) {
                                // Comparing bytes is stricter than ==, which treats -0 and 0 as
                                // equal. Coordinates are compared for valid pixels alone, since
                                // the flag is what counts elsewhere.
                                ASSERT_EQ(std::memcmp(p, &xy[size_t(2 * i)], sizeof p), 0)
                                    << avx2 << " " << x0 + i << "," << y;
                            }
                        }
                    }
        }
    }
    EXPECT_GT(invalid, 0);
    // The forced setting is global state, so it is undone before another test runs.
    forcedavx2::Restore();
}

}  // namespace
