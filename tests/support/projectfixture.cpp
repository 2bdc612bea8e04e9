/*
 * Stands in for the subsystems around load and save: each hook override defined here appends a
 * short text to one events list, so a test can check both which calls came and in what order. The
 * fixture fills the preferences before it makes the application object, then attaches the hooks
 * and makes that object the current scene before NewScene runs. The file helpers work on whole
 * files; one that cannot be opened reads as empty.
 */
#include "tests/support/projectfixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "scene/tables.h"
#include "scenefile/scenefile.h"
#include "settings/log.h"
#include "settings/presetstore.h"

namespace projectfixture {

void RecordingHooks::SleepMs(int ms) {
    events.push_back("sleep " + std::to_string(ms));
    // Moves the clock that Seconds returns, so a wait measured by it runs out without real time
    // passing: 250 ms adds 0.25.
    now += ms / 1000.0;
}

int RecordingHooks::UpgradeLoadedScene(QuaI&, double version) {
    // Rounds to whole hundredths, since 1.15 * 100 falls just under 115 and would be cut to 114.
    events.push_back("upgrade " + std::to_string(int(version * 100 + 0.5)));
    return upgradeChanges;
}

int RecordingHooks::UpgradeUVCoordinates(QuaI&) {
    events.push_back("uv");
    return 0;
}

std::expected<void, std::string> RecordingHooks::WriteScene(Scene& scene, const char* path) {
    events.push_back("write");
    // With 2 here the first two writes fail and the third reaches the real writer; the event above
    // is recorded either way.
    if (failingWrites > 0) {
        --failingWrites;
        return std::unexpected(std::string("disk full"));
    }
    return ProjectHooks::WriteScene(scene, path);
}

int RecordingHooks::DeDupeMeshesForSave(QuaI&) {
    events.push_back("dedupe");
    return dedupeAnswer;
}

void RecordingHooks::ReloadDeDupedMeshes(QuaI&) { events.push_back("reload meshes"); }

void RecordingHooks::DropMeshGeom(QuaI& app, int mesh) {
    StrBuf name;
    app.GetString(name, tables::kMeshes, mesh, 74);
    events.push_back("drop " + std::to_string(mesh) + " " + name.CStr());
}

void RecordingHooks::PurgeVtxCaches(QuaI&) { events.push_back("purge"); }
void RecordingHooks::CloseAllFloatingWindows(QuaI&) { events.push_back("close windows"); }
void RecordingHooks::RestoreFloatingWindows(QuaI&) { events.push_back("restore windows"); }
void RecordingHooks::LoadRoomsFromOldScene(QuaI&) { events.push_back("load rooms"); }

std::vector<std::string> LogLines(const std::filesystem::path& dir) {
    std::ifstream in(dir / "Quarvelin.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void PutText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void ProjectTest::SetUp() {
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

void ProjectTest::TearDown() {
    // Cleared first, so the current scene never points at a destroyed object.
    SetCurrentScene(nullptr);
    app.reset();
    UserPrefsTest::TearDown();
}

void ProjectTest::SetPref(int id, int value) {
    Prefs::BeginChange();
    prefs->SetInt(value, id);
    prefs->EndChange("Test");
}

std::vector<std::string> ProjectTest::LogWith(const std::string& text) {
    StopLog();
    std::vector<std::string> found;
    for (const std::string& line : LogLines(dir))
        if (line.find(text) != std::string::npos) found.push_back(line);
    StartLog();
    return found;
}

// On failure ASSERT_TRUE leaves only this helper; the calling test runs on.
void ProjectTest::WriteScene(const std::string& path) { ASSERT_TRUE(WriteSceneFile(*app, path.c_str()).has_value()); }

}  // namespace projectfixture
