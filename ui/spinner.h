#pragma once
// The numeric field of the panels: one value kept inside a range (integers for the integer
// and frame kinds), shown as text by kind, reached through its dialog item, telling its dialog
// about user changes with message 1906 (wParam: flags x 65536 + control id, lParam: the
// spinner's window) when no handler is connected to its signals.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/widget.h"

class Spinner : public Widget {
public:
    // Notification flags of message 1906, the same for the spinner and every owner; several
    // may arrive in one notification and are handled in this order.
    static constexpr int kDragBegins = 1;
    static constexpr int kValueChanged = 2;
    static constexpr int kDragEnded = 4;
    static constexpr int kDragCancelled = 8;
    // The key mark was clicked: the owner deletes keys (Ctrl: all, Shift: from this frame on).
    static constexpr int kDeleteKeys = 16;

    // Kinds: 0 real, 1 integer, 2 frame number, 3 coordinate (shown as a real), 4 angle
    // (radians), 5 fraction.
    static constexpr int kReal = 0;
    static constexpr int kInteger = 1;
    static constexpr int kFrame = 2;
    static constexpr int kCoordinate = 3;
    static constexpr int kAngle = 4;
    static constexpr int kFraction = 5;

    // Drag states: idle, and a drag that changed the value (its owner is told at the end).
    static constexpr int kDragIdle = 0;
    static constexpr int kDragChanged = 3;

    // Adopts the dialog item (which then owns the spinner).
    explicit Spinner(Window* existing);
    Spinner(Widget* parent, int flags);

    // The adopting constructor for a dialog item; null for a null item.
    static Spinner* Attach(Window* item);
    // The spinner of the dialog's item (the dialog itself for id -1); null when the item is
    // missing or shows no spinner.
    static Spinner* FromDlgItem(Window* dialog, int item);

    // Kind, range and step, then the value; the default is the value given.
    void Setup(int kind, double minimum, double value, double maximum, double step);
    // Clamps to the range (the minimum wins when it exceeds the maximum), rounds to the
    // nearest integer (halves to even) for the integer and frame kinds, and stores and
    // redraws when the value or the frame-number display offset changed. Sends nothing.
    void SetValue(double value);
    void SetRange(double minimum, double maximum, double step);
    void SetDragRange(double low, double high);
    // Kind 1 also sets the precision to 0.
    void SetKind(int kind);
    void SetPrecision(int digits) { precision_ = digits; }
    double Value() const { return value_; }
    int Kind() const { return kind_; }
    int Precision() const { return precision_; }
    double Minimum() const { return minimum_; }
    double Maximum() const { return maximum_; }
    double DragMinimum() const { return dragMinimum_; }
    double DragMaximum() const { return dragMaximum_; }
    double Step() const { return step_; }
    double DefaultValue() const { return default_; }
    bool ChangedSinceSetup() const { return changedSinceSetup_; }

    // The value as text by kind (locale-free); kept as the spinner's text.
    const std::string& FormatValue();
    const std::string& Text() const { return text_; }
    void SetMarker(bool on);
    // The marker shows a key at the current frame.
    void SetKeyed(bool on) { SetMarker(on); }
    bool Marker() const { return marker_; }
    void SetDimmed(bool on);
    bool Dimmed() const { return dimmed_; }
    void SetEnabledDimmed(bool enabled, bool dimmed);
    // Narrower than 20 pixels (40 on high-DPI displays).
    bool IsNarrow() const;

    // The drag interaction's state.
    void SetDragState(int state) { dragState_ = state; }
    int DragState() const { return dragState_; }
    // 0 at once when idle. Otherwise tells the owner when the drag changed the value (flag 4),
    // ends the capture, redraws, puts the cursor at the centre and shows it: the show count.
    int EndDrag();

    using ValueChangedHandler = std::function<void(double value, uint8_t reason, intptr_t word)>;
    void ConnectValueChanged(ValueChangedHandler handler) { valueChanged_.push_back(std::move(handler)); }
    // Calls every value-changed handler; false when none is connected.
    bool EmitValueChanged(double value, uint8_t reason, intptr_t word);
    static uint64_t DragEndedSignal();
    // Puts the cursor at the centre of the window.
    void CentreCursor();

    // The wParam of a notification, and its two halves.
    static uintptr_t NotifyParam(int flags, int controlId) {
        return (uintptr_t(flags & 0xFFFF) << 16) | uintptr_t(controlId & 0xFFFF);
    }
    static int NotifyFlags(uintptr_t wParam) { return int((wParam >> 16) & 0xFFFF); }
    static int NotifyControl(uintptr_t wParam) { return int(wParam & 0xFFFF); }
    // Sends message 1906 with the flags to the dialog the spinner's window belongs to; its
    // answer (0 without a window).
    intptr_t Notify(int flags);

    WidgetSize GetPreferredSize() override { return {0, 0}; }

private:
    void SetUpSpinner();

    int dragState_ = kDragIdle;
    bool enabledLook_ = true;
    int kind_ = kReal;
    double value_ = 0.0;
    double minimum_ = 0.0;
    double maximum_ = 1e10;
    double step_ = 1.0;
    bool changedSinceSetup_ = false;
    double default_ = 0.0;
    double dragMinimum_ = 0.0;
    double dragMaximum_ = 1e10;
    bool marker_ = false;
    int precision_ = 3;
    bool dimmed_ = false;
    int frameOffsetSeen_ = 0;
    std::string text_;
    std::vector<ValueChangedHandler> valueChanged_;
};

// Shows the spinner's value with the given number of decimal places from now on.
void SetSpinnerDecimals(Spinner& spinner, int decimals);
