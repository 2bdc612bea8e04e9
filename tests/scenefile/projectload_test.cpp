// Opening a project: the version check and its texts, the update message after upgrades, the
// quiet and interactive failures, the layout stored with the scene, and the question about
// unsaved changes that comes first.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "scene/objecttypes.h"
#include "scene/tables.h"
#include "scenefile/projectfiles.h"
#include "tests/support/projectfixture.h"

namespace {

using projectfixture::ProjectTest;

// Ends the update message when it is shown in a box. The case table leaves it off, since the same
// texts are also looked up in the log.
constexpr const char* kHint = " (See the Save/Export section of the preferences to disable this popup.)";

// Test files are written from the app's own scene, so that scene carries the same version, or the
// same cut record, until a load or a new scene replaces it.
struct LoadTest : ProjectTest {
    // A saved scene of the version; a version below 0 writes a scene record of 13 attributes.
    std::string SceneOfVersion(double version, const char* name = "v.qvs") {
        // Deletes from attribute 13, the version, to the end. A record of N attributes loses N -
        // 13 and keeps 0 to 12, so the file states no version and is reported as 400.
        if (version < 0)
            app->DeleteAt(app->Count(tables::kSceneRecord) - 13, tables::kSceneRecord, 13);
        else
            app->SetD(version, tables::kSceneRecord, 13);
        // With the default name a later call overwrites the earlier file, so a test that needs two
        // files at once passes a name.
        const std::string path = Path(name);
        WriteScene(path);
        return path;
    }
};

// The load's own upgrades instead of the recorded stand-in.
struct RealUpgrades : projectfixture::RecordingHooks {
    // The qualified call goes past the recording class to the base implementation; an unqualified
    // one would call this override again without end.
    int UpgradeLoadedScene(QuaI& app, double version) override {
        return ProjectHooks::UpgradeLoadedScene(app, version);
    }
};

// Runs loads with upgrades that really change the scene, so that a save and a second load can be
// checked for their lasting effect.
struct RealUpgradeTest : LoadTest {
    // The base SetUp comes first because the app whose hooks are replaced has to exist by then.
    void SetUp() override {
        LoadTest::SetUp();
        app->projectHooks = &upgrades;
    }
    // The "please re-save" texts logged or shown so far.
    size_t UpdateNotices() { return LogWith("please re-save").size() + host->BoxCalls().size(); }
    // The app keeps just the address of this member, so it has to live as long as the app uses it.
    RealUpgrades upgrades;
};

// 2026.12 is the version this build writes. With no upgrade counted, neither the version check nor
// the upgrade step has anything to tell.
TEST_F(LoadTest, ACurrentFileLoadsWithoutAMessage) {
    const std::string path = SceneOfVersion(2026.12);
    EXPECT_EQ(LoadProject(*app, path.c_str(), 0), 1);
    EXPECT_TRUE(host->BoxCalls().empty());
    EXPECT_STREQ(app->GetFileName(), path.c_str());
    EXPECT_EQ(app->sceneBusy, 0);
    EXPECT_NE(app->loadTimeStamp, 0);
    // Windows are closed before the scene is upgraded, and meshes are reloaded after it. The
    // version is recorded as year times 100 plus month, so 2026.12 gives 202612.
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"close windows", "upgrade 202612", "reload meshes"}));
}

TEST_F(LoadTest, LoadingDropsTheOldScenesComposedPaths) {
    const std::string path = SceneOfVersion(2026.12);
    // An empty slot is enough, as the check is that the load resets the pointer, whatever the slot
    // holds.
    app->hierarchyCache = std::make_unique<HierarchyCacheSlot>();
    ASSERT_EQ(LoadProject(*app, path.c_str(), 0), 1);
    EXPECT_EQ(app->hierarchyCache, nullptr);
}

TEST_F(LoadTest, UpgradesAreReportedByVersionCode) {
    struct Case {
        double version;  // below 0: a 13-attribute scene record
        int flags;
        int notify;  // preference 178
        const char* text;
        bool shown;
    };
    // The code in the texts is (year - 2000) * 100 + month: 2019.05 gives 1905 and 2026.12 gives
    // 2612. The third case is already at the current version, so its text names no old one. The
    // last two send the message to the log instead, one through flag 2 and the other through the
    // preference.
    const Case cases[] = {
        {-1, 0, 1, "File version updated from 400 to current (2612), please re-save.", true},
        {2019.05, 0, 1, "File version updated from 1905 to current (2612), please re-save.", true},
        {2026.12, 0, 1, "File updated to current version, please re-save.", true},
        {-1, 2, 1, "File version updated from 400 to current (2612), please re-save.", false},
        {2019.05, 0, 0, "File version updated from 1905 to current (2612), please re-save.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        host->Reset();
        SetPref(178, c.notify);
        int cam = -1;
        // Starts from a whole record again, since the -1 cases cut theirs down to 13 attributes.
        app->NewScene(cam);
        const std::string path = SceneOfVersion(c.version);
        // A count above zero makes the load report an update even for a file of the current
        // version; without it the 2026.12 case would stay silent.
        hooks.upgradeChanges = 3;
        app->ClearModified();  // the last case's upgrades are not to be saved
        EXPECT_EQ(LoadProject(*app, path.c_str(), c.flags), 1);
        const auto calls = host->BoxCalls();
        if (c.shown) {
            // Exactly one box: a question about unsaved changes before the load would make it two.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].text, std::string(c.text) + kHint);
            EXPECT_EQ(calls[0].caption, "Quarvelin");
            // The update notice has flags 64, while the failure and later-version boxes in these
            // tests have 48.
            EXPECT_EQ(calls[0].flags, 64u);
        } else {
            EXPECT_TRUE(calls.empty());
            const auto lines = LogWith(c.text);
            // The newest match is the one to look at, because two cases can share a text.
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines.back().find("[INFO] "), std::string::npos) << lines.back();
        }
    }
}

TEST_F(LoadTest, UpgradesEmptyTheKeySelectionAndOldFilesGetTheirUVUpgrade) {
    KeySelPath key;
    key.path[0] = 3;
    DynArray<int> keys;
    keys.Push(7);
    app->UpdateKeySelection(key, keys, 1);
    ASSERT_EQ(app->GetKeySelectionCount(), 1);
    // Written after the key is selected, so that the empty selection after this load can be put
    // down to the upgrade and not to the file.
    const std::string path = SceneOfVersion(2026.12);
    hooks.upgradeChanges = 1;
    // Flag bit 0 leaves the windows alone, which is why "close windows" is missing from the events
    // below.
    ASSERT_EQ(LoadProject(*app, path.c_str(), 1), 1);
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"upgrade 202612", "reload meshes"}));
    EXPECT_EQ(app->GetKeySelectionCount(), 0);

    // Files older than 2023.01 also have their UV coordinates converted; without upgrades the
    // key selection stays.
    hooks.events.clear();
    // No upgrade is counted this time, so the "uv" step below is seen to depend on the file's
    // version and not on the count.
    hooks.upgradeChanges = 0;
    // The first load emptied the selection, so the key has to be selected again before the second
    // file is written.
    app->UpdateKeySelection(key, keys, 1);
    // 2022.12 is the last month before the 2023.01 limit.
    const std::string old = SceneOfVersion(2022.12, "old.qvs");
    app->ClearModified();
    ASSERT_EQ(LoadProject(*app, old.c_str(), 1), 1);
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"upgrade 202212", "uv", "reload meshes"}));
    EXPECT_EQ(app->GetKeySelectionCount(), 1);
}

// A value of the wrong type or far out of range must neither stop the load nor pass for a later
// version.
TEST_F(LoadTest, DamagedVersionsAndLayoutAttributesLoadAsVeryOld) {
    struct Case {
        const char* name;
        void (*damage)(QuaI&);
    };
    const Case cases[] = {
        {"text", [](QuaI& a) { a.SetS("2026.12", tables::kSceneRecord, 13); }},
        {"nan", [](QuaI& a) { a.SetD(std::nan(""), tables::kSceneRecord, 13); }},
        {"huge", [](QuaI& a) { a.SetD(1e300, tables::kSceneRecord, 13); }},
        {"negative", [](QuaI& a) { a.SetD(-1e300, tables::kSceneRecord, 13); }},
        {"datum layouts",
         [](QuaI& a) {
             // The version is good here, so the layout attributes alone are damaged: they hold a
             // plain integer where the load looks for a table.
             a.SetD(2026.12, tables::kSceneRecord, 13);
             for (int at : {40, 41, 69, 97}) a.SetI(7, tables::kSceneRecord, at);
         }},
    };
    // One counted upgrade gives every case a notice, which shows that the load reached its normal
    // end.
    hooks.upgradeChanges = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->Reset();
        int cam = -1;
        app->NewScene(cam);
        c.damage(*app);
        const std::string path = Path("damaged.qvs");
        WriteScene(path);
        app->ClearModified();
        EXPECT_EQ(LoadProject(*app, path.c_str(), 0), 1);
        ASSERT_EQ(host->BoxCalls().size(), 1u);
        // Flags 64 mean the update notice. A later-version warning would have 48, so 1e300 was not
        // taken for a newer file.
        EXPECT_EQ(host->BoxCalls()[0].flags, 64u);
    }
}

TEST_F(LoadTest, ALaterVersionWarnsAndStillLoadsUnlessQuiet) {
    // 2027.01 gives code 2701, one month past the build's 2612.
    const std::string path = SceneOfVersion(2027.01);
    const std::string text =
        "File is from a later version (2701) than your Quarvelin (2612); it may not load correctly.";
    // The warning does not change the result: the scene is loaded and the call returns 1.
    EXPECT_EQ(LoadProject(*app, path.c_str(), 0), 1);
    auto calls = host->BoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, text);
    EXPECT_EQ(calls[0].flags, 48u);
    // The file's own version stays in the record and is not lowered to the build's.
    EXPECT_DOUBLE_EQ(app->GetD(tables::kSceneRecord, 13), 2027.01);

    host->Reset();
    // In quiet mode the same condition counts as a failure: the result is 0, and the text goes to
    // quietErrorText and, as an error, to the log.
    app->quietMode = 1;
    EXPECT_EQ(LoadProject(*app, path.c_str(), 0), 0);
    EXPECT_TRUE(host->BoxCalls().empty());
    EXPECT_STREQ(app->quietErrorText.CStr(), text.c_str());
    const auto lines = LogWith(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("[ERROR] "), std::string::npos);
    // The scene stays read.
    EXPECT_DOUBLE_EQ(app->GetD(tables::kSceneRecord, 13), 2027.01);
}

// Flag 2 and quiet mode both return 0 without a box, but quiet mode alone also leaves the text in
// quietErrorText. The interactive load shows the failure and goes on with a new scene.
TEST_F(LoadTest, AMissingFileFailsQuietlyOrLeavesANewScene) {
    const std::string missing = Path("missing.qvs");
    EXPECT_EQ(LoadProject(*app, missing.c_str(), 2), 0);
    EXPECT_TRUE(host->BoxCalls().empty());
    EXPECT_STREQ(app->quietErrorText.CStr(), "");
    auto lines = LogWith("Failed to load project file.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ERROR] "), std::string::npos);

    app->quietMode = 1;
    EXPECT_EQ(LoadProject(*app, missing.c_str(), 0), 0);
    EXPECT_STREQ(app->quietErrorText.CStr(), "Failed to load project file.");

    app->quietMode = 0;
    // A marker that the new scene has to wipe out. It is set without Begin and Accept, and the
    // single box counted below is the failure's, so no question came first.
    app->SetS("old", tables::kSceneRecord, 8);
    // The result is 1 although nothing was read, because the app ends up with a usable scene.
    EXPECT_EQ(LoadProject(*app, missing.c_str(), 0), 1);
    const auto calls = host->BoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Failed to load project file.");
    EXPECT_EQ(calls[0].caption, "Quarvelin");
    EXPECT_EQ(calls[0].flags, 48u);
    // The new scene has no file name, so it is not tied to the path that failed to open.
    EXPECT_EQ(app->GetFileName(), nullptr);
    StrBuf text;
    app->GetString(text, tables::kSceneRecord, 8);
    EXPECT_STREQ(text.CStr(), "");
    EXPECT_EQ(app->Objects().GetCount(), 1);
}

TEST_F(LoadTest, WithoutAHostNothingIsAskedOrShown) {
    const std::string later = SceneOfVersion(2027.01, "later.qvs");
    // A scene object of its own, not the fixture's app, which has the recording host.
    QuaI library;
    library.projectHooks = &hooks;
    // Clears earlier boxes, so the final check covers these two loads.
    GetUIHost().Reset();
    EXPECT_EQ(LoadProject(library, Path("missing.qvs").c_str(), 0), 1);
    EXPECT_EQ(library.Objects().GetCount(), 1);
    EXPECT_EQ(LoadProject(library, later.c_str(), 0), 1);
    EXPECT_STREQ(library.GetFileName(), later.c_str());
    EXPECT_TRUE(GetUIHost().BoxCalls().empty());
}

TEST_F(LoadTest, TheStoredLayoutIsRestoredUnlessFlagBitZero) {
    // The attributes have to be tables before an entry can be set by a second index.
    for (int a : {40, 69, 97}) app->NewNodeTab(tables::kSceneRecord, a);
    app->SetI(1, tables::kSceneRecord, 40, 0);
    app->SetI(2, tables::kSceneRecord, 40, 1);
    app->SetI(3, tables::kSceneRecord, 69, 0);
    app->SetI(4, tables::kSceneRecord, 97, 0);
    const std::string path = SceneOfVersion(2026.12);

    // With bit 0 set the stored tables stay in the record with the sizes given above (2, 1 and 1),
    // and no room or window step runs.
    ASSERT_EQ(LoadProject(*app, path.c_str(), 1), 1);
    EXPECT_EQ(app->Count(tables::kSceneRecord, 40), 2);
    EXPECT_EQ(app->Count(tables::kSceneRecord, 69), 1);
    EXPECT_EQ(app->Count(tables::kSceneRecord, 97), 1);
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"upgrade 202612", "reload meshes"}));

    hooks.events.clear();
    ASSERT_EQ(LoadProject(*app, path.c_str(), 0), 1);
    // Once restored, the layout is taken out of the record. Attribute 41 was never filled and has
    // to read as empty as well.
    for (int a : {40, 41, 69, 97}) EXPECT_EQ(app->Count(tables::kSceneRecord, a), 0) << a;
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"close windows", "upgrade 202612", "reload meshes", "load rooms",
                                                      "restore windows"}));
    // The layout step must not leave this thread holding the store.
    EXPECT_FALSE(store->HeldByThisThread());
}

TEST_F(LoadTest, WithoutRoomsOrWindowsTheLayoutNameIsTaken) {
    // Just the name is stored, without any of the layout tables, so the load has nothing to
    // rebuild and hands the name to the app.
    app->SetS("Four Views", tables::kSceneRecord, 42);
    const std::string path = SceneOfVersion(2026.12);
    ASSERT_EQ(LoadProject(*app, path.c_str(), 0), 1);
    EXPECT_STREQ(app->layoutName.CStr(), "Four Views");
    EXPECT_FALSE(store->HeldByThisThread());
}

TEST_F(LoadTest, UnsavedChangesAreAskedAboutFirst) {
    const std::string path = SceneOfVersion(2026.12);
    // Begin and Accept make this a finished edit, which sets the modified flag that brings up the
    // question.
    app->Begin();
    app->SetS("unsaved", tables::kSceneRecord, 8);
    app->Accept("Edit");
    ASSERT_TRUE(app->IsModified());
    host->ScriptAnswers({IDCANCEL});
    EXPECT_EQ(LoadProject(*app, path.c_str(), 0), 0);
    StrBuf text;
    app->GetString(text, tables::kSceneRecord, 8);
    EXPECT_STREQ(text.CStr(), "unsaved");
    // Cancel stops the load before its first step: no window was closed and the edited scene is
    // untouched.
    EXPECT_TRUE(hooks.events.empty());
    const auto calls = host->BoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Scene changed, save file?");
    EXPECT_EQ(calls[0].flags, unsigned(MB_YESNOCANCEL | MB_ICONQUESTION));

    host->ScriptAnswers({IDNO});
    EXPECT_EQ(LoadProject(*app, path.c_str(), 0), 1);
    // After "No" the edit is dropped, and its undo step goes too, as it belongs to the scene that
    // was replaced.
    EXPECT_FALSE(app->IsModified());
    EXPECT_EQ(app->undoList.Count(), 0);
}

TEST_F(RealUpgradeTest, AnOldFileIsUpgradedOnceAndTheSaveKeepsTheUpgrade) {
    // Taken before SceneOfVersion cuts the record, as the size that the upgrade has to bring back.
    const int wholeRecord = app->Count(tables::kSceneRecord);
    const std::string path = SceneOfVersion(-1);
    // Flag 2 sends the notice to the log, where UpdateNotices finds it.
    ASSERT_EQ(LoadProject(*app, path.c_str(), 2), 1);
    ASSERT_EQ(UpdateNotices(), 1u);
    // The upgrades belong to the load: nothing to undo, nothing pending, but unsaved.
    EXPECT_EQ(app->undoList.Count(), 0);
    EXPECT_EQ(app->pending.Count(), 0);
    EXPECT_TRUE(app->IsModified());
    EXPECT_EQ(app->Count(tables::kSceneRecord), wholeRecord);

    app->Begin();
    app->SetS("edit", tables::kSceneRecord, 8);
    app->Accept("Edit");
    app->UndoStep();
    // Undo goes back to the upgraded scene, not to the 13 attributes of the file, so the upgrade
    // cannot be undone by accident.
    EXPECT_EQ(app->undoList.Count(), 0);
    EXPECT_EQ(app->Count(tables::kSceneRecord), wholeRecord);
    EXPECT_DOUBLE_EQ(app->GetD(tables::kSceneRecord, 13), 2026.12);
    ASSERT_EQ(SaveProject(*app, 0), 1);

    ASSERT_EQ(LoadProject(*app, path.c_str(), 2), 1);
    // Still the one notice of the first load: the saved file has the whole record and the current
    // version, so there is nothing left to upgrade.
    EXPECT_EQ(UpdateNotices(), 1u);
    EXPECT_EQ(app->Count(tables::kSceneRecord), wholeRecord);
    EXPECT_DOUBLE_EQ(app->GetD(tables::kSceneRecord, 13), 2026.12);
    EXPECT_FALSE(app->IsModified());
}

TEST_F(RealUpgradeTest, AFileSavedByThisBuildLoadsWithoutUpgradesTrackersIncluded) {
    int tracker = -1;
    app->Create(tracker, 0);
    KeySelPath key;
    key.path[0] = 3;
    DynArray<int> keys;
    keys.Push(7);
    app->UpdateKeySelection(key, keys, 1);
    StrBuf name;
    name.AssignC(Path("saved.qvs").c_str());
    app->SetFileName(name);
    ASSERT_EQ(SaveProject(*app, 0), 1);

    ASSERT_EQ(LoadProject(*app, Path("saved.qvs").c_str(), 2), 1);
    EXPECT_EQ(UpdateNotices(), 0u);
    EXPECT_FALSE(app->IsModified());
    EXPECT_EQ(app->Trackers().GetCount(), 1);
    // An upgrade would have emptied the selection, so the key that comes back is a second sign
    // that none ran.
    EXPECT_EQ(app->GetKeySelectionCount(), 1);
}

}  // namespace
