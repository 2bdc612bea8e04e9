#pragma once
// In-memory pens and brushes. There is no device to draw on: a pen or brush is a record of
// what it was made with, handed out as a small opaque handle. Handle values are not reissued
// until the 32-bit counter wraps, so a stale handle stays recognisably dead; the live-object
// count and the query let callers and tests see every creation and deletion. Safe to use
// from any thread.

#include <cstddef>
#include <cstdint>

// 24-bit RGB, red in the low byte, green in the middle byte, blue in the high byte.
using COLORREF = uint32_t;

// The 40-byte Windows bitmap info header, laid out as in the file.
struct BITMAPINFOHEADER {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// What GetObjectA tells of a bitmap.
struct BITMAP {
    int32_t bmType = 0;
    int32_t bmWidth = 0;
    int32_t bmHeight = 0;
    int32_t bmWidthBytes = 0;
    uint16_t bmPlanes = 1;
    uint16_t bmBitsPixel = 0;
    void* bmBits = nullptr;
};

// Pen styles.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;

// Handles; the zero value is no object.
enum class HGDIOBJ : uint32_t {};
enum class HPEN : uint32_t {};
enum class HBRUSH : uint32_t {};
enum class HBITMAP : uint32_t {};

constexpr HGDIOBJ ToGdiObject(HPEN pen) { return HGDIOBJ(uint32_t(pen)); }
constexpr HGDIOBJ ToGdiObject(HBRUSH brush) { return HGDIOBJ(uint32_t(brush)); }
constexpr HGDIOBJ ToGdiObject(HBITMAP bitmap) { return HGDIOBJ(uint32_t(bitmap)); }

// A new pen of the given style, width and colour; never the zero handle.
HPEN CreatePen(int style, int width, COLORREF colour);
// A new solid brush of the given colour; never the zero handle.
HBRUSH CreateSolidBrush(COLORREF colour);
// A new bitmap of that size (no pixels); never the zero handle.
HBITMAP CreateBitmapRecord(int width, int height);
// A new 32-bit bitmap of that size holding zeroed pixels (bottom-up rows of 4 bytes a pixel);
// the zero handle for a size without pixels or beyond 2^31 bytes.
HBITMAP CreatePixelBitmap(int width, int height, void** bits);
// The pixels of a live bitmap made with them; null otherwise.
uint8_t* BitmapPixels(HBITMAP bitmap);
// 0 for a bitmap that is not live.
int GetObjectA(HBITMAP bitmap, BITMAP* out);
// Deletes a live pen or brush; false for the zero handle or one that is not live.
bool DeleteObject(HGDIOBJ object);
inline bool DeleteObject(HPEN pen) { return DeleteObject(ToGdiObject(pen)); }
inline bool DeleteObject(HBRUSH brush) { return DeleteObject(ToGdiObject(brush)); }
inline bool DeleteObject(HBITMAP bitmap) { return DeleteObject(ToGdiObject(bitmap)); }

enum class GdiKind : int { None = 0, Pen = 1, Brush = 2, Bitmap = 3 };

// What a live object was made with; a brush has style and width 0.
struct GdiObjectInfo {
    GdiKind kind = GdiKind::None;
    int style = 0;
    int width = 0;
    COLORREF colour = 0;
    int height = 0;  // a bitmap's; its width is width
};

// The record of a live object; kind None for the zero handle or one that is not live.
GdiObjectInfo GdiQuery(HGDIOBJ object);
inline GdiObjectInfo GdiQuery(HPEN pen) { return GdiQuery(ToGdiObject(pen)); }
inline GdiObjectInfo GdiQuery(HBRUSH brush) { return GdiQuery(ToGdiObject(brush)); }

// The number of pens and brushes made and not yet deleted (stock objects not counted).
size_t GdiLiveObjectCount();

// Stock objects: always live, never counted, and deleting one does nothing (true).
constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int DC_BRUSH = 18;
constexpr int DC_PEN = 19;
// The zero handle for an index that names no stock object. DC_PEN and DC_BRUSH report the
// colour 0; what they draw with is the colour set on the device context.
HGDIOBJ GetStockObject(int index);
bool IsStockObject(HGDIOBJ object);
