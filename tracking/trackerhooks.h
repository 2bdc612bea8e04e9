#pragma once
// What the tracking engine asks of the trackers and views above it, one interface per
// contributor: neutral answers where the application has none of its own.

class QuaScene;

// The planar tracker's step: without it a planar tracker keeps its stored status, nothing
// written, and has no planar track anywhere.
class PlanarTrackerHooks {
public:
    virtual ~PlanarTrackerHooks() = default;
    virtual int TrackPlanarFrame(QuaScene& scene, int t, int f, unsigned* keyCounter);
    int PlanarTrackFrame(QuaScene& scene, int t, int f, unsigned* keyCounter) {
        return TrackPlanarFrame(scene, t, f, keyCounter);
    }
    virtual bool PlanarTrackExistsAt(QuaScene& scene, int t, int f);
};

// The geometric tracker's pass over a frame (nothing to track without it) and the views' query
// (no view showing a shot).
class TrackingHooks {
public:
    virtual ~TrackingHooks() = default;
    virtual void TrackVorl(QuaScene& scene, int f);
    virtual bool AnyViewShowsShot(QuaScene& scene, int shot);
    bool ShotShownInView(QuaScene& scene, int shot) { return AnyViewShowsShot(scene, shot); }
};

// The hooks of the scene's application (AppSeams); for a scene without its own, the test
// hook's, else the neutral ones.
PlanarTrackerHooks& GetPlanarTrackerHooks(QuaScene& scene);
TrackingHooks& GetTrackingHooks(QuaScene& scene);
// Test hooks: the hooks of scenes without their own (null: the neutral ones again).
void SetPlanarTrackerHooks(PlanarTrackerHooks* hooks);
void SetTrackingHooks(TrackingHooks* hooks);
