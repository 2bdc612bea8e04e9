#pragma once
// The application object: the scene with the application's state and its preferences.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/dynarray.h"
#include "base/stopwatch.h"
#include "base/strbuf.h"
#include "base/xform34.h"
#include "base/xml.h"
#include "scene/appseams.h"
#include "scene/quascene.h"
#include "scene/windowstateref.h"

class ProjectHooks;
class UIHost;
class Window;
class PrepUI;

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
    // owner: the host the application's messages go through; empty for the instance, whose
    // loads and saves then take their quiet and log paths.
    explicit QuaI(std::shared_ptr<UIHost> owner = {}, const QuaIPrefs& prefs = QuaIPrefsFromStore());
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
    // Trackers show their alternative colour (attribute 39) in place of attribute 32.
    bool UseAltColours() const { return TestFlags(0x100); }

    std::shared_ptr<UIHost> owner;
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
    // Raised around scene rebuilds; views and jobs leave the scene alone while it is non-zero.
    int holdCount = 0;
    // Non-zero asks running jobs to stop.
    int cancelRequest = 0;
    // The running solve's stop word: 0 go on, 1 the solver stops itself, 2 the user stops it.
    std::atomic<int32_t> solveStopRequest{0};
    // The user's stop of a running solve; any thread.
    void RequestSolveStop() { solveStopRequest.store(2); }
    // Progress of a long operation, 0 to 1, as the interface shows it; the solver writes it.
    float progressFraction = 0.0f;
    // The run loop's state: non-zero while it runs; 2 asks it to stop.
    int runLoopState = 0;
    // 1 while a texture job runs, 0 after it.
    int backgroundJob = 0;
    // The open image preprocessor (at most one), null while none is open.
    PrepUI* currentPrep = nullptr;
    // Receives the solver's log lines when set.
    std::function<void(const char* line)> solverLogSink;
    // The solve dialog, the solver's log window, while one is open: its list box (item 1182)
    // shows the log lines, its title the step in progress, item 1513 is the progress bar.
    Window* solveDialog = nullptr;
    // Lines logged since the list box was last filled. The lock guards them, the sink call
    // and the scene's solver output; it re-enters, so a sink may log.
    std::vector<std::string> solverLogLines;
    std::recursive_mutex solverLogLock;
    // Time since the list box was last asked to refresh.
    Stopwatch solverLogClock;
    // Entry i: the number of steps undo or redo menu item i stands for.
    IntVec undoMenuSteps;

    int manyFloatingWindows = 0;
    // The floating-panel flag of the application state.
    int float_panel = 0;
    // View state: the floating windows in opening order, the rectangular-lasso setting, the
    // last mouse position of a drag, the slow-drag flag and the follow offset.
    std::vector<Window*> floatingWindows;
    int rectangular_lasso = 0;
    int lastMouse[2] = {0, 0};
    int slowDrag = 0;
    double followOffset[2] = {0.0, 0.0};
    // Camera-view state: tracker positions shown with their offsets, the trackers the
    // current solver phase highlights, and two handlers the views offer their mouse and key
    // events to (the secondary first; a non-zero answer ends the dispatch). Setting a
    // handler deletes the previous one first.
    int showOffsets = 0;
    IntVec phaseHighlights;
    // Trackers the views flash so the user can find them; phase buttons replace the list
    // (no undo).
    using TrackerFlashList = IntVec;
    TrackerFlashList trackerFlashList;
    bool IsTrackerFlashed(int tracker) const {
        for (int i = 0; i < trackerFlashList.Count(); ++i)
            if (trackerFlashList[i] == tracker) return true;
        return false;
    }
    // Coloured segments the views draw over the active shot: normalised points taken two by
    // two (x, y, x, y per segment).
    struct SegmentSet {
        uint32_t colour = 0;  // COLORREF
        std::vector<float> points;
    };
    std::vector<SegmentSet> segmentSets;
    struct ViewHook {
        virtual ~ViewHook() = default;
        virtual intptr_t OnViewEvent(void* view, unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
    };
    void SetPrimaryViewHook(ViewHook* hook) {
        primaryViewHook.reset();
        primaryViewHook.reset(hook);
    }
    void SetSecondaryViewHook(ViewHook* hook) {
        secondaryViewHook.reset();
        secondaryViewHook.reset(hook);
    }
    std::unique_ptr<ViewHook> primaryViewHook, secondaryViewHook;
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
    // The greenscreen panel: its window and its tooltip window (none while closed), a word of
    // panel state, the display flags (only the black-and-white matte; eyedropper mode) and the
    // spinner being dragged (control id, 0 when none).
    Window* greenScreenPanel = nullptr;
    Window* greenScreenTips = nullptr;
    int greenScreenPanelState = 0;
    int showGreenScreenMatte = 0;
    int eyedropper = 0;
    int greenScreenDragControl = 0;

    std::recursive_mutex lock;

    // ---- View and tool state kept by name between runs (never read back)
    void SetViewFlags(int mask, int on) { optionFlags = on ? optionFlags | mask : optionFlags & ~mask; }
    void SetTaffyFlags(int mask, int on) { taffyFlags = on ? taffyFlags | mask : taffyFlags & ~mask; }
    // Trackers then read attribute 39 in place of 32.
    bool UseTrackerAttr39() const { return (taffyFlags & 0x100) != 0; }
    double playbackRate = 1.0;
    int pingPong = 0;
    int taffyFlags = 0;
    int panToFollow = 0;
    int toolType = 0;
    int toolCoordSystem = 0;
    int sortAlphabetically = 0;
    int onlySelected = 0;
    StrBuf currentViewName;
    int createTrackerMode = 0;
    int createChecklineMode = 0;
    int createMeshMode = 0;
    int createType = 0;
    int shouldLock = 0;
    int deleteTrackerMode = 0;
    int affectWhole = 0;
    int peelMode = 0;
    int stopOnAutokey = 0;
    int preroll = 0;
    int zeroWeightedCalc = 0;
    int64_t safeMask = 0;
    int rectangularLasso = 0;
    int lassoMeshes = 0;
    int zDropLock = 0;
    int editPivots = 0;
    int editOffsets = 0;
    int lockChildren = 0;
    int adjustRig = 0;
    Xform34 customGrid;
    int localHandles = 0;
    int pathHandles = 0;
    int torvaneMode = 0;
    int64_t exportSelectedId = 0;
    int64_t constraintSelectedId = 0;
    int clickCenteredRotation = 0;
    int positionSnappingMode = 0;
    int gridHandles = 0;

    // ---- Project files (scenefile/projectfiles.h): the host asked for their questions, the
    // owner; null when there is none.
    UIHost* Host() const { return owner.get(); }

    // Services of subsystems not built yet, and the clock; null: the neutral ones.
    ProjectHooks* projectHooks = nullptr;
    // The seams of the libraries above, filled where the core starts.
    AppSeams seams;
    int batchMode = 0;
    // Set when a full-automatic track and solve is to place the coordinate system after its solve.
    int fullAutoPending = 0;
    // The phase node a solve of the phase graph brings up to date; -1 its root.
    int solvePhaseIndex = -1;
    // Before that solve: 1 marks the chosen node out of date, 2 every node; other values none.
    int solveDirtyMode = 0;
    // Like the quiet load flag, and the load's failure text is kept in quietErrorText.
    int quietMode = 0;
    StrBuf quietErrorText;
    // Raised while a load or a fine-tune run works on the scene.
    int sceneBusy = 0;
    // Performance-counter reading at the end of the last load.
    int64_t loadTimeStamp = 0;
    // The current viewport layout's name.
    StrBuf layoutName;
    int controlPanel = 0;
    // The current room's index in the room list (stored in the scene record).
    int roomIndex = 0;
    // Clock seconds when the file name last moved to a new version.
    double versionStarted = 0.0;

    // Objects of other subsystems the application owns (all may be absent), released in this
    // order when it is destroyed, before its strings, its host and its scene. Declared last so
    // that it goes first.
    struct OwnedObject {
        virtual ~OwnedObject() = default;
    };
    struct Owned {
        std::vector<std::unique_ptr<OwnedObject>> meshGeoms;  // one per mesh
        XMLNode* firstXml = nullptr;
        std::unique_ptr<OwnedObject> solver;
        std::unique_ptr<OwnedObject> uiResources;
        std::unique_ptr<OwnedObject> windowRenderer;  // with its frame, made on first use
        std::unique_ptr<OwnedObject> bitmapGroups[3][5];
        std::unique_ptr<OwnedObject> bitmaps[3];
        std::unique_ptr<Scene> secondScene;
        XMLNode* secondXml = nullptr;
        std::function<void()> callback;

        Owned() = default;
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        ~Owned() {
            for (auto& g : meshGeoms) g.reset();
            std::vector<std::unique_ptr<OwnedObject>>().swap(meshGeoms);
            if (firstXml) firstXml->Release();
            solver.reset();
            uiResources.reset();
            windowRenderer.reset();
            for (auto& group : bitmapGroups)
                for (auto& b : group) b.reset();
            for (auto& b : bitmaps) b.reset();
            secondScene.reset();
            if (secondXml) secondXml->Release();
            callback = nullptr;
        }
    };
    Owned owned;
};

// The process-wide current scene (the application object), or null. The main window's
// undo-branching message is answered by the current scene.
QuaI* GetCurrentScene();
void SetCurrentScene(QuaI* scene);

// The seams of the scene's application; null for a scene that is no application object.
const AppSeams* SeamsOf(const QuaScene& scene);
