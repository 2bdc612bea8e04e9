/*
 * Turns projected triangles into horizontal spans and settles them by depth into one part, face
 * and depth per pixel. DrawTriangle and EmitSpan only append to the lists and bounds of producer
 * p, so workers can draw at once without a lock as long as each uses its own p. The pixels change
 * in Resolve, which must wait until drawing has ended and which then empties the lists. Clear
 * resets pixels and bounds but not the lists.
 */
#include "geotrack/fragbuffer.h"

#include <algorithm>
#include <cmath>

#include "base/inlineround.h"
#include "base/parallel/parallelserver.h"
#include "base/parallel/serverchoice.h"
#include "base/sortthree.h"

namespace {

constexpr int kLimit = 32768;  // span records hold 16-bit columns and rows
// Starts minima high and maxima low, so the first span replaces them and a producer that drew
// nothing leaves DirtyRect's union unchanged.
constexpr int kFar = 1 << 30;

// The point of edge a-b at row y, interpolated in double precision.
JeoPoint EdgePointAtRow(const JeoPoint& a, const JeoPoint& b, int y) {
    // The edge must not be horizontal, or this divides by zero. From y 2 to y 6, row 3 gives t =
    // 0.25.
    const double t = (double(y) - a.y) / (double(b.y) - a.y);
    return {float(a.x + (double(b.x) - a.x) * t), float(y), float(a.depth + (double(b.depth) - a.depth) * t)};
}

double DepthAtColumn(const JeoPoint& left, const JeoPoint& right, int x) {
    if (right.x == left.x) return left.depth;
    return left.depth + (double(right.depth) - left.depth) * ((double(x) - left.x) / (double(right.x) - left.x));
}

// Ties go to the smaller x: DrawTriangle relies on it to know the left vertex of a flat top or
// bottom.
bool RowFirst(const JeoPoint& a, const JeoPoint& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }

class ParallelJeoFragRenderTask final : public ParallelTask {
public:
    explicit ParallelJeoFragRenderTask(JeoFragBuffer& b) : buffer(b) {}
    int Run(int start, int count, int) override {
        for (int b = start; b < start + count; ++b) buffer.ResolveBucket(b);
        return 0;
    }

private:
    JeoFragBuffer& buffer;
};

// Rows cleared on the workers, so that a serial fill does not hold up parallel drawing.
class ClearRowsTask final : public ParallelTask {
public:
    ClearRowsTask(JeoFragment* pixels, int width) : pixels(pixels), width(width) {}
    int Run(int start, int count, int) override {
        std::fill_n(pixels + size_t(start) * size_t(width), size_t(count) * size_t(width), JeoFragment{});
        return 0;
    }

private:
    JeoFragment* pixels;
    int width;
};

constexpr int kClearRows = 16;

}  // namespace

// Members initialise in the order the class declares them, as height_ reads width_ and buckets_
// reads producers_. One bad side empties both: 40000 by 100 becomes 0 by 0.
JeoFragBuffer::JeoFragBuffer(int width, int height, ParallelServer* server)
    : server_(server),
      producers_(std::max(server ? server->Workers() : ParallelServer::WorkerCount(), 1)),
      width_(width > 0 && width < kLimit && height > 0 && height < kLimit ? width : 0),
      height_(width_ > 0 ? height : 0),
      buckets_(RowBucketCount(producers_)) {
    pixels_ = std::make_unique<JeoFragment[]>(size_t(width_) * size_t(height_));
    bounds_ = std::make_unique<Bounds[]>(size_t(producers_));
    lists_ = std::make_unique<List[]>(size_t(producers_) * size_t(buckets_));
    Clear();
}

void JeoFragBuffer::Clear() {
    ClearRowsTask task(pixels_.get(), width_);
    RunOn(server_, task, height_, kClearRows);
    for (int p = 0; p < producers_; ++p) bounds_[size_t(p)].rect = {kFar, kFar, -kFar, -kFar};
}

void JeoFragBuffer::EmitSpan(const JeoPoint& left, const JeoPoint& right, int part, int face, int p) {
    if (p < 0 || p >= producers_) return;
    const double rowAt = NearbyIntInline(left.y);
    if (!(rowAt >= 0 && rowAt < height_)) return;
    EmitRowSpan(int(rowAt), left, right, part, face, p);
}

void JeoFragBuffer::EmitRowSpan(int row, const JeoPoint& left, const JeoPoint& right, int part, int face, int p) {
    // Whole columns between the edges, both ends included: 2.3 to 5.7 covers 3, 4 and 5, while 2.3
    // to 2.8 covers none and returns below.
    const double first = std::max(0.0, CeilInline(left.x));
    const double last = std::min(double(width_ - 1), FloorInline(right.x));
    if (!(last >= first)) return;
    const int xs = int(first), xe = int(last);
    const double ds = DepthAtColumn(left, right, xs), de = DepthAtColumn(left, right, xe);
    JeoSpan span;
    if (xs == xe) {
        span.depth = float(std::min(ds, de));
        span.step = 0.0f;
    } else {
        span.depth = float(ds);
        span.step = float((de - ds) / (xe - xs));
    }
    span.part = part;
    span.face = face;
    span.x = int16_t(xs);
    span.row = int16_t(row);
    span.length = uint16_t(xe - xs + 1);
    // With a power-of-two bucket count the mask is a modulo: of 8 buckets, row 13 goes to 5. A row
    // belongs to one bucket, so Resolve's work items write separate pixels.
    lists_[size_t(p) * size_t(buckets_) + size_t(row & (buckets_ - 1))].spans.Append(span);
    JeoRect& b = bounds_[size_t(p)].rect;
    b.minX = std::min(b.minX, xs);
    b.minY = std::min(b.minY, row);
    b.maxX = std::max(b.maxX, xe);
    b.maxY = std::max(b.maxY, row);
}

void JeoFragBuffer::DrawTriangle(const JeoPoint& v0, const JeoPoint& v1, const JeoPoint& v2, int part, int face,
                                 int p) {
    if (p < 0 || p >= producers_) return;
    JeoPoint v[3] = {v0, v1, v2};
    StableSortThree(v, RowFirst);
    const JeoPoint &a = v[0], &b = v[1], &c = v[2];
    if (!(c.y >= 0 && a.y < height_)) return;
    // All three vertices share a row: drawn only on a whole row, as three spans because each edge
    // can have its own depth. The sort keeps left before right.
    if (a.y == c.y) {
        if (a.y == FloorInline(a.y)) {
            EmitSpan(a, b, part, face, p);
            EmitSpan(a, c, part, face, p);
            EmitSpan(b, c, part, face, p);
        }
        return;
    }
    // Rows outside the buffer would be dropped span by span; the rows walked are inside it.
    const int first = int(std::max(CeilInline(a.y), 0.0));
    // The end row is left out, so triangles that meet at a horizontal edge do not both draw it: y
    // from 1.5 to 4 walks rows 2 and 3.
    const double end = std::min(double(c.y), double(height_));
    if (a.y == b.y) {
        for (int i = first; i < end; ++i)
            EmitRowSpan(i, EdgePointAtRow(a, c, i), EdgePointAtRow(b, c, i), part, face, p);
        return;
    }
    if (b.y == c.y) {
        for (int i = first; i < end; ++i)
            EmitRowSpan(i, EdgePointAtRow(a, b, i), EdgePointAtRow(a, c, i), part, face, p);
        return;
    }
    // Where the long edge a-c crosses b's row; b's side of that point decides whether the two
    // short edges bound the spans on the right or the left.
    const double longX = a.x + (double(c.x) - a.x) * ((double(b.y) - a.y) / (double(c.y) - a.y));
    const bool middleRight = double(b.x) > longX;
    for (int i = first; i < end; ++i) {
        const JeoPoint onLong = EdgePointAtRow(a, c, i);
        const JeoPoint onShort = i < b.y ? EdgePointAtRow(a, b, i) : EdgePointAtRow(b, c, i);
        if (middleRight)
            EmitRowSpan(i, onLong, onShort, part, face, p);
        else
            EmitRowSpan(i, onShort, onLong, part, face, p);
    }
}

void JeoFragBuffer::Resolve() {
    ParallelJeoFragRenderTask task(*this);
    RunOn(server_, task, buckets_, 1);
    for (int k = 0, n = producers_ * buckets_; k < n; ++k) lists_[size_t(k)].spans.Reset();
}

void JeoFragBuffer::ResolveBucket(int b) {
    for (int p = 0; p < producers_; ++p) {
        const BlockArray<JeoSpan>& list = Spans(p, b);
        for (int k = 0, n = list.Count(); k < n; ++k) {
            const JeoSpan& s = list[k];
            JeoFragment* out = &Pixel(s.x, s.row);
            float d = s.depth;
            // Only a strictly nearer span wins; an equal depth keeps the fragment already there.
            for (int i = 0; i < s.length; ++i, d += s.step)
                if (d < out[i].depth) out[i] = {s.part, s.face, d};
        }
    }
}

// With nothing drawn since Clear the result is inverted, minima above maxima. Hidden spans count
// too.
JeoRect JeoFragBuffer::DirtyRect() const {
    JeoRect r{kFar, kFar, -kFar, -kFar};
    for (int p = 0; p < producers_; ++p) {
        const JeoRect& b = bounds_[size_t(p)].rect;
        r = {std::min(r.minX, b.minX), std::min(r.minY, b.minY), std::max(r.maxX, b.maxX), std::max(r.maxY, b.maxY)};
    }
    return r;
}
