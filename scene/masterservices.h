#pragma once
// The modules the scene master tells about deletions and new scenes: meshes, roto layers,
// phases, advanced constraints, camera views and the scene's start-up settings. Each is a
// small interface whose defaults do nothing, as a scene without that module; the module
// installs its own when it is built.
#include <cstdint>

#include "base/vec3.h"

class QuaScene;

class MeshNotices {
public:
    virtual ~MeshNotices() = default;
    // Unlocks, detaches and deletes the mesh, adjusting the current mesh and the selection.
    virtual void DeleteMesh(QuaScene&, int /*mesh*/) {}
    // The meshes' references to shot h, other than attributes 29 and 40, are removed.
    virtual void ShotDeleted(QuaScene&, int /*h*/) {}
    // Tracker references follow the map (-1: deleted).
    virtual void RemapTrackers(QuaScene&, const int* /*map*/, int /*count*/) {}
    // Meshes hung from one of the trackers are detached from it at the frame.
    virtual void DetachFromTrackers(QuaScene&, const int* /*trackers*/, int /*count*/, int /*frame*/) {}
    virtual void ClearSelection(QuaScene&) {}
    virtual void InitTexAlphaRampDefault(QuaScene&) {}
    virtual bool IsVisible(QuaScene&, int /*mesh*/) { return false; }
    // The tracker the mesh hangs from, -1 none.
    virtual int ParentTracker(QuaScene&, int /*mesh*/) { return -1; }
    // The distance along the ray to the mesh at the frame; negative for no hit.
    virtual double IntersectRay(QuaScene&, int /*mesh*/, int /*frame*/, const Vec3& /*origin*/, const Vec3& /*dir*/) {
        return -1.0;
    }
};

class RotoNotices {
public:
    virtual ~RotoNotices() = default;
    // Layers of the object become -1, later objects follow down.
    virtual void ObjectDeleted(QuaScene&, int /*obj*/) {}
    // Every layer of shot h is deleted; layers of later shots follow down.
    virtual void DeleteShotLayers(QuaScene&, int /*h*/) {}
    virtual void ShotDeleted(QuaScene&, int /*h*/) {}
    // The current layer's id when it belongs to the shot, else 0.
    virtual int64_t CurrentLayerIdOfShot(QuaScene&, int /*shot*/) { return 0; }
    // The layer with the id becomes current; none for 0 or an unknown id.
    virtual void MakeCurrentById(QuaScene&, int64_t /*id*/) {}
};

class PhaseNotices {
public:
    virtual ~PhaseNotices() = default;
    virtual void ObjectDeleted(QuaScene&, int64_t /*id*/, int /*obj*/) {}
    virtual void TrackerDeleted(QuaScene&, int /*t*/) {}
    virtual void ShotDeleted(QuaScene&, int /*h*/) {}
    // Constraint c is about to be deleted: the phase nodes drop what they hold for it.
    virtual void ConstraintDeleted(QuaScene&, int /*c*/) {}
};

// The defaults are the scene's own constraint clean-up (scene/advcnsrecords.cpp).
class ConstraintNotices {
public:
    virtual ~ConstraintNotices() = default;
    virtual void ObjectDeleted(QuaScene& sc, int64_t id, int obj);
    virtual void TrackerDeleted(QuaScene& sc, int64_t id);
    virtual void ClearSolved(QuaScene& sc);
};

class ViewNotices {
public:
    virtual ~ViewNotices() = default;
    // Views showing obj go to row 0; views of later rows follow down.
    virtual void ObjectDeleted(QuaScene&, int /*obj*/) {}
    virtual void ShotDeleted(QuaScene&, int /*h*/) {}
    // A view is pointed at the newly active object, as the window tree decides.
    virtual void ObjectActivated(QuaScene&, int /*obj*/, int /*shot*/) {}
    virtual void RefreshAll(QuaScene&) {}
};

// The steps of a new scene that belong to the settings and the user interface: presets,
// clean-up parameters, display sizes, tracker defaults and rooms.
class NewSceneNotices {
public:
    virtual ~NewSceneNotices() = default;
    virtual void ResetPresets(QuaScene&) {}
    virtual void LoadDefaults(QuaScene&) {}
    virtual void ReloadRooms(QuaScene&) {}
    virtual void ApplyPresets(QuaScene&) {}
};

struct MasterTargets {
    MeshNotices* meshes = nullptr;
    RotoNotices* roto = nullptr;
    PhaseNotices* phases = nullptr;
    ConstraintNotices* constraints = nullptr;
    ViewNotices* views = nullptr;
    NewSceneNotices* newScene = nullptr;

    MeshNotices& Meshes();
    RotoNotices& Roto();
    PhaseNotices& Phases();
    ConstraintNotices& Constraints();
    ViewNotices& Views();
    NewSceneNotices& NewScene();
};
