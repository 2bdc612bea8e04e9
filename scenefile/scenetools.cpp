/*
 * Changes a mesh's vertex-cache settings undoably, carries stereo-rig parameters over into camera
 * paths, and solves small line and plane problems. Work that belongs to the wider program, such as
 * dropping mesh geometry or turning rig parameters into a relative pose, goes through the hooks
 * that HooksOf returns. ChangeVertexCache and its undo units share one mesh refresh, while the rig
 * transfer works frame by frame and interpolates the written paths at the end. The geometry
 * functions keep no state and return 0 when there is no answer.
 */
#include "scenefile/scenetools.h"

#include <cmath>

#include "base/xform34.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/projecthooks.h"
#include "settings/startupvalues.h"

namespace {

void RefreshMesh(QuaI& scene, int mesh) {
    ProjectHooks& hooks = HooksOf(scene);
    hooks.DropMeshGeom(scene, mesh);
    hooks.PurgeVtxCaches(scene);
}

}  // namespace

void UndoChangeVtxCache::Undo() {
    if (after == 0) RefreshMesh(*scene, mesh);
}

void UndoChangeVtxCache::Redo() {
    if (after == 1) RefreshMesh(*scene, mesh);
}

void ChangeVertexCache(QuaI& scene, int mesh, const char* fileName, int axisFlag, int frameOffset) {
    scene.AddUndo(new UndoChangeVtxCache(&scene, 0, mesh));
    if (fileName) scene.SetS(fileName, tables::kMeshes, mesh, 74);
    if (axisFlag >= 0) scene.SetI(axisFlag, tables::kMeshes, mesh, 75);
    if (frameOffset != INT_MIN) scene.SetI(frameOffset, tables::kMeshes, mesh, 77);
    scene.AddUndo(new UndoChangeVtxCache(&scene, 1, mesh));
    // The undo units act only on undo and redo, so the first application has to refresh the mesh
    // itself.
    RefreshMesh(scene, mesh);
}

int ApplyStereoRig(QuaI& scene, int s, int first, int last, int direction, int writeFlags, int source) {
    if (!scene.IsMatchedStereoPair(s)) return 0;
    ProjectHooks& hooks = HooksOf(scene);
    int a = -1, b = -1, rigShot = -1;
    scene.GetStereoPrimaryShot(a, s);
    scene.GetStereoSecondaryShot(b, s);
    scene.GetStereoRigShot(rigShot, s);
    const int rigMode = scene.GetStereoRigMode(a);
    int camA = -1, camB = -1;
    scene.FindShotCamera(camA, a);
    scene.FindShotCamera(camB, b);
    int h = camA, l = camB, c = direction;
    // In these modes the cameras swap roles and the direction changes sign, which keeps the
    // caller's meaning: direction 1 in mode 1 gives h = camB and c = -1, and the c < 0 branch then
    // writes h, still the second camera.
    if (rigMode == 1 || rigMode == 3) {
        h = camB;
        l = camA;
        c = -c;
    }
    const int keyFlags = DefaultKeyTypeFlags.load() & 0x3F;
    auto write = [&](int obj, int f, const Xform34& x) {
        if (writeFlags & 1) scene.SetSeedXformAt(obj, f, x, 2, keyFlags);
        if (writeFlags & 2) scene.SetXformAt(obj, f, x, 2, keyFlags, -1);
    };

    for (int f = first; f <= last; ++f) {
        double derived[6], chosen[6];
        if (!hooks.StereoRigFromPoses(scene, camA, f, derived)) continue;
        for (int p = 0; p < 6; ++p) {
            const int mode = scene.GetStereoParamMode(p, rigShot);
            const bool keyed = source < 0 || (source == 0 && mode != 0) || (source > 0 && mode == 1);
            chosen[p] = keyed ? scene.GetStereoParamValue(p, rigShot, f) : derived[p];
        }
        Xform34 poseH, poseL;
        if (c >= 0 && !scene.GetXformAt(h, f, poseH, nullptr)) continue;
        if (c <= 0 && !scene.GetXformAt(l, f, poseL, nullptr)) continue;
        if (c > 0) {
            write(l, f, hooks.StereoRigToRelPose(rigMode, chosen).Compose(poseH));
        } else if (c < 0) {
            // The relative pose leads from h to l, so finding h from l takes its inverse.
            write(h, f, hooks.StereoRigToRelPose(rigMode, chosen).Inverse().Compose(poseL));
        } else {
            double halfDerived[6], halfChosen[6];
            for (int p = 0; p < 6; ++p) {
                // Half the derived rig leads from h to a middle pose k, and half the chosen rig
                // then leads from k to each camera. For a parameter acting as a plain offset,
                // derived 6 and chosen 10 put k 3 from the old h, l 5 beyond k and h 5 before it.
                halfDerived[p] = derived[p] / 2.0;
                halfChosen[p] = chosen[p] / 2.0;
            }
            const Xform34 rt = hooks.StereoRigToRelPose(rigMode, halfChosen);
            const Xform34 k = hooks.StereoRigToRelPose(rigMode, halfDerived).Compose(poseH);
            write(l, f, rt.Compose(k));
            write(h, f, rt.Inverse().Compose(k));
        }
    }

    // Interpolation waits until the frame loop has written its keys, and covers just the path
    // kinds and cameras selected for writing.
    for (int seed : {1, 0}) {
        if (!(writeFlags & (seed ? 1 : 2))) continue;
        if (c >= 0) scene.InterpolatePath(l, seed, 0);
        if (c <= 0) scene.InterpolatePath(h, seed, 0);
    }
    return 1;
}

int TextEntryDialog(QuaI& app, StrBuf& text) { return HooksOf(app).TextEntryDialog(app.mainWindow, text); }

int ClosestPointsOfLines(const Vec3& p1, const Vec3& d1, const Vec3& p2, const Vec3& d2, Vec3* out1, Vec3* out2) {
    const double c = Vec3::Dot(d1, d2);
    // For unit directions this is minus the squared sine of the angle between the lines, so 0
    // means parallel. With p1 = (0,0,0), d1 = (1,0,0), p2 = (2,5,3), d2 = (0,1,0) it is -1, s = 2
    // and t = -5, giving (2,0,0) and (2,0,3).
    const double denom = c * c - 1.0;
    if (denom >= -1e-10) return 0;
    const Vec3 w = Vec3::Sub(p2, p1);
    const double m = Vec3::Dot(d2, w);
    const double o = Vec3::Dot(d1, w);
    const double s = (m * c - o) / denom;
    const double t = (m - o * c) / denom;
    if (out1) *out1 = Vec3::Add(p1, Vec3::Scale(d1, s));
    if (out2) *out2 = Vec3::Add(p2, Vec3::Scale(d2, t));
    return 1;
}

namespace {

int LinePlaneParameter(const Vec3& p, const Vec3& d, const Vec3& q, const Vec3& n, double& t) {
    const double c = Vec3::Dot(d, n);
    if (c == 0.0) return 0;
    t = Vec3::Dot(Vec3::Sub(q, p), n) / c;
    return 1;
}

}  // namespace

int IntersectLinePlane(const Vec3& p, const Vec3& d, const Vec3& q, const Vec3& n, Vec3& out) {
    double t = 0.0;
    if (!LinePlaneParameter(p, d, q, n, t)) return 0;
    out = Vec3::Add(p, Vec3::Scale(d, t));
    return 1;
}

int IntersectRayPlane(const Vec3& p, const Vec3& d, const Vec3& q, const Vec3& n, Vec3& out) {
    double t = 0.0;
    if (!LinePlaneParameter(p, d, q, n, t) || t < 0.0) return 0;
    out = Vec3::Add(p, Vec3::Scale(d, t));
    return 1;
}

int CommonNormalPoint(const Vec3& p1, const Vec3& d1, const Vec3& p2, const Vec3& d2, Vec3& out, Vec3& normal) {
    normal = Vec3::Cross(d1, d2);
    if (normal.x == 0.0 && normal.y == 0.0 && normal.z == 0.0) return 0;
    // With normal = d1 x d2 this product equals the squared length of normal, so for unit
    // directions the limit refuses lines less than about 0.001 radian apart. The normal has been
    // written by then even though 0 is returned.
    if (std::fabs(Vec3::Dot(d1, Vec3::Cross(d2, normal))) < 1e-6) return 0;
    // The point of the second line nearest the first, where the common perpendicular meets it.
    const Vec3 w = Vec3::Sub(p2, p1);
    const Vec3 n1 = Vec3::Cross(d1, normal);
    out = Vec3::Sub(p2, Vec3::Scale(d2, Vec3::Dot(w, n1) / Vec3::Dot(d2, n1)));
    return 1;
}
