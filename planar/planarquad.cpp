/*
 * Maps between the unit square and a quad in the picture, and derives a pixel pattern size from
 * the quad. QuadMap goes forward; QuadInverse undoes it, bracketing the answer with QuadEdgePoint
 * and refining it with QuadMap. QuadPatternSize works on corners already turned into pixels, and
 * PatternSizeUsable tests its result. The functions keep no state between calls.
 */
#include "planar/planarquad.h"

#include <algorithm>
#include <cmath>

namespace {

double Lerp(double a, double b, double t) { return a + (b - a) * t; }

double Dist(const QuadPoint& a, const QuadPoint& b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

QuadPoint QuadMap(double u, double v, const PlanarQuad& q, bool perspective) {
    double p[3];
    for (int k = 0; k < 3; ++k) {
        const double top = Lerp(q.c[0][k], q.c[1][k], u);
        const double bottom = Lerp(q.c[2][k], q.c[3][k], u);
        p[k] = Lerp(top, bottom, v);
    }
    if (!perspective) return {p[0], p[1]};
    // The divide comes after the interpolation of x, y and z; dividing the corners first would
    // lose the foreshortening inside the quad.
    const double r = p[2] == 0.0 ? 0.0 : 1.0 / p[2];
    return {p[0] * r, p[1] * r};
}

QuadPoint QuadEdgePoint(double t, const double* a, const double* b, bool perspective) {
    const double x = Lerp(a[0], b[0], t), y = Lerp(a[1], b[1], t);
    if (!perspective) return {x, y};
    const double z = Lerp(a[2], b[2], t);
    const double r = z == 0.0 ? 0.0 : 1.0 / z;
    return {x * r, y * r};
}

QuadPoint QuadInverse(double px, double py, const PlanarQuad& q, bool perspective) {
    double u0 = -1, u1 = 2, v0 = -1, v1 = 2;
    double tu = 0.5, tv = 0.5;
    for (int it = 0; it < 10; ++it) {
        tu = 0.5 * (u0 + u1);
        tv = 0.5 * (v0 + v1);
        const QuadPoint A = QuadEdgePoint(tu, q.c[0], q.c[1], perspective);
        const QuadPoint B = QuadEdgePoint(tu, q.c[2], q.c[3], perspective);
        const QuadPoint D = QuadEdgePoint(tv, q.c[0], q.c[2], perspective);
        const QuadPoint G = QuadEdgePoint(tv, q.c[1], q.c[3], perspective);
        // The sign tells on which side of the line D-G the point lies. On the quad (0,0), (1,0),
        // (0,1), (1,1) with the point (0.25, 0.75) and tv 0.5 it is 0.25, so v0 rises to 0.5.
        if ((py - D.y) * (G.x - D.x) - (G.y - D.y) * (px - D.x) > 0)
            v0 = tv;
        else
            v1 = tv;
        if ((B.x - A.x) * (py - A.y) - (B.y - A.y) * (px - A.x) < 0)
            u0 = tu;
        else
            u1 = tu;
    }
    // The last midpoint is within 3/1024 of a bracketed root, close enough for Newton steps with
    // central differences over 2h = 2e-6.
    const double h = 1e-6;
    for (int it = 0; it < 5; ++it) {
        const QuadPoint P = QuadMap(tu, tv, q, perspective);
        const QuadPoint ua = QuadMap(tu + h, tv, q, perspective), ub = QuadMap(tu - h, tv, q, perspective);
        const QuadPoint va = QuadMap(tu, tv + h, q, perspective), vb = QuadMap(tu, tv - h, q, perspective);
        const double a = (ua.x - ub.x) / 2e-6, b = (va.x - vb.x) / 2e-6;
        const double c = (ua.y - ub.y) / 2e-6, d = (va.y - vb.y) / 2e-6;
        const double det = a * d - b * c;
        // A singular Jacobian cannot be solved, so the estimate reached so far is returned.
        if (det == 0.0) break;
        const double ex = px - P.x, ey = py - P.y;
        tu += (d * ex - b * ey) / det;
        tv += (a * ey - c * ex) / det;
    }
    return {tu, tv};
}

QuadPoint HomogToPoint(const double* p, bool perspective) {
    if (perspective && p[2] != 0.0) return {p[0] / p[2], p[1] / p[2]};
    return {p[0], p[1]};
}

QuadPoint QuadCornerToPixel(double width, double height, const double* c, bool perspective) {
    const double f = !perspective ? 1.0 : c[2] == 0.0 ? 0.0 : 1.0 / c[2];
    return {(c[0] * f + 1.0) / 2.0 * width - 0.5, (c[1] * f + 1.0) / 2.0 * height - 0.5};
}

PatternSize QuadPatternSize(double width, double height, double aspect, const PlanarQuad& q, bool perspective,
                            double scale) {
    // One side is refitted to the aspect before measuring: 1440 x 1080 at 16/9 has ratio 2.37, so
    // the width becomes 1920.
    const double ratio = width * aspect / height;
    if (ratio < 1)
        height = std::nearbyint(width / aspect);
    else if (ratio > 1)
        width = std::nearbyint(height * aspect);
    QuadPoint p[4];
    for (int k = 0; k < 4; ++k) p[k] = QuadCornerToPixel(width, height, q.c[k], perspective);
    // The longer of two opposite edges decides. The 1 counts both end pixels: an edge of 99 at
    // scale 1 gives 100 columns.
    return {std::nearbyint(std::max(Dist(p[0], p[1]), Dist(p[2], p[3])) * scale + 1),
            std::nearbyint(std::max(Dist(p[0], p[2]), Dist(p[1], p[3])) * scale + 1)};
}

bool PatternSizeUsable(const PatternSize& s) {
    auto ok = [](double v) { return std::isfinite(v) && v >= 1.0 && v <= kMaxPatternSide; };
    return ok(s.columns) && ok(s.rows);
}
