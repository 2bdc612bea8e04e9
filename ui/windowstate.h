#pragma once
// The window and view state cache: one preset node per window of the application (type
// "Viewport Setting") under the node "Viewport Settings" of a preset set's "Current" node, set 3
// (saved with the scene) or set 2 (the user's). An entry holds the window's menu id, instance,
// live window, floating state, placement and its own view settings as named values; a value is
// identified by name and type together. Windows bind a WindowStateHandle to their entry; every
// change goes through the preset store's undo holder, grouped under the handle's text. Without
// a preset store nothing is found and nothing changes. Use from the interface thread.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/xform34.h"
#include "platform/display.h"
#include "scene/windowstateref.h"

class QuaI;
class Scene;
class WFPreset;
class WFPresetStore;
class Window;

// Opens the preset store's change group for an operation on several entries when none is
// open, and ends it under the text.
class WindowStateChangeGroup {
public:
    explicit WindowStateChangeGroup(const char* text);
    ~WindowStateChangeGroup();
    WindowStateChangeGroup(const WindowStateChangeGroup&) = delete;
    WindowStateChangeGroup& operator=(const WindowStateChangeGroup&) = delete;

private:
    WFPresetStore* store_ = nullptr;
    const char* text_;
    bool owns_ = false;
};

// Whether the value belongs to the placement rather than to the view settings.
bool IsPlacementKey(const char* name);
// "Script: name" (40501), "Scriptbar: name" (40319) or the name with a secondary name; else the
// command table's window name, or "MenuID<id>".
std::string EntryName(int menuId, const char* secondaryName = nullptr);
int CommandIndex(int menuId);
int CommandIndexByName(const char* name);

// The "Viewport Settings" node of the set (negative: 3), made when missing while a preset change
// is open; null without a preset store.
WFPreset* ViewportSettings(int set);
int ViewEntryCount(int set = 3);
WFPreset* ViewEntry(int set, int index);
// With a non-empty secondary name the entry of that menu id and name; else of that menu id and
// instance; -1 when none.
int FindEntry(int set, int menuId, int instance, const char* secondaryName = nullptr);
// The entry whose live window is the window; -1 when none.
int FindEntryByWindow(int set, const Window* window);
int FindMainEntry(int set);
WFPreset* FindVennoraEntry();
Window* FindWindowOf(int menuId, int instance, const char* secondaryName = nullptr);
int GetInstanceOfWindow(const Window* window);
void RemoveEntry(int index);
void RemoveAllEntries();
// Replaces the target set's entries by copies of the current set's; placementsOnly keeps only
// the placement keys.
void CopyViewCache(int target, bool placementsOnly);
// When a scene opens, by preference 332: the current set's entries from the old string form of
// the preferences (331) or of the scene (attribute 97), then AdjustPlacements. Nothing reopens.
void LoadOldViewCache(const Scene& scene);
// After a load, by preference 332: keeps the scene's entries (carried to the monitors present),
// takes the preference set's, or drops them.
void ApplyViewCacheOnLoad(const Scene& scene, bool fromPreferences);
// One entry of the current set from the old string form: menu id, number, floating state,
// then (type code, name, value) triples. Numbers are read without the locale and saturate.
void ConvertOldString(const char* text);

// A named value for WriteValues.
struct WindowStateNamedValue {
    std::string name;
    std::variant<int, int64_t, double, const Window*, ScreenRect, std::string, ScreenPoint> value;
};

class WindowStateHandle final : public WindowStateRef {
public:
    WindowStateHandle() = default;
    ~WindowStateHandle() { Release(); }
    WindowStateHandle(const WindowStateHandle&) = delete;
    WindowStateHandle& operator=(const WindowStateHandle&) = delete;

    // Releases any binding, then binds the entry under the text: opens the store's change group
    // when none is open (and ends it on Release), else joins the open one.
    void BindEntry(const char* text, WFPreset* entry);
    void Release();
    bool IsBound() const { return entry_ != nullptr; }
    WFPreset* Entry() const { return entry_; }
    const std::string& ChangeText() const { return text_; }
    // 1 owning the group, -1 joined, 0 unbound.
    int GroupOwnership() const { return own_; }

    // The entry of the menu id and instance, made when missing ("Opening window state"), with
    // the window and the floating state (2 floating, 0 docked).
    bool Open(int menuId, int instance, bool floating, Window* window);
    bool OpenByName(const char* secondaryName, int menuId, int floating, Window* window);
    bool Examine(int menuId, int instance, const char* secondaryName = nullptr);
    // The first entry of the menu id under the text; false when none.
    bool Bind(const char* undoText, int menuId) override;
    bool BeginUpdate(Window* window);
    // Binds the window's entry ("Saving view state") and replaces its view settings by its
    // placement: for a floating window its rectangle, the monitor and work area at its centre
    // and its DPI. False when no entry has the window.
    using WindowStateRef::SavePlacement;
    bool SavePlacement(Window* window) override;
    // The placement, doubled or halved when the window's DPI class differs from the monitor's.
    bool GetPlacementForWindow(ScreenRect& out) const;

    void SetInt(const char* name, int value) override { SetNumber(name, value); }
    void SetDouble(const char* name, double value) override { SetNumber(name, value); }
    void SetFloat(const char* name, float value) { SetNumber(name, value); }
    void SetInt64(const char* name, int64_t value) override;
    void SetString(const char* name, const char* value) override;
    void SetXform(const char* name, const Xform34& value) override;
    void SetFloating(int value) override { SetNumber("FloatingState", value); }
    void SetHandle(const char* name, const Window* window);
    void SetPoint(const char* name, double x, double y);
    void SetRect(const char* name, const ScreenRect& rect);
    void SetVec3(const char* name, const double* v);
    void WriteValues(const std::vector<WindowStateNamedValue>& values);

    // Each gives the default and false when the entry has no value of that name and type.
    bool GetInt(const char* name, int fallback, int& out) const;
    bool GetInt64(const char* name, int64_t fallback, int64_t& out) const;
    bool GetDouble(const char* name, double fallback, double& out) const;
    bool GetFloat(const char* name, float fallback, float& out) const;
    bool GetPoint(const char* name, double fx, double fy, double& x, double& y) const;
    // Four integers, each the nearest (halves to even).
    bool GetRect(const char* name, const ScreenRect& fallback, ScreenRect& out) const;
    bool GetString(const char* name, const char* fallback, std::string& out) const;
    bool GetVec3(const char* name, const double* fallback, double* out) const;
    bool GetXform(const char* name, const Xform34& fallback, Xform34& out) const;
    // The live window of "HWND" (null when it is no longer a window).
    Window* LiveWindow() const;
    void DeleteRect(const char* name);
    // Deletes every value that is not a placement key, last first.
    void RemoveViewSettings();
    // Reads "scratch0", "scratch1", ... until the first missing one and sets each valid one.
    void LoadScratch(Scene& scene) const;

private:
    void SetNumber(const char* name, double value);
    void Put(const char* name, int type, struct WFPValue* value);

    WFPreset* entry_ = nullptr;
    std::string text_;
    int own_ = 0;
};

// Under "Closing": a floating state of 2 becomes 1, the window is sent message 3867 to store
// its view state, and the entry forgets the window. Nothing when no entry has the window.
void CloseViewWindow(Window* window);
// As CloseViewWindow, with the placement and the values saved instead of the message.
void CloseWithValues(Window* window, const std::vector<WindowStateNamedValue>& values);
// With preference 332 on: destroys every floating window but the main one.
void CloseAllFloatingWindows(QuaI& app);
inline void CloseFloatingWindows(QuaI& app) { CloseAllFloatingWindows(app); }
// Sends message 3867 to every window that has an entry.
void SaveAllWindowState();
inline void StoreOpenWindowStates() { SaveAllWindowState(); }
