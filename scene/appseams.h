#pragma once
// The seams an application object holds for the libraries above the scene model. Each
// interface is declared in the library that calls it; the core's start fills the fields, one
// per contributor, and a null field answers as an application without that contributor. Two
// applications in one process each answer through their own.

class MeshUpgrade;          // scenefile/postloadupgrades.h
class PhaseUpgrade;         // scenefile/postloadupgrades.h
class PlanarUpgrade;        // scenefile/postloadupgrades.h
class RoomUpgrade;          // scenefile/postloadupgrades.h
class ShotSeams;            // scene/shotseams.h
class PropagationServices;  // scene/objectxform.h
class ConstraintServices;   // scene/constraintservices.h
class VorlDeformServices;   // mesh/meshgeom.h
class CnsTraceServices;     // solver/cnstrace.h
class PlanarTrackerHooks;   // tracking/trackerhooks.h
class TrackingHooks;        // tracking/trackerhooks.h
class Autoplacer;           // phases/editphases.h
class TrackerCleaner;       // phases/solveall.h
class TextureExtractor;     // solver/texturerecompute.h

struct AppSeams {
    // The project load's upgrade of an older scene.
    MeshUpgrade* meshUpgrade = nullptr;
    PhaseUpgrade* phaseUpgrade = nullptr;
    PlanarUpgrade* planarUpgrade = nullptr;
    RoomUpgrade* roomUpgrade = nullptr;
    // The scene's shots read through the shot layer's frame sources.
    ShotSeams* shotSeams = nullptr;
    // The geometric tracker's answers: the propagation's object question, and the meshes bent
    // along joint hierarchies.
    PropagationServices* propagation = nullptr;
    VorlDeformServices* vorlDeform = nullptr;
    // The constraint kinds' answers to the scene's kind questions and to the solver's traces.
    ConstraintServices* constraintServices = nullptr;
    CnsTraceServices* cnsTraceServices = nullptr;
    // The tracking engine's calls up to the planar tracker, and up to the geometric tracker and
    // the views.
    PlanarTrackerHooks* planarTrackerHooks = nullptr;
    TrackingHooks* trackingHooks = nullptr;
    // The solver's calls up to the coordinate-system placement, the tracker clean-up and the
    // texture extraction.
    Autoplacer* autoplacer = nullptr;
    TrackerCleaner* trackerCleaner = nullptr;
    TextureExtractor* textureExtractor = nullptr;
};
