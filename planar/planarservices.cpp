/*
 * Connects the planar tracker's free functions to the service interfaces that a scene calls
 * through. InstallPlanarServices puts pointers to two static objects into the scene, and calls
 * through them are forwarded to the free functions. The reference key lookup is the one piece of
 * logic here, and the upgrade service shares it.
 */
#include "planar/planarservices.h"

#include "planar/planarattrs.h"
#include "planar/planarmasks.h"
#include "planar/planarops.h"
#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/tables.h"

// With keys at 10, 20 and 30, frame 20 gives 20 for a forward tracker and 30 for a backward one;
// frame 30 gives 30 for both.
int PlanarReferenceKeyFrame(const QuaScene& sc, int t, int f) {
    const KeyChannel ch(2, static_cast<const Scene*>(&sc), tables::kTrackers, t, trackerattr::kCornerKeys);
    int prev = -1, next = -1;
    ch.FindNeighbours(f, &prev, &next);
    if (prev == f) {
        // On a key: the bracket's next key is the first one after the frame.
        const int k = ch.FindKey(f);
        next = k + 1 < ch.GetKeyCount() ? ch.GetKeyFrame(k + 1) : -1;
    }
    if (sc.Trackers().IsBackward(t)) return next >= 0 ? next : prev;
    return prev >= 0 ? prev : next;
}

// The leading :: is needed in these forwarders: without it the name would find the member itself.
void PlanarTrackingServices::SetPlanarTrackerDefaults(QuaScene& scene, int t) { ::SetPlanarTrackerDefaults(scene, t); }
void PlanarTrackingServices::SetImportedTrackDefaults(QuaScene& scene, int t) { ::SetImportedTrackDefaults(scene, t); }
void PlanarTrackingServices::PlanarSetOrderKey(QuaScene& scene, int t, int64_t id) {
    ::PlanarSetOrderKey(scene, t, id);
}

bool PlanarTrackingServices::PlanarAverageColour(QuaScene& scene, int t, int frame, double* rgb) {
    return ::PlanarAverageColour(scene, t, frame, rgb);
}
void PlanarTrackingServices::PlanarKeysFromCornerSets(QuaScene& scene, int t) { ::PlanarKeysFromCornerSets(scene, t); }

PlanarTrackingServices& ThePlanarTrackingServices() {
    static PlanarTrackingServices services;
    return services;
}

int PlanarUpgradeServices::PlanarReferenceKeyFrame(QuaScene& sc, int tracker, int frame) {
    const int k = ::PlanarReferenceKeyFrame(sc, tracker, frame);
    return k < 0 ? 0 : k;
}

namespace {
PlanarUpgradeServices upgradeServices;
}

void InstallPlanarServices(QuaScene& scene) {
    scene.trackerServices = &ThePlanarTrackingServices();
    // A scene that is not a QuaI gives a null cast and gets only the tracking services.
    if (auto* app = dynamic_cast<QuaI*>(&scene)) app->seams.planarUpgrade = &upgradeServices;
}
