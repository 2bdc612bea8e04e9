#pragma once
// What the project-file tests share: hooks that record what the load and save asked of the
// neighbouring subsystems, with a clock that never sleeps and a writer that can be made to
// fail; and a fixture with a fresh user folder and its log, the preferences at their
// defaults, a scripted host and an application object that is the current scene.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/uihost.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/projecthooks.h"
#include "scenefile/scenefile.h"
#include "settings/prefs.h"
#include "tests/support/prefsfixture.h"

namespace projectfixture {

class RecordingHooks : public ProjectHooks {
public:
    void SleepMs(int ms) override;
    double Seconds() override { return now; }
    int ReadRetryMs() override { return 0; }
    int UpgradeLoadedScene(QuaI&, double version) override;
    int UpgradeUVCoordinates(QuaI&) override;
    std::expected<void, std::string> WriteScene(Scene& scene, const char* path) override;
    int DeDupeMeshesForSave(QuaI&) override;
    void ReloadDeDupedMeshes(QuaI&) override;
    void DropMeshGeom(QuaI& app, int mesh) override;
    void PurgeVtxCaches(QuaI&) override;
    void CloseAllFloatingWindows(QuaI&) override;
    void RestoreFloatingWindows(QuaI&) override;
    void LoadRoomsFromOldScene(QuaI&) override;

    std::vector<std::string> events;
    double now = 1000.0;
    int upgradeChanges = 0;
    int failingWrites = 0;
    int dedupeAnswer = 0;
};

std::vector<std::string> LogLines(const std::filesystem::path& dir);
std::string FileText(const std::filesystem::path& path);
void PutText(const std::filesystem::path& path, const std::string& text);

struct ProjectTest : prefsfixture::UserPrefsTest {
    void SetUp() override;
    void TearDown() override;

    void SetPref(int id, int value);
    std::string Path(const char* name) const { return (dir / name).string(); }
    // The log's lines that hold the text.
    std::vector<std::string> LogWith(const std::string& text);
    // Writes the current scene without the save's stamps.
    void WriteScene(const std::string& path);

    RecordingHooks hooks;
    std::shared_ptr<UIHost> host;
    std::unique_ptr<QuaI> app;
};

}  // namespace projectfixture
