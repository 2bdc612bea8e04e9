#pragma once
// The core's start-up and shut-down, once per process: the library instance owns the one
// application object, made on the first scene load and destroyed at process exit. The core
// starts only on a processor with AVX; elsewhere the instance stays empty and every scene
// load fails. Scene handles take the application object out and give it back.

#include <atomic>
#include <cstdint>
#include <memory>

class QuaI;

namespace QuarvelinLib {

// The services the start-up and shut-down call, in their order; the real ones by default.
// Tests substitute recording ones.
class CoreServices {
public:
    virtual ~CoreServices() = default;
    virtual void EnsureCpuAndKernels();
    virtual uint32_t CpuFeatures();
    virtual void SetupFolders();
    virtual void StartLog();
    virtual void InitTrackingTables();
    virtual void HalfTo8BitTable();
    virtual void InitBlipFitMatrices();
    virtual void CreateCaliList();
    virtual void CreateColorMapManager();
    virtual void InstallNewHandler();
    // The preset store and the preferences over it. The library build loads no preset
    // libraries: their update instructions need the pattern matcher, which the module does
    // not carry, and the library runs on the built-in preferences anyway.
    virtual void CreatePresetStore();
    virtual void SetPrefDefaults();
    virtual void BeginPrefChange();
    virtual void SetPrefInt(int id, int value);
    virtual void EndPrefChange(const char* name);
    virtual int GetPrefInt(int id);
    virtual void DefaultRamCache();
    virtual void SetupDpi();
    virtual void BuildUIColorTable();
    virtual bool LoadEmbeddedConfig();
    virtual int ProcessorCount();
    virtual void StartTaskServer(int workers);
    virtual std::unique_ptr<QuaI> CreateApp();
    virtual void PublishApp(QuaI* app);
    virtual void ScanCaliList();
    virtual void ScanColorMaps();
    // Shut-down.
    virtual void ClearShotCaches(QuaI& app);
    virtual void DestroyPrefs();
    virtual void ReleaseUIColorObjects();
};

class QuarvelinInstance {
public:
    // Starts the core through the services (the real ones when null).
    explicit QuarvelinInstance(std::shared_ptr<CoreServices> services = nullptr);
    // Stores the application state in the preferences and destroys the preferences and the
    // application object; nothing when the core did not start.
    ~QuarvelinInstance();
    QuarvelinInstance(const QuarvelinInstance&) = delete;
    QuarvelinInstance& operator=(const QuarvelinInstance&) = delete;

    // Exchanges the held application object with app (either may be null), atomically.
    QuaI* ExchangeApp(QuaI* app) { return app_.exchange(app, std::memory_order_acq_rel); }
    bool HasApp() const { return app_.load(std::memory_order_acquire) != nullptr; }

private:
    std::shared_ptr<CoreServices> services_;
    std::atomic<QuaI*> app_{nullptr};  // owned
};

// The process-wide instance, made (and the core started) on the first call.
std::shared_ptr<QuarvelinInstance> GetQuarvelinInstance();

// The process's allocation-failure handler: compacts the heap, then sheds cached frames or
// else the oldest undo record; non-zero when it freed something, so the allocation is worth
// trying again.
int CoreNewHandler();
inline int NewHandlerCompact() { return CoreNewHandler(); }
// Replaces the heap compaction the handler runs first (null restores malloc_trim).
void SetHeapCompactionForTesting(void (*compact)());

}  // namespace QuarvelinLib
