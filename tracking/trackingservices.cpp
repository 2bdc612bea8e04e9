/*
 * Passes the scene's tracking requests on to free functions through one shared instance. The
 * leading :: keeps the two triangulation methods from calling themselves, since each shares its
 * name with the function it forwards to.
 */
#include "tracking/trackingservices.h"

#include "tracking/splinefill.h"
#include "tracking/trackdrivers.h"
#include "tracking/trackstep.h"

void TrackingServices::KeyChanged(QuaScene& scene, int t, int frame) { TrackerKeyChanged(scene, t, frame); }

void TrackingServices::TrackFrame(QuaScene& scene, int t, int frame) {
    TrackerTrackFrame(scene, t, frame, nullptr, nullptr, 0);
}

void TrackingServices::TriangulateTracker(QuaScene& scene, int t) { ::TriangulateTracker(scene, t); }

void TrackingServices::TriangulateObjectTrackers(QuaScene& scene, int obj) { ::TriangulateObjectTrackers(scene, obj); }

TrackingServices& TheTrackingServices() {
    static TrackingServices services;
    return services;
}
