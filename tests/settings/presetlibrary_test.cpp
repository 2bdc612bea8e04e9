// The preset libraries: where each source comes from, the first start, the update rule, the
// library list, the scene's presets, and that a user library is never lost to a bad read.

#include "settings/presetlibrary.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/log.h"
#include "settings/prefs.h"
#include "settings/presetfile.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "tests/support/prefsfixture.h"

namespace fs = std::filesystem;

namespace {

// A library document of the given version holding the given preset objects.
std::string Library(const std::string& presets, double version = 1.8125) {
    return "{\"QuarvelinPresetType\": \"folder\", \"PresetVersion\": " + std::to_string(version) + ", \"Presets\": [" +
           presets + "]}";
}

// A preset object with a new uid; children and values as JSON texts.
std::string Preset(const char* name, const char* type = "T", const std::string& children = "",
                   const std::string& values = "") {
    std::string out = std::string("{\"uid\": \"0\", \"name\": \"") + name + "\", \"type\": \"" + type + "\"";
    if (!values.empty()) out += ", \"values\": {" + values + "}";
    if (!children.empty()) out += ", \"children\": [" + children + "]";
    return out + "}";
}

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const fs::path& path) { return ReadWholeFile(path.c_str()).value_or("<none>"); }

// The names of node's children, one space between, leaving out those named `skip`.
std::string ChildNames(const WFPreset* node, const char* skip = nullptr) {
    std::string out;
    for (int i = 0; node && i < node->ChildCount(); ++i) {
        if (skip && std::string(node->Child(i)->Name()) == skip) continue;
        if (!out.empty()) out += ' ';
        out += node->Child(i)->Name();
    }
    return out;
}

// The child names of the presets in a library file.
std::string FileChildNames(const fs::path& path) {
    WFPreset holder;
    double version = kPresetVersion;
    StrBuf error;
    if (!ReadFile(path.c_str(), &holder, version, error)) return "<unreadable>";
    return ChildNames(&holder);
}

// Files in folder whose names start with prefix.
std::vector<fs::path> FilesStarting(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
    return out;
}

class PresetLibraryTest : public prefsfixture::PresetLibraryEnvTest {
protected:
    void SetUp() override {
        PresetLibraryEnvTest::SetUp();
        facilityPath = dir / "studio" / "facility.json";
        userPath = dir / "user_presets.json";
        setenv(kFacilityPresetsEnv, facilityPath.c_str(), 1);
        unsetenv(kUserPresetsEnv);
    }
    void TearDown() override {
        SetCurrentScene(nullptr);
        scene.reset();
        PresetLibraryEnvTest::TearDown();
    }

    // What CreatePresetStore does, keeping the error text.
    WFPresetStore& Load() {
        WFPresetStore* store = CreateEmptyPresetStore();
        store->SuppressUndo();
        error.Clear();
        store->LoadLibraries(error);
        store->ResumeUndo();
        return *store;
    }

    // A current scene whose record has `rows` rows (110 or fewer cannot hold presets).
    QuaI& MakeScene(int rows) {
        SetCurrentScene(nullptr);
        scene = std::make_unique<QuaI>();
        scene->SuspendUndo();
        scene->NewNodeTab(tables::kSceneRecord);
        scene->SetI(0, tables::kSceneRecord, rows - 1);
        scene->ResumeUndo();
        SetCurrentScene(scene.get());
        return *scene;
    }

    std::string LogText() { return Read(GetLoggia().Path()); }

    // The name of the scene's newest transaction.
    std::string LastChange() { return scene ? prefsfixture::LastChangeName(scene->undoList) : ""; }

    fs::path facilityPath, userPath;
    StrBuf error;
    std::unique_ptr<QuaI> scene;
};

TEST_F(PresetLibraryTest, FirstStartFillsTheUserLibraryAndWritesItAtOnce) {
    const std::string facility =
        Library(Preset("Look") + "," + Preset("Update Instructions", "Update Instructions") + "," + Preset("Grade"));
    for (bool withFacility : {true, false}) {
        SCOPED_TRACE(withFacility ? "facility library" : "no facility library");
        fs::remove(userPath);
        fs::remove(facilityPath);
        if (withFacility) Write(facilityPath, facility);

        WFPresetStore& store = Load();
        ASSERT_EQ(store.SourceCount(), 4);
        const char* names[] = {"Built-in", "Facility", "User", "Scene"};
        const bool locked[] = {true, true, false, false};
        for (int i = 0; i < 4; ++i) {
            EXPECT_STREQ(store.SourceName(i), names[i]);
            EXPECT_EQ(store.Source(i)->IsLocked(), locked[i]) << i;
        }
        EXPECT_EQ(store.SourceFilename(0), std::string(ProgramFolder()) + "builtin_presets.json");
        EXPECT_EQ(store.SourceFilename(1), facilityPath.string());
        EXPECT_EQ(store.SourceFilename(2), userPath.string());
        EXPECT_STREQ(store.SourceFilename(3), "<QUAI>");
        EXPECT_EQ(store.userLibraryWasEmpty, 1);
        EXPECT_EQ(GetPrefs().source, 2);

        // The facility source as completed from the built-in one, else the built-in source.
        const std::string expected = ChildNames(store.Source(withFacility ? 1 : 0), "Update Instructions");
        EXPECT_EQ(expected.substr(0, withFacility ? 10 : 7), withFacility ? "Look Grade" : "Current");
        EXPECT_EQ(ChildNames(store.Source(2)), expected);
        // Written before the user source was completed: exactly the copies.
        EXPECT_EQ(FileChildNames(userPath), expected);
        // A missing library is reported, but loading goes on.
        EXPECT_NE(std::string(error.CStr()).find("User: Couldn't open preset file.\n"), std::string::npos);
        EXPECT_EQ(withFacility, std::string(error.CStr()).find("Facility:") == std::string::npos);
    }
}

TEST_F(PresetLibraryTest, ExistingUserLibraryIsReadWithItsListedLibraries) {
    // The user library named by the variable is a file anywhere, not a folder.
    const fs::path mine = dir / "elsewhere" / "mine.json";
    setenv(kUserPresetsEnv, mine.c_str(), 1);
    const fs::path extra = dir / "extra.json";
    Write(extra, Library(Preset("X")));
    const std::string list =
        Preset("Current Sources", "SourceLibraryList", "", "\"Extra\": \"" + extra.string() + "\", \"Count\": 3");
    const std::string text = Library(Preset("Mine") + "," + Preset("Current", "CompletePreset", list));
    Write(mine, text);

    WFPresetStore& store = Load();
    EXPECT_EQ(store.SourceFilename(2), mine.string());
    EXPECT_EQ(store.userLibraryWasEmpty, 0);
    EXPECT_EQ(ChildNames(store.Source(2)).substr(0, 12), "Mine Current");
    EXPECT_EQ(Read(mine), text);
    EXPECT_FALSE(fs::exists(userPath));

    // The listed library (the number value is no library) follows the first four.
    ASSERT_EQ(store.SourceCount(), 5);
    EXPECT_STREQ(store.SourceName(4), "Extra");
    EXPECT_EQ(store.SourceFilename(4), extra.string());
    EXPECT_TRUE(store.Source(4)->IsLocked());
    EXPECT_EQ(ChildNames(store.Source(4)).substr(0, 1), "X");
    // Without a scene, the scene source starts from the user's current settings.
    EXPECT_EQ(ChildNames(store.Source(3)), "Current");
    StrBuf description;
    store.SourceDescription(4, description);
    EXPECT_EQ(std::string(description.CStr()), "Extra presets from " + extra.string());
}

TEST_F(PresetLibraryTest, UpdateInstructionsRunOnOlderDocumentsButNeverOnTheBuiltInLibrary) {
    const std::string instructions =
        Preset("Update Instructions", "Update Instructions",
               Preset("RenamePreset", "UpdateInstruction", "",
                      "\"versionsBefore\": 1.7, \"global_literal\": \"P\", \"argument_literal\": \"Renamed\""));
    struct Case {
        const char* name;
        double version;
        const char* expected;
    } cases[] = {
        {"Built-in", 1.5, "P"},  // source 0, whatever its version
        {"Facility", 1.5, "Renamed"},
        {"User", 1.8125, "P"},
        {"Other", 1.5, "Renamed"},
    };
    WFPresetStore* store = CreateEmptyPresetStore();
    store->SuppressUndo();
    for (int i = 0; i < 4; ++i) {
        const fs::path path = dir / (std::string(cases[i].name) + ".json");
        Write(path, Library(Preset("P") + (i == 0 ? "," + instructions : ""), cases[i].version));
        EXPECT_EQ(store->AddLibrary(cases[i].name, path.c_str(), error), i);
    }
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(store->Source(i)->Child(0)->Name(), cases[i].expected) << i;
    EXPECT_STREQ(error.CStr(), "");

    // An imported library is updated by its own version; the user source keeps its file.
    const fs::path folder = dir / "import";
    Write(folder / "user_presets.json", Library(Preset("P") + "," + Preset("Q"), 1.5));
    EXPECT_TRUE(store->ImportUserLibrary(folder.c_str(), error));
    EXPECT_EQ(ChildNames(store->Source(2)), "Renamed Q");
    EXPECT_EQ(store->SourceFilename(2), (dir / "User.json").string());
    EXPECT_FALSE(store->ImportUserLibrary((dir / "nowhere").c_str(), error));
    EXPECT_EQ(ChildNames(store->Source(2)), "Renamed Q");

    // Without a name the source is named after its file.
    EXPECT_EQ(store->AddLibrary(nullptr, (dir / "Other.json").c_str(), error), 4);
    EXPECT_STREQ(store->SourceName(4), "Other");
    store->ResumeUndo();
}

TEST_F(PresetLibraryTest, AnUnreadableUserLibraryIsKeptNeverReplaced) {
    Write(facilityPath, Library(Preset("Look")));
    struct Case {
        const char* what;
        std::string text;
        bool kept;  // else: an empty library, filled and written at once
        bool backedUp = false;
    } cases[] = {
        {"syntax error", "{\"QuarvelinPresetType\": \"folder\", \"Presets\": [ }", true},
        {"too old to read", Library(Preset("Mine"), 1.0), true},
        {"not a preset file", "[1, 2]", true},
        {"empty file", "", false},
        {"no presets", Library(""), false},
        {"every preset dropped", Library("{\"uid\": \"0\", \"name\": \"Broken\"}"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& old : FilesStarting(dir, "user_presets.json")) fs::remove(old);
        Write(userPath, c.text);

        WFPresetStore& store = Load();
        EXPECT_EQ(store.userLibraryWasEmpty, 1);
        // Either way this session runs on the facility presets.
        EXPECT_EQ(ChildNames(store.Source(2)).substr(0, 4), "Look");
        std::vector<fs::path> bad = FilesStarting(dir, "user_presets.json.bad-");
        if (!c.kept) {
            EXPECT_TRUE(bad.empty());
            EXPECT_EQ(FileChildNames(userPath), ChildNames(store.Source(1)));
            std::vector<fs::path> backups = FilesStarting(dir, "user_presets.json.bak-");
            ASSERT_EQ(backups.size(), c.backedUp ? 1u : 0u);
            if (c.backedUp) {
                EXPECT_EQ(Read(backups[0]), c.text);
            }
            continue;
        }
        ASSERT_EQ(bad.size(), 1u);
        EXPECT_EQ(Read(bad[0]), c.text);
        EXPECT_FALSE(fs::exists(userPath));
        const std::string message = "The user preset library " + userPath.string() +
                                    " could not be read; it was kept as " + bad[0].string() + ".";
        EXPECT_NE(std::string(error.CStr()).find("User: " + message + "\n"), std::string::npos) << error.CStr();
        EXPECT_NE(LogText().find("[ERROR] " + message), std::string::npos);

        // The next save writes a new library beside the kept one.
        StrBuf saveError;
        EXPECT_TRUE(store.SaveSource(2, saveError));
        EXPECT_EQ(FileChildNames(userPath).substr(0, 4), "Look");
        EXPECT_EQ(Read(bad[0]), c.text);
    }
}

TEST_F(PresetLibraryTest, ALossyReadKeepsACopyBeforeTheFirstRewrite) {
    // The second preset has no type: it is dropped, the library still reads.
    const std::string text = Library(Preset("Good") + ", {\"uid\": \"0\", \"name\": \"Broken\"}");
    Write(userPath, text);
    WFPresetStore& store = Load();
    EXPECT_EQ(store.userLibraryWasEmpty, 0);
    EXPECT_EQ(ChildNames(store.Source(2)).substr(0, 4), "Good");
    EXPECT_NE(std::string(error.CStr()).find("User: Not a preset in preset file (no type).\n"), std::string::npos);
    EXPECT_EQ(Read(userPath), text);
    EXPECT_TRUE(FilesStarting(dir, "user_presets.json.bak-").empty());

    StrBuf saveError;
    for (int save = 0; save < 2; ++save) {
        EXPECT_TRUE(store.SaveSource(2, saveError));
        std::vector<fs::path> backups = FilesStarting(dir, "user_presets.json.bak-");
        ASSERT_EQ(backups.size(), 1u) << "save " << save;
        EXPECT_EQ(Read(backups[0]), text);
        EXPECT_NE(Read(userPath), text);
    }
}

TEST_F(PresetLibraryTest, TheLibraryListDecidesSourcesFromFourOn) {
    for (const char* name : {"A", "B", "B2", "C"}) Write(dir / (std::string(name) + ".json"), Library(Preset(name)));
    auto path = [&](const char* name) { return (dir / (std::string(name) + ".json")).string(); };
    struct Entry {
        const char* name;
        const char* file;
    };
    struct Case {
        const char* what;
        std::vector<Entry> before, list;
        const char* keptName;  // a source that must stay the same node
        std::string expected;  // "name:first child" of sources 4 and above
    } cases[] = {
        {"A, B listed over B, C", {{"B", "B"}, {"C", "C"}}, {{"A", "A"}, {"B", "B"}}, "B", "A:A B:B"},
        {"a listed name with another path", {{"B", "B"}}, {{"B", "B2"}}, nullptr, "B:B2"},
        // Sources 0-3 are never moved, even by an entry naming one of them with its file.
        {"the user library listed", {}, {{"User", "user_presets"}, {"A", "A"}}, nullptr, "User:Current A:A"},
        {"a name listed twice", {{"C", "C"}}, {{"A", "A"}, {"A", "A"}}, nullptr, "A:A A:A"},
        {"nothing listed", {{"C", "C"}}, {}, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(userPath);
        WFPresetStore& store = Load();
        const int64_t userUid = store.Source(2)->Uid();
        store.SuppressUndo();
        int64_t keptUid = 0;
        for (const Entry& e : c.before) {
            int index = store.AddLibrary(e.name, path(e.file).c_str(), error);
            store.SetSourceLocked(index, 1);
            if (c.keptName && std::string(e.name) == c.keptName) keptUid = store.Source(index)->Uid();
        }
        WFPreset* list = store.CurrentSources();
        ASSERT_NE(list, nullptr);
        for (const Entry& e : c.list) list->AddValue(WFPValue::FromText(e.name, path(e.file).c_str(), WFPT_STR));

        StrBuf listError;
        store.LoadListedLibraries(listError);
        EXPECT_STREQ(listError.CStr(), "");
        std::string got;
        for (int i = 4; i < store.SourceCount(); ++i) {
            got += std::string(i > 4 ? " " : "") + store.SourceName(i) + ":" + store.Source(i)->Child(0)->Name();
            EXPECT_TRUE(store.Source(i)->IsLocked()) << i;
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(store.Source(2)->Uid(), userUid);
        EXPECT_STREQ(store.SourceName(2), "User");
        if (c.keptName) {
            EXPECT_EQ(store.Source(store.FindSource(c.keptName))->Uid(), keptUid);
        }

        // Storing the list back gives one text value per listed source.
        list->AddValue(WFPValue::MakeDouble("Stale", 1));
        store.StoreLibraryList();
        ASSERT_EQ(list->ValueCount(), int(c.list.size()));
        for (int k = 0; k < list->ValueCount(); ++k) {
            EXPECT_STREQ(list->Value(k)->Name(), c.list[size_t(k)].name);
            EXPECT_EQ(list->Value(k)->Text(), path(c.list[size_t(k)].file));
        }
        store.ResumeUndo();
    }
}

TEST_F(PresetLibraryTest, TheScenesPresetsLiveInTheSceneRecord) {
    struct Holds {
        int rows;  // 0: no scene
        bool holds;
    } holds[] = {{0, false}, {110, false}, {111, true}};
    for (const Holds& h : holds) {
        SetCurrentScene(nullptr);
        if (h.rows) MakeScene(h.rows);
        EXPECT_EQ(SceneHoldsPresets(), h.holds) << h.rows;
    }

    // The user's current settings, with a look, its preferences and the library list.
    WFPresetStore& store = Load();
    store.SuppressUndo();
    WFPreset* current = store.CurrentComplete(2);
    ASSERT_NE(store.PreferencesNode(2), nullptr);
    ASSERT_NE(store.CurrentSources(), nullptr);
    WFPreset* look = new WFPreset();
    look->SetName("Look");
    look->SetType("T");
    current->AddChild(look);
    store.ResumeUndo();

    store.ApplyCompleteToCurrent();
    ASSERT_EQ(ChildNames(store.Source(3)), "Current");
    const WFPreset* copy = store.Source(3)->Child(0);
    EXPECT_NE(copy, current);
    EXPECT_EQ(copy->FindLastChildOfType("Preferences"), -1);
    EXPECT_EQ(copy->FindLastChildOfType("SourceLibraryList"), -1);
    EXPECT_GE(copy->FindChildByName("Look"), 0);

    // A scene too old for presets: nothing is written or read, and both succeed.
    MakeScene(50);
    StrBuf sceneError;
    EXPECT_TRUE(store.SaveSource(3, sceneError));
    EXPECT_EQ(scene->Count(tables::kSceneRecord), 50);
    EXPECT_TRUE(store.ReadSource(3, sceneError));
    EXPECT_EQ(ChildNames(store.Source(3)), "Current");

    // A scene that holds presets: a save is one undoable change of its own ...
    QuaI& s = MakeScene(111);
    EXPECT_TRUE(store.SaveSource(3, sceneError));
    StrBuf text;
    s.GetString(text, tables::kSceneRecord, kScenePresetsRow);
    EXPECT_NE(std::string(text.CStr()).find("\"Look\""), std::string::npos);
    EXPECT_EQ(s.undoList.Count(), 1);
    EXPECT_EQ(LastChange(), "Save presets in scene");
    // ... or part of the change the scene has open.
    s.Begin();
    EXPECT_TRUE(store.SaveSource(3, sceneError));
    s.Accept("Save scene");
    EXPECT_EQ(s.undoList.Count(), 2);
    EXPECT_EQ(LastChange(), "Save scene");

    // Reading back after a scene load; a bad text leaves the source as it was.
    s.SuspendUndo();
    s.SetS(Library(Preset("FromScene")).c_str(), tables::kSceneRecord, kScenePresetsRow);
    s.ResumeUndo();
    EXPECT_TRUE(store.ReloadScenePresets(sceneError));
    EXPECT_EQ(ChildNames(store.Source(3)).substr(0, 9), "FromScene");
    s.SuspendUndo();
    s.SetS("{", tables::kSceneRecord, kScenePresetsRow);
    s.ResumeUndo();
    EXPECT_FALSE(store.ReloadScenePresets(sceneError));
    EXPECT_EQ(ChildNames(store.Source(3)).substr(0, 9), "FromScene");

    // Saving the unlocked sources leaves the scene out unless asked.
    s.SuspendUndo();
    s.SetS("", tables::kSceneRecord, kScenePresetsRow);
    s.ResumeUndo();
    fs::remove(userPath);
    EXPECT_TRUE(store.SaveUnlockedSources(0, sceneError));
    EXPECT_TRUE(fs::exists(userPath));
    text.Clear();
    s.GetString(text, tables::kSceneRecord, kScenePresetsRow);
    EXPECT_STREQ(text.CStr(), "");
    EXPECT_TRUE(store.SaveUnlockedSources(1, sceneError));
    s.GetString(text, tables::kSceneRecord, kScenePresetsRow);
    EXPECT_NE(std::string(text.CStr()).find("\"FromScene\""), std::string::npos);

    // Starting with that scene open reads the scene source from it.
    Load();
    EXPECT_EQ(ChildNames(PresetStore()->Source(3)).substr(0, 9), "FromScene");
}

TEST_F(PresetLibraryTest, OriginsSourcesAndPathCopies) {
    struct Origin {
        int number;
        const char* name;
    } origins[] = {{-1, "Unspecified"}, {0, "Built-in"}, {1, "Facility"}, {2, "User"},
                   {3, "Scene"},        {4, "Other"},    {7, "Other"},    {-2, "Other"}};
    for (const Origin& o : origins) {
        EXPECT_STREQ(PresetOriginName(o.number), o.name) << o.number;
        if (o.number >= -1 && o.number <= 4) {
            EXPECT_EQ(PresetOriginFromName(o.name), o.number);
        }
    }
    for (const char* name : {"user", "Built-In", "", " User", static_cast<const char*>(nullptr)})
        EXPECT_EQ(PresetOriginFromName(name), -1);

    Write(facilityPath, Library(Preset("Look", "T", Preset("a") + "," + Preset("b"))));
    WFPresetStore& store = Load();
    EXPECT_EQ(store.FindSource("Facility"), 1);
    EXPECT_EQ(store.FindSource("facility"), -1);
    EXPECT_STREQ(store.SourceFilename(99), "");

    store.SuppressUndo();
    WFPreset* target = new WFPreset();
    target->SetName("Target");
    WFPreset* old = new WFPreset();
    old->SetName("z");
    target->AddChild(old);
    store.Source(2)->AddChild(target);
    EXPECT_TRUE(CopyPresetChildren("/Facility/Look", "/User/Target"));
    EXPECT_EQ(ChildNames(target), "a b");
    EXPECT_NE(target->Child(0), store.FindByPath("/Facility/Look")->Child(0));
    EXPECT_FALSE(CopyPresetChildren("/Facility/Nothing", "/User/Target"));
    EXPECT_FALSE(CopyPresetChildren("/Facility/Look", "/User/Nothing"));
    // A preset copied into itself ends with copies of what it had.
    EXPECT_TRUE(CopyPresetChildren("/User/Target", "/User/Target"));
    EXPECT_EQ(ChildNames(target), "a b");
    store.RemoveSource(1);
    EXPECT_EQ(store.FindSource("Facility"), -1);
    store.ResumeUndo();
}

}  // namespace
