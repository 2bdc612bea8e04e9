#pragma once
// Float to integer samples as every converter stores them, kept apart from the image header
// so that kernel units without Imath can share them.

#include <xmmintrin.h>

#include <cstdint>

// x clamped to 0..255 (0..65535) and rounded to nearest, ties to even (the processor's
// default rounding); NaN gives 0. Inline: they run for every value of a converted row.
inline uint8_t Quantize8(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 255.0f) return 255;
    return uint8_t(_mm_cvt_ss2si(_mm_set_ss(x)));
}
inline uint16_t Quantize16(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 65535.0f) return 65535;
    return uint16_t(_mm_cvt_ss2si(_mm_set_ss(x)));
}
