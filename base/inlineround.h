#pragma once
// floor, ceil and round-half-even (nearbyint in the default rounding mode) of a double without
// a library call, since the baseline instruction set has no rounding instruction. The values
// are the C library's; only the sign of a zero result may differ. NaN and values of 2^52 or
// more in magnitude (already whole) pass through.

#include <cmath>
#include <cstdint>

inline double FloorInline(double v) {
    if (!(std::fabs(v) < 0x1p52)) return v;
    const double t = double(int64_t(v));
    return t > v ? t - 1.0 : t;
}

inline double CeilInline(double v) {
    if (!(std::fabs(v) < 0x1p52)) return v;
    const double t = double(int64_t(v));
    return t < v ? t + 1.0 : t;
}

inline double NearbyIntInline(double v) {
    if (!(std::fabs(v) < 0x1p52)) return v;
    // Adding 2^52 leaves no fraction bits, so the sum is rounded to a whole number, ties to even.
    const double big = std::copysign(0x1p52, v);
    return (v + big) - big;
}
