// The scene record's accessors: units, texts, sizes, time stamps and the key selection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "scene/nodetree/nodetab.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// These tests write scene record attributes and read them back through the accessors, covering
// fallbacks for zero or malformed values, undo recording, and the defaults of a new scene. Key
// selections are stored as packed int records, which Ints reads raw, dividing the byte length by
// 4, so that the encoding itself can be compared. Set supplies the key lists that are passed in.
// The last two tests call NewScene and compare the record with constants and with the preferences
// that feed it.
std::vector<int> Ints(QuaScene& sc, int i) {
    std::vector<int> v(size_t(sc.GetLen(tables::kSceneRecord, sceneattr::kKeySelection, i) / 4));
    sc.GetRaw(v.data(), int(v.size() * 4), tables::kSceneRecord, sceneattr::kKeySelection, i);
    return v;
}

// Keeps the order given and does not sort, so callers list keys in ascending order.
DynArray<int> Set(std::initializer_list<int> keys) {
    DynArray<int> a;
    for (int k : keys) a.Push(k);
    return a;
}

TEST_F(ObjectSceneTest, UnitsByEitherNameInAnyCase) {
    EXPECT_EQ(scene.SetUnitsByName("MILLIMETERS"), 1);
    EXPECT_EQ(scene.GetUnits(), 4);
    EXPECT_STREQ(scene.GetUnitsName(), "mm");
    EXPECT_EQ(scene.SetUnitsByName("Ft"), 1);
    EXPECT_EQ(scene.GetUnits(), 1);
    // An unknown name returns 0 and leaves the units as they were.
    EXPECT_EQ(scene.SetUnitsByName("furlongs"), 0);
    EXPECT_EQ(scene.GetUnits(), 1);
    scene.SetUnits(9);
    EXPECT_STREQ(scene.GetUnitsName(), "");
}

TEST_F(ObjectSceneTest, SceneInfoAndSizes) {
    StrBuf info;
    scene.ResetSceneInfo();
    scene.GetSceneInfo(info);
    EXPECT_STREQ(info.CStr(), "");
    scene.SetS("[[QUARVELIN_SCENE_INFO]]: notes", tables::kSceneRecord, 35);
    scene.GetSceneInfo(info);
    EXPECT_STREQ(info.CStr(), "notes");
    // The bracketed marker is never closed, so no text can be split off and the result is empty.
    scene.SetS("[[short", tables::kSceneRecord, 35);
    scene.GetSceneInfo(info);
    EXPECT_STREQ(info.CStr(), "");

    scene.SetNearClip(0.0);
    // A stored 0 means unset: the preference is then multiplied by the argument. A non-zero value
    // comes back as it is, whatever the argument.
    EXPECT_DOUBLE_EQ(scene.GetNearClip(8.0), GetPrefs().GetDouble(397) * 8.0);
    scene.SetNearClip(0.5);
    EXPECT_DOUBLE_EQ(scene.GetNearClip(8.0), 0.5);
    scene.SetBigVertexSize(0.0);
    EXPECT_DOUBLE_EQ(scene.GetBigVertexSize(), 5.0);
    scene.SetSmallVertexSize(0.0);
    EXPECT_DOUBLE_EQ(scene.GetSmallVertexSize(), 1.0);
}

TEST_F(ObjectSceneTest, TimeStampsInLocalTimeAndUtc) {
    const char* old = std::getenv("TZ");
    // Copied because a later setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    // POSIX offsets count westward, so "UTC-1" is one hour ahead of UTC.
    setenv("TZ", "UTC-1", 1);
    tzset();
    scene.StampTime(0);
    StrBuf created, stamped;
    scene.GetTimeStamps(created, stamped);
    const std::string s = stamped.CStr();
    // 19 characters of local time, " (", 19 of UTC and "GMT)" make 44. The hour sits 11 characters
    // into a stamp, hence offsets 11 and 21 + 11 = 32.
    ASSERT_EQ(s.size(), 19u + 25u) << s;
    EXPECT_EQ(s.substr(19, 2), " (");
    EXPECT_EQ(s.substr(s.size() - 4), "GMT)");
    const int localHour = std::stoi(s.substr(11, 2)), utcHour = std::stoi(s.substr(32, 2));
    // The modulo covers midnight: 23 in UTC is 0 local time.
    EXPECT_EQ((utcHour + 1) % 24, localHour);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(ObjectSceneTest, UnchangedVorlDirectionRecordsNothing) {
    // Starts from a known 0, so the first call is a real change and the repeated one is not.
    scene.SetI(0, tables::kSceneRecord, 82);
    scene.SetVorlTrackBackward(1);
    EXPECT_EQ(scene.GetVorlTrackBackward(), 1);
    const int before = Pending();
    scene.SetVorlTrackBackward(1);
    EXPECT_EQ(Pending(), before);
    scene.SetVorlTrackBackward(0);
    EXPECT_GT(Pending(), before);
}

TEST_F(ObjectSceneTest, KeySelectionRunsAndOrder) {
    scene.NewNodeTab(tables::kSceneRecord, sceneattr::kKeySelection);
    KeySelPath p;
    p.path[0] = 3, p.path[1] = 0, p.path[2] = 150;
    p.fifth = 2;
    scene.UpdateKeySelection(p, Set({3, 4, 5, 9}), 1);
    ASSERT_EQ(scene.GetKeySelectionCount(), 1);
    // Four path ints, the fifth int, then the keys. A run is its first key followed by its last
    // key k stored as -(k + 1): 3, 4, 5 becomes 3, -6, and 9 stands alone.
    EXPECT_EQ(Ints(scene, 0), (std::vector<int>{3, 0, 150, -1, 2, 3, -6, 9}));
    EXPECT_TRUE(scene.IsKeySelected(p, 4));
    EXPECT_FALSE(scene.IsKeySelected(p, 6));
    scene.UpdateKeySelection(p, Set({4}), 0);
    // Taking 4 out of the run leaves 3 and 5 as single keys.
    EXPECT_EQ(Ints(scene, 0), (std::vector<int>{3, 0, 150, -1, 2, 3, 5, 9}));

    // Records stay in path order; the fifth int decides between equal paths.
    KeySelPath a = p, b = p, c = p;
    a.path[2] = 20;
    b.fifth = 1;
    c.path[1] = 4;
    // Added in the order c, a, b, so the sorted result below can't come from insertion order.
    for (const KeySelPath* q : {&c, &a, &b}) scene.UpdateKeySelection(*q, Set({1, 2}), 1);
    ASSERT_EQ(scene.GetKeySelectionCount(), 4);
    const int order[4][2] = {{20, 2}, {150, 1}, {150, 2}, {150, 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Ints(scene, i)[2], order[i][0]) << i;
        EXPECT_EQ(Ints(scene, i)[4], order[i][1]) << i;
    }
    // The second path int is compared before the third, so c with its 4 comes last. Its other ints
    // equal those of p, and only this one tells records 2 and 3 apart.
    EXPECT_EQ(Ints(scene, 3)[1], 4);
    // Removing the last keys removes the record too, so no empty record stays behind.
    scene.UpdateKeySelection(p, Set({3, 5, 9}), 0);
    EXPECT_EQ(scene.GetKeySelectionCount(), 3);
    EXPECT_EQ(scene.FindKeySelection(p, nullptr), -1);
    KeySelPath missing = p;
    // Deselecting on a path that has no record must not create one.
    scene.UpdateKeySelection(missing, Set({1}), 0);
    EXPECT_EQ(scene.GetKeySelectionCount(), 3);
}

TEST_F(ObjectSceneTest, DamagedKeySelectionRecordsDecodeAsEmpty) {
    scene.NewNodeTab(tables::kSceneRecord, sceneattr::kKeySelection);
    const std::vector<std::vector<int>> bad = {
        {3, 0, 150},                         // shorter than the path
        {3, 0, 150, -1, 0, 5, 4},            // not ascending
        {3, 0, 150, -1, 0, -4},              // a run with no key before it
        {3, 0, 150, -1, 0, 2, -2},           // a run that ends before it starts
        {3, 0, 150, -1, 0, 0, -2147483647},  // a run past the limit
    };
    for (const auto& v : bad) {
        scene.InsertAt(1, tables::kSceneRecord, sceneattr::kKeySelection, 0);
        scene.SetValue(DT_KEYSEL, v.data(), int(v.size() * 4), tables::kSceneRecord, sceneattr::kKeySelection, 0);
        // Filled beforehand to show that a failed read empties the list instead of leaving old
        // keys in it.
        DynArray<int> keys = Set({7});
        EXPECT_FALSE(scene.ReadKeySelection(0, keys));
        EXPECT_EQ(keys.Count(), 0);
        KeySelPath p;
        p.path[0] = 3, p.path[1] = 0, p.path[2] = 150;
        // The second record does contain a 5, but damage anywhere makes the whole record count as
        // empty.
        EXPECT_FALSE(scene.IsKeySelected(p, 5));
        scene.ClearKeySelection();
    }
}

}  // namespace

namespace {

TEST_F(ObjectSceneTest, NewSceneRecordTable) {
    int cam = -1;
    scene.NewScene(cam);
    Prefs& prefs = GetPrefs();
    const struct {
        int attr, value;
    } ints[] = {
        {0, 1},
        {1, 0},
        {2, -1},
        {3, -1},
        {6, 0},
        {10, -1},
        {12, -1},
        {27, 2},
        {32, 0},
        {54, prefs.GetInt(54)},
        {55, prefs.GetInt(55)},
        {62, 0},
        {66, -1},
        {70, -1},
        {75, 9},
        {80, 1},
        {82, 0},
        {93, 1},
        {96, -1},
        {98, -1},
        {107, 1},
        {111, prefs.GetInt(6)},
        {113, 0},
        {115, 1},
    };
    // Entries 54, 55 and 111 are compared with live preferences instead of constants; 111 is fed
    // by preference 6, so the two numberings differ.
    for (const auto& c : ints) EXPECT_EQ(scene.GetI(tables::kSceneRecord, c.attr), c.value) << c.attr;
    const struct {
        int attr;
        double value;
    } dbls[] = {
        {13, 2026.12}, {14, 0},  {21, 0},    {33, 0.3}, {56, prefs.GetDouble(56)}, {59, prefs.GetDouble(59)},
        {60, 0.2},     {61, 10}, {116, 1.0},
    };
    for (const auto& c : dbls) EXPECT_DOUBLE_EQ(scene.GetD(tables::kSceneRecord, c.attr), c.value) << c.attr;
    EXPECT_EQ(scene.GetCreatorWorkstation(), SceneAccess::WorkstationId());
    EXPECT_EQ(scene.GetSaverWorkstation(), SceneAccess::WorkstationId());
    EXPECT_NE(scene.GetSceneId(), 0);
    StrBuf info;
    scene.GetSceneInfo(info);
    EXPECT_STREQ(info.CStr(), "");
    EXPECT_EQ(scene.GetKeySelectionCount(), 0);
}

TEST_F(ObjectSceneTest, NewSceneTakesTheDisplaySizesFromThePreferences) {
    const struct {
        int pref, attr;
        double value;
    } sizes[] = {{34, 14, 0.5}, {35, 15, 900}, {36, 16, 1.5}, {37, 17, 2.5}, {38, 18, 3.5}, {39, 19, 4.5},
                 {40, 20, 5.5}, {41, 21, 60},  {42, 22, 7},   {68, 60, 0.3}, {69, 61, 12},  {491, 108, 2}};
    Prefs& prefs = GetPrefs();
    Prefs::BeginChange();
    // Preference and attribute numbers do not match, so each row pairs them. The changes are
    // closed by EndChange before NewScene reads them.
    for (const auto& c : sizes) prefs.SetDouble(c.value, c.pref);
    prefs.EndChange("Sizes");
    int cam = -1;
    scene.NewScene(cam);
    for (const auto& c : sizes) EXPECT_DOUBLE_EQ(scene.GetD(tables::kSceneRecord, c.attr), c.value) << c.attr;
    // Attribute 15 received 900 from preference 35, and since it is not zero the argument 100 has
    // no effect.
    EXPECT_DOUBLE_EQ(scene.GetFarClip(100), 900);
}

}  // namespace
