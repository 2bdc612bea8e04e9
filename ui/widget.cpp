#include "ui/widget.h"

Widget* Widget::FromWindow(Window* window) { return window ? dynamic_cast<Widget*>(window->Content()) : nullptr; }

void Widget::Redraw() {
    ++redraws_;
    lastRedrawFlags_ = flags;
}
