#pragma once
// A planar tracker's pose in a frame: four corners in normalised picture coordinates (x and
// y in -1..1 across the picture), homogeneous in perspective mode. The unit square maps onto
// it with c0 at (u, v) = (0, 0), c1 (1, 0), c2 (0, 1), c3 (1, 1). Pixel coordinates:
// px = (x + 1) / 2 * width - 0.5, likewise py.

struct PlanarQuad {
    double c[4][3];
};

struct QuadPoint {
    double x, y;
};

// Bilinear in u, then v; in perspective mode x and y times 1 / z (0 when z is 0).
QuadPoint QuadMap(double u, double v, const PlanarQuad& q, bool perspective);
// a + (b - a) t, divided by the interpolated z in perspective mode (0 when z is 0).
QuadPoint QuadEdgePoint(double t, const double* a, const double* b, bool perspective);
// The unit-square position of a picture point: ten bisections of [-1, 2] along both axes,
// then at most five Newton steps.
QuadPoint QuadInverse(double x, double y, const PlanarQuad& q, bool perspective);
// (x / z, y / z) in perspective mode when z is not 0, else (x, y).
QuadPoint HomogToPoint(const double* p, bool perspective);
// The corner in pixels (in perspective mode a z of 0 gives factor 0).
QuadPoint QuadCornerToPixel(double width, double height, const double* corner, bool perspective);

// The pattern size of the quad at the scale, as doubles: a side that is not finite or above
// kMaxPatternSide must be refused by the caller.
struct PatternSize {
    double columns, rows;
};
inline constexpr double kMaxPatternSide = 32768.0;
PatternSize QuadPatternSize(double width, double height, double aspect, const PlanarQuad& q, bool perspective,
                            double scale);
// Both sides finite, at least 1 and at most kMaxPatternSide.
bool PatternSizeUsable(const PatternSize& s);
