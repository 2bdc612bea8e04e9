#pragma once
// A double as a 32-bit integer without the undefined cast: NaN gives 0 and values beyond the
// range give its ends. Callers that round do so first.

#include <cstdint>

// v truncated toward zero, held inside int32.
int32_t SaturatedInt32(double v);
