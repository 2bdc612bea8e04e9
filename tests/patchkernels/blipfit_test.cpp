// Blip peak fitting: accepted peaks with their sub-pixel position, and the rejections.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "patchkernels/blipfit.h"

namespace {

// A 9 x 9 image of f(x, y) around its centre pixel (4, 4), offset to stay positive.
std::vector<uint16_t> Patch(const std::function<double(double, double)>& f) {
    // The samples stay inside 16 bits with room to spare: the steepest case below falls to 30000 -
    // 510 * 16 - 100 * 16 = 20240 at a corner.
    std::vector<uint16_t> image(81);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) image[y * 9 + x] = uint16_t(std::lround(30000 + f(x - 4, y - 4)));
    return image;
}

TEST(BlipFit, PeaksAndRejections) {
    BuildBlipFitMatrix();
    ASSERT_EQ(BlipFitMatrix.rows, 6);
    const double first = BlipFitMatrix.data[0];
    // A second build has to leave the matrix as it was, so a caller may build it again without
    // harm.
    BuildBlipFitMatrix();
    EXPECT_EQ(BlipFitMatrix.data[0], first);

    struct Case {
        const char* name;
        std::function<double(double, double)> f;
        int accepted;
        double dx, dy;
    };
    // The two sharpness cases bracket a limit of 5 between the curvatures: 490 / 100 is accepted,
    // 510 / 100 is not.
    const Case cases[] = {
        {"circular peak off centre",
         [](double x, double y) { return -100 * ((x - 0.25) * (x - 0.25) + (y + 0.5) * (y + 0.5)); }, 1, 0.25, -0.5},
        {"dark circular spot", [](double x, double y) { return 100 * (x * x + y * y); }, 1, 0, 0},
        {"flat", [](double, double) { return 0.0; }, 0, 0, 0},
        {"ridge", [](double x, double) { return -100 * x * x; }, 0, 0, 0},
        {"saddle", [](double x, double y) { return 100 * (x * x - y * y); }, 0, 0, 0},
        {"4.9 times sharper", [](double x, double y) { return -490 * x * x - 100 * y * y; }, 1, 0, 0},
        {"5.1 times sharper", [](double x, double y) { return -510 * x * x - 100 * y * y; }, 0, 0, 0},
        {"stationary point outside", [](double x, double y) { return -10 * ((x - 3) * (x - 3) + y * y); }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> image = Patch(c.f);
        float out[2] = {9, 9};
        ASSERT_EQ(FitBlipPeak(&image[4 * 9 + 4], 4, 4, 9, 9, 9, out), c.accepted);
        if (c.accepted) {
            // Pixel centres map to -1..1 across the image: dx = 0.25 gives (4 + 0.25 + 0.5) * 2 /
            // 9 - 1 = 0.0556. The tolerance, about 0.009 pixel, leaves room for samples rounded to
            // integers.
            EXPECT_NEAR(out[0], (4 + c.dx + 0.5) * 2 / 9 - 1, 2e-3);
            EXPECT_NEAR(out[1], (4 + c.dy + 0.5) * 2 / 9 - 1, 2e-3);
        }
    }
    // At the border: the pixel's own position.
    const std::vector<uint16_t> flat(81, 0);
    float out[2];
    // Row 1 already counts as border. A flat patch is rejected in the interior, but here it is
    // accepted and no fit moves the position.
    EXPECT_EQ(FitBlipPeak(&flat[1 * 9 + 5], 5, 1, 9, 9, 9, out), 1);
    EXPECT_FLOAT_EQ(out[0], float(5.5 * 2 / 9 - 1));
    EXPECT_FLOAT_EQ(out[1], float(1.5 * 2 / 9 - 1));
}

}  // namespace
