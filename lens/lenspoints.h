#pragma once
// LensRec::Distort and Undistort over arrays of points: element i of the outputs and of
// `valid` (1 or 0) is, to the bit, what the single-point call gives for (x[i], y[i]) at the
// focal factor f. The radial 4th-order kinds (2 and 6) and Radial+Squash (4) run four points a
// lane on processors with AVX2; every other kind runs point by point. Inputs and outputs may
// not overlap.

#include <cstddef>
#include <cstdint>

#include "lens/lensrec.h"

// The vector forms take points in steps of this many: a batch of a multiple of it leaves no
// tail to run point by point or in a step filled in part.
inline constexpr std::size_t kPointsStep = 16;

void DistortPoints(const LensRec& lens, std::size_t n, const double* x, const double* y, double f, double* outX,
                   double* outY, uint8_t* valid);
void UndistortPoints(const LensRec& lens, std::size_t n, const double* x, const double* y, double f, double* outX,
                     double* outY, uint8_t* valid);

// True when the record's mappings are odd in each axis: mapping (-x, y) gives (-x', y') and
// (x, -y) gives (x', -y'), validity included, to the bit wherever the mapping of (x, y) is
// valid with both coordinates finite and nonzero (a zero may differ in its sign). Holds for
// the radial 4th-order kinds (2 and 6) without decentring terms and with the centre at 0.
bool IsOddInEachAxis(const LensRec& lens);

// True when LensRec::Distort (distort) or LensRec::Undistort solves for each point by Newton
// steps, the costly direction: Undistort for kinds 2 to 5, Distort for kinds 6 to 8.
bool IsSolvedByNewton(const LensRec& lens, bool distort);

namespace lenspoints {

// The vector twins, n a multiple of 4: kinds 2 and 6 (`centred`: the centre is taken off the
// input, else added to the output), and kind 4 (the closed form adds the centre, the solve
// takes it off; `centred` is unused).
void Avx2Radial4Closed(const LensRec& lens, bool centred, std::size_t n, const double* x, const double* y, double* outX,
                       double* outY, uint8_t* valid);
void Avx2Radial4Solve(const LensRec& lens, bool centred, std::size_t n, const double* x, const double* y, double* outX,
                      double* outY, uint8_t* valid);

// The vector forms as one table; the baseline has none (null), so every point goes point by point.
void Avx2SquashClosed(const LensRec& lens, bool centred, std::size_t n, const double* x, const double* y, double* outX,
                      double* outY, uint8_t* valid);
void Avx2SquashSolve(const LensRec& lens, bool centred, std::size_t n, const double* x, const double* y, double* outX,
                     double* outY, uint8_t* valid);

struct RadialKernels {
    decltype(&Avx2Radial4Closed) closed;
    decltype(&Avx2Radial4Solve) solve;
    decltype(&Avx2SquashClosed) squashClosed;
    decltype(&Avx2SquashSolve) squashSolve;
};
const RadialKernels& BaselineRadialKernels();
const RadialKernels& Avx2RadialKernels();
// The table for the feature word as it is now.
const RadialKernels& RadialKernelsForCpu();

}  // namespace lenspoints
