#pragma once
// The built-in test chart: a grid of lines with a dot in the middle of every cell, laid out
// from the image centre so the lens centre always sits on a crossing. Lines and dots are hard
// edged (no anti-aliasing), so where they land is known to the pixel.

#include "tools/render/imageio.h"

namespace render {

struct ChartSpec {
    int spacing = 64;   // pixels between neighbouring lines, and between neighbouring dots
    int lineWidth = 2;  // pixels; a line covers its position and the next lineWidth - 1 pixels
    int dotRadius = 6;  // pixels
};

// Samples of the chart on the normalised scale.
inline constexpr float kChartBackground = 0.18f;
inline constexpr float kChartLine = 1.0f;
inline constexpr float kChartDot = 0.0f;

// Column x lies on a vertical line when (x - width / 2) mod spacing is below lineWidth;
// rows likewise with height / 2 (rows count from the top). A dot is centred on the pixel
// (width / 2 + spacing / 2 + i × spacing, height / 2 + spacing / 2 + j × spacing) for every
// integer i, j, and covers the pixels within dotRadius of it. Alpha, when present, is 1.
// Throws std::invalid_argument for a size outside 1..kMaxImageSide, channels other than 3
// and 4, a spacing below 2, or a line width or dot radius that is negative.
Picture MakeChart(int width, int height, int channels, Depth depth, const ChartSpec& spec = {});

}  // namespace render
