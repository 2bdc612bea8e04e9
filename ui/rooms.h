#pragma once
// Rooms: named working sets of the interface (a control panel, a second one, a viewport
// layout, a dialog to open, a tooltip and a tab icon), kept as the preset list "Rooms", one
// child node per room, under the "Current" node of a preset source. The
// rooms are data here; acting on them lies with the window tree. Without the list every
// change is ignored and reads answer the 13 factory rooms.

#include <string>
#include <vector>

class QuaI;
class WFPreset;
class Window;

struct RoomSpec {
    std::string name;
    std::string viewconfig;  // a viewport layout; "Do not change view" or an unknown name: none
    std::string tooltip;
    std::string launch;  // a dialog to open, empty for none
    int button_id = 0;   // positive: a fixed factory room
    int panel_id = -1;   // -1 leaves the panel, -2 shows none
    int panel_2nd = -2;  // -2 none
    int icon_id = -1;
    int flags = 0;
    bool operator==(const RoomSpec&) const = default;
};

// The factory rooms, in tab order.
const std::vector<RoomSpec>& FactoryRooms();
// The control panels a room can show ("3-D Object" 5, ...) and the dialogs it can open
// ("Add many trackers" 40220, ...), in list order.
struct RoomChoice {
    const char* name;
    int id;
};
const std::vector<RoomChoice>& RoomPanels();
const std::vector<RoomChoice>& RoomLaunches();

// The "Rooms" list of a preset source, never made here; null without it.
WFPreset* RoomsNode(int source);
// A room from its node (the name kept without one) and into it.
void ReadRoom(const WFPreset* node, RoomSpec& room);
void WriteRoom(const RoomSpec& room, WFPreset* node);
// A room from the tab-ended text of older scenes: name, viewconfig, tooltip, launch,
// button_id, panel_id, flags, panel_2nd, then icon_id; fields missing keep their defaults.
RoomSpec ParseOldRoomText(const char* text);

// The room operations of one moment: bound to the scene's set (source 3), the first change
// opens a preset edit (unless one is open already) that the destructor accepts under that
// change's text.
class RoomMgr {
public:
    explicit RoomMgr(QuaI& app, int source = 3);
    ~RoomMgr();
    RoomMgr(const RoomMgr&) = delete;
    RoomMgr& operator=(const RoomMgr&) = delete;

    WFPreset* Node() const { return node_; }
    void BeginRoomEdit(const char* text);

    int RoomCount() const;
    // Room i of the list; the factory room i (0 for any other index) without it.
    RoomSpec GetRoom(int index) const;
    void UpdateRoom(int index, const RoomSpec& room);
    // An "Unnamed" room of the current layout and panel at index (-1: the end); its index,
    // -1 without an editable list.
    int AddRoomFromCurrent(int index);
    void DeleteRoom(int index);
    void DeleteAllRooms();
    // One place up (direction < 0) or down (> 0).
    void MoveRoom(int index, int direction);
    // Neighbouring tabs only; the current room stays current by name.
    void SwapTabs(int a, int b);
    int FindRoom(const std::string& name) const;
    int FindRoomByPanel(int panel) const;
    bool IsFixedRoom(int index) const;
    std::string CurrentRoomName() const;
    std::string GetCurrentRoomName() const { return CurrentRoomName(); }
    void SelectRoomByName(const std::string& name);
    void ReloadFactoryRooms();
    void ReloadFactory() { ReloadFactoryRooms(); }
    void ReloadFromPrefs();
    void SaveRoomsAsPrefs(int source);
    // The rooms of an older scene's texts (scene record attribute 69), then its current room.
    void LoadRoomsFromOldScene();
    int LoadCurrentRoom();
    void StoreCurrentRoom();

    // The room edit dialog (items 2100-2105, 2120) for room index, or a new room.
    void EditRoomDialogInit(Window& dialog, int index, bool isNew);
    void EditRoomDialogApply(Window& dialog);

private:
    bool Editable() const;
    RoomSpec EditedRoom() const;

    QuaI* app_;
    int source_;
    WFPreset* node_;
    std::string pending_;
    int editIndex_ = 0;
    bool editNew_ = false;
};
