#include "platform/gdi.h"

#include <mutex>
#include <unordered_map>

namespace {

struct GdiRegistry {
    std::mutex lock;
    std::unordered_map<uint32_t, GdiObjectInfo> live;
    uint32_t last = 0;

    uint32_t Add(const GdiObjectInfo& info) {
        std::lock_guard<std::mutex> guard(lock);
        // Skip zero and any value still live after the counter wraps.
        do {
            ++last;
        } while (last == 0 || live.contains(last));
        live.emplace(last, info);
        return last;
    }
};

GdiRegistry& Registry() {
    // Never destroyed: objects may be deleted from static destructors at exit.
    static GdiRegistry* registry = new GdiRegistry;
    return *registry;
}

}  // namespace

HPEN CreatePen(int style, int width, COLORREF colour) {
    return HPEN(Registry().Add(GdiObjectInfo{GdiKind::Pen, style, width, colour}));
}

HBRUSH CreateSolidBrush(COLORREF colour) { return HBRUSH(Registry().Add(GdiObjectInfo{GdiKind::Brush, 0, 0, colour})); }

bool DeleteObject(HGDIOBJ object) {
    GdiRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.live.erase(uint32_t(object)) != 0;
}

GdiObjectInfo GdiQuery(HGDIOBJ object) {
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
