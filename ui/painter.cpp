/*
 * Draws lines, fills and gradients on a device context while remembering which pen and brush
 * colours are in it, so that GDI is called only for what changes. Both Painter constructors end in
 * SetUp, which fetches the stock pen that SetPen then relies on; the destructor gives back what
 * was created or acquired. The gradient fills take each row's colour from one shared function, and
 * FitText shortens a string by measuring candidates on a screen DC.
 */
#include "ui/painter.h"

#include <cmath>

#include "settings/prefs.h"
#include "ui/widget.h"

namespace {

constexpr int kPrefBtnGradient = 439;

int PenStyleCode(PenStyle style) {
    switch (style) {
    case PenStyle::Dotted: return PS_DOT;
    case PenStyle::Dashed: return PS_DASH;
    default: return PS_SOLID;
    }
}

HPEN StockPen(int index) { return HPEN(uint32_t(GetStockObject(index))); }
HBRUSH StockBrush(int index) { return HBRUSH(uint32_t(GetStockObject(index))); }

bool GradientsOn() {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs && prefs->GetInt(kPrefBtnGradient) != 0;
}

// One byte of the row colour: m + t (a - m), to the nearest integer, ties to even.
COLORREF EaseByte(COLORREF a, COLORREF m, double t, int shift) {
    const double av = double((a >> shift) & 0xFF), mv = double((m >> shift) & 0xFF);
    const double v = std::nearbyint(mv + t * (av - mv));
    return COLORREF(int(v) & 0xFF) << shift;
}

}  // namespace

Painter::Painter(Widget& widget) : font_(widget.font) {
    window_ = widget.GetWindow();
    if (widget.paintDC != HDC{}) {
        dc_ = widget.paintDC;
    } else {
        dc_ = GetDC(window_);
        release_ = true;
    }
    SetUp();
}

Painter::Painter(HDC dc) : dc_(dc) { SetUp(); }

Painter::~Painter() {
    if (createdPen_ != HPEN{}) {
        // GDI does not delete a pen that is still selected into a DC, so the stock pen takes its
        // place first.
        if (selectedPen_ == createdPen_) SelectObject(dc_, ToGdiObject(stockDCPen_));
        DeleteObject(createdPen_);
    }
    if (memoryDC_ != HDC{}) DeleteDC(memoryDC_);
    if (release_) ReleaseDC(window_, dc_);
}

void Painter::SetUp() {
    // Without a DC no pen is ever selected here, and the line methods then return at their first
    // test.
    if (dc_ == HDC{}) return;
    stockDCPen_ = StockPen(DC_PEN);
    SetBkMode(dc_, TRANSPARENT);
    SetTextAlign(dc_, TA_LEFT | TA_TOP);
    SetBrush(Color4(0, 0, 0, 1));
    SetPenColour(Color4(1, 1, 1, 1));
}

void Painter::SetPen(const PenSpec& p) {
    if (p.colour.IsSet()) {
        HPEN discard{};
        bool make = true;
        if (p.width == pen_.width && p.style == pen_.style) {
            // A created pen has a fixed colour, so a new colour needs a new pen: dashed red to
            // dashed blue makes one, while thin red to thin blue only recolours the stock pen
            // below.
            if (selectedPen_ != HPEN{} && selectedPen_ == createdPen_ && p.colour != pen_.colour) {
                discard = createdPen_;
                createdPen_ = HPEN{};
            } else if (selectedPen_ != HPEN{}) {
                // After an unset colour the null pen is in the DC: put the pen back, or
                // nothing drawn from here on would leave a mark.
                if (!pen_.colour.IsSet()) SelectObject(dc_, ToGdiObject(selectedPen_));
                if (selectedPen_ == stockDCPen_ && p.colour != pen_.colour) SetDCPenColor(dc_, p.colour.ToColorRef());
                make = false;
            }
        } else {
            discard = createdPen_;
            createdPen_ = HPEN{};
            selectedPen_ = HPEN{};
        }
        if (make) {
            if (p.width != 1 || p.style != PenStyle::Solid) {
                const HPEN pen = CreatePen(PenStyleCode(p.style), p.width, p.colour.ToColorRef());
                SelectObject(dc_, ToGdiObject(pen));
                createdPen_ = selectedPen_ = pen;
            } else {
                SelectObject(dc_, ToGdiObject(stockDCPen_));
                selectedPen_ = stockDCPen_;
                SetDCPenColor(dc_, p.colour.ToColorRef());
            }
        }
        // Deleted only now, when the replacement is in the DC and the old pen is free.
        if (discard != HPEN{}) DeleteObject(discard);
    } else if (pen_.colour.IsSet()) {
        // selectedPen_ keeps naming the earlier pen, so lines are still issued but leave no mark,
        // and the next set colour can put that pen back.
        SelectObject(dc_, GetStockObject(NULL_PEN));
    }
    // Stored for an unset colour too, since the next call reads from it that the null pen is in
    // the DC.
    pen_ = p;
}

void Painter::SetBrush(const Color4& c) {
    if (c.IsSet()) {
        // The brush has to be selected again only after an unset colour put the null brush in the
        // DC; otherwise recolouring is enough.
        if (!brush_.IsSet()) {
            if (dcBrush_ == HBRUSH{}) dcBrush_ = StockBrush(DC_BRUSH);
            SelectObject(dc_, ToGdiObject(dcBrush_));
        }
        SetDCBrushColor(dc_, c.ToColorRef());
    } else if (brush_.IsSet()) {
        SelectObject(dc_, GetStockObject(NULL_BRUSH));
    }
    brush_ = c;
}

void Painter::FillRect(const ScreenRect& rect, const Color4& colour) {
    if (!colour.IsSet()) return;
    // Must come before the fill, because the stock brush takes its colour from the DC.
    SetBrush(colour);
    ::FillRect(dc_, rect, dcBrush_);
}

void Painter::LineXY(int x0, int y0, int x1, int y1) {
    if (selectedPen_ == HPEN{}) return;
    MoveToEx(dc_, x0, y0, nullptr);
    // LineTo leaves out the end point, so a line from x 0 to 10 marks pixels 0 to 9.
    LineTo(dc_, x1, y1);
}

void Painter::Polyline(const ScreenPoint* points, int count) {
    if (selectedPen_ == HPEN{} || !points || count < 2) return;
    MoveToEx(dc_, points[0].x, points[0].y, nullptr);
    for (int i = 1; i < count; ++i) LineTo(dc_, points[i].x, points[i].y);
}

void Painter::SetTransparent(bool on) { SetBkMode(dc_, on ? TRANSPARENT : OPAQUE); }

void Painter::SetBackColour(const Color4& colour) { SetBkColor(dc_, colour.ToColorRef()); }

// The split row g gets m, and the distance from it, squared, is the share of a above or b below.
// With rows 0..100 and split 0.5, g is 50; row 25 has f = 0.5 and t = 0.25, so a byte of 255 in a
// and 0 in m gives 64. A row equal to g skips both divisions, which covers a split of 0 at the top
// row and of 1 at the bottom.
COLORREF GradientRowColour(const ScreenRect& rect, COLORREF a, COLORREF m, COLORREF b, double split, int y) {
    const double g = double(rect.bottom - rect.top) * split + rect.top;
    double t = 0.0;
    COLORREF end = m;
    if (g > y) {
        const double f = (y - g) / (rect.top - g);
        t = f * f;
        end = a;
    } else if (double(y) != g) {
        const double f = (y - g) / (rect.bottom - g);
        t = f * f;
        end = b;
    }
    return EaseByte(end, m, t, 0) | EaseByte(end, m, t, 8) | EaseByte(end, m, t, 16);
}

void FillGradient(Painter& painter, const ScreenRect& rect, COLORREF a, COLORREF m, COLORREF b, double split) {
    if (!GradientsOn()) {
        painter.FillRect(rect, Color4::FromColorRef(m));
        return;
    }
    for (int y = rect.top; y <= rect.bottom; ++y) {
        // Recolours the stock pen for each row instead of making one; the painter is left with the
        // last row's colour as its pen.
        painter.SetPenColour(Color4::FromColorRef(GradientRowColour(rect, a, m, b, split, y)));
        painter.LineXY(rect.left, y, rect.right, y);
    }
}

void FillGradientDC(HDC dc, const ScreenRect& rect, COLORREF a, COLORREF m, COLORREF b, double split) {
    if (!GradientsOn()) {
        const HBRUSH brush = CreateSolidBrush(m);
        FillRect(dc, rect, brush);
        DeleteObject(brush);
        return;
    }
    for (int y = rect.top; y <= rect.bottom; ++y) {
        const HPEN pen = CreatePen(PS_SOLID, 1, GradientRowColour(rect, a, m, b, split, y));
        const HGDIOBJ previous = SelectObject(dc, ToGdiObject(pen));
        MoveToEx(dc, rect.left, y, nullptr);
        LineTo(dc, rect.right, y);
        // The caller's pen goes back before the row's pen is deleted, so the DC ends each row as
        // it began.
        SelectObject(dc, previous);
        DeleteObject(pen);
    }
}

ScreenTextDC::ScreenTextDC() {
    // The application's main window does not exist here, so the DC is the screen's; the font
    // cache makes no fonts, so none is selected.
    dc_ = GetDC(nullptr);
    previousAlign_ = SetTextAlign(dc_, TA_LEFT | TA_TOP);
}

ScreenTextDC::~ScreenTextDC() {
    // The alignment is restored while the DC is still held.
    SetTextAlign(dc_, previousAlign_);
    ReleaseDC(nullptr, dc_);
}

ScreenPoint ScreenTextDC::MeasureText(const std::string&) const { return {}; }

std::string FitText(const std::string& text, const ScreenRect& rect) {
    if (text.empty()) return text;
    ScreenTextDC dc;
    const int width = rect.right - rect.left;
    if (dc.MeasureText(text).x <= width) return text;
    // Tries the longest cut first: "Render" becomes "Rende...", then "Rend...", down to "R...". If
    // none fits, or the text is a single character, the full text is returned.
    for (size_t n = text.size() - 1; n >= 1; --n) {
        std::string candidate = text.substr(0, n) + "...";
        if (dc.MeasureText(candidate).x <= width) return candidate;
    }
    return text;
}
