#pragma once
// Curve geometry: the chord-length natural cubic spline through a curve's control points at
// one frame, its nearest-point search, and the plane-to-plane mapping fitted to point pairs.
#include <vector>

#include "base/vec3.h"

class CurveSpline2D {
public:
    void Build(const std::vector<Vec2>& pts);
    Vec2 Eval(double t) const;
    // 0 without points, 1 with one; else the first i >= 1 with t <= params[i], n above them all.
    int SegmentOf(double t) const;
    // 1 with the nearest point (and its parameter when t is given), 0 when it is an end of the
    // curve (also for a tolerance of 1 or more), -1 when nothing could be sampled.
    int FindNearest(const Vec2& q, int subdivisions, double tolerance, Vec2& out, double* t) const;

    int n = 0;
    std::vector<Vec2> points;
    std::vector<double> params;
    std::vector<Vec2> second;
};

// (x, y) -> ((h11 x + h12 y + h13) / w, (h21 x + h22 y + h23) / w), w = h31 x + h32 y + h33.
struct PointHomography {
    double h11 = 0, h12 = 0, h13 = 0, h21 = 0, h22 = 0, h23 = 0, h31 = 0, h32 = 0, h33 = 0;
};

// Least squares with h33 = 1; fewer than four pairs fit a translation (1), a translation of
// the mean displacement (2) or an affine mapping (3). No pairs: all zero.
void FitPointHomography(PointHomography& h, const Vec2* source, const Vec2* target, int count);
