/*
 * Implements a button that can be a plain push button, a latching toggle, a multi-state button or
 * a drop-down, along with its menu and its image sets. Window messages and mouse or key events
 * change a few state fields, a redraw follows, and the owner hears of the result through Notify. A
 * drop-down button and its menu point at each other, and whichever is destroyed first clears the
 * other's pointer. An image set owns its bitmaps and the buttons only borrow them, so a set has to
 * outlive the buttons it was applied to.
 */
#include "ui/pushbutton.h"

#include <algorithm>
#include <cstring>

#include "image/bmpimage.h"
#include "platform/input.h"
#include "platform/sleep.h"
#include "settings/prefs.h"
#include "settings/uicolor.h"

namespace {

constexpr const char* kButtonClass = "Butt";
constexpr int kDialogButtonItem = 2201;
constexpr int kPrefMacDrop = 105;
constexpr int kImageDefaultId = 27;
constexpr int kEnterKey = 13;

// Distinct objects give distinct signal keys: clicked, second, third and double-clicked.
const char gClickedKey = 0, gSecondKey = 0, gThirdKey = 0, gDoubleClickedKey = 0;

// The process-wide wheel remainder of the fly-out menus.
int gWheelRemainder = 0;

// Evaluated as an argument of the Widget constructor, so the window class is registered before the
// base creates a window of it.
const char* ButtonClass() {
    RegisterWidgetWindowClass(kButtonClass);
    return kButtonClass;
}

// The key is the object's address; the value stored in the char plays no part.
uint64_t KeyOf(const char& key) { return uint64_t(reinterpret_cast<uintptr_t>(&key)); }

int PrefOr(int id, int fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : fallback;
}

Color4 Interface(int index) { return Color4::FromColorRef(COLORREF(UIColor(index))); }

}  // namespace

PushButton::PushButton(ParentWindow parent) : Widget(ButtonClass(), parent) { SetUpButton(); }

PushButton::PushButton(Widget* parent) : Widget(ButtonClass(), parent) { SetUpButton(); }

PushButton::PushButton(const char* label, Widget* parent) : Widget(ButtonClass(), parent) {
    SetUpButton();
    label_ = label ? label : "";
}

// Without a window the label and the description are empty strings.
PushButton::PushButton(Window* existing, const char* description) : Widget(existing, description) {
    SetUpButton();
    label_ = existing ? existing->Text() : "";
    SetProperty("description", label_);
}

void PushButton::SetUpButton() { colour_ = Interface(234); }

PushButton::~PushButton() {
    if (menu_) {
        // The menu's window goes, and with it the menu.
        FlyoutMenu* menu = menu_;
        // Both pointers are cleared before the window is destroyed, so the menu's destructor finds
        // no owner and does not write into this half-destroyed button.
        menu_ = nullptr;
        menu->owner_ = nullptr;
        DestroyWindow(menu->GetWindow());
    }
}

PushButton* PushButtonOfWindow(const Window* window) { return dynamic_cast<PushButton*>(WidgetOfWindow(window)); }

PushButton* PushButtonOfDialog(Window* dialog) { return PushButtonOfWindow(GetDlgItem(dialog, kDialogButtonItem)); }

uint64_t PushButton::ClickedSignal() { return KeyOf(gClickedKey); }

uint64_t PushButton::KeyOfCode(int code) const {
    switch (code) {
    case 0: return KeyOf(gClickedKey);
    case 1: return KeyOf(gSecondKey);
    case 2: return KeyOf(gThirdKey);
    case BN_DOUBLECLICKED: return KeyOf(gDoubleClickedKey);
    default: return 0;
    }
}

// Inverse of KeyOfCode, found by trying the four codes; -1 means the key is none of this class's
// signals. A code added to KeyOfCode must be added to this list too.
int64_t PushButton::SignalOf(const void* key) {
    for (int code : {0, 1, 2, int(BN_DOUBLECLICKED)})
        if (KeyOfCode(code) == uint64_t(reinterpret_cast<uintptr_t>(key))) return code;
    return -1;
}

void PushButton::SetLabel(const std::string& text) {
    label_ = text;
    SetProperty("description", text);
}

// Null counts as an empty label. SetLabel itself does not repaint, so the redraw is done here, and
// an unchanged text causes no flicker.
void PushButton::SetLabelIfChanged(const char* text) {
    const std::string t = text ? text : "";
    if (t == label_) return;
    SetLabel(t);
    Redraw();
}

// The value is three-way: negative is unset (see IsUnset), 0 is off and positive is on (see
// StateIndex).
void PushButton::SetLatched(int on) {
    if (latched_ == on) return;
    latched_ = on;
    Redraw();
}

void PushButton::SetToggle(bool on) {
    if (toggle_ == on) return;
    toggle_ = on;
    Redraw();
}

void PushButton::SetSelected(int item) {
    if (selected_ == item) return;
    selected_ = item;
    Redraw();
}

// Compares with the window's real state, not with enabledLook_, so a call that matches the window
// leaves enabledLook_ as it was.
void PushButton::SetEnabledLook(bool on) {
    if (on == IsEnabled()) return;
    enabledLook_ = on;
    EnableWindow(GetWindow(), on);
    Redraw();
}

// Does the work of SetLatched and SetEnabledLook with at most one redraw.
void PushButton::SetLatchedEnabled(int latched, bool enabled) {
    bool changed = false;
    if (latched_ != latched) {
        latched_ = latched;
        changed = true;
    }
    if (enabled != IsEnabled()) {
        enabledLook_ = enabled;
        EnableWindow(GetWindow(), enabled);
        changed = true;
    }
    if (changed) Redraw();
}

// Replaces the whole item, so a text it had is lost. An index outside the list is ignored, and
// only the selected item calls for a repaint.
void PushButton::SetItemId(int index, int id) {
    if (index < 0 || index >= int(items_.size())) return;
    items_[size_t(index)] = {"", id};
    if (index == selected_) Redraw();
}

void PushButton::SelectItem(int index) {
    if (index == selected_) return;
    selected_ = index;
    // The selection is already stored when the owner is told, so a handler that asks for
    // Selected() or CurrentId() gets the new item.
    Notify(BN_CLICKED);
    Redraw();
}

// With items the selection decides, without them the latched state; ClearSelection sets the same
// field to -1.
bool PushButton::IsUnset() const { return items_.empty() ? latched_ < 0 : selected_ < 0; }

void PushButton::ClearSelection() {
    if (items_.empty())
        latched_ = -1;
    else
        selected_ = -1;
    Redraw();
}

void PushButton::Click() {
    // Wraps round at the end: with 3 items, 2 goes to 0. An unset selection of -1 also goes to 0.
    if (!items_.empty()) selected_ = selected_ + 1 >= int(items_.size()) ? 0 : selected_ + 1;
    // An unset state of -1 becomes 0, that is off, because any nonzero value negates to 0.
    if (toggle_) latched_ = !latched_;
    pressed_ = true;
    Redraw();
    // Blocks the calling thread so that the pressed look can be seen. The owner is notified only
    // after the button is released again and its new state is in place.
    Sleep(100);
    pressed_ = false;
    Redraw();
    Notify(BN_CLICKED);
}

FlyoutMenu* PushButton::OpenMenu() {
    if (items_.empty()) return nullptr;
    // At most one menu exists per button. It is never deleted through this pointer: destroying its
    // window deletes it, and its destructor resets menu_ so that the next call makes a new one.
    if (!menu_) menu_ = new FlyoutMenu(*this);
    return menu_;
}

int PushButton::CurrentId() const {
    if (items_.empty()) return defaultId_;
    // A selection outside the list, such as -1, falls back to the first item. An item added by
    // text alone has id -1 and so yields defaultId_.
    const size_t i = selected_ >= 0 && selected_ < int(items_.size()) ? size_t(selected_) : 0;
    return items_[i].id < 0 ? defaultId_ : items_[i].id;
}

// Pressed wins over latched and latched over hovered, but a state without an index of its own is
// passed over. 65535 means that no state supplies an index.
int PushButton::StateIndex() const {
    if (pressed_ && pressedIndex_ >= 0) return pressedIndex_;
    if (latched_ > 0 && latchedIndex_ >= 0) return latchedIndex_;
    if (hover && hotIndex_ >= 0) return hotIndex_;
    return 65535;
}

// Stores borrowed pointers. The hot and pressed images and the three state indices keep their
// earlier values, since only SetImageSetFull writes them.
void PushButton::SetImageSet(DibBitmap* normal, DibBitmap* inactive, DibBitmap* fifth, int width, int height) {
    normal_ = normal;
    inactive_ = inactive;
    fifth_ = fifth;
    imageWidth_ = width;
    imageHeight_ = height;
    defaultId_ = kImageDefaultId;
    options_[3] = 0;
    colour_ = Color4();
}

void PushButton::SetImageSetFull(DibBitmap* normal, DibBitmap* hot, DibBitmap* pressed, DibBitmap* inactive, int width,
                                 int height, int latchedIndex, int pressedIndex, int hotIndex) {
    normal_ = normal;
    hot_ = hot;
    pressedImage_ = pressed;
    inactive_ = inactive;
    imageWidth_ = width;
    imageHeight_ = height;
    latchedIndex_ = latchedIndex;
    pressedIndex_ = pressedIndex;
    hotIndex_ = hotIndex;
    defaultId_ = kImageDefaultId;
    options_[3] = 0;
    options_[4] = 1;
    colour_ = Color4();
}

void PushButton::SetBackground(const Color4& colour) {
    colour_ = colour;
    // Giving a button a background also makes it a toggle, so later clicks flip latched_.
    toggle_ = true;
}

intptr_t PushButton::HandleMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_SETTEXT: SetLabelIfChanged(reinterpret_cast<const char*>(lParam)); return 0;
    case WM_GETTEXT: {
        char* out = reinterpret_cast<char*>(lParam);
        // A size of 0 must not reach the subtraction below, which would wrap to a huge count. With
        // a size of 5 at most 4 bytes are copied, leaving room for the terminator.
        if (out && wParam > 0) {
            const size_t n = std::min(label_.size(), size_t(wParam) - 1);
            std::memcpy(out, label_.data(), n);
            out[n] = 0;
        }
        return intptr_t(label_.size());
    }
    case WM_GETTEXTLENGTH: return intptr_t(label_.size());
    case WM_GETDLGCODE: {
        intptr_t code = DLGC_BUTTON;
        if (GetWindow() && (GetWindow()->Style() & BS_DEFPUSHBUTTON)) code |= DLGC_DEFPUSHBUTTON;
        // Claims the key only when the dialog asks about Enter, so that Enter reaches OnKeyDown
        // while Tab and the arrows still navigate the dialog.
        if (wParam == uintptr_t(kEnterKey)) code |= DLGC_WANTALLKEYS;
        return code;
    }
    case BM_CLICK: Click(); return 0;
    // Losing the capture in the middle of a press abandons it: the button comes up and no click is
    // sent.
    case WM_CAPTURECHANGED:
        if (tracking_) {
            tracking_ = 0;
            pressed_ = false;
            options_[0] = 0;
            Redraw();
        }
        return 0;
    default: return Widget::HandleMessage(message, wParam, lParam);
    }
}

// While a press is tracked, the button looks pressed only with the pointer over it. The right and
// bottom edges count as outside.
void PushButton::OnMouseMove(WidgetEvent& e) {
    if (!tracking_) return;
    const ScreenRect c = ClientRect();
    const bool inside = e.point.x >= c.left && e.point.x < c.right && e.point.y >= c.top && e.point.y < c.bottom;
    if (inside != pressed_) {
        pressed_ = inside;
        Redraw();
    }
    e.handled = true;
}

void PushButton::OnDoubleClick(WidgetEvent& e) {
    if (e.code == 1 && !tracking_) Notify(BN_DOUBLECLICKED);
}

void PushButton::OnKeyDown(WidgetEvent& e) {
    if (e.code != kEnterKey) return;
    Click();
    e.handled = true;
}

void PushButton::OnEnable(bool on) {
    if (!on) enabledLook_ = IsEnabled();
    Widget::OnEnable(on);
}

Color4 PushButton::GetFaceColour() const {
    if (!IsEnabled()) return Interface(75);
    return Interface(GetWindow() && (GetWindow()->Style() & BS_DEFPUSHBUTTON) ? 283 : 74);
}

Color4 PushButton::GetTextColour() const { return Interface(IsEnabled() ? 356 : 235); }

// The inactive image comes first, then pressed, then hovered, and a state without an image falls
// through to the next test. A cleared selection (-1) also shows the inactive image if there is
// one.
DibBitmap* PushButton::GetImage() const {
    if (!enabledLook_ && inactive_) return inactive_;
    if (pressed_ && pressedImage_) return pressedImage_;
    if (hover && hot_) return hot_;
    if (selected_ >= 0) return normal_;
    return inactive_ ? inactive_ : normal_;
}

// ---- The fly-out menu

WidgetSize MenuSize(const PushButton& owner) {
    // The margin is 5 pixels, or 10 when the flag is 1. With a client width of 100 and three items
    // on a button 20 high, the menu is 110 by 70.
    const int margin = 5 << owner.HighDpiFlag();
    const ScreenRect c = owner.ClientRect();
    return {2 * margin + (c.right - c.left), 2 * margin + int(owner.Items().size()) * owner.WindowSize().height};
}

WidgetSize MenuPosition(const PushButton& owner) {
    const int margin = 5 << owner.HighDpiFlag();
    const ScreenRect r = GetWindowRect(owner.GetWindow());
    const ScreenRect c = owner.ClientRect();
    // Puts the selected row exactly over the button. With margin 5, height 20 and item 2 selected,
    // dy is -45; the row starts 5 + 40 below the menu's top, which is the button's own top.
    // Without preferences this placement is used.
    const int dy =
        PrefOr(kPrefMacDrop, 1) != 0 ? -margin - owner.WindowSize().height * owner.Selected() : (c.bottom - c.top) + 1;
    return {r.left - margin, r.top + dy};
}

FlyoutMenu::FlyoutMenu(PushButton& owner, WidgetSize size, WidgetSize position)
    : Widget(nullptr, kNoFrame),
      owner_(&owner),
      hot_(owner.Selected()),
      margin_(uint16_t(5 << HighDpiFlag())),
      itemHeight_(owner.WindowSize().height) {
    // The capture brings clicks outside the menu here too, which is how OnMouseDown can close it.
    // The geometry is set before the window is shown, so it never appears elsewhere first.
    Capture();
    TakeFocus();
    SetGeometry(size, position);
    Show(true);
}

FlyoutMenu::FlyoutMenu(PushButton& owner) : FlyoutMenu(owner, MenuSize(owner), MenuPosition(owner)) {}

FlyoutMenu::~FlyoutMenu() {
    EndCapture();
    DropFocus();
    // owner_ is null when the button is being destroyed and has already let go of this menu.
    if (owner_ && owner_->menu_ == this) owner_->menu_ = nullptr;
}

int FlyoutMenu::ItemAt(ScreenPoint p) const {
    const ScreenRect c = ClientRect();
    if (p.x < c.left || p.x >= c.right || p.y < c.top || p.y >= c.bottom || itemHeight_ <= 0 || !owner_) return -1;
    const int count = int(owner_->Items().size());
    // The clamp gives the margins to the nearest row. With margin 5, three rows of 20 and y = 68,
    // 63 / 20 is 3, which becomes row 2. The test above also keeps a zero height out of the
    // division.
    return std::clamp((p.y - margin_) / itemHeight_, 0, std::max(count - 1, 0));
}

void FlyoutMenu::OnMouseMove(WidgetEvent& e) {
    const int item = ItemAt(e.point);
    if (item >= 0 && item != hot_) {
        hot_ = item;
        Redraw();
    }
}

// A press inside only moves the highlight; the choice is made on release. A press outside
// dismisses the menu without a selection.
void FlyoutMenu::OnMouseDown(WidgetEvent& e) {
    if (e.code != 1) return;
    e.handled = true;
    const int item = ItemAt(e.point);
    if (item < 0) {
        DestroyWindow(GetWindow());  // deletes this menu
        return;
    }
    if (item != hot_) {
        hot_ = item;
        Redraw();
    }
}

void FlyoutMenu::OnMouseUp(WidgetEvent& e) {
    if (e.code != 1) return;
    e.handled = true;
    const int item = ItemAt(e.point);
    // A release outside leaves the menu open, so it can be opened with one click and used with the
    // next.
    if (item < 0 || !owner_) return;
    // Hidden first, so the menu is out of sight while the owner handles the notification sent by
    // SelectItem.
    Show(false);
    owner_->SelectItem(item);
    DestroyWindow(GetWindow());  // deletes this menu
}

void FlyoutMenu::OnMouseWheel(WidgetEvent& e) {
    // Small wheel steps add up to whole notches of 120. Three steps of 50 give 0, 0 and then 1
    // notch with 30 left over; a positive notch moves the highlight one row up. It stops at either
    // end and selects nothing.
    gWheelRemainder += e.code;
    const int notches = gWheelRemainder / 120;
    gWheelRemainder %= 120;
    const int count = owner_ ? int(owner_->Items().size()) : 0;
    hot_ = std::clamp(hot_ - notches, 0, std::max(count - 1, 0));
    Redraw();
    e.handled = true;
}

// ---- Image sets

ButtonImageSet::ButtonImageSet(DibBitmap* n, DibBitmap* i, DibBitmap* f)
    : normal(n), hot(nullptr), pressed(nullptr), inactive(i), fifth(f) {
    // The size is read once, here; without a normal image it stays 0 by 0.
    if (normal) {
        width = normal->Width();
        height = normal->Height();
    }
}

ButtonImageSet::ButtonImageSet(DibBitmap* n, DibBitmap* h, DibBitmap* p, DibBitmap* i, int latched, int pressedIdx,
                               int hotIdx)
    : normal(n),
      hot(h),
      pressed(p),
      inactive(i),
      fifth(nullptr),
      latchedIndex(latched),
      pressedIndex(pressedIdx),
      hotIndex(hotIdx) {
    if (normal) {
        width = normal->Width();
        height = normal->Height();
    }
}

// The set owns all five images, so each must come from new and must not be passed in twice. Null
// entries are fine.
ButtonImageSet::~ButtonImageSet() {
    for (DibBitmap* image : {normal, hot, pressed, inactive, fifth}) delete image;
}

void ButtonImageSet::ApplyTo(PushButton& button) const {
    if (hot || pressed || latchedIndex >= 0 || pressedIndex >= 0 || hotIndex >= 0)
        button.SetImageSetFull(normal, hot, pressed, inactive, width, height, latchedIndex, pressedIndex, hotIndex);
    else
        button.SetImageSet(normal, inactive, fifth, width, height);
}

const ButtonImageSet& ApplicationButtonImages() {
    // Built on first use and kept until the program exits, so buttons may hold on to the image
    // pointers.
    static const ButtonImageSet images(new DibBitmap(), new DibBitmap(), nullptr);
    return images;
}

void ButtonImageSet::LoadImages(const uint8_t* const data[4], const size_t sizes[4]) {
    // The order here fixes which entry of data and sizes belongs to which image. An entry is
    // skipped if either its data or its image is null.
    DibBitmap* images[4] = {normal, hot, pressed, inactive};
    for (int i = 0; i < 4; ++i)
        if (data[i] && images[i]) images[i]->LoadSecondary(data[i], sizes[i]);
}
