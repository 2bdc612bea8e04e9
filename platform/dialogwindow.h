#pragma once
// In-memory windows: dialogs and their items (texts, check states, combo-box entries and
// selection, tooltips, screen rectangles, enabled state, an attached widget), and windows of
// registered classes made by CreateWindowExA, whose procedure gets WM_CREATE with the creation
// parameter. Each keeps its class name, styles, id, properties, children in order, and a record
// of its placements and redraws with their flags; focus, user data, the close code, and
// messages delivered at once to the window's C++ procedure. There is no screen: nothing is
// drawn, and tests read back what the code set. Use from one thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/gdi.h"
#include "platform/windowconstants.h"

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

// What WM_CREATE carries in lParam.
struct CreateStruct {
    intptr_t createParam = 0;
    const char* name = "";
    const char* className = "";
    uint32_t style = 0;
    uint32_t exStyle = 0;
    Window* parent = nullptr;
    int id = 0;
};

// A registered window class.
struct WindowClass {
    std::string name;
    uint32_t style = 0;
    DialogProc proc;
    intptr_t cursor = 0;
    HBRUSH background{};
};

// A SetWindowPos as the window received it (position and size as given).
struct WindowPlacement {
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t flags = 0;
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
    // A dialog-template control of a registered class: made through the class procedure with
    // WM_CREATE and no creation parameter; null for an unknown class or a refused creation.
    Window* AddControl(int id, const char* className, const char* text = "", uint32_t style = WS_CHILD | WS_VISIBLE);
    // Children in creation order (destroyed ones included).
    const std::vector<std::unique_ptr<Window>>& Children() const { return items_; }
    const std::string& ClassName() const { return className_; }
    uint32_t Style() const { return style_; }
    void SetStyle(uint32_t style) { style_ = style; }
    uint32_t ExStyle() const { return exStyle_; }
    void SetId(int id) { id_ = id; }
    // Named properties; null when absent.
    void SetProp(const char* name, void* value);
    void* GetProp(const char* name) const;
    void* RemoveProp(const char* name);
    // Applies and records a placement; a child's position is in its parent's client pixels.
    void SetWindowPos(int x, int y, int cx, int cy, uint32_t flags);
    const std::vector<WindowPlacement>& Placements() const { return placements_; }
    // Records a redraw with its flags.
    void Redraw(uint32_t flags) { redraws_.push_back(flags); }
    const std::vector<uint32_t>& Redraws() const { return redraws_; }
    int Width() const { return rect_.right - rect_.left; }
    int Height() const { return rect_.bottom - rect_.top; }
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
    // The dialog keeps no focus afterwards.
    void ClearFocus() { Root().focus_ = nullptr; }
    void SetRect(const ScreenRect& rect) { rect_ = rect; }
    const ScreenRect& Rect() const { return rect_; }
    void Enable(bool on) { enabled_ = on; }
    bool IsEnabled() const { return enabled_; }
    void SetUserData(intptr_t value) { userData_ = value; }
    intptr_t UserData() const { return userData_; }
    void SetTooltip(const char* text) { tooltip_ = text ? text : ""; }
    const std::string& Tooltip() const { return tooltip_; }
    // Handing over the content the window already holds keeps it.
    void SetContent(std::unique_ptr<WindowContent> content);
    WindowContent* Content() const { return content_.get(); }
    // Gives the content up without deleting it.
    WindowContent* ReleaseContent() { return content_.release(); }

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

    // Sends WM_DESTROY to the dialog's procedure once, then destroys the items, drops the
    // properties and frees the content; the window answers no messages afterwards. The object
    // itself stays until its owner frees it.
    void Destroy();
    bool IsDestroyed() const { return destroyed_; }

private:
    friend Window* CreateWindowExA(uint32_t, const char*, const char*, uint32_t, int, int, int, int, Window*, int,
                                   intptr_t, intptr_t);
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
    std::string className_;
    uint32_t style_ = WS_CHILD | WS_VISIBLE;
    uint32_t exStyle_ = 0;
    std::map<std::string, void*> props_;
    std::vector<WindowPlacement> placements_;
    std::vector<uint32_t> redraws_;
};

// Registers a class; false when the name is taken or empty.
bool RegisterClassA(const WindowClass& windowClass);
// The cursor a toolkit window class starts with: none here, as no cursor images exist.
inline intptr_t PlatformDefaultCursor() { return 0; }
const WindowClass* FindWindowClass(const char* name);
// A window of a registered class under the parent (owned by it), or top-level (owned by the
// process) without one; WM_CREATE goes to the class procedure with the creation parameter, and
// an answer of -1 destroys the window again (null then).
Window* CreateWindowExA(uint32_t exStyle, const char* className, const char* text, uint32_t style, int x, int y,
                        int width, int height, Window* parent, int id, intptr_t instance, intptr_t param);
// What a window does with messages its procedure leaves: WM_SETTEXT stores the text,
// WM_GETTEXT copies it (wParam characters with the terminating zero), others answer 0.
intptr_t DefWindowProcA(Window& window, unsigned message, uintptr_t wParam, intptr_t lParam);
// Whether the window exists and is not destroyed.
bool IsWindow(const Window* window);
Window* GetParent(const Window* window);
// GW_CHILD: the first child not destroyed; GW_HWNDNEXT: the next such sibling.
Window* GetWindow(const Window* window, int which);
// The class name (a dialog "#32770", an item "Static", "Edit", "Button" ... by its
// kind) copied into the buffer of size characters; its length.
int GetClassNameA(const Window* window, char* buffer, int size);
std::string WindowClassNameOf(const Window* window);
long GetWindowLongA(const Window* window, int index);
long SetWindowLongA(Window* window, int index, long value);
bool SetPropA(Window* window, const char* name, void* value);
void* GetPropA(const Window* window, const char* name);
void* RemovePropA(Window* window, const char* name);
// The previous disabled state.
bool EnableWindow(Window* window, bool enable);
bool IsWindowEnabled(const Window* window);
// The previous visibility.
bool ShowWindow(Window* window, int command);
bool IsWindowVisible(const Window* window);
bool SetWindowPos(Window* window, int x, int y, int cx, int cy, uint32_t flags);
bool RedrawWindow(Window* window, const ScreenRect* rect, uint32_t flags);
// SetWindowPos without a z-order change; repaint false adds SWP_NOREDRAW.
bool MoveWindow(Window* window, int x, int y, int width, int height, bool repaint);
ScreenRect GetWindowRect(const Window* window);
ScreenRect GetClientRect(const Window* window);

// A batch of placements applied together by EndDeferWindowPos.
struct DeferredPlacements {
    struct Entry {
        Window* window;
        WindowPlacement placement;
    };
    std::vector<Entry> entries;
};
std::unique_ptr<DeferredPlacements> BeginDeferWindowPos(int count);
// False (and the batch dropped) for a window that is not live.
bool DeferWindowPos(std::unique_ptr<DeferredPlacements>& batch, Window* window, int x, int y, int cx, int cy,
                    uint32_t flags);
bool EndDeferWindowPos(std::unique_ptr<DeferredPlacements> batch);

// The Windows calls on a window that may be absent: null gives null, 0 or nothing.
Window* GetDlgItem(Window* dialog, int id);
intptr_t SendMessage(Window* window, unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);
void DestroyWindow(Window* window);
