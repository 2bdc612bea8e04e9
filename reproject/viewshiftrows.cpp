/*
 * Computes the view shift for a row of pixels in plain scalar code, one lane after another.
 * Directions makes the rays, Quotients projects them and marks the lanes inside a box, CastFace
 * tests one face and lowers the nearest distances, SourcePoints carries the hits into the source
 * view, and Bilinear samples the frame there. Arrays and lane masks link the steps, which keep no
 * state between calls.
 */
#include "reproject/viewshiftrows.h"

#include <algorithm>

#include <xmmintrin.h>

#include "platform/cpufeatures.h"

namespace {

void Directions(int n, const double* x, double y, double* dx, double* dy, double* dz) {
    for (int i = 0; i < n; ++i) {
        const Vec3 d = Vec3::Unit({x[i], y, -1});
        dx[i] = d.x, dy[i] = d.y, dz[i] = d.z;
    }
}

// Dividing by a negative dz flips the signs: x = 0.75, y = 0 gives the ray (0.6, 0, -0.8) and qx =
// -0.75, so the box must use the same flipped coordinates.
ViewLanes Quotients(int n, const double* dx, const double* dy, const double* dz, double minX, double minY, double maxX,
                    double maxY, double* qx, double* qy) {
    ViewLanes in = 0;
    for (int i = 0; i < n; ++i) {
        qx[i] = dx[i] / dz[i], qy[i] = dy[i] / dz[i];
        if (qx[i] >= minX && qx[i] <= maxX && qy[i] >= minY && qy[i] <= maxY) in |= ViewLanes(1) << i;
    }
    return in;
}

ViewLanes CastFace(const ViewRayFace& f, ViewLanes lanes, const double* qx, const double* qy, const double* dx,
                   const double* dy, const double* dz, double* best) {
    ViewLanes hit = 0;
    for (int i = 0; i < kViewRowLanes; ++i) {
        if (!(lanes >> i & 1) || !(qx[i] >= f.minX && qx[i] <= f.maxX && qy[i] >= f.minY && qy[i] <= f.maxY)) continue;
        const Vec3 d{dx[i], dy[i], dz[i]};
        const double k = Vec3::Dot(d, f.n);
        if (k == 0.0) continue;
        const double t = f.offset / k;
        // The strict comparison keeps the earlier face on a tie, and the negated form also rejects
        // a NaN t. With offset -4 and k = -0.8, t is 5, which can replace a best of 6 but not of
        // 5.
        if (!(t >= 0.0 && t < best[i])) continue;
        const Vec3 P = d * t;
        if (Vec3::Dot(P - f.a, f.ab) > 0 && Vec3::Dot(P - f.a, f.ac) > 0 && Vec3::Dot(P - f.b, f.bc) > 0) {
            best[i] = t;
            hit |= ViewLanes(1) << i;
        }
    }
    return hit;
}

ViewLanes SourcePoints(int n, ViewLanes lanes, const Xform34& pose, const Xform34& toSource, const double* dx,
                       const double* dy, const double* dz, const double* t, double* u, double* v) {
    for (int i = 0; i < n; ++i) {
        if (!(lanes >> i & 1)) continue;
        const Vec3 s = toSource.MapPoint(pose.MapPoint(Vec3{dx[i], dy[i], dz[i]} * t[i]));
        if (s.z < 0) {
            // A lane dropped here leaves u and v unwritten, so read them only where the returned
            // mask has its bit.
            lanes &= ~(ViewLanes(1) << i);
            continue;
        }
        u[i] = s.z != 0 ? s.x / s.z : 0.0;
        v[i] = s.z != 0 ? s.y / s.z : 0.0;
    }
    return lanes;
}

void Bilinear(const MTGFrameSource& src, double width, double height, int n, ViewLanes lanes, const double* u,
              const double* v, float illumination, float* rgb, uint8_t* alpha) {
    for (int i = 0; i < n; ++i) {
        float* p = rgb + 3 * i;
        float a = 0;
        p[0] = p[1] = p[2] = 0.0f;
        if (lanes >> i & 1) {
            // Whole numbers fall on pixel centres: for width 100, u = -1 gives -0.5 and u = 0
            // gives 49.5.
            if (!SampleBilinear(src, (u[i] + 1) * 0.5 * width - 0.5, (v[i] + 1) * 0.5 * height - 0.5, p, &a)) a = 0;
            p[0] *= illumination, p[1] *= illumination, p[2] *= illumination;
        }
        // Conversion in the current rounding mode, as the pixel path writes alpha.
        alpha[i] = uint8_t(_mm_cvtss_si32(_mm_set_ss(std::clamp(a, 0.0f, 255.0f))));
    }
}

constexpr ViewShiftRowKernels kBaseline{.directions = Directions,
                                        .quotients = Quotients,
                                        .castFace = CastFace,
                                        .sourcePoints = SourcePoints,
                                        .bilinear = Bilinear};

}  // namespace

const ViewShiftRowKernels& BaselineViewShiftRowKernels() { return kBaseline; }

const ViewShiftRowKernels& ViewShiftRowKernelsForCpu() {
    // Detection has to come before the feature bits are read below.
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) ? Avx2ViewShiftRowKernels() : kBaseline;
}
