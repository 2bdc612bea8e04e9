/*
 * Picks the tracker counts by solving mode, and for the ordinary modes also by whether the lens
 * zooms.
 */
#include "solver/trackerthresholds.h"

#include "scene/quai.h"

namespace {

constexpr int kZoomLens = 2;

}  // namespace

void SolveModeTrackerThresholds(const QuaI& scene, int object, int& need, int& marginal, int& needSolved,
                                int& marginalSolved) {
    const SolveMode mode = scene.GetSolveMode(object);
    const auto set = [&](int a, int b, int c, int d) {
        need = a;
        marginal = b;
        needSolved = c;
        marginalSolved = d;
    };
    // A mode value outside the enum gets the plain counts, with no lower figure for solved
    // trackers.
    if (int(mode) < 0 || int(mode) > int(SolveMode::VorlTrack)) return set(6, 4, 6, 4);
    if (mode == SolveMode::Tripod || mode == SolveMode::RefineTripod) return set(3, 2, 3, 2);
    if (mode == SolveMode::IndividualMocap) return set(1, 0, 1, 0);
    if (mode == SolveMode::VorlTrack) return set(0, 0, 0, 0);
    // An object takes the lens mode from its shot's camera; a negative camera index leaves the
    // count at 6.
    int camera = object;
    if (!scene.IsCamera(object)) scene.FindShotCamera(camera, scene.GetShot(object));
    const bool zoom = camera >= 0 && scene.GetLensMode(camera) == kZoomLens;
    set(zoom ? 7 : 6, 4, 3, 2);
}
