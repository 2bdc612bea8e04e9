/*
 * Turns a world point into image coordinates in two stages. SetupFrom gathers the camera's pose,
 * field of view, aspect and lens at one frame into matrices; the projection methods then only read
 * that state, so a map serves many points but must be set up again for another frame or camera. A
 * 360-degree shot takes a separate path that needs neither lens nor focal length.
 */
#include "shot/views/map3d.h"

#include <cmath>

#include "lens/lensparams.h"
#include "lens/lensrec.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "shot/sources/shotframes.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kInvTwoPi = 0.15915494309189535;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kInvPi = 0.3183098861837907;

int CurrentFrameOf(QuaScene& scene) {
    if (auto* app = dynamic_cast<QuaI*>(&scene)) return app->currentFrame;
    return 0;
}

// The camera at the root of the object's parent chain, at most as many steps as objects.
int RootCamera(QuaScene& scene, int obj) {
    const int rows = scene.Count(tables::kObjects);
    // The step limit ends the walk even if the parent links form a loop.
    for (int steps = 0; steps < rows; ++steps) {
        const int parent = scene.GetParent(obj);
        if (parent < 0 || parent >= rows || parent == obj) break;
        obj = parent;
    }
    return obj;
}

}  // namespace

Map3D::~Map3D() = default;

// Defined here because the header only forward-declares LensRec, and destroying the unique_ptr
// needs the complete type.
Map3DShared::~Map3DShared() = default;

// Straight ahead, (0, 0, -1), gives (0, 0); (1, 0, 0) gives u = 0.5 and straight up gives v = -1,
// so v grows downwards.
void Map3DShared::EquirectUV(const Vec3& p, double* n) {
    n[0] = (std::atan2(p.x, -p.z) + kPi) * kInvTwoPi * 2 - 1;
    n[1] = (kHalfPi - std::atan2(p.y, std::sqrt(p.x * p.x + p.z * p.z))) * kInvPi * 2 - 1;
}

void Map3DShared::SetupFrom(QuaScene& scene, const Xform34& extra, int frame, int& camera) {
    if (frame == kCurrentFrame) frame = CurrentFrameOf(scene);
    camera = RootCamera(scene, camera);
    Xform34 pose;
    scene.GetXform(camera, frame, pose);
    toCamera = extra.Compose(pose.Inverse());
    const int shot = scene.GetShot(camera);
    const bool hasShot = shot >= 0 && shot < scene.GetShotCount();
    is360 = hasShot ? (scene.GetVRFlags(shot) & 1) : 0;
    depthTerm = scene.GetAttr268AtFrame(camera, frame);
    aspect = hasShot ? scene.GetAspect(shot) : 1.0;
    if (is360) {
        GetImageSize(scene, shot, imageWidth, imageHeight);
        return;
    }
    LensParams params;
    scene.GetLensParams(camera, frame, params);
    double fov = 0;
    scene.GetFovAtFrame(camera, frame, fov);
    focal = 1.0 / std::tan(fov / 2);
    lens = std::make_unique<LensRec>(params, aspect);
    projection = Xform34();
    // The -1 makes z positive in front of a camera that looks along -z, and the negated y makes v
    // grow downwards. With a 90-degree field of view focal is 1, so camera point (1, 0, -2)
    // becomes x = 1, z = 2 and lands at u = 0.5 before distortion.
    projection.SetDiagonal(focal, -aspect * focal, -1);
    toProjected = toCamera.Compose(projection);
}

int Map3DShared::ProjectProjected(const Vec3& p, double* n) const {
    bool inFront, valid;
    if (depthTerm == 0) {
        const double e = p.z != 0 ? 1 / p.z : 0;
        n[0] = p.x * e;
        n[1] = p.y * e;
        inFront = e > 0;
        valid = true;
    } else {
        // Here x is divided by z but y by z + depthTerm: (1, 1, 2) with a term of 2 gives (0.5,
        // 0.25).
        const double w = p.z + depthTerm;
        if (p.z == 0 || w == 0) {
            n[0] = n[1] = 0;
            valid = false;
        } else {
            n[0] = p.x / p.z;
            n[1] = p.y / w;
            valid = true;
        }
        inFront = p.z > 0 && w > 0;
    }
    if (lens) {
        Vec2 in{n[0], n[1]}, out;
        int ok = 1;
        lens->Distort(out, in, focal, &ok);
        n[0] = out.x;
        n[1] = out.y;
        // Replacing the earlier flag loses nothing, since a zero divisor has already made inFront
        // false.
        valid = ok != 0;
    }
    return inFront && valid ? 1 : 0;
}

int Map3DShared::ProjectNormalizedPoint(const Vec3& point, double* n) const {
    if (is360) {
        EquirectUV(toCamera.MapPoint(point), n);
        return 1;
    }
    return ProjectProjected(toProjected.MapPoint(point), n);
}

Map3DUV::Map3DUV(QuaScene* scene) { owner = scene; }

Map3DUV::~Map3DUV() = default;

void Map3DUV::Setup(const Xform34& extra, int frame, int& camera) {
    QuaScene& scene = *static_cast<QuaScene*>(owner);
    if (camera < 0) scene.GetActiveObject(camera);
    if (camera < 0) return;  // no camera to map through
    // A 360-degree set-up returns before building a lens, so one left from an earlier call is
    // dropped here.
    lens.reset();
    SetupFrom(scene, extra, frame, camera);
}

int Map3DUV::ProjectPoint(const Vec3&, int* pixel, int* inFront) {
    pixel[0] = pixel[1] = 0;
    if (inFront) *inFront = 1;
    return 0;
}

int Map3DUV::ProjectDirection(const Vec3&, int* pixel) {
    pixel[0] = pixel[1] = 0;
    return 0;
}

int Map3DUV::ProjectCameraPoint(const Vec3&, int* pixel) {
    pixel[0] = pixel[1] = 0;
    return 0;
}

bool ProjectSolved(QuaScene& scene, int t, int frame, double* uv) {
    int obj = -1;
    scene.Trackers().GetObject(obj, t);
    Vec3 world;
    if (obj < 0 || !scene.GetSolvedWorldPos(t, frame, world)) return false;
    Map3DUV map(&scene);
    // Setup replaces obj by the root of its parent chain, so a tracker on a moving object is still
    // seen through the camera.
    map.Setup(Xform34(), frame, obj);
    return map.Project(world, uv) != 0;
}
