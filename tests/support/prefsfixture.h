#pragma once
// What the preference tests share: the process-wide store with the four standard sources,
// empty; fixtures with the process-wide preferences over its user source, with or without a
// fresh user folder; a fixture that saves and puts back the preset-library variables; and
// readers of the newest change, of a file and of the missing-preferences error.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/userfolder.h"

namespace prefsfixture {

// A detached node of that name and type.
WFPreset* Node(const char* name, const char* type);

// Appends the four standard sources, empty, to the store's root without history.
void AddStandardSources(WFPresetStore& store);

// Makes the process-wide store (replacing any earlier one) with the four standard sources.
WFPresetStore* CreateStandardPresetStore();

// The name of the list's newest unit, "" when it is empty.
std::string LastChangeName(const UndoList& list);

// The whole file as text, "" when it cannot be read.
std::string FileText(const std::filesystem::path& path);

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
    void SetUp() override;
    void TearDown() override;

    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

}  // namespace prefsfixture
