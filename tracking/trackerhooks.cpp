/*
 * Picks the hooks for a scene in three steps: those of its own AppSeams, then the installed
 * pointer, then a static object whose base-class methods give the neutral answers. The getters
 * therefore always return a usable reference.
 */
#include "tracking/trackerhooks.h"

#include <atomic>

#include "scene/quai.h"

namespace {

PlanarTrackerHooks neutralPlanar;
TrackingHooks neutral;
// Not owned: a hooks object must outlive its installation. The release store pairs with the
// acquire load, so a thread that sees the pointer also sees the object as set up before.
std::atomic<PlanarTrackerHooks*> installedPlanar{nullptr};
std::atomic<TrackingHooks*> installed{nullptr};

}  // namespace

int PlanarTrackerHooks::TrackPlanarFrame(QuaScene& scene, int t, int f, unsigned*) {
    return scene.Trackers().GetStatusAtFrame(t, f);
}
bool PlanarTrackerHooks::PlanarTrackExistsAt(QuaScene&, int, int) { return false; }
void TrackingHooks::TrackVorl(QuaScene&, int) {}
bool TrackingHooks::AnyViewShowsShot(QuaScene&, int) { return false; }

PlanarTrackerHooks& GetPlanarTrackerHooks(QuaScene& scene) {
    if (const AppSeams* own = SeamsOf(scene); own && own->planarTrackerHooks) return *own->planarTrackerHooks;
    PlanarTrackerHooks* h = installedPlanar.load(std::memory_order_acquire);
    return h ? *h : neutralPlanar;
}

TrackingHooks& GetTrackingHooks(QuaScene& scene) {
    if (const AppSeams* own = SeamsOf(scene); own && own->trackingHooks) return *own->trackingHooks;
    TrackingHooks* h = installed.load(std::memory_order_acquire);
    return h ? *h : neutral;
}

void SetPlanarTrackerHooks(PlanarTrackerHooks* hooks) { installedPlanar.store(hooks, std::memory_order_release); }

void SetTrackingHooks(TrackingHooks* hooks) { installed.store(hooks, std::memory_order_release); }
