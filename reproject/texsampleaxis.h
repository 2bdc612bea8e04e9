#pragma once
// The integer positions of the frame samplers, shared by their kernel translation units: each
// unit keeps its own copy (internal linkage), built for its own instruction set.

#include <algorithm>

#include <emmintrin.h>

// floor / nint of a value clamped far outside any frame first, so the conversion is defined.
// Without SSE4.1 std::floor and std::nearbyint are long sequences; in this range truncation
// stepped down below the value, and conversion in the current rounding mode, are the same.
[[gnu::always_inline]] static inline int FloorInt(double v) {
    const double c = std::clamp(v, -1e9, 1e9);
    const int i = _mm_cvttsd_si32(_mm_set_sd(c));
    return double(i) > c ? i - 1 : i;
}
[[gnu::always_inline]] static inline int NintInt(double v) {
    return _mm_cvtsd_si32(_mm_set_sd(std::clamp(v, -1e9, 1e9)));
}

// The bilinear base and fraction along one axis; false outside.
[[gnu::always_inline]] static inline bool BilinearAxis(double v, int size, int* base, double* frac) {
    const int i = FloorInt(v);
    if (i < -1 || i >= size) return false;
    if (size == 1) {
        *base = 0, *frac = 0;  // a single row or column is used alone
    } else if (i == -1) {
        *base = 0, *frac = 0;
    } else if (i == size - 1) {
        *base = size - 2, *frac = 1;
    } else {
        *base = i, *frac = v - i;
    }
    return true;
}
