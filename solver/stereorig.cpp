/*
 * Converts between the pose of one stereo eye relative to the other and six rig parameters, using
 * closed-form trigonometry. The mode table picks the reference eye, a sign and a vergence share,
 * and both directions of the conversion read it, so a change to one needs the matching change in
 * the other. World poses are first reduced to a relative pose and then to parameters; the scene
 * functions fetch those poses and build on that result. Nothing is kept between calls.
 */
#include "solver/stereorig.h"

#include <cmath>

#include "scene/quascene.h"
#include "scenefile/scenetools.h"

namespace {

struct RigMode {
    bool primaryIsReference;
    double s;  // makes the two reference choices agree on the direction
    double h;  // share of the vergence the direction is measured from
};

// Modes 0 and 2 take the primary eye as reference, modes 2 and 3 measure direction from half the
// vergence, and an unlisted value behaves like mode 1.
RigMode ModeOf(int mode) {
    switch (mode) {
    case 0: return {true, -1.0, 0.0};
    case 2: return {true, -1.0, 1.0};
    case 3: return {false, 1.0, 1.0};
    default: return {false, 1.0, 0.0};
    }
}

// Solving modes of a rig parameter.
constexpr int kParamKnown = 1;
constexpr int kParamVarying = 3;
// The per-frame stereo flag that locks the inter-ocular distance.
constexpr int kDistanceLock = 0x01;

}  // namespace

void StereoRigFromRelPose(int mode, const Xform34& x, StereoRigParams& out) {
    const RigMode m = ModeOf(mode);
    const auto& R = x.R;
    const double tx = x.T[0], ty = x.T[1], tz = x.T[2];
    out.vergence = m.s * std::atan2(-R[2][0], R[2][2]);
    out.tilt = std::atan2(-R[2][1], std::sqrt(R[2][2] * R[2][2] + R[2][0] * R[2][0]));
    out.roll = std::atan2(R[0][1], R[1][1]);
    out.distance = std::sqrt(tx * tx + ty * ty + tz * tz);
    // Needs the vergence computed above. In mode 2, an offset along +X with vergence 0.1 gives
    // direction 0 - 0.05 = -0.05; StereoRigToRelPose adds the 0.05 back.
    out.direction = std::atan2(-tz, -m.s * tx) - m.h * out.vergence / 2;
    out.elevation = std::atan2(ty, std::sqrt(tx * tx + tz * tz));
}

double StereoRigToRelPose(int mode, const StereoRigParams& p, Xform34& out) {
    const RigMode m = ModeOf(mode);
    out = Xform34::FromAnglesZXY(p.tilt, -m.s * p.vergence, p.roll);
    const double psi = p.direction + m.h * p.vergence / 2;
    const double ce = std::cos(p.elevation);
    out.T[0] = p.distance * -m.s * std::cos(psi) * ce;
    out.T[1] = p.distance * std::sin(p.elevation);
    out.T[2] = p.distance * -std::sin(psi) * ce;
    return out.T[2];
}

void StereoRigFromEyePoses(int mode, const Xform34& primary, const Xform34& secondary, StereoRigParams& out) {
    const RigMode m = ModeOf(mode);
    const Xform34& ref = m.primaryIsReference ? primary : secondary;
    const Xform34& moving = m.primaryIsReference ? secondary : primary;
    // Rows of R are the axes, so the moving eye in the reference's frame is moving·refᵀ.
    Xform34 x;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            x.R[i][j] = moving.R[i][0] * ref.R[j][0] + moving.R[i][1] * ref.R[j][1] + moving.R[i][2] * ref.R[j][2];
    const double d[3] = {moving.T[0] - ref.T[0], moving.T[1] - ref.T[1], moving.T[2] - ref.T[2]};
    for (int j = 0; j < 3; ++j) x.T[j] = d[0] * ref.R[j][0] + d[1] * ref.R[j][1] + d[2] * ref.R[j][2];
    StereoRigFromRelPose(mode, x, out);
    // With no offset, atan2 sees only signed zeros and may return pi as well as 0, so both angles
    // are set explicitly.
    if (out.distance == 0) {
        out.direction = -m.h * out.vergence / 2;
        out.elevation = 0;
    }
}

bool StereoRigFromPoses(const QuaScene& scene, int obj, int frame, StereoRigParams& out) {
    out = StereoRigParams{};
    if (!scene.HasStereoPartner(obj)) return false;
    int primary = -1, secondary = -1;
    scene.GetStereoPrimary(primary, obj);
    scene.GetStereoSecondary(secondary, obj);
    if (primary < 0 || secondary < 0) return false;
    Xform34 a, b;
    if (!scene.GetXformAt(primary, frame, a, nullptr) || !scene.GetXformAt(secondary, frame, b, nullptr)) return false;
    StereoRigFromEyePoses(scene.GetStereoRigMode(scene.GetShot(primary)), a, b, out);
    return true;
}

double StereoVergenceDistance(int mode, const StereoRigParams& p) {
    Xform34 x;
    StereoRigToRelPose(mode, p, x);
    const Vec3 t{x.T[0], x.T[1], x.T[2]};
    const Vec3 along{-x.R[2][0], -x.R[2][1], -x.R[2][2]};
    Vec3 a, b;
    if (!ClosestPointsOfLines(Vec3{0, 0, 0}, Vec3{0, 0, -1}, t, along, &a, &b)) return 0;
    // The two axes may pass without touching, so the midpoint of their closest points stands for
    // the crossing.
    const Vec3 mid = Vec3::Scale(Vec3::Add(a, b), 0.5);
    const Vec3 c = ModeOf(mode).h != 0 ? Vec3::Sub(mid, Vec3::Scale(t, 0.5)) : mid;
    const double len = std::sqrt(Vec3::Dot(c, c));
    // The reference eye looks down -Z, so a positive z means the axes meet behind it.
    return mid.z > 0 ? -len : len;
}

bool StereoKnownDistanceScale(const QuaScene& scene, int obj, int frame, double* out) {
    int primary = -1;
    if (!scene.HasStereoPartner(obj) || scene.GetStereoPrimary(primary, obj) != obj) return false;
    const int shot = scene.GetShot(obj);
    const int mode = scene.GetStereoParamMode(0, shot);
    if (mode != kParamKnown && mode != kParamVarying) return false;
    // Without a frame, out is left untouched; a varying distance counts as known only if the
    // shot's flag summary has the lock bit.
    if (frame < 0) return mode == kParamKnown || (scene.GetStereoFlagsSummary(shot) & kDistanceLock) != 0;
    StereoRigParams rig;
    if (!StereoRigFromPoses(scene, obj, frame, rig)) return false;
    if (mode == kParamVarying && (scene.GetStereoFrameFlags(shot, frame) & kDistanceLock) == 0) return false;
    // A measured distance of 0 has no scale that would reach the known one.
    const double scale = scene.GetStereoParamValue(0, shot, frame) / rig.distance;
    if (rig.distance == 0 || !std::isfinite(scale)) return false;
    if (out) *out = scale;
    return true;
}
