#include "solver/trackerthresholds.h"

#include "scene/quai.h"

namespace {

enum SolveMode : int { kTripod = 2, kRefineTripod = 3, kMocap = 9, kMeshTracking = 10 };
constexpr int kZoomLens = 2;

}  // namespace

void SolveModeTrackerThresholds(const QuaI& scene, int object, int& need, int& marginal, int& needSolved,
                                int& marginalSolved) {
    const int mode = scene.GetSolveMode(object);
    const auto set = [&](int a, int b, int c, int d) {
        need = a;
        marginal = b;
        needSolved = c;
        marginalSolved = d;
    };
    if (mode < 0 || mode > kMeshTracking) return set(6, 4, 6, 4);
    if (mode == kTripod || mode == kRefineTripod) return set(3, 2, 3, 2);
    if (mode == kMocap) return set(1, 0, 1, 0);
    if (mode == kMeshTracking) return set(0, 0, 0, 0);
    int camera = object;
    if (!scene.IsCamera(object)) scene.FindShotCamera(camera, scene.GetShot(object));
    const bool zoom = camera >= 0 && scene.GetLensMode(camera) == kZoomLens;
    set(zoom ? 7 : 6, 4, 3, 2);
}
