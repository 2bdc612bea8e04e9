#pragma once
// The view shifter's row steps: one tile row of pixels at a time, lane i of every output
// being, to the bit, what the pixel-by-pixel step gives for pixel i. The AVX2 twins run four
// lanes at once with the same operations in the same order; the table is chosen once from
// the processor's features. Arrays hold kViewRowLanes + kViewRowPad entries: a vector step
// may read and write the padding past the row's last lane.

#include <cstddef>
#include <cstdint>

#include "base/vec3.h"
#include "base/xform34.h"
#include "reproject/texsample.h"

inline constexpr int kViewRowLanes = 32;
inline constexpr int kViewRowPad = 4;
inline constexpr int kViewRowSize = kViewRowLanes + kViewRowPad;

// One face as a cast reads it: its box in image-plane points, unit normal, plane offset A.N,
// corners A and B, and the planes through its edges AB, AC and BC turned toward the third
// corner.
struct ViewRayFace {
    double minX, minY, maxX, maxY;
    Vec3 n;
    double offset;
    Vec3 a, b;
    Vec3 ab, ac, bc;
};

// The lanes of a row a step works on: bit i for lane i.
using ViewLanes = uint32_t;
static_assert(kViewRowLanes <= 32, "a lane a bit");

struct ViewShiftRowKernels {
    // d = Vec3::Unit of (x[i], y, -1).
    void (*directions)(int n, const double* x, double y, double* dx, double* dy, double* dz);
    // q = (dx / dz, dy / dz); answers the lanes below n whose q lies in the box (borders
    // inside).
    ViewLanes (*quotients)(int n, const double* dx, const double* dy, const double* dz, double minX, double minY,
                           double maxX, double maxY, double* qx, double* qy);
    // One face against the given lanes: where the face's box holds q (borders inside), the
    // ray meets its plane at a t >= 0 below best[i], and that point lies strictly inside the
    // face, best[i] = t. Answers the lanes so set.
    ViewLanes (*castFace)(const ViewRayFace& f, ViewLanes lanes, const double* qx, const double* qy, const double* dx,
                          const double* dy, const double* dz, double* best);
    // The hit h = d x t, s = toSource (pose (h)), and (u, v) = (s.x / s.z, s.y / s.z), both 0
    // when s.z is 0; answers the given lanes less those with s.z < 0.
    ViewLanes (*sourcePoints)(int n, ViewLanes lanes, const Xform34& pose, const Xform34& toSource, const double* dx,
                              const double* dy, const double* dz, const double* t, double* u, double* v);
    // In the given lanes: SampleBilinear of src at ((u + 1) x 0.5 x width - 0.5, (v + 1) x 0.5
    // x height - 0.5), its RGB times the illumination factor and its alpha as a byte (a
    // sample off the frame: zero times the factor, alpha 0); in the others zero. rgb holds 3
    // floats a lane and one more. The twin needs the source's float rows and no alpha plane.
    void (*bilinear)(const MTGFrameSource& src, double width, double height, int n, ViewLanes lanes, const double* u,
                     const double* v, float illumination, float* rgb, uint8_t* alpha);
};

const ViewShiftRowKernels& BaselineViewShiftRowKernels();
const ViewShiftRowKernels& Avx2ViewShiftRowKernels();
// The table for the processor (its features read first when they were not yet).
const ViewShiftRowKernels& ViewShiftRowKernelsForCpu();
