#pragma once
// The scene object and the application object. QuaScene is the scene store together with
// the access interfaces that carry the accessor families of each table; QuaI adds the
// application's state (active object and shot, current frame, play range, file name and
// the display settings taken from the preferences). The instance start-up makes one QuaI
// the process-wide current scene.

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "scene/scene.h"

class QuaScene;

// The scene object that owns an accessor; the two forms give the same answer.
class ISceneAccessor {
public:
    virtual QuaScene* GetScene() = 0;
    virtual const QuaScene* GetSceneConst() const = 0;

protected:
    ISceneAccessor() = default;
    ISceneAccessor(const ISceneAccessor&) = default;
    ISceneAccessor& operator=(const ISceneAccessor&) = default;
    ~ISceneAccessor() = default;
};

class SceneAccess : public ISceneAccessor {};

class ShotAccess : public ISceneAccessor {
public:
    // Shot-accessor state, owned by the shot accessors.
    uintptr_t shotState[3] = {0, 0, 0};
};

class TrackerAccess {
public:
    // Guards the tracking data that workers write.
    std::recursive_mutex trackerLock;
};

class ObjectAccess {
public:
    // Guards the hierarchy cache.
    std::mutex hierarchyMutex;
};

class MeshAccess {};
class LightAccess {};
class BlipAccess {};
class RotoAccess : public ISceneAccessor {};
class FlexAccess {};
class PhaseAccess {};
class NoteAccess : public ISceneAccessor {};

class AdvCnsAccess {
public:
    // The current (highlighted) constraint, -1 for none.
    int currentCns = -1;
};

class QuaScene : public Scene,
                 public SceneAccess,
                 public ShotAccess,
                 public TrackerAccess,
                 public ObjectAccess,
                 public MeshAccess,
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
};

// Preference values the application object starts from, with the preference store's
// defaults (QuaIPrefsFromStore reads them from the store).
struct QuaIPrefs {
    int manyFloatingWindows = 0;  // 66
    int oglCamView = 0;           // 62
    int oglCam3D = 0;             // 63
    int swRender = 1;
    int shadowena = 1;
    int showtrails = 0;
    int prefetchEna = 1;
    int showSolid = 1048592;
    int trackerAppearance = 4106;  // 77
    int burnCamera = 1;
    int burnPerspective = 1;
    int burnPreview = 1;
    int burnSaveSeq = 1;
    int burnwhat = 3;
    int defaultWAM = 1;
    int srchSolved = 1;
    int keyAllPoints = 1;
    int groupColor = 1;
    int showPath = 1;
    int showseedkeys = 1;
    int objectcolorpath = 0;
    int tbarBkgInit = 0;
    int autogen = 2;
    int autosmooth = 0;
    int showViewportSpacing = 1;
    double manipulatorRotSnap = 10.0;
    double gscreenOverlayAlpha = 0.5;
};

// The values of the process-wide preferences (by id: 66, 62, 63, 199, 45, 76, 32, 72, 77,
// 478-481, 476, 298, 82, 345, 75, 338, 365, 423, 315, 73, 74, 447, 515, 490); the defaults
// above without them.
QuaIPrefs QuaIPrefsFromStore();

// A named-value entry of the window state.
class WindowStateRef {
public:
    virtual void SetInt(const char* name, int value) = 0;
    virtual void SetDouble(const char* name, double value) = 0;

protected:
    ~WindowStateRef() = default;
};

// Tool settings kept by name, one record for the process.
struct ToolSettings {
    double spnSize = 0.02;
    double spnDensity = -0.7;
    double spnSharp = 0.75;
    double fuzRad = 40.0;
    double fuzStr = 100.0;
    double fuzFlow = 1.0;
    int relaxKernel = 1;
    int airbrushThru = 0;
    int airbrushUpdating = 0;
    int smudgeSoftly = 0;
    int lockRelaxBoundary = 0;
    double softenRange = 10.0;
    int meshAlignFlags = 1;
    int showPlanarRgb = 1;
    int jeoShow = 0;
    int affectAllWsz = 1;
    int gyroAffect = 2;
    int maintainAspect = 1;
    int dpxDoCompress = 1;
    int sgiDoCompress = 1;
    int tgaDoCompress = 1;
    int tifDoCompress = 1;
    int lidarRecenter = -1;
    int lidarAxisMode = -1;
    int lidarColorMode = 1;
};

class QuaI : public QuaScene {
public:
    // owner: an optional shared owner of the application object; empty for the instance.
    explicit QuaI(std::shared_ptr<void> owner = {}, const QuaIPrefs& prefs = QuaIPrefsFromStore());
    QuaI(const QuaI&) = delete;
    QuaI& operator=(const QuaI&) = delete;

    QuaScene* GetScene() override { return this; }
    const QuaScene* GetSceneConst() const override { return this; }
    void GetActiveShot(int& shot) const override { shot = activeShot; }
    void GetActiveObject(int& object) const override { object = activeObject; }
    // Null while the name is empty.
    const char* GetFileName() const override;
    ~QuaI() override;

    // Takes over the text of name, which is left empty.
    void SetFileName(StrBuf& name);
    // Writes every tool setting into the entry under its name.
    static void StoreToolSettings(WindowStateRef& entry);
    static ToolSettings toolSettings;
    // Makes attribute a of preparation set `prepRow` (table 10) a keyed channel holding its
    // former double value (0 when it was no double) as key 0. Answers 0 and changes
    // nothing when the attribute already is a list or cannot be written.
    int MakeKeyedPrepValue(int prepRow, int attribute);
    // The undo (51400-51449) and redo (51450-51499) menu commands; other ids do nothing.
    void UndoCommand(int commandId);
    // Whether any bit of the mask is set in the option flags.
    bool TestFlags(int mask) const { return (optionFlags & mask) != 0; }

    std::shared_ptr<void> owner;
    // The main window (none: the log's status texts then go nowhere).
    void* mainWindow = nullptr;
    // Set while the assistant acts; secure preferences refuse changes then.
    int assistantActing = 0;
    StrBuf fileName;
    // Performance-counter readings at construction.
    int64_t timingStart[2] = {0, 0};
    int activeObject = 0;
    int currentFrame = 0;
    int activeShot = 0;
    int playFirst = 0;
    int playLast = 0;
    // Entry i: the number of steps undo or redo menu item i stands for.
    IntVec undoMenuSteps;

    int manyFloatingWindows = 0;
    int startOglCamView = 0;
    int startOgl3D = 0;
    int softwareMeshRender = 0;
    int optionFlags = 0;
    int trackerAppearance = 0;
    int burnTargets = 0;
    int burnContent = 0;
    int wholeAffectsMeshes = 0;
    int searchFromSolved = 0;
    int keyAllSplinePoints[2] = {0, 0};
    int groupByColour = 0;
    int pathDisplay = 0;
    int showSeedKeys = 0;
    int objectColourPaths = 0;
    int timeBarBackground = 0;
    int keyAutogenerate = 0;
    int autoSmooth = 0;
    int viewportSpacing = 0;
    double rotationSnap = 0.0;
    double greenScreenAlpha = 0.0;

    std::recursive_mutex lock;
};

// The process-wide current scene (the application object), or null. The main window's
// undo-branching message is answered by the current scene.
QuaI* GetCurrentScene();
void SetCurrentScene(QuaI* scene);
