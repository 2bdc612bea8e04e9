#pragma once
// The seams an application object holds for the libraries above the scene model. Each
// interface is declared in the library that calls it; the core's start fills the fields, one
// per contributor, and a null field answers as an application without that contributor. Two
// applications in one process each answer through their own.

class MeshUpgrade;       // scenefile/postloadupgrades.h
class PhaseUpgrade;      // scenefile/postloadupgrades.h
class PlanarUpgrade;     // scenefile/postloadupgrades.h
class RoomUpgrade;       // scenefile/postloadupgrades.h
class TrackingHooks;     // tracking/trackerhooks.h
class Autoplacer;        // phases/editphases.h
class TrackerCleaner;    // phases/solveall.h
class TextureExtractor;  // solver/texturerecompute.h

struct AppSeams {
    // The project load's upgrade of an older scene.
    MeshUpgrade* meshUpgrade = nullptr;
    PhaseUpgrade* phaseUpgrade = nullptr;
    PlanarUpgrade* planarUpgrade = nullptr;
    RoomUpgrade* roomUpgrade = nullptr;
    // The tracking engine's calls up to the planar and geometric trackers and the views.
    TrackingHooks* trackingHooks = nullptr;
    // The solver's calls up to the coordinate-system placement, the tracker clean-up and the
    // texture extraction.
    Autoplacer* autoplacer = nullptr;
    TrackerCleaner* trackerCleaner = nullptr;
    TextureExtractor* textureExtractor = nullptr;
};
