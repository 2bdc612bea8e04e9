#pragma once
// In-memory device contexts. Nothing is drawn: a DC keeps what is selected into it (pen,
// brush, bitmap), its DC pen and brush colours, background mode and colour, text alignment
// and current position, and records every line and fill with the pen or brush in force at
// that moment. A DC got for a window adds its record to the window's history when it is
// released, so a test can read what a paint left behind. Safe to use from any thread.

#include <cstdint>
#include <vector>

#include "platform/display.h"
#include "platform/gdi.h"

enum class HDC : uint32_t {};

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
// Text alignment.
constexpr unsigned TA_LEFT = 0;
constexpr unsigned TA_TOP = 0;
constexpr unsigned TA_BASELINE = 24;

enum class GdiOpKind : int { Line = 1, Fill = 2 };

// One drawing operation. A line runs from (x0, y0) to (x1, y1) with the pen's style, width
// and colour; a fill covers the rectangle (x0, y0)-(x1, y1), right and bottom excluded, with
// the brush's colour (style PS_NULL for the null pen or brush: no mark).
struct GdiOp {
    GdiOpKind kind = GdiOpKind::Line;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int style = PS_SOLID;
    int width = 1;
    COLORREF colour = 0;

    bool Marks() const { return style != PS_NULL; }
};

// A DC for the window (any address; null for the screen) until ReleaseDC.
HDC GetDC(const void* window);
// 1 when the DC was got for that window; its record then joins the window's history.
int ReleaseDC(const void* window, HDC dc);
// A memory DC (its reference DC is only checked for life) until DeleteDC.
HDC CreateCompatibleDC(HDC reference);
bool DeleteDC(HDC dc);
// A bitmap of that size for the DC (null for a dead DC).
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

// DIB sections: 32-bit pictures that hold pixels (other bit counts are refused).
constexpr unsigned DIB_RGB_COLORS = 0;
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFOHEADER& header, unsigned usage, void** bits);
// Copies rows start .. start + lines - 1 of a DIB section to or from 32-bit bottom-up memory
// of its width; the number of rows copied (0 for a bitmap without pixels or a dead DC).
int GetDIBits(HDC dc, HBITMAP bitmap, int start, int lines, void* bits, const BITMAPINFOHEADER& header, unsigned usage);
int SetDIBits(HDC dc, HBITMAP bitmap, int start, int lines, const void* bits, const BITMAPINFOHEADER& header,
              unsigned usage);
bool IsLiveDC(HDC dc);

// The object previously selected of the same kind; the zero handle when the DC or the
// object is not live. A new DC holds the black pen, the white brush and no bitmap.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, GdiKind kind);
// The previous colour; CLR_INVALID for a dead DC.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
COLORREF SetDCPenColor(HDC dc, COLORREF colour);
COLORREF SetDCBrushColor(HDC dc, COLORREF colour);
COLORREF GetDCPenColor(HDC dc);
COLORREF GetDCBrushColor(HDC dc);
// The previous mode, colour or alignment; 0 for a dead DC.
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
unsigned SetTextAlign(HDC dc, unsigned align);
unsigned GetTextAlign(HDC dc);

// Moves the current position (the previous one into *previous when given).
bool MoveToEx(HDC dc, int x, int y, ScreenPoint* previous);
// Records a line from the current position with the selected pen, then moves there.
bool LineTo(HDC dc, int x, int y);
// Records a fill of the rectangle with the brush.
bool FillRect(HDC dc, const ScreenRect& rect, HBRUSH brush);

// The operations recorded on a live DC so far; empty for a dead one.
std::vector<GdiOp> GdiDCOps(HDC dc);
void ClearGdiDCOps(HDC dc);
// What the DCs of that window recorded before they were released, oldest first.
std::vector<GdiOp> GdiWindowOps(const void* window);
void ClearGdiWindowOps(const void* window);
// DCs got or made and not yet released or deleted.
size_t GdiLiveDCCount();
