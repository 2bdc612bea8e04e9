#pragma once
// What the preference tests share: the process-wide store with the four standard sources,
// empty; fixtures with the process-wide preferences over its user source, with or without a
// fresh user folder; a fixture that saves and puts back the preset-library variables; and
// readers of the newest change, of a file and of the missing-preferences error.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "settings/prefs.h"
#include "settings/presetlibrary.h"
#include "settings/presetstore.h"
#include "tests/support/userfolder.h"

namespace prefsfixture {

// A detached node of that name and type.
inline WFPreset* Node(const char* name, const char* type) {
    auto* n = new WFPreset();
    n->name.AssignC(name);
    n->type.AssignC(type);
    return n;
}

// Appends the four standard sources, empty, to the store's root without history.
inline void AddStandardSources(WFPresetStore& store) {
    store.SuppressUndo();
    for (const char* name : {"Built-in", "Facility", "User", "Scene"}) store.Root()->AddChild(Node(name, ""));
    store.ResumeUndo();
}

// Makes the process-wide store (replacing any earlier one) with the four standard sources.
inline WFPresetStore* CreateStandardPresetStore() {
    WFPresetStore* store = CreateEmptyPresetStore();
    AddStandardSources(*store);
    return store;
}

// The name of the list's newest unit, "" when it is empty.
inline std::string LastChangeName(const UndoList& list) {
    StrBuf name;
    if (IUndo* unit = list.Last()) unit->GetName(name);
    return name.CStr();
}

// The whole file as text, "" when it cannot be read.
inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs fn and expects it to throw the missing-preferences error.
template <class Fn>
void ExpectPrefsNotInitialised(Fn&& fn, const char* noThrow = "no exception") {
    try {
        fn();
        ADD_FAILURE() << noThrow;
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Prefs not initialised");
    }
}

// Base's set-up, then the standard store and the process-wide preferences over the user
// source; both are destroyed before Base's tear-down.
template <class Base>
struct StandardPrefsFixture : Base {
    void SetUp() override {
        Base::SetUp();
        store = CreateStandardPresetStore();
        prefs = &CreateGlobalPrefs(2);
    }
    void TearDown() override {
        DestroyGlobalPrefs();
        DestroyPresetStore();
        Base::TearDown();
    }

    // The store's newest undo name as its menu shows it, "<none>" without history.
    std::string NewestChange() const {
        StrBuf name;
        return store->UndoName(name, 0) ? name.CStr() : "<none>";
    }

    WFPresetStore* store = nullptr;
    Prefs* prefs = nullptr;
};

struct PrefsTest : StandardPrefsFixture<::testing::Test> {};

// The same in a fresh user folder with its log.
struct UserPrefsTest : StandardPrefsFixture<UserFolderTest> {
    std::string Log() const { return FileText(dir / "Quarvelin.log"); }
};

// A fresh user folder with the preset-library variables saved for the test to change; at the
// end the preferences and the store are destroyed and the variables put back.
class PresetLibraryEnvTest : public UserFolderTest {
protected:
    void SetUp() override {
        UserFolderTest::SetUp();
        for (const char* name : {kFacilityPresetsEnv, kUserPresetsEnv}) {
            const char* old = getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
    }
    void TearDown() override {
        DestroyGlobalPrefs();
        DestroyPresetStore();
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
        UserFolderTest::TearDown();
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

}  // namespace prefsfixture
