#pragma once
// A core started without the process-wide services (no folders, log, tables, preset store or
// task server), for the library face's tests inside the test process: the instance makes
// the application object and nothing more.

#include "platform/cpufeatures.h"
#include "plugin/library/quarvelininstance.h"

class QuietCoreServices : public QuarvelinLib::CoreServices {
public:
    void EnsureCpuAndKernels() override {}
    uint32_t CpuFeatures() override { return kCpuAvx; }
    void SetupFolders() override {}
    void StartLog() override {}
    void InitTrackingTables() override {}
    void HalfTo8BitTable() override {}
    void InitBlipFitMatrices() override {}
    void CreateCaliList() override {}
    void CreateColorMapManager() override {}
    void InstallNewHandler() override {}
    void CreatePresetStore() override {}
    void SetPrefDefaults() override {}
    void BeginPrefChange() override {}
    void SetPrefInt(int, int) override {}
    void EndPrefChange(const char*) override {}
    int GetPrefInt(int) override { return 0; }
    void DefaultRamCache() override {}
    void SetupDpi() override {}
    void BuildUIColorTable() override {}
    bool LoadEmbeddedConfig() override { return true; }
    void StartTaskServer(int) override {}
    void PublishApp(QuaI*) override {}
    void ScanCaliList() override {}
    void ScanColorMaps() override {}
    void ClearShotCaches(QuaI&) override {}
    void DestroyPrefs() override {}
    void ReleaseUIColorObjects() override {}
};
