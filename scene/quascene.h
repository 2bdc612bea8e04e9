#pragma once
// The scene object: the scene store composed with the accessor families of its tables. The
// application object (scene/quai.h) adds the application's state.

#include <memory>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "scene/advcnsaccess.h"
#include "scene/blipaccess.h"
#include "scene/flexaccess.h"
#include "scene/lightaccess.h"
#include "scene/masterservices.h"
#include "scene/nodetree/scene.h"
#include "scene/objectaccess.h"
#include "scene/pendingaccess.h"
#include "scene/rotoaccess.h"
#include "scene/sceneaccess.h"
#include "scene/shotaccess.h"
#include "scene/trackeraccess.h"

class Thing;
class ThingServices;
struct Xform34;

class QuaScene : public Scene,
                 public SceneAccess,
                 public ShotAccess,
                 public TrackerAccess,
                 public ObjectAccess,
                 public LightAccess,
                 public BlipAccess,
                 public RotoAccess,
                 public FlexAccess,
                 public PhaseAccess,
                 public NoteAccess,
                 public AdvCnsAccess {
public:
    QuaScene() = default;
    QuaScene(const QuaScene&) = delete;
    QuaScene& operator=(const QuaScene&) = delete;

    // The active shot and object; a scene object without application state has none (-1).
    virtual void GetActiveShot(int& shot) const;
    virtual void GetActiveObject(int& object) const;
    // The scene file name, or null.
    virtual const char* GetFileName() const;
    virtual ~QuaScene() = default;

    // Brings the active object's derived state and views in line (nothing to do yet).
    void RefreshActiveObject();
    // Stores the application's current frame.
    void SetCurrentFrame(int frame);

    // Each accessor family as a view of the scene, for the names families share:
    // scene.Trackers().GetName(...) beside scene.Objects().GetName(...).
    TrackerAccess& Trackers() { return *this; }
    const TrackerAccess& Trackers() const { return *this; }
    ObjectAccess& Objects() { return *this; }
    const ObjectAccess& Objects() const { return *this; }
    ShotAccess& Shots() { return *this; }
    const ShotAccess& Shots() const { return *this; }
    RotoAccess& Rotos() { return *this; }
    const RotoAccess& Rotos() const { return *this; }
    LightAccess& Lights() { return *this; }
    const LightAccess& Lights() const { return *this; }
    AdvCnsAccess& AdvCns() { return *this; }
    const AdvCnsAccess& AdvCns() const { return *this; }
    SceneAccess& SceneRecord() { return *this; }
    const SceneAccess& SceneRecord() const { return *this; }

    // Unqualified, the names that cameras and trackers share answer for cameras and objects.
    using ObjectAccess::FindByUid;
    using ObjectAccess::GetCount;
    using ObjectAccess::GetName;
    using ObjectAccess::GetShot;
    using ObjectAccess::GetUid;
    using ObjectAccess::NameExists;
    using ObjectAccess::SetName;

    // ---- The scene as a whole
    MasterTargets targets;
    // The seventeen empty tables, then the scene record's base values.
    void CreateTables();
    void ResetTables();
    // A new scene with one camera, without undo history.
    int NewScene(int& cam);
    void SetActiveObject(int obj, int replaying);
    // Answers 0 and deletes nothing when obj is the last camera or object.
    int DeleteObject(int& obj);
    int DeleteObjects(const IntVec& rows);
    int DeleteObjectAt(int obj);
    // The listed trackers (entries outside the table are skipped), or the selected ones.
    void DeleteTrackers(const IntVec* list);
    void DeleteAutoTrackers(int shot);
    // map[i]: the new index of tracker i, -1 for a deleted one.
    void RemapTrackerReferences(const IntVec& map);
    void ResetSolve(int mode);
    // Binary search over rows sorted by the 64-bit attribute; -1 when absent.
    int FindRowById(int64_t id, int table, int attribute) const;
    void MakeNumberedName(int table, int attribute, const char* prefix, StrBuf& name, const StrBuf& format) const;
    // Whether the camera of obj keeps its field of view within 0.001 degree over its shot;
    // obj becomes that camera.
    bool IsFovConstant(int& obj) const;
    bool TrackerMoves(int t) const;
    // Bit 0: the object's position changes over its shot; bit 1: its orientation.
    int GetMotionKinds(int obj) const;
    // The active object, or with the follow-selection preference the current camera or
    // moving object.
    int GetExaminedObject(int& obj) const;
    // The last mapping made by DeleteTrackers.
    IntVec lastTrackerMap;

    // ---- Axis conventions (scene/axes.cpp)
    // Fills the requested transforms for mode 0-2 (-1: the scene record's mode); a stored mode
    // outside 0-2 counts as 0, an explicit one leaves the outputs untouched. The mode used.
    static int GetAxesMatrices(const Scene& scene, Xform34* sceneToInternal, Xform34* internalToScene, int mode);

    // ---- The current thing (scene/thingfactory.cpp): a single selected tracker, else a
    // single selected mesh, else scene-record attributes 2 (kind) and 3 (packed index).
    // Handles returned are the caller's.
    Thing* MakeCurrentThing(int unused);
    // Null clears it; a tracker of the active object becomes the only selected tracker, a
    // mesh joins the mesh selection.
    void SetCurrentThing(const Thing* thing);
    void ClearCurrentThing();
    int CountCurrentThings();
    // The selected meshes (then, with trackersToo, the selected trackers), or the current thing.
    int GetCurrentThings(DynArray<Thing*>& list, int trackersToo);
    // Meshes, roto layers, advanced constraints and object moves; null: ThingServices' defaults.
    ThingServices* thingServices = nullptr;
    ThingServices& ThingHooks();

    // ---- Data a higher library derives per scene and the scene destroys with itself
    struct OwnedSlot {
        virtual ~OwnedSlot() = default;
    };
    // The meshes' cached geometry (mesh/meshgeom.h).
    std::unique_ptr<OwnedSlot> meshGeoms;
};
