#pragma once
// LensRec::Distort and Undistort over arrays of points: element i of the outputs and of
// `valid` (1 or 0) is, to the bit, what the single-point call gives for (x[i], y[i]) at the
// focal factor f. The radial 4th-order kinds (2 and 6) run four points a lane on processors
// with AVX2; every other kind runs point by point. Inputs and outputs may not overlap.

#include <cstddef>
#include <cstdint>

#include "lens/lensrec.h"

void DistortPoints(const LensRec& lens, std::size_t n, const double* x, const double* y, double f, double* outX,
                   double* outY, uint8_t* valid);
void UndistortPoints(const LensRec& lens, std::size_t n, const double* x, const double* y, double f, double* outX,
                     double* outY, uint8_t* valid);

namespace lenspoints {

// The vector twins: kinds 2 and 6 only, n a multiple of 4.
void Avx2Radial4Closed(const LensRec& lens, bool centred, std::size_t n, const double* x, const double* y, double* outX,
                       double* outY, uint8_t* valid);
void Avx2Radial4Solve(const LensRec& lens, bool centred, std::size_t n, const double* x, const double* y, double* outX,
                      double* outY, uint8_t* valid);

// The vector forms as one table; the baseline has none (null), so every point goes point by point.
struct Radial4Kernels {
    decltype(&Avx2Radial4Closed) closed;
    decltype(&Avx2Radial4Solve) solve;
};
const Radial4Kernels& BaselineRadial4Kernels();
const Radial4Kernels& Avx2Radial4Kernels();
// The table for the feature word as it is now.
const Radial4Kernels& Radial4KernelsForCpu();

}  // namespace lenspoints
