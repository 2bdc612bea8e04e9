/*
 * Tests whether a point lies close enough to a drawn shape to count as picked. The tests read one
 * shared atomic tolerance T, except for the plain rectangle helpers. Segment tests reject by a
 * widened bounding box first, then compare squared distances, which avoids square roots.
 */
#include "base/hittest.h"

#include <algorithm>
#include <atomic>

namespace {

// Coordinates are widened to 64 bits so that x - T and x1 + T never overflow.
int32_t InBox(int64_t x, int64_t y, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t t) {
    return x0 - t <= x && x <= x1 + t && y0 - t <= y && y <= y1 + t ? 1 : 0;
}

// Squared distance from p to the segment a + t (b - a), t clamped to 0..1; the segment has length.
double ClampedDist2(double ax, double ay, double bx, double by, double px, double py) {
    const double dx = bx - ax, dy = by - ay;
    // Divides by the squared length, so callers handle coinciding ends before calling.
    double t = (dy * (py - ay) + dx * (px - ax)) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    const double ey = py - ay - t * dy, ex = px - ax - t * dx;
    return ey * ey + ex * ex;
}

// Squared distance of two points (the program's Dist2 is the plain distance).
double SquaredDistance(const Vec2& p, const Vec2& q) {
    const double dx = p.x - q.x, dy = p.y - q.y;
    return dx * dx + dy * dy;
}

}  // namespace

std::atomic<int32_t> PrefHitLineTolerance{kDefaultHitTolerance};

// Relaxed order is enough, as no other data is published through this value.
int HitTolerance() { return PrefHitLineTolerance.load(std::memory_order_relaxed); }
void SetHitTolerance(int pixels) { PrefHitLineTolerance.store(pixels, std::memory_order_relaxed); }

// Negating as unsigned avoids signed overflow; INT32_MIN comes back unchanged.
int32_t AbsInt(int32_t v) { return v < 0 ? int32_t(0u - uint32_t(v)) : v; }

int32_t RectContains(const Box2& rect, const Vec2& p) {
    return rect.minX <= p.x && p.x <= rect.maxX && rect.minY <= p.y && p.y <= rect.maxY ? 1 : 0;
}

void RectInflate(Box2& rect, double d) {
    rect.minX -= d;
    rect.minY -= d;
    rect.maxX += d;
    rect.maxY += d;
}

int32_t NearBox(IntPoint p, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return InBox(p.x, p.y, x0, y0, x1, y1, HitTolerance());
}

int32_t NearRectEdge(IntPoint p, const IntRect& r) {
    // Each edge is a box of zero thickness, so a point deeper inside than T misses. NearBox needs
    // x0 <= x1 and y0 <= y1.
    return NearBox(p, r.x0, r.y1, r.x1, r.y1) || NearBox(p, r.x0, r.y0, r.x0, r.y1) ||
                   NearBox(p, r.x1, r.y0, r.x1, r.y1) || NearBox(p, r.x0, r.y0, r.x1, r.y0)
               ? 1
               : 0;
}

int32_t NearSegment(IntPoint a, IntPoint b, IntPoint p) {
    const int32_t minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
    const int32_t minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
    if (a.x == b.x || a.y == b.y) return NearBox(p, minX, minY, maxX, maxY);
    const int t = HitTolerance();
    if (!InBox(p.x, p.y, minX, minY, maxX, maxY, t)) return 0;
    // Strict, unlike the axis-parallel case. With T = 4, a = (0,0), b = (6,8) and p = (7,1), the
    // box test passes but the squared distance 25 is not below 16.
    return double(t) * t > ClampedDist2(a.x, a.y, b.x, b.y, p.x, p.y) ? 1 : 0;
}

// A result of 0 is a hit on the segment itself, so test for negative, not for zero.
double SegmentDist2(const Vec2& a, const Vec2& b, const Vec2& p) {
    const double t = HitTolerance();
    const double t2 = t * t;
    if (a.x == b.x && a.y == b.y) {
        const double d2 = SquaredDistance(p, a);
        return t2 > d2 ? d2 : -1.0;
    }
    if (p.x < std::min(a.x, b.x) - t || p.x > std::max(a.x, b.x) + t || p.y < std::min(a.y, b.y) - t ||
        p.y > std::max(a.y, b.y) + t)
        return -1.0;
    const double d2 = ClampedDist2(a.x, a.y, b.x, b.y, p.x, p.y);
    return d2 < t2 ? d2 : -1.0;
}

int32_t NearCircle(IntPoint p, IntPoint centre, int32_t r) {
    const double t = HitTolerance();
    const double dx = double(p.x) - centre.x, dy = double(p.y) - centre.y;
    const double d2 = dx * dx + dy * dy;
    const double inner = r - t, outer = r + t;
    // For r = 10 and T = 4 the squared distance must lie in 36..196, ends included.
    return inner * inner <= d2 && d2 <= outer * outer ? 1 : 0;
}

int32_t NearPoint(IntPoint a, IntPoint b) {
    const int64_t t = HitTolerance();
    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    // Strict on both axes: with T = 4 a difference of 3 hits and 4 misses, and T = 0 matches
    // nothing.
    return (dx < 0 ? -dx : dx) < t && (dy < 0 ? -dy : dy) < t ? 1 : 0;
}
