/*
 * Builds 2-D motion models and maps points through them. Models and stored estimates are byte
 * copies of each other, so reserved and spare bytes survive a round trip. Each setter clears the
 * whole model before filling in the coefficients of its kind.
 */
#include "scene/motionmodel.h"

#include <cmath>
#include <cstring>

MotionModel MotionModel::FromEstimate(const MotionEstimate& rec) {
    MotionModel m;
    std::memcpy(&m, rec.bytes, sizeof m);
    return m;
}

MotionEstimate MotionModel::ToEstimate() const {
    MotionEstimate rec;
    std::memcpy(rec.bytes, this, sizeof rec.bytes);
    return rec;
}

void MotionModel::Apply(double x, double y, double& outX, double& outY) const {
    double u = x, v = y;
    switch (MotionModelKind(kind)) {
    case MotionModelKind::Identity: break;
    case MotionModelKind::Translation: u = x + a[0], v = y + b[0]; break;
    case MotionModelKind::Affine:
        u = a[0] + a[1] * x + a[2] * y;
        v = b[0] + b[1] * x + b[2] * y;
        break;
    case MotionModelKind::Quadratic:
        u = a[0] + a[1] * x + a[2] * y + a[3] * x * x + a[4] * x * y + a[5] * y * y;
        v = b[0] + b[1] * x + b[2] * y + b[3] * x * x + b[4] * x * y + b[5] * y * y;
        break;
    }
    // One bad coordinate discards both, so a point is not left half moved.
    if (!std::isfinite(u) || !std::isfinite(v)) u = x, v = y;
    outX = u, outY = v;
}

void MotionModel::SetRotation(double cx, double cy, double theta, double dx, double dy) {
    *this = MotionModel();
    kind = int32_t(MotionModelKind::Affine);
    const double c = std::cos(theta), s = std::sin(theta);
    a[1] = c, a[2] = -s, b[1] = s, b[2] = c;
    // The offset is d minus the rotated c. For a quarter turn, c = (1, 0) and d = (3, 4), a[0] is
    // 3 and b[0] is 3, and Apply maps (1, 0) to (3, 4).
    a[0] = dx - (c * cx - s * cy);
    b[0] = dy - (s * cx + c * cy);
}

void MotionModel::SetTranslation(double dx, double dy) {
    *this = MotionModel();
    kind = int32_t(MotionModelKind::Translation);
    a[0] = dx, b[0] = dy;
}
