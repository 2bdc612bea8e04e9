/*
 * Handles NaN and out-of-range values first, so the final cast is defined.
 */
#include "base/saturatedint.h"

int32_t SaturatedInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}
