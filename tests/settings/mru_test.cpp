#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/prefsfixture.h"

namespace {

// The process-wide store with the four sources, the user source kept in
// <user folder>/user_presets.json, and the three count preferences set in the user source.
struct MruTest : prefsfixture::UserPrefsTest {
    std::filesystem::path file;

    void SetUp() override {
        UserPrefsTest::SetUp();
        file = dir / "user_presets.json";
        store->SuppressUndo();
        store->SetSourceFilename(2, file.c_str());
        store->ResumeUndo();
        SetCount(87, 10);
        SetCount(88, 3);
        SetCount(318, 3);
    }

    void SetCount(int id, int value) {
        store->SuppressUndo();
        prefs->SetIntUnchecked(value, id);
        store->ResumeUndo();
    }
    std::vector<std::string> Entries(const char* type) {
        std::vector<std::string> out;
        for (int i = 0; i < MruCount(type); ++i) {
            StrBuf name;
            MruEntry(name, type, i);
            out.push_back(name.CStr());
        }
        return out;
    }
    std::string Saved() { return prefsfixture::FileText(file); }
    WFPreset* Lists() { return store->Source(2)->LastChildOfType("MostRecentlyUsed"); }
};

using Names = std::vector<std::string>;

// "%Y-%m-%d %H:%M:%S UTC": digits where the pattern has 9.
bool IsUtcStamp(const char* text) {
    const std::string form = "9999-99-99 99:99:99 UTC";
    const std::string t = text ? text : "";
    if (t.size() != form.size()) return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (form[i] == '9' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != form[i]) return false;
    return true;
}

// Newest first; a re-added entry moves to the front with a fresh time instead of growing the
// list; past the count the oldest goes; every add is one change and saves the user source.
TEST_F(MruTest, AddMovesToFrontTrimsAndSaves) {
    SetCount(87, 3);
    const char* const adds[] = {"/shots/a.qvs", "/shots/b.qvs", "/shots/c.qvs", "/shots/a.qvs", "/shots/d.qvs"};
    const Names after[] = {
        {"/shots/a.qvs"},
        {"/shots/b.qvs", "/shots/a.qvs"},
        {"/shots/c.qvs", "/shots/b.qvs", "/shots/a.qvs"},
        {"/shots/a.qvs", "/shots/c.qvs", "/shots/b.qvs"},
        {"/shots/d.qvs", "/shots/a.qvs", "/shots/c.qvs"},
    };
    for (int k = 0; k < 5; ++k) {
        MruAddFile(adds[k]);
        EXPECT_EQ(Entries(kMruFilesType), after[k]) << k;
        EXPECT_EQ(store->undoList.Count(), k + 1);
        EXPECT_EQ(NewestChange(), "Update MRUQuarvelinFiles");
        EXPECT_EQ(Prefs::IsChanging(), 0);
        EXPECT_NE(Saved().find(adds[k]), std::string::npos) << k;
    }
    EXPECT_EQ(Saved().find("/shots/b.qvs"), std::string::npos);

    WFPreset* lists = Lists();
    ASSERT_NE(lists, nullptr);
    EXPECT_STREQ(lists->Name(), "Most Recently Used");
    WFPreset* list = lists->LastChildOfType(kMruFilesType);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->Name(), "MRU Quarvelin Files");
    for (int i = 0; i < list->ValueCount(); ++i) {
        EXPECT_EQ(list->values[i]->type, WFPT_STR);
        EXPECT_TRUE(IsUtcStamp(list->values[i]->Text())) << list->values[i]->Text();
    }
    StrBuf name;
    MruFile(name, 0);
    EXPECT_STREQ(name.CStr(), "/shots/d.qvs");
    EXPECT_EQ(MruFileCount(), 3);

    // A smaller count trims at the next add; a count of 0 leaves the list empty.
    SetCount(87, 1);
    MruAddFile("/shots/e.qvs");
    EXPECT_EQ(Entries(kMruFilesType), Names{"/shots/e.qvs"});
    SetCount(87, 0);
    MruAddFile("/shots/f.qvs");
    EXPECT_EQ(MruFileCount(), 0);
    EXPECT_EQ(Saved().find("/shots/f.qvs"), std::string::npos);
}

// The three lists: their node names and types, count preferences and change names; the list
// ids of SetListItem add to them.
TEST_F(MruTest, ThreeListsAndTheirPreferenceIds) {
    const struct {
        void (*add)(const char*);
        int (*count)();
        const char* type;
        const char* node;
        int countId;
        int listId;
    } lists[] = {
        {MruAddFile, MruFileCount, kMruFilesType, "MRU Quarvelin Files", 87, PREF_MRU_FILES},
        {MruAddExporter, MruExporterCount, kMruExportersType, "MRU Exporters", 88, PREF_MRU_EXPORTS},
        {MruAddScript, [] { return GetPrefs().ListCount(PREF_MRU_SCRIPTS); }, kMruScriptsType, "MRU Scripts", 318,
         PREF_MRU_SCRIPTS},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.type);
        SetCount(l.countId, 2);
        for (const char* e : {"x", "y", "z"}) l.add(e);
        EXPECT_EQ(l.count(), 2);
        EXPECT_EQ(Entries(l.type), (Names{"z", "y"}));
        EXPECT_EQ(NewestChange(), std::string("Update ") + l.type);
        EXPECT_STREQ(Lists()->LastChildOfType(l.type)->Name(), l.node);
        prefs->SetListItem("w", l.listId, 0);
        EXPECT_EQ(Entries(l.type), (Names{"w", "z"}));
    }
    StrBuf out;
    MruExporter(out, 1);
    EXPECT_STREQ(out.CStr(), "z");
    MruScript(out, 0);
    EXPECT_STREQ(out.CStr(), "w");
    EXPECT_EQ(prefs->ListCount(PREF_MRU_FILES), 0);  // only the script list counts through the store

    for (auto clear : {MruClearFiles, MruClearExporters, MruClearScripts}) {
        const int before = store->undoList.Count();
        clear();
        EXPECT_EQ(store->undoList.Count(), before + 1);
        EXPECT_EQ(NewestChange(), "Clear MRU data");
    }
    for (const auto& l : lists) EXPECT_EQ(MruCount(l.type), 0) << l.type;
}

// Inside an open change an add joins it: no change of its own, yet the source is saved.
TEST_F(MruTest, AddInsideAnOpenChangeJoinsIt) {
    Prefs::BeginChange();
    prefs->SetIntUnchecked(5, 100);
    MruAddFile("/shots/joined.qvs");
    EXPECT_EQ(Prefs::IsChanging(), 1);
    EXPECT_EQ(store->undoList.Count(), 0);
    EXPECT_NE(Saved().find("/shots/joined.qvs"), std::string::npos);
    prefs->EndChange("Outer");
    EXPECT_EQ(store->undoList.Count(), 1);
    EXPECT_EQ(NewestChange(), "Outer");
    store->Undo(0);
    EXPECT_EQ(MruFileCount(), 0);
}

// Clearing is not saved; dropping removes one scene file; neither creates a missing list
// where nothing may be created, and a locked list takes no add.
TEST_F(MruTest, ClearDropAndLockedLists) {
    for (const char* e : {"/a", "/b", "/c"}) MruAddFile(e);
    const std::string saved = Saved();
    MruDropSceneFile("/b");
    EXPECT_EQ(NewestChange(), "Drop old MRU");
    EXPECT_EQ(Entries(kMruFilesType), (Names{"/c", "/a"}));
    MruDropSceneFile("/absent");
    EXPECT_EQ(NewestChange(), "Drop old MRU");
    EXPECT_EQ(Entries(kMruFilesType), (Names{"/c", "/a"}));
    MruClearFiles();
    EXPECT_EQ(NewestChange(), "Clear MRU data");
    EXPECT_EQ(MruFileCount(), 0);
    EXPECT_EQ(Saved(), saved);

    // A list never made: dropping creates nothing and records nothing.
    const int changes = store->undoList.Count();
    MruDropSceneFile("/a");
    EXPECT_EQ(Lists()->LastChildOfType(kMruExportersType), nullptr);
    EXPECT_EQ(store->undoList.Count(), changes);

    // A locked user source: clearing a list never made creates nothing; nothing stays open.
    store->SuppressUndo();
    store->SetSourceLocked(2, 1);
    store->ResumeUndo();
    MruClearExporters();
    MruAddExporter("exp");
    EXPECT_EQ(Lists()->LastChildOfType(kMruExportersType), nullptr);
    EXPECT_EQ(Prefs::IsChanging(), 0);
    EXPECT_EQ(store->undoList.Count(), changes);

    // A locked list takes no add and no drop.
    store->SuppressUndo();
    store->SetSourceLocked(2, 0);
    store->ResumeUndo();
    MruAddFile("/a");
    store->SuppressUndo();
    Lists()->LastChildOfType(kMruFilesType)->SetLocked(1);
    store->ResumeUndo();
    const int before = store->undoList.Count();
    MruAddFile("/b");
    MruDropSceneFile("/a");
    MruClearFiles();
    EXPECT_EQ(Entries(kMruFilesType), Names{"/a"});
    EXPECT_EQ(store->undoList.Count(), before);
    EXPECT_EQ(Prefs::IsChanging(), 0);

    // Without a process-wide store nothing happens.
    DestroyPresetStore();
    MruAddFile("/x");
    MruClearFiles();
    MruDropSceneFile("/x");
    EXPECT_EQ(MruFileCount(), 0);
}

}  // namespace
