#pragma once
// The numeric field of the panels: one value kept inside a range (integers for the integer
// and frame kinds), reached through its dialog item, telling its dialog about user changes
// with message 1906 (wParam: flags x 65536 + control id, lParam: the spinner's window).

#include <cstdint>

#include "ui/widget.h"

class Spinner : public Widget {
public:
    // Notification flags of message 1906; several may arrive in one notification and are
    // handled in this order.
    static constexpr int kDragBegins = 1;
    static constexpr int kValueChanged = 2;
    static constexpr int kDragEnded = 4;
    static constexpr int kDragCancelled = 8;

    // Kinds: 0 real, 1 integer, 2 frame number, 4 angle (radians), 5 fraction.
    static constexpr int kReal = 0;
    static constexpr int kInteger = 1;
    static constexpr int kFrame = 2;
    static constexpr int kAngle = 4;
    static constexpr int kFraction = 5;

    explicit Spinner(Window* window) : Widget(window) {}

    // Makes the dialog item a spinner, which the item then owns; null for a null item.
    static Spinner* Attach(Window* item);
    // The spinner of the dialog's item (the dialog itself for id -1); null when the item is
    // missing or shows no spinner.
    static Spinner* FromDlgItem(Window* dialog, int item);

    // Kind, range and step, then the value; the default is the value given.
    void Setup(int kind, double minimum, double value, double maximum, double step);
    // Clamps to the range (the minimum wins when it exceeds the maximum), rounds to the
    // nearest integer (halves to even) for the integer and frame kinds, and stores and
    // redraws only when the value changes. Sends nothing.
    void SetValue(double value);
    void SetRange(double minimum, double maximum, double step);
    double Value() const { return value_; }
    int Kind() const { return kind_; }
    double Minimum() const { return minimum_; }
    double Maximum() const { return maximum_; }
    double DefaultValue() const { return default_; }

    // The wParam of a notification, and its two halves.
    static uintptr_t NotifyParam(int flags, int controlId) {
        return (uintptr_t(flags & 0xFFFF) << 16) | uintptr_t(controlId & 0xFFFF);
    }
    static int NotifyFlags(uintptr_t wParam) { return int((wParam >> 16) & 0xFFFF); }
    static int NotifyControl(uintptr_t wParam) { return int(wParam & 0xFFFF); }
    // Sends message 1906 with the flags to the dialog the spinner's window belongs to; its
    // answer (0 without a window).
    intptr_t Notify(int flags);

private:
    int kind_ = kReal;
    double value_ = 0.0;
    double minimum_ = 0.0;
    double maximum_ = 1e10;
    double step_ = 1.0;
    double default_ = 0.0;
};
