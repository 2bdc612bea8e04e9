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

// Pen styles.
constexpr int PS_SOLID = 0;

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
// Deletes a live pen or brush; false for the zero handle or one that is not live.
bool DeleteObject(HGDIOBJ object);
inline bool DeleteObject(HPEN pen) { return DeleteObject(ToGdiObject(pen)); }
inline bool DeleteObject(HBRUSH brush) { return DeleteObject(ToGdiObject(brush)); }
inline bool DeleteObject(HBITMAP bitmap) { return DeleteObject(ToGdiObject(bitmap)); }

enum class GdiKind : int { None = 0, Pen = 1, Brush = 2 };

// What a live object was made with; a brush has style and width 0.
struct GdiObjectInfo {
    GdiKind kind = GdiKind::None;
    int style = 0;
    int width = 0;
    COLORREF colour = 0;
};

// The record of a live object; kind None for the zero handle or one that is not live.
GdiObjectInfo GdiQuery(HGDIOBJ object);
inline GdiObjectInfo GdiQuery(HPEN pen) { return GdiQuery(ToGdiObject(pen)); }
inline GdiObjectInfo GdiQuery(HBRUSH brush) { return GdiQuery(ToGdiObject(brush)); }

// The number of pens and brushes made and not yet deleted.
size_t GdiLiveObjectCount();
