/*
 * Estimates how far a rectangle spreads under a lens mapping by walking its outline and collecting
 * the extremes of the mapped samples. Interior points are not sampled, so the box describes the
 * outline only. Coefficient resets alter parameters alone, so they must come before the lens setup
 * that derives values from them.
 */
#include "lens/lensbounds.h"

#include <cmath>

#include "lens/lenskind.h"

namespace {

constexpr double kMaxEdgeSamples = 100000.0;

}  // namespace

int LensEdgeSampleCount(double aspect, double a, double c) {
    // At aspect 0.5 a vertical edge (c = a) gets 100 / 0.5 = 200 samples, while a full-width edge
    // gets 100.
    double n = 100.0;
    if (std::fabs(c - a) > 0.5)
        n = (aspect > 1.0 ? aspect : 1.0) * 100.0;
    else if (aspect > 0.0 && aspect < 1.0)
        n = 100.0 / aspect;
    if (!(n <= kMaxEdgeSamples)) n = kMaxEdgeSamples;
    return int(std::lround(n));
}

void LensRectBounds(const LensRec& lens, double f, int undistort, double box[4], const Vec2* rect) {
    const double x0 = rect ? rect[0].x : -1.0, y0 = rect ? rect[0].y : -1.0;
    const double x1 = rect ? rect[1].x : 1.0, y1 = rect ? rect[1].y : 1.0;
    // Starts inverted so that the first valid sample replaces all four sides; box[0] > box[2]
    // afterwards means no sample was valid.
    box[0] = box[1] = 1e30;
    box[2] = box[3] = -1e30;
    // Each edge stops short of its end point, which starts the next edge.
    const double edges[4][4] = {
        {x0, y0, x1, y0},
        {x1, y0, x1, y1},
        {x1, y1, x0, y1},
        {x0, y1, x0, y0},
    };
    const double aspect = lens.GetAspect();
    for (const auto& e : edges) {
        const int n = LensEdgeSampleCount(aspect, e[0], e[2]);
        for (int i = 0; i < n; ++i) {
            const double t = double(i) / double(n);
            const Vec2 in{e[0] + (e[2] - e[0]) * t, e[1] + (e[3] - e[1]) * t};
            Vec2 out;
            int valid = 0;
            if (undistort)
                lens.Undistort(out, in, f, &valid);
            else
                lens.Distort(out, in, f, &valid);
            if (!valid) continue;
            if (out.x < box[0]) box[0] = out.x;
            if (out.y < box[1]) box[1] = out.y;
            if (out.x > box[2]) box[2] = out.x;
            if (out.y > box[3]) box[3] = out.y;
        }
    }
}

void ApplyLensResetList(LensParams& params, const int* indices, int count) {
    if (!indices) return;
    const int kind = params.kind;
    const int n = LensKindCoefCount(kind);
    for (int k = 0; k < count; ++k) {
        const int i = indices[k];
        // The bound is the kind's own count, so a list made for a larger kind cannot write past
        // this one's coefficients.
        if (i >= 0 && i < n) params.coef[i] = LensKindCoefDefault(kind, i);
    }
}
