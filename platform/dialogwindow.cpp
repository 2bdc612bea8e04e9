/*
 * Creates, messages, places and destroys windows that exist purely as objects in memory. The
 * Window methods hold the state, and the free functions mirror the Windows calls, most of them
 * checking IsWindow before touching the object. A dialog belongs to the caller of CreateDialog,
 * while CreateWindowExA gives its window to the parent or to a process-wide list, after the class
 * was registered. Messages run synchronously through Window::SendMessage, into the window's
 * procedure or the built-in answers. Destroy ends a window's working life but leaves the object
 * with its owner, so IsWindow rejects the pointer before the memory goes.
 */
#include "platform/dialogwindow.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "platform/input.h"

namespace {

// Never destroyed: windows may go in static destructors at exit.
std::set<const Window*>& LiveWindows() {
    static auto* live = new std::set<const Window*>;
    return *live;
}

// Owns the windows made without a parent. Entries are added but not removed, so a destroyed
// top-level window stays allocated and pointers to it remain readable.
std::vector<std::unique_ptr<Window>>& TopLevelWindows() {
    static auto* windows = new std::vector<std::unique_ptr<Window>>;
    return *windows;
}

// Map nodes do not move when classes are added, so the pointers FindWindowClass gives out stay
// valid after later registrations.
std::map<std::string, WindowClass>& WindowClasses() {
    static auto* classes = new std::map<std::string, WindowClass>;
    return *classes;
}

// Button and CheckBox share one name, so the class name alone cannot tell them apart; Kind() can.
const char* KindClassName(ControlKind kind) {
    switch (kind) {
    case ControlKind::Dialog: return "#32770";
    case ControlKind::Static: return "Static";
    case ControlKind::Edit: return "Edit";
    case ControlKind::Button:
    case ControlKind::CheckBox: return "Button";
    case ControlKind::ComboBox: return "ComboBox";
    case ControlKind::ListBox: return "ListBox";
    case ControlKind::ScrollBar: return "ScrollBar";
    default: return "Custom";
    }
}

}  // namespace

Window::Window(Window* parent, int id, ControlKind kind, DialogProc proc)
    : parent_(parent), id_(id), kind_(kind), proc_(std::move(proc)), className_(KindClassName(kind)) {
    // A window with a parent keeps the child style set by the member default.
    if (!parent) style_ = WS_POPUP | WS_VISIBLE;
    LiveWindows().insert(this);
}

std::unique_ptr<Window> Window::CreateDialog(DialogProc proc) {
    return std::unique_ptr<Window>(new Window(nullptr, 0, ControlKind::Dialog, std::move(proc)));
}

// Destroy comes first so that the procedure gets WM_DESTROY while the window still counts as live.
// The items freed afterwards were already destroyed by it, so their own Destroy returns at once.
Window::~Window() {
    Destroy();
    LiveWindows().erase(this);
}

void Window::SetContent(std::unique_ptr<WindowContent> content) {
    if (content && content.get() == content_.get()) {
        // Both pointers own the same object here. Letting go of the argument avoids a double
        // delete; a plain move assignment would free the content and keep a dangling pointer to
        // it.
        content.release();
        return;
    }
    content_ = std::move(content);
}

Window* Window::AddControl(int id, const char* className, const char* text, uint32_t style) {
    return CreateWindowExA(0, className, text, style | WS_CHILD, 0, 0, 0, 0, this, id, 0, 0);
}

// The value is a bare pointer that the window neither owns nor frees. Setting a name again
// replaces its value, and a stored null reads back like an absent property.
void Window::SetProp(const char* name, void* value) {
    if (name) props_[name] = value;
}

void* Window::GetProp(const char* name) const {
    if (!name) return nullptr;
    auto it = props_.find(name);
    return it == props_.end() ? nullptr : it->second;
}

void* Window::RemoveProp(const char* name) {
    if (!name) return nullptr;
    auto it = props_.find(name);
    if (it == props_.end()) return nullptr;
    void* value = it->second;
    props_.erase(it);
    return value;
}

// rect_ is in screen pixels, so a child's position is offset by its parent's current corner. With
// the parent at left 100, x 10 and cx 50 give left 110 and right 160.
void Window::SetWindowPos(int x, int y, int cx, int cy, uint32_t flags) {
    placements_.push_back({x, y, cx, cy, flags});
    // The old size is taken before the corner moves, so a move with SWP_NOSIZE carries the right
    // and bottom edges along.
    const int width = Width(), height = Height();
    if (!(flags & SWP_NOMOVE)) {
        const int64_t ox = parent_ ? parent_->rect_.left : 0, oy = parent_ ? parent_->rect_.top : 0;
        rect_.left = int(ox + x);
        rect_.top = int(oy + y);
        rect_.right = int(int64_t(rect_.left) + width);
        rect_.bottom = int(int64_t(rect_.top) + height);
    }
    if (!(flags & SWP_NOSIZE)) {
        rect_.right = int(int64_t(rect_.left) + cx);
        rect_.bottom = int(int64_t(rect_.top) + cy);
    }
}

intptr_t Window::InitDialog(intptr_t param) { return SendMessage(WM_INITDIALOG, 0, param); }

// Items made here have no procedure and get no WM_CREATE; SendMessage answers for them itself.
Window* Window::AddItem(int id, ControlKind kind, const char* text) {
    items_.push_back(std::unique_ptr<Window>(new Window(this, id, kind, nullptr)));
    items_.back()->SetText(text);
    return items_.back().get();
}

// Searches direct children only, not grandchildren. With duplicate ids the earliest created wins,
// and a destroyed child is still found.
Window* Window::Item(int id) const {
    for (const auto& item : items_)
        if (item->id_ == id) return item.get();
    return nullptr;
}

Window& Window::Root() {
    Window* w = this;
    while (w->parent_) w = w->parent_;
    return *w;
}

void Window::ResetContent() {
    entries_.clear();
    selection_ = -1;
}

int Window::AddString(const char* text) {
    entries_.emplace_back(text ? text : "");
    return int(entries_.size()) - 1;
}

// Keeps the selection on the same entry when an earlier one goes: with entry 3 selected, deleting
// entry 1 makes the selection 2.
int Window::DeleteString(int i) {
    if (i < 0 || i >= Count()) return -1;
    entries_.erase(entries_.begin() + i);
    if (selection_ == i)
        selection_ = -1;
    else if (selection_ > i)
        --selection_;
    return Count();
}

int Window::SetCurSel(int index) {
    selection_ = index >= 0 && index < Count() ? index : -1;
    return selection_;
}

std::string Window::EntryText(int i) const { return i >= 0 && i < Count() ? entries_[size_t(i)] : std::string(); }

// Focus is stored at the top of the parent chain, so windows in one tree share a single focus
// pointer.
void Window::SetFocus() {
    if (!destroyed_) Root().focus_ = this;
}

// Only records the answer; the window stays alive and keeps taking messages until Destroy.
void Window::EndDialog(int code) {
    ended_ = true;
    closeCode_ = code;
}

intptr_t Window::SendMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (destroyed_) return 0;
    // Recorded before delivery, so messages the procedure sends in turn appear after the one that
    // caused them.
    received_.push_back({message, wParam, lParam});
    // A window with a procedure gets none of the built-in answers below. Its procedure must call
    // DefWindowProcA itself for text messages to work.
    if (proc_) {
        // The procedure may destroy its window; keep it alive for the call.
        DialogProc proc = proc_;
        return proc(*this, message, wParam, lParam);
    }
    switch (message) {
    case BM_GETCHECK: return check_;
    case BM_SETCHECK: check_ = int(wParam); return 0;
    case CB_RESETCONTENT: ResetContent(); return 0;
    case CB_ADDSTRING: return AddString(reinterpret_cast<const char*>(lParam));
    // The cast through intptr_t lets a wParam of -1 arrive as -1, which clears the selection and
    // answers CB_ERR.
    case CB_SETCURSEL: return SetCurSel(int(intptr_t(wParam))) < 0 ? CB_ERR : selection_;
    case CB_GETCURSEL: return selection_;
    case CB_GETCOUNT: return Count();
    default: return DefWindowProcA(*this, message, wParam, lParam);
    }
}

int Window::CountReceived(unsigned message) const {
    return int(std::count_if(received_.begin(), received_.end(),
                             [message](const WindowMessage& m) { return m.message == message; }));
}

// The message goes to this window, not to the control. Button, CheckBox and Custom kinds use the
// button message. colours is passed by address, so the procedure writes straight into the caller's
// record.
HBRUSH Window::QueryControlColours(Window& control, ControlColours& colours) {
    unsigned message = WM_CTLCOLORBTN;
    switch (control.kind_) {
    case ControlKind::Edit: message = WM_CTLCOLOREDIT; break;
    case ControlKind::ListBox:
    case ControlKind::ComboBox: message = WM_CTLCOLORLISTBOX; break;
    case ControlKind::Dialog: message = WM_CTLCOLORDLG; break;
    case ControlKind::ScrollBar: message = WM_CTLCOLORSCROLLBAR; break;
    case ControlKind::Static: message = WM_CTLCOLORSTATIC; break;
    default: break;
    }
    return HBRUSH(
        uint32_t(SendMessage(message, reinterpret_cast<uintptr_t>(&colours), reinterpret_cast<intptr_t>(&control))));
}

void Window::Destroy() {
    // The procedure still answers messages while it handles WM_DESTROY, but cannot re-enter.
    if (destroyed_ || destroying_) return;
    // Set before the procedure runs, so a DestroyWindow call from inside WM_DESTROY returns at
    // once instead of recursing. destroyed_ stays false until the procedure is done, which lets it
    // still read its items, properties and content.
    destroying_ = true;
    if (proc_) {
        received_.push_back({WM_DESTROY, 0, 0});
        DialogProc proc = proc_;
        proc(*this, WM_DESTROY, 0, 0);
    }
    destroyed_ = true;
    focus_ = nullptr;
    DropCaptureOf(this);
    // Children go after the parent's procedure has run, each getting its own WM_DESTROY if it has
    // a procedure. The objects stay in items_, so iterating here is not disturbed by removals.
    for (auto& item : items_) item->Destroy();
    // The content learns that the window is gone from the missing properties.
    props_.clear();
    content_.reset();
}

Window* GetDlgItem(Window* dialog, int id) { return dialog ? dialog->Item(id) : nullptr; }

intptr_t SendMessage(Window* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    return window ? window->SendMessage(message, wParam, lParam) : 0;
}

void DestroyWindow(Window* window) {
    if (window) window->Destroy();
}

// emplace leaves an existing entry untouched, so registering a taken name fails without changing
// the first class.
bool RegisterClassA(const WindowClass& windowClass) {
    if (windowClass.name.empty()) return false;
    return WindowClasses().emplace(windowClass.name, windowClass).second;
}

const WindowClass* FindWindowClass(const char* name) {
    if (!name) return nullptr;
    auto it = WindowClasses().find(name);
    return it == WindowClasses().end() ? nullptr : &it->second;
}

Window* CreateWindowExA(uint32_t exStyle, const char* className, const char* text, uint32_t style, int x, int y,
                        int width, int height, Window* parent, int id, intptr_t, intptr_t param) {
    const WindowClass* c = FindWindowClass(className);
    // An unknown class or a dead parent is refused before anything is allocated.
    if (!c || (parent && !IsWindow(parent))) return nullptr;
    auto made = std::unique_ptr<Window>(new Window(parent, id, ControlKind::Custom, c->proc));
    Window* w = made.get();
    w->className_ = c->name;
    w->style_ = style;
    w->exStyle_ = exStyle;
    w->SetText(text);
    // The owner takes the window before WM_CREATE is sent, so the procedure can already find it
    // among its parent's children. The rectangle starts empty at the parent's corner and is then
    // shifted by x and y; this first placement is not added to Placements().
    if (parent) {
        w->rect_ = {parent->rect_.left, parent->rect_.top, parent->rect_.left, parent->rect_.top};
        parent->items_.push_back(std::move(made));
    } else {
        TopLevelWindows().push_back(std::move(made));
    }
    w->rect_.left += x;
    w->rect_.top += y;
    w->rect_.right = int(int64_t(w->rect_.left) + width);
    w->rect_.bottom = int(int64_t(w->rect_.top) + height);
    // This record lives on the stack and points into the window's own strings, so the procedure
    // must copy whatever it needs after WM_CREATE.
    CreateStruct cs{param, w->text_.c_str(), w->className_.c_str(), style, exStyle, parent, id};
    if (w->SendMessage(WM_CREATE, 0, reinterpret_cast<intptr_t>(&cs)) == -1) {
        // The refused window is destroyed but still owned by its parent or the top-level list, so
        // it remains among Children() marked as destroyed.
        w->Destroy();
        return nullptr;
    }
    return w;
}

intptr_t DefWindowProcA(Window& window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_SETTEXT: window.SetText(reinterpret_cast<const char*>(lParam)); return 1;
    case WM_GETTEXTLENGTH: return intptr_t(window.Text().size());
    case WM_GETTEXT: {
        char* out = reinterpret_cast<char*>(lParam);
        if (!out || wParam == 0) return 0;
        // One character is reserved for the terminating zero: "Hello" with wParam 4 copies "Hel"
        // and answers 3. A wParam of 0 was turned away above, so the subtraction cannot wrap.
        const size_t n = std::min(window.Text().size(), size_t(wParam) - 1);
        std::memcpy(out, window.Text().data(), n);
        out[n] = 0;
        return intptr_t(n);
    }
    default: return 0;
    }
}

// The order matters: the set is searched by address first, so a pointer to a freed window is not
// dereferenced.
bool IsWindow(const Window* window) { return window && LiveWindows().contains(window) && !window->IsDestroyed(); }

Window* GetParent(const Window* window) { return IsWindow(window) ? window->Parent() : nullptr; }

Window* GetWindow(const Window* window, int which) {
    if (!IsWindow(window)) return nullptr;
    if (which == GW_CHILD) {
        for (const auto& child : window->Children())
            if (!child->IsDestroyed()) return child.get();
        return nullptr;
    }
    // Top-level windows have no sibling list, so asking for their next window gives null.
    if (which != GW_HWNDNEXT || !window->Parent()) return nullptr;
    const auto& siblings = window->Parent()->Children();
    bool after = false;
    for (const auto& sibling : siblings) {
        if (after && !sibling->IsDestroyed()) return sibling.get();
        if (sibling.get() == window) after = true;
    }
    return nullptr;
}

std::string WindowClassNameOf(const Window* window) { return IsWindow(window) ? window->ClassName() : std::string(); }

int GetClassNameA(const Window* window, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // A dead window yields an empty name, so the buffer still gets its terminating zero and the
    // result is 0.
    const std::string name = WindowClassNameOf(window);
    const size_t n = std::min(name.size(), size_t(size) - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
    return int(n);
}

long GetWindowLongA(const Window* window, int index) {
    if (!IsWindow(window)) return 0;
    switch (index) {
    case GWL_ID: return window->Id();
    case GWL_STYLE: return long(window->Style());
    case GWL_EXSTYLE: return long(window->ExStyle());
    default: return 0;
    }
}

long SetWindowLongA(Window* window, int index, long value) {
    if (!IsWindow(window)) return 0;
    const long previous = GetWindowLongA(window, index);
    switch (index) {
    case GWL_ID: window->SetId(int(value)); break;
    case GWL_STYLE: window->SetStyle(uint32_t(value)); break;
    default: break;
    }
    return previous;
}

bool SetPropA(Window* window, const char* name, void* value) {
    if (!IsWindow(window) || !name) return false;
    window->SetProp(name, value);
    return true;
}

void* GetPropA(const Window* window, const char* name) { return IsWindow(window) ? window->GetProp(name) : nullptr; }

void* RemovePropA(Window* window, const char* name) { return IsWindow(window) ? window->RemoveProp(name) : nullptr; }

bool EnableWindow(Window* window, bool enable) {
    if (!IsWindow(window)) return false;
    const bool wasDisabled = !window->IsEnabled();
    window->Enable(enable);
    return wasDisabled;
}

bool IsWindowEnabled(const Window* window) { return IsWindow(window) && window->IsEnabled(); }

// Any command other than SW_HIDE sets the visible bit.
bool ShowWindow(Window* window, int command) {
    if (!IsWindow(window)) return false;
    const bool was = (window->Style() & WS_VISIBLE) != 0;
    window->SetStyle(command == SW_HIDE ? window->Style() & ~WS_VISIBLE : window->Style() | WS_VISIBLE);
    return was;
}

// Looks at the window's own style bit only; a hidden parent does not make its child report hidden.
bool IsWindowVisible(const Window* window) { return IsWindow(window) && (window->Style() & WS_VISIBLE); }

bool SetWindowPos(Window* window, int x, int y, int cx, int cy, uint32_t flags) {
    if (!IsWindow(window)) return false;
    window->SetWindowPos(x, y, cx, cy, flags);
    return true;
}

bool MoveWindow(Window* window, int x, int y, int width, int height, bool repaint) {
    return SetWindowPos(window, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool RedrawWindow(Window* window, const ScreenRect*, uint32_t flags) {
    if (!IsWindow(window)) return false;
    window->Redraw(flags);
    return true;
}

ScreenRect GetWindowRect(const Window* window) { return IsWindow(window) ? window->Rect() : ScreenRect{}; }

// There is no frame, so the client area has the full window size, moved to the origin.
ScreenRect GetClientRect(const Window* window) {
    return IsWindow(window) ? ScreenRect{0, 0, window->Width(), window->Height()} : ScreenRect{};
}

std::unique_ptr<DeferredPlacements> BeginDeferWindowPos(int count) {
    auto batch = std::make_unique<DeferredPlacements>();
    batch->entries.reserve(size_t(std::max(count, 0)));
    return batch;
}

bool DeferWindowPos(std::unique_ptr<DeferredPlacements>& batch, Window* window, int x, int y, int cx, int cy,
                    uint32_t flags) {
    if (!batch) return false;
    if (!IsWindow(window)) {
        // Dropping the batch nulls the caller's pointer, so later DeferWindowPos calls and the
        // final EndDeferWindowPos also return false and none of the placements is applied.
        batch.reset();
        return false;
    }
    batch->entries.push_back({window, {x, y, cx, cy, flags}});
    return true;
}

bool EndDeferWindowPos(std::unique_ptr<DeferredPlacements> batch) {
    if (!batch) return false;
    // Placements apply in the order they were added, so a child queued after its parent is offset
    // from the parent's new corner. A window destroyed since it was queued is skipped, and the
    // result is still true.
    for (const auto& e : batch->entries)
        SetWindowPos(e.window, e.placement.x, e.placement.y, e.placement.cx, e.placement.cy, e.placement.flags);
    return true;
}
