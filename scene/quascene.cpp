/*
 * Sets up the application scene's starting state and publishes one scene as the current one.
 * Preferences are first copied into a plain struct, which the constructor then turns into scene
 * fields and flag bits. SetCurrentScene stores the scene in an atomic pointer, and the settings
 * callbacks and the branching handler load that pointer afresh on each call. They therefore follow
 * a change of scene and do nothing, or answer false, while there is none.
 */
#include "scene/quai.h"

#include <atomic>
#include <utility>

#include "platform/perfcounter.h"
#include "platform/uihost.h"
#include "scene/keychannel.h"
#include "scene/nodetree/nodetab.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/scenelink.h"

// ---- QuaScene

void QuaScene::GetActiveShot(int& shot) const { shot = -1; }

void QuaScene::GetActiveObject(int& object) const { object = -1; }

const char* QuaScene::GetFileName() const { return nullptr; }

// ---- QuaI

ToolSettings QuaI::toolSettings;

// Without a store the result is a default-constructed QuaIPrefs. The last two settings are read as
// doubles, the rest as integers.
QuaIPrefs QuaIPrefsFromStore() {
    QuaIPrefs p;
    Prefs* store = GetPrefsUnchecked();
    if (!store) return p;
    p.manyFloatingWindows = store->GetInt(66);
    p.oglCamView = store->GetInt(62);
    p.oglCam3D = store->GetInt(63);
    p.swRender = store->GetInt(199);
    p.shadowena = store->GetInt(45);
    p.showtrails = store->GetInt(76);
    p.prefetchEna = store->GetInt(32);
    p.showSolid = store->GetInt(72);
    p.trackerAppearance = store->GetInt(77);
    p.burnCamera = store->GetInt(478);
    p.burnPerspective = store->GetInt(479);
    p.burnPreview = store->GetInt(480);
    p.burnSaveSeq = store->GetInt(481);
    p.burnwhat = store->GetInt(476);
    p.defaultWAM = store->GetInt(298);
    p.srchSolved = store->GetInt(82);
    p.keyAllPoints = store->GetInt(345);
    p.groupColor = store->GetInt(75);
    p.showPath = store->GetInt(338);
    p.showseedkeys = store->GetInt(365);
    p.objectcolorpath = store->GetInt(423);
    p.tbarBkgInit = store->GetInt(315);
    p.autogen = store->GetInt(73);
    p.autosmooth = store->GetInt(74);
    p.showViewportSpacing = store->GetInt(447);
    p.manipulatorRotSnap = store->GetDouble(515);
    p.gscreenOverlayAlpha = store->GetDouble(490);
    return p;
}

// Inside the body, owner names the parameter, which has already been moved from; use this->owner
// for the member.
QuaI::QuaI(std::shared_ptr<UIHost> owner, const QuaIPrefs& prefs) : owner(std::move(owner)) {
    timingStart[0] = PerfCounter();
    timingStart[1] = PerfCounter();

    manyFloatingWindows = prefs.manyFloatingWindows;
    startOglCamView = prefs.oglCamView;
    startOgl3D = prefs.oglCam3D;
    softwareMeshRender = prefs.swRender;
    // In hexadecimal this is 0xC162EF. The bits 0x800, 0x100, 0x8000 and 0x300010 are clear in it,
    // so OR alone lets the preferences below decide them.
    optionFlags = 12673775;
    if (prefs.shadowena) optionFlags |= 0x800;
    if (prefs.showtrails) optionFlags |= 0x100;
    if (prefs.prefetchEna) optionFlags |= 0x8000;
    // A mask rather than a switch: only bits 4, 20 and 21 get through, so a stored 1 adds nothing.
    optionFlags |= prefs.showSolid & 0x300010;
    trackerAppearance = prefs.trackerAppearance;
    // One bit per target: camera and saved sequence together give 4 | 8 = 12.
    burnTargets = (prefs.burnCamera ? 4 : 0) | (prefs.burnPerspective ? 1 : 0) | (prefs.burnPreview ? 2 : 0) |
                  (prefs.burnSaveSeq ? 8 : 0);
    burnContent = prefs.burnwhat;
    wholeAffectsMeshes = prefs.defaultWAM;
    searchFromSolved = prefs.srchSolved;
    keyAllSplinePoints[0] = prefs.keyAllPoints;
    keyAllSplinePoints[1] = prefs.keyAllPoints;
    groupByColour = prefs.groupColor;
    pathDisplay = prefs.showPath;
    showSeedKeys = prefs.showseedkeys;
    objectColourPaths = prefs.objectcolorpath;
    timeBarBackground = prefs.tbarBkgInit;
    keyAutogenerate = prefs.autogen;
    autoSmooth = prefs.autosmooth;
    viewportSpacing = prefs.showViewportSpacing;
    rotationSnap = prefs.manipulatorRotSnap;
    greenScreenAlpha = prefs.gscreenOverlayAlpha;
}

QuaI::~QuaI() = default;

// An empty name is reported as null, so callers must test before using it as a string.
const char* QuaI::GetFileName() const { return fileName.Length() > 0 ? fileName.CStr() : nullptr; }

// Takes the contents over from name; the caller should not rely on what name holds afterwards.
void QuaI::SetFileName(StrBuf& name) { fileName.MoveAssign(name); }

// The settings are static, so the values written are the same whichever scene is asked.
void QuaI::StoreToolSettings(WindowStateRef& entry) {
    const ToolSettings& t = toolSettings;
    entry.SetDouble("g.spn_size", t.spnSize);
    entry.SetDouble("g.spn_density", t.spnDensity);
    entry.SetDouble("g.spn_sharp", t.spnSharp);
    entry.SetDouble("g.fuzrad", t.fuzRad);
    entry.SetDouble("g.fuzstr", t.fuzStr);
    entry.SetDouble("g.fuzflow", t.fuzFlow);
    entry.SetInt("g.relaxkernel", t.relaxKernel);
    entry.SetInt("g.airbrush_thru", t.airbrushThru);
    entry.SetInt("g.airbrush_updating", t.airbrushUpdating);
    entry.SetInt("g.smudge_softly", t.smudgeSoftly);
    entry.SetInt("g.lockRelaxBoundary", t.lockRelaxBoundary);
    entry.SetDouble("g.soften_range", t.softenRange);
    entry.SetInt("g.meshAlignFlags", t.meshAlignFlags);
    entry.SetInt("g.show_planar_rgb", t.showPlanarRgb);
    entry.SetInt("g.jeoshow", t.jeoShow);
    entry.SetInt("g.affect_all_wsz", t.affectAllWsz);
    entry.SetInt("g.gyro_affect", t.gyroAffect);
    entry.SetInt("g.maintain_aspect", t.maintainAspect);
    entry.SetInt("g.dpx_do_compress", t.dpxDoCompress);
    entry.SetInt("g.sgi_do_compress", t.sgiDoCompress);
    entry.SetInt("g.tga_do_compress", t.tgaDoCompress);
    entry.SetInt("g.tif_do_compress", t.tifDoCompress);
    entry.SetInt("g.lidar_recenter", t.lidarRecenter);
    entry.SetInt("g.lidar_axismode", t.lidarAxisMode);
    entry.SetInt("g.lidar_colormode", t.lidarColorMode);
}

int QuaI::MakeKeyedPrepValue(int prepRow, int attribute) {
    const int type = GetTypeAt(tables::kPrepSets, prepRow, attribute);
    if (type == DT_LIS) return 0;
    // Read before NewListHdr changes the attribute's type; anything but a double starts from 0.
    const double value = type == DT_DBL ? GetD(tables::kPrepSets, prepRow, attribute) : 0.0;
    const GenKey dflt = {{0.0, 0.0, 0.0}, 0, 1};
    NewListHdr(DT_GENKEY, &dflt, sizeof dflt, tables::kPrepSets, prepRow, attribute);
    // A preparation set row that is missing or no table leaves nothing to key.
    if (GetTypeAt(tables::kPrepSets, prepRow, attribute) != DT_LIS) return 0;
    const GenKey key = {{value, 0.0, 0.0}, 0, 1};
    SetValue(DT_GENKEY, &key, sizeof key, tables::kPrepSets, prepRow, attribute, 0);
    return 1;
}

// When the command does not run, nothing is refreshed. currentFrame is read after the undo, so a
// frame the command changed is the one passed on.
void QuaI::UndoCommand(int commandId) {
    if (!RunUndoCommand(commandId, undoMenuSteps)) return;
    RefreshActiveObject();
    SetCurrentFrame(currentFrame);
}

// ---- The current scene

static std::atomic<QuaI*> currentScene{nullptr};

// Acquire pairs with the release in SetCurrentScene: a thread that sees the pointer also sees the
// writes made before it was published. The pointer does not keep the scene alive.
QuaI* GetCurrentScene() { return currentScene.load(std::memory_order_acquire); }

// Null for a scene that is not a QuaI; otherwise the result points into the scene and lives no
// longer than it.
const AppSeams* SeamsOf(const QuaScene& scene) {
    const auto* app = dynamic_cast<const QuaI*>(&scene);
    return app ? &app->seams : nullptr;
}

// The settings' view of the current scene.
static const SceneLink kSettingsLink = {
    .present = [] { return GetCurrentScene() != nullptr; },
    .assistantActing =
        [] {
            // Loaded once into a local, so the null test and the use concern the same scene even
            // if another thread switches it.
            const QuaI* scene = GetCurrentScene();
            return scene && scene->assistantActing != 0;
        },
    .recordHolds =
        [](int field) {
            const QuaI* scene = GetCurrentScene();
            // Fields count from 0, so a record of 5 holds fields 0 to 4.
            return scene && scene->Count() > 0 && scene->Count(tables::kSceneRecord) > field;
        },
    .getRecordString =
        [](StrBuf& out, int field) {
            if (const QuaI* scene = GetCurrentScene()) scene->GetString(out, tables::kSceneRecord, field);
        },
    .setRecordString =
        [](const char* text, int field, const char* changeName) {
            QuaI* scene = GetCurrentScene();
            if (!scene) return;
            // While holding is set, the write goes in without its own Begin and Accept, and
            // changeName is unused.
            if (scene->holding) {
                scene->SetS(text, tables::kSceneRecord, field);
            } else {
                scene->Begin();
                scene->SetS(text, tables::kSceneRecord, field);
                scene->Accept(changeName);
            }
        },
};

// Takes no ownership and does not delete the previous scene; clear or replace the pointer before
// destroying the current one.
void SetCurrentScene(QuaI* scene) {
    currentScene.store(scene, std::memory_order_release);
    SetSceneLink(&kSettingsLink);
    // Passing null leaves an earlier handler registered, which is why the handler tests the
    // pointer itself.
    if (scene)
        GetUIHost().SetMessageHandler(kMsgAskBranching, [] {
            if (QuaI* current = GetCurrentScene()) current->BranchingPrompt();
        });
}
