#pragma once
// What the planar tracker answers to the layers below it: the planar defaults and ordering
// key of the tracker creator and the file upgrade, and the reference key frame of a planar
// tracker.

#include "scenefile/postloadupgrades.h"
#include "tracking/trackingservices.h"

class QuaScene;

// The reference key of a planar tracker at f: the corner-key bracket around f (the key at
// or before f, the first key after it); the next key for a backward tracker when there is
// one, else the previous; otherwise the previous key, else the next; -1 without keys.
int PlanarReferenceKeyFrame(const QuaScene& sc, int t, int f);
inline int PlanarNearestKeyFrame(const QuaScene& sc, int t, int f) { return PlanarReferenceKeyFrame(sc, t, f); }

// The tracking engine's services with the planar tracker's attributes.
class PlanarTrackingServices : public TrackingServices {
public:
    void SetPlanarTrackerDefaults(QuaScene& scene, int t) override;
    void SetImportedTrackDefaults(QuaScene& scene, int t) override;
    void PlanarSetOrderKey(QuaScene& scene, int t, int64_t id) override;
    bool PlanarAverageColour(QuaScene& scene, int t, int frame, double* rgb) override;
    void PlanarKeysFromCornerSets(QuaScene& scene, int t) override;
};

PlanarTrackingServices& ThePlanarTrackingServices();

// The upgrade's reference frame of a planar tracker (0 without corner keys).
class PlanarUpgradeServices : public PlanarUpgrade {
public:
    int PlanarReferenceKeyFrame(QuaScene& sc, int tracker, int frame) override;
};

// Gives the scene the planar tracking services and, for an application, its planar upgrade.
void InstallPlanarServices(QuaScene& scene);
