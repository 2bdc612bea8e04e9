#pragma once
// Lens model kinds as the scene's coefficient channels need them: the number of advanced
// coefficients of a kind, their defaults, and the plain lens parameter record.

#include <cstdint>

// The lens of one camera at one frame as plain data, copied as one unit.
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
    double squeeze = 1.0;
};

// Advanced coefficients of a kind: 8 for kinds 2, 6 and 9-12, 23 for 3 and 7, 7 for 4,
// 14 for 5 and 8, 0 for every other value (the classic kind included).
int LensKindCoefCount(int kind);
// The default of coefficient i of the kind: 1 for the two scale coefficients of a kind,
// 0 for everything else (other indices and kinds included).
double LensKindCoefDefault(int kind, int i);
