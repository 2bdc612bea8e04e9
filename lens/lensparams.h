#pragma once
// The lens of one camera at one frame as plain data.

#include <cstdint>

// Copied as one unit. The classic fields matter for kind 1 only, `coef` for kinds 2-12 only.
struct LensParams {
    double quadratic = 0.0;
    double cubic = 0.0;
    double quartic = 0.0;
    double centreU = 0.0;
    double centreV = 0.0;
    // e * |e| of the classic eccentricity e.
    double eccentricitySq = 1.0;
    // 1 / tan(reference field of view / 2); the reference is 60 degrees.
    double refFocal = 1.7320508075688774;
    double vscale = 1.0;
    int32_t zoomScaled = 0;
    int32_t kind = 1;
    // Advanced coefficients in the kind's order; slots beyond the kind's count hold 0.
    double coef[23] = {};
    // Anamorphic squeeze of the shot.
    double squeeze = 1.0;
};
