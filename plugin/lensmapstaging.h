#pragma once
// The lens map's way into and out of the lens for a run of pixel positions, in double as the
// single-point mapping computes it: into the lens (a * p + b) * scale, out of it
// float(a * (q * scale) + b), with NaN where the lens failed. A scale of 1 leaves the value
// as it is, so one form serves both directions. The AVX2 twins give the same bits.

#include <cstdint>

#include "plugin/lensmap.h"

namespace lensmapstaging {

// y null: every position on the row rowY.
void ToLens(int32_t n, const float* x, const float* y, float rowY, const QuarvelinLib::AxisTransform& t, double scale,
            double* px, double* py);
void FromLens(int32_t n, const double* qx, const double* qy, const uint8_t* ok, const QuarvelinLib::AxisTransform& t,
              double scale, float* outX, float* outY);

void Avx2ToLens(int32_t n, const float* x, const float* y, float rowY, const QuarvelinLib::AxisTransform& t,
                double scale, double* px, double* py);
void Avx2FromLens(int32_t n, const double* qx, const double* qy, const uint8_t* ok,
                  const QuarvelinLib::AxisTransform& t, double scale, float* outX, float* outY);

// Both ways as one table: the baseline forms or the AVX2 twins.
struct StagingKernels {
    decltype(&ToLens) toLens;
    decltype(&FromLens) fromLens;
};
const StagingKernels& BaselineStagingKernels();
const StagingKernels& Avx2StagingKernels();
// The table for the feature word as it is now.
const StagingKernels& StagingKernelsForCpu();

}  // namespace lensmapstaging
