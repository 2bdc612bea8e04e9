// Rooms as a preset list: the factory rooms, answers without a list, edits with their undo
// texts, moves and tab swaps, the preferences' copy, the texts of older scenes and the edit
// dialog.

#include "ui/rooms.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/dialogwindow.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "settings/presetfile.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "tests/support/commalocale.h"
#include "tests/support/objectscene.h"
#include "tests/support/prefsfixture.h"
#include "ui/roomservices.h"
#include "ui/viewportlayouts.h"

namespace {

// Checks the room list from two sides: through RoomMgr, and through the preset nodes and undo
// names beneath it. MakeList must come first where rooms are to be edited, since without a list
// RoomMgr answers with the factory rooms and drops changes. An edit such as a move stays open
// while its manager lives, so many tests edit in an inner block or through a temporary and read
// LastChange afterwards. Direct changes to nodes go between the store's Lock and Accept. Later
// tests add old scene texts, preset files, the preferences' copy, the edit dialog and the scene's
// services.
struct RoomsTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        store = PresetStore();
    }
    // Source 3 holds the list RoomMgr works on, and source 2 the preferences' copy. The returned
    // node belongs to the store.
    WFPreset* MakeList(int source, const char* name = "Rooms") {
        store->Lock();
        WFPreset* node = store->FindOrAddNamed(store->CurrentComplete(source), name, name);
        store->Accept("make list");
        return node;
    }
    std::string LastChange() const { return prefsfixture::LastChangeName(store->undoList); }
    // Takes the names in list order, so comparing two results shows whether rooms moved.
    std::vector<std::string> Names(RoomMgr& rooms) const {
        std::vector<std::string> names;
        for (int i = 0; i < rooms.RoomCount(); ++i) names.push_back(rooms.GetRoom(i).name);
        return names;
    }
    WFPresetStore* store = nullptr;
};

// Name, viewconfig, button, panel, second panel, icon, flags of the factory rooms.
struct FactoryRow {
    const char* name;
    const char* view;
    int button, panel, second, icon, flags;
};
// The position in this table is the room index that the tests use. Panel numbers are the ids of
// RoomPanels, with -2 for no panel. The icon equals the panel except for Graphs, which has no
// panel and takes icon 1; Graphs is also the one row with flag 1.
constexpr FactoryRow kFactory[] = {
    {"Summary", "Camera", 1094, 9, -2, 9, 0},
    {"Roto Masking", "Camera", 1092, 8, -2, 8, 0},
    {"Features", "Camera", 1090, 7, -2, 7, 0},
    {"Trackers", "Camera", 1085, 0, 2, 0, 0},
    {"Planar", "Camera", 2147, 12, 13, 12, 0},
    {"VorlTrack", "Perspective", 2196, 14, 15, 14, 0},
    {"Graphs", "Graph Editor", 1087, -2, -2, 1, 1},
    {"Lens", "Camera", 1095, 3, -2, 3, 0},
    {"Solver", "Solver Output", 1068, 4, 3, 4, 0},
    {"Phases", "Phase Editor", 2115, 11, -2, 11, 0},
    {"Coordinates", "Constrained Pts", 1088, 2, 16, 2, 0},
    {"3-D", "Quad", 1097, 5, -2, 5, 0},
    {"Lights", "Quad", 1099, 6, -2, 6, 0},
};

void ExpectFactory(RoomMgr& rooms) {
    // A fatal check leaves just this helper, not the calling test. It keeps the loop from
    // comparing rooms that are not there.
    ASSERT_EQ(rooms.RoomCount(), 13);
    for (int i = 0; i < 13; ++i) {
        const RoomSpec r = rooms.GetRoom(i);
        const FactoryRow& f = kFactory[i];
        EXPECT_EQ(r.name, f.name);
        EXPECT_EQ(r.viewconfig, f.view) << i;
        EXPECT_EQ(r.launch, "") << i;
        EXPECT_EQ(r.button_id, f.button) << i;
        EXPECT_EQ(r.panel_id, f.panel) << i;
        EXPECT_EQ(r.panel_2nd, f.second) << i;
        EXPECT_EQ(r.icon_id, f.icon) << i;
        EXPECT_EQ(r.flags, f.flags) << i;
    }
    EXPECT_EQ(rooms.GetRoom(0).tooltip, "Summary Control Room : Autotracking and overall control.");
    EXPECT_EQ(rooms.GetRoom(1).tooltip, "Roto Room: Mask out garbage or object areas for autotracking");
    EXPECT_EQ(rooms.GetRoom(10).tooltip,
              "Coordinate System Room: control placement and alignment of the scene in 3-D space. Also in the "
              "Tracker room, if it fits.");
    EXPECT_EQ(rooms.GetRoom(7).tooltip,
              "Lens Room: Set up the type of lens, plus single frame alignment controls. Also in the Solver room, "
              "if it fits.");
}

TEST_F(RoomsTest, WithoutAListTheFactoryRoomsAnswerAndChangesAreIgnored) {
    RoomMgr rooms(scene);
    EXPECT_EQ(rooms.Node(), nullptr);
    ExpectFactory(rooms);
    // An index past either end answers with the first room rather than failing.
    EXPECT_EQ(rooms.GetRoom(20).name, "Summary");
    EXPECT_EQ(rooms.GetRoom(-1).name, "Summary");
    EXPECT_EQ(rooms.AddRoomFromCurrent(-1), -1);
    rooms.UpdateRoom(0, FactoryRooms()[1]);
    rooms.ReloadFactoryRooms();
    EXPECT_EQ(rooms.FindRoom("Lights"), 12);
    EXPECT_EQ(rooms.FindRoomByPanel(16), -1);  // only a second panel
    EXPECT_EQ(rooms.FindRoomByPanel(2), 10);
    // Graphs has panel -2, but "no panel" is not searchable, so it is not found.
    EXPECT_EQ(rooms.FindRoomByPanel(-2), -1);
    EXPECT_TRUE(rooms.IsFixedRoom(6));
    EXPECT_EQ(store->holding, 0);  // no edit was opened
}

TEST_F(RoomsTest, TheChoiceListsInOrder) {
    // Joining the entries into one string checks names, ids, order and count in a single
    // comparison. The order matters, because the dialog test below picks entries by position.
    std::string panels, launches;
    for (const RoomChoice& c : RoomPanels()) panels += std::string(c.name) + "=" + std::to_string(c.id) + ";";
    for (const RoomChoice& c : RoomLaunches()) launches += std::string(c.name) + "=" + std::to_string(c.id) + ";";
    EXPECT_EQ(panels,
              "3-D Object=5;Geometry Constraints=16;Coordinates=2;Features=7;Flex=10;VorlTrack=14;Hierarchy=15;"
              "Lens=3;Lights=6;Phase=11;Planar=12;Planar Options=13;Solver=4;Roto=8;Summary=9;Tracker=0;");
    EXPECT_EQ(launches,
              "Add many trackers=40220;Clean up trackers=40321;Coalesce nearby trackers=40232;Fine-tune "
              "trackers=40308;Floating Camera=40231;Floating Graph Editor=40268;Floating Hierarchy=40585;Floating "
              "Perspective=40376;Floating Tandrel=40396;Hold Region Prep=40248;Image Preprocessor=40147;Notes "
              "Editor=40543;Path Filtering=40431;Solver Locking=40243;Stereo Geometry=40335;Texture Panel=40348;");
}

TEST_F(RoomsTest, FactoryReloadAddDeleteAndTheirUndoTexts) {
    WFPreset* node = MakeList(3);
    {
        RoomMgr rooms(scene);
        // The manager finds the list that MakeList put into source 3.
        ASSERT_EQ(rooms.Node(), node);
        rooms.ReloadFactoryRooms();
    }
    EXPECT_EQ(LastChange(), "Reload rooms from factory");
    EXPECT_EQ(node->ChildCount(), 13);
    EXPECT_STREQ(node->Child(0)->Type(), "Room Specification");
    RoomMgr rooms(scene);
    ExpectFactory(rooms);

    scene.layoutName.AssignC("Quad");
    scene.controlPanel = 5;
    {
        RoomMgr add(scene);
        // Index -1 appends, and the result is the new room's index: 13 after the factory rooms 0
        // to 12. Its layout and panel come from the scene values set above.
        EXPECT_EQ(add.AddRoomFromCurrent(-1), 13);
    }
    // Adding a room shares its undo text with updating one.
    EXPECT_EQ(LastChange(), "Update a room");
    RoomSpec added = rooms.GetRoom(13);
    EXPECT_EQ(added.name, "Unnamed");
    EXPECT_EQ(added.viewconfig, "Quad");
    EXPECT_EQ(added.panel_id, 5);
    EXPECT_EQ(added.panel_2nd, -2);
    {
        RoomMgr del(scene);
        del.DeleteRoom(0);  // a factory room stays
        del.DeleteRoom(99);
    }
    EXPECT_EQ(node->ChildCount(), 14);
    // The two refused deletions added no undo entry, so the name of the earlier change is still
    // the last.
    EXPECT_EQ(LastChange(), "Update a room");
    {
        RoomMgr del(scene);
        del.DeleteRoom(13);
    }
    EXPECT_EQ(node->ChildCount(), 13);
    EXPECT_EQ(LastChange(), "Delete a room");
    store->Undo(0);
    EXPECT_EQ(node->ChildCount(), 14);
    // A locked list refuses every change.
    node->SetLocked(1);
    {
        RoomMgr locked(scene);
        locked.DeleteAllRooms();
        // A refused add returns -1, as it does when there is no list.
        EXPECT_EQ(locked.AddRoomFromCurrent(0), -1);
    }
    EXPECT_EQ(node->ChildCount(), 14);
}

TEST_F(RoomsTest, MovesAtTheEdgesChangeNothingAndSwapsKeepTheCurrentRoom) {
    MakeList(3);
    RoomMgr(scene).ReloadFactoryRooms();
    RoomMgr rooms(scene);
    const auto before = Names(rooms);
    // One step before the start, one past the end, and a move by nothing: each is ignored, without
    // wrapping round.
    rooms.MoveRoom(0, -1);
    rooms.MoveRoom(12, 1);
    rooms.MoveRoom(5, 0);
    EXPECT_EQ(Names(rooms), before);
    rooms.MoveRoom(1, -1);
    EXPECT_EQ(rooms.GetRoom(0).name, "Roto Masking");
    EXPECT_EQ(rooms.GetRoom(1).name, "Summary");
    rooms.MoveRoom(0, 1);
    EXPECT_EQ(Names(rooms), before);
    rooms.MoveRoom(11, 1);
    // "3-D" was at 11 and trades places with "Lights" at 12.
    EXPECT_EQ(rooms.GetRoom(12).name, "3-D");
    rooms.MoveRoom(12, -1);
    EXPECT_EQ(Names(rooms), before);
    EXPECT_EQ(LastChange(), "Reload rooms from factory");  // the moves' edit is still open
    // Closes the moves' edit here, so that the swap below gets its own undo entry.
    store->Accept("moves");

    scene.roomIndex = 2;  // "Features"
    rooms.SwapTabs(2, 3);
    EXPECT_EQ(rooms.GetRoom(3).name, "Features");
    EXPECT_EQ(rooms.GetRoom(2).name, "Trackers");
    // The current room is kept as an index, so the swap must change 2 to 3 for "Features" to stay
    // current.
    EXPECT_EQ(scene.roomIndex, 3);
    EXPECT_EQ(rooms.CurrentRoomName(), "Features");
    EXPECT_EQ(LastChange(), "Swap tabs");
    rooms.SwapTabs(3, 5);  // not neighbours
    EXPECT_EQ(rooms.GetRoom(3).name, "Features");
    // An unknown name falls back to the room of the current panel.
    scene.controlPanel = 4;
    rooms.SelectRoomByName("nowhere");
    // Panel 4 is the first panel of "Solver", room 8.
    EXPECT_EQ(scene.roomIndex, 8);
    scene.roomIndex = 40;
    // An index past the end gives an empty name here, whereas GetRoom answers with the first room.
    EXPECT_EQ(rooms.CurrentRoomName(), "");
}

TEST_F(RoomsTest, StoredRoomsTakeTheFactoryIconAndTheNewLaunchName) {
    WFPreset* node = MakeList(3);
    store->Lock();
    // Use this only while the store is locked. The list takes the new node, and the returned
    // pointer serves to fill in its values before Accept.
    auto add = [&](const char* name) {
        auto* child = new WFPreset();
        child->SetName(name);
        child->SetType("Room Settings");
        node->AddChild(child);
        return child;
    };
    // Stores no icon, and its name matches no factory room, so icon 12 has to be found through its
    // button or panel.
    WFPreset* planar = add("My Planar");
    planar->SetDouble("button_id", 2147);
    planar->SetDouble("panel_id", 12);
    planar->SetString("launch", "Image Preparation");
    WFPreset* graphs = add("Graphs");
    graphs->SetDouble("panel_id", -2);
    WFPreset* own = add("Own");
    own->SetDouble("panel_id", 12);
    // Shares panel 12 with "My Planar", but a stored icon wins over the factory one: 3.6 is read
    // as 4.
    own->SetDouble("icon_id", 3.6);
    WFPreset* bare = add("Bare");
    store->Accept("rooms");
    RoomMgr rooms(scene);
    const RoomSpec p = rooms.GetRoom(0);
    EXPECT_EQ(p.icon_id, 12);
    EXPECT_EQ(p.launch, "Image Preprocessor");
    EXPECT_EQ(p.panel_2nd, -2);
    EXPECT_EQ(rooms.GetRoom(1).icon_id, 1);
    EXPECT_EQ(rooms.GetRoom(2).icon_id, 4);  // stored, to the nearest
    const RoomSpec b = rooms.GetRoom(3);
    // Shows what missing values read as: panel and icon -1, second panel -2, button and flags 0,
    // texts empty.
    EXPECT_EQ(b, (RoomSpec{"Bare", "", "", "", 0, -1, -2, -1, 0}));
    (void)bare;
    // Written and read back.
    RoomSpec r{"Written", "Quad", "tip", "Notes Editor", 0, 4, 3, 7, 1};
    rooms.UpdateRoom(3, r);
    EXPECT_EQ(rooms.GetRoom(3), r);
    RoomSpec kept;
    kept.name = "kept";
    // A null node leaves the room as it was instead of resetting it to defaults.
    ReadRoom(nullptr, kept);
    EXPECT_EQ(kept.name, "kept");
}

// A room's node is stored as "Room Specification"; a list holding rooms typed "Room Settings"
// (as an interim build wrote them) reads back from its preset file with both kinds of room.
TEST_F(RoomsTest, PresetFileRoomsOfBothTypesLoad) {
    WFPreset* node = MakeList(3);
    {
        RoomMgr rooms(scene);
        rooms.ReloadFactoryRooms();
    }
    store->Lock();
    auto* interim = new WFPreset();
    interim->SetName("Interim");
    interim->SetType("Room Settings");
    node->AddChild(interim);
    // WriteRoom fills in the values but leaves the node's type alone, so the file gets a room
    // typed "Room Settings".
    WriteRoom(RoomSpec{"Interim", "Quad", "tip", "", 0, 4, 3, 7, 1}, interim);
    store->Accept("rooms");
    const std::string path = (dir / "rooms.json").string();
    StrBuf error;
    ASSERT_TRUE(WriteSourceFile(*store, 3, path.c_str(), nullptr, error)) << error.CStr();
    {
        RoomMgr rooms(scene);
        // Empties the list after writing, so the rooms found later can only come from the file.
        rooms.DeleteAllRooms();
    }
    // An empty list counts 0 rooms; the factory rooms stand in only when there is no list at all.
    ASSERT_EQ(RoomMgr(scene).RoomCount(), 0);

    double version = 0;
    store->Lock();
    ASSERT_TRUE(ReadFile(path.c_str(), store->Source(3), version, error)) << error.CStr();
    store->Accept("read");
    // This manager is made after the read, so it looks up the list as the file left it.
    RoomMgr rooms(scene);
    ASSERT_NE(rooms.Node(), nullptr);
    ASSERT_EQ(rooms.RoomCount(), 14);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(rooms.GetRoom(i), FactoryRooms()[size_t(i)]) << i;
    // Each node keeps the type it was stored with; reading does not turn the older type into the
    // newer one.
    EXPECT_STREQ(rooms.Node()->Child(0)->Type(), "Room Specification");
    EXPECT_STREQ(rooms.Node()->Child(13)->Type(), "Room Settings");
    EXPECT_EQ(rooms.GetRoom(13), (RoomSpec{"Interim", "Quad", "tip", "", 0, 4, 3, 7, 1}));
}

TEST_F(RoomsTest, OldRoomTexts) {
    // Puts a locale with a decimal comma in force, so the number fields are shown to parse the
    // same way under it.
    CommaLocale comma;
    // Each field must end in a tab. The order is name, layout, tooltip, launch, button, panel,
    // flags, second panel and an optional icon, so flags come before the second panel, unlike in
    // RoomSpec. In the fourth case 1 and 2 become flags 1 and second panel 2, and the absent icon
    // comes from the factory room. An empty number field reads as 0, while an absent one keeps its
    // default. Trailing characters are dropped, and numbers too large stop at the int limits.
    const struct {
        const char* text;
        RoomSpec room;
    } cases[] = {
        {"name\tQuad\t", {"name", "Quad", "", "", 0, -1, -2, -1, 0}},
        {"name\tQuad", {"name", "", "", "", 0, -1, -2, -1, 0}},  // the second field has no tab
        {"", {}},
        {"A\tCamera\ttip\tImage Preparation\t1085\t0\t1\t2\t",
         {"A", "Camera", "tip", "Image Preprocessor", 1085, 0, 2, 0, 1}},
        {"A\tCamera\ttip\t\t1085\t0\t1\t2\t9\t", {"A", "Camera", "tip", "", 1085, 0, 2, 9, 1}},
        {"A\t\t\t\t 12x\t-3\t99999999999\t-99999999999\t", {"A", "", "", "", 12, -3, INT_MIN, -1, INT_MAX}},
        {"A\t\t\t\t1,5\t\t\t\t", {"A", "", "", "", 1, 0, 0, -1, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseOldRoomText(c.text), c.room) << c.text;

    MakeList(3);
    scene.NewNodeTab(tables::kSceneRecord, sceneattr::kOldRoomTexts);
    scene.SetS("First\tQuad\t", tables::kSceneRecord, sceneattr::kOldRoomTexts, 0);
    // Flags 0 and second panel -2, with no ninth field, so icon 9 below comes from the factory's
    // Summary room.
    scene.SetS("Second\tCamera\t\t\t1094\t9\t0\t-2\t", tables::kSceneRecord, sceneattr::kOldRoomTexts, 1);
    scene.SetI(1, tables::kSceneRecord, sceneattr::kCurrentRoom);
    // Fills the list with 13 rooms first; the count of 2 afterwards shows that loading replaces
    // rooms instead of appending.
    RoomMgr(scene).ReloadFactoryRooms();
    {
        RoomMgr rooms(scene);
        rooms.LoadRoomsFromOldScene();
        ASSERT_EQ(rooms.RoomCount(), 2);
        EXPECT_EQ(rooms.GetRoom(0).viewconfig, "Quad");
        EXPECT_EQ(rooms.GetRoom(1).icon_id, 9);
        // The current room comes from the scene record, which was set to 1 above.
        EXPECT_EQ(scene.roomIndex, 1);
        EXPECT_EQ(rooms.CurrentRoomName(), "Second");
        scene.roomIndex = 0;
        rooms.StoreCurrentRoom();
        EXPECT_EQ(scene.GetI(tables::kSceneRecord, sceneattr::kCurrentRoom), 0);
        scene.roomIndex = 5;
        // The index 5 set in the scene is not consulted: the value stored in the record, 0, is
        // returned.
        EXPECT_EQ(rooms.LoadCurrentRoom(), 0);
    }
    EXPECT_EQ(LastChange(), "Load rooms from old scene");
}

TEST_F(RoomsTest, ThePreferencesKeepACopy) {
    WFPreset* scenes = MakeList(3);
    WFPreset* prefs = MakeList(2);
    {
        RoomMgr rooms(scene);
        rooms.ReloadFactoryRooms();
    }
    {
        RoomMgr rooms(scene);
        rooms.SaveRoomsAsPrefs(2);
    }
    EXPECT_EQ(LastChange(), "Save rooms as preferences");
    ASSERT_EQ(prefs->ChildCount(), 13);
    // The preferences hold nodes of their own, so deleting the scene's rooms next cannot take
    // these with them.
    EXPECT_NE(prefs->Child(0), scenes->Child(0));
    {
        RoomMgr rooms(scene);
        rooms.DeleteAllRooms();
    }
    EXPECT_EQ(LastChange(), "Delete all rooms");
    EXPECT_EQ(scenes->ChildCount(), 0);
    {
        RoomMgr rooms(scene);
        rooms.ReloadFromPrefs();
        // The scene's list was emptied above, so these rooms must have come from the preferences.
        ExpectFactory(rooms);
    }
    EXPECT_EQ(LastChange(), "Reload rooms from preferences");
    prefs->SetLocked(1);
    {
        RoomMgr rooms(scene);
        rooms.DeleteAllRooms();
        // The scene's list is unlocked and is emptied first. Saving would then wipe the
        // preferences' copy, but its lock refuses that and the 13 rooms remain.
        rooms.SaveRoomsAsPrefs(2);
    }
    EXPECT_EQ(prefs->ChildCount(), 13);
}

// Holds the controls that room editing reaches by id: 2100 name, 2101 panel, 2120 second panel,
// 2102 layout, 2103 launch, 2104 tooltip and 2105 the check box for the flag.
struct EditDialog {
    EditDialog() {
        dialog = Window::CreateDialog(nullptr);
        dialog->AddItem(2100, ControlKind::Edit);
        for (int id : {2101, 2102, 2103, 2120}) dialog->AddItem(id, ControlKind::ComboBox);
        dialog->AddItem(2104, ControlKind::Edit);
        dialog->AddItem(2105, ControlKind::CheckBox);
    }
    Window* Item(int id) { return dialog->Item(id); }
    std::unique_ptr<Window> dialog;
};

TEST_F(RoomsTest, TheEditDialogShowsAndAppliesARoom) {
    MakeList(3);
    WFPreset* layoutList = MakeList(3, "Viewport Layouts");
    store->Lock();
    // Two names that differ only in case, to show which one the dialog picks for a room using
    // "Camera".
    for (const char* name : {"Camera", "Quad", "camera"}) {
        auto* l = new WFPreset();
        l->SetName(name);
        l->SetType("ViewLayout");
        layoutList->AddChild(l);
    }
    store->Accept("layouts");
    {
        RoomMgr rooms(scene);
        rooms.ReloadFactoryRooms();
    }
    EditDialog d;
    RoomMgr rooms(scene);
    // Init also fixes which room Apply will change, since Apply gets nothing but the dialog. Both
    // calls must therefore go to the same manager.
    rooms.EditRoomDialogInit(*d.dialog, 3, false);  // "Trackers", fixed
    EXPECT_EQ(d.Item(2100)->Text(), "Trackers");
    // The 16 panel choices and two further entries.
    EXPECT_EQ(d.Item(2101)->Count(), 18);
    EXPECT_EQ(d.Item(2101)->EntryText(d.Item(2101)->CurSel()), "Tracker");
    EXPECT_EQ(d.Item(2120)->EntryText(d.Item(2120)->CurSel()), "Coordinates");
    EXPECT_EQ(d.Item(2102)->CurSel(), 3);  // the last layout named "Camera" ignoring case
    EXPECT_EQ(d.Item(2103)->CurSel(), 0);
    // The box is the inverse of the flag: checked for flags 0, unchecked for 1.
    EXPECT_EQ(d.Item(2105)->Check(), BST_CHECKED);
    EXPECT_FALSE(d.Item(2101)->IsEnabled());
    EXPECT_FALSE(d.Item(2103)->IsEnabled());
    // A fixed room keeps its panel and launch.
    d.Item(2100)->SetText("Tracking");
    // Selections are changed even in the disabled boxes, to prove that Apply ignores them for a
    // fixed room.
    d.Item(2101)->SetCurSel(1);
    d.Item(2103)->SetCurSel(2);
    d.Item(2120)->SetCurSel(0);
    d.Item(2102)->SetCurSel(2);
    d.Item(2104)->SetText("new tip");
    d.Item(2105)->SetCheck(0);
    rooms.EditRoomDialogApply(*d.dialog);
    EXPECT_EQ(LastChange(), "Edit Room");
    // Panel 0 and the empty launch survive. Entry 0 of the second panel box gives -2, layout entry
    // 2 is "Quad", and the cleared check box gives flags 1.
    EXPECT_EQ(rooms.GetRoom(3), (RoomSpec{"Tracking", "Quad", "new tip", "", 1085, 0, -2, 0, 1}));

    // A new room: "No panel shown" and the Planar Options panel's icon rule.
    scene.layoutName.AssignC("Quad");
    scene.controlPanel = 13;
    EditDialog n;
    rooms.EditRoomDialogInit(*n.dialog, -1, true);
    EXPECT_EQ(n.Item(2100)->Text(), "Unnamed");
    EXPECT_EQ(n.Item(2101)->EntryText(n.Item(2101)->CurSel()), "Planar Options");
    EXPECT_EQ(n.Item(2102)->CurSel(), 2);
    EXPECT_TRUE(n.Item(2101)->IsEnabled());
    // Entry 0 is no launch, so position 11 is the eleventh launch choice, "Image Preprocessor".
    n.Item(2103)->SetCurSel(11);
    rooms.EditRoomDialogApply(*n.dialog);
    ASSERT_EQ(rooms.RoomCount(), 14);
    const RoomSpec added = rooms.GetRoom(13);
    EXPECT_EQ(added.name, "Unnamed");
    EXPECT_EQ(added.panel_id, 13);
    // Panel 13 gets the icon of the Planar room, 12, not one with its own number.
    EXPECT_EQ(added.icon_id, 12);
    EXPECT_EQ(added.launch, "Image Preprocessor");
    EXPECT_EQ(added.flags, 0);
}

TEST_F(RoomsTest, TheSceneStepsReachTheRoomsAndLeaveTheOtherSeams) {
    // A mesh service put in place beforehand, whose address shows whether installing the room
    // services leaves it alone.
    struct Earlier : MeshUpgrade {
        int textures = 0;
        void ResetTexture(QuaScene&, int, int) override { ++textures; }
    } earlier;
    scene.seams.meshUpgrade = &earlier;
    InstallRoomServices(scene);
    InstallRoomServices(scene);  // again: the same seams
    EXPECT_EQ(&MeshUpgradeOf(scene), &earlier);
    RoomUpgrade& services = RoomUpgradeOf(scene);

    MakeList(3);
    WFPreset* prefs = MakeList(2);
    scene.roomIndex = 5;
    services.ReloadFactoryRooms(scene);
    // Reloading the factory rooms makes the first room current, whatever index was set before.
    EXPECT_EQ(scene.roomIndex, 0);
    {
        RoomMgr rooms(scene);
        ExpectFactory(rooms);
        rooms.SaveRoomsAsPrefs(2);
    }
    // The preferences' rooms come back with the current room kept by name.
    store->Lock();
    // Just the preferences change order: there "Lights" is now first, while the scene's list still
    // has it at 12.
    prefs->MoveChild(12, 0);  // "Lights" first
    store->Accept("move");
    scene.roomIndex = 12;
    // Returns the new index of the current room: "Lights" moves from 12 to 0. Keeping the number
    // would have selected a different room.
    EXPECT_EQ(services.ReloadRooms(scene), 0);
    EXPECT_EQ(RoomMgr(scene).CurrentRoomName(), "Lights");
    scene.roomIndex = 3;  // "Features" now
    scene.targets.NewScene().ReloadRooms(scene);
    EXPECT_EQ(scene.roomIndex, 3);
    // Going through the new scene target also writes the current room into the scene record.
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, sceneattr::kCurrentRoom), 3);
    // The scene belongs to the fixture and outlives this body, while the mesh service is a local.
    // The pointers are cleared so that none is left to a destroyed object.
    scene.targets.newScene = nullptr;
    scene.seams = {};
}

}  // namespace
