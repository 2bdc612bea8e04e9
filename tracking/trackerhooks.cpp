#include "tracking/trackerhooks.h"

#include <atomic>

#include "scene/quai.h"

namespace {

TrackingHooks neutral;
std::atomic<TrackingHooks*> installed{nullptr};

}  // namespace

int TrackingHooks::TrackPlanarFrame(QuaScene& scene, int t, int f, unsigned*) {
    return scene.TrackerAccess::GetStatusAtFrame(t, f);
}
bool TrackingHooks::PlanarTrackExistsAt(QuaScene&, int, int) { return false; }
void TrackingHooks::TrackVorl(QuaScene&, int) {}
bool TrackingHooks::AnyViewShowsShot(QuaScene&, int) { return false; }

TrackingHooks& GetTrackingHooks(QuaScene& scene) {
    if (auto* app = dynamic_cast<QuaI*>(&scene); app && app->seams.trackingHooks) return *app->seams.trackingHooks;
    TrackingHooks* h = installed.load(std::memory_order_acquire);
    return h ? *h : neutral;
}

void SetTrackingHooks(TrackingHooks* hooks) { installed.store(hooks, std::memory_order_release); }
