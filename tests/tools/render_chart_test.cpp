// The test chart: its lines and dots sit where the header says, at every depth and for odd
// and even sizes, because the render tests measure distortion against those positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tools/render/chart.h"

namespace {

using render::Depth;

// Recomputes each pixel of several charts made by render::MakeChart and compares it with the
// stored sample, then checks full-scale values and refused arguments. Lines and dots are both
// counted from the pixel (width / 2, height / 2), so offsets to its left or above it are negative.
// The helper here wraps them into 0..d-1, where plain % would keep the sign: -1 with d = 20
// becomes 19.
int Mod(int v, int d) { return ((v % d) + d) % d; }

TEST(RenderChartTest, LinesAndDotsLieAtTheirKnownPositions) {
    struct Case {
        int width, height, channels;
        Depth depth;
        render::ChartSpec spec;
    };
    const Case cases[] = {
        {200, 120, 3, Depth::U8, {20, 2, 3}},
        {201, 121, 4, Depth::U16, {20, 1, 4}},
        {97, 64, 4, Depth::Float, {16, 3, 0}},
        {1, 1, 3, Depth::U8, {64, 2, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " spacing " << c.spec.spacing);
        const render::Picture chart = render::MakeChart(c.width, c.height, c.channels, c.depth, c.spec);
        ASSERT_EQ(chart.width, c.width);
        ASSERT_EQ(chart.height, c.height);
        ASSERT_EQ(chart.channels, c.channels);
        ASSERT_EQ(chart.depth, c.depth);
        const int cx = c.width / 2, cy = c.height / 2, s = c.spec.spacing;
        int lines = 0, dots = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // A line starts on its grid position and grows right and down. At width 200 and
                // spacing 20, cx is 100: x = 99 wraps to 19, while x = 100 wraps to 0.
                const bool line = Mod(x - cx, s) < c.spec.lineWidth || Mod(y - cy, s) < c.spec.lineWidth;
                // Distance to the nearest dot centre, written out independently of the chart code.
                int bestD2 = 1 << 30;
                // The two extra steps put candidate centres past each border, so a pixel at the
                // edge still finds its true nearest dot.
                for (int i = -(c.width / s + 2); i <= c.width / s + 2; ++i)
                    for (int j = -(c.height / s + 2); j <= c.height / s + 2; ++j) {
                        const int dx = x - (cx + s / 2 + i * s), dy = y - (cy + s / 2 + j * s);
                        bestD2 = std::min(bestD2, dx * dx + dy * dy);
                    }
                // Lines win over dots, and squared distances keep the test in integers.
                const bool dot = !line && bestD2 <= c.spec.dotRadius * c.spec.dotRadius;
                const float want = line ? render::kChartLine : dot ? render::kChartDot : render::kChartBackground;
                lines += line, dots += dot;
                // Half an 8-bit step is allowed, because U8 charts round the wanted value.
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(chart.Get(x, y, ch), want, 0.5f / 255) << "pixel " << x << "," << y;
                if (c.channels == 4) {
                    ASSERT_EQ(chart.Get(x, y, 3), 1.0f);
                }
            }
        EXPECT_GT(lines, 0);  // the centre pixel is always on a crossing
        // A picture no larger than the spacing, such as 1x1, may have no room for a dot.
        if (c.width > s && c.height > s) {
            EXPECT_GT(dots, 0);
        }
    }
}

TEST(RenderChartTest, FullScaleSamplesAtEachDepth) {
    const render::ChartSpec spec{8, 1, 2};
    // The centre pixel is a crossing: full scale in the depth's own units.
    EXPECT_EQ(render::MakeChart(16, 16, 3, Depth::U8, spec).Row(8)[8 * 3], 255);
    const render::Picture u16 = render::MakeChart(16, 16, 3, Depth::U16, spec);
    uint16_t v;
    // Byte offset of pixel 8: three channels of two bytes each.
    std::memcpy(&v, u16.Row(8) + 8 * 3 * 2, 2);
    EXPECT_EQ(v, 65535);
    EXPECT_EQ(render::MakeChart(16, 16, 3, Depth::Float, spec).Get(8, 8, 1), 1.0f);
}

TEST(RenderChartTest, RefusesUnusableSpecs) {
    // Each entry spoils one value only.
    const render::ChartSpec bad[] = {{1, 1, 1}, {8, -1, 1}, {8, 1, -1}};
    for (const auto& spec : bad) EXPECT_THROW(render::MakeChart(8, 8, 3, Depth::U8, spec), std::invalid_argument);
    EXPECT_THROW(render::MakeChart(0, 8, 3, Depth::U8), std::invalid_argument);
    EXPECT_THROW(render::MakeChart(8, 65537, 3, Depth::U8), std::invalid_argument);
    EXPECT_THROW(render::MakeChart(8, 8, 2, Depth::U8), std::invalid_argument);
}

}  // namespace
