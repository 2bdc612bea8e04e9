/*
 * Finds the weights as ratios of signed areas, with one double-precision solver behind both the
 * double and the float entry points.
 */
#include "reproject/tribary.h"

namespace {

bool Bary(double ax, double ay, double bx, double by, double cx, double cy, double px, double py, double w[3]) {
    const double l = (cy - ay) * (bx - ax) - (cx - ax) * (by - ay);
    if (l == 0) return false;
    const double wb = ((cy - ay) * (px - ax) - (cx - ax) * (py - ay)) / l;
    const double wc = ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / l;
    // A point outside the triangle is not refused: at least one of its weights is negative, while
    // the three still sum to 1.
    w[0] = 1.0 - wb - wc, w[1] = wb, w[2] = wc;
    return true;
}

}  // namespace

bool TriBary2D(const double a[2], const double b[2], const double c[2], const double p[2], double w[3]) {
    return Bary(a[0], a[1], b[0], b[1], c[0], c[1], p[0], p[1], w);
}

bool TriBary2DF(const float a[2], const float b[2], const float c[2], const float p[2], double w[3]) {
    return Bary(a[0], a[1], b[0], b[1], c[0], c[1], p[0], p[1], w);
}
