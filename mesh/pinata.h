#pragma once
// The pin fit's minimisation: the mesh-to-camera pose (and optionally the field of view and the
// mesh scale) that brings pinned mesh points onto their image positions. Image positions are
// normalised: x -1 left to 1 right, y -1 top to 1 bottom. Variables are added while the pins
// give equations for them, in a fixed order (see BuildVariables).

#include <cstdint>
#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"
#include "numerics/varmet.h"

class Pinata : public VarMet {
public:
    // Mode flags (mesh attribute 58).
    static constexpr int kRoll = 0x1;
    static constexpr int kTiltPan = 0x2;
    static constexpr int kFov = 0x8;
    static constexpr int kScaleX = 0x10, kScaleY = 0x20, kScaleZ = 0x40;
    static constexpr int kScaleAll = kScaleX | kScaleY | kScaleZ;
    static constexpr int kToParent = 0x1000;
    static constexpr int kToCamera = 0x2000;

    // What each variable is, in the order they were added.
    enum class Var { kDx, kDy, kRoll, kDistance, kUniformScale, kTilt, kPan, kScaleX, kScaleY, kScaleZ, kFov };

    void SetFlags(int flags) { flags_ = flags; }
    // A start pose whose translation has no depth cannot be parametrised: false.
    bool SetStart(const Xform34& start, double aspect, double fov);
    void AddPin(const Vec3& point, const double image[2]);
    Xform34 GetPose() const { return pose_; }
    double GetFov() const { return fov_; }
    bool FovSolved() const { return fovSolved_ != 0; }
    // The per-axis factors times the uniform scale.
    Vec3 GetScale() const { return Vec3{scale_[0], scale_[1], scale_[2]} * uniform_; }
    bool ScaleSolved() const { return scaleSolved_ != 0; }
    int GetPinCount() const { return int(points_.size()); }
    const Vec3* GetPoints() const { return points_.data(); }
    // Resets the variables to the start and chooses them from the flags and the pin count.
    void BuildVariables();
    const std::vector<Var>& Variables() const { return kinds_; }
    // 1 converged, 0 not; the pose follows the final variables either way.
    int Solve();

    double LowerBound(int i) override { return lower_[size_t(i)]; }
    double UpperBound(int i) override { return upper_[size_t(i)]; }
    int DiffMode(int) override { return 2; }
    double Evaluate() override;
    double DiffStep() override { return 1e-5; }

private:
    void Add(Var kind, double* where, double lo, double hi);

    int flags_ = 0;
    double aspect_ = 1.0;
    std::vector<Vec3> points_;
    std::vector<double> images_;  // x, y per pin
    Xform34 start_, pose_;
    double distance_ = 0.0;
    std::vector<double> lower_, upper_;
    std::vector<double*> vars_;
    std::vector<Var> kinds_;
    int fovSolved_ = 0, scaleSolved_ = 0;
    double fov_ = 0.0;
    double px_ = 1.0, py_ = -1.0, pz_ = -1.0;
    double scale_[3] = {1, 1, 1};
    double uniform_ = 1.0;
    double dir_[3] = {0, 0, -1};
    double distanceFactor_ = 1.0;
    double tilt_ = 0.0, pan_ = 0.0, roll_ = 0.0;
};
