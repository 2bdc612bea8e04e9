/*
 * Paints the chart pixel by pixel and keeps nothing between calls: each position is measured from
 * the image centre and tested against the lines first, then the nearest dot, so a line hides any
 * part of a dot it crosses.
 */
#include "tools/render/chart.h"

#include <stdexcept>

namespace render {

namespace {

// Non-negative remainder, for positions left of or above the centre.
int Mod(int value, int divisor) {
    // In C++ the remainder takes the sign of the value: -5 % 64 is -5, which becomes 59.
    const int r = value % divisor;
    return r < 0 ? r + divisor : r;
}

}  // namespace

Picture MakeChart(int width, int height, int channels, Depth depth, const ChartSpec& spec) {
    if (spec.spacing < 2 || spec.lineWidth < 0 || spec.dotRadius < 0)
        throw std::invalid_argument("chart spacing must be 2 or more, line width and dot radius not negative");
    Picture chart(width, height, channels, depth);
    const int cx = width / 2, cy = height / 2, half = spec.spacing / 2;
    const long r2 = long(spec.dotRadius) * spec.dotRadius;
    for (int y = 0; y < height; ++y) {
        const bool rowLine = Mod(y - cy, spec.spacing) < spec.lineWidth;
        // Offset from the nearest dot row, within half a spacing either way.
        int dy = Mod(y - cy - half, spec.spacing);
        // With spacing 64, a row 30 below the centre gives 62, which becomes -2: two rows above
        // its dot.
        if (dy > half) dy -= spec.spacing;
        for (int x = 0; x < width; ++x) {
            float v = kChartBackground;
            if (rowLine || Mod(x - cx, spec.spacing) < spec.lineWidth) {
                v = kChartLine;
            } else {
                int dx = Mod(x - cx - half, spec.spacing);
                if (dx > half) dx -= spec.spacing;
                if (long(dx) * dx + long(dy) * dy <= r2) v = kChartDot;
            }
            for (int c = 0; c < 3; ++c) chart.Set(x, y, c, v);
            if (channels == 4) chart.Set(x, y, 3, 1.0f);
        }
    }
    return chart;
}

}  // namespace render
