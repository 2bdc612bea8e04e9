#include "scene/shotcamera.h"

#include "scene/quascene.h"

namespace {

constexpr int kObjects = 3;

ShotCameraReads plainReads;
ShotCameraReads* installed = nullptr;

}  // namespace

int ShotCameraReads::Shot(QuaScene& scene, int obj) { return scene.GetIDirect(kObjects, obj, 2); }

bool ShotCameraReads::IsCamera(QuaScene& scene, int obj) { return scene.GetIDirect(kObjects, obj, 1) == obj; }

uint32_t ShotCameraReads::ConfigSection(QuaScene& scene, int obj) {
    return uint32_t(scene.GetIDirect(kObjects, obj, 35));
}

double ShotCameraReads::FovAtFrame(QuaScene& scene, int obj, int frame) {
    const int track = scene.Count(kObjects, obj, 9) > 0 ? 9 : 10;
    const int n = scene.Count(kObjects, obj, track);
    if (n > 0 && frame >= n) frame = n - 1;
    if (n == 0 || frame < 0) frame = -2;  // no element: the default one
    double fov = 0;
    if (frame == -2)
        scene.GetListDefault(&fov, 8, kObjects, obj, track);
    else
        scene.GetRaw(&fov, 8, kObjects, obj, track, frame);
    return fov;
}

double ShotCameraReads::Distortion(QuaScene& scene, int obj) { return scene.GetD(kObjects, obj, 12); }
int ShotCameraReads::LensFlags(QuaScene& scene, int obj) { return scene.GetIDirect(kObjects, obj, 13); }
double ShotCameraReads::Cubic(QuaScene& scene, int obj) { return scene.GetD(kObjects, obj, 117); }
double ShotCameraReads::Quartic(QuaScene& scene, int obj) { return scene.GetD(kObjects, obj, 118); }
double ShotCameraReads::Eccentricity(QuaScene& scene, int obj) { return scene.GetD(kObjects, obj, 120); }
double ShotCameraReads::RefFov(QuaScene& scene, int obj) { return scene.GetD(kObjects, obj, 121); }
double ShotCameraReads::VScale(QuaScene& scene, int obj) { return scene.GetD(kObjects, obj, 122); }
int ShotCameraReads::LensKind(QuaScene& scene, int obj) { return scene.GetIDirect(kObjects, obj, 138); }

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
