#include "settings/presetstore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "settings/prefs.h"
#include "settings/preftable.h"
#include "settings/uicolor.h"
#include "tests/support/prefsfixture.h"

namespace {

// A process-wide store with the four standard sources (empty) and the process-wide
// preferences over the user source, in a fresh user folder with its log.
struct PrefsStoreTest : prefsfixture::UserPrefsTest {
    // The group node of id in source s, never created.
    WFPreset* GroupOf(int s, int id) {
        WFPreset* current = store->Source(s)->LastChildOfType("CompletePreset");
        WFPreset* node = current ? current->LastChildOfType("Preferences") : nullptr;
        return node ? node->LastChildOfType(prefs->groupNames[prefs->entries[id].group]) : nullptr;
    }
};

TEST(PrefsGlobalTest, GetPrefsWithoutObjectThrows) {
    DestroyGlobalPrefs();
    prefsfixture::ExpectPrefsNotInitialised([] { GetPrefs(); });
    EXPECT_EQ(GetPrefsUnchecked(), nullptr);
    Prefs& made = CreateGlobalPrefs(2);
    EXPECT_EQ(&GetPrefs(), &made);
    EXPECT_EQ(made.source, 2);
    DestroyGlobalPrefs();
}

// Every id gets its group, its place within the group and its label; the list groups and
// the Secure group follow the 34 named ones.
TEST(PrefsEntriesTest, IdsMapToGroupsPositionsAndLabels) {
    Prefs p(2);
    ASSERT_EQ(p.groupNames.count, 36);
    EXPECT_STREQ(p.groupNames[0], "Appearance");
    EXPECT_STREQ(p.groupNames[33], "Torvane Presets");
    EXPECT_STREQ(p.groupNames[34], "User Interface Color Preferences");
    EXPECT_STREQ(p.groupNames[35], "Folder Preferences");
    EXPECT_EQ(p.groupSizes.count, 34);
    EXPECT_EQ(p.secureGroup, p.GroupIndex("Secure"));
    EXPECT_EQ(p.GroupIndex("secure"), -1);
    EXPECT_EQ(p.entries.count, kHighestPrefId + 1);

    const struct {
        int id;
        const char* group;
        const char* label;
    } cases[] = {
        {100, "Appearance", "UI font size"},
        {24, "Undo/Redo", "Maximum Undo levels"},
        {87, "File Open", "MRU File Count"},
        {66, "User Interface", "Many floating windows"},
        {77, "User Interface", "Tracker appearance flags"},
        {271, "Appearance", "Color set version"},
        {512, "System", "Terminal command"},
        {334, "Linux-Specific", "Title-bar correction"},
        {477, "Questions Asked", "Nahimic nag"},
        {49, "Torvane Presets", "Torvane drag time(sec)"},
        {522, "Secure", "Accept Remote Connections"},
        {528, "Secure", "What can run system( )?"},
        {530, "Secure", "Signature"},
        {0, "User Interface Color Preferences", nullptr},
        {15, "Folder Preferences", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const PrefEntry& e = p.entries[c.id];
        ASSERT_GE(e.group, 0);
        EXPECT_STREQ(p.groupNames[e.group], c.group);
        if (c.label)
            EXPECT_STREQ(p.Label(c.id), c.label);
        else
            EXPECT_EQ(p.Label(c.id), nullptr);
    }
    EXPECT_EQ(p.entries[0].position, -1);
    EXPECT_EQ(p.entries[15].position, -1);
    EXPECT_STREQ(p.Help(530),
                 "Changing any Secure setting or this signature will invalidate the security controls, making them "
                 "function at the least permissive level. Start the 'Edit/Configure AIs' tool to reset the "
                 "permissions.");

    // Gaps stay undefined; each group's positions are 0 .. size - 1 in definition order.
    for (int gap : {1, 2, 3}) {
        EXPECT_EQ(p.entries[gap].group, -1) << gap;
        EXPECT_EQ(p.Label(gap), nullptr);
    }
    EXPECT_EQ(p.Label(-1), nullptr);
    EXPECT_EQ(p.Label(kHighestPrefId + 1), nullptr);
    std::vector<std::set<int>> positions(34);
    int defined = 0;
    for (int id = 0; id < p.entries.count; ++id) {
        const PrefEntry& e = p.entries[id];
        if (e.group < 0 || e.position < 0) continue;
        ++defined;
        ASSERT_LT(e.group, 34);
        EXPECT_TRUE(positions[e.group].insert(e.position).second) << id;
    }
    EXPECT_EQ(defined, 398 + 22 + 9);
    for (int g = 0; g < 34; ++g) {
        EXPECT_EQ(int(positions[g].size()), p.groupSizes[g]) << p.groupNames[g];
        if (!positions[g].empty()) {
            EXPECT_EQ(*positions[g].rbegin(), p.groupSizes[g] - 1) << p.groupNames[g];
        }
    }
    // Table rows keep table order within their group: the first row of "Appearance" is first.
    EXPECT_EQ(p.entries[102].position, 0);
    EXPECT_EQ(p.entries[99].position, 1);

    // The colour map points every colour index at its catalogue row.
    int highest = -1;
    for (int r = 0; r < UIColorCatalogCount(); ++r) highest = std::max(highest, UIColorCatalogRow(r).index);
    ASSERT_EQ(p.colorMap.count, highest + 1);
    for (int i = 0; i < p.colorMap.count; ++i)
        if (p.colorMap[i] >= 0) {
            EXPECT_EQ(UIColorCatalogRow(p.colorMap[i]).index, i);
        }
    EXPECT_EQ(p.ListCount(PREF_UICOLORS), p.colorMap.count);

    const struct { int id, kind; } kinds[] = {{0, 3}, {8, 5}, {15, 5}, {33, 5}, {319, 5}, {1, 0}, {87, 0}, {530, 0}};
    for (const auto& k : kinds) EXPECT_EQ(p.ListKind(k.id), k.kind) << k.id;
}

// Values live below source 2 under "Current"/"Preferences"/<group>, named by the label with
// the help text as description; numbers are dbl values, texts str values.
TEST_F(PrefsStoreTest, ValuesLiveInTheGroupNodeUnderTheirLabel) {
    Prefs::BeginChange();
    prefs->SetIntUnchecked(17, 100);
    prefs->SetDouble(0.25, 204);
    prefs->SetString("Sans", 99);
    prefs->SetIntUnchecked(4106, 77);
    prefs->EndChange("Try values");

    WFPreset* current = store->Source(2)->Child(0);
    ASSERT_NE(current, nullptr);
    EXPECT_STREQ(current->Name(), "Current");
    EXPECT_STREQ(current->Type(), "CompletePreset");
    WFPreset* node = current->Child(0);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->Name(), "Preferences");
    EXPECT_STREQ(node->Type(), "Preferences");
    WFPreset* appearance = GroupOf(2, 100);
    ASSERT_NE(appearance, nullptr);
    EXPECT_STREQ(appearance->Name(), "Appearance");
    EXPECT_STREQ(appearance->Type(), "Appearance");
    const WFPValue* size = appearance->FindValuePtr("UI font size");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->type, WFPT_DBL);
    EXPECT_EQ(size->number.d, 17.0);
    EXPECT_STREQ(size->Tooltip(), "Size of the user-interface font.");
    const WFPValue* font = appearance->FindValuePtr("UI font name");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->type, WFPT_STR);
    // A definition without help text stores no description.
    const WFPValue* flags = GroupOf(2, 77)->FindValuePtr("Tracker appearance flags");
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags->Tooltip(), nullptr);

    EXPECT_EQ(prefs->GetInt(100), 17);
    EXPECT_EQ(prefs->GetDouble(204), 0.25);
    StrBuf text;
    prefs->GetString(text, 99);
    EXPECT_STREQ(text.CStr(), "Sans");
    EXPECT_EQ(prefs->ValueKind(100), 4);
    EXPECT_EQ(prefs->ValueKind(99), 5);
    EXPECT_EQ(prefs->ValueKind(457), 0);

    // Setting again replaces the value in place.
    Prefs::BeginChange();
    prefs->SetIntUnchecked(18, 100);
    prefs->EndChange("Again");
    EXPECT_EQ(appearance->ValueCount(), 3);
    EXPECT_EQ(prefs->GetInt(100), 18);
}

// Anything missing reads 0, 0.0 or ""; outside a change nothing is created, so writes to a
// source without its nodes do nothing.
TEST_F(PrefsStoreTest, MissingReadsZeroAndWritesNeedANode) {
    const int ids[] = {1, 2, 3, 100, 204, 99, 77, -5, kHighestPrefId + 1};
    for (int id : ids) {
        EXPECT_EQ(prefs->GetInt(id), 0) << id;
        EXPECT_EQ(prefs->GetDouble(id), 0.0) << id;
        StrBuf text;
        text.AssignC("stale");
        prefs->GetString(text, id);
        EXPECT_STREQ(text.CStr(), "") << id;
        EXPECT_EQ(prefs->ValueKind(id), 0) << id;
    }
    prefs->SetIntUnchecked(5, 100);
    prefs->SetString("x", 99);
    EXPECT_EQ(store->Source(2)->ChildCount(), 0);
    EXPECT_EQ(prefs->GetInt(100), 0);

    // Gap ids have no group node and store nothing even inside a change.
    Prefs::BeginChange();
    EXPECT_EQ(prefs->GroupNode(2), nullptr);
    prefs->SetIntUnchecked(5, 2);
    prefs->SetDouble(5, 2);
    prefs->EndChange("Gap");
    EXPECT_EQ(prefs->GetInt(2), 0);
    EXPECT_EQ(store->Source(2)->ChildCount(), 0);

    // A locked group node takes no writes.
    Prefs::BeginChange();
    prefs->SetIntUnchecked(14, 100);
    prefs->GroupNode(100)->SetLocked(1);
    prefs->SetIntUnchecked(15, 100);
    prefs->EndChange("Locked");
    EXPECT_EQ(prefs->GetInt(100), 14);
}

// Integers are stored as numbers and read back rounded to the nearest, halves to even.
TEST_F(PrefsStoreTest, IntegersRoundHalvesToEven) {
    const struct {
        double stored;
        int read;
    } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {2.4999, 2}, {2.5001, 3}, {7.0, 7}, {-0.5, 0}};
    for (const auto& c : cases) {
        Prefs::BeginChange();
        prefs->SetDouble(c.stored, 48);  // a store-defined id without a range
        prefs->EndChange("Round");
        EXPECT_EQ(prefs->GetInt(48), c.read) << c.stored;
        EXPECT_EQ(prefs->GetIntUnchecked(48), c.read) << c.stored;
        EXPECT_EQ(prefs->GetDouble(48), c.stored);
    }
}

// The position shortcut is taken only when the group holds exactly its size in values and
// the name there matches; otherwise values are found by label.
TEST_F(PrefsStoreTest, LookupsByLabelSurviveAGroupOfAnotherSize) {
    const int ids[] = {48, 49, 50, 51};
    Prefs::BeginChange();
    for (int id : ids) prefs->SetIntUnchecked(id * 10, id);
    prefs->EndChange("Torvane");
    WFPreset* g = GroupOf(2, 48);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->ValueCount(), 4);
    for (int id : ids) EXPECT_EQ(prefs->ValueIndex(g, id), prefs->entries[id].position);

    auto expectAll = [&](const char* state, int missing) {
        for (int id : ids) EXPECT_EQ(prefs->GetInt(id), id == missing ? 0 : id * 10) << state << " " << id;
    };
    store->SuppressUndo();
    g->InsertValue(0, WFPValue::MakeDouble("Stranger", 1.0));  // one more than the group's size
    expectAll("one more", -1);
    g->DeleteValue(0);
    g->DeleteValueByName("Torvane done time(sec)");  // one fewer
    expectAll("one fewer", 50);
    g->InsertValue(0, WFPValue::MakeDouble("Torvane done time(sec)", 500.0));  // right size, wrong order
    expectAll("reordered", -1);
    // A value renamed away: the slot at its position has another name.
    g->values[prefs->entries[51].position]->name[0] = 'X';
    expectAll("renamed", 51);
    store->ResumeUndo();
}

// A stored value of the wrong type, non-finite or outside the definition's range reads as
// the built-in source's value, and as 0 or "" when that does not fit either.
TEST_F(PrefsStoreTest, WrongTypeOrOutOfRangeReadsTheDefault) {
    Prefs builtIn(0);
    Prefs::BeginChange();
    builtIn.SetIntUnchecked(14, 100);  // "0 300"
    builtIn.SetDouble(0.44, 489);      // "10 100 0.5 100 1": 0.1 to 1
    builtIn.SetIntUnchecked(0, 102);   // choices 0, -2, -1, 1
    builtIn.SetIntUnchecked(1, 201);   // check box
    builtIn.SetString("Tahoma", 99);   // text
    builtIn.SetIntUnchecked(5, 508);   // lens choices 0 to 11
    prefs->EndChange("Built-in values");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int id;
        double stored;  // NaN with text set: stored as text instead
        const char* text;
        double read;
    } cases[] = {
        {100, 300.0, nullptr, 300.0},  // the bounds are inside
        {100, 0.0, nullptr, 0.0},     {100, 301.0, nullptr, 14.0},
        {100, -1.0, nullptr, 14.0},   {100, 1e300, nullptr, 14.0},
        {100, nan, nullptr, 14.0},    {100, inf, nullptr, 14.0},
        {100, nan, "20", 14.0},  // a text where a number belongs
        {489, 0.1, nullptr, 0.1},     {489, 0.09, nullptr, 0.44},
        {489, 44.0, nullptr, 0.44},  // display units stored by mistake
        {102, -2.0, nullptr, -2.0},   {102, 2.0, nullptr, 0.0},
        {102, -3.0, nullptr, 0.0},    {201, -1.0, nullptr, -1.0},
        {201, 2.0, nullptr, 1.0},     {508, 11.0, nullptr, 11.0},
        {508, 12.0, nullptr, 5.0},    {508, -1.0, nullptr, 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.stored << " " << (c.text ? c.text : ""));
        Prefs::BeginChange();
        if (c.text)
            prefs->SetString(c.text, c.id);
        else
            prefs->SetDouble(c.stored, c.id);
        prefs->EndChange("Edit");
        EXPECT_EQ(prefs->GetDouble(c.id), c.read);
        EXPECT_EQ(prefs->GetInt(c.id), int(std::nearbyint(c.read)));
    }

    // Texts: a number where a text belongs reads the built-in text.
    Prefs::BeginChange();
    prefs->SetDouble(3.0, 99);
    prefs->EndChange("Edit");
    StrBuf text;
    prefs->GetString(text, 99);
    EXPECT_STREQ(text.CStr(), "Tahoma");

    // Without a fitting built-in value: 0 and "".
    Prefs::BeginChange();
    builtIn.SetDouble(999.0, 100);
    builtIn.SetDouble(1.0, 99);
    prefs->SetDouble(-7.0, 100);
    prefs->EndChange("Edit");
    EXPECT_EQ(prefs->GetInt(100), 0);
    EXPECT_EQ(prefs->GetDouble(100), 0.0);
    prefs->GetString(text, 99);
    EXPECT_STREQ(text.CStr(), "");
}

// Every default of the table, stored as it is stored, reads back as itself: no default lies
// outside the range its own row gives.
TEST_F(PrefsStoreTest, EveryTableDefaultReadsBack) {
    Prefs::BeginChange();
    for (int r = 0; r < PrefDefCount(); ++r) {
        const PrefDef& row = PrefDefs()[r];
        const std::optional<PrefStored> d = row.id >= 0 ? PrefDefaultValue(row) : std::nullopt;
        if (!d) continue;
        if (d->type == PrefStored::Int) prefs->SetIntUnchecked(d->i, row.id);
        if (d->type == PrefStored::Double) prefs->SetDouble(d->d, row.id);
        if (d->type == PrefStored::Text) prefs->SetString(std::string(d->text).c_str(), row.id);
    }
    prefs->EndChange("Table defaults");
    for (int r = 0; r < PrefDefCount(); ++r) {
        const PrefDef& row = PrefDefs()[r];
        const std::optional<PrefStored> d = row.id >= 0 ? PrefDefaultValue(row) : std::nullopt;
        if (!d) continue;
        SCOPED_TRACE(testing::Message() << row.id << " " << row.key << " range \"" << row.range << "\"");
        if (d->type == PrefStored::Int) {
            EXPECT_EQ(prefs->GetInt(row.id), d->i);
        }
        if (d->type == PrefStored::Double) {
            EXPECT_EQ(prefs->GetDouble(row.id), d->d);
        }
        if (d->type == PrefStored::Text) {
            StrBuf text;
            prefs->GetString(text, row.id);
            EXPECT_EQ(std::string(text.CStr()), std::string(d->text));
        }
    }
}

// A change is one transaction and one signal of kind 13 for the preferences node; a nested
// writer joins the open change; cancelling reverts; a mark reverts whole changes.
TEST_F(PrefsStoreTest, ChangesAreTransactionsOfThePreferencesNode) {
    std::vector<PresetChange> seen;
    store->Connect(PresetChangeSignalKey(), [&](const PresetChange& c) { seen.push_back(c); });

    EXPECT_EQ(Prefs::IsChanging(), 0);
    Prefs::BeginChange();
    EXPECT_EQ(Prefs::IsChanging(), 1);
    prefs->SetIntUnchecked(1, 48);
    // A writer that finds a change open only makes its settings.
    if (!Prefs::IsChanging()) Prefs::BeginChange();
    prefs->SetIntUnchecked(2, 49);
    prefs->EndChange("");
    EXPECT_EQ(Prefs::IsChanging(), 0);
    EXPECT_EQ(store->undoList.Count(), 1);
    EXPECT_EQ(NewestChange(), "Preset values changed");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, PCK_VALUES_CHANGED);
    EXPECT_EQ(seen[0].uid, store->Source(2)->Child(0)->Child(0)->Uid());

    Prefs::ContinueChange("Preset values changed");
    prefs->SetIntUnchecked(3, 50);
    prefs->EndChange("Preset values changed");
    EXPECT_EQ(store->undoList.Count(), 1);

    Prefs::BeginChange();
    prefs->SetIntUnchecked(9, 48);
    Prefs::CancelChange();
    EXPECT_EQ(Prefs::IsChanging(), 0);
    EXPECT_EQ(prefs->GetInt(48), 1);

    Prefs::MarkChange();
    for (int v : {10, 11}) {
        Prefs::BeginChange();
        prefs->SetIntUnchecked(v, 48);
        prefs->EndChange("Step");
    }
    EXPECT_EQ(prefs->GetInt(48), 11);
    Prefs::RevertToMark();
    EXPECT_EQ(prefs->GetInt(48), 1);
    EXPECT_EQ(store->undoList.Count(), 1);
    // The mark is cleared: a second revert does nothing.
    Prefs::BeginChange();
    prefs->SetIntUnchecked(12, 48);
    prefs->EndChange("Step");
    Prefs::RevertToMark();
    EXPECT_EQ(prefs->GetInt(48), 12);

    // A mark can also lie ahead: undone changes are redone up to it.
    Prefs::MarkChange();
    store->Undo(0);
    EXPECT_EQ(prefs->GetInt(48), 1);
    Prefs::RevertToMark();
    EXPECT_EQ(prefs->GetInt(48), 12);

    // The whole first change undoes, group nodes included.
    while (store->undoList.Count() > 0) store->Undo(0);
    EXPECT_EQ(store->Source(2)->ChildCount(), 0);
}

// A Secure preference is refused by SetInt with a log line; SetDouble does not refuse.
TEST_F(PrefsStoreTest, SecureIdsRefuseSetInt) {
    Prefs::BeginChange();
    prefs->SetInt(1, 522);
    prefs->SetInt(1, 530);
    prefs->SetInt(33, 100);  // others pass
    prefs->EndChange("Scripted");
    EXPECT_EQ(GroupOf(2, 522), nullptr);
    EXPECT_EQ(prefs->GetIntUnchecked(100), 33);
    const std::string log = Log();
    EXPECT_NE(log.find("[ERROR] Attempt to change Secure preference via scripting blocked.\n"), std::string::npos)
        << log;

    Prefs::BeginChange();
    prefs->SetDouble(1.0, 522);
    prefs->EndChange("Direct");
    EXPECT_EQ(prefs->GetIntUnchecked(522), 1);
    EXPECT_EQ(prefs->GetInt(522), 0);  // no signature
}

// Setting colour 5 of an empty colour group appends placeholders "color_index0" .. 4 and
// then the catalogue colour; indices outside the map do nothing.
TEST_F(PrefsStoreTest, ColoursFillPlaceholdersBeforeTheirIndex) {
    int index = -1;  // the first colour index with a catalogue row, at 5 or beyond
    for (int i = 5; i < prefs->colorMap.count && index < 0; ++i)
        if (prefs->colorMap[i] >= 0) index = i;
    ASSERT_GE(index, 0);
    int unnamed = -1;  // an index without a row
    for (int i = 0; i < prefs->colorMap.count && unnamed < 0; ++i)
        if (prefs->colorMap[i] < 0) unnamed = i;

    Prefs::BeginChange();
    prefs->SetColor(0x123456, index);
    prefs->SetColor(0x111111, -1);
    prefs->SetColor(0x111111, prefs->colorMap.count);
    prefs->EndChange("Colour");
    WFPreset* g = GroupOf(2, PREF_UICOLORS);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->Name(), "User Interface Color Preferences");
    ASSERT_EQ(g->ValueCount(), index + 1);
    for (int i = 0; i < index; ++i) {
        EXPECT_STREQ(g->values[i]->name, ("color_index" + std::to_string(i)).c_str());
        EXPECT_EQ(g->values[i]->type, WFPT_RGB);
        EXPECT_EQ(prefs->GetColor(i), 0);
    }
    EXPECT_STREQ(g->values[index]->name, UIColorCatalogRow(prefs->colorMap[index]).name);
    EXPECT_EQ(g->values[index]->type, WFPT_RGB);
    EXPECT_EQ(prefs->GetColor(index), 0x123456);
    EXPECT_EQ(prefs->GetColor(index + 1), 0);
    EXPECT_EQ(prefs->GetColor(-1), 0);

    if (unnamed >= 0) {
        Prefs::BeginChange();
        prefs->SetColor(0x654321, unnamed);
        prefs->EndChange("Colour");
        EXPECT_EQ(prefs->GetColor(unnamed), 0);
        if (unnamed > index) {
            EXPECT_STREQ(g->values[unnamed]->name, ("color_index" + std::to_string(unnamed)).c_str());
        }
    }
}

TEST_F(PrefsStoreTest, FolderPresetsByKind) {
    Prefs::BeginChange();
    prefs->SetListItem("/shots/in", PREF_FOLDERS, 0);
    prefs->SetListItem("/shots/scenes", PREF_FOLDERS, 3);
    prefs->SetListItem("/work/projects", PREF_FOLDERS, 15);
    prefs->SetListItem("/nowhere", PREF_FOLDERS, 16);
    prefs->SetListItem("/nowhere", PREF_FOLDERS, -1);
    prefs->SetFolderPreset("Scenes", "/shots/scenes2");
    prefs->EndChange("Folders");
    WFPreset* g = GroupOf(2, PREF_FOLDERS);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->Type(), "Folder Preferences");
    ASSERT_EQ(g->ValueCount(), 3);
    EXPECT_STREQ(g->values[0]->name, "Batch In");
    EXPECT_STREQ(g->values[1]->name, "Scenes");
    EXPECT_STREQ(g->values[2]->name, "Projects");

    const struct {
        int id, kind;
        const char* text;
    } reads[] = {
        {15, 0, "/shots/in"}, {15, 3, "/shots/scenes2"}, {15, 15, "/work/projects"}, {15, 1, ""}, {15, 16, ""},
        {8, 0, ""},
    };
    for (const auto& r : reads) {
        StrBuf out;
        out.AssignC("stale");
        prefs->GetFolderPreset(out, r.id, r.kind);
        EXPECT_STREQ(out.CStr(), r.text) << r.id << " " << r.kind;
    }
    EXPECT_STREQ(FolderPresetName(10), "Mesh DeDuplication Area");
    EXPECT_EQ(FolderPresetName(16), nullptr);

    Prefs::BeginChange();
    prefs->RemoveFolderEntries(1, 8, 0);  // only id 15 removes
    prefs->RemoveFolderEntries(2, PREF_FOLDERS, 1);
    prefs->EndChange("Folders");
    ASSERT_EQ(g->ValueCount(), 1);
    EXPECT_STREQ(g->values[0]->name, "Batch In");
}

// Bringing a source in line with the built-in one: missing groups copied whole; folder
// presets only added; colours only extended; other groups lose stale values and gain missing
// ones; values both hold keep the target's setting.
TEST_F(PrefsStoreTest, UpdateFromBuiltInByGroupKind) {
    Prefs builtIn(0);
    Prefs::BeginChange();
    builtIn.SetIntUnchecked(14, 100);
    builtIn.SetIntUnchecked(26, 457);
    builtIn.SetIntUnchecked(3, 48);  // a group the user source lacks
    builtIn.SetFolderPreset("Batch In", "/default/in");
    builtIn.SetFolderPreset("Scenes", "/default/scenes");
    for (int i = 0; i < 3; ++i) builtIn.SetColor(0x010101 * (i + 1), i);

    prefs->SetIntUnchecked(20, 100);
    WFPreset* appearance = prefs->GroupNode(100);
    appearance->AddValue(WFPValue::MakeDouble("Retired setting", 1.0));
    prefs->SetFolderPreset("Scenes", "/mine/scenes");
    prefs->SetFolderPreset("My own", "/mine/own");
    prefs->SetColor(0xABCDEF, 0);
    prefs->EndChange("Setup");

    Prefs::BeginChange();
    EXPECT_EQ(prefs->UpdateFromBuiltIn(), 1);
    prefs->EndChange("Update");

    EXPECT_EQ(prefs->GetInt(100), 20);
    EXPECT_EQ(prefs->GetInt(457), 26);
    EXPECT_EQ(appearance->FindValue("Retired setting"), -1);
    EXPECT_EQ(prefs->GetInt(48), 3);
    WFPreset* torvane = GroupOf(2, 48);
    ASSERT_NE(torvane, nullptr);
    EXPECT_NE(torvane, GroupOf(0, 48));
    StrBuf out;
    prefs->GetFolderPreset(out, PREF_FOLDERS, 0);
    EXPECT_STREQ(out.CStr(), "/default/in");
    prefs->GetFolderPreset(out, PREF_FOLDERS, 3);
    EXPECT_STREQ(out.CStr(), "/mine/scenes");
    EXPECT_NE(GroupOf(2, PREF_FOLDERS)->FindValue("My own"), -1);
    EXPECT_EQ(GroupOf(2, PREF_UICOLORS)->ValueCount(), 3);
    EXPECT_EQ(prefs->GetColor(0), 0xABCDEF);
    EXPECT_EQ(prefs->GetColor(2), 0x030303);

    // A copy of another source replaces every group.
    Prefs scene(3);
    Prefs::BeginChange();
    EXPECT_EQ(scene.CopyFromSource(2), 1);
    prefs->EndChange("Copy");
    EXPECT_EQ(store->Source(3)->Child(0)->Child(0)->ChildCount(), store->Source(2)->Child(0)->Child(0)->ChildCount());
    Prefs::BeginChange();
    prefs->SetIntUnchecked(21, 100);
    prefs->EndChange("Only the user");
    EXPECT_EQ(scene.GetIntUnchecked(100), 20);

    // Refusals: a locked target, a source without preferences.
    Prefs facility(1);
    store->SuppressUndo();
    store->SetSourceLocked(3, 1);
    store->ResumeUndo();
    Prefs::BeginChange();
    EXPECT_EQ(scene.UpdateFromBuiltIn(), 0);
    EXPECT_EQ(scene.CopyFromSource(2), 0);
    EXPECT_EQ(prefs->CopyFromSource(1), 0);
    Prefs::CancelChange();
    EXPECT_EQ(facility.UpdateFromBuiltIn(), 0);  // outside a change nothing can be created
}

}  // namespace
