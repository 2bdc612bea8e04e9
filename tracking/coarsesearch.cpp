#include "tracking/coarsesearch.h"

#include <algorithm>
#include <cmath>

#include "scene/quascene.h"
#include "shot/views/frameviews.h"
#include "shot/views/samplepatch.h"
#include "tracking/patterncache.h"
#include "tracking/patternsearch.h"

namespace {

// Pixel values far beyond any frame: a request outside them (or not finite) finds nothing,
// checked before any conversion to int.
constexpr double kPixelLimit = 1e7;

bool Usable(double v) { return std::isfinite(v) && std::fabs(v) < kPixelLimit; }

int Round(double v) { return int(std::nearbyint(v)); }

}  // namespace

TrackGeomCache::~TrackGeomCache() { FreeSamplePatch(searchImage); }

bool SearchWindowOf(const TrackSearchRequest& request, int W, int H, int n, double patternScale, SearchWindow& out) {
    if (W < 1 || H < 1 || n < 1 || W > int(kPixelLimit / n) || H > int(kPixelLimit / n)) return false;
    const double hx = request.size.x * 0.5 * W * n * patternScale, hy = request.size.y * 0.5 * H * n * patternScale;
    const double sx = request.searchSize.x * 0.5 * W * n, sy = request.searchSize.y * 0.5 * H * n;
    // Frame pixel px is magnified pixel n px, here and back in NormalisedOfMagnified, where the
    // sampler puts it. Converting with the magnified width n (W - 1) + 1 in place of W would
    // shift positions by up to (n - 1) / 2n frame pixels at the edges (0.375 for n = 4).
    const double cx = ((request.predicted.x + 1) * 0.5 * W - 0.5) * n;
    const double cy = ((request.predicted.y + 1) * 0.5 * H - 0.5) * n;
    const double rx = ((request.refPos.x + 1) * 0.5 * W - 0.5) * n, ry = ((request.refPos.y + 1) * 0.5 * H - 0.5) * n;
    for (double v : {hx, hy, sx, sy, cx, cy, rx, ry, cx + hx + sx, cy + hy + sy, cx - hx - sx, cy - hy - sy})
        if (!Usable(v)) return false;
    if (hx < 0 || hy < 0) return false;
    const int bx = Round(hx), by = Round(hy);
    W = n * (W - 1) + 1, H = n * (H - 1) + 1;
    SearchWindow w;
    w.pw = 2 * bx + 1, w.ph = 2 * by + 1;
    w.x0 = std::max(0, Round(cx - bx - sx)), w.x1 = std::min(W - 1, Round(cx + bx + sx));
    w.y0 = std::max(0, Round(cy - by - sy)), w.y1 = std::min(H - 1, Round(cy + by + sy));
    if (w.x1 - w.x0 < w.pw || w.y1 - w.y0 < w.ph) return false;
    w.left = Round(rx - hx), w.top = Round(ry - hy);
    if (w.left < 0 || w.left + w.pw >= W || w.top < 0 || w.top + w.ph >= H) return false;
    w.rx = rx, w.ry = ry;
    out = w;
    return true;
}

Vec2 NormalisedOfMagnified(double X, double Y, int W, int H, int n) {
    return Vec2{(X / n + 0.5) * 2 / W - 1, (Y / n + 0.5) * 2 / H - 1};
}

int CoarseSearchRgb(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom) {
    const int W = request.width, H = request.height;
    if (W < 1 || H < 1) return 0;
    SearchWindow w;
    if (!SearchWindowOf(request, W, H, 1, 1.0, w)) return 0;
    const int pw = w.pw, ph = w.ph, x0 = w.x0, y0 = w.y0, x1 = w.x1, y1 = w.y1, left = w.left, top = w.top;
    const double rx = w.rx, ry = w.ry;

    TrackerPatternCacheRec* rec = PatternCacheOf(scene, request.tracker);
    RectBgr8* pattern = CoarsePatternFor(scene, rec, request.slot, request.shot, request.refFrame,
                                         ImgRect{left, top, left + pw, top + ph}, request.channel);
    // Without the engine's record the pattern is the caller's to free.
    const bool ownPattern = !rec || request.slot < 0 || request.slot >= TrackerPatternCacheRec::kSlots;
    if (!pattern) return 0;
    const ImgRect window{x0, y0, x1, y1};
    RectBgr8* search =
        ExtractChannelRgb24(GetFrameRGB24(scene, request.shot, request.frame, &window, nullptr), request.channel);
    Vec2 offset;
    double merit = 0.0;
    const int result = search ? SadSearchRgb24(*search, *pattern, offset, merit) : 0;
    FreeRectBgr8(search);
    if (ownPattern) FreeRectBgr8(pattern);
    if (result == 0) return 0;
    position.Set((x0 + (rx - left) + offset.x + 0.5) * 2 / W - 1, (y0 + (ry - top) + offset.y + 0.5) * 2 / H - 1);
    fom = merit;
    return result;
}
