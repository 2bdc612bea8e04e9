#include "scene/shotcamera.h"

#include "scene/quascene.h"

namespace {

ShotCameraReads plainReads;
ShotCameraReads* installed = nullptr;

}  // namespace

int ShotCameraReads::Shot(const QuaScene& scene, int obj) { return scene.ObjectAccess::GetShot(obj); }

bool ShotCameraReads::IsCamera(const QuaScene& scene, int obj) { return scene.ObjectAccess::IsCamera(obj); }

uint32_t ShotCameraReads::ConfigSection(const QuaScene& scene, int obj) {
    return uint32_t(scene.ObjectAccess::GetConfigSection(obj));
}

double ShotCameraReads::FovAtFrame(const QuaScene& scene, int obj, int frame) {
    double fov = 0;
    scene.ObjectAccess::GetFovAtFrame(obj, frame, fov);
    return fov;
}

double ShotCameraReads::Distortion(const QuaScene& scene, int obj) { return scene.ObjectAccess::GetDistortion(obj); }
int ShotCameraReads::LensFlags(const QuaScene& scene, int obj) { return scene.ObjectAccess::GetLensFlags(obj); }
double ShotCameraReads::Cubic(const QuaScene& scene, int obj) { return scene.ObjectAccess::GetCubic(obj); }
double ShotCameraReads::Quartic(const QuaScene& scene, int obj) { return scene.ObjectAccess::GetQuartic(obj); }
double ShotCameraReads::Eccentricity(const QuaScene& scene, int obj) {
    return scene.ObjectAccess::GetEccentricity(obj);
}
double ShotCameraReads::RefFov(const QuaScene& scene, int obj) { return scene.ObjectAccess::GetLensRefFov(obj); }
double ShotCameraReads::VScale(const QuaScene& scene, int obj) { return scene.ObjectAccess::GetVScale(obj); }
int ShotCameraReads::LensKind(const QuaScene& scene, int obj) { return scene.ObjectAccess::GetLensKind(obj); }

ShotCameraReads& GetShotCameraReads() { return installed ? *installed : plainReads; }

void SetShotCameraReads(ShotCameraReads* reads) { installed = reads; }

void SetCameraSeedFovKey(QuaScene& scene, int camera, int frame, double fov) {
    if (frame < 0) return;
    scene.ObjectAccess::SetSeedFovAt(camera, frame, fov, 2);
    scene.ObjectAccess::SetLensMode(camera, 0);
    scene.ObjectAccess::InterpolateFov(camera, 1);
}
