#pragma once
// Flex geometry: the chord-length natural cubic spline through a flex's points, and the
// arc-length table that places points at equal steps of length along it.
#include <vector>

#include "base/vec3.h"

class QuaScene;

class CurveSpline3D {
public:
    // Parameters 0..1 along the chords (all 0 when the points coincide).
    void Build(const std::vector<Vec3>& pts);
    Vec3 Eval(double t) const;
    // 1 for fewer than two points; else the first i >= 1 with t <= params[i], n above them all.
    int SegmentOf(double t) const;

    int n = 0;
    std::vector<Vec3> points;
    std::vector<double> params;
    std::vector<Vec3> second;
};

class FlexArcTable {
public:
    FlexArcTable(const QuaScene& scene, int flex) : scene(scene), flex(flex) {}
    // The total length; 0 (and an empty table) for fewer than two points.
    double Build();
    // The point at normalised arc length s; the spline's start on a table of length 0.
    Vec3 PointAtFraction(double s) const;

    const QuaScene& scene;
    int flex;
    CurveSpline3D spline;
    double total = 0.0;
    std::vector<double> arc, param, second;
};
