/*
 * Gathers one box over the frames flagged valid, then reduces it to its longest side and midpoint;
 * the flag keeps a box that nothing has widened from reaching out.
 */
#include "solver/pathextent.h"

#include <algorithm>

bool CameraPathExtent(const CrankObj& o, PathExtent& out) {
    ExtentBox box;
    bool any = false;
    for (int f = 0; f < o.nframe; ++f) {
        if (!o.camValid[f]) continue;
        any = true;
        for (int k = 0; k < 3; ++k) box.Widen(k, o.Pc[f].data[k]);
    }
    if (!any) return false;
    const double* lo = box.lo;
    const double* hi = box.hi;
    out.extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    for (int k = 0; k < 3; ++k) out.centre[k] = (lo[k] + hi[k]) / 2;
    return true;
}
