/*
 * Converts positions, rotations and signed-axis flags between the internal axes and the displayed
 * ones. GetAxesMatrices turns a mode into a pair of inverse matrices, and an AxesConverter takes
 * that pair at construction, so a later change of the scene's mode does not reach it. Positions go
 * through the matrices, while angles depend on the camera flag and not on the mode. The flag
 * remappings repeat the effect of the matrices on axis bits, so the two must be changed together.
 */
#include "scene/axes.h"

#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

Xform34 Rows(double a0, double a1, double a2, double b0, double b1, double b2, double c0, double c1, double c2) {
    Xform34 x;
    x.SetRow(0, a0, a1, a2).SetRow(1, b0, b1, b2).SetRow(2, c0, c1, c2);
    return x;
}

// A mode of a damaged file (or any caller's stray value) is treated as the identity mode.
int Sane(int mode) { return mode >= 0 && mode <= 2 ? mode : 0; }

int SceneMode(const Scene& scene, int mode) { return Sane(mode == -1 ? scene.GetI(tables::kSceneRecord, 4) : mode); }

}  // namespace

int QuaScene::GetAxesMatrices(const Scene& scene, Xform34* sceneToInternal, Xform34* internalToScene, int mode) {
    const int m = SceneMode(scene, mode);
    Xform34 in, out;
    // Mode 1 sends scene +Y to internal +Z and scene +Z to internal -Y, so its two matrices
    // differ. Mode 2 swaps Y and Z and is its own inverse.
    if (m == 1) {
        in = Rows(1, 0, 0, 0, 0, 1, 0, -1, 0);
        out = Rows(1, 0, 0, 0, 0, -1, 0, 1, 0);
    } else if (m == 2) {
        in = out = Rows(1, 0, 0, 0, 0, 1, 0, 1, 0);
    }
    if (sceneToInternal) *sceneToInternal = in;
    if (internalToScene) *internalToScene = out;
    return m;
}

AxesConverter::AxesConverter(const Scene& scene, int cameraFlag, int m)
    : camera(cameraFlag),
      requestedMode(m),
      cameraOut(Rows(1, 0, 0, 0, 0, -1, 0, 1, 0)),
      cameraIn(Rows(1, 0, 0, 0, 0, 1, 0, -1, 0)) {
    mode = QuaScene::GetAxesMatrices(scene, &sceneToInternal, &internalToScene, m);
}

void AxesConverter::FromInternal(const Xform34& pose, Vec3* position, Vec3* angles) const {
    if (position) *position = internalToScene.MapPoint(pose.Translation());
    if (!angles) return;
    if (camera) {
        *angles = pose.RotationOnly().Compose(cameraOut).ToAnglesZXY();
    } else {
        // The last two angles trade places for display; ToInternal trades them back, so both must
        // change together.
        const Vec3 e = pose.ToAnglesYXZ();
        *angles = {e.x, e.z, e.y};
    }
}

void AxesConverter::ToInternal(Xform34& pose, const Vec3* position, const Vec3* angles) const {
    if (angles) {
        const Xform34 r = camera ? Xform34::FromAnglesZXY(*angles).Compose(cameraIn)
                                 : Xform34::FromAnglesYXZ(angles->x, angles->z, angles->y);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) pose.R[i][j] = r.R[i][j];
    }
    if (position) {
        const Vec3 t = sceneToInternal.MapPoint(*position);
        pose.T[0] = t.x;
        pose.T[1] = t.y;
        pose.T[2] = t.z;
    }
}

void AxesPoseFromInternal(const Scene& scene, const Xform34& pose, int cameraFlag, Vec3* position, Vec3* angles,
                          int mode) {
    AxesConverter(scene, cameraFlag, mode).FromInternal(pose, position, angles);
}

void AxesPoseToInternal(const Scene& scene, Xform34& pose, int cameraFlag, const Vec3* position, const Vec3* angles,
                        int mode) {
    AxesConverter(scene, cameraFlag, mode).ToInternal(pose, position, angles);
}

// A mode of -1 is not looked up here and returns the flags unchanged, so pass a resolved mode. In
// mode 1, 0x07 becomes 0x25, and RemapAxisFlagsToScene turns 0x25 back into 0x07.
int RemapAxisFlagsToInternal(int f, int mode) {
    if (mode != 1 && mode != 2) return f;
    int r = f & 0x11;
    if (f & 0x02)
        r |= 0x04;
    else if (f & 0x20)
        r |= 0x40;
    if (f & 0x04)
        r |= mode == 1 ? 0x20 : 0x02;
    else if (f & 0x40)
        r |= mode == 1 ? 0x02 : 0x20;
    return r;
}

int RemapAxisFlagsToScene(int f, int mode) {
    if (mode != 1 && mode != 2) return f;
    int r = f & 0x11;
    if (f & 0x02)
        r |= mode == 1 ? 0x40 : 0x04;
    else if (f & 0x20)
        r |= mode == 1 ? 0x04 : 0x40;
    if (f & 0x04)
        r |= 0x02;
    else if (f & 0x40)
        r |= 0x20;
    return r;
}
