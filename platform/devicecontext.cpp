/*
 * Emulates GDI device contexts as records in one process-wide table: drawing calls append GdiOp
 * entries instead of touching pixels. A handle is a key into that table, so a stale or unknown one
 * finds no record and the call returns its failure value. Window DCs come from GetDC and end in
 * ReleaseDC, which adds their operations to the window's history; memory DCs come from
 * CreateCompatibleDC and end in DeleteDC, which drops them. One mutex guards both the DCs and the
 * window histories. The DIB copies only check that the DC is live and then work on the bitmap's
 * pixels.
 */
#include "platform/devicecontext.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

struct DCRecord {
    const void* window = nullptr;
    bool fromWindow = false;
    HGDIOBJ pen = GetStockObject(BLACK_PEN);
    HGDIOBJ brush = GetStockObject(WHITE_BRUSH);
    HGDIOBJ bitmap{};
    COLORREF dcPen = 0;
    COLORREF dcBrush = 0xFFFFFF;
    int bkMode = OPAQUE;
    COLORREF bkColour = 0xFFFFFF;
    unsigned textAlign = TA_LEFT | TA_TOP;
    ScreenPoint position;
    std::vector<GdiOp> ops;
};

struct DCRegistry {
    std::mutex lock;
    std::unordered_map<uint32_t, DCRecord> live;
    std::map<const void*, std::vector<GdiOp>> windowOps;
    uint32_t last = 0;

    HDC Add(DCRecord record) {
        std::lock_guard<std::mutex> guard(lock);
        // 0 is the null handle and is skipped when the counter wraps, as are numbers still in use:
        // after 0xFFFFFFFF comes 1, if it is free.
        do {
            ++last;
        } while (last == 0 || live.contains(last));
        live.emplace(last, std::move(record));
        return HDC(last);
    }

    // The caller must hold the lock, and the pointer is good only until the record is erased.
    DCRecord* Find(HDC dc) {
        auto it = live.find(uint32_t(dc));
        return it == live.end() ? nullptr : &it->second;
    }
};

DCRegistry& Registry() {
    // Never destroyed: DCs may be released from static destructors at exit.
    static DCRegistry* registry = new DCRegistry;
    return *registry;
}

// Runs fn on the live record under the lock; fallback for a dead DC.
template <class T, class Fn>
T WithDC(HDC dc, T fallback, Fn&& fn) {
    // The mutex is not recursive, so fn must not call anything that takes it again, such as
    // IsLiveDC. The result is built before the guard lets go, so callers get a value and not a
    // reference into the record.
    DCRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    DCRecord* record = r.Find(dc);
    return record ? fn(*record) : fallback;
}

GdiOp PenOp(const DCRecord& dc) {
    GdiOp op;
    const GdiObjectInfo info = GdiQuery(dc.pen);
    // If the selected handle does not report itself as a pen, the line is still recorded, but with
    // the invisible PS_NULL style.
    op.style = info.kind == GdiKind::Pen ? info.style : PS_NULL;
    op.width = info.width;
    op.colour = dc.pen == GetStockObject(DC_PEN) ? dc.dcPen : info.colour;
    return op;
}

}  // namespace

HDC GetDC(const void* window) {
    DCRecord record;
    record.window = window;
    record.fromWindow = true;
    return Registry().Add(std::move(record));
}

int ReleaseDC(const void* window, HDC dc) {
    DCRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    DCRecord* record = r.Find(dc);
    if (!record || !record->fromWindow || record->window != window) return 0;
    std::vector<GdiOp>& history = r.windowOps[window];
    // Copied before the erase, which destroys the record and its operations. With several DCs on
    // one window the history follows the order of release, not of drawing.
    history.insert(history.end(), record->ops.begin(), record->ops.end());
    r.live.erase(uint32_t(dc));
    return 1;
}

HDC CreateCompatibleDC(HDC reference) {
    // A null reference is accepted; a given one is only checked for being live, and none of its
    // state is carried over.
    if (reference != HDC{} && !IsLiveDC(reference)) return HDC{};
    return Registry().Add(DCRecord{});
}

bool DeleteDC(HDC dc) {
    DCRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    DCRecord* record = r.Find(dc);
    // Window DCs are refused here: they have to go through ReleaseDC, or their operations would
    // miss the window's history.
    if (!record || record->fromWindow) return false;
    r.live.erase(uint32_t(dc));
    return true;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    return IsLiveDC(dc) ? CreateBitmapRecord(width, height) : HBITMAP{};
}

bool IsLiveDC(HDC dc) {
    return WithDC(dc, false, [](DCRecord&) { return true; });
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    const GdiObjectInfo info = GdiQuery(object);
    return WithDC(dc, HGDIOBJ{}, [&](DCRecord& d) {
        HGDIOBJ* slot = nullptr;
        switch (info.kind) {
        case GdiKind::Pen: slot = &d.pen; break;
        case GdiKind::Brush: slot = &d.brush; break;
        case GdiKind::Bitmap: slot = &d.bitmap; break;
        // Other kinds leave the DC unchanged. The null returned here is also what the first bitmap
        // selection returns, since that slot starts empty.
        default: return HGDIOBJ{};
        }
        const HGDIOBJ previous = *slot;
        *slot = object;
        return previous;
    });
}

HGDIOBJ GetCurrentObject(HDC dc, GdiKind kind) {
    return WithDC(dc, HGDIOBJ{}, [&](DCRecord& d) {
        switch (kind) {
        case GdiKind::Pen: return d.pen;
        case GdiKind::Brush: return d.brush;
        case GdiKind::Bitmap: return d.bitmap;
        default: return HGDIOBJ{};
        }
    });
}

COLORREF SetDCPenColor(HDC dc, COLORREF colour) {
    // Masking to 24 bits keeps a stored colour from ever equalling CLR_INVALID, the answer for a
    // dead DC.
    return WithDC(dc, CLR_INVALID, [&](DCRecord& d) { return std::exchange(d.dcPen, colour & 0xFFFFFF); });
}

COLORREF SetDCBrushColor(HDC dc, COLORREF colour) {
    return WithDC(dc, CLR_INVALID, [&](DCRecord& d) { return std::exchange(d.dcBrush, colour & 0xFFFFFF); });
}

COLORREF GetDCPenColor(HDC dc) {
    return WithDC(dc, CLR_INVALID, [](DCRecord& d) { return d.dcPen; });
}

COLORREF GetDCBrushColor(HDC dc) {
    return WithDC(dc, CLR_INVALID, [](DCRecord& d) { return d.dcBrush; });
}

int SetBkMode(HDC dc, int mode) {
    return WithDC(dc, 0, [&](DCRecord& d) { return std::exchange(d.bkMode, mode); });
}

int GetBkMode(HDC dc) {
    return WithDC(dc, 0, [](DCRecord& d) { return d.bkMode; });
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
    return WithDC(dc, CLR_INVALID, [&](DCRecord& d) { return std::exchange(d.bkColour, colour & 0xFFFFFF); });
}

unsigned SetTextAlign(HDC dc, unsigned align) {
    return WithDC(dc, 0u, [&](DCRecord& d) { return std::exchange(d.textAlign, align); });
}

unsigned GetTextAlign(HDC dc) {
    return WithDC(dc, 0u, [](DCRecord& d) { return d.textAlign; });
}

bool MoveToEx(HDC dc, int x, int y, ScreenPoint* previous) {
    return WithDC(dc, false, [&](DCRecord& d) {
        if (previous) *previous = d.position;
        d.position = {x, y};
        return true;
    });
}

bool LineTo(HDC dc, int x, int y) {
    return WithDC(dc, false, [&](DCRecord& d) {
        // The line starts at the current position and moves it to its end: MoveToEx to (2, 3),
        // then LineTo (10, 3) and (10, 8) record (2, 3)-(10, 3) and (10, 3)-(10, 8).
        GdiOp op = PenOp(d);
        op.kind = GdiOpKind::Line;
        op.x0 = d.position.x;
        op.y0 = d.position.y;
        op.x1 = x;
        op.y1 = y;
        d.ops.push_back(op);
        d.position = {x, y};
        return true;
    });
}

bool FillRect(HDC dc, const ScreenRect& rect, HBRUSH brush) {
    const GdiObjectInfo info = GdiQuery(brush);
    if (info.kind != GdiKind::Brush) return false;
    return WithDC(dc, false, [&](DCRecord& d) {
        GdiOp op;
        op.kind = GdiOpKind::Fill;
        op.x0 = rect.left;
        op.y0 = rect.top;
        op.x1 = rect.right;
        op.y1 = rect.bottom;
        op.style = info.style;
        op.width = 0;
        // The stock DC_BRUSH is resolved to a colour now, so a later SetDCBrushColor does not
        // alter fills already recorded. The brush selected into the DC plays no part.
        op.colour = ToGdiObject(brush) == GetStockObject(DC_BRUSH) ? d.dcBrush : info.colour;
        d.ops.push_back(op);
        return true;
    });
}

std::vector<GdiOp> GdiDCOps(HDC dc) {
    return WithDC(dc, std::vector<GdiOp>{}, [](DCRecord& d) { return d.ops; });
}

void ClearGdiDCOps(HDC dc) {
    WithDC(dc, 0, [](DCRecord& d) {
        d.ops.clear();
        return 0;
    });
}

std::vector<GdiOp> GdiWindowOps(const void* window) {
    DCRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.windowOps.find(window);
    return it == r.windowOps.end() ? std::vector<GdiOp>{} : it->second;
}

void ClearGdiWindowOps(const void* window) {
    DCRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.windowOps.erase(window);
}

size_t GdiLiveDCCount() {
    DCRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.live.size();
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFOHEADER& header, unsigned, void** bits) {
    // Cleared first so that a refusal on the next line leaves the caller a null pointer, not a
    // stale one.
    if (bits) *bits = nullptr;
    if (!IsLiveDC(dc) || header.biBitCount != 32) return HBITMAP{};
    return CreatePixelBitmap(header.biWidth, header.biHeight, bits);
}

namespace {

// The rows of a copy between a DIB section and memory; 0 when they do not fit.
int CopyRows(HDC dc, HBITMAP bitmap, int start, int lines, const BITMAPINFOHEADER& header, uint8_t*& pixels,
             size_t& offset, size_t& bytes) {
    BITMAP info;
    pixels = BitmapPixels(bitmap);
    if (!IsLiveDC(dc) || !pixels || !GetObjectA(bitmap, &info) || header.biBitCount != 32 ||
        header.biWidth != info.bmWidth)
        return 0;
    // Widened before the negation, because negating the lowest int does not fit in an int.
    const int64_t rows = info.bmHeight < 0 ? -int64_t(info.bmHeight) : info.bmHeight;
    if (start < 0 || lines <= 0 || start >= rows) return 0;
    const int64_t n = std::min<int64_t>(lines, rows - start);
    offset = size_t(start) * size_t(info.bmWidthBytes);
    bytes = size_t(n) * size_t(info.bmWidthBytes);
    return int(n);
}

}  // namespace

int GetDIBits(HDC dc, HBITMAP bitmap, int start, int lines, void* bits, const BITMAPINFOHEADER& header, unsigned) {
    uint8_t* pixels = nullptr;
    size_t offset = 0, bytes = 0;
    const int n = CopyRows(dc, bitmap, start, lines, header, pixels, offset, bytes);
    // Rows keep the bitmap's own stride, so bits needs room for n times bmWidthBytes bytes.
    if (n > 0 && bits) std::memcpy(bits, pixels + offset, bytes);
    return bits ? n : 0;
}

int SetDIBits(HDC dc, HBITMAP bitmap, int start, int lines, const void* bits, const BITMAPINFOHEADER& header,
              unsigned) {
    uint8_t* pixels = nullptr;
    size_t offset = 0, bytes = 0;
    const int n = CopyRows(dc, bitmap, start, lines, header, pixels, offset, bytes);
    if (n > 0 && bits) std::memcpy(pixels + offset, bits, bytes);
    return bits ? n : 0;
}
