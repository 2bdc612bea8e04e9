#pragma once
// The least of the interface toolkit's widget: the dialog window it is shown in, its flags,
// and the record of its redraws, which is all a redraw amounts to without a screen.

#include <cstdint>

#include "platform/devicecontext.h"
#include "platform/dialogwindow.h"
#include "ui/widgetfont.h"

class Widget : public WindowContent {
public:
    explicit Widget(Window* window) : window_(window) {}

    Window* GetWindow() const { return window_; }
    // The widget a window shows; null when it shows none or the window is null.
    static Widget* FromWindow(Window* window);

    // Redraws the widget's window with the widget's flags: counted, the flags kept.
    void Redraw();
    int RedrawCount() const { return redraws_; }
    uint32_t LastRedrawFlags() const { return lastRedrawFlags_; }

    uint32_t flags = 0;
    // The DC while the widget paints; a painter on the widget uses it.
    HDC paintDC{};
    WidgetFont font;

private:
    Window* window_;
    int redraws_ = 0;
    uint32_t lastRedrawFlags_ = 0;
};
