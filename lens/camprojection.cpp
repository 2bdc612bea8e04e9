#include "lens/camprojection.h"

#include <cmath>

Vec2 DistortClassic(Vec2 p, double k, double aspect, double* factor) {
    const double r2 = aspect * aspect * p.x * p.x + p.y * p.y;
    const double c = 1.0 + k * r2;
    if (factor) *factor = c;
    return Vec2{p.x * c, p.y * c};
}

Vec2 UndistortClassic(Vec2 p, double k, double aspect) {
    const double e = std::sqrt(aspect * aspect * p.x * p.x + p.y * p.y);
    if (k == 0.0 || e == 0.0) return p;
    if (k < 0.0) {
        // Beyond the peak of r (1 + k r^2) there is no inverse; stop a little short of it,
        // where Newton's denominator 3 k f^2 + 1 is still well away from 0.
        const double g = std::sqrt(-1.0 / (3.0 * k));
        if (e >= 0.99 * g * (1.0 + k * g * g)) {
            const double s = g / e;
            return Vec2{p.x * s, p.y * s};
        }
    }
    double f = e;
    for (int i = 0; i < 20; ++i) {
        const double d = e - f * (1.0 + k * f * f);
        if (std::fabs(d) < 1e-10) break;
        f = f + d / (3.0 * k * f * f + 1.0);
    }
    const double s = f / e;
    return Vec2{p.x * s, p.y * s};
}
