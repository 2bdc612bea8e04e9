#pragma once
// The parameter panel: a child window that shows rows of PhaseParamDesc as controls and writes
// every edit back through its target as one undo change named after the row's label. Values
// are addressed by paths of four ints (table, row, attribute, sub-index); a path value below
// -1 stands for substitution -2 - v (for a phase panel, substitution 0 is the node's row).
// The area tells its parent about changes with messages 2034 to 2037 (lParam: the area's
// window). Use from the interface thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/phase.h"

class QuaI;
class Window;

// Notifications to the parent window.
namespace guiareamsg {
inline constexpr unsigned kValueChanged = 2034;  // wParam 0 written, 1 live spinner update, 2 a kind-14 choice
inline constexpr unsigned kRefreshItem = 2035;   // wParam the item index
inline constexpr unsigned kButton = 2036;        // wParam the button number
inline constexpr unsigned kButtonCode1 = 2037;   // the same, for notification code 1
}  // namespace guiareamsg

struct GuiPath {
    int table = -1, row = -1, attribute = -1, sub = -1;
};

// Where the area's values live; supplied by the panel's owner.
class GuiAreaTarget {
public:
    // Value types the area tells apart.
    static constexpr int kAnimated = 2;
    static constexpr int kDouble = 4;

    virtual ~GuiAreaTarget() = default;
    // The scene whose current frame animated values are read and keyed at.
    virtual QuaI* Scene() = 0;
    virtual int ValueType(const GuiPath& p) = 0;
    virtual int GetInt(const GuiPath& p) = 0;
    virtual double GetDouble(const GuiPath& p) = 0;
    virtual std::string GetString(const GuiPath& p) = 0;
    virtual int64_t GetId(const GuiPath& p) = 0;
    virtual void SetInt(const GuiPath& p, int v) = 0;
    virtual void SetDouble(const GuiPath& p, double v) = 0;
    virtual void SetString(const GuiPath& p, const char* v) = 0;
    virtual void SetId(const GuiPath& p, int64_t v) = 0;
    virtual void Begin(const char* where) = 0;
    virtual void Cancel() = 0;
    virtual void Accept(const char* name) = 0;
};

// The factor the panel shows a stored number by: for kinds 2 to 6 the fourth number of the
// range text (1 when absent), times 180/pi for angles; 1 for other kinds.
double GetDisplayScale(const PhaseParamDesc& row);

// One row as the panel keeps it.
struct GuiItem {
    Window* first = nullptr;  // the label, or the button itself
    Window* value = nullptr;  // the value control; null for buttons and titles
    int reserved = 0;
    int kind = 0;
    std::string title, key, label, help, range, dflt;
    int spinnerKind = 0;
    double minimum = 0.0, maximum = 0.0, step = 1.0, scale = 1.0;
    double number = 0.0;  // the default as a number; a radio button's own value
    int decimals = 3;
    std::vector<int> choiceValues;
    std::vector<int64_t> choiceIds;
    std::vector<std::string> choiceTexts;
    GuiPath path;

    // Copies the row and parses its range and default texts (locale-free).
    void Fill(const PhaseParamDesc& row);
    // Kind 12: "v=text" pieces take v, the others one more than the piece before (from 0).
    void ParseChoices(const std::string& text);
};

class GuiArea {
public:
    static constexpr int kIdBase = 10000;

    GuiArea(Window* window, Window* parent);
    ~GuiArea();
    GuiArea(const GuiArea&) = delete;
    GuiArea& operator=(const GuiArea&) = delete;

    // The record of an area window, or of one of its controls; null otherwise.
    static GuiArea* FromWindow(Window* window);
    Window* AreaWindow() const { return window_; }

    void AddItems(const PhaseParamDesc* rows, int n);
    void DeleteItems();
    void DestroyWindows();
    void Clear();
    void SetTarget(std::unique_ptr<GuiAreaTarget> target);
    GuiAreaTarget* Target() const { return target_.get(); }
    void SetSubstitutions(const int* values, int n);
    int SubstitutionCount() const { return int(substitutions_.size()); }
    void EnableItems(bool on);
    void Redraw();
    int ItemCount() const { return int(items_.size()); }
    const GuiItem& Item(int i) const { return *items_[size_t(i)]; }
    int ControlId(int i) const { return kIdBase + i; }

    // Items with equal titles in a row form a group.
    int FindGroup(const char* title) const;
    int NextGroupStart(int i) const;
    int GroupStart(int k) const;
    int GroupOf(int i) const;
    // From start, forward (direction >= 0) or back, wrapping: the first item whose label or help
    // contains the text, ignoring ASCII case; -1 after trying each once.
    int FindItem(const char* text, int start, int direction) const;

    // Numbers of item i: an animated channel at the current frame, or a double.
    double GetNumber(int i);
    void SetNumber(int i, double v);
    bool IsAnimated(int i);
    bool HasKeyAtCurrentFrame(int i);
    // Flags 8 every key, 4 every key from the current frame on, else the key at the frame.
    void DeleteKeys(int i, int flags);

    // Item i, or every item for -1, shows its stored value.
    void Refresh(int i);
    // A control's WM_COMMAND (code << 16 | control id): 0 for an id outside the items and for
    // buttons, else 1.
    int OnCommand(uintptr_t wParam);
    // A spinner's notification (flags << 16 | control id).
    void OnSpinner(uintptr_t wParam);
    void OnTextCommit(int controlId);

private:
    GuiPath Resolve(const GuiPath& p) const;
    int Index(int controlId) const;
    void MakeWindows(int i);
    void FillObjectChoices(int i);
    void Commit(int i);
    void Notify(unsigned message, uintptr_t wParam);
    void SelectCombo(Window* combo, int index);

    Window* window_;
    Window* parent_;
    std::unique_ptr<GuiAreaTarget> target_;
    std::vector<std::unique_ptr<GuiItem>> items_;
    std::vector<int> substitutions_;
    double dragStart_ = 0.0;
};

// Registers the window class "GuiArea" once: its procedure makes the record on WM_CREATE
// (kept as the window's user data; the window starts disabled) and frees it on WM_DESTROY.
void RegisterGuiAreaClass();
// A new area window under the parent; its record through GuiArea::FromWindow.
Window* CreateGuiArea(Window* parent, int id);
