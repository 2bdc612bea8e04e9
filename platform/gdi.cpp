/*
 * Keeps pens, brushes and bitmaps as records in one registry, keyed by a 32-bit handle that a
 * counter hands out. Creation adds a record, queries copy it out, and deletion erases it along
 * with any pixel block. Stock objects live in a constant table instead and are recognised by their
 * handle range before the registry is consulted. One non-recursive mutex guards the registry, so
 * functions that call each other must not hold it across the call.
 */
#include "platform/gdi.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Stock handles sit at the top of the handle space, where the counter starts only after
// four billion creations; Add skips them then.
constexpr uint32_t kStockBase = 0xFFFFFF00u;

struct GdiRegistry {
    std::mutex lock;
    std::unordered_map<uint32_t, GdiObjectInfo> live;
    // Only bitmaps from CreatePixelBitmap have an entry here, under the same handle as in live.
    std::unordered_map<uint32_t, std::vector<uint8_t>> pixels;
    uint32_t last = 0;

    uint32_t Add(const GdiObjectInfo& info) {
        std::lock_guard<std::mutex> guard(lock);
        // Skip zero and any value still live after the counter wraps.
        do {
            ++last;
        } while (last == 0 || last >= kStockBase || live.contains(last));
        live.emplace(last, info);
        return last;
    }
};

GdiRegistry& Registry() {
    // Never destroyed: objects may be deleted from static destructors at exit.
    static GdiRegistry* registry = new GdiRegistry;
    return *registry;
}

struct StockRow {
    int index;
    GdiObjectInfo info;
};

constexpr StockRow kStock[] = {
    {WHITE_BRUSH, {GdiKind::Brush, 0, 0, 0xFFFFFF}}, {BLACK_BRUSH, {GdiKind::Brush, 0, 0, 0}},
    {NULL_BRUSH, {GdiKind::Brush, PS_NULL, 0, 0}},   {WHITE_PEN, {GdiKind::Pen, PS_SOLID, 1, 0xFFFFFF}},
    {BLACK_PEN, {GdiKind::Pen, PS_SOLID, 1, 0}},     {NULL_PEN, {GdiKind::Pen, PS_NULL, 1, 0}},
    {DC_BRUSH, {GdiKind::Brush, 0, 0, 0}},           {DC_PEN, {GdiKind::Pen, PS_SOLID, 1, 0}},
};

// A stock handle is the base plus the index: BLACK_BRUSH, index 4, is 0xFFFFFF04. A handle in the
// range whose index is not in the table gives null.
const StockRow* StockOf(uint32_t handle) {
    if (handle < kStockBase) return nullptr;
    for (const StockRow& row : kStock)
        if (kStockBase + uint32_t(row.index) == handle) return &row;
    return nullptr;
}

}  // namespace

HGDIOBJ GetStockObject(int index) {
    for (const StockRow& row : kStock)
        if (row.index == index) return HGDIOBJ(kStockBase + uint32_t(index));
    return HGDIOBJ{};
}

bool IsStockObject(HGDIOBJ object) { return StockOf(uint32_t(object)) != nullptr; }

HPEN CreatePen(int style, int width, COLORREF colour) {
    return HPEN(Registry().Add(GdiObjectInfo{GdiKind::Pen, style, width, colour}));
}

HBITMAP CreateBitmapRecord(int width, int height) {
    return HBITMAP(Registry().Add(GdiObjectInfo{GdiKind::Bitmap, 0, width, 0, height}));
}

HBITMAP CreatePixelBitmap(int width, int height, void** bits) {
    if (bits) *bits = nullptr;
    // Height may be negative, and it is negated in 64 bits because the lowest int has no positive
    // counterpart. A 64 by -32 bitmap needs 8192 bytes; 32768 by 16384 needs 2147483648, one over
    // the limit, and is refused.
    const int64_t bytes = int64_t(width) * (height < 0 ? -int64_t(height) : height) * 4;
    if (width <= 0 || height == 0 || bytes > INT32_MAX) return HBITMAP{};
    GdiRegistry& r = Registry();
    const uint32_t h = r.Add(GdiObjectInfo{GdiKind::Bitmap, 0, width, 0, height});
    // Taken only after Add has returned, since Add locks the same mutex.
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<uint8_t>& block = r.pixels[h];
    block.assign(size_t(bytes), 0);
    // The pointer stays good while other bitmaps come and go, because rehashing the map does not
    // move its elements. It dies when this bitmap is deleted.
    if (bits) *bits = block.data();
    return HBITMAP(h);
}

uint8_t* BitmapPixels(HBITMAP bitmap) {
    GdiRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.pixels.find(uint32_t(bitmap));
    return it == r.pixels.end() ? nullptr : it->second.data();
}

int GetObjectA(HBITMAP bitmap, BITMAP* out) {
    // A dead handle yields kind None and a pen or brush its own kind, so one test rejects them
    // all.
    const GdiObjectInfo info = GdiQuery(ToGdiObject(bitmap));
    if (info.kind != GdiKind::Bitmap || !out) return 0;
    *out = BITMAP{};
    out->bmWidth = info.width;
    out->bmHeight = info.height;
    out->bmBits = BitmapPixels(bitmap);
    // A bitmap without pixels reports its size but 0 bits per pixel, 0 bytes per row and null
    // bits.
    out->bmBitsPixel = out->bmBits ? 32 : 0;
    out->bmWidthBytes = out->bmBits ? 4 * info.width : 0;
    return int(sizeof(BITMAP));
}

HBRUSH CreateSolidBrush(COLORREF colour) { return HBRUSH(Registry().Add(GdiObjectInfo{GdiKind::Brush, 0, 0, colour})); }

bool DeleteObject(HGDIOBJ object) {
    if (IsStockObject(object)) return true;
    GdiRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Does nothing for objects without pixels; both maps are cleared under one lock.
    r.pixels.erase(uint32_t(object));
    return r.live.erase(uint32_t(object)) != 0;
}

GdiObjectInfo GdiQuery(HGDIOBJ object) {
    if (const StockRow* row = StockOf(uint32_t(object))) return row->info;
    GdiRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.live.find(uint32_t(object));
    return it == r.live.end() ? GdiObjectInfo{} : it->second;
}

size_t GdiLiveObjectCount() {
    GdiRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.live.size();
}
