#pragma once
// Coverage masks of the planar tracker: closed polylines scan-converted at four sub-rows per
// pixel row into sorted crossing lists (even-odd spans), then turned into anti-aliased
// coverage of 4 x 4 sub-samples per pixel in plane 0 of a one-plane ZImage, clamped to [0, 1]
// after every addition; and holes carved through a roto layer's inside test.

#include <cstdint>

#include "base/vec3.h"
#include "image/zimage.h"
#include "planar/planarquad.h"

namespace scene {
class IRotoLayer;
}

// The pixels that received positive coverage; empty as {2^30, 2^30, -2^30, -2^30}.
struct MaskBox {
    int32_t minX, minY, maxX, maxY;
};
inline constexpr int32_t kEmptyBoxLimit = 1 << 30;
inline constexpr MaskBox kEmptyMaskBox{kEmptyBoxLimit, kEmptyBoxLimit, -kEmptyBoxLimit, -kEmptyBoxLimit};

// The spline's control points in fractions of the mask's width and height (origin top-left),
// corner flags non-zero for corners. A coverage value of 0 first clears the mask and the box
// and then counts as 1. The box is widened to every pixel that gained coverage.
ZImage* RasterizeSplineMask(const Vec2* points, const uint8_t* corners, int count, double aspect, double coverage,
                            ZImage* mask, MaskBox* box);
// Control points in the unit square of the quad, carried into the picture through QuadMap;
// the mask is a cut-out placed by its origin and source size. No box.
ZImage* RasterizeQuadSplineMask(double aspect, const Vec2* points, const uint8_t* corners, int count, double coverage,
                                const PlanarQuad& quad, bool perspective, ZImage* mask);
// Removes the coverage of a flattened closed polyline in normalised picture coordinates
// (x over -aspect .. aspect, y -1 at the top .. 1 at the bottom).
void SubtractSplineFromZMask(const Vec2* points, int count, double aspect, ZImage* mask);
// 0.0 wherever the layer reports the pixel's top-left corner as inside.
void CarveRotoLayer(const scene::IRotoLayer& layer, double aspect, ZImage* mask);
