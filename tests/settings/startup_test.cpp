// The instance's start-up and shut-down as far as the settings layer reaches: folders, log,
// preset store with its libraries, the preference reset, the start-up overrides, the RAM
// cache default, the thread preference and the task server it asks for, and the settings
// stored on the way out.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "scene/quai.h"
#include "settings/config.h"
#include "settings/prefs.h"
#include "settings/presetlibrary.h"
#include "settings/presetstore.h"
#include "settings/startupvalues.h"
#include "settings/uicolor.h"
#include "tests/support/prefsfixture.h"

namespace fs = std::filesystem;

namespace {

class StartupTest : public prefsfixture::PresetLibraryEnvTest {
protected:
    void SetUp() override {
        PresetLibraryEnvTest::SetUp();
        // No studio library; the user library in the user folder.
        setenv(kFacilityPresetsEnv, (dir / "no-facility.json").c_str(), 1);
        unsetenv(kUserPresetsEnv);
    }
    void TearDown() override {
        SetPhysicalMemoryForTesting(nullptr);
        SetCurrentScene(nullptr);
        PresetLibraryEnvTest::TearDown();
    }

    // One preference change of a single integer, as the instance makes them.
    static void SetInChange(int id, int value, const char* name) {
        Prefs::BeginChange();
        GetPrefs().SetInt(value, id);
        GetPrefs().EndChange(name);
    }
};

TEST_F(StartupTest, InstanceStartAndShutDown) {
    // Folders and log (the fixture set them up).
    EXPECT_EQ(fs::path(UserFolder()), dir);
    EXPECT_TRUE(fs::exists(dir / "Quarvelin.log"));

    // The preset store loads the libraries, and with them the user's preferences; completing
    // those sets the default RAM cache from the memory (60 % of 16 GiB).
    EXPECT_THROW(GetPrefs(), std::logic_error);
    const uint64_t memory = uint64_t(16) << 30;
    SetPhysicalMemoryForTesting(&memory);
    WFPresetStore& store = *CreatePresetStore();
    EXPECT_EQ(store.IsUndoSuppressed(), 0);
    EXPECT_EQ(store.undoList.Count(), 0);
    ASSERT_EQ(store.SourceCount(), 4);
    EXPECT_EQ(store.userLibraryWasEmpty, 1);
    EXPECT_TRUE(fs::exists(dir / kUserPresetsFile));
    Prefs& prefs = GetPrefs();
    EXPECT_EQ(prefs.source, 2);
    std::vector<std::string> changes;
    store.Connect(PresetChangeSignalKey(), [&](const PresetChange& c) { changes.push_back(c.message.CStr()); });

    Prefs::SetDefaults();
    Prefs::BeginChange();
    const struct { int id, value; } initial[] = {{344, 0}, {496, 0}, {19, 1}, {296, 1}, {191, 1}, {70, 0}, {60, 0}};
    for (const auto& s : initial) prefs.SetInt(s.value, s.id);
    prefs.EndChange("Initial settings");
    for (const auto& s : initial) EXPECT_EQ(prefs.GetInt(s.id), s.value) << s.id;

    // The cache is set already, so this start leaves it.
    Prefs::DefaultRamCache();
    EXPECT_DOUBLE_EQ(prefs.GetDouble(116), 9.6);
    BuildUIColorFloats();
    EXPECT_EQ(LoadEmbeddedConfig(), 1);

    SetInChange(27, 1, "Set PREF_THREAD");
    EXPECT_EQ(prefs.GetInt(27), 1);
    const int processors = ProcessorCount();
    const int request = TaskServerWorkerRequest(prefs.GetInt(27), processors);
    EXPECT_EQ(request, processors);
    EXPECT_EQ(changes, (std::vector<std::string>{"Reset Preferences", "Initial settings", "Set PREF_THREAD"}));

    // What the other thread settings would ask of a server on eight processors; a value
    // beyond the choices reads as the default, 1.
    const struct { int pref, workers; } rule[] = {{1, 8}, {2, 1}, {3, 4}, {4, 12}, {0, -1}, {5, 8}};
    for (const auto& r : rule) {
        SetInChange(27, r.pref, "Set PREF_THREAD");
        EXPECT_EQ(TaskServerWorkerRequest(prefs.GetInt(27), 8), r.workers) << r.pref;
    }
    SetInChange(27, 1, "Set PREF_THREAD");

    // The server, started in a child so that its never-ending workers stay out of this
    // program, has one worker per processor.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ParallelServer::Start(TaskServerWorkerRequest(GetPrefs().GetInt(27), ProcessorCount()));
            const bool ok = ParallelServer::WorkerCount() == ProcessorCount();
            StopLog();
            std::error_code ec;
            fs::remove_all(dir, ec);
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    // The application object becomes the current scene.
    QuaI app;
    SetCurrentScene(&app);

    // Shut-down: four settings of the application state in one change.
    app.optionFlags = (app.optionFlags | 0x800) & ~0x100;
    app.trackerAppearance = 4107;
    app.manyFloatingWindows = 1;
    changes.clear();
    Prefs::BeginChange();
    prefs.SetInt(app.TestFlags(0x800) ? 1 : 0, 45);
    prefs.SetInt(app.TestFlags(0x100) ? 1 : 0, 76);
    prefs.SetInt(app.trackerAppearance, 77);
    prefs.SetInt(app.manyFloatingWindows, 66);
    prefs.EndChange("Settings in QuarvelinInstance destructor");
    EXPECT_EQ(changes, std::vector<std::string>{"Settings in QuarvelinInstance destructor"});
    const struct { int id, value; } stored[] = {{45, 1}, {76, 0}, {77, 4107}, {66, 1}};
    for (const auto& s : stored) EXPECT_EQ(prefs.GetInt(s.id), s.value) << s.id;

    DestroyGlobalPrefs();
    SetCurrentScene(nullptr);
    EXPECT_EQ(GetPrefsUnchecked(), nullptr);
    prefsfixture::ExpectPrefsNotInitialised([] { GetPrefs(); }, "no preferences after shut-down");
    UIColorFreeAll();
}

}  // namespace
