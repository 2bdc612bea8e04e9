/*
 * Derives a shot's pan, tilt and roll per frame from its trackers. For each frame OrientSample
 * collects the visible trackers, OrientPairs matches them with a reference frame and fits the
 * rotation between the two, and ComputeShotOrientation chains that rotation onto the reference
 * frame's own. The finished angles are unwrapped, stored in the shot and then smoothed. Angles
 * travel as (pan, tilt, roll) in radians, and directions look along -z with y up.
 */
#include "shot/views/orientation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "scene/quascene.h"
#include "shot/sources/shotframes.h"
#include "shot/views/map3d.h"
#include "shot/views/stabilise.h"

namespace {

constexpr double kPi = 3.141592653589793;

// A zero vector comes back unchanged, which avoids a division by zero when weighted directions
// cancel out.
Vec3 UnitOrSame(const Vec3& v) {
    const double len = v.Length();
    return len > 0 ? v * (1.0 / len) : v;
}

// (pan, tilt, 0) of a direction.
Vec3 FacingOf(Vec3 s) {
    s = UnitOrSame(s);
    // Pan is 0 along -z and positive towards -x: (-1, 0, 0) gives a pan of pi/2 and a tilt of 0.
    return {std::atan2(-s.x, -s.z), std::atan2(s.y, std::sqrt(s.x * s.x + s.z * s.z)), 0.0};
}

// Callers pass a negative focal, -1 / tan(angle / 2), so that the direction points along -z; v is
// negated because it grows downwards. At a 90-degree view angle u = 1, v = 0 gives (0.707, 0,
// -0.707).
Vec3 PerspectiveDir(const OrientUV& p, double focal) { return UnitOrSame({p.u, -p.v, focal}); }

}  // namespace

// The inverse of Map3DShared::EquirectUV: (0, 0) gives (0, 0, -1), u = 0.5 gives (1, 0, 0), and v
// = -1 points straight up.
Vec3 DirFromEquirect(double u, double v) {
    const double lon = (u + 1) * kPi - kPi;
    const double lat = (v + 1) * (kPi / 2) - kPi / 2;
    return {std::sin(lon) * std::cos(lat), -std::sin(lat), -std::cos(lon) * std::cos(lat)};
}

void ProjectDirection(const Xform34& rotation, const Vec3& direction, double* xy) {
    const Vec3 d = rotation.MapDir(direction);
    // A direction parallel to the image plane has no finite projection, so it is put at the
    // origin.
    if (d.z == 0) {
        xy[0] = xy[1] = 0;
        return;
    }
    xy[0] = d.x / -d.z;
    xy[1] = d.y / -d.z;
}

Xform34 RotationFromAngles(const Vec3& angles, double scale) {
    // The ZXY routine takes tilt before pan, so the first two angles swap places here and swap
    // back in AnglesFromRotation.
    Xform34 r = Xform34::FromAnglesZXY(angles.y, angles.x, angles.z);
    if (scale != 1.0)
        for (auto& row : r.R)
            for (double& e : row) e *= scale;
    return r;
}

Vec3 AnglesFromRotation(const Xform34& rotation) {
    Xform34 r = rotation;
    // Only the first row is measured, so this undoes a uniform scale such as RotationFromAngles
    // applies, not a different one per axis.
    const double len = r.GetRow(0).Length();
    if (std::fabs(len - 1) > 1e-10 && len > 0)
        for (auto& row : r.R)
            for (double& e : row) e /= len;
    const Vec3 a = r.ToAnglesZXY();
    return {a.y, a.x, a.z};
}

// Sending the rows of a through b gives a rotation that turns by a first and then by b; swapping
// the arguments changes the result.
Xform34 ComposeRotation(const Xform34& a, const Xform34& b) {
    Xform34 out;
    for (int i = 0; i < 3; ++i) out.SetRow(i, b.MapDir(a.GetRow(i)));
    return out;
}

void UnwrapPanRoll(std::vector<Vec3>& angles, int first, int last) {
    double panOffset = 0, rollOffset = 0;
    double prevPan = first >= 0 && first <= last ? angles[size_t(first)].x : 0;
    double prevRoll = first >= 0 && first <= last ? angles[size_t(first)].z : 0;
    for (int f = first + 1; f <= last; ++f) {
        Vec3& a = angles[size_t(f)];
        const double panJump = a.x - prevPan, rollJump = a.z - prevRoll;
        // The raw angle is remembered, before the offset is added. Comparing with the shifted one
        // would count the same turn again on the next frame.
        prevPan = a.x;
        prevRoll = a.z;
        if (panJump < -kPi) panOffset += 2 * kPi;
        if (panJump > kPi) panOffset -= 2 * kPi;
        if (rollJump < -kPi) rollOffset += 2 * kPi;
        if (rollJump > kPi) rollOffset -= 2 * kPi;
        a.x += panOffset;
        a.z += rollOffset;
    }
}

// ---- Samples and pairs

void OrientSample::Free() { *this = OrientSample(); }

void OrientSample::Collect(QuaScene& shots, int s, int frame, const std::vector<int>& trackers) {
    scene = &shots;
    viewAngle = shots.GetOutputViewAngleAt(s, frame);
    aspect = shots.GetPictureAspect(s);
    inverseAspect = aspect != 0 ? 1 / aspect : 1;
    GetImageSize(shots, s, imageWidth, imageHeight);
    ids.clear();
    positions.clear();
    reference.clear();
    weights.clear();
    if (trackers.empty()) return;
    int camera = -1;
    shots.Trackers().GetObject(camera, trackers[0]);
    // The object of the first tracker decides for the whole list whether solved positions are
    // tried.
    const bool solved = camera >= 0 && shots.HasPath(camera, 0);
    Map3DUV map(&shots);
    if (solved) {
        int cam = camera;
        map.Setup(Xform34(), frame, cam);
    }
    for (int t : trackers) {
        OrientUV p{0, 0};
        bool have = false;
        Vec3 world;
        double uv[2];
        // The solved position is preferred and may lie somewhat outside the picture, up to 1.3
        // where the edge is 1. If it is missing, not visible or further out, the 2-D track is
        // used, provided its status has bit 0x4; otherwise the tracker is left out of this sample.
        if (solved && shots.GetSolvedWorldPos(t, frame, world) && map.Project(world, uv) && std::fabs(uv[0]) < 1.3 &&
            std::fabs(uv[1]) < 1.3) {
            p = {uv[0], uv[1]};
            have = true;
        } else {
            double xy[2], fom = 0;
            if (shots.GetTrackAtFrame(t, frame, xy, &fom, 0) & 0x4) {
                p = {xy[0], xy[1]};
                have = true;
            }
        }
        if (!have) continue;
        ids.push_back(t);
        // Dividing v by the aspect gives both axes the same unit: with an aspect of 2, v = 0.5 is
        // kept as 0.25.
        positions.push_back({p.u, p.v * inverseAspect});
        weights.push_back(shots.GetWeightAtFrame(t, frame));
    }
    // Kept in id order, so that matching two samples walks both lists alike.
    std::vector<size_t> order(ids.size());
    // Sorting an index list rather than the ids keeps ids, positions and weights in step.
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
    std::vector<int> sortedIds;
    std::vector<OrientUV> sortedPositions;
    std::vector<double> sortedWeights;
    for (size_t i : order) {
        sortedIds.push_back(ids[i]);
        sortedPositions.push_back(positions[i]);
        sortedWeights.push_back(weights[i]);
    }
    ids.swap(sortedIds);
    positions.swap(sortedPositions);
    weights.swap(sortedWeights);
}

Vec3 OrientSample::MeanOrientation(bool is360) const {
    Vec3 sum;
    const double a = -1 / std::tan(viewAngle / 2);
    for (size_t i = 0; i < positions.size(); ++i) {
        const Vec3 d = is360 ? DirFromEquirect(positions[i].u, positions[i].v) : PerspectiveDir(positions[i], a);
        // Each direction counts by its tracker's weight; the length of the sum does not matter, as
        // FacingOf normalises it.
        sum = sum + d * weights[i];
    }
    return FacingOf(sum);
}

// Walks both id lists in step, so they must be ascending. It returns 1 only when both samples hold
// the same ids, two empty ones included: ids {1, 3, 5} against {3, 5, 7} leave the pairs 3 and 5
// and return 0. Weights come from the reference sample.
int OrientPairs::Match(const OrientSample& r, const OrientSample& c) {
    referenceViewAngle = r.viewAngle;
    currentViewAngle = c.viewAngle;
    aspect = r.aspect;
    inverseAspect = r.inverseAspect;
    imageWidth = r.imageWidth;
    imageHeight = r.imageHeight;
    ids.clear();
    reference.clear();
    current.clear();
    weights.clear();
    size_t i = 0, j = 0;
    while (i < r.ids.size() && j < c.ids.size()) {
        if (r.ids[i] == c.ids[j]) {
            ids.push_back(r.ids[i]);
            reference.push_back(r.positions[i]);
            current.push_back(c.positions[j]);
            weights.push_back(r.weights[i]);
            ++i;
            ++j;
        } else if (r.ids[i] < c.ids[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return ids.size() == r.ids.size() && c.ids.size() == r.ids.size() ? 1 : 0;
}

// ---- 360-degree fit

VRAlign::VRAlign(const OrientPairs& p)
    : pairs(p), imageWidth(p.imageWidth), imageHeight(p.imageHeight), count(int(p.ids.size())) {
    for (int i = 0; i < count; ++i) {
        // Multiplying by the aspect undoes the scaling of v in Collect, since the equirectangular
        // mapping needs v in -1..1.
        referenceDirs.push_back(DirFromEquirect(p.reference[size_t(i)].u, p.reference[size_t(i)].v * p.aspect));
        const Vec3 d = DirFromEquirect(p.current[size_t(i)].u, p.current[size_t(i)].v * p.aspect);
        // The helper axis must not be parallel to d, or the cross product would vanish. With this
        // choice its length is at least 0.5 before it is normalised.
        const Vec3 axis = std::fabs(d.x) > 0.5 ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
        const Vec3 t1 = UnitOrSame(Vec3::Cross(d, axis));
        firstTangents.push_back(t1);
        secondTangents.push_back(UnitOrSame(Vec3::Cross(d, t1)));
    }
}

Vec3 VRAlign::Solved() const { return {x.data[0], x.data[1], nParams > 2 ? x.data[2] : 0.0}; }

// Each pair yields two residuals, the parts of the turned reference direction along the two
// tangents of the current direction. Both are zero when the directions coincide.
void VRAlign::Residuals() {
    // The same parameterisation as the rotation handed back, so the fit is what it returns.
    const Xform34 q = RotationFromAngles(Solved());
    for (int i = 0; i < count; ++i) {
        const Vec3 v = q.MapDir(referenceDirs[size_t(i)]);
        r.data[2 * i] = Vec3::Dot(v, firstTangents[size_t(i)]);
        r.data[2 * i + 1] = Vec3::Dot(v, secondTangents[size_t(i)]);
    }
}

Xform34 OrientPairs::FitRotation360() const {
    if (ids.empty()) return Xform34();
    VRAlign fit(*this);
    // A single pair gives two residuals, too few for three angles, so only pan and tilt are fitted
    // and Solved reports a roll of 0.
    const int n = fit.count > 1 ? 3 : 2;
    if (!fit.SetSizes(n, 2 * fit.count)) return Xform34();
    fit.Solve();
    return RotationFromAngles(fit.Solved());
}

Xform34 OrientPairs::FitRotationPerspective() const {
    const size_t n = ids.size();
    if (n == 0) return Xform34();
    // Each frame uses its own view angle, so that a zoom between the two is not taken for a
    // rotation.
    const double fr = -1 / std::tan(referenceViewAngle / 2);
    const double fc = -1 / std::tan(currentViewAngle / 2);
    std::vector<Vec3> rd(n), cd(n);
    Vec3 mr, mc;
    for (size_t i = 0; i < n; ++i) {
        rd[i] = PerspectiveDir(reference[i], fr);
        cd[i] = PerspectiveDir(current[i], fc);
        mr = mr + rd[i] * weights[i];
        mc = mc + cd[i] * weights[i];
    }
    // These turn each frame's weighted mean direction onto -z. What then remains between the two
    // sets of points is a roll about that axis.
    const Xform34 a = RotationFromAngles(FacingOf(mr)).Inverse();
    const Xform34 b = RotationFromAngles(FacingOf(mc)).Inverse();
    double c = 1, s = 0;
    if (n >= 2) {
        double aa = 0, bc = 0, bs = 0;
        for (size_t i = 0; i < n; ++i) {
            double p[2], q[2];
            ProjectDirection(a, rd[i], p);
            ProjectDirection(b, cd[i], q);
            const double w2 = weights[i] * weights[i];
            // The sums give the least-squares turn from p to q: p = (1, 0) and q = (0, 1) give c =
            // 0 and s = 1, a quarter turn. Dividing by len below drops any change of size; if all
            // points sit on the axis, the roll stays 0.
            aa += w2 * (p[0] * p[0] + p[1] * p[1]);
            bc += w2 * (p[0] * q[0] + p[1] * q[1]);
            bs += w2 * (p[0] * q[1] - p[1] * q[0]);
        }
        if (aa > 0) {
            c = bc / aa;
            s = bs / aa;
        }
        const double len = std::sqrt(c * c + s * s);
        if (len > 0) {
            c /= len;
            s /= len;
        } else {
            c = 1;
            s = 0;
        }
    }
    Xform34 z;
    z.SetRow(0, c, s, 0);
    z.SetRow(1, -s, c, 0);
    z.SetRow(2, 0, 0, 1);
    // In order: reference mean onto the axis, roll, axis onto the current mean. The result maps
    // reference directions to current ones, as FitRotation360 does.
    return ComposeRotation(ComposeRotation(a, z), RotationFromAngles(FacingOf(mc)));
}

// ---- The shot's orientation path

void CopyCameraFovToShot(QuaScene& shots, int s) {
    int camera = -1;
    shots.FindShotCamera(camera, s);
    // Returning before the reset keeps the existing output angles of a shot without a camera.
    if (camera < 0) return;
    shots.ResetOutputViewAngle(s);
    const int start = shots.GetStartFrame(s), end = shots.GetEndFrame(s);
    const int mode = shots.GetLensMode(camera);
    double fov = 0;
    if (shots.HasSolvedFov(camera) && mode != 1 && mode != 3) {
        for (int f = start; f <= end; ++f) {
            const int r = shots.GetFovAtFrame(camera, f, fov);
            if (r == 1 || r == 2) shots.SetOutputViewAngleAt(s, f, fov);
        }
        return;
    }
    // Without a usable solved field of view, the start frame's value is written first, and after
    // that only frames that answer 2 get their own.
    const int r0 = shots.GetFovAtFrame(camera, start, fov);
    if (r0 == 1 || r0 == 2) shots.SetOutputViewAngleAt(s, start, fov);
    for (int f = start; f <= end; ++f)
        if (shots.GetFovAtFrame(camera, f, fov) == 2) shots.SetOutputViewAngleAt(s, f, fov);
}

void ComputeShotOrientation(QuaScene& shots, int s) {
    const bool is360 = (shots.GetVRFlags(s) & 1) != 0;
    int camera = -1;
    shots.FindShotCamera(camera, s);
    // Has to come before any Collect, which reads the shot's output view angle for each frame.
    if (camera >= 0 && shots.HasPath(camera, 0)) CopyCameraFovToShot(shots, s);

    std::vector<int> cameraTrackers;
    if (camera >= 0) {
        const int n = shots.GetObjectTrackerCount(camera);
        for (int i = 0; i < n; ++i) {
            int t = -1;
            shots.GetObjectTracker(t, camera, i);
            if (t < 0) continue;
            cameraTrackers.push_back(t);
            // The camera's trackers are locked even when a selection is used instead, and this
            // function does not unlock them.
            if (!shots.IsLocked(t)) shots.Trackers().Lock(t, 1);
        }
    }
    std::vector<int> list;
    const int selected = shots.GetSelectedCount();
    for (int i = 0; i < selected; ++i) {
        int t = -1;
        shots.GetSelected(t, i);
        if (t >= 0) list.push_back(t);
    }
    const bool anySelected = !list.empty();
    if (!anySelected) list = cameraTrackers;

    const int start = shots.GetStartFrame(s), end = shots.GetEndFrame(s);
    // Cleared ahead of the range check, so a shot with an empty range does not keep an old path.
    shots.ClearFrameVecs(0, s);
    shots.ClearFrameVecs(1, s);
    if (end < start || start < 0) return;
    // Indexed by absolute frame number, so entries before start stay unused.
    std::vector<Vec3> angles(size_t(end) + 1);

    OrientSample ref;
    ref.Collect(shots, s, start, list);
    // With a selection the path starts at the mean direction of those trackers, otherwise at zero
    // angles.
    const Vec3 startAngles = anySelected ? ref.MeanOrientation(is360) : Vec3{};
    Xform34 rRef = RotationFromAngles(startAngles), rPrev = rRef, rCur = rRef;
    angles[size_t(start)] = startAngles;
    OrientSample prev = ref;
    int refFrame = start, prevFrame = start;
    OrientPairs pairs;
    for (int k = start + 1; k <= end; ++k) {
        OrientSample cur;
        cur.Collect(shots, s, k, list);
        int full = pairs.Match(ref, cur);
        // The reference is kept while the tracker set stays the same, so errors do not add up from
        // frame to frame. When the set changes, the previous frame takes over: with reference 10
        // and a change at 25, frame 25 is fitted against 24. If the previous frame is already the
        // reference, a second match would give the same pairs.
        if (!full && refFrame != prevFrame) {
            ref = prev;
            refFrame = prevFrame;
            rRef = rPrev;
            full = pairs.Match(ref, cur);
        }
        // Without a common tracker rCur keeps its value, so the last orientation is held.
        if (!pairs.ids.empty()) {
            const Xform34 dR = is360 ? pairs.FitRotation360() : pairs.FitRotationPerspective();
            rCur = ComposeRotation(rRef, dR);
        }
        angles[size_t(k)] = AnglesFromRotation(rCur);
        rPrev = rCur;
        prev = cur;
        prevFrame = k;
        // After an incomplete match this frame becomes the reference, so the following frames are
        // compared with the new tracker set.
        if (!full) {
            ref = cur;
            refFrame = k;
            rRef = rCur;
        }
    }
    UnwrapPanRoll(angles, start, end);
    std::vector<double> flat(3 * (size_t(end) + 1));
    for (int f = start; f <= end; ++f) {
        flat[3 * size_t(f)] = angles[size_t(f)].x;
        flat[3 * size_t(f) + 1] = angles[size_t(f)].y;
        flat[3 * size_t(f) + 2] = angles[size_t(f)].z;
    }
    shots.SetFrameVecRange(0, s, flat.data(), start, end);
    // Smoothing receives only the scene and the shot index, so the path must be stored before this
    // call.
    SmoothOrientationPath(shots, s);
}
