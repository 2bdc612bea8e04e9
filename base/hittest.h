#pragma once
// Plane hit tests for picking drawn lines, rectangle edges, circles and points with the mouse.
// The integer tests use one process-wide pick tolerance T in pixels.

#include "base/vec3.h"
#include "base/xform34.h"

#include <atomic>
#include <cstdint>

// An integer point; packed into 64 bits it holds x in the low and y in the high 32 bits.
struct IntPoint {
    int32_t x = 0;
    int32_t y = 0;
};
static_assert(sizeof(IntPoint) == 8);

// The pick tolerance T that every test reads: PrefHitLineTolerance, the copy of preference
// 363 "Line hit tolerance" that the start-up values (Prefs::DefaultRamCache) write; the
// preference's default until they run. It lives here, below the preferences, so that the
// hit tests read the preference without depending on the store.
constexpr int kDefaultHitTolerance = 4;
extern std::atomic<int32_t> PrefHitLineTolerance;
int HitTolerance();
// Sets PrefHitLineTolerance.
void SetHitTolerance(int pixels);

int32_t AbsInt(int32_t v);
// 1 when xmin <= x <= xmax and ymin <= y <= ymax.
int32_t RectContains(const Box2& rect, const Vec2& p);
// Grows the rectangle by d on every side.
void RectInflate(Box2& rect, double d);
// 1 when p lies in the box x0..x1, y0..y1 widened by T.
int32_t NearBox(IntPoint p, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// 1 when p is near any of the four edges of the rectangle.
int32_t NearRectEdge(IntPoint p, const IntRect& rect);
// 1 when p is nearer than T to the segment a-b (within T of an axis-parallel one).
int32_t NearSegment(IntPoint a, IntPoint b, IntPoint p);
inline int32_t PointNearSegment(IntPoint a, IntPoint b, IntPoint c) { return NearSegment(a, b, c); }
// The squared distance from p to the segment a-b when below T squared, else -1.
double SegmentDist2(const Vec2& a, const Vec2& b, const Vec2& p);
// 1 when p's distance from the centre lies within r - T .. r + T.
int32_t NearCircle(IntPoint p, IntPoint centre, int32_t r);
inline int32_t PointNearCircle(IntPoint p, IntPoint centre, int32_t r) { return NearCircle(p, centre, r); }
// 1 when both coordinate differences are below T.
int32_t NearPoint(IntPoint a, IntPoint b);
