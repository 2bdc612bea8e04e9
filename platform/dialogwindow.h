#pragma once
// In-memory dialog windows: a dialog and its items (texts, check states, combo-box entries
// and selection, tooltips, screen rectangles, enabled state, an attached widget), focus, user
// data, the close code, and messages delivered at once to the dialog's C++ procedure. There is
// no screen: nothing is drawn, and tests read back what the code set. Use from one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/gdi.h"

// Window messages, with the values of the Windows ones.
constexpr unsigned WM_DESTROY = 0x0002;
constexpr unsigned WM_SETTEXT = 0x000C;
constexpr unsigned WM_CLOSE = 0x0010;
constexpr unsigned WM_INITDIALOG = 0x0110;
constexpr unsigned WM_COMMAND = 0x0111;
constexpr unsigned WM_CTLCOLOREDIT = 0x0133;
constexpr unsigned WM_CTLCOLORLISTBOX = 0x0134;
constexpr unsigned WM_CTLCOLORBTN = 0x0135;
constexpr unsigned WM_CTLCOLORDLG = 0x0136;
constexpr unsigned WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr unsigned WM_CTLCOLORSTATIC = 0x0138;
// Check boxes.
constexpr unsigned BM_GETCHECK = 0x00F0;
constexpr unsigned BM_SETCHECK = 0x00F1;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
// Combo boxes.
constexpr unsigned CB_ADDSTRING = 0x0143;
constexpr unsigned CB_GETCOUNT = 0x0146;
constexpr unsigned CB_GETCURSEL = 0x0147;
constexpr unsigned CB_RESETCONTENT = 0x014B;
constexpr unsigned CB_SETCURSEL = 0x014E;
constexpr intptr_t CB_ERR = -1;

// Private messages of the application's windows.
constexpr unsigned kMsgRefresh = 4013;        // bring the window up to date with the scene
constexpr unsigned kMsgSpinnerNotify = 1906;  // wParam: flags x 65536 + spinner control id
constexpr unsigned kMsgSaveViewState = 3867;  // store the view state in the window-state cache

enum class ControlKind { Dialog, Static, Edit, Button, CheckBox, ComboBox, ListBox, ScrollBar, Custom };

// What a colour query sets for a control, in place of a device context.
struct ControlColours {
    COLORREF text = 0;
    COLORREF background = 0;
};

// Content a window shows (a widget of the interface toolkit); the window owns it.
class WindowContent {
public:
    virtual ~WindowContent() = default;
};

class Window;
// A dialog's procedure: the answer of the message (0 when it does not handle it).
using DialogProc = std::function<intptr_t(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam)>;

struct WindowMessage {
    unsigned message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

class Window {
public:
    // A dialog whose messages go to proc; add its items, then InitDialog.
    static std::unique_ptr<Window> CreateDialog(DialogProc proc);
    // Destroys the window first when it is still alive.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Sends WM_INITDIALOG with the parameter.
    intptr_t InitDialog(intptr_t param);
    // A child item, owned by this window; text is its caption or contents.
    Window* AddItem(int id, ControlKind kind, const char* text = "");
    // The first child of that id; null when none.
    Window* Item(int id) const;
    Window* Parent() const { return parent_; }
    // The dialog this window belongs to (itself for a dialog).
    Window& Root();
    int Id() const { return id_; }
    ControlKind Kind() const { return kind_; }

    void SetText(const char* text) { text_ = text ? text : ""; }
    const std::string& Text() const { return text_; }
    void SetCheck(int state) { check_ = state; }
    int Check() const { return check_; }

    // Combo-box entries and selection (-1: none).
    void ResetContent();
    int AddString(const char* text);
    // The index, or -1 (nothing selected then) when it is outside the entries.
    int SetCurSel(int index);
    int CurSel() const { return selection_; }
    int Count() const { return int(entries_.size()); }
    // Entry i; empty outside the entries.
    std::string EntryText(int i) const;
    // Removes entry i (the selection, if it was i, goes); the entries left, or -1 when i is
    // outside them.
    int DeleteString(int i);

    // Focus is kept by the dialog.
    void SetFocus();
    Window* Focus() { return Root().focus_; }
    void SetRect(const ScreenRect& rect) { rect_ = rect; }
    const ScreenRect& Rect() const { return rect_; }
    void Enable(bool on) { enabled_ = on; }
    bool IsEnabled() const { return enabled_; }
    void SetUserData(intptr_t value) { userData_ = value; }
    intptr_t UserData() const { return userData_; }
    void SetTooltip(const char* text) { tooltip_ = text ? text : ""; }
    const std::string& Tooltip() const { return tooltip_; }
    void SetContent(std::unique_ptr<WindowContent> content) { content_ = std::move(content); }
    WindowContent* Content() const { return content_.get(); }

    // Ends a dialog with its answer (kept; CloseCode is -1 until then).
    void EndDialog(int code);
    bool IsEnded() const { return ended_; }
    int CloseCode() const { return closeCode_; }

    // Delivers a message at once: a dialog's to its procedure; an item answers the check-box
    // and combo-box messages itself (CB_ADDSTRING the new index, CB_SETCURSEL the index or
    // CB_ERR, CB_GETCURSEL, CB_GETCOUNT, BM_GETCHECK; 0 otherwise). A destroyed window answers 0.
    // Every message is recorded.
    intptr_t SendMessage(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);
    const std::vector<WindowMessage>& Received() const { return received_; }
    // The messages of that id received so far.
    int CountReceived(unsigned message) const;

    // Asks the dialog for a control's colours with the WM_CTLCOLOR message of its kind (the
    // colours record as wParam, the control as lParam); the brush answered.
    HBRUSH QueryControlColours(Window& control, ControlColours& colours);

    // Sends WM_DESTROY to the dialog's procedure once, then destroys the items; the window
    // answers no messages afterwards. The object itself stays until its owner frees it.
    void Destroy();
    bool IsDestroyed() const { return destroyed_; }

private:
    Window(Window* parent, int id, ControlKind kind, DialogProc proc);

    Window* parent_;
    int id_;
    ControlKind kind_;
    DialogProc proc_;
    std::vector<std::unique_ptr<Window>> items_;
    std::string text_;
    int check_ = BST_UNCHECKED;
    std::vector<std::string> entries_;
    int selection_ = -1;
    Window* focus_ = nullptr;
    ScreenRect rect_;
    bool enabled_ = true;
    intptr_t userData_ = 0;
    std::string tooltip_;
    std::unique_ptr<WindowContent> content_;
    bool ended_ = false;
    int closeCode_ = -1;
    bool destroying_ = false;
    bool destroyed_ = false;
    std::vector<WindowMessage> received_;
};

// The Windows calls on a window that may be absent: null gives null, 0 or nothing.
Window* GetDlgItem(Window* dialog, int id);
intptr_t SendMessage(Window* window, unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);
void DestroyWindow(Window* window);
