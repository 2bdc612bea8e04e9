// The window-state cache in the preset tree: old strings, the load modes of preferences 332
// and 333, undo of its changes, the monitor list and the carrying of placements to the
// monitors present.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialogwindow.h"
#include "scene/sceneaccess.h"
#include "scene/tables.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "tests/support/commalocale.h"
#include "tests/support/objectscene.h"
#include "tests/support/prefsfixture.h"
#include "ui/monitorlist.h"
#include "ui/windowstate.h"

namespace {

// The monitor list is shared by the whole process, so it is emptied before and after a test.
// Teardown also forces a refresh, or a list probed during the test would carry over into the next
// one.
struct ViewCacheTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        SetMonitorsForTesting({});
    }
    void TearDown() override {
        SetMonitorsForTesting({});
        RefreshMonitors(true);
        ObjectSceneTest::TearDown();
    }
    // SetInt takes the value first and the preference number second, the reverse of this helper.
    // The change has to lie between BeginChange and EndChange.
    void SetPref(int id, int value) {
        Prefs::BeginChange();
        GetPrefs().SetInt(value, id);
        GetPrefs().EndChange("pref");
    }
    // The first entry of the menu id, bound.
    bool Bound(WindowStateHandle& h, int menuId) { return h.Bind("Examine view state", menuId); }
    std::string Log() const { return prefsfixture::FileText(dir / "Quarvelin.log"); }
};

TEST_F(ViewCacheTest, OldStringsBecomeEntries) {
    CommaLocale comma;
    struct Case {
        const char* text;
        const char* name;
        int menuId;
    };
    // An old string begins with the menu number, an instance or panel number and the floating
    // state, followed by groups of type code, name and value. Spaces, tabs and a line end may
    // surround the parts. A menu number without a known title gives a name made of "MenuID" and
    // the number.
    const Case cases[] = {
        {"40480 0 2", "Phase View", 40612},
        {"40079 203 0", "Content View", 40079},
        {"40501 -1 2 s vuc_name 414243", "Script: ABC", 40501},
        {"99999 1 0", "MenuID99999", 99999},
        {"  40231\t4 2 r placement 10.4,20.5,30.6,40.5\r\n", "Camera View", 40231},
        {"99999999999", "MenuID2147483647", 2147483647},  // saturated, the rest missing
    };
    for (const Case& c : cases) ConvertOldString(c.text);
    ASSERT_EQ(ViewEntryCount(), int(std::size(cases)));
    for (int i = 0; i < ViewEntryCount(); ++i) {
        // Entries keep the order in which the strings were converted, so the index of a case is
        // also the index of its entry.
        EXPECT_EQ(std::string(ViewEntry(3, i)->Name()), cases[i].name);
        EXPECT_STREQ(ViewEntry(3, i)->Type(), "Viewport Setting");
    }
    WindowStateHandle h;
    int v = 0;
    ASSERT_TRUE(Bound(h, 40079));
    // The second number, 203, is split into panel 3 and panel 1 for this menu item, and no
    // instance number is stored.
    EXPECT_TRUE(h.GetInt("PrimaryPanel", 0, v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(h.GetInt("SecondaryPanel", 0, v));
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(h.GetInt("InstanceNumber", 0, v));
    ASSERT_TRUE(Bound(h, 40501));
    std::string t;
    // The hex pairs 41 42 43 decode to ABC. The text is stored under SecondaryName and also
    // becomes part of the entry's name, while the old name vuc_name is not kept.
    EXPECT_TRUE(h.GetString("SecondaryName", "", t));
    EXPECT_EQ(t, "ABC");
    EXPECT_FALSE(h.GetString("vuc_name", "", t));
    ASSERT_TRUE(Bound(h, 40231));
    ScreenRect r;
    EXPECT_TRUE(h.GetRect("placement", {}, r));
    // The edges are rounded to whole pixels with halves going to the even number: 20.5 gives 20
    // and 40.5 gives 40, while 30.6 gives 31.
    EXPECT_EQ(r, (ScreenRect{10, 20, 31, 40}));
    EXPECT_TRUE(h.GetInt("FloatingState", 0, v));
    EXPECT_EQ(v, 2);
    ASSERT_TRUE(Bound(h, 2147483647));
    EXPECT_TRUE(h.GetInt("InstanceNumber", -1, v));
    EXPECT_EQ(v, 0);  // a missing token reads 0
}

TEST_F(ViewCacheTest, OldValuesByTypeCodeAndTheirFaults) {
    CommaLocale comma;
    // The code before a name decides how its value is read. Text under s is written as hex pairs,
    // with a lone dash for the empty text, and points, vectors and transforms are lists split by
    // commas.
    ConvertOldString(
        "40231 4 0 i zoom 7 d gain 1.25 l big 99999999999999999999 s note 41zz42 s odd 414 q other raw "
        "p pan 1.5,2 v dir 1,2 x pose 1,2,3 s empty -");
    WindowStateHandle h;
    ASSERT_TRUE(Bound(h, 40231));
    int i = 0;
    double d = 0;
    int64_t l = 0;
    std::string t;
    EXPECT_TRUE(h.GetInt("zoom", 0, i));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(h.GetDouble("gain", 0, d));
    EXPECT_EQ(d, 1.25);  // no comma locale in the numbers
    EXPECT_TRUE(h.GetInt64("big", 0, l));
    // The twenty digits do not fit into 64 bits, so the value stops at the largest one instead of
    // wrapping.
    EXPECT_EQ(l, INT64_MAX);
    EXPECT_TRUE(h.GetString("note", "", t));
    EXPECT_EQ(t, "A");  // up to the first pair that is not two hex digits
    EXPECT_TRUE(h.GetString("odd", "", t));
    // The last digit of 414 has no partner and is dropped, leaving only the pair 41.
    EXPECT_EQ(t, "A");
    // The default "x" differs from the stored text, so an empty value cannot be confused with an
    // absent one.
    EXPECT_TRUE(h.GetString("empty", "x", t));
    EXPECT_EQ(t, "");
    EXPECT_TRUE(h.GetString("other", "", t));
    // A value with the code q is kept as it stands, without hex decoding.
    EXPECT_EQ(t, "raw");
    double x = 0, y = 0;
    EXPECT_TRUE(h.GetPoint("pan", 0, 0, x, y));
    EXPECT_EQ(y, 2);
    // Lists of the wrong length are dropped with a log line.
    double vec[3];
    EXPECT_FALSE(h.GetVec3("dir", nullptr, vec));
    Xform34 pose;
    EXPECT_FALSE(h.GetXform("pose", Xform34(), pose));
    h.Release();
    // The log is stopped before its file is read, so that the lines written so far can be found in
    // it.
    StopLog();
    EXPECT_NE(Log().find("*** LoadFromOldPrefs ty v cnt 2 expected 3 inp: 40231 4 0"), std::string::npos);
    EXPECT_NE(Log().find("*** LoadFromOldPrefs ty x cnt 3 expected 12"), std::string::npos);
}

TEST_F(ViewCacheTest, PreferenceThreeThreeThreeChoosesWhatOldStringsGive) {
    const char* text = "40231 4 2 r placement 1,2,3,4 d zoom 2";
    struct Case {
        int what;
        bool placement, zoom;
    };
    // With 0 everything is taken over, with 1 only the placement, and with 2 everything but the
    // placement.
    for (const Case& c : {Case{0, true, true}, Case{1, true, false}, Case{2, false, true}}) {
        // The choice acts during conversion, so the preference has to be set and the earlier
        // entries removed before the string is converted again.
        SetPref(333, c.what);
        RemoveAllEntries();
        ConvertOldString(text);
        WindowStateHandle h;
        ASSERT_TRUE(Bound(h, 40231));
        ScreenRect r;
        double d;
        EXPECT_EQ(h.GetRect("placement", {}, r), c.placement) << c.what;
        EXPECT_EQ(h.GetDouble("zoom", 0, d), c.zoom) << c.what;
        int v = 0;
        EXPECT_TRUE(h.GetInt("MenuID", 0, v));  // the head is always read
    }
}

TEST_F(ViewCacheTest, PreferenceThreeThreeTwoChoosesTheSource) {
    scene.NewNodeTab(tables::kSceneRecord, sceneattr::kOldWindowStates);
    scene.SetS("40231 4 2", tables::kSceneRecord, sceneattr::kOldWindowStates, 0);
    scene.SetS("40012 1 0", tables::kSceneRecord, sceneattr::kOldWindowStates, 1);
    ASSERT_EQ(scene.Count(tables::kSceneRecord, sceneattr::kOldWindowStates), 2);
    // The saved station number is compared with this one, so here + 1 stands for a scene saved on
    // another machine.
    const int64_t here = SceneAccess::WorkstationId();
    struct Case {
        int mode;
        int64_t savedOn;
        int entries;
    };
    // One entry is present before the load and the scene holds two strings. A count of 1 therefore
    // means nothing was touched, 0 means cleared without loading, and 2 means replaced, since
    // adding to what was there would give 3. Mode 2 loads only what was saved on this station, and
    // mode 3 loads from any station.
    const Case cases[] = {{0, here, 1}, {1, here, 0}, {2, here, 2}, {2, here + 1, 0}, {3, here + 1, 2}};
    for (const Case& c : cases) {
        RemoveAllEntries();
        ConvertOldString("40002 0 0");  // what was there before
        SetPref(332, c.mode);
        scene.SetL(c.savedOn, tables::kSceneRecord, sceneattr::kSavedOnStation);
        LoadOldViewCache(scene);
        EXPECT_EQ(ViewEntryCount(), c.entries) << c.mode;
    }
    // After a load: mode 0 drops the entries, modes 2 (this machine) and 3 keep them, the others
    // take the preference set's.
    struct After {
        int mode;
        int64_t savedOn;
        bool fromPreferences;
        const char* first;
    };
    // The last case has the mode that otherwise keeps the scene's entries, yet the flag makes the
    // preference set win.
    const After after[] = {{0, here, false, ""},
                           {2, here, false, "Camera View"},
                           {3, here + 1, false, "Camera View"},
                           {2, here + 1, false, "Time Bar"},
                           {1, here, false, "Time Bar"},
                           {3, here, true, "Time Bar"}};
    for (const After& a : after) {
        {
            // The inner scope closes the change group before the entries of the round are set up
            // and loaded.
            WindowStateChangeGroup group("prefs entry");
            WFPreset* prefsSet = ViewportSettings(2);
            prefsSet->RemoveAllChildren();
            auto* node = new WFPreset();
            node->SetName("Time Bar");
            prefsSet->AddChild(node);
        }
        RemoveAllEntries();
        ConvertOldString("40231 4 2");
        SetPref(332, a.mode);
        scene.SetL(a.savedOn, tables::kSceneRecord, sceneattr::kSavedOnStation);
        ApplyViewCacheOnLoad(scene, a.fromPreferences);
        // An empty cache is compared as an empty name, which is what the mode 0 case expects.
        EXPECT_EQ(ViewEntryCount() > 0 ? std::string(ViewEntry(3, 0)->Name()) : std::string(), a.first) << a.mode;
    }
}

TEST_F(ViewCacheTest, ClosingWithValuesIsTwoUndoStepsAndUndoRestores) {
    auto w = Window::CreateDialog(nullptr);
    w->SetRect({100, 100, 400, 300});
    {
        WindowStateHandle h;
        ASSERT_TRUE(h.Open(40231, 4, true, w.get()));
    }
    WFPresetStore& store = GetPresetStore();
    StrBuf name;
    ASSERT_TRUE(store.UndoName(name, 0));
    EXPECT_STREQ(name.CStr(), "Opening window state");
    // Index 0 of UndoName is the newest step. Closing is recorded first and the saving of the
    // values after it, so "Saving view state" is at 0 and "Closing" at 1.
    CloseWithValues(w.get(), {{"zoom", 2.5}, {"pan", ScreenPoint{3, 4}}, {"title", std::string("Left")}});
    ASSERT_TRUE(store.UndoName(name, 0));
    EXPECT_STREQ(name.CStr(), "Saving view state");
    ASSERT_TRUE(store.UndoName(name, 1));
    EXPECT_STREQ(name.CStr(), "Closing");
    WindowStateHandle h;
    ASSERT_TRUE(Bound(h, 40231));
    double d = 0;
    int v = 0;
    EXPECT_TRUE(h.GetDouble("zoom", 0, d));
    EXPECT_EQ(d, 2.5);
    EXPECT_TRUE(h.GetInt("FloatingState", 0, v));
    // The floating state is 2 while the window is open and 1 once it has been closed, and the
    // entry no longer refers to a live window.
    EXPECT_EQ(v, 1);
    EXPECT_EQ(h.LiveWindow(), nullptr);
    h.Release();
    // Two undos take back the two steps of closing. The zoom disappears, the state returns from 1
    // to 2 and the entry refers to the window again.
    store.Undo(0);
    store.Undo(0);
    ASSERT_TRUE(Bound(h, 40231));
    EXPECT_FALSE(h.GetDouble("zoom", 0, d));
    EXPECT_TRUE(h.GetInt("FloatingState", 0, v));
    EXPECT_EQ(v, 2);
    EXPECT_EQ(h.LiveWindow(), w.get());
    h.Release();
    // The third undo takes back the opening itself, and with it the entry.
    store.Undo(0);
    EXPECT_EQ(ViewEntryCount(), 0);
}

TEST_F(ViewCacheTest, MonitorsAreProbedAndThePrimaryComesFirst) {
    // The monitors are given as pairs of full area and work area. The one at the origin is listed
    // second on purpose, so that its move to index 0 shows the reordering.
    SetMonitorsForTesting({{{-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}}, {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}});
    RefreshMonitors(true);
    ASSERT_EQ(MonitorCount(), 2);
    EXPECT_EQ(GetMonitor(0), (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(GetMonitor(1), (ScreenRect{-1920, 0, 0, 1080}));
    // An index past the last monitor gives an empty rectangle.
    EXPECT_EQ(GetMonitor(2), ScreenRect{});
    // A rectangle that fits keeps its size and is only moved: 100 wide and 80 too far right, it
    // shifts to 1820.
    EXPECT_EQ(ClampRectInto({1900, 10, 2000, 60}, {0, 0, 1920, 1040}), (ScreenRect{1820, 10, 1920, 60}));
    // The width of 3005 is more than the area has and is cut to 1920, while the height of 25 fits
    // and is only moved down by 5.
    EXPECT_EQ(ClampRectInto({-5, -5, 3000, 20}, {0, 0, 1920, 1040}), (ScreenRect{0, 0, 1920, 25}));
    EXPECT_EQ(MonitorArea({0, 0, 1920, 1080}), 1920 * 1080);
}

TEST_F(ViewCacheTest, PlacementsMoveToTheMonitorsPresent) {
    // Saved on two monitors side by side; one monitor now.
    SetMonitorsForTesting({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}});
    struct Case {
        const char* text;
        ScreenRect placement;  // after the adjustment
    };
    // The second case lies in the right and lower halves of the old work area, from 0.5 to 1 both
    // ways. On the present work area of 1920 by 1040 that becomes 960 to 1920 and 520 to 1040.
    const Case cases[] = {
        // On the monitor that is still there, with its work area: unchanged.
        {"40002 0 2 r monitor 0,0,1920,1080 r usable 0,0,1920,1040 r placement 100,100,500,400", {100, 100, 500, 400}},
        // On the second one: moved proportionally into the work area present.
        {"40231 4 2 r monitor 1920,0,3840,1080 r usable 1920,0,3840,1040 r placement 2880,520,3840,1040",
         {960, 520, 1920, 1040}},
        // 96 % x 91 % of its monitor without a usable area: snapped to the monitor first.
        {"40231 5 2 r monitor 1920,0,3840,1080 r placement 1930,10,3773,993", {0, 0, 1920, 1040}},
        // Beyond the usable area: the fractions are limited to 0..1.
        {"40231 6 2 r monitor 0,0,1920,1080 r usable 0,0,1920,1040 r placement -100,-50,2100,1200", {0, 0, 1920, 1040}},
    };
    for (const Case& c : cases) ConvertOldString(c.text);
    // A monitor without area counts as absent: the placement goes.
    ConvertOldString("40231 7 2 r monitor 5,5,5,900 r placement 1,1,50,50");
    AdjustPlacements();
    ASSERT_EQ(ViewEntryCount(), int(std::size(cases)) + 1);
    // The entry past the listed cases is the one whose monitor has no area, and it must have lost
    // the monitor as well as the placement.
    for (int i = 0; i < ViewEntryCount(); ++i) {
        WindowStateHandle h;
        // Several entries share the menu number 40231, and binding by number would find the first
        // of them, so the entry is bound directly.
        h.BindEntry("check", ViewEntry(3, i));
        ScreenRect p, m, u;
        if (i == int(std::size(cases))) {
            EXPECT_FALSE(h.GetRect("placement", {}, p));
            EXPECT_FALSE(h.GetRect("monitor", {}, m));
            continue;
        }
        EXPECT_TRUE(h.GetRect("placement", {}, p));
        EXPECT_EQ(p, cases[i].placement) << i;
        EXPECT_TRUE(h.GetRect("monitor", {}, m));
        // The entries now also record the monitor and work area present, so the moved placement
        // and the areas it refers to agree.
        EXPECT_EQ(m, (ScreenRect{0, 0, 1920, 1080}));
        EXPECT_TRUE(h.GetRect("usable", {}, u));
        EXPECT_EQ(u, (ScreenRect{0, 0, 1920, 1040}));
    }
}

TEST_F(ViewCacheTest, FloatingWindowsFitTheirMonitorWhenTheyOpen) {
    ConvertOldString("40231 4 2 r placement 10,10,50,500");
    ConvertOldString("40231 5 2 r placement -100,-100,2500,2000");
    auto w = Window::CreateDialog(nullptr);
    WindowStateHandle h;
    // The instance number picks the entry, 4 here and 5 below, since both share one menu number.
    ASSERT_TRUE(h.Open(40231, 4, true, w.get()));
    ScreenRect r;
    EXPECT_FALSE(h.GetRect("placement", {}, r));  // 40 pixels wide: dropped
    ASSERT_TRUE(h.Open(40231, 5, true, w.get()));
    EXPECT_TRUE(h.GetRect("placement", {}, r));
    // The placement is 2600 by 2100, larger than the monitor both ways, so it is cut to the full
    // 1920 by 1080.
    EXPECT_EQ(r, (ScreenRect{0, 0, 1920, 1080}));
}

TEST_F(ViewCacheTest, ACopyToTheUsersSetCanKeepOnlyPlacements) {
    ConvertOldString("40231 4 2 r placement 1,2,3,4 d zoom 2");
    ASSERT_EQ(ViewEntryCount(), 1);
    // The number names the set copied into, and true limits the copy to placements, so the zoom
    // stays behind.
    CopyViewCache(2, true);
    ASSERT_EQ(ViewEntryCount(2), 1);
    WindowStateHandle h;
    h.BindEntry("check", ViewEntry(2, 0));
    ScreenRect r;
    EXPECT_TRUE(h.GetRect("placement", {}, r));
    EXPECT_EQ(r, (ScreenRect{1, 2, 3, 4}));
    double d;
    EXPECT_FALSE(h.GetDouble("zoom", 0, d));
}

TEST_F(ViewCacheTest, ScratchValuesRoundTripAndBadPathsAreSkipped) {
    const int cam = NewCamera();
    // One value belongs to a row of the table and the other to the table itself, so both kinds of
    // path are saved and restored.
    scene.SetScratchValue(0x47630001, 42, tables::kObjects, cam);
    scene.SetScratchValue(0x47630002, -7, tables::kObjects);
    ASSERT_EQ(scene.GetScratchValue(0x47630001, tables::kObjects, cam), 42);
    auto w = Window::CreateDialog(nullptr);
    WindowStateHandle h;
    ASSERT_TRUE(h.Open(40002, 0, false, w.get()));
    // The mask keeps the upper 16 bits, so tags beginning with 4763 are saved. Two match and go to
    // scratch0 and scratch1, and the result is the number for the next text.
    const int next = h.SaveScratch(scene, 0x47630000, int32_t(0xFFFF0000u), 0);
    EXPECT_EQ(next, 2);
    // Damaged texts after the saved ones: a row beyond the table, a child below a missing
    // index, a bad tag and too few fields.
    h.SetString("scratch2", "3,99,-1,-1,47630003,5");
    h.SetString("scratch3", "3,-1,0,-1,47630004,5");
    h.SetString("scratch4", "3,0,-1,-1,zz,5");
    h.SetString("scratch5", "3,0,-1,-1,47630005");
    h.SetString("scratch7", "3,0,-1,-1,47630006,9");  // after the first missing name: unread
    // Both values are set to zero first, so finding 42 and -7 again proves that they were read
    // back from the entry.
    scene.SetScratchValue(0x47630001, 0, tables::kObjects, cam);
    scene.SetScratchValue(0x47630002, 0, tables::kObjects);
    // Reading goes up from scratch0. A damaged text is passed over without ending the run, but the
    // missing scratch6 ends it, so the well-formed scratch7 has no effect.
    h.LoadScratch(scene);
    EXPECT_EQ(scene.GetScratchValue(0x47630001, tables::kObjects, cam), 42);
    EXPECT_EQ(scene.GetScratchValue(0x47630002, tables::kObjects), -7);
    EXPECT_EQ(scene.GetScratchValue(0x47630006, tables::kObjects, cam), 0);
    EXPECT_EQ(scene.GetScratchValue(0x47630004, tables::kObjects), 0);
}

}  // namespace
