/*
 * Computes exact poses first, then writes cameras, chosen poses and trackers into the scene from
 * them. Truth::Project is the one projection used, both to test whether a drawn point is in view
 * and to make the 2-D track positions, so scene and truth agree apart from the added noise. The
 * random choices come from one generator seeded by the spec, so adding, removing or reordering a
 * draw changes what is generated after it.
 */
#include "tests/support/synthscene.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "scene/quai.h"
#include "scene/tables.h"

namespace synthscene {
namespace {

constexpr int kTrackValid = 4;  // status bit of a tracked position
constexpr int kTries = 2000;    // draws of a point and span before one in view is taken anyway

// Camera to world, looking from eye at target with y up.
Xform34 LookAt(const Vec3& eye, const Vec3& target) {
    // The camera looks along its own -z, so z points from the target back to the eye. The first
    // three rows are the camera's axes in world space; a view straight up or down would make the
    // cross product with y zero.
    const Vec3 z = Vec3::Unit(Vec3::Sub(eye, target));
    const Vec3 x = Vec3::Unit(Vec3::Cross(Vec3{0.0, 1.0, 0.0}, z));
    Xform34 m;
    m.SetRow(0, x);
    m.SetRow(1, Vec3::Cross(z, x));
    m.SetRow(2, z);
    m.SetRow(3, eye);
    return m;
}

Xform34 CameraAt(const Spec& s, int f) {
    // u runs from -0.5 to 0.5, so an arc of 0.8 turns from -0.4 to 0.4 radians; a single frame
    // sits in the middle.
    const double u = s.frames > 1 ? f / double(s.frames - 1) - 0.5 : 0.0, a = s.arc * u;
    if (s.motion == Motion::Tripod) {
        const Vec3 eye{0.0, 0.5, s.radius};
        return LookAt(eye, Vec3::Add(eye, Vec3{std::sin(a), 0.1 * std::sin(2.0 * a), -std::cos(a)}));
    }
    return LookAt(Vec3{s.radius * std::sin(a), 1.0 + 0.5 * std::cos(3.0 * a), s.radius * std::cos(a)}, Vec3{});
}

// A slow turn about y while sliding across the points.
Xform34 ObjectAt(const Spec& s, int f) {
    const double u = s.frames > 1 ? f / double(s.frames - 1) : 0.0, a = 0.4 * u;
    Xform34 m;
    m.SetRow(0, std::cos(a), 0.0, -std::sin(a));
    m.SetRow(1, 0.0, 1.0, 0.0);
    m.SetRow(2, std::sin(a), 0.0, std::cos(a));
    m.SetRow(3, -1.0 + 2.0 * u, 0.2 * u, 0.5 * u);
    return m;
}

Xform34 PartnerOf(const Xform34& cam, double iod) {
    Xform34 m = cam;
    // Row 0 of R is the camera's x axis in the world, so the partner moves sideways and keeps the
    // same orientation.
    for (int k = 0; k < 3; ++k) m.T[k] += iod * cam.R[0][k];
    return m;
}

}  // namespace

bool Truth::Project(const TrackTruth& t, int frame, double* xy) const {
    const Xform34& cam = t.owner == Owner::Partner ? partnerPose[frame] : cameraPose[frame];
    const Xform34 toCam = cam.Inverse();
    Vec3 c;
    if (t.far) {
        // A direction ignores the camera's position, as a point at infinity must.
        c = toCam.MapDir(t.point);
    } else {
        const Vec3 w = t.owner == Owner::Object ? objectPose[frame].MapPoint(t.point) : t.point;
        c = toCam.MapPoint(w);
    }
    // Points in front have negative z; the small margin also keeps the divisions below away from
    // zero.
    if (c.z >= -1e-9) return false;
    // Both coordinates run from -1 to 1 across the image, y downwards. With focal 2, aspect 1.5
    // and c = (1, 1, -4) the result is (0.5, -0.75).
    xy[0] = focal * c.x / -c.z;
    xy[1] = focal * aspect * c.y / c.z;
    return true;
}

Truth Build(QuaI& scene, const Spec& spec) {
    Truth truth;
    std::mt19937 rng(spec.seed);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    const int n = spec.frames;
    truth.focal = 1.0 / std::tan(spec.fov / 2.0);
    truth.aspect = double(spec.width) / spec.height;
    for (int f = 0; f < n; ++f) {
        truth.cameraPose.push_back(CameraAt(spec, f));
        if (spec.objectTrackers > 0) truth.objectPose.push_back(ObjectAt(spec, f));
        if (spec.stereo) truth.partnerPose.push_back(PartnerOf(truth.cameraPose.back(), spec.interocular));
        if (f > 0) {
            const Vec3 d = Vec3::Sub(truth.cameraPose[f].Translation(), truth.cameraPose[f - 1].Translation());
            truth.pathLength += std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        }
    }

    scene.SuspendUndo();
    // The solver settings a new scene takes from the preferences' defaults.
    scene.SetI(200, tables::kSceneRecord, sceneattr::kMaxIterations);
    scene.SetI(0, tables::kSceneRecord, sceneattr::kStopOnIterations);
    scene.SetD(15.0, tables::kSceneRecord, sceneattr::kStopOnHPix);
    scene.SetI(0, tables::kSceneRecord, sceneattr::kTroubleMode);
    scene.SetI(0, tables::kSceneRecord, sceneattr::kKeepWorldSize);
    const auto makeCamera = [&](int& shot) {
        int cam = -1;
        scene.CreateCamera(cam);
        shot = scene.GetShot(cam);
        scene.SetSourceFrameCount(shot, n);
        scene.SetEndFrame(shot, n - 1);
        scene.SetAspect(shot, truth.aspect);
        scene.SetLastImageWidth(shot, spec.width);
        scene.SetLastImageHeight(shot, spec.height);
        scene.SetWorldSize(cam, spec.worldSize);
        if (spec.knownLens) scene.SetLensMode(cam, 0);
        for (int f = 0; f < n; ++f) scene.SetSeedFovAt(cam, f, spec.fov, 1);
        return cam;
    };
    truth.camera = makeCamera(truth.shot);
    if (spec.stereo) {
        truth.partner = makeCamera(truth.partnerShot);
        scene.SetI(1, tables::kShots, truth.shot, shotattr::kStereoRole);
        scene.SetI(2, tables::kShots, truth.partnerShot, shotattr::kStereoRole);
    }
    if (spec.objectTrackers > 0) {
        scene.CreateObject(truth.object, 1);
        scene.SetShot(truth.object, truth.shot);
        scene.SetWorldSize(truth.object, spec.worldSize);
    }
    for (int f = 0; f < n; ++f) {
        const bool posed =
            spec.poseAll || std::find(spec.posedFrames.begin(), spec.posedFrames.end(), f) != spec.posedFrames.end();
        if (!posed) continue;
        scene.SetXformAt(truth.camera, f, truth.cameraPose[f], 1, 0, -1);
        if (truth.partner >= 0) scene.SetXformAt(truth.partner, f, truth.partnerPose[f], 1, 0, -1);
        if (truth.object >= 0) scene.SetXformAt(truth.object, f, truth.objectPose[f], 1, 0, -1);
    }

    // Draws a point and its frames until the point is in view on every tracked frame (of the
    // partner too when there is one).
    const auto draw = [&](Owner owner, bool far) {
        TrackTruth t;
        t.owner = owner;
        t.far = far;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            t.first = 0;
            t.last = n - 1;
            if (spec.minSpan > 0 && spec.minSpan < n) {
                // With minSpan 20 of 60 frames the span is 20 to 60; the min calls below guard
                // against a draw that rounds up to 1.
                const int span = spec.minSpan + int(unit(rng) * (n - spec.minSpan + 1));
                const int len = std::min(span, n);
                t.first = int(unit(rng) * (n - len + 1));
                t.first = std::min(t.first, n - len);
                t.last = t.first + len - 1;
            }
            if (far) {
                const int mid = (t.first + t.last) / 2;
                // Built backwards from Project: at the middle frame the point lands within 0.8 of
                // the image centre on each axis, whatever the lens.
                const Vec3 c{0.8 * uni(rng) / truth.focal, -0.8 * uni(rng) / (truth.focal * truth.aspect), -1.0};
                t.point = truth.cameraPose[mid].MapDir(Vec3::Unit(c));
            } else {
                const double e = owner == Owner::Object ? spec.extent / 3.0 : spec.extent;
                t.point = Vec3{e * uni(rng), e * uni(rng), e * uni(rng)};
            }
            bool seen = true;
            for (int f = t.first; f <= t.last && seen; ++f) {
                double xy[2];
                TrackTruth p = t;
                seen = truth.Project(t, f, xy) && std::fabs(xy[0]) <= 1.0 && std::fabs(xy[1]) <= 1.0;
                p.owner = Owner::Partner;
                // A camera point gets a partner track as well, so both views must see it.
                if (seen && spec.stereo && owner == Owner::Camera)
                    seen = truth.Project(p, f, xy) && std::fabs(xy[0]) <= 1.0 && std::fabs(xy[1]) <= 1.0;
            }
            if (seen) break;
        }
        const int len = t.last - t.first + 1;
        // A track of 60 frames starting at 0 gets the gap 23 to 37; one under 6 frames gets none
        // and uses up no random number here.
        if (len >= 6 && unit(rng) < spec.gapFraction) {
            t.gapFirst = t.first + len / 2 - len / 8;
            t.gapEnd = t.gapFirst + std::max(1, len / 4);
        }
        return t;
    };
    const auto write = [&](TrackTruth& t) {
        const int obj = t.owner == Owner::Object    ? truth.object
                        : t.owner == Owner::Partner ? truth.partner
                                                    : truth.camera;
        scene.Create(t.tracker, obj);
        scene.SetEnabledFrom(t.tracker, 0, 1);
        scene.SetWeightKey(t.tracker, 0, 1.0);
        if (t.far) scene.SetFar(t.tracker, 1);
        for (int f = t.first; f <= t.last; ++f) {
            if (f >= t.gapFirst && f < t.gapEnd) continue;
            double xy[2];
            // A frame with the point behind the camera gets no position, as can happen with placed
            // points.
            if (!truth.Project(t, f, xy)) continue;
            if (spec.sigma > 0.0) {
                // The image is 2 units wide, so 1 pixel of 1920 is about 0.00104.
                xy[0] += noise(rng) * spec.sigma * 2.0 / spec.width;
                xy[1] += noise(rng) * spec.sigma * 2.0 / spec.height;
            }
            scene.SetTrackAtFrame(t.tracker, f, kTrackValid, xy, 1.0, 1);
        }
        truth.tracks.push_back(t);
    };
    for (const Vec3& p : spec.placed) {
        TrackTruth t;
        t.point = spec.placedFar ? Vec3::Unit(p) : p;
        t.far = spec.placedFar;
        t.last = n - 1;
        write(t);
        if (spec.stereo) {
            // The copy gets its own tracker in write. In stereo, camera point k is at tracks[2k]
            // and its partner at tracks[2k + 1], the placed points first.
            TrackTruth q = t;
            q.owner = Owner::Partner;
            write(q);
        }
    }
    for (int i = 0; i < spec.trackers; ++i) {
        TrackTruth t = draw(Owner::Camera, unit(rng) < spec.farFraction);
        write(t);
        if (spec.stereo) {
            TrackTruth p = t;
            p.owner = Owner::Partner;
            write(p);
        }
    }
    for (int i = 0; i < spec.objectTrackers; ++i) {
        TrackTruth t = draw(Owner::Object, false);
        write(t);
    }
    scene.ResumeUndo();
    return truth;
}

}  // namespace synthscene
