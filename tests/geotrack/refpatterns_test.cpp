/*
 * Compares the image term computed by the FOM task with a slow scalar version of the same formula.
 * The test builds a random image and one tracked node with a random 16 x 16 pattern per point,
 * runs the task over the node's points into a term block, then compares each value and weight with
 * the scalar result. Two extra points past the table, one without a valid projection and one
 * without a pattern, must end as zero terms. The whole run is done for one and three channels.
 */
#include "geotrack/refpatterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "geotrack/jeovarmet.h"
#include "geotrack/vorltrack.h"
#include "tests/support/trackerscene.h"

namespace {

constexpr int kW = 60, kH = 44, kOriginX = 4, kOriginY = 2;

// The term as written out: the corner truncated toward zero, weights in double stored as
// floats, single-precision samples and products, one double sum in pixel order.
bool ReferenceTerm(double x, double y, const ZImage& image, const ZImage& pattern, double& value) {
    const double cx = x - 7.5, cy = y - 7.5;
    // Tested before the casts below, because converting a double outside int's range is undefined;
    // x = 1e12 takes this exit.
    if (std::fabs(cx) > 1e9 || std::fabs(cy) > 1e9) return false;
    const int xi = int(std::trunc(cx)), yi = int(std::trunc(cy));
    const double fx = cx - xi, fy = cy - yi;
    const int sx = xi - image.originX, sy = yi - image.originY;
    // A 16 x 16 block needs 17 rows and columns because each sample also reads its right and lower
    // neighbours. For x = 55.49 the corner is 47, sx is 43 and 43 + 17 = 60 just fits; x = 55.5
    // gives 44 and is rejected.
    if (sx < 0 || sy < 0 || sx + 17 > image.width || sy + 17 > image.height) return false;
    // Bilinear weights that add up to 1: the point (30.75, 20.25) has fx 0.25 and fy 0.75, giving
    // 0.1875, 0.0625, 0.5625 and 0.1875.
    const float w00 = float((1 - fy) * (1 - fx)), w01 = float((1 - fy) * fx);
    const float w10 = float(fy * (1 - fx)), w11 = float(fy * fx);
    const ZImage& window = CosineWindow();
    double sum = 0.0;
    for (int r = 0; r < 16; ++r)
        for (int ch = 0; ch < image.channels; ++ch)
            for (int c = 0; c < 16; ++c) {
                // Channels lie side by side within a row, so the next channel is paddedWidth
                // further on and the next row rowStride further on.
                const float* s = image.data + (sy + r) * image.rowStride + ch * image.paddedWidth + sx + c;
                const float sample = w00 * s[0] + w01 * s[1] + w10 * s[image.rowStride] + w11 * s[image.rowStride + 1];
                const float p = pattern.data[r * pattern.rowStride + ch * pattern.paddedWidth + c];
                sum += std::fabs((p - sample) * window.data[r * window.rowStride + c]);
            }
    value = sum * CosineWindowNorm() / image.whiteLevel;
    return true;
}

struct RefPatternsTest : trackerscene::TrackerSceneTest {};

// The image term against the plain reference: sub-pixel offsets, the first and last corners
// whose 17 x 17 block fits the cropped image, and those one pixel further out.
TEST_F(RefPatternsTest, TheImageTermMatchesAPlainSumAtEdgesAndSubPixelOffsets) {
    struct Point {
        double x, y;
        bool inside;
    };
    // Corners at global x 4 .. 47 and y 2 .. 29 keep the block inside (origin 4, 2).
    const Point points[] = {
        {30.5, 20.5, true},    {30.75, 20.25, true}, {31.0, 19.9, true},  {33.499, 21.001, true},
        {11.5, 9.5, true},     {11.5, 9.3, false},   {11.4, 15.0, false}, {54.5, 36.5, true},
        {55.49, 37.49, true},  {55.5, 20.0, false},  {30.0, 37.5, false}, {11.75, 37.25, true},
        {54.999, 9.999, true}, {-20.0, 12.0, false}, {1e12, 12.0, false}, {22.125, 28.875, true},
    };
    const int n = int(std::size(points));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 2.0f);
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        std::unique_ptr<ZImage, ZImageDelete> image(new ZImage(kW, kH, channels));
        image->originX = kOriginX, image->originY = kOriginY;
        image->whiteLevel = 2.0f;
        for (int64_t k = 0; k < int64_t(kH) * image->rowStride; ++k) image->data[k] = u(rng);

        std::unique_ptr<VorlTrack> root;
        VorlTrack* node = BuildVorlTrack(scene, NewObject(), root);
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(node->projections.Resize(n + 2));
        node->pointCount = n + 2;
        node->patterns = std::make_unique<JeoPatternSet>(size_t(n + 2));
        uint64_t valid;
        // All bits set marks a projection as valid. As a double this is a NaN, so it is copied as
        // bytes and must not be tested by comparing values.
        std::memset(&valid, 0xFF, sizeof valid);
        for (int i = 0; i < n + 2; ++i) {
            node->projections.x()[i] = i < n ? points[i].x : 30.5;
            node->projections.y()[i] = i < n ? points[i].y : 20.5;
            std::memcpy(&node->projections.z()[i], &valid, sizeof valid);
            if (i == n + 1) continue;  // no pattern
            auto& p = (*node->patterns)[size_t(i)];
            p.reset(new ZImage(16, 16, channels));
            for (int k = 0; k < 16 * p->rowStride; ++k) p->data[k] = u(rng);
        }
        node->projections.z()[n] = 0.0;  // not a valid projection

        JeoTermBlock block(n + 2);
        JeoComputeFOMTask task(channels);
        task.Setup(*node, block, *image);
        task.Run(0, n + 2, 0);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            double expected = 0.0;
            ASSERT_EQ(ReferenceTerm(points[i].x, points[i].y, *image, *(*node->patterns)[size_t(i)], expected),
                      points[i].inside);
            // Outside the image expected stays 0, so the tolerance is 0 too and the value must be
            // exactly zero. Inside, 1e-12 is far finer than float precision, so the task has to
            // round its samples and products as the reference does.
            EXPECT_NEAR(block.Value(i), expected, 1e-12 * expected);
            EXPECT_EQ(block.Weight(i), points[i].inside ? 1.0 : 0.0);
            if (points[i].inside) {
                EXPECT_GT(expected, 0.0);
            }
        }
        for (int i : {n, n + 1}) {
            EXPECT_EQ(block.Value(i), 0.0);
            EXPECT_EQ(block.Weight(i), 0.0);
        }
        // Six table points lie outside the image, yet the count is 1: a point off the image is not
        // in itself a failure.
        EXPECT_EQ(task.failed.load(), 1);
    }
}

}  // namespace
