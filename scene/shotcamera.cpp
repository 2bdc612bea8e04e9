#include "scene/shotcamera.h"

#include "scene/quascene.h"

namespace {

constexpr int kObjects = 3;

ShotCameraReads plainReads;
ShotCameraReads* installed = nullptr;

}  // namespace

int ShotCameraReads::Shot(QuaScene& scene, int obj) { return scene.ObjectAccess::GetShot(obj); }

bool ShotCameraReads::IsCamera(QuaScene& scene, int obj) { return scene.ObjectAccess::IsCamera(obj); }

uint32_t ShotCameraReads::ConfigSection(QuaScene& scene, int obj) {
    return uint32_t(scene.ObjectAccess::GetConfigSection(obj));
}

double ShotCameraReads::FovAtFrame(QuaScene& scene, int obj, int frame) {
    double fov = 0;
    scene.ObjectAccess::GetFovAtFrame(obj, frame, fov);
    return fov;
}

double ShotCameraReads::Distortion(QuaScene& scene, int obj) { return scene.ObjectAccess::GetDistortion(obj); }
int ShotCameraReads::LensFlags(QuaScene& scene, int obj) { return scene.ObjectAccess::GetLensFlags(obj); }
double ShotCameraReads::Cubic(QuaScene& scene, int obj) { return scene.ObjectAccess::GetCubic(obj); }
double ShotCameraReads::Quartic(QuaScene& scene, int obj) { return scene.ObjectAccess::GetQuartic(obj); }
double ShotCameraReads::Eccentricity(QuaScene& scene, int obj) { return scene.ObjectAccess::GetEccentricity(obj); }
double ShotCameraReads::RefFov(QuaScene& scene, int obj) { return scene.ObjectAccess::GetLensRefFov(obj); }
double ShotCameraReads::VScale(QuaScene& scene, int obj) { return scene.ObjectAccess::GetVScale(obj); }
int ShotCameraReads::LensKind(QuaScene& scene, int obj) { return scene.ObjectAccess::GetLensKind(obj); }

ShotCameraReads& GetShotCameraReads() { return installed ? *installed : plainReads; }

void SetShotCameraReads(ShotCameraReads* reads) { installed = reads; }

void SetCameraSeedFovKey(QuaScene& scene, int camera, int frame, double fov) {
    if (frame < 0) return;
    struct FovKey {
        double fov;
        int32_t status;
        int32_t keyType;
    } key = {0, 0, 0};
    scene.GetRaw(&key, sizeof key, kObjects, camera, 10, frame);
    key.fov = fov;
    key.status = 2;
    scene.SetValue(DT_FOVKEY, &key, sizeof key, kObjects, camera, 10, frame);
    scene.SetI(0, kObjects, camera, 11);
}
