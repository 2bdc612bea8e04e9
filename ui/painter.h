#pragma once
// The drawing context of widget paint code. It wraps one device context and keeps its pen and
// brush as colours: a thin solid pen is the DC's own colour-settable stock pen, and a GDI pen
// is made only for a width or a dash; an unset colour selects the null pen or brush. Also the
// button gradient fill, the text-fitting rule and the screen DC that measures text.

#include <cstdint>
#include <string>

#include "platform/devicecontext.h"
#include "ui/color4.h"
#include "ui/widgetfont.h"

class Widget;

enum class PenStyle : int { Solid = 0, Dotted = 1, Dashed = 2 };

struct PenSpec {
    Color4 colour;
    uint8_t width = 1;
    PenStyle style = PenStyle::Solid;
};

class Painter {
public:
    // On the widget's paint DC when it has one, else a DC got for its window (released at
    // the end); the widget's font is copied.
    explicit Painter(Widget& widget);
    // On the given DC, which stays the caller's.
    explicit Painter(HDC dc);
    virtual ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    HDC DC() const { return dc_; }
    void SetPen(const PenSpec& pen);
    void SetPenColour(const Color4& colour) { SetPen({colour, 1, PenStyle::Solid}); }
    void SetBrush(const Color4& colour);
    void SetBrushColour(const Color4& colour) { SetBrush(colour); }
    // Nothing for an unset colour; the colour becomes the current brush colour.
    void FillRect(const ScreenRect& rect, const Color4& colour);
    void FillRectXY(int left, int top, int right, int bottom, const Color4& colour) {
        FillRect({left, top, right, bottom}, colour);
    }
    // Only while a pen is selected.
    void Line(ScreenPoint p0, ScreenPoint p1) { LineXY(p0.x, p0.y, p1.x, p1.y); }
    void LineXY(int x0, int y0, int x1, int y1);
    void Polyline(const ScreenPoint* points, int count);
    void SetTransparent(bool on);
    void SetBackColour(const Color4& colour);
    void SetTextMode(int mode) { textMode_ = mode; }

    const PenSpec& Pen() const { return pen_; }
    const Color4& Brush() const { return brush_; }
    const WidgetFont& Font() const { return font_; }

private:
    void SetUp();

    HDC dc_{};
    HDC memoryDC_{};
    HPEN selectedPen_{};
    HPEN stockDCPen_{};
    HPEN createdPen_{};
    HBRUSH dcBrush_{};
    const void* window_ = nullptr;
    bool release_ = false;
    PenSpec pen_;
    Color4 brush_;
    WidgetFont font_;
    int textMode_ = 0;
};

// A vertical three-colour gradient (top a, middle m at the split 0 .. 1, bottom b), drawn row
// by row and easing quadratically into m; a flat fill of m when the preference btn_gradient
// is off.
void FillGradient(Painter& painter, const ScreenRect& rect, COLORREF a, COLORREF m, COLORREF b, double split);
void FillGradientDC(HDC dc, const ScreenRect& rect, COLORREF a, COLORREF m, COLORREF b, double split);
// The colour of row y of that gradient.
COLORREF GradientRowColour(const ScreenRect& rect, COLORREF a, COLORREF m, COLORREF b, double split, int y);

// A DC of the screen with the current widget font selected, for measuring text.
class ScreenTextDC {
public:
    ScreenTextDC();
    ~ScreenTextDC();
    ScreenTextDC(const ScreenTextDC&) = delete;
    ScreenTextDC& operator=(const ScreenTextDC&) = delete;
    // The extent of the text; empty here, as no font exists to measure with.
    ScreenPoint MeasureText(const std::string& text) const;

private:
    HDC dc_{};
    unsigned previousAlign_ = 0;
};

// The text, or its first n characters and "..." for the largest n that fits the width.
std::string FitText(const std::string& text, const ScreenRect& rect);
