/*
 * Starts the core inside a host process and shuts it down again. The constructor runs the start-up
 * steps in a fixed order through a CoreServices object, which forwards each step to its subsystem
 * and can be replaced by the caller; it ends by building, wiring and publishing one application
 * object. The destructor saves some of that object's settings, unpublishes it and deletes it. The
 * file also supplies the process's out-of-memory handler, which frees cached data through the
 * published application object.
 */
#include "plugin/library/quarvelininstance.h"

#include <malloc.h>

#include <atomic>
#include <mutex>
#include <new>

#include "base/parallel/parallelserver.h"
#include "constraints/constraintsinstall.h"
#include "geotrack/livehierarchy.h"
#include "geotrack/vorlrun.h"
#include "geotrack/vorlservices.h"
#include "image/colormapmanager.h"
#include "image/halfbuffers.h"
#include "lens/calibrationlist.h"
#include "mesh/meshservices.h"
#include "patchkernels/blipfit.h"
#include "patchkernels/subpixkernels.h"
#include "phases/editphases.h"
#include "phases/phaseservices.h"
#include "phases/phasesolve.h"
#include "phases/solveall.h"
#include "planar/planarservices.h"
#include "planar/planarstep.h"
#include "platform/cpufeatures.h"
#include "plugin/library/coreprojecthooks.h"
#include "plugin/library/coreseams.h"
#include "plugin/library/kerneltables.h"
#include "reproject/texshot.h"
#include "scene/quai.h"
#include "settings/config.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/startupvalues.h"
#include "settings/uicolor.h"
#include "shot/sources/shotframes.h"
#include "solver/autocoord.h"
#include "solver/lightsolve.h"
#include "solver/texturerecompute.h"
#include "tracking/trackercleanup.h"
#include "tracking/trackerhooks.h"
#include "tracking/trackingservices.h"
#include "ui/camview.h"
#include "ui/displaydpi.h"
#include "ui/roomservices.h"

namespace QuarvelinLib {

namespace {

// The core's one global critical section.
std::recursive_mutex& CoreLock() {
    // Constructed on the first call; calling CoreLock only returns the mutex and does not lock it.
    static std::recursive_mutex lock;
    return lock;
}

std::mutex gNewHandlerLock;

// Hands free pages at the top of the heap and inside it back to the system, so a retried
// allocation may find room before anything is evicted.
void CompactHeap() { malloc_trim(0); }
// Held as a pointer so that tests can swap the compaction step.
std::atomic<void (*)()> gCompactHeap{CompactHeap};

// operator new calls its handler again and again until the allocation succeeds or the handler
// throws. Returning is therefore right only when something was released; with nothing left to give
// up, the throw ends the loop.
void NewHandlerEntry() {
    if (CoreNewHandler() == 0) throw std::bad_alloc();
}

// Preference ids the start-up and shut-down write.
constexpr int kPrefThread = 27;

}  // namespace

void CoreServices::EnsureCpuAndKernels() { ::EnsureCpuAndKernels(); }
uint32_t CoreServices::CpuFeatures() { return ::CpuFeatures(); }
void CoreServices::SetupFolders() { ::SetupFolders(); }
void CoreServices::StartLog() { ::StartLog(); }
void CoreServices::InitTrackingTables() { BuildSubpixKernelTables(); }
void CoreServices::HalfTo8BitTable() { HalfTo8Table(); }
void CoreServices::InitBlipFitMatrices() { BuildBlipFitMatrix(); }
void CoreServices::CreateCaliList() { CaliList::Create(); }
void CoreServices::CreateColorMapManager() { ColorMapManager::Create(); }
// Process-wide: this replaces the handler for the host's allocations through operator new too.
void CoreServices::InstallNewHandler() { std::set_new_handler(NewHandlerEntry); }
void CoreServices::CreatePresetStore() {
    ::CreatePresetStore();
    // The later preference steps go through GetPrefs, so this has to come before them.
    CreateGlobalPrefs();
}
void CoreServices::SetPrefDefaults() { Prefs::SetDefaults(); }
void CoreServices::BeginPrefChange() { Prefs::BeginChange(); }
// The order of the arguments turns round here: the id comes first in this call, the value first in
// SetInt.
void CoreServices::SetPrefInt(int id, int value) { GetPrefs().SetInt(value, id); }
void CoreServices::EndPrefChange(const char* name) { GetPrefs().EndChange(name); }
int CoreServices::GetPrefInt(int id) { return GetPrefs().GetInt(id); }
void CoreServices::DefaultRamCache() { Prefs::DefaultRamCache(); }
// On a render node the system answers as one without per-monitor DPI.
void CoreServices::SetupDpi() { SetupProcessDpi(); }
void CoreServices::BuildUIColorTable() { BuildUIColorFloats(); }
bool CoreServices::LoadEmbeddedConfig() { return ::LoadEmbeddedConfig() != 0; }
int CoreServices::ProcessorCount() { return ::ProcessorCount(); }
void CoreServices::StartTaskServer(int workers) {
    // A request of zero or less starts no server.
    if (workers > 0) ParallelServer::Start(workers);
}
namespace {

// The planar tracker's step for the tracking engine.
class CorePlanarTrackerHooks final : public PlanarTrackerHooks {
public:
    int TrackPlanarFrame(QuaScene& scene, int t, int f, unsigned* keyCounter) override {
        return ::TrackPlanarFrame(scene, t, f, keyCounter);
    }
    bool PlanarTrackExistsAt(QuaScene& scene, int t, int f) override { return ::PlanarTrackExistsAt(scene, t, f); }
};

// The views' and the geometric pass's answers for the tracking engine.
class CoreTrackingHooks final : public TrackingHooks {
public:
    bool AnyViewShowsShot(QuaScene& scene, int shot) override {
        // A scene that is not a full application object has no views to ask about, so the answer
        // is false.
        auto* app = dynamic_cast<QuaI*>(&scene);
        return app && ::AnyViewShowsShot(*app, shot);
    }
    void TrackVorl(QuaScene& scene, int f) override { ::TrackVorl(scene, f); }
};

class CoreAutoplacer final : public Autoplacer {
public:
    // The host used for questions comes from the phase's scene; a phase without a scene passes a
    // null host on.
    bool Autoplace(Phase& phase, const ObjIndex& camera, bool onlySelected) override {
        return AutoplaceWithCoordSystem(phase, camera, onlySelected,
                                        AskThrough(phase.scene ? phase.scene->Host() : nullptr));
    }
};

// The clean-up between a full-automatic run's first solve and its re-solve.
class CoreTrackerCleaner final : public TrackerCleaner {
public:
    void CleanUp(QuaScene& scene, int obj, StrBuf& report) override { RunTrackerCleanup(scene, obj, report); }
};

// A solve run's texture step extracts the meshes' textures anew.
class CoreTextureExtractor final : public TextureExtractor {
public:
    int ExtractTextures(QuaScene& scene, int mesh, const std::atomic<int32_t>* stop,
                        std::atomic<double>* progress) override {
        return ComputeTextures(scene, mesh, stop, progress);
    }
};

}  // namespace

// Builds an application object and connects it to the subsystems, but does not publish it. The
// seams are raw pointers that the application does not own, so each target must outlive it. The
// hook objects made here are function statics for that reason, and every application created
// shares them; state added to one of these classes would be shared as well.
std::unique_ptr<QuaI> CoreServices::CreateApp() {
    auto app = std::make_unique<QuaI>();
    // The scene's shots read their frames through the shot caches.
    app->seams.shotSeams = &ShotFrameSources();
    // Meshes bent by geometric-tracker joints, and the propagation's object question.
    app->seams.vorlDeform = &GeoTrackDeformServices();
    app->seams.propagation = &GeoTrackPropagationServices();
    app->seams.constraintServices = &ConstraintKindServices();
    app->seams.cnsTraceServices = &ConstraintTraceServices();
    app->projectHooks = &TheCoreProjectHooks();
    app->trackerServices = &TheTrackingServices();
    app->lightSolver = &TheLightSolver();  // light positions from the solved trackers
    // Each library fills its own seams of the application: the mesh, phase, room and planar
    // parts of the load's upgrade, and the scene's notices and services of each.
    InstallMeshServices(*app);
    InstallLiveHierarchyServices(*app);
    InstallPhaseServices(*app);
    InstallRoomServices(*app);
    InstallPlanarServices(*app);  // the planar defaults of new trackers and the upgrade
    static CamViewNotices views;
    app->targets.views = &views;
    static CorePlanarTrackerHooks planarTrackerHooks;
    app->seams.planarTrackerHooks = &planarTrackerHooks;
    static CoreTrackingHooks trackingHooks;
    app->seams.trackingHooks = &trackingHooks;
    static CoreAutoplacer autoplacer;
    app->seams.autoplacer = &autoplacer;
    static CoreTrackerCleaner trackerCleaner;
    app->seams.trackerCleaner = &trackerCleaner;
    static CoreTextureExtractor textureExtractor;
    app->seams.textureExtractor = &textureExtractor;
    return app;
}
void CoreServices::PublishApp(QuaI* app) { SetCurrentScene(app); }
void CoreServices::ScanCaliList() {
    // Without a calibration list there is nothing to scan.
    if (CaliList* list = CaliList::Instance()) list->Scan();
}
void CoreServices::ScanColorMaps() { ColorMapManager::Get()->Scan(); }
void CoreServices::ClearShotCaches(QuaI& app) { ClearShotCachesOf(app); }
void CoreServices::DestroyPrefs() { DestroyGlobalPrefs(); }
void CoreServices::ReleaseUIColorObjects() { UIColorFreeAll(); }

// The order of the steps matters: the preference store exists before any preference is set, and
// the application is created after the preferences, the config and the task server. A null
// services argument selects the real CoreServices; a caller can pass a derived one to replace
// single steps.
QuarvelinInstance::QuarvelinInstance(std::shared_ptr<CoreServices> services)
    : services_(services ? std::move(services) : std::make_shared<CoreServices>()) {
    CoreServices& s = *services_;
    CoreLock();
    s.EnsureCpuAndKernels();
    // Without AVX the start-up ends here, before folders, log or preferences are touched. No
    // application is created, and the object exists without one.
    if ((s.CpuFeatures() & kCpuAvx) == 0) return;
    s.SetupFolders();
    s.StartLog();
    s.InitTrackingTables();
    s.HalfTo8BitTable();
    s.InitBlipFitMatrices();
    s.CreateCaliList();
    s.CreateColorMapManager();
    s.InstallNewHandler();
    s.CreatePresetStore();
    s.SetPrefDefaults();
    struct Initial {
        int id, value;
    };
    // autoVR, autoSqueeze, compressed scene saves, 296, rdrthread, read1f, writeIFL.
    constexpr Initial kInitial[] = {{344, 0}, {496, 0}, {19, 1}, {296, 1}, {191, 1}, {70, 0}, {60, 0}};
    // The seven values are set inside one begin and end pair, which closes them as a single named
    // change.
    s.BeginPrefChange();
    for (const Initial& i : kInitial) s.SetPrefInt(i.id, i.value);
    s.EndPrefChange("Initial settings");
    s.DefaultRamCache();
    s.SetupDpi();
    s.BuildUIColorTable();
    s.LoadEmbeddedConfig();
    // Set after the embedded config is loaded, so that this value is the one the worker request
    // below reads.
    s.BeginPrefChange();
    s.SetPrefInt(kPrefThread, 1);
    s.EndPrefChange("Set PREF_THREAD");
    const int processors = s.ProcessorCount();
    // The worker count is worked out from the thread preference just set and the processor count.
    s.StartTaskServer(TaskServerWorkerRequest(s.GetPrefInt(kPrefThread), processors));
    std::unique_ptr<QuaI> app = s.CreateApp();
    // Published while the unique_ptr still owns it; ownership then passes to app_, and the
    // exchange deletes whatever app_ held before.
    s.PublishApp(app.get());
    delete app_.exchange(app.release());
    s.ScanCaliList();
    s.ScanColorMaps();
}

// Saves settings, takes the application out of public reach and then deletes it. The exchange
// empties app_ first, so from then on the object is reachable only through this local pointer and
// the published one. After a start-up that stopped at the processor check there is no application,
// and nothing is done.
QuarvelinInstance::~QuarvelinInstance() {
    QuaI* app = app_.exchange(nullptr);
    if (app == nullptr) return;
    CoreServices& s = *services_;
    // No exception may leave a destructor. If a step in this block throws, the remaining ones are
    // skipped, but the delete below still runs.
    try {
        s.BeginPrefChange();
        // The flag test is reduced to 1 or 0, so a set bit 0x800 is stored as 1 and not as 2048.
        s.SetPrefInt(45, app->TestFlags(0x800) ? 1 : 0);  // shadowena
        s.SetPrefInt(76, app->TestFlags(0x100) ? 1 : 0);  // showtrails
        s.SetPrefInt(77, app->trackerAppearance);
        s.SetPrefInt(66, app->manyFloatingWindows);
        s.EndPrefChange("Settings in QuarvelinInstance destructor");
        s.ClearShotCaches(*app);
        // Has to follow the writes above, which need the preferences alive.
        s.DestroyPrefs();
        // Done before the delete, so that the out-of-memory handler no longer finds an application
        // about to go away.
        s.PublishApp(nullptr);
        app->mainWindow = nullptr;
    } catch (...) {
    }
    delete app;
    // A block of its own, so the colour objects are released even when a step above threw.
    try {
        s.ReleaseUIColorObjects();
    } catch (...) {
    }
}

// The first call runs the whole start-up; concurrent first callers wait for it. The static keeps
// one reference, so the instance lives until process exit at least, and longer if a caller still
// holds a copy then.
std::shared_ptr<QuarvelinInstance> GetQuarvelinInstance() {
    static std::shared_ptr<QuarvelinInstance> instance = std::make_shared<QuarvelinInstance>();
    return instance;
}

// Returns 1 when something was given up and the allocation is worth another try, 0 when nothing
// was. The lock lets one thread at a time shed memory.
int CoreNewHandler() {
    std::lock_guard<std::mutex> hold(gNewHandlerLock);
    gCompactHeap.load()();
    // Cached frames go first; the application is asked to drop its oldest entry only when no frame
    // could be evicted.
    if (AddFramePressure() > 0) return 1;
    QuaI* app = GetCurrentScene();
    // Before publishing and after shut-down there is no application, which counts as nothing
    // released.
    return app != nullptr && app->DropOldest() != 0 ? 1 : 0;
}

// Null puts the malloc_trim step back.
void SetHeapCompactionForTesting(void (*compact)()) { gCompactHeap.store(compact ? compact : CompactHeap); }

}  // namespace QuarvelinLib
