/*
 * Builds the preset store the preference tests run on, reads back names and files, and restores
 * the environment after tests that change it.
 */
#include "tests/support/prefsfixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "settings/presetlibrary.h"

namespace prefsfixture {

WFPreset* Node(const char* name, const char* type) {
    auto* n = new WFPreset();
    n->name.AssignC(name);
    n->type.AssignC(type);
    return n;
}

void AddStandardSources(WFPresetStore& store) {
    store.SuppressUndo();
    for (const char* name : {"Built-in", "Facility", "User", "Scene"}) store.Root()->AddChild(Node(name, ""));
    store.ResumeUndo();
}

WFPresetStore* CreateStandardPresetStore() {
    WFPresetStore* store = CreateEmptyPresetStore();
    AddStandardSources(*store);
    return store;
}

std::string LastChangeName(const UndoList& list) {
    StrBuf name;
    if (IUndo* unit = list.Last()) unit->GetName(name);
    return name.CStr();
}

std::string FileText(const std::filesystem::path& path) {
    // A file that fails to open inserts nothing into the stream, which leaves the text empty.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void PresetLibraryEnvTest::SetUp() {
    UserFolderTest::SetUp();
    for (const char* name : {kFacilityPresetsEnv, kUserPresetsEnv}) {
        const char* old = getenv(name);
        // The value is copied because a later setenv may invalidate getenv's pointer; nullopt
        // marks a variable that was not set.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
}

void PresetLibraryEnvTest::TearDown() {
    DestroyGlobalPrefs();
    DestroyPresetStore();
    for (const auto& [name, value] : saved) {
        // A variable that was set but empty comes back empty, while one that was absent is removed
        // again.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    UserFolderTest::TearDown();
}

}  // namespace prefsfixture
