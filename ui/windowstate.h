#pragma once
// The window and view state cache, kept in memory for the process: one entry per window of
// the application with its menu id, instance number, live window, floating state, placement
// and the window's own view settings, all as named values. A value is identified by name and
// type together. Windows bind a WindowStateHandle to their entry to read and write it;
// closing a floating view window asks it to store its view state first. Use from the
// interface thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "scene/windowstateref.h"

class Window;

// Types of stored values (those of the preset values).
constexpr int kWindowStateNumber = 2;
constexpr int kWindowStateText = 3;
constexpr int kWindowStateInt64 = 6;
constexpr int kWindowStateRect = 9;
constexpr int kWindowStateHandle = 12;

struct WindowStateValue {
    std::string name;
    int type = kWindowStateNumber;
    double number = 0.0;
    int64_t integer = 0;  // 64-bit values and window handles
    std::string text;
    ScreenRect rect;
};

struct WindowStateEntry {
    std::string name;
    std::vector<WindowStateValue> values;

    const WindowStateValue* Find(const char* name, int type) const;
    // The live window; compared only, never followed.
    int64_t Handle() const;
};

// Whether the value belongs to the placement rather than to the view settings.
bool IsPlacementKey(const char* name);

class WindowStateCache {
public:
    static WindowStateCache& Get();

    // The first entry of the menu id and instance, or of the window; -1 when none.
    int FindEntry(int menuId, int instance) const;
    int FindEntryByWindow(const Window* window) const;
    WindowStateEntry* At(int index);
    int Count() const { return int(entries_.size()); }
    // A new entry at the end; its index.
    int Append(const char* name);
    void Clear() { entries_.clear(); }

private:
    std::vector<std::unique_ptr<WindowStateEntry>> entries_;
};

// The name of a window's entry: the window name of the command, or "MenuID%d".
std::string WindowStateEntryName(int menuId);

// A handle on one entry. Bindings carry the text of the change; without a scene-wide undo of
// the cache the text is kept for the caller only.
class WindowStateHandle final : public WindowStateRef {
public:
    WindowStateHandle() = default;
    ~WindowStateHandle() { Release(); }
    WindowStateHandle(const WindowStateHandle&) = delete;
    WindowStateHandle& operator=(const WindowStateHandle&) = delete;

    // Binds the entry of the menu id and instance, made when missing, under "Opening window
    // state"; stores the window and the floating state (2 floating, 0 docked).
    bool Open(int menuId, int instance, bool floating, Window* window);
    // Binds the entry of the window under the text; false when none has it.
    bool BindWindow(const char* text, const Window* window);
    // BindWindow under "Updating view state".
    bool BeginUpdate(Window* window);
    // Binds the first entry of the menu id; false when none exists.
    bool Bind(const char* undoText, int menuId) override;
    // Binds the entry of the window under "Saving view state" and replaces its view settings
    // by its placement: for a floating window its rectangle, the monitor and work area at the
    // rectangle's centre and its DPI. False when no entry has the window.
    using WindowStateRef::SavePlacement;
    bool SavePlacement(Window* window) override;
    void Release();
    bool IsBound() const { return entry_ >= 0; }
    const std::string& ChangeText() const { return text_; }

    void SetInt(const char* name, int value) override { SetNumber(name, value); }
    void SetDouble(const char* name, double value) override { SetNumber(name, value); }
    void SetInt64(const char* name, int64_t value) override;
    void SetText(const char* name, const char* value) override;
    void SetFloating(int value) override { SetNumber("FloatingState", value); }
    void SetRect(const char* name, const ScreenRect& rect);
    void SetHandle(const char* name, const Window* window);

    // Each gives the default and false when the entry has no value of that name and type.
    // Integers are read back to the nearest integer.
    bool GetInt(const char* name, int fallback, int& out) const;
    bool GetDouble(const char* name, double fallback, double& out) const;
    bool GetText(const char* name, const char* fallback, std::string& out) const;
    bool GetRect(const char* name, const ScreenRect& fallback, ScreenRect& out) const;
    // Deletes every value that is not a placement key.
    void RemoveViewSettings();

private:
    void BindIndex(const char* text, int index);
    WindowStateValue* Slot(const char* name, int type);
    void SetNumber(const char* name, double value);

    int entry_ = -1;
    std::string text_;
};

// Closes a view window's entry: under "Closing" a floating state of 2 becomes 1, the window
// is sent message 3867 to store its view state, and the entry forgets the window. Nothing
// when no entry has the window.
void CloseViewWindow(Window* window);
