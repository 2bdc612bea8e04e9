#include "platform/dialogwindow.h"

#include <algorithm>
#include <utility>

#include "platform/input.h"

Window::Window(Window* parent, int id, ControlKind kind, DialogProc proc)
    : parent_(parent), id_(id), kind_(kind), proc_(std::move(proc)) {}

std::unique_ptr<Window> Window::CreateDialog(DialogProc proc) {
    return std::unique_ptr<Window>(new Window(nullptr, 0, ControlKind::Dialog, std::move(proc)));
}

Window::~Window() { Destroy(); }

intptr_t Window::InitDialog(intptr_t param) { return SendMessage(WM_INITDIALOG, 0, param); }

Window* Window::AddItem(int id, ControlKind kind, const char* text) {
    items_.push_back(std::unique_ptr<Window>(new Window(this, id, kind, nullptr)));
    items_.back()->SetText(text);
    return items_.back().get();
}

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

int Window::SetCurSel(int index) {
    selection_ = index >= 0 && index < Count() ? index : -1;
    return selection_;
}

std::string Window::EntryText(int i) const { return i >= 0 && i < Count() ? entries_[size_t(i)] : std::string(); }

void Window::SetFocus() {
    if (!destroyed_) Root().focus_ = this;
}

void Window::EndDialog(int code) {
    ended_ = true;
    closeCode_ = code;
}

intptr_t Window::SendMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (destroyed_) return 0;
    received_.push_back({message, wParam, lParam});
    if (proc_) {
        // The procedure may destroy its window; keep it alive for the call.
        DialogProc proc = proc_;
        return proc(*this, message, wParam, lParam);
    }
    switch (message) {
    case WM_SETTEXT: SetText(reinterpret_cast<const char*>(lParam)); return 1;
    case BM_GETCHECK: return check_;
    case BM_SETCHECK: check_ = int(wParam); return 0;
    case CB_RESETCONTENT: ResetContent(); return 0;
    case CB_ADDSTRING: return AddString(reinterpret_cast<const char*>(lParam));
    case CB_SETCURSEL: return SetCurSel(int(intptr_t(wParam))) < 0 ? CB_ERR : selection_;
    case CB_GETCURSEL: return selection_;
    case CB_GETCOUNT: return Count();
    default: return 0;
    }
}

int Window::CountReceived(unsigned message) const {
    return int(std::count_if(received_.begin(), received_.end(),
                             [message](const WindowMessage& m) { return m.message == message; }));
}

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
    destroying_ = true;
    if (proc_) {
        received_.push_back({WM_DESTROY, 0, 0});
        DialogProc proc = proc_;
        proc(*this, WM_DESTROY, 0, 0);
    }
    destroyed_ = true;
    focus_ = nullptr;
    DropCaptureOf(this);
    for (auto& item : items_) item->Destroy();
}

Window* GetDlgItem(Window* dialog, int id) { return dialog ? dialog->Item(id) : nullptr; }

intptr_t SendMessage(Window* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    return window ? window->SendMessage(message, wParam, lParam) : 0;
}

void DestroyWindow(Window* window) {
    if (window) window->Destroy();
}
