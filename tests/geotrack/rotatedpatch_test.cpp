/*
 * Samples a 16 by 16 patch out of a planar float image along a given axis vector and compares each
 * result with the affine formula that filled the source. Source and destination are both Planes;
 * the centre is given in frame coordinates and the source's origin is taken off it. Return 0 means
 * the patch was written, 1 that it was refused.
 */
#include "geotrack/rotatedpatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A planar float image whose channel k holds (k + 1) (3 x + 5 y) + 7 k: affine, so bilinear
// sampling reproduces it exactly between pixels.
struct Planes {
    std::vector<float> data;
    ZImage z;
    Planes(int w, int h, int channels, int originX = 0, int originY = 0) {
        z.width = w;
        z.height = h;
        z.channels = channels;
        // Widths round up to a multiple of four: 37 would give 40, while 16, 40 and 64 stay.
        z.paddedWidth = (w + 3) & ~3;
        z.rowStride = z.paddedWidth * channels;
        z.originX = originX;
        z.originY = originY;
        data.assign(size_t(z.rowStride) * size_t(h), 0.0f);
        // z borrows the vector's storage, so data must not be resized, and a copied Planes would
        // still point at the original's pixels.
        z.data = data.data();
        for (int y = 0; y < h; ++y)
            for (int k = 0; k < channels; ++k)
                for (int x = 0; x < w; ++x)
                    data[size_t(y * z.rowStride + k * z.paddedWidth + x)] = float((k + 1) * (3 * x + 5 * y) + 7 * k);
    }
    static double Value(double x, double y, int k) { return (k + 1) * (3 * x + 5 * y) + 7 * k; }
    float At(int j, int i, int k = 0) const { return z.data[i * z.rowStride + k * z.paddedWidth + j]; }
};

TEST(RotatedPatch, UnitAxesSampleTheGridAroundTheCentre) {
    Planes src(64, 48, 1, 100, 200);
    Planes patch(16, 16, 1);
    // Centre (130.25, 220.5) in the frame is (30.25, 20.5) in the source.
    ASSERT_EQ(SampleZImagePatch16Rotated(130.25, 220.5, 1.0, 0.0, src.z, patch.z), 0);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            EXPECT_NEAR(patch.At(j, i), Planes::Value(30.25 - 7.5 + j, 20.5 - 7.5 + i, 0), 2e-4) << j << "," << i;

    // A quarter turn: pixel (j, i) samples (X + 7.5 - i, Y - 7.5 + j).
    ASSERT_EQ(SampleZImagePatch16Rotated(130.25, 220.5, 0.0, 1.0, src.z, patch.z), 0);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            EXPECT_NEAR(patch.At(j, i), Planes::Value(30.25 + 7.5 - i, 20.5 - 7.5 + j, 0), 2e-4) << j << "," << i;
}

TEST(RotatedPatch, CentresWithin12PixelsOfAnEdgeAreRefused) {
    Planes src(40, 40, 1);
    Planes patch(16, 16, 1);
    const float untouched = patch.At(0, 0);
    struct Case {
        double x, y;
        int result;
    };
    // With 40 pixels a side, the rounded centre must lie in 12 to 27.
    const Case cases[] = {{11.0, 20.0, 1}, {12.0, 20.0, 0}, {27.0, 20.0, 0},
                          {28.0, 20.0, 1}, {20.0, 11.4, 1}, {20.0, 11.5, 0},  // 11.5 rounds to 12
                          {20.0, 27.5, 1},                                    // 27.5 rounds to 28
                          {1e300, 20.0, 1}};
    for (const Case& k : cases) {
        // An accepted case overwrites this pixel, centre (12, 20) with 3 * 4.5 + 5 * 12.5 = 76, so
        // it is reset before the next refusal is checked.
        patch.data[0] = untouched;
        EXPECT_EQ(SampleZImagePatch16Rotated(k.x, k.y, 1.0, 0.0, src.z, patch.z), k.result) << k.x << "," << k.y;
        if (k.result) {
            EXPECT_EQ(patch.At(0, 0), untouched);
        }
    }
    // Axes long enough to leave the image are refused too.
    EXPECT_EQ(SampleZImagePatch16Rotated(20.0, 20.0, 3.0, 0.0, src.z, patch.z), 1);
}

TEST(RotatedPatch, APatchSamplesAsManyChannelsAsItHas) {
    Planes src(40, 40, 3);
    Planes two(16, 16, 2);
    ASSERT_EQ(SampleZImagePatch16Rotated(20.0, 21.0, 0.6, 0.8, src.z, two.z), 0);
    // Pixel (0, 0) lies 7.5 steps back along both axes, here at (21.5, 10.5).
    const double x0 = 20.0 + 7.5 * (0.8 - 0.6), y0 = 21.0 - 7.5 * (0.6 + 0.8);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 16; i += 5)
            for (int j = 0; j < 16; j += 3)
                EXPECT_NEAR(two.At(j, i, k), Planes::Value(x0 + j * 0.6 - i * 0.8, y0 + j * 0.8 + i * 0.6, k), 5e-4);
    // Three source channels cannot fill four.
    Planes four(16, 16, 4);
    EXPECT_EQ(SampleZImagePatch16Rotated(20.0, 21.0, 1.0, 0.0, src.z, four.z), 1);
}

}  // namespace
