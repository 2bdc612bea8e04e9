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
// other. The record's callbacks say which model it runs.
enum class Radial4Way { None, Closed, Solve };

Radial4Way Radial4WayOf(const LensRec& lens, bool distort) {
    if (lens.identity || !(CpuFeatures() & kCpuAvx2)) return Radial4Way::None;
    if (lens.distortFn == Radial4Distort && lens.undistortFn == Radial4Undistort)
        return distort ? Radial4Way::Closed : Radial4Way::Solve;
    if (lens.distortFn == Radial4StdDistort && lens.undistortFn == Radial4StdUndistort)
        return distort ? Radial4Way::Solve : Radial4Way::Closed;
    return Radial4Way::None;
}

void MapPoints(const LensRec& lens, bool distort, std::size_t n, const double* x, const double* y, double f,
               double* outX, double* outY, uint8_t* valid) {
    const MapFn map = distort ? &LensRec::Distort : &LensRec::Undistort;
    const Radial4Way way = Radial4WayOf(lens, distort);
    const std::size_t vectored = way == Radial4Way::None ? 0 : n / 4 * 4;
    // Undistort takes the centre off first (kind 6 closed, kind 2 solved); Distort adds it
    // to the result.
    const bool centred = !distort;
    if (way == Radial4Way::Closed)
        lenspoints::Avx2Radial4Closed(lens, centred, vectored, x, y, outX, outY, valid);
    else if (way == Radial4Way::Solve)
        lenspoints::Avx2Radial4Solve(lens, centred, vectored, x, y, outX, outY, valid);
    PointByPoint(lens, map, vectored, n, x, y, f, outX, outY, valid);
}

}  // namespace

void DistortPoints(const LensRec& lens, std::size_t n, const double* x, const double* y, double f, double* outX,
                   double* outY, uint8_t* valid) {
    MapPoints(lens, true, n, x, y, f, outX, outY, valid);
}

void UndistortPoints(const LensRec& lens, std::size_t n, const double* x, const double* y, double f, double* outX,
                     double* outY, uint8_t* valid) {
    MapPoints(lens, false, n, x, y, f, outX, outY, valid);
}
