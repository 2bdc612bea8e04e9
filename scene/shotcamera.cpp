/*
 * Gives the rest of the program one replaceable point for reading a camera row, and sets seed
 * field-of-view keys. Callers take the current reader, whose virtual methods forward to the
 * scene's object accessors unless another reader is installed. Writing a key bypasses that reader
 * and goes straight to the scene.
 */
#include "scene/shotcamera.h"

#include "scene/quascene.h"

namespace {

ShotCameraReads plainReads;
// Borrowed pointer: whoever installs a reader keeps it alive until it is replaced or null is
// installed.
ShotCameraReads* installed = nullptr;

}  // namespace

int ShotCameraReads::Shot(const QuaScene& scene, int obj) { return scene.Objects().GetShot(obj); }

bool ShotCameraReads::IsCamera(const QuaScene& scene, int obj) { return scene.Objects().IsCamera(obj); }

uint32_t ShotCameraReads::ConfigSection(const QuaScene& scene, int obj) {
    return uint32_t(scene.Objects().GetConfigSection(obj));
}

double ShotCameraReads::FovAtFrame(const QuaScene& scene, int obj, int frame) {
    // Starting at 0 gives a defined result if the accessor leaves its output argument untouched.
    double fov = 0;
    scene.Objects().GetFovAtFrame(obj, frame, fov);
    return fov;
}

double ShotCameraReads::Distortion(const QuaScene& scene, int obj) { return scene.Objects().GetDistortion(obj); }
int ShotCameraReads::LensFlags(const QuaScene& scene, int obj) { return scene.Objects().GetLensFlags(obj); }
double ShotCameraReads::Cubic(const QuaScene& scene, int obj) { return scene.Objects().GetCubic(obj); }
double ShotCameraReads::Quartic(const QuaScene& scene, int obj) { return scene.Objects().GetQuartic(obj); }
double ShotCameraReads::Eccentricity(const QuaScene& scene, int obj) { return scene.Objects().GetEccentricity(obj); }
double ShotCameraReads::RefFov(const QuaScene& scene, int obj) { return scene.Objects().GetLensRefFov(obj); }
double ShotCameraReads::VScale(const QuaScene& scene, int obj) { return scene.Objects().GetVScale(obj); }
int ShotCameraReads::LensKind(const QuaScene& scene, int obj) { return scene.Objects().GetLensKind(obj); }

ShotCameraReads& GetShotCameraReads() { return installed ? *installed : plainReads; }

void SetShotCameraReads(ShotCameraReads* reads) { installed = reads; }

void SetCameraSeedFovKey(QuaScene& scene, int camera, int frame, double fov) {
    if (frame < 0) return;
    scene.Objects().SetSeedFovAt(camera, frame, fov, 2);
    scene.Objects().SetLensMode(camera, 0);
    // Runs after the key is stored, so the fill takes the new key into account.
    scene.Objects().InterpolateFov(camera, 1);
}
