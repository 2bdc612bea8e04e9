// The pin fit's objective and its choice of variables.
#include "mesh/pinata.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTiltLimit = 1.2217304763960306;  // 70 degrees
// These are 1 and 120 degrees in radians; between them tan(fov / 2) is positive and finite, which
// the projection factors need.
constexpr double kFovLow = 0.017453292519943295, kFovHigh = 2.0943951023931953;

}  // namespace

bool Pinata::SetStart(const Xform34& start, double aspect, double fov) {
    start_ = pose_ = start;
    aspect_ = aspect;
    fov_ = fov;
    // BuildVariables divides the translation by |z|, so Solve must not follow a false return.
    return start.T[2] != 0.0;
}

void Pinata::AddPin(const Vec3& point, const double image[2]) {
    points_.push_back(point);
    images_.push_back(image[0]);
    images_.push_back(image[1]);
}

// Index i means the same variable in all four lists, in the bounds and in x. The stored pointer
// leads to a field of this object, through which Evaluate writes trial values.
void Pinata::Add(Var kind, double* where, double lo, double hi) {
    kinds_.push_back(kind);
    vars_.push_back(where);
    lower_.push_back(lo);
    upper_.push_back(hi);
}

void Pinata::BuildVariables() {
    const Vec3 t{start_.T[0], start_.T[1], start_.T[2]};
    distance_ = t.Length();
    const double z = std::fabs(t.z);
    // Dividing by |z| leaves dir_[2] at 1 or -1, so only x and y need solving. For t = (3, 0, -4),
    // distance_ is 5 and dir_ is (0.75, 0, -1).
    dir_[0] = t.x / z, dir_[1] = t.y / z, dir_[2] = t.z / z;
    distanceFactor_ = 1.0;
    scale_[0] = scale_[1] = scale_[2] = 1.0;
    uniform_ = 1.0;
    tilt_ = pan_ = roll_ = 0.0;
    fovSolved_ = scaleSolved_ = 0;
    const double tn = std::tan(fov_ / 2);
    px_ = 1.0 / tn, py_ = -px_ * aspect_, pz_ = -1.0;
    kinds_.clear(), vars_.clear(), lower_.clear(), upper_.clear();

    // Two equations per pin; each variable uses one.
    int e = 2 * GetPinCount();
    if (e < 2) return;
    Add(Var::kDx, &dir_[0], -6, 6);
    Add(Var::kDy, &dir_[1], -6, 6);
    e -= 2;
    const int scales = flags_ & kScaleAll;
    if (flags_ & kRoll) {
        if (e < 1) return;
        Add(Var::kRoll, &roll_, -kPi, kPi);
        e -= 1;
    }
    // Scaling all three axes and the distance by one factor gives the same image, so distance is
    // left out when all scales are solved.
    if (scales != kScaleAll) {
        if (e < 1) return;
        Add(Var::kDistance, &distanceFactor_, 0.1, 10);
        e -= 1;
    }
    // One uniform factor stands in when the three axes cannot be paid for. With roll, tilt and
    // pan, 3 pins leave 3 - 2 = 1 and take it; 4 pins leave 5 - 2 = 3 and get separate axes.
    if (scales == kScaleAll && e >= 1 && e - ((flags_ & kTiltPan) ? 2 : 0) < 3) {
        Add(Var::kUniformScale, &uniform_, 0.1, 10);
        e -= 1;
        scaleSolved_ = 1;
    }
    if (flags_ & kTiltPan) {
        if (e < 2) return;
        Add(Var::kTilt, &tilt_, -kTiltLimit, kTiltLimit);
        Add(Var::kPan, &pan_, -kTiltLimit, kTiltLimit);
        e -= 2;
    }
    if (scales) {
        const int bits = ((scales & kScaleX) != 0) + ((scales & kScaleY) != 0) + ((scales & kScaleZ) != 0);
        if (e < bits) return;
        const Var kind[3] = {Var::kScaleX, Var::kScaleY, Var::kScaleZ};
        for (int k = 0; k < 3; ++k)
            if (scales & (kScaleX << k)) Add(kind[k], &scale_[k], 0.25, 4);
        e -= bits;
        scaleSolved_ = 1;
    }
    if ((flags_ & kFov) && e >= 1) {
        Add(Var::kFov, &fov_, kFovLow, kFovHigh);
        fovSolved_ = 1;
    }
}

int Pinata::Solve() {
    BuildVariables();
    if (!Setup(int(vars_.size()))) return 0;
    for (size_t i = 0; i < vars_.size(); ++i) x[i] = *vars_[i];
    const int converged = Minimize();
    // Writes the final x back into the fields and the pose, whichever point was tried last.
    Evaluate();
    return converged;
}

double Pinata::Evaluate() {
    for (size_t i = 0; i < vars_.size(); ++i) *vars_[i] = x[i];
    if (fovSolved_) px_ = 1.0 / std::tan(fov_ / 2), py_ = -px_ * aspect_, pz_ = -1.0;
    Xform34 turn = start_;
    turn.T[0] = turn.T[1] = turn.T[2] = 0.0;
    pose_ = turn.Compose(Xform34::FromAnglesZXY(tilt_, pan_, roll_));
    // Unit length times distance_ reproduces the start translation while the variables are
    // unchanged.
    const Vec3 t = Vec3::Unit(Vec3{dir_[0], dir_[1], dir_[2]}) * (distance_ * distanceFactor_);
    pose_.T[0] = t.x, pose_.T[1] = t.y, pose_.T[2] = t.z;
    double sum = 0.0;
    for (size_t i = 0; i < points_.size(); ++i) {
        const Vec3& p = points_[i];
        const Vec3 q = pose_.MapPoint(Vec3{scale_[0] * p.x, scale_[1] * p.y, scale_[2] * p.z} * uniform_);
        const double w = pz_ * q.z;
        const double k = w != 0.0 ? 1.0 / w : 1.0;
        const double u = px_ * q.x * k, v = py_ * q.y * k;
        // Multiplying by the aspect measures x errors in the same unit as y, half the image
        // height.
        const double du = (u - images_[2 * i]) * aspect_, dv = v - images_[2 * i + 1];
        sum += du * du + dv * dv;
    }
    return sum;
}
