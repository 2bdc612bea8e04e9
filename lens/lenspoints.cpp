#include "lens/lenspoints.h"

#include "lens/lensmodels.h"
#include "platform/cpufeatures.h"

namespace {

using MapFn = Vec2& (LensRec::*)(Vec2&, const Vec2&, double, int*) const;

void PointByPoint(const LensRec& lens, MapFn map, std::size_t from, std::size_t n, const double* x, const double* y,
                  double f, double* outX, double* outY, uint8_t* valid) {
    for (std::size_t i = from; i < n; ++i) {
        Vec2 out;
        int ok = 1;
        (lens.*map)(out, Vec2{x[i], y[i]}, f, &ok);
        outX[i] = out.x;
        outY[i] = out.y;
        valid[i] = ok ? 1 : 0;
    }
}

// Kinds 2 and 6 share one polynomial, evaluated in closed form one way and solved the
// other; kind 4 has its own. The record's callbacks say which model it runs; null: no vector
// form for it.
using Radial4Fn = decltype(&lenspoints::Avx2Radial4Closed);

Radial4Fn Radial4FormOf(const LensRec& lens, bool distort) {
    if (lens.identity) return nullptr;
    const lenspoints::RadialKernels& kernels = lenspoints::RadialKernelsForCpu();
    if (lens.distortFn == Radial4Distort && lens.undistortFn == Radial4Undistort)
        return distort ? kernels.closed : kernels.solve;
    if (lens.distortFn == Radial4StdDistort && lens.undistortFn == Radial4StdUndistort)
        return distort ? kernels.solve : kernels.closed;
    if (lens.distortFn == RadialSquashDistort && lens.undistortFn == RadialSquashUndistort)
        return distort ? kernels.squashClosed : kernels.squashSolve;
    return nullptr;
}

void MapPoints(const LensRec& lens, bool distort, std::size_t n, const double* x, const double* y, double f,
               double* outX, double* outY, uint8_t* valid) {
    const MapFn map = distort ? &LensRec::Distort : &LensRec::Undistort;
    const Radial4Fn form = Radial4FormOf(lens, distort);
    const std::size_t vectored = form ? n / 4 * 4 : 0;
    // Undistort takes the centre off first (kind 6 closed, kind 2 solved); Distort adds it
    // to the result.
    const bool centred = !distort;
    if (form) form(lens, centred, vectored, x, y, outX, outY, valid);
    PointByPoint(lens, map, vectored, n, x, y, f, outX, outY, valid);
}

constexpr lenspoints::RadialKernels kBaselineRadial{
    .closed = nullptr, .solve = nullptr, .squashClosed = nullptr, .squashSolve = nullptr};
constexpr lenspoints::RadialKernels kAvx2Radial{.closed = lenspoints::Avx2Radial4Closed,
                                                .solve = lenspoints::Avx2Radial4Solve,
                                                .squashClosed = lenspoints::Avx2SquashClosed,
                                                .squashSolve = lenspoints::Avx2SquashSolve};

}  // namespace

bool IsOddInEachAxis(const LensRec& lens) {
    const bool radial4 = (lens.distortFn == Radial4Distort && lens.undistortFn == Radial4Undistort) ||
                         (lens.distortFn == Radial4StdDistort && lens.undistortFn == Radial4StdUndistort);
    if (!radial4) return false;
    // Every step of the map and of its Newton solve is then a product or sum of values odd
    // in one axis and even in the other, so negating an axis negates every odd value exactly
    // and leaves the even ones as they are; only a zero may change its sign.
    const double* k = lens.params.coef;
    return k[1] == 0.0 && k[2] == 0.0 && k[4] == 0.0 && k[5] == 0.0 && k[6] == 0.0 && k[7] == 0.0;
}

bool IsSolvedByNewton(const LensRec& lens, bool distort) {
    if (lens.identity) return false;
    const int kind = lens.params.kind;
    return distort ? kind >= 6 && kind <= 8 : kind >= 2 && kind <= 5;
}

void DistortPoints(const LensRec& lens, std::size_t n, const double* x, const double* y, double f, double* outX,
                   double* outY, uint8_t* valid) {
    MapPoints(lens, true, n, x, y, f, outX, outY, valid);
}

void UndistortPoints(const LensRec& lens, std::size_t n, const double* x, const double* y, double f, double* outX,
                     double* outY, uint8_t* valid) {
    MapPoints(lens, false, n, x, y, f, outX, outY, valid);
}

namespace lenspoints {

const RadialKernels& BaselineRadialKernels() { return kBaselineRadial; }
const RadialKernels& Avx2RadialKernels() { return kAvx2Radial; }
const RadialKernels& RadialKernelsForCpu() { return (CpuFeatures() & kCpuAvx2) ? kAvx2Radial : kBaselineRadial; }

}  // namespace lenspoints
