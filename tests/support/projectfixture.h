#pragma once
// What the project-file tests share: hooks that record what the load and save asked of the
// neighbouring subsystems, with a clock that never sleeps and a writer that can be made to
// fail; and a fixture with a fresh user folder and its log, the preferences at their
// defaults, a scripted host and an application object that is the current scene.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/uihost.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/projecthooks.h"
#include "scenefile/scenefile.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/prefsfixture.h"

namespace projectfixture {

class RecordingHooks : public ProjectHooks {
public:
    void SleepMs(int ms) override {
        events.push_back("sleep " + std::to_string(ms));
        now += ms / 1000.0;
    }
    double Seconds() override { return now; }
    int ReadRetryMs() override { return 0; }
    int UpgradeLoadedScene(QuaI&, double version) override {
        events.push_back("upgrade " + std::to_string(int(version * 100 + 0.5)));
        return upgradeChanges;
    }
    int UpgradeUVCoordinates(QuaI&) override {
        events.push_back("uv");
        return 0;
    }
    std::expected<void, std::string> WriteScene(Scene& scene, const char* path) override {
        events.push_back("write");
        if (failingWrites > 0) {
            --failingWrites;
            return std::unexpected(std::string("disk full"));
        }
        return ProjectHooks::WriteScene(scene, path);
    }
    int DeDupeMeshesForSave(QuaI&) override {
        events.push_back("dedupe");
        return dedupeAnswer;
    }
    void ReloadDeDupedMeshes(QuaI&) override { events.push_back("reload meshes"); }
    void DropMeshGeom(QuaI& app, int mesh) override {
        StrBuf name;
        app.GetString(name, tables::kMeshes, mesh, 74);
        events.push_back("drop " + std::to_string(mesh) + " " + name.CStr());
    }
    void PurgeVtxCaches(QuaI&) override { events.push_back("purge"); }
    void CloseAllFloatingWindows(QuaI&) override { events.push_back("close windows"); }
    void RestoreFloatingWindows(QuaI&) override { events.push_back("restore windows"); }
    void LoadRoomsFromOldScene(QuaI&) override { events.push_back("load rooms"); }

    std::vector<std::string> events;
    double now = 1000.0;
    int upgradeChanges = 0;
    int failingWrites = 0;
    int dedupeAnswer = 0;
};

inline std::vector<std::string> LogLines(const std::filesystem::path& dir) {
    std::ifstream in(dir / "Quarvelin.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void PutText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct ProjectTest : prefsfixture::UserPrefsTest {
    void SetUp() override {
        UserPrefsTest::SetUp();
        Prefs::SetDefaults();
        Prefs::BeginChange();
        prefs->UpdateFromBuiltIn();
        prefs->EndChange("Defaults");
        host = std::make_shared<UIHost>();
        app = std::make_unique<QuaI>(host);
        app->projectHooks = &hooks;
        SetCurrentScene(app.get());
        int cam = -1;
        app->NewScene(cam);
    }
    void TearDown() override {
        SetCurrentScene(nullptr);
        app.reset();
        UserPrefsTest::TearDown();
    }

    void SetPref(int id, int value) {
        Prefs::BeginChange();
        prefs->SetInt(value, id);
        prefs->EndChange("Test");
    }
    std::string Path(const char* name) const { return (dir / name).string(); }
    // The log's lines that hold the text.
    std::vector<std::string> LogWith(const std::string& text) {
        StopLog();
        std::vector<std::string> found;
        for (const std::string& line : LogLines(dir))
            if (line.find(text) != std::string::npos) found.push_back(line);
        StartLog();
        return found;
    }
    // Writes the current scene without the save's stamps.
    void WriteScene(const std::string& path) { ASSERT_TRUE(WriteSceneFile(*app, path.c_str()).has_value()); }

    RecordingHooks hooks;
    std::shared_ptr<UIHost> host;
    std::unique_ptr<QuaI> app;
};

}  // namespace projectfixture
