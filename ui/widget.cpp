/*
 * Ties each widget object to a window and carries messages, signals, size, capture, redraw and
 * scale between them. Constructors either create a window or adopt one, and both ways end in Bind,
 * which stores the widget as a window property and hands its ownership to the window. Messages go
 * from WidgetWindowProc through the property to Dispatch, then to the added handlers, and to
 * HandleMessage if none takes them. Destruction may start from the widget or from the window, and
 * clearing the property first keeps either side from destroying the other twice. Bind also copies
 * scale and font from the parent widget, so the parent has to be bound before its children.
 */
#include "ui/widget.h"

#include <algorithm>
#include <mutex>
#include <typeinfo>

#include "platform/input.h"
#include "settings/folders.h"
#include "settings/prefs.h"
#include "settings/uicolor.h"
#include "ui/displaydpi.h"
#include "ui/painter.h"

namespace {

// The link from window to widget: Bind sets it, and the destructor or WM_DESTROY clears it.
constexpr const char* kInstanceProperty = "WidgetInstance";
constexpr const char* kWidgetClass = "Widget";
constexpr int kPrefNoMiddle = 21;
constexpr int kPrefFontSize = 100;
constexpr int kPrefFontSize2x = 457;
constexpr int kBackgroundColour = 88;
// The module instance the classes and windows are registered under; any non-null value.
constexpr intptr_t kModuleInstance = 1;

// Distinct objects give distinct signal keys.
const char gDestroyedKey = 0;

// True between a remapped button press and its release; shared by all widgets.
bool gButtonsRemapped = false;

// The fallback applies when there are no preferences at all; otherwise GetInt's answer is used as
// it is.
int PrefOr(int id, int fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : fallback;
}

intptr_t WidgetWindowProc(Window& window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_CREATE) {
        const auto* cs = reinterpret_cast<const CreateStruct*>(lParam);
        if (cs && cs->createParam == 0) {
            // A dialog template's control, or a window made without a widget: adopt it.
            Widget* widget = new Widget(&window, cs->name);
            return widget->Dispatch(message, wParam, lParam);
        }
        // A Widget constructor is still inside CreateWindowExA here, so its window_ is not set
        // yet; it calls Bind after the window is returned.
        return 0;
    }
    Widget* widget = WidgetOfWindow(&window);
    if (!widget) return DefWindowProcA(window, message, wParam, lParam);
    const intptr_t result = widget->Dispatch(message, wParam, lParam);
    if (message == WM_DESTROY) {
        // Removed before the widget is deleted, so that ~Widget no longer finds itself in the
        // property and does not call DestroyWindow again.
        window.RemoveProp(kInstanceProperty);
        // If the window still owns the widget, clearing the content disposes of it; a second
        // delete would free it twice.
        if (window.Content() == widget)
            window.SetContent(nullptr);
        else
            delete widget;
        return 0;
    }
    return result;
}

uint32_t PlaceFlags(bool redraw) { return SWP_NOZORDER | SWP_NOACTIVATE | (redraw ? 0 : SWP_NOREDRAW); }

// Keeps the low 16 bits as a signed number: 70000 becomes 4464 and 40000 becomes -25536.
int Low16(int v) { return int(int16_t(uint16_t(v))); }

}  // namespace

Identifiable::Identifiable() : id_(uint64_t(UniqueTimeStamp())) {}

OffscreenBitmap::OffscreenBitmap(Window* w) : window(w) {
    const HDC windowDC = GetDC(w);
    const ScreenRect client = GetClientRect(w);
    // A client rectangle starts at 0, 0, so right and bottom are its size. The bitmap keeps this
    // size when the window is resized later.
    width = client.right;
    height = client.bottom;
    memoryDC = CreateCompatibleDC(windowDC);
    // Made compatible with the window's DC, because a fresh memory DC holds a monochrome bitmap
    // and would give a monochrome result.
    bitmap = CreateCompatibleBitmap(windowDC, width, height);
    previous = SelectObject(memoryDC, ToGdiObject(bitmap));
    ReleaseDC(w, windowDC);
}

OffscreenBitmap::~OffscreenBitmap() {
    // The old bitmap goes back first, since GDI does not delete a bitmap that is still selected
    // into a DC.
    SelectObject(memoryDC, previous);
    DeleteObject(bitmap);
    DeleteDC(memoryDC);
}

const char* RegisterWidgetClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WindowClass c;
        c.name = kWidgetClass;
        // Without CS_DBLCLKS the windows get no double-click messages.
        c.style = CS_DBLCLKS;
        c.proc = WidgetWindowProc;
        c.cursor = PlatformDefaultCursor();
        // A null brush erases nothing, so the background is left to the widget's own painting.
        c.background = HBRUSH(uint32_t(GetStockObject(NULL_BRUSH)));
        RegisterClassA(c);
    });
    return kWidgetClass;
}

void RegisterWidgetWindowClass(const char* name) {
    // A class that already exists is left alone, so repeated calls with one name are harmless.
    if (!name || FindWindowClass(name)) return;
    WindowClass c;
    c.name = name;
    c.style = CS_DBLCLKS;
    c.proc = WidgetWindowProc;
    c.cursor = PlatformDefaultCursor();
    c.background = HBRUSH(uint32_t(GetStockObject(NULL_BRUSH)));
    RegisterClassA(c);
}

Widget::Widget(const char* className, Widget* parent) { Create(className, nullptr, parent, 0); }

Widget::Widget(const char* className, ParentWindow parent) { Create(className, parent.window, nullptr, 0); }

Widget::Widget(Widget* parent, int flags) { Create(nullptr, nullptr, parent, flags); }

Widget::Widget(ParentWindow parent) { Create(nullptr, parent.window, nullptr, 0); }

Widget::Widget(Window* existing, const char* description) { Adopt(existing, description); }

// A parent widget takes precedence over parentWindow. Child windows are created visible; without a
// parent the window is top-level, starts hidden and needs Show. Both start with zero size.
void Widget::Create(const char* className, Window* parentWindow, Widget* parentWidget, int flags) {
    if (parentWidget) parentWindow = parentWidget->window_;
    uint32_t style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
    if (!parentWindow) {
        // The application's main window would be the owner; this system has none.
        style = WS_CLIPCHILDREN;
        if (!(flags & kNoFrame)) style |= WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
    }
    const uint32_t exStyle = (flags & kToolWindow) ? WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST : 0;
    if (className) properties_["class"] = className;
    parentWindow_ = parentWindow;
    // Passing this as the creation parameter tells WidgetWindowProc not to adopt the window with a
    // second widget.
    window_ = CreateWindowExA(exStyle, className ? className : RegisterWidgetClass(), "", style, 0, 0, 0, 0,
                              parentWindow, 0, kModuleInstance, reinterpret_cast<intptr_t>(this));
    Bind();
}

void Widget::Adopt(Window* existing, const char* description) {
    window_ = existing;
    parentWindow_ = GetParent(existing);
    // Read before Bind, so that a control keeps its dialog id and Bind numbers it only when the id
    // is 0.
    controlId_ = uint32_t(GetWindowLongA(existing, GWL_ID));
    char name[65];
    GetClassNameA(existing, name, sizeof name);
    properties_["class"] = name;
    if (description) properties_["description"] = description;
    Bind();
}

void Widget::Bind() {
    if (!window_) return;
    if (Widget* parent = WidgetOfWindow(parentWindow_)) {
        // These are copies, so later changes to the parent's scale or font do not reach this
        // widget by themselves.
        highDpi_ = parent->highDpi_;
        scale_ = parent->scale_;
        font.face = parent->font.face;
        font.size = parent->font.size;
        font.style = parent->font.style;
        if (controlId_ == 0) {
            controlId_ = parent->nextChildId_++;
            // Top-level windows are left out, because for them this slot is not a child id.
            if (window_->Style() & WS_CHILD) SetWindowLongA(window_, GWL_ID, long(controlId_));
        }
    } else {
        highDpi_ = IsHighDpi(parentWindow_) ? 1 : 0;
        scale_ = highDpi_ ? 2.0f : 1.0f;
        font.size = uint16_t(PrefOr(highDpi_ ? kPrefFontSize2x : kPrefFontSize, highDpi_ ? 26 : 14));
    }
    if ((window_->Style() & WS_CAPTION) == WS_CAPTION) window_->SendMessage(WM_SETICON, ICON_SMALL, 0);
    // Equal scales mean that Rescale changes nothing until SetScale is called.
    previousScale_ = scale_;
    natural_ = WindowSize();
    window_->SetProp(kInstanceProperty, this);
    // From here on the window owns the widget and deletes it when the window is destroyed; ~Widget
    // takes the ownership back if the widget goes first.
    window_->SetContent(std::unique_ptr<WindowContent>(this));
}

Widget::~Widget() {
    // Sent first, while the window and the members can still be used by the receivers.
    Emit(DestroyedSignal());
    if (window_ && IsWindow(window_) && window_->GetProp(kInstanceProperty) == this) {
        // Cleared first, so the window procedure finds no widget to delete a second time.
        window_->SetProp(kInstanceProperty, nullptr);
        // Ownership is given up before DestroyWindow, or the window would delete this widget while
        // its destructor is running.
        if (window_->Content() == this) window_->ReleaseContent();
        DestroyWindow(window_);
    }
}

// The cast needs the property to hold exactly the Widget pointer that Bind stored.
Widget* WidgetOfWindow(const Window* window) { return static_cast<Widget*>(GetPropA(window, kInstanceProperty)); }

Widget* WidgetFromWindow(Window* window) {
    if (Widget* w = WidgetOfWindow(window)) return w;
    // A live window without a widget is adopted, and Bind makes that window the owner of the new
    // widget.
    return IsWindow(window) ? new Widget(window) : nullptr;
}

Widget* CapturedWidget() { return WidgetOfWindow(GetCapture()); }

Widget* FocusedWidget(Window* dialog) { return dialog ? WidgetOfWindow(dialog->Focus()) : nullptr; }

// ---- Messages and signals

intptr_t Widget::Dispatch(unsigned message, uintptr_t wParam, intptr_t lParam) {
    // The text is recorded before the handlers run, so the "description" property follows it even
    // when a handler takes the message. Null text is stored as empty.
    if (message == WM_SETTEXT) {
        const char* text = reinterpret_cast<const char*>(lParam);
        properties_["description"] = text ? text : "";
    }
    auto it = handlers_.find(message);
    if (it != handlers_.end()) {
        // A copy: a handler may add or remove handlers.
        const std::vector<MessageHandler> list = it->second;
        for (const MessageHandler& h : list)
            if (h.callback(wParam, lParam)) return 0;
    }
    return HandleMessage(message, wParam, lParam);
}

Widget::MessageHandler Widget::AddHandler(unsigned message, MessageHandler::Callback callback) {
    MessageHandler h(std::move(callback));
    handlers_[message].push_back(h);
    // The caller keeps this copy for RemoveHandler, which finds the stored one by its Id.
    return h;
}

void Widget::RemoveHandler(unsigned message, const MessageHandler& handler) {
    auto it = handlers_.find(message);
    if (it == handlers_.end()) return;
    auto& list = it->second;
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const MessageHandler& h) { return h.Id() == handler.Id(); }),
        list.end());
    if (list.empty()) handlers_.erase(it);
}

// Uses handlers, the signal callbacks by key, not handlers_, the message callbacks. True means
// that the key has an entry, even if none of its callbacks is set.
bool Widget::Emit(uint64_t key) {
    auto it = handlers.find(key);
    if (it == handlers.end()) return false;
    const auto list = it->second;
    const PresetChange none;
    for (const auto& h : list)
        if (h && h->call) h->call(none);
    return true;
}

// A connected signal takes the notification and the parent is not told. Otherwise the parent gets
// WM_COMMAND with the code in the high word and the control id in the low word: code 2 from
// control 5 gives 0x00020005. The base KeyOfCode answers 0, so a plain widget goes straight to the
// parent.
intptr_t Widget::Notify(int code) {
    const uint64_t key = KeyOfCode(code);
    if (key != 0 && Emit(key)) return 0;
    const uintptr_t wParam = (uintptr_t(code & 0xFFFF) << 16) | uintptr_t(controlId_ & 0xFFFF);
    return SendMessage(parentWindow_, WM_COMMAND, wParam, reinterpret_cast<intptr_t>(window_));
}

uint64_t Widget::SignalKey(void (*function)()) { return uint64_t(reinterpret_cast<uintptr_t>(function)); }

uint64_t Widget::DestroyedSignal() { return uint64_t(reinterpret_cast<uintptr_t>(&gDestroyedKey)); }

uint64_t Widget::KeyOfCode(int) const { return 0; }

const std::string& Widget::GetProperty(const std::string& key) const {
    // Static, so the returned reference stays valid for a missing key.
    static const std::string empty;
    auto it = properties_.find(key);
    return it == properties_.end() ? empty : it->second;
}

intptr_t Widget::HandleMessage(unsigned, uintptr_t, intptr_t) { return 0; }

intptr_t Widget::DefaultProc(unsigned message, uintptr_t wParam, intptr_t lParam) {
    return window_ ? DefWindowProcA(*window_, message, wParam, lParam) : 0;
}

// ---- Geometry

WidgetSize Widget::ClampSize(WidgetSize size) const {
    // An unset size passes through unchanged, so that SetGeometry can still turn it into
    // SWP_NOSIZE.
    if (!size.IsSet()) return size;
    size.width = std::max(size.width, minWidth_);
    size.height = std::max(size.height, minHeight_);
    // The maximum comes last and wins over a larger minimum: width 50 with minimum 100 and maximum
    // 80 gives 80. A maximum of -1 means no limit.
    if (maxWidth_ != -1) size.width = std::min(size.width, maxWidth_);
    if (maxHeight_ != -1) size.height = std::min(size.height, maxHeight_);
    return size;
}

void Widget::SetGeometry(WidgetSize size, WidgetSize position) {
    size = ClampSize(size);
    uint32_t flags = SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE;
    if (!position.IsSet()) flags |= SWP_NOMOVE;
    if (!size.IsSet()) flags |= SWP_NOSIZE;
    // A top-level window's frame adds nothing here, so client and window sizes agree.
    SetWindowPos(window_, position.width, position.height, size.width, size.height, flags);
}

WidgetSize Widget::GetPreferredSize() { return layout_ ? layout_->PreferredSize() : WidgetSize{0, 0}; }

bool Widget::Enable(bool on) { return EnableWindow(window_, on); }

void Widget::Show(bool visible) {
    if (IsVisible() == visible) return;
    // The children are arranged before the window appears, so they are not seen in their old
    // places.
    if (visible && layout_) layout_->Arrange();
    ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
}

Color4 Widget::GetBackground() const {
    return background_.IsSet() ? background_ : Color4::FromColorRef(COLORREF(UIColor(kBackgroundColour)));
}

void Widget::TakeFocus() {
    if (!HasFocus() && window_) window_->SetFocus();
}

bool Widget::HasFocus() const { return window_ && window_->Root().Focus() == window_; }

void Widget::Paint() {
    Painter p(*this);
    p.FillRect(ClientRect(), GetBackground());
}

void Widget::OnEnable(bool on) {
    if (!on && !IsTopLevel()) Redraw();
}

void Widget::SetMinSize(WidgetSize size) {
    minWidth_ = size.width;
    minHeight_ = size.height;
    ApplyMinMax();
}

void Widget::SetMaxSize(WidgetSize size) {
    maxWidth_ = size.width;
    maxHeight_ = size.height;
    ApplyMinMax();
}

void Widget::ApplyMinMax() {
    const ScreenRect c = ClientRect();
    const WidgetSize now{c.right - c.left, c.bottom - c.top};
    const WidgetSize clamped = ClampSize(now);
    if (!(clamped == now)) SetSize(clamped);
}

void Widget::SetFixedSize(WidgetSize size) {
    minWidth_ = maxWidth_ = size.width;
    minHeight_ = maxHeight_ = size.height;
    // Without the thick frame the user cannot resize the window by dragging its border.
    if (window_ && IsTopLevel()) window_->SetStyle((window_->Style() & ~WS_THICKFRAME) | WS_BORDER);
    SetSize(size);
}

// A minimum of 0 means not set, and each direction falls back separately: minimum (120, 0) with
// preferred size (80, 24) gives (120, 24).
WidgetSize Widget::GetEffectiveMinSize() {
    if (minWidth_ != 0 && minHeight_ != 0) return {minWidth_, minHeight_};
    const WidgetSize preferred = GetPreferredSize();
    return {minWidth_ != 0 ? minWidth_ : preferred.width, minHeight_ != 0 ? minHeight_ : preferred.height};
}

WidgetSize Widget::WindowSize() const {
    const ScreenRect r = GetWindowRect(window_);
    return {r.right - r.left, r.bottom - r.top};
}

void Widget::SetWidth(int w) {
    const WidgetSize s = WindowSize();
    if (s.width != w) SetSize({w, s.height});
}

void Widget::SetHeight(int h) {
    const WidgetSize s = WindowSize();
    if (s.height != h) SetSize({s.width, h});
}

void Widget::MoveTo(WidgetSize position) {
    SetWindowPos(window_, position.width, position.height, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
}

bool Widget::IsTopLevel() const { return window_ && !(window_->Style() & WS_CHILD); }

void PlaceWindow(Window* window, WidgetSize position, WidgetSize size, bool redraw) {
    SetWindowPos(window, position.width, position.height, size.width, size.height, PlaceFlags(redraw));
}

void MoveWindowTo(Window* window, WidgetSize position, bool redraw) {
    SetWindowPos(window, position.width, position.height, 0, 0, PlaceFlags(redraw) | SWP_NOSIZE);
}

void ResizeWindow(Window* window, WidgetSize size, bool redraw) {
    SetWindowPos(window, 0, 0, size.width, size.height, PlaceFlags(redraw) | SWP_NOMOVE);
}

// Collects the moves in one batch, so the windows change together in EndDeferWindowPos. Sizes are
// clamped to the widget's limits, and an unset size or position leaves that part as it is.
void PlaceWidgets(const std::vector<WidgetPlacement>& placements) {
    if (placements.empty()) return;
    auto batch = BeginDeferWindowPos(int(placements.size()));
    for (const WidgetPlacement& p : placements) {
        WidgetSize size = p.size;
        uint32_t flags = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
        if (size.IsSet()) {
            size = p.widget->ClampSize(size);
            // A resized window discards its old pixels instead of having them copied to the new
            // place.
            flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS;
        }
        if (!p.position.IsSet()) flags |= SWP_NOMOVE;
        if (!DeferWindowPos(batch, p.widget ? p.widget->GetWindow() : nullptr, p.position.width, p.position.height,
                            size.width, size.height, flags))
            return;  // the batch is dropped
    }
    EndDeferWindowPos(std::move(batch));
}

// The widest window or minimum sets the width for all: 80, 120 and 95 give 120. Setting minimum
// and maximum alike fixes the width, while EqualiseHeights sets only the minimum, so heights can
// still grow.
void EqualiseWidths(const std::vector<Widget*>& widgets) {
    int w = 0;
    for (Widget* widget : widgets)
        w = std::max({w, Low16(widget->WindowSize().width), Low16(widget->GetEffectiveMinSize().width)});
    for (Widget* widget : widgets) {
        widget->SetMinWidth(w);
        widget->SetMaxWidth(w);
    }
}

void EqualiseHeights(const std::vector<Widget*>& widgets) {
    int h = 0;
    for (Widget* widget : widgets)
        h = std::max({h, Low16(widget->WindowSize().height), Low16(widget->GetEffectiveMinSize().height)});
    for (Widget* widget : widgets) widget->SetMinHeight(h);
}

// Only computes the position; the caller moves the window. The monitor is chosen by the window's
// top left corner. On a monitor from 0 to 1920, a window 800 wide gets left = (1920 - 800) / 2 =
// 560.
WidgetSize CentreOnMonitor(const Widget& widget) {
    const ScreenRect r = GetWindowRect(widget.GetWindow());
    const ScreenRect m = MonitorRect(r.left, r.top);
    return {m.left + ((m.right - m.left) - (r.right - r.left)) / 2,
            m.top + ((m.bottom - m.top) - (r.bottom - r.top)) / 2};
}

WidgetSize CentreSizeOnMonitor(WidgetSize size) {
    const ScreenRect m = MonitorRect(0, 0);
    return {m.left + ((m.right - m.left) - size.width) / 2, m.top + ((m.bottom - m.top) - size.height) / 2};
}

// ---- Focus, capture, cursor

bool IsFocusable(const Widget* widget) {
    return widget && widget->IsEnabled() && widget->IsVisible() && (widget->focusMode == 2 || widget->focusMode == 3);
}

void Widget::DropFocus() {
    if (HasFocus()) window_->ClearFocus();
}

void Widget::Capture() {
    if (GetCapture() != window_) SetCapture(window_);
}

void Widget::CaptureWithCursor(int shape) {
    SetCapture(window_);
    if (shape == 1) ShowCursor(false);
    // Remembered so that EndCapture can undo the hiding.
    cursorMode_ = shape;
}

void Widget::EndCapture() {
    // Does nothing when another window holds the capture, so a late call cannot take it away.
    if (!window_ || GetCapture() != window_) return;
    ReleaseCapture();
    // Mode 2 means there is nothing to restore; setting it below makes sure that one hide is
    // matched by one show.
    if (cursorMode_ != 2) {
        CursorOfShape(GetCursorShape());  // no cursor to set here
        if (cursorMode_ == 1) ShowCursor(true);
        cursorMode_ = 2;
    }
}

intptr_t CursorOfShape(int) { return 0; }

int ModifierState() {
    // GetKeyState sets the sign bit while a key is down. The result is 1 for Ctrl, 2 for Shift and
    // 4 for Alt, added together.
    return (GetKeyState(VK_CONTROL) < 0 ? 1 : 0) | (GetKeyState(VK_SHIFT) < 0 ? 2 : 0) |
           (GetKeyState(VK_MENU) < 0 ? 4 : 0);
}

int ModifiersAsMouseKeys(int modifiers) {
    // Alt is dropped, as mouse messages have no key bit for it.
    return ((modifiers & 2) ? MK_SHIFT : 0) | ((modifiers & 1) ? MK_CONTROL : 0);
}

// With Alt held and the preference set, the left button acts as the middle one and the right
// button as the left.
unsigned TranslateMouseButton(unsigned message) {
    if ((ModifierState() & 4) && PrefOr(kPrefNoMiddle, 0) != 0) {
        if (message == WM_LBUTTONDOWN) {
            gButtonsRemapped = true;
            return WM_MBUTTONDOWN;
        }
        if (message == WM_RBUTTONDOWN) {
            gButtonsRemapped = true;
            return WM_LBUTTONDOWN;
        }
    }
    // Tested without Alt, so a press that was remapped gets the matching release even if Alt was
    // let go first.
    if (gButtonsRemapped) {
        if (message == WM_LBUTTONUP) {
            gButtonsRemapped = false;
            return WM_MBUTTONUP;
        }
        if (message == WM_RBUTTONUP) {
            gButtonsRemapped = false;
            return WM_LBUTTONUP;
        }
    }
    return message;
}

// ---- Redraw and text

uint32_t Widget::RedrawFlags() const {
    constexpr uint32_t kNow = RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW;
    if (immediateRedraw) return kNow;
    const Widget* parent = WidgetOfWindow(parentWindow_);
    // Only the direct parent is looked at. Painting waits when that parent is a widget without
    // immediateRedraw; a widget without a parent widget repaints at once.
    if (parent && !parent->immediateRedraw) return RDW_INVALIDATE | RDW_ALLCHILDREN;
    return kNow;
}

void Widget::Redraw() { RedrawWindow(window_, nullptr, RedrawFlags()); }

void Widget::RedrawRect(const ScreenRect& rect) { RedrawWindow(window_, &rect, RedrawFlags()); }

void Widget::RedrawAll() { RedrawWindow(window_, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN); }

void Widget::SendText(const char* text) { SendMessage(window_, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text)); }

void Widget::SetDoubleBuffer(bool on) {
    // Turning it on again keeps the existing bitmap and its size; it has to go off and on to
    // follow a new window size.
    if (on && !offscreen_ && window_)
        offscreen_ = std::make_unique<OffscreenBitmap>(window_);
    else if (!on)
        offscreen_.reset();
}

// ---- Scale

int Widget::Rescale(int v) const {
    // Takes v back from the previous scale to unscaled units, rounds, and applies the present one:
    // 31 at previous scale 2 gives 15.5 + 0.5 = 16, which is then scaled. Equal scales return v
    // untouched, so nothing is lost to rounding. The unscaled value must fit in 16 bits.
    if (previousScale_ == scale_) return v;
    return Scale(int(int16_t(int(v / previousScale_ + 0.5f))));
}

void Widget::SetScale(float s) {
    // Only one earlier scale is kept, so stored sizes must go through Rescale before the next
    // SetScale.
    previousScale_ = scale_;
    scale_ = s;
    // Starts from the preference and not from the present font size, so repeated changes do not
    // pile up rounding.
    font.size = uint16_t(Scale(PrefOr(kPrefFontSize, 14)));
}

std::string WidgetClassName(const Widget& widget) {
    std::string name = widget.GetProperty("class");
    if (name.empty()) {
        char buffer[65];
        GetClassNameA(widget.GetWindow(), buffer, sizeof buffer);
        name = buffer;
    }
    // Windows of the shared "Widget" class are told apart by the C++ type of the object instead.
    if (name != kWidgetClass) return name;
    const std::string full = typeid(widget).name();
    // Type names differ by compiler: "7Spinner" loses its leading digits and "class Spinner" its
    // first word, and both give "Spinner".
    std::string t = full.substr(std::min(full.find_first_not_of("0123456789"), full.size()));
    if (t.rfind("class ", 0) == 0) t = t.substr(6);
    return t.empty() ? full : t;
}

std::string WindowClassName(const Window* window) {
    if (const Widget* w = WidgetOfWindow(window)) return WidgetClassName(*w);
    return WindowClassNameOf(window);
}
