#pragma once
// The 2-D motion model of an object between two frames (DT_MOTEST, 168 bytes), stored per
// frame as the object's motion estimate; it maps earlier-frame normalised positions to
// later-frame ones.
#include <cstdint>

#include "scene/objecttypes.h"

enum class MotionModelKind : int32_t { Identity = 0, Translation = 1, Affine = 2, Quadratic = 3 };

struct MotionModel {
    int32_t kind = 0;
    int32_t reserved = 0;
    double a[6] = {};  // x = a0 + a1 x + a2 y + a3 x^2 + a4 x y + a5 y^2 (by kind)
    double b[6] = {};  // y likewise
    uint8_t spare[64] = {};

    static MotionModel FromEstimate(const MotionEstimate& rec);
    MotionEstimate ToEstimate() const;

    // The mapped point; a model of unknown kind, or one whose result is not finite, maps the
    // point to itself.
    void Apply(double x, double y, double& outX, double& outY) const;
    // Kind 2: a rotation by theta about c, then c moved onto d.
    void SetRotation(double cx, double cy, double theta, double dx, double dy);
    void SetTranslation(double dx, double dy);
};
static_assert(sizeof(MotionModel) == sizeof(MotionEstimate), "a motion model is one 168-byte estimate");
