/*
 * Manages the list of rooms, each a named set of view layout, control panels, launched dialog,
 * tooltip and button data. The rooms are children of a "Rooms" preset node; without that node a
 * built-in table is served read-only. Edits first check Editable, then open one undoable hold on
 * the preset store, which either the manager's destructor or the method that took the lock
 * accepts. The current room is a plain index in the application, so code that reorders rooms has
 * to find it again by name. The edit dialog works in two calls, Init and then Apply on the same
 * manager, which share the index and new-room flag.
 */
#include "ui/rooms.h"

#include <charconv>
#include <climits>
#include <cstring>

#include "platform/dialogwindow.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "settings/presetvalue.h"
#include "ui/viewportlayouts.h"

namespace {

constexpr const char* kRoomsName = "Rooms";
// The node type stored in preset files for a room, kept byte for byte. Rooms are read from
// the list by position whatever their type, so lists written with the type "Room Settings"
// load as well.
constexpr const char* kRoomType = "Room Specification";
constexpr const char* kOldLaunchName = "Image Preparation";
constexpr const char* kLaunchName = "Image Preprocessor";
// Has to equal the number of entries in FactoryRooms: RoomCount reports it when there is no node.
constexpr int kFactoryRoomCount = 13;
// No panel is shown at all, while -1 leaves the current panel as it is. Real panel ids start at 0,
// so a test for a panel is >= 0.
constexpr int kPanelNone = -2;
constexpr int kPanelKeep = -1;
// The bit is stored inverted: set means the dialog's check box is clear, so flags of 0 means
// ticked.
constexpr int kFlagUnticked = 1;

// Dialog items.
constexpr int kItemName = 2100;
constexpr int kItemPanel = 2101;
constexpr int kItemView = 2102;
constexpr int kItemLaunch = 2103;
constexpr int kItemTooltip = 2104;
constexpr int kItemTicked = 2105;
constexpr int kItemSecondary = 2120;

// Folds only the ASCII letters; other bytes must match exactly.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
        if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
        if (x != y) return false;
    }
    return true;
}

// atoi without the locale, saturating: blanks, a sign, the digits; 0 without any.
int ReadInt(const std::string& text) {
    const char* p = text.c_str();
    const char* e = p + text.size();
    while (p < e && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) ++p;
    const bool negative = p < e && *p == '-';
    if (p < e && (*p == '+' || *p == '-')) ++p;
    int64_t v = 0;
    for (; p < e && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Stops before a long run of digits can overflow the 64-bit value. The limit lets
        // 2147483648 through so that "-2147483648" reads exactly; "9999999999" stops here and is
        // clamped to INT_MAX.
        if (v > int64_t(INT_MAX) + 1) break;
    }
    if (negative) v = -v;
    return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// RoomLaunches lists only the second name, so a room holding the first would otherwise match no
// entry in the edit dialog.
void FixLaunch(std::string& launch) {
    if (launch == kOldLaunchName) launch = kLaunchName;
}

// The factory icon of the room's button and panel; the Graphs room's without a panel.
void ApplyIconRule(RoomSpec& room) {
    if (room.panel_id >= 0) {
        // Both the button and the panel must match: button 1068 with panel 4 gets the Solver's
        // icon 4. If the user has given the room another panel nothing matches, and the icon stays
        // as it was.
        for (const RoomSpec& f : FactoryRooms())
            if (f.button_id == room.button_id && f.panel_id == room.panel_id) {
                room.icon_id = f.icon_id;
                break;
            }
    } else if (room.name == "Graphs") {
        room.icon_id = 1;
    }
}

std::string TextOf(const WFPreset* node, const char* name, const std::string& fallback) {
    const WFPValue* v = node->FindValuePtr(name);
    const char* text = v ? v->Text() : nullptr;
    return text ? std::string(text) : fallback;
}

// Anything but a stored double leaves the value alone, so the caller's default survives a missing
// or mistyped entry.
void NumberOf(const WFPreset* node, const char* name, int& value) {
    const WFPValue* v = node->FindValuePtr(name);
    if (v && v->Type() == WFPT_DBL) value = v->AsInt();
}

Window* Item(Window& dialog, int id) { return dialog.Item(id); }

// A missing control reads like a list with nothing selected, -1, which Apply turns into the
// neutral choice.
int Selection(Window& dialog, int id) {
    Window* w = Item(dialog, id);
    return w ? w->CurSel() : -1;
}

}  // namespace

const std::vector<RoomSpec>& FactoryRooms() {
    // The numbers in each row are button id, panel, second panel, icon and flags. Each row has a
    // positive button id, which is what IsFixedRoom tests, so these rooms cannot be deleted one at
    // a time.
    static const std::vector<RoomSpec> rooms = {
        {"Summary", "Camera", "Summary Control Room : Autotracking and overall control.", "", 1094, 9, -2, 9, 0},
        {"Roto Masking", "Camera", "Roto Room: Mask out garbage or object areas for autotracking", "", 1092, 8, -2, 8,
         0},
        {"Features", "Camera", "Feature Panel: Detailed control of the auto-tracker.", "", 1090, 7, -2, 7, 0},
        {"Trackers", "Camera", "Tracker Control Room: Supervised tracking and edit automatic trackers.", "", 1085, 0, 2,
         0, 0},
        {"Planar", "Camera", "Planar Tracking Room: create and operate planar trackers.", "", 2147, 12, 13, 12, 0},
        {"VorlTrack", "Perspective", "Geometric Tracking Room: create and track hierarchies of deformable meshes.", "",
         2196, 14, 15, 14, 0},
        {"Graphs", "Graph Editor", "Graph Editor: examine trackers, camera/object paths, etc.", "", 1087, -2, -2, 1, 1},
        {"Lens", "Camera",
         "Lens Room: Set up the type of lens, plus single frame alignment controls. Also in the Solver room, if it "
         "fits.",
         "", 1095, 3, -2, 3, 0},
        {"Solver", "Solver Output", "Solver Room: Configure and run the solver.", "", 1068, 4, 3, 4, 0},
        {"Phases", "Phase Editor", "Phase editor: Create sophisticated multi-step solve procedures.", "", 2115, 11, -2,
         11, 0},
        {"Coordinates", "Constrained Pts",
         "Coordinate System Room: control placement and alignment of the scene in 3-D space. Also in the Tracker "
         "room, if it fits.",
         "", 1088, 2, 16, 2, 0},
        {"3-D", "Quad", "3-D Room: Controls for meshes, texturing, opacity, etc.", "", 1097, 5, -2, 5, 0},
        {"Lights", "Quad", "Light Room: Determine light orientation or placement.", "", 1099, 6, -2, 6, 0},
    };
    return rooms;
}

// Rooms store the id, never the position in this list. The order is only that of the dialog's
// lists, where Init and Apply both count from it.
const std::vector<RoomChoice>& RoomPanels() {
    static const std::vector<RoomChoice> panels = {
        {"3-D Object", 5},  {"Geometry Constraints", 16},
        {"Coordinates", 2}, {"Features", 7},
        {"Flex", 10},       {"VorlTrack", 14},
        {"Hierarchy", 15},  {"Lens", 3},
        {"Lights", 6},      {"Phase", 11},
        {"Planar", 12},     {"Planar Options", 13},
        {"Solver", 4},      {"Roto", 8},
        {"Summary", 9},     {"Tracker", 0},
    };
    return panels;
}

// A room stores the launch by its name, so changing a name here cuts off the rooms already saved
// with it.
const std::vector<RoomChoice>& RoomLaunches() {
    static const std::vector<RoomChoice> launches = {
        {"Add many trackers", 40220},  {"Clean up trackers", 40321},    {"Coalesce nearby trackers", 40232},
        {"Fine-tune trackers", 40308}, {"Floating Camera", 40231},      {"Floating Graph Editor", 40268},
        {"Floating Hierarchy", 40585}, {"Floating Perspective", 40376}, {"Floating Tandrel", 40396},
        {"Hold Region Prep", 40248},   {"Image Preprocessor", 40147},   {"Notes Editor", 40543},
        {"Path Filtering", 40431},     {"Solver Locking", 40243},       {"Stereo Geometry", 40335},
        {"Texture Panel", 40348},
    };
    return launches;
}

WFPreset* RoomsNode(int source) {
    WFPresetStore* store = PresetStore();
    if (!store || !store->Source(source)) return nullptr;
    // Creates the node when it is absent, so even a caller that only wants to read may add an
    // empty room list.
    return store->FindOrAddChild(store->CurrentComplete(source), kRoomsName, kRoomsName, 1);
}

void ReadRoom(const WFPreset* node, RoomSpec& room) {
    // The reset clears what an earlier room left in the record but keeps the caller's name, which
    // is all that remains when the node is null.
    const std::string name = room.name;
    room = RoomSpec();
    room.name = name;
    if (!node) return;
    room.name = node->Name();
    room.viewconfig = TextOf(node, "viewconfig", room.viewconfig);
    room.tooltip = TextOf(node, "tooltip", room.tooltip);
    room.launch = TextOf(node, "launch", room.launch);
    NumberOf(node, "button_id", room.button_id);
    NumberOf(node, "panel_id", room.panel_id);
    NumberOf(node, "panel_2nd", room.panel_2nd);
    NumberOf(node, "flags", room.flags);
    FixLaunch(room.launch);
    // The rule runs before the stored icon is read: it supplies a default, and an icon_id in the
    // node still wins.
    ApplyIconRule(room);
    NumberOf(node, "icon_id", room.icon_id);
}

void WriteRoom(const RoomSpec& room, WFPreset* node) {
    if (!node) return;
    node->SetName(room.name.c_str());
    node->SetString("viewconfig", room.viewconfig.c_str());
    node->SetString("tooltip", room.tooltip.c_str());
    node->SetString("launch", room.launch.c_str());
    // The integers go in as doubles because NumberOf accepts no other type when reading them back.
    node->SetDouble("button_id", room.button_id);
    node->SetDouble("panel_id", room.panel_id);
    node->SetDouble("panel_2nd", room.panel_2nd);
    node->SetDouble("icon_id", room.icon_id);
    node->SetDouble("flags", room.flags);
}

RoomSpec ParseOldRoomText(const char* text) {
    RoomSpec room;
    if (!text) return room;
    std::vector<std::string> fields;
    for (const char* p = text;;) {
        // A field counts only if a tab ends it; text after the last tab is dropped. "A\tB\tC"
        // gives the name A and the layout B, and everything else keeps its default. Reading stops
        // after nine fields.
        const char* tab = std::strchr(p, '\t');
        if (!tab) break;
        fields.emplace_back(p, tab);
        p = tab + 1;
        if (fields.size() == 9) break;
    }
    const size_t n = fields.size();
    if (n > 0) room.name = fields[0];
    if (n > 1) room.viewconfig = fields[1];
    if (n > 2) room.tooltip = fields[2];
    if (n > 3) {
        room.launch = fields[3];
        FixLaunch(room.launch);
    }
    if (n > 4) room.button_id = ReadInt(fields[4]);
    if (n > 5) room.panel_id = ReadInt(fields[5]);
    // In this text the flags come before the second panel, unlike the order of the factory table.
    if (n > 6) room.flags = ReadInt(fields[6]);
    if (n > 7) {
        room.panel_2nd = ReadInt(fields[7]);
        // Runs only when the text has at least eight fields, and before the ninth, so an explicit
        // icon replaces the derived one.
        ApplyIconRule(room);
    }
    if (n > 8) room.icon_id = ReadInt(fields[8]);
    return room;
}

// node_ stays null without a store or source; the manager then serves the factory rooms and
// refuses edits.
RoomMgr::RoomMgr(QuaI& app, int source) : app_(&app), source_(source), node_(RoomsNode(source)) {}

// Closes the edit that BeginRoomEdit opened, so all changes made through one manager become a
// single entry under the first text. pending_ is empty if this object opened none, and someone
// else's hold is then left alone.
RoomMgr::~RoomMgr() {
    if (pending_.empty()) return;
    WFPresetStore* store = PresetStore();
    if (store && store->holding > 0) store->Accept(pending_.c_str());
}

// May be called again at each nested step: ReloadFactoryRooms reaches it through DeleteAllRooms
// and UpdateRoom, and only the first call locks. The text must not be empty, since an empty
// pending_ means that no edit is open.
void RoomMgr::BeginRoomEdit(const char* text) {
    WFPresetStore* store = PresetStore();
    if (!store || store->holding != 0) return;  // the open edit's text wins
    store->Lock();
    pending_ = text;
}

bool RoomMgr::Editable() const { return node_ && !node_->IsLocked(); }

int RoomMgr::RoomCount() const { return node_ ? node_->ChildCount() : kFactoryRoomCount; }

// Always returns some room. An index past the node's children is looked up in the factory table,
// so with 5 stored rooms index 7 gives the factory's Lens; outside that table too, the result is
// the first factory room.
RoomSpec RoomMgr::GetRoom(int index) const {
    RoomSpec room;
    if (node_ && index >= 0 && index < node_->ChildCount()) {
        ReadRoom(node_->Child(index), room);
        return room;
    }
    const auto& factory = FactoryRooms();
    return index >= 0 && index < int(factory.size()) ? factory[size_t(index)] : factory[0];
}

void RoomMgr::UpdateRoom(int index, const RoomSpec& room) {
    if (!Editable() || index < 0) return;
    BeginRoomEdit("Update a room");
    WFPreset* target = node_->Child(index);
    // Any index at or past the end appends: with 3 rooms, index 20 creates room 3. The new child
    // gets its type here because WriteRoom does not set one.
    if (index >= node_->ChildCount()) {
        target = new WFPreset();
        target->SetName(room.name.c_str());
        target->SetType(kRoomType);
        node_->AddChild(target);
    }
    WriteRoom(room, target);
}

// Takes -1 to mean the end of the list and returns the index it used, or -1 if the list cannot be
// edited. The index of an existing room overwrites that room.
int RoomMgr::AddRoomFromCurrent(int index) {
    if (!Editable()) return -1;
    if (index == -1) index = node_->ChildCount();
    RoomSpec room;
    room.name = "Unnamed";
    room.viewconfig = app_->layoutName.CStr();
    room.panel_id = app_->controlPanel;
    room.panel_2nd = kPanelNone;
    UpdateRoom(index, room);
    return index;
}

void RoomMgr::DeleteRoom(int index) {
    // All refusals come before BeginRoomEdit, so a rejected delete opens no edit.
    if (!Editable() || index < 0 || index >= node_->ChildCount() || IsFixedRoom(index)) return;
    BeginRoomEdit("Delete a room");
    node_->RemoveChild(index);
}

// Unlike DeleteRoom this removes the fixed rooms too, which the reload methods rely on to start
// from an empty list.
void RoomMgr::DeleteAllRooms() {
    if (!Editable()) return;
    BeginRoomEdit("Delete all rooms");
    node_->RemoveAllChildren();
}

void RoomMgr::MoveRoom(int index, int direction) {
    if (!Editable()) return;
    const int count = node_->ChildCount();
    if (direction < 0 && index >= 1 && index < count) {
        BeginRoomEdit("Move a room");
        node_->MoveChild(index, index - 1);
    } else if (direction > 0 && index >= 0 && index < count - 1) {
        BeginRoomEdit("Move a room");
        // Moving room 1 of A B C D down passes 3, the place before D, and gives A C B D.
        node_->MoveChild(index, index + 2);  // counted before the room is taken out
    }
}

// Only neighbours can be swapped, so moving one of them a single step is the whole swap: 2 with 3
// moves down, 3 with 2 moves up, and the result is the same.
void RoomMgr::SwapTabs(int a, int b) {
    if ((a - b != 1 && b - a != 1) || !Editable()) return;
    WFPresetStore* store = PresetStore();
    if (!store) return;
    // Locking here makes BeginRoomEdit return early inside MoveRoom, so the edit is accepted below
    // as "Swap tabs" and the destructor has nothing to close.
    store->Lock();
    // Taken before the move, because roomIndex is a position and would point at the neighbour
    // afterwards.
    const std::string current = CurrentRoomName();
    MoveRoom(a, a < b ? 1 : -1);
    SelectRoomByName(current);
    store->Accept("Swap tabs");
}

int RoomMgr::FindRoom(const std::string& name) const {
    for (int i = 0; i < RoomCount(); ++i)
        if (GetRoom(i).name == name) return i;
    return -1;
}

int RoomMgr::FindRoomByPanel(int panel) const {
    // The negative values mean "no panel" and "keep the panel", so they must not match rooms such
    // as Graphs that have no panel.
    if (panel < 0) return -1;
    for (int i = 0; i < RoomCount(); ++i)
        if (GetRoom(i).panel_id == panel) return i;
    return -1;
}

// An index out of range counts as fixed, since GetRoom then answers with a factory room.
bool RoomMgr::IsFixedRoom(int index) const { return GetRoom(index).button_id > 0; }

std::string RoomMgr::CurrentRoomName() const {
    const int i = app_->roomIndex;
    return i >= 0 && i < RoomCount() ? GetRoom(i).name : std::string();
}

void RoomMgr::SelectRoomByName(const std::string& name) {
    app_->roomIndex = FindRoom(name);
    // If no room has the name, the first room showing the current panel is taken; the index stays
    // -1 if there is none.
    if (app_->roomIndex == -1) app_->roomIndex = FindRoomByPanel(app_->controlPanel);
}

void RoomMgr::ReloadFactoryRooms() {
    if (!Editable()) return;
    // Opened first so that the delete and the updates below fall under this text and form one
    // edit.
    BeginRoomEdit("Reload rooms from factory");
    DeleteAllRooms();
    const auto& factory = FactoryRooms();
    // The list is empty by now, so each call appends and the rooms end up in factory order.
    for (int i = 0; i < int(factory.size()); ++i) UpdateRoom(i, factory[size_t(i)]);
}

void RoomMgr::ReloadFromPrefs() {
    WFPreset* prefs = RoomsNode(2);
    // The last test keeps the list from being copied onto itself when this manager already edits
    // the preferences.
    if (!prefs || !Editable() || prefs == node_) return;
    BeginRoomEdit("Reload rooms from preferences");
    node_->CopyChildren(prefs, 1, false);
}

void RoomMgr::SaveRoomsAsPrefs(int source) {
    // The rooms being saved may themselves be locked; only the target has to accept changes.
    WFPreset* target = RoomsNode(source);
    if (!node_ || !target || target->IsLocked() || target == node_) return;
    BeginRoomEdit("Save rooms as preferences");
    target->CopyChildren(node_, 1, false);
}

void RoomMgr::LoadRoomsFromOldScene() {
    if (Editable()) {
        BeginRoomEdit("Load rooms from old scene");
        DeleteAllRooms();
        const int n = app_->Count(tables::kSceneRecord, sceneattr::kOldRoomTexts);
        for (int i = 0; i < n; ++i) {
            StrBuf text;
            app_->GetString(text, tables::kSceneRecord, sceneattr::kOldRoomTexts, i);
            UpdateRoom(i, ParseOldRoomText(text.CStr()));
        }
    }
    // Runs even when the list is not editable, so the scene's room index is taken over in either
    // case.
    LoadCurrentRoom();
}

int RoomMgr::LoadCurrentRoom() { return app_->roomIndex = app_->GetI(tables::kSceneRecord, sceneattr::kCurrentRoom); }

void RoomMgr::StoreCurrentRoom() { app_->SetI(app_->roomIndex, tables::kSceneRecord, sceneattr::kCurrentRoom); }

// Init fills the dialog from this room and Apply starts from it again, so fields the dialog does
// not show, such as button_id and icon_id, are carried through.
RoomSpec RoomMgr::EditedRoom() const {
    if (!editNew_) return GetRoom(editIndex_);
    RoomSpec room;
    room.name = "Unnamed";
    room.viewconfig = app_->layoutName.CStr();
    room.panel_id = app_->controlPanel;
    return room;
}

void RoomMgr::EditRoomDialogInit(Window& dialog, int index, bool isNew) {
    editIndex_ = index;
    editNew_ = isNew;
    const RoomSpec room = EditedRoom();
    const auto& panels = RoomPanels();
    const auto& launches = RoomLaunches();
    if (Window* w = Item(dialog, kItemName)) w->SetText(room.name.c_str());
    if (Window* w = Item(dialog, kItemPanel)) {
        w->ResetContent();
        w->AddString("Do not change panel");
        w->AddString("No panel shown");
        int sel = room.panel_id == kPanelNone ? 1 : 0;
        for (size_t i = 0; i < panels.size(); ++i) {
            w->AddString(panels[i].name);
            // Two fixed entries come first, hence the offset. Solver is entry 12 of the panels and
            // so selection 14; Apply subtracts 2 again. An id not in the list leaves one of the
            // fixed entries selected.
            if (panels[i].id == room.panel_id) sel = int(i) + 2;
        }
        w->SetCurSel(sel);
    }
    if (Window* w = Item(dialog, kItemSecondary)) {
        w->ResetContent();
        w->AddString("No secondary");
        int sel = 0;
        for (size_t i = 0; i < panels.size(); ++i) {
            w->AddString(panels[i].name);
            // Only one fixed entry here, so the offset is 1, and Apply has to use the same one.
            if (panels[i].id == room.panel_2nd) sel = int(i) + 1;
        }
        w->SetCurSel(sel);
    }
    if (Window* w = Item(dialog, kItemView)) {
        w->ResetContent();
        w->AddString("Do not change view");
        ViewportLayouts layouts;
        int sel = 0;
        for (int i = 0; i < layouts.LayoutCount(); ++i) {
            const std::string name = layouts.LayoutName(i);
            w->AddString(name.c_str());
            if (SameIgnoringCase(name, room.viewconfig)) sel = i + 1;
        }
        w->SetCurSel(sel);
    }
    if (Window* w = Item(dialog, kItemLaunch)) {
        w->ResetContent();
        w->AddString("Do not launch a dialog");
        int sel = 0;
        for (size_t i = 0; i < launches.size(); ++i) {
            w->AddString(launches[i].name);
            // Compared without regard to case; a name that is not listed leaves the first entry,
            // no launch.
            if (SameIgnoringCase(launches[i].name, room.launch)) sel = int(i) + 1;
        }
        w->SetCurSel(sel);
    }
    if (Window* w = Item(dialog, kItemTooltip)) w->SetText(room.tooltip.c_str());
    if (Window* w = Item(dialog, kItemTicked)) w->SetCheck((room.flags & kFlagUnticked) ? 0 : BST_CHECKED);
    // The panel and launch of a fixed room cannot be changed. Apply repeats this condition and
    // skips both controls, so the two tests must stay alike.
    if (!isNew && room.button_id > 0) {
        EnableWindow(Item(dialog, kItemPanel), false);
        EnableWindow(Item(dialog, kItemLaunch), false);
    }
}

void RoomMgr::EditRoomDialogApply(Window& dialog) {
    RoomSpec room = EditedRoom();
    const bool fixed = !editNew_ && room.button_id > 0;
    const auto& panels = RoomPanels();
    const auto& launches = RoomLaunches();
    if (Window* w = Item(dialog, kItemName)) room.name = w->Text();
    if (!fixed) {
        const int sel = Selection(dialog, kItemPanel);
        // Nothing selected (-1), the first entry and a position past the list all mean that the
        // panel is kept.
        room.panel_id = sel <= 0                       ? kPanelKeep
                        : sel == 1                     ? kPanelNone
                        : sel - 2 < int(panels.size()) ? panels[size_t(sel - 2)].id
                                                       : kPanelKeep;
    }
    const int second = Selection(dialog, kItemSecondary);
    room.panel_2nd = second >= 1 && second - 1 < int(panels.size()) ? panels[size_t(second - 1)].id : kPanelNone;
    if (Window* w = Item(dialog, kItemView)) room.viewconfig = w->EntryText(w->CurSel());
    if (!fixed) {
        const int sel = Selection(dialog, kItemLaunch);
        room.launch = sel >= 1 && sel - 1 < int(launches.size()) ? launches[size_t(sel - 1)].name : "";
    }
    if (Window* w = Item(dialog, kItemTooltip)) room.tooltip = w->Text();
    const Window* ticked = Item(dialog, kItemTicked);
    if (ticked && ticked->Check() == BST_CHECKED)
        room.flags &= ~kFlagUnticked;
    else
        room.flags |= kFlagUnticked;
    // Only a room without an icon gets one here. Panel ids double as icon numbers except that 13
    // uses icon 12 and 16 uses icon 2, as the Planar and Coordinates rooms do; with a negative
    // panel the icon stays negative.
    if (room.icon_id < 0) room.icon_id = room.panel_id == 13 ? 12 : room.panel_id == 16 ? 2 : room.panel_id;
    WFPresetStore* store = PresetStore();
    if (!store) return;
    // Held across both calls below, so adding a room and filling it in are accepted as one "Edit
    // Room".
    store->Lock();
    // Creates the entry from the current layout and panel, then UpdateRoom writes the dialog's
    // values over it. The returned index is needed because UpdateRoom ignores -1, the request to
    // append.
    if (editNew_) editIndex_ = AddRoomFromCurrent(editIndex_);
    UpdateRoom(editIndex_, room);
    store->Accept("Edit Room");
}
