/*
 * Checks what a reset by Prefs::SetDefaults leaves in source 0, and what Prefs::CompleteSource
 * adds to sources 1 and 2. The fixture gives each test an empty store; the test then sets outside
 * inputs such as screen width or memory size, runs the reset and reads the values back through a
 * Prefs object. Those inputs and the global preferences are process-wide, so they have to be set
 * before the call that uses them and are put back in TearDown.
 */
#include "settings/prefsdefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "base/framemembudget.h"
#include "settings/prefs.h"
#include "settings/preftable.h"
#include "settings/presetstore.h"
#include "settings/secureprefs.h"
#include "settings/startupvalues.h"
#include "settings/uicolor.h"
#include "tests/support/prefsfixture.h"
#include "tests/support/userfolder.h"

namespace {

namespace fs = std::filesystem;

// A store with the four standard sources, empty, in a fresh user folder.
class ResetTest : public UserFolderTest {
protected:
    void SetUp() override {
        UserFolderTest::SetUp();
        prefsfixture::CreateStandardPresetStore();
    }
    void TearDown() override {
        // Tests change these process-wide values, and what they leave behind would reach the next
        // test in the same process.
        SetPrimaryScreenWidth(1920);
        SetPhysicalMemoryForTesting(nullptr);
        FrameMemBudget::SetLimit(FrameMemBudget::kInitialLimit);
        DefaultKeyTypeFlags = 63;
        // Torn down in the reverse order of setup: the preferences go before the store they read,
        // and the user folder goes last.
        DestroyGlobalPrefs();
        DestroyPresetStore();
        UserFolderTest::TearDown();
    }

    static WFPresetStore& Store() { return GetPresetStore(); }
    static std::string LastChange() { return prefsfixture::LastChangeName(Store().undoList); }
    // Reads doubles of source 0 (GetDouble always reads the process-wide preferences).
    static Prefs& BuiltIn() {
        // An existing object is reused only if it is over source 0; with none, or one over another
        // source, the process-wide preferences are made again for source 0.
        Prefs* prefs = GetPrefsUnchecked();
        return prefs && prefs->source == 0 ? *prefs : CreateGlobalPrefs(0);
    }
    // Every value of source 0's preferences as text, the signature left out (each seal has a
    // fresh salt).
    static std::vector<std::string> Dump() {
        std::vector<std::string> out;
        WFPreset* prefs = BuiltIn().PreferencesNode();
        // Without a preferences node the result is an empty list, and two empty lists compare
        // equal, so a caller has to check that the dump is not empty.
        for (int g = 0; prefs && g < prefs->ChildCount(); ++g) {
            const WFPreset* group = prefs->Child(g);
            for (int v = 0; v < group->ValueCount(); ++v) {
                const WFPValue* value = group->Value(v);
                if (std::strcmp(value->Name(), "Signature") == 0) continue;
                out.push_back(std::string(group->Name()) + "/" + value->Name() + "=" + std::to_string(value->Type()) +
                              ":" + std::to_string(value->Raw64()) + ":" + (value->Text() ? value->Text() : ""));
            }
        }
        return out;
    }
};

struct NumberCase {
    int id;
    double value;
};
struct TextCase {
    int id;
    const char* value;
};

TEST_F(ResetTest, StoresTheDefaultsOfTheTableAndTheStore) {
    Prefs::SetDefaults();
    Prefs& prefs = BuiltIn();

    // Expected values are in stored units: id 222 is 2.5 degrees in radians, about 0.0436. Ids 401
    // and 402 are the floats nearest 0.07 and 0.02 widened to double; a plain 0.07 would fail, as
    // EXPECT_DOUBLE_EQ allows a difference of 4 ULPs only.
    const NumberCase numbers[] = {
        // Defaults that differ from the table's texts.
        {105, 0},
        {397, 0.002},
        {398, 10},
        {404, 0.2},
        {399, 0.005},
        {400, 0.002},
        {401, 0.07000000029802322},
        {402, 0.019999999552965164},
        {403, 0.01},
        {418, 0},
        {420, 0},
        {421, 0},
        {505, 2},
        {264, 4},
        {503, -1},
        {414, 1},
        // The clean-up parameters.
        {277, 2.0},
        {278, 0.3},
        {279, 2.0},
        {280, 6},
        {281, 5.0},
        {282, -326},
        {283, 0},
        // Conversions from display units.
        {489, 0.44},
        {356, 0.0005},
        {222, 2.5 * std::numbers::pi / 180.0},
        {100, 14},
        {508, 5},
        // Ids without a table row.
        {66, 0},
        {77, 4106},
        {271, 2},
        {466, 1},
        {500, 23},
        {501, 23},
        {502, 203},
        {334, 22},
        {335, 22},
        {336, 2},
        {337, 2},
        {296, 0},
        {387, 0},
        {463, 1},
        {477, 68050},
        {293, 0},
        {235, 0},
        {48, 15},
        {49, 1},
        {50, 5},
        {51, 0},
    };
    for (const NumberCase& c : numbers) {
        // Kind 4 is a number and 5 a text. A missing value also reads as 0, so without this check
        // the rows that expect 0 would pass with nothing stored.
        EXPECT_EQ(prefs.ValueKind(c.id), 4) << c.id;
        EXPECT_DOUBLE_EQ(prefs.GetDouble(c.id), c.value) << c.id;
    }
    EXPECT_EQ(prefs.GetInt(503), -1);
    EXPECT_EQ(DefaultLensKind(), 6);

    const TextCase texts[] = {
        {99, "Segoe UI"}, {103, "Tahoma"}, {417, "NormSupv"}, {300, ""}, {512, "gnome-terminal --"},
    };
    for (const TextCase& c : texts) {
        StrBuf text;
        prefs.GetString(text, c.id);
        EXPECT_EQ(prefs.ValueKind(c.id), 5) << c.id;
        EXPECT_STREQ(text.CStr(), c.value) << c.id;
    }

    // Every row with an id holds a value of its kind.
    for (int r = 0; r < PrefDefCount(); ++r) {
        const PrefDef& row = PrefDefs()[r];
        if (row.id < 0) continue;
        // Model and compression rows are stored as texts too; a row of another kind must hold a
        // number.
        const bool text = row.kind == PK_TEXT || row.kind == PK_MODEL || row.kind == PK_COMPRESSION;
        EXPECT_EQ(prefs.ValueKind(row.id), text ? 5 : 4) << row.id << " " << row.key;
    }

    // Colours, with their catalogue names.
    EXPECT_EQ(prefs.GetColor(88), 0x303030);
    EXPECT_EQ(prefs.GetColor(10), 0x00C000);
    const UIColorDef& last = UIColorCatalogRow(UIColorCatalogCount() - 1);
    // GetColor returns 24 bits, so the top byte of the catalogue colour is masked off before
    // comparing: 0xFF00C000 would become 0x00C000.
    EXPECT_EQ(prefs.GetColor(last.index), int(last.defaultColor & 0xFFFFFF));
}

// Two limits decide the values. Above 1300 the first four go from 0, 1, 0, 0 to 2, 2, 1, 1; from
// 3000 on the last three go from 2, 2, 4 to 3, 3, 5. The pairs 1300/1301 and 2999/3000 pin the
// exact edges.
TEST_F(ResetTest, ScreenWidthDefaults) {
    struct Case {
        int width;
        int values[7];  // thicker, thicker_2x, widetrkvu, phzwidrim, handleSize, handleSlop, hitlineTOL
    } cases[] = {
        {1280, {0, 1, 0, 0, 2, 2, 4}}, {1300, {0, 1, 0, 0, 2, 2, 4}}, {1301, {2, 2, 1, 1, 2, 2, 4}},
        {1920, {2, 2, 1, 1, 2, 2, 4}}, {2999, {2, 2, 1, 1, 2, 2, 4}}, {3000, {2, 2, 1, 1, 3, 3, 5}},
        {3840, {2, 2, 1, 1, 3, 3, 5}},
    };
    // In the same order as Case::values, so both arrays have to change together.
    const int ids[7] = {30, 456, 53, 94, 340, 362, 363};
    // Made before the first reset and kept through all of them, so its reads must follow the
    // store.
    Prefs prefs(0);
    for (const Case& c : cases) {
        SetPrimaryScreenWidth(c.width);
        Prefs::SetDefaults();
        for (int k = 0; k < 7; ++k) EXPECT_EQ(prefs.GetInt(ids[k]), c.values[k]) << c.width << " id " << ids[k];
    }
}

TEST_F(ResetTest, FolderPresetsAndTheirFolders) {
    Prefs::SetDefaults();
    const std::string user = dir.string();
    // Indexed by folder kind. A leading slash stands for the user folder, so kind 10 is MeshDeDupe
    // inside it; placeholders such as <EXPORTS> must come back unexpanded.
    const char* expected[kFolderPresetCount] = {
        "/BatchIn",
        "/BatchOut",
        "",
        "",
        "",
        "<QUADOCS>/ExportOut",
        "/Previews",
        "",
        "/PhaseLibrary",
        "",
        "/MeshDeDupe",
        "/SubImage Upload",
        "/PrepSetLibrary",
        "<SCENEDIR>/MaskML/<SHOTNAME>_<MASKLAYER>_<STARTFRAME>.png",
        "<EXPORTS>/<SHOTNAME>",
        "",
    };
    Prefs prefs(0);
    for (int kind = 0; kind < kFolderPresetCount; ++kind) {
        const std::string want = expected[kind][0] == '/' ? user + expected[kind] : expected[kind];
        StrBuf text;
        prefs.GetFolderPreset(text, PREF_FOLDERS, kind);
        EXPECT_EQ(text.CStr(), want) << FolderPresetName(kind);
    }
    EXPECT_TRUE(fs::is_directory(dir / "MeshDeDupe"));
    EXPECT_TRUE(fs::is_directory(dir / "PrepSetLibrary"));
    // The reset stores the path of this folder but does not create it on disk.
    EXPECT_FALSE(fs::exists(dir / "BatchIn"));
    // A folder that is there already is no reason to fail.
    Prefs::SetDefaults();
    EXPECT_TRUE(fs::is_directory(dir / "MeshDeDupe"));
}

TEST_F(ResetTest, SecurePermissionsAreZeroAndSealed) {
    Prefs::SetDefaults();
    Prefs prefs(0);
    // Read unchecked because GetInt gives 0 for a secure id without a valid signature, which would
    // hide a wrong stored value.
    for (int id = kFirstSecurePref; id <= kLastSecurePermission; ++id) EXPECT_EQ(prefs.GetIntUnchecked(id), 0) << id;
    SecurePrefs first(prefs);
    EXPECT_EQ(first.Verify(), 1);
    EXPECT_EQ(first.signature.Length(), 44);

    // A reset also repairs a broken seal.
    Prefs::BeginChange();
    // SetInt refuses secure ids, so the unchecked setter is needed to change a value without
    // renewing the seal.
    prefs.SetIntUnchecked(2, 528);
    prefs.EndChange("Tamper");
    EXPECT_EQ(SecurePrefs(prefs).Verify(), 0);
    Prefs::SetDefaults();
    SecurePrefs second(prefs);
    EXPECT_EQ(second.Verify(), 1);
    EXPECT_EQ(prefs.GetInt(528), 0);
    // The first object still holds the signature of the first reset. Both seals cover the same
    // zeros, and the salt alone makes them differ.
    EXPECT_STRNE(second.signature.CStr(), first.signature.CStr());
}

TEST_F(ResetTest, TwoResetsGiveTheSameValuesAndTwoChanges) {
    const int before = Store().undoList.Count();
    Prefs::SetDefaults();
    EXPECT_EQ(Store().undoList.Count(), before + 1);
    EXPECT_EQ(LastChange(), "Reset Preferences");
    EXPECT_EQ(Prefs::IsChanging(), 0);
    const std::vector<std::string> once = Dump();
    ASSERT_FALSE(once.empty());

    Prefs& prefs = BuiltIn();
    Prefs::BeginChange();
    prefs.SetInt(20, 100);
    prefs.SetString("xterm -e", 512);
    prefs.SetColor(0x123456, 88);
    prefs.EndChange("Edit");

    Prefs::SetDefaults();
    // A whole reset is one undo step: reset, edit and second reset make three.
    EXPECT_EQ(Store().undoList.Count(), before + 3);
    EXPECT_EQ(LastChange(), "Reset Preferences");
    EXPECT_EQ(Dump(), once);
}

TEST_F(ResetTest, WithoutAStoreNothingHappens) {
    // TearDown destroys the store again, so DestroyPresetStore has to accept that it is already
    // gone.
    DestroyPresetStore();
    EXPECT_NO_THROW(Prefs::SetDefaults());
    EXPECT_NO_THROW(Prefs::CompleteSource(1));
}

TEST_F(ResetTest, CompletingTheUserSourceSetsTheRamCache) {
    Prefs::SetDefaults();
    const uint64_t memory = 16ull << 30;
    SetPhysicalMemoryForTesting(&memory);
    // Source 2 becomes the process-wide one here, which the GetDouble check of id 116 below
    // depends on.
    Prefs& user = CreateGlobalPrefs(2);

    // As the library loader does: completion makes nodes, which needs creation allowed.
    Store().SuppressUndo();
    // Another source is completed without the start-up values.
    FrameMemBudget::SetLimit(int64_t(1) << 30);
    Prefs::CompleteSource(1);
    EXPECT_EQ(Prefs(1).GetIntUnchecked(100), 14);
    EXPECT_EQ(Prefs(1).GetIntUnchecked(116), 0);
    // The 1 GiB set above serves as a marker: completing source 1 must leave the limit alone.
    EXPECT_EQ(FrameMemBudget::Limit(), int64_t(1) << 30);

    Prefs::CompleteSource(2);
    Store().ResumeUndo();
    EXPECT_EQ(user.GetInt(100), 14);
    EXPECT_EQ(user.GetInt(77), 4106);
    EXPECT_DOUBLE_EQ(user.GetDouble(116), 9.6);
    // 9.6 is 60 percent of the 16 GiB set above. In MiB that is 9.6 * 1024 = 9830.4, cut to 9830
    // before the shift to bytes.
    EXPECT_EQ(FrameMemBudget::Limit(), int64_t(9830) << 20);
    EXPECT_EQ(DefaultKeyTypeFlags, 0x3F);  // both new key types default to linear
    StrBuf folder;
    user.GetFolderPreset(folder, PREF_FOLDERS, 10);
    EXPECT_EQ(folder.CStr(), (dir / "MeshDeDupe").string());
}

}  // namespace
