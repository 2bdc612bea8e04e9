// The library face in the test process: the start-up order and shut-down observed through
// recording services, the empty core of a processor without AVX, the scene handle's hold on
// the one application object, the locale guard, and the scene lens reader's answers.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ofxMessage.h"
#include "openfx/support/ofxsParam.h"
#include "openfx/support/ofxsSuites.h"
#include "platform/cpufeatures.h"
#include "plugin/lensdistortion.h"
#include "plugin/library/localeguard.h"
#include "plugin/library/quarvelininstance.h"
#include "plugin/library/scenehandle.h"
#include "plugin/library/scenelensreader.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/startupvalues.h"
#include "tests/support/lensscene.h"
#include "tests/support/objectscene.h"
#include "tests/support/userfolder.h"
#include "tools/ofxhost/ofxhost.h"

namespace {

using QuarvelinLib::CoreServices;
using QuarvelinLib::ErrorCode;
using QuarvelinLib::QuarvelinInstance;
using QuarvelinLib::SceneHandle;

// Records every service call by name; the application object is a real one.
class RecordingServices : public CoreServices {
public:
    // The default feature word holds AVX, so a core built on these services starts fully.
    // CpuFeatures, ProcessorCount and GetPrefInt answer without being recorded, so a query never
    // shows up in the call lists the tests compare.
    explicit RecordingServices(uint32_t features = kCpuAvx) : features_(features) {}
    std::vector<std::string> calls;
    int processors = 8;
    int threadPref = 0;
    std::optional<int> forcedThreadPref;  // what preference 27 reads as, when set

    void EnsureCpuAndKernels() override { calls.push_back("EnsureCpuAndKernels"); }
    uint32_t CpuFeatures() override { return features_; }
    void SetupFolders() override { calls.push_back("SetupFolders"); }
    void StartLog() override { calls.push_back("StartLog"); }
    void InitTrackingTables() override { calls.push_back("InitTrackingTables"); }
    void HalfTo8BitTable() override { calls.push_back("HalfTo8BitTable"); }
    void InitBlipFitMatrices() override { calls.push_back("InitBlipFitMatrices"); }
    void CreateCaliList() override { calls.push_back("CreateCaliList"); }
    void CreateColorMapManager() override { calls.push_back("CreateColorMapManager"); }
    void InstallNewHandler() override { calls.push_back("InstallNewHandler"); }
    void CreatePresetStore() override { calls.push_back("CreatePresetStore"); }
    void SetPrefDefaults() override { calls.push_back("Reset Preferences"); }
    void BeginPrefChange() override { calls.push_back("BeginChange"); }
    // Recorded as "id=value", for example "27=1". Preference 27 is also kept, because the start-up
    // reads it back to choose its worker count.
    void SetPrefInt(int id, int value) override {
        if (id == 27) threadPref = value;
        calls.push_back(std::to_string(id) + "=" + std::to_string(value));
    }
    void EndPrefChange(const char* name) override { calls.push_back(std::string("EndChange ") + name); }
    // A forced value wins over whatever was written to 27 before, and every other preference reads
    // as 0.
    int GetPrefInt(int id) override { return id == 27 ? forcedThreadPref.value_or(threadPref) : 0; }
    void DefaultRamCache() override { calls.push_back("DefaultRamCache"); }
    void SetupDpi() override { calls.push_back("SetupDpi"); }
    void BuildUIColorTable() override { calls.push_back("BuildUIColorTable"); }
    bool LoadEmbeddedConfig() override {
        calls.push_back("LoadEmbeddedConfig");
        return true;
    }
    int ProcessorCount() override { return processors; }
    void StartTaskServer(int workers) override { calls.push_back("StartTaskServer " + std::to_string(workers)); }
    std::unique_ptr<QuaI> CreateApp() override {
        calls.push_back("CreateApp");
        return std::make_unique<QuaI>();
    }
    // A null pointer gets its own text, so the withdrawal at shut-down can be told from the
    // publication at start-up.
    void PublishApp(QuaI* app) override { calls.push_back(app ? "PublishApp" : "PublishApp none"); }
    void ScanCaliList() override { calls.push_back("ScanCaliList"); }
    void ScanColorMaps() override { calls.push_back("ScanColorMaps"); }
    void ClearShotCaches(QuaI&) override { calls.push_back("ClearShotCaches"); }
    void DestroyPrefs() override { calls.push_back("DestroyPrefs"); }
    void ReleaseUIColorObjects() override { calls.push_back("ReleaseUIColorObjects"); }

private:
    uint32_t features_;
};

// Gives each test scene files in the fixture's folder and makes sure that no reader instance
// outlives the test that set it.
class CoreTest : public UserFolderTest {
protected:
    // The reader instance is held outside the fixture, so it is dropped here before the base class
    // tears down; otherwise the next test would load through this test's core.
    void TearDown() override {
        QuarvelinLib::SetReaderInstanceForTesting(nullptr);
        UserFolderTest::TearDown();
    }
    std::string Scene(const std::string& name, const lensscene::Spec& spec) {
        const std::string path = (dir / name).string();
        lensscene::Write(path, spec);
        return path;
    }
    lensscene::WriterPrefs prefs;
};

TEST_F(CoreTest, StartUpRunsInItsOrderAndShutDownStoresTheState) {
    // Shared, so the recorded calls can still be read after the instance is destroyed.
    auto services = std::make_shared<RecordingServices>();
    auto instance = std::make_unique<QuarvelinInstance>(services);
    EXPECT_TRUE(instance->HasApp());
    // The comparison is exact: an extra, missing or swapped call fails. Preference 27 begins at 0
    // in the recorder, is set to 1 in its own change block and is then read back, which for 8
    // processors asks for 8 workers. The server runs before the application object is created, and
    // the object is published before the two scans.
    const std::vector<std::string> startUp = {
        "EnsureCpuAndKernels",
        "SetupFolders",
        "StartLog",
        "InitTrackingTables",
        "HalfTo8BitTable",
        "InitBlipFitMatrices",
        "CreateCaliList",
        "CreateColorMapManager",
        "InstallNewHandler",
        "CreatePresetStore",
        "Reset Preferences",
        "BeginChange",
        "344=0",
        "496=0",
        "19=1",
        "296=1",
        "191=1",
        "70=0",
        "60=0",
        "EndChange Initial settings",
        "DefaultRamCache",
        "SetupDpi",
        "BuildUIColorTable",
        "LoadEmbeddedConfig",
        "BeginChange",
        "27=1",
        "EndChange Set PREF_THREAD",
        "StartTaskServer 8",
        "CreateApp",
        "PublishApp",
        "ScanCaliList",
        "ScanColorMaps",
    };
    EXPECT_EQ(services->calls, startUp);

    // The application object's option flags 0x800 and 0x100 and its two settings.
    {
        // Open takes a shared pointer while the unique pointer keeps ownership, hence the deleter
        // that does nothing. The handle takes the application object out of the instance, so it
        // has to close with this block: the destructor below needs the object back to store its
        // settings.
        std::unique_ptr<SceneHandle> handle =
            SceneHandle::Open(std::shared_ptr<QuarvelinInstance>(instance.get(), [](QuarvelinInstance*) {}), {});
        // 0x800 is set and 0x100 left clear, so the two flags are stored as different values:
        // "45=1" and "76=0".
        handle->App()->optionFlags = 0x800;
        handle->App()->trackerAppearance = 4106;
        handle->App()->manyFloatingWindows = 1;
    }
    // Forget the start-up's calls, so that the list below holds the destructor's alone.
    services->calls.clear();
    instance.reset();
    // The settings are written while the preferences still exist, and the shot caches are cleared
    // while there is still an application object to pass.
    const std::vector<std::string> shutDown = {
        "BeginChange",
        "45=1",
        "76=0",
        "77=4106",
        "66=1",
        "EndChange Settings in QuarvelinInstance destructor",
        "ClearShotCaches",
        "DestroyPrefs",
        "PublishApp none",
        "ReleaseUIColorObjects",
    };
    EXPECT_EQ(services->calls, shutDown);
}

// The library build's store is the application's: its libraries are loaded, not left empty.
TEST_F(CoreTest, ThePresetStoreLoadsItsLibraries) {
    // The real services, called directly without an instance, so the test has to undo their work
    // itself at the end.
    CoreServices services;
    services.CreatePresetStore();
    ASSERT_NE(PresetStore(), nullptr);
    EXPECT_GE(PresetStore()->SourceCount(), 3);
    EXPECT_STREQ(PresetStore()->Source(0)->Name(), "Built-in");
    services.DestroyPrefs();
    DestroyPresetStore();
}

// The start-up asks the server for what the settings' rule gives, -1 (no server) included.
TEST_F(CoreTest, WorkerCountFollowsTheThreadPreference) {
    // Each row is preference, processors, expected workers. 1 gives one worker per processor, 2 a
    // single worker, 3 half of them (8 gives 4, 1 gives 0) and 4 one and a half times as many,
    // rounded down (3 gives 4). Other values give -1.
    const int expected[][3] = {{1, 8, 8}, {2, 8, 1}, {3, 8, 4},  {4, 8, 12},
                               {3, 1, 0}, {4, 3, 4}, {0, 8, -1}, {5, 8, -1}};
    for (const auto& c : expected) {
        auto services = std::make_shared<RecordingServices>();
        // Forced, because the start-up writes 27=1 itself and each row would otherwise read back
        // as 1.
        services->forcedThreadPref = c[0];
        services->processors = c[1];
        QuarvelinInstance instance(services);
        std::vector<std::string> asked;
        for (const std::string& call : services->calls)
            if (call.starts_with("StartTaskServer")) asked.push_back(call);
        // Comparing with a list of one also proves that the server is asked for exactly once.
        EXPECT_EQ(asked, std::vector<std::string>{"StartTaskServer " + std::to_string(c[2])}) << c[0] << " " << c[1];
        // The same row goes through the rule directly, so a failure shows whether the rule or the
        // start-up's use of it is wrong.
        EXPECT_EQ(TaskServerWorkerRequest(c[0], c[1]), c[2]);
    }
}

TEST_F(CoreTest, WithoutAvxTheCoreStaysEmptyAndLoadsFail) {
    // A processor without AVX, through the feature word as the process reads it.
    static const CpuidSource noAvx = {
        [](uint32_t, uint32_t, uint32_t regs[4]) { regs[0] = regs[1] = regs[2] = regs[3] = 0; },
        [] { return uint64_t(0); },
    };
    // The source must be in place and the features detected again before the instance is built,
    // since its constructor decides there whether to start.
    SetCpuidSourceForTesting(&noAvx);
    DetectCpuFeatures();
    // A separate folder that begins empty, because the scene written below goes into the fixture's
    // own one. Anything the core creates would show up here.
    const std::filesystem::path empty = dir / "empty-user";
    std::filesystem::create_directory(empty);
    setenv("QUARVELIN_USER_FOLDER", empty.c_str(), 1);
    auto instance = std::make_shared<QuarvelinInstance>();
    // The real processor is restored straight after construction; the instance has made its
    // decision and stays empty.
    SetCpuidSourceForTesting(nullptr);
    DetectCpuFeatures();
    EXPECT_FALSE(instance->HasApp());
    EXPECT_TRUE(std::filesystem::is_empty(empty));  // no folders, no log

    QuarvelinLib::SetReaderInstanceForTesting(instance);
    const std::string path = Scene("any.qvs", lensscene::Spec{});
    std::vector<std::string> reports;
    QuarvelinLib::ReaderCallbacks callbacks;
    callbacks.error = [&](ErrorCode, const std::string& text) { reports.push_back(text); };
    // Two attempts, so that a first failure which left something held or half open would change
    // the second one's answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            QuarvelinLib::MakeSceneLensReader(path, callbacks);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Can't access quarvelin object.");
        }
    }
    // An unavailable core is told by the exception alone; the error callback stays silent.
    EXPECT_TRUE(reports.empty());

    // Through the effect: the edit block closes and the user hears why, once.
    ofxhost::Host host;
    ofxhost::Plugin plugin = host.LoadPlugin(QUARVELIN_PLUGIN_BINARY);
    ASSERT_EQ(plugin.DescribeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    std::unique_ptr<ofxhost::Instance> hostInstance = plugin.CreateInstance(kOfxImageEffectContextFilter);
    // The effect below is built by the test itself and not through the loaded plugin, so the
    // support library in this process needs the host and its suites as well.
    OFX::detail::setHost(host.RawHost());
    OFX::detail::fetchSuites();
    {
        LensDistortionEffect effect(hostInstance->Handle());
        // The effect turns the reader's exception into a host message. It must also close its edit
        // block on that path, and the loaded shot stays at -1.
        EXPECT_NO_THROW(effect.LoadScene(path, 0));
        EXPECT_EQ(hostInstance->OpenEditBlocks(), 0);
        ASSERT_EQ(host.Messages().size(), 1u);
        EXPECT_EQ(host.Messages()[0].type, kOfxMessageError);
        EXPECT_EQ(host.Messages()[0].text, "Can't access quarvelin object.");
        EXPECT_EQ(effect.LoadedShot(), -1);
    }
    EXPECT_TRUE(std::filesystem::is_empty(empty));
    hostInstance.reset();
    // Point the variable back at the fixture's folder before the tear-down.
    setenv("QUARVELIN_USER_FOLDER", dir.c_str(), 1);
}

TEST_F(CoreTest, OneHandleHoldsTheApplicationObjectAtATime) {
    auto instance = std::make_shared<QuarvelinInstance>(std::make_shared<RecordingServices>());
    // A null argument only asks for the thread's current locale and changes nothing.
    locale_t before = uselocale(nullptr);
    {
        std::unique_ptr<SceneHandle> first = SceneHandle::Open(instance, {});
        ASSERT_NE(first->App(), nullptr);
        // Opening moves the application object from the instance to the handle, so the instance
        // has none until the handle closes.
        EXPECT_FALSE(instance->HasApp());
        EXPECT_EQ(first->App()->Count(tables::kObjects), 1);  // a fresh scene with its one camera
        EXPECT_EQ(first->ActiveObject(), 0);
        // The inner catch checks the text and throws again, so that the outer macro still sees the
        // exception and its type.
        EXPECT_THROW(
            {
                try {
                    SceneHandle::Open(instance, {});
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Can't access quarvelin object.");
                    throw;
                }
            },
            std::runtime_error);
        // The refused second open must leave the first handle's object and state untouched.
        EXPECT_NE(first->App(), nullptr);
        EXPECT_FALSE(first->IsCancelled());
        EXPECT_EQ(first->App()->holdCount, 0);
        // A cancel request, once seen, stays seen.
        first->App()->cancelRequest = 1;
        // The handle remembers the request itself: setting the object's word back to 0 does not
        // take the cancel back.
        EXPECT_TRUE(first->IsCancelled());
        first->App()->cancelRequest = 0;
        EXPECT_TRUE(first->IsCancelled());
        // From here the object is left dirty on purpose: a cancel request, a solve stop of 2, a
        // log sink and a second camera. The next handle must find none of them.
        first->App()->cancelRequest = 1;
        first->App()->RequestSolveStop();
        EXPECT_EQ(first->App()->solveStopRequest, 2);
        first->App()->solverLogSink = [](const char*) {};
        int cam = -1;
        first->App()->CreateCamera(cam);
        EXPECT_EQ(first->App()->Count(tables::kObjects), 2);
    }
    // Closing the handle gives the thread its earlier locale back and returns the application
    // object to the instance.
    EXPECT_EQ(uselocale(nullptr), before);
    EXPECT_TRUE(instance->HasApp());
    std::unique_ptr<SceneHandle> again = SceneHandle::Open(instance, {});
    EXPECT_EQ(again->App()->Count(tables::kObjects), 1);  // nothing of the earlier scene is left
    EXPECT_EQ(again->App()->cancelRequest, 0);
    EXPECT_EQ(again->App()->solveStopRequest, 0) << "a stop left by the earlier user";
    EXPECT_FALSE(again->App()->solverLogSink);
    EXPECT_FALSE(again->IsCancelled());
}

TEST_F(CoreTest, LocaleGuardSwitchesOnlyTheCallingThread) {
    std::vector<std::pair<ErrorCode, std::string>> reports;
    auto record = [&](ErrorCode code, const std::string& text) { reports.emplace_back(code, text); };
    const std::string processCtype = QuarvelinLib::CtypeName(LC_GLOBAL_LOCALE);
    locale_t before = uselocale(nullptr);
    {
        QuarvelinLib::LocaleGuard guard(record);
        EXPECT_TRUE(QuarvelinLib::IsUtf8LocaleName(QuarvelinLib::CtypeName(uselocale(nullptr))));
        std::string other;
        // A new thread has no locale of its own and follows the process, so it shows whether the
        // guard reached beyond its caller.
        std::thread([&] { other = QuarvelinLib::CtypeName(uselocale(nullptr)); }).join();
        EXPECT_EQ(other, processCtype);
    }
    EXPECT_EQ(uselocale(nullptr), before);
    EXPECT_TRUE(reports.empty());

    // A locale name that cannot be found makes the switch fail. The guard then reports once and
    // names the locale that stays active.
    QuarvelinLib::LocaleGuard::SetUtf8LocaleForTesting("xx_NOWHERE.UTF-8");
    { QuarvelinLib::LocaleGuard guard(record); }
    QuarvelinLib::LocaleGuard::SetUtf8LocaleForTesting(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, ErrorCode::LocaleSet);
    EXPECT_EQ(reports[0].second, "Failed to set the locale LC_CTYPE to UTF-8. Active locale LC_CTYPE is: " +
                                     QuarvelinLib::CtypeName(before));

    struct Case {
        const char* name;
        bool utf8;
    };
    // The name needs a codeset after a dot, spelled with or without the hyphen and in either case.
    // "UTF-8" alone has no dot, and ".ut8" lacks a letter.
    const Case names[] = {{"en_US.UTF-8", true}, {"de_DE.utf8", true},        {"C.UTF-8", true}, {"C", false},
                          {"UTF-8", false},      {"en_US.ISO-8859-1", false}, {".ut8", false}};
    for (const Case& c : names) EXPECT_EQ(QuarvelinLib::IsUtf8LocaleName(c.name), c.utf8) << c.name;
}

TEST_F(CoreTest, WorkflowTexts) {
    struct Case {
        const char* text;
        int workflow;
    };
    // Only the number 1 selects a workflow, as plain text or as the "workflow" member of an object
    // after "JSON:". 1.5 is not rounded down to 1, and malformed or incomplete text gives 0
    // instead of an error.
    const Case cases[] = {
        {"1", 2},
        {"2", 0},
        {"0", 0},
        {"x", 0},
        {"", 0},
        {"JSON:{\"workflow\":1}", 2},
        {"JSON:{\"workflow\":1.5}", 0},
        {"JSON:[1]", 0},
        {"JSON:", 0},
        {"JSON", 0},
        {"JSON:{\"other\":1}", 0},
        {"JSON:{\"workflow\":0}", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(int(QuarvelinLib::WorkflowOfText(c.text)), c.workflow) << c.text;
}

TEST_F(CoreTest, ReaderAnswersForItsShotsAndFallsBackOutsideThem) {
    auto instance = std::make_shared<QuarvelinInstance>(std::make_shared<RecordingServices>());
    QuarvelinLib::SetReaderInstanceForTesting(instance);
    lensscene::Spec spec;
    spec.kind = 5;
    spec.animated = true;
    spec.workflow = "1";
    // The two paddings of an axis add up: 2304 is 1920 times 1 + 0.1 + 0.1, and 1188 is 1080 times
    // 1 + 0.05 + 0.05.
    spec.padding[0] = spec.padding[2] = 0.1;
    spec.padding[1] = spec.padding[3] = 0.05;
    const std::string path = Scene("reader.qvs", spec);
    std::vector<std::string> reports;
    QuarvelinLib::ReaderCallbacks callbacks;
    callbacks.error = [&](ErrorCode code, const std::string& text) {
        EXPECT_EQ(code, ErrorCode::SceneRead);
        reports.push_back(text);
    };
    {
        auto reader = QuarvelinLib::MakeSceneLensReader(path, callbacks);
        ASSERT_TRUE(reader->IsOk());
        EXPECT_EQ(reader->ShotCount(), 1);
        const QuarvelinLib::ShotInfo info = reader->ShotInfo(0);
        EXPECT_EQ(info.lensKind, 5);
        EXPECT_EQ(info.workflow, WorkflowValue::RemoveWF1);
        EXPECT_EQ(info.firstFrame, 10);
        EXPECT_EQ(info.lastFrame, 12);
        EXPECT_TRUE(info.animated);
        EXPECT_EQ(info.paddedSize[0], 2304);
        EXPECT_EQ(info.paddedSize[1], 1188);
        EXPECT_EQ(reader->LensKindOf(0), 5);
        EXPECT_TRUE(reader->IsLensAnimated(0));
        ASSERT_TRUE(reader->TryLensAt(0, 11));
        // Frames 10 and 12 are the ends of the shot's range; an animated lens must not give the
        // same coefficient at both.
        EXPECT_NE(reader->TryLensAt(0, 10)->coef[0], reader->TryLensAt(0, 12)->coef[0]);
        // The scene has one shot, so -1 and 1 are the nearest indices outside it on either side.
        // The lens lookup comes back empty there, while the other answers fall back to kind 1 and
        // square pixels.
        for (int shot : {-1, 1}) {
            EXPECT_FALSE(reader->TryLensAt(shot, 10));
            EXPECT_EQ(reader->ShotInfo(shot).lensKind, 1);
            EXPECT_EQ(reader->ShotInfo(shot).pixelAspect, 1.0);
            EXPECT_EQ(reader->LensKindOf(shot), 1);
        }
        EXPECT_EQ(LensAt(*reader, 3, 10), LensSetting{});
    }
    // Asking for a shot that does not exist is not an error and reaches no callback.
    EXPECT_TRUE(reports.empty());
    const std::string missing = (dir / "missing.qvs").string();
    // An unreadable scene does not throw, unlike an unavailable core: the reader comes back not
    // ok, without shots, and the callback hears the path once.
    auto bad = QuarvelinLib::MakeSceneLensReader(missing, callbacks);
    EXPECT_FALSE(bad->IsOk());
    EXPECT_EQ(bad->ShotCount(), 0);
    EXPECT_EQ(reports, std::vector<std::string>{"could not read scene " + missing});
}

TEST_F(CoreTest, ReadersOnTwoThreadsTakeTurns) {
    auto instance = std::make_shared<QuarvelinInstance>(std::make_shared<RecordingServices>());
    QuarvelinLib::SetReaderInstanceForTesting(instance);
    lensscene::Spec a, b;
    // The kinds differ, so a reader that picked up the other thread's scene would be counted as
    // wrong.
    a.kind = 4;
    b.kind = 10;
    b.animated = true;
    const std::string paths[2] = {Scene("a.qvs", a), Scene("b.qvs", b)};
    std::atomic<int> wrong{0};
    auto load = [&](int which) {
        for (int i = 0; i < 5; ++i) {
            // A load has to wait while the other thread uses the application object. If it threw
            // instead, the exception would leave the thread function and end the process.
            auto reader = QuarvelinLib::MakeSceneLensReader(paths[which], {});
            if (!reader->IsOk() || reader->ShotInfo(0).lensKind != (which ? 10 : 4)) ++wrong;
        }
    };
    std::thread t0(load, 0), t1(load, 1);
    t0.join();
    t1.join();
    EXPECT_EQ(wrong.load(), 0);
    // After both threads the object is back in the instance, so no load kept it.
    EXPECT_TRUE(instance->HasApp());
}

}  // namespace

namespace {

// At namespace scope because the compaction hook below captures nothing.
std::atomic<int> gCompactions{0};

TEST_F(CoreTest, NewHandlerDropsTheOldestUndoRecordOfThePublishedScene) {
    // The heap is compacted first, whatever else the handler finds to free.
    QuarvelinLib::SetHeapCompactionForTesting([] { ++gCompactions; });
    EXPECT_EQ(QuarvelinLib::CoreNewHandler(), 0);  // nothing published: nothing to free
    EXPECT_EQ(gCompactions.load(), 1);
    QuaI app;
    objectscene::MakeTables(app);
    // One accepted change puts a single undo record in the history, which is all the handler can
    // free.
    app.Begin();
    int cam = -1;
    app.CreateCamera(cam);
    app.Accept("New camera");
    SetCurrentScene(&app);
    EXPECT_EQ(QuarvelinLib::CoreNewHandler(), 1);
    EXPECT_EQ(QuarvelinLib::CoreNewHandler(), 0);  // the history is empty now
    // Three calls and three compactions: the two calls that returned 0 compacted as well.
    EXPECT_EQ(gCompactions.load(), 3);
    // The scene is a local object, so it is withdrawn before it goes out of scope and leaves a
    // dangling pointer behind.
    SetCurrentScene(nullptr);
    QuarvelinLib::SetHeapCompactionForTesting(nullptr);
    EXPECT_EQ(QuarvelinLib::CoreNewHandler(), 0);  // the real compaction
}

}  // namespace
