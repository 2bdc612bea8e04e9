#include "ui/spinner.h"

#include <algorithm>
#include <cmath>
#include <memory>

Spinner* Spinner::Attach(Window* item) { return item ? new Spinner(item) : nullptr; }

Spinner* Spinner::FromDlgItem(Window* dialog, int item) {
    Window* w = item == -1 ? dialog : GetDlgItem(dialog, item);
    return dynamic_cast<Spinner*>(WidgetOfWindow(w));
}

void Spinner::Setup(int kind, double minimum, double value, double maximum, double step) {
    kind_ = kind;
    SetRange(minimum, maximum, 0);
    step_ = step;
    default_ = value;
    SetValue(value);
}

void Spinner::SetRange(double minimum, double maximum, double step) {
    minimum_ = minimum;
    maximum_ = maximum;
    step_ = step;
    SetValue(value_);
}

void Spinner::SetValue(double v) {
    v = std::max(std::min(v, maximum_), minimum_);
    if (kind_ == kInteger || kind_ == kFrame) v = std::nearbyint(v);
    if (v == value_) return;
    value_ = v;
    Redraw();
}

intptr_t Spinner::Notify(int flags) {
    Window* w = GetWindow();
    if (!w) return 0;
    return w->Root().SendMessage(kMsgSpinnerNotify, NotifyParam(flags, w->Id()), reinterpret_cast<intptr_t>(w));
}
