#pragma once
// What the tracking engine asks of the planar and geometric trackers and of the views, which
// sit above it: neutral answers where the application has none of its own (no planar track,
// nothing to track geometrically, no view showing a shot).

class QuaScene;

class TrackingHooks {
public:
    virtual ~TrackingHooks() = default;
    // The planar tracker's step for a planar tracker: the stored status, nothing written.
    virtual int TrackPlanarFrame(QuaScene& scene, int t, int f, unsigned* keyCounter);
    int PlanarTrackFrame(QuaScene& scene, int t, int f, unsigned* keyCounter) {
        return TrackPlanarFrame(scene, t, f, keyCounter);
    }
    virtual bool PlanarTrackExistsAt(QuaScene& scene, int t, int f);
    // The geometric tracker's pass over a frame.
    virtual void TrackVorl(QuaScene& scene, int f);
    virtual bool AnyViewShowsShot(QuaScene& scene, int shot);
    bool ShotShownInView(QuaScene& scene, int shot) { return AnyViewShowsShot(scene, shot); }
};

// The hooks of the scene's application (AppSeams); for a scene without its own, the test
// hook's, else the neutral ones.
TrackingHooks& GetTrackingHooks(QuaScene& scene);
// Test hook: the hooks of scenes without their own (null: the neutral ones again).
void SetTrackingHooks(TrackingHooks* hooks);
