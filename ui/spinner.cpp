/*
 * Holds a number for an input field, keeps it within a range, formats it by kind and tells others
 * about edits and finished drags. Setup puts kind, range and start value in place, and later
 * changes pass through SetValue, which clamps, rounds and redraws. Value handlers are called by
 * EmitValueChanged, not by SetValue, so setting a value from code does not call them. EndDrag
 * closes a drag and reports it by signal, or by window message when Emit answers false.
 */
#include "ui/spinner.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/input.h"
#include "scene/shot.h"

namespace {

// Only its address matters: it serves as a signal number no other object in the process shares.
const char gDragEndedKey = 0;
constexpr double kPi = 3.141592653589793;

}  // namespace

Spinner::Spinner(Window* existing) : Widget(existing) {
    SetUpSpinner();
    // Overrides the 3 set by SetUpSpinner when the window is narrower than 20 pixels, doubled for
    // a flag of 1.
    focusMode = WindowSize().width >= (20 << HighDpiFlag()) ? 3 : 0;
}

Spinner::Spinner(Widget* parent, int flags) : Widget(parent, flags) { SetUpSpinner(); }

void Spinner::SetUpSpinner() {
    focusMode = 3;
    enabledLook_ = IsWindowEnabled(GetWindow());
    frameOffsetSeen_ = CachedFrameNumberOffset();
    hoverTracking = false;
}

Spinner* Spinner::Attach(Window* item) { return item ? new Spinner(item) : nullptr; }

Spinner* Spinner::FromDlgItem(Window* dialog, int item) {
    // Item -1 means that the given window is itself the spinner. A widget of another type yields
    // null.
    Window* w = item == -1 ? dialog : GetDlgItem(dialog, item);
    return dynamic_cast<Spinner*>(WidgetOfWindow(w));
}

void Spinner::Setup(int kind, double minimum, double value, double maximum, double step) {
    // The kind must be set before the value, as SetValue rounds by it. SetRange overwrites the
    // step, so the real one follows.
    SetKind(kind);
    SetRange(minimum, maximum, 0);
    step_ = step;
    default_ = value;
    SetValue(value);
    changedSinceSetup_ = false;
}

void Spinner::SetKind(int kind) {
    kind_ = kind;
    // Switching to another kind later does not bring the old precision back.
    if (kind == kInteger) precision_ = 0;
}

void Spinner::SetRange(double minimum, double maximum, double step) {
    // Resets the drag range as well, so SetDragRange must come after this call.
    minimum_ = dragMinimum_ = minimum;
    maximum_ = dragMaximum_ = maximum;
    step_ = step;
    // Clamps the current value to the new range: 12 becomes 10 under 0 to 10.
    SetValue(value_);
}

void Spinner::SetDragRange(double low, double high) {
    dragMinimum_ = low;
    dragMaximum_ = high;
}

void Spinner::SetValue(double v) {
    // The minimum is applied last and wins if the bounds are crossed.
    v = std::max(std::min(v, maximum_), minimum_);
    if (kind_ == kInteger || kind_ == kFrame) v = std::nearbyint(v);
    const int offset = CachedFrameNumberOffset();
    // A changed frame offset alters the text shown for an unchanged value, so it also needs a
    // redraw.
    if (v == value_ && offset == frameOffsetSeen_) return;
    value_ = v;
    frameOffsetSeen_ = offset;
    Redraw();
}

// The returned reference is to text_, which the next call overwrites.
const std::string& Spinner::FormatValue() {
    char buffer[256];
    std::to_chars_result r{};
    const int digits = std::clamp(precision_, 0, 100);
    switch (kind_) {
    case kFrame: {
        const double whole = std::nearbyint(value_);
        // Limited before the cast, because converting an out-of-range double to an integer is
        // undefined; infinities and NaN count as 0. Frame 100 with offset 1 shows 101.
        const int64_t frame = std::isfinite(whole) ? int64_t(std::clamp(whole, -2147483648.0, 2147483647.0)) : 0;
        r = std::to_chars(buffer, buffer + sizeof buffer, frame + CachedFrameNumberOffset());
        break;
    }
    case kAngle:
        r = std::to_chars(buffer, buffer + sizeof buffer, value_ * 180 / kPi, std::chars_format::fixed, digits);
        break;
    case kFraction:
        r = std::to_chars(buffer, buffer + sizeof buffer, value_ * 100, std::chars_format::fixed, digits);
        break;
    // 1e300 needs 301 digits in fixed form, more than the buffer holds, so its text comes out
    // empty.
    default: r = std::to_chars(buffer, buffer + sizeof buffer, value_, std::chars_format::fixed, digits); break;
    }
    // A value too long for the buffer shows nothing rather than a cut number.
    text_.assign(buffer, r.ec == std::errc() ? r.ptr : buffer);
    return text_;
}

void Spinner::SetMarker(bool on) {
    if (marker_ == on) return;
    marker_ = on;
    Redraw();
}

void Spinner::SetDimmed(bool on) {
    if (dimmed_ == on) return;
    dimmed_ = on;
    Redraw();
    // A narrow or dimmed spinner gets focus mode 0.
    focusMode = !IsNarrow() && !dimmed_ ? 3 : 0;
}

void Spinner::SetEnabledDimmed(bool enabled, bool dimmed) {
    if (IsEnabled() == enabled && dimmed_ == dimmed) return;
    dimmed_ = dimmed;
    Enable(enabled);
}

bool Spinner::IsNarrow() const { return WindowSize().width < (20 << HighDpiFlag()); }

uint64_t Spinner::DragEndedSignal() { return uint64_t(reinterpret_cast<uintptr_t>(&gDragEndedKey)); }

bool Spinner::EmitValueChanged(double value, uint8_t reason, intptr_t word) {
    if (valueChanged_.empty()) return false;
    // Iterates over a copy, so a handler may add or remove handlers; one removed meanwhile is
    // still called this round.
    const auto handlers = valueChanged_;
    for (const auto& h : handlers)
        if (h) h(value, reason, word);
    return true;
}

int Spinner::EndDrag() {
    if (dragState_ == kDragIdle) return 0;
    // A finished drag is "ended" to its owners; "cancelled" would have them undo the edit.
    if (dragState_ == kDragChanged && !Emit(DragEndedSignal()))
        SendMessage(ParentWindowHandle(), kMsgSpinnerNotify, NotifyParam(kDragEnded, int(ControlId())),
                    reinterpret_cast<intptr_t>(GetWindow()));
    // Idle before the capture is released, so an EndDrag nested in the calls below returns 0 at
    // once.
    dragState_ = kDragIdle;
    EndCapture();
    RedrawAll();
    // The cursor is moved before it is shown, so it reappears over the spinner's middle.
    CentreCursor();
    return ShowCursor(true);
}

void Spinner::CentreCursor() {
    const ScreenRect r = GetWindowRect(GetWindow());
    // Widened to 64 bits so that the difference cannot overflow. Edges 100 and 141 give 120.
    SetSystemCursorPos(int(r.left + (int64_t(r.right) - r.left) / 2), int(r.top + (int64_t(r.bottom) - r.top) / 2));
}

intptr_t Spinner::Notify(int flags) {
    Window* w = GetWindow();
    if (!w) return 0;
    // Sent to the root window, whereas EndDrag writes to the parent.
    return w->Root().SendMessage(kMsgSpinnerNotify, NotifyParam(flags, w->Id()), reinterpret_cast<intptr_t>(w));
}

void SetSpinnerDecimals(Spinner& spinner, int decimals) {
    spinner.SetPrecision(decimals);
    // The cached text is formatted again and the value shown anew.
    spinner.FormatValue();
    spinner.Redraw();
}
