#pragma once
// The tracking engine's answers to the tracker accessors: its per-tracker pattern caches, the
// spline fill that follows a changed key, and a tracking step at a frame.

#include "tracking/patterncache.h"

class TrackingServices : public PatternCacheServices {
public:
    // Refills the spline-filled range holding the frame, or the ranges next to it.
    void KeyChanged(QuaScene& scene, int t, int frame) override;
    // One tracking step: no key counter, no geometry cache, slot 0.
    void TrackFrame(QuaScene& scene, int t, int frame) override;
    // A zero-weighted tracker solved again from its track.
    void TriangulateTracker(QuaScene& scene, int t) override;
    // The zero-weighted trackers solved again after their object's path changed.
    void TriangulateObjectTrackers(QuaScene& scene, int obj) override;
};

// The process-wide instance the core's start-up gives each scene.
TrackingServices& TheTrackingServices();
