/*
 * Turns triangles, lines and points into horizontal spans and later applies them to a colour frame
 * and a depth buffer. The Draw calls reduce their shapes to EmitSpan, which clips and files each
 * span in a list chosen by producer and row. Since a producer writes just its own bounds and
 * lists, producers may draw at the same time without locks. Resolve then walks the lists by row
 * bucket, does the depth tests and empties them. Clear, Resize, Resolve and DirtyRect touch what
 * the producers share, so they belong between drawing phases.
 */
#include "ui/softrenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <new>

#include "base/inlineround.h"
#include "base/parallel/parallelserver.h"
#include "base/sortthree.h"
#include "numerics/arraykernels.h"
#include "platform/dialogwindow.h"
#include "scene/quai.h"

namespace {

constexpr int kLimit = 32768;  // span records hold 16-bit columns and rows
// An empty rectangle starts at +kFar for its minima and -kFar for its maxima, so the first span
// replaces all four.
constexpr int kFar = 1 << 30;
constexpr float kEmptyDepth = 1e20f;

// 1 / n for the short lengths and heights, which are the common ones.
const std::array<double, 256>& Reciprocals() {
    // Entry 0 stays 0, so Div by zero answers 0 instead of infinity.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 1; i < 256; ++i) t[size_t(i)] = 1.0 / i;
        return t;
    }();
    return table;
}

// n must not be negative: it would pass the test and index outside the table.
double Div(double value, int n) { return n < 256 ? value * Reciprocals()[size_t(n)] : value / n; }

int RoundEven(double v) { return int(NearbyIntInline(v)); }

// One triangle edge walked by an offset from its first vertex.
struct Edge {
    // Columns and depths are computed from the offset, not summed row by row, so a walk that
    // starts at a clipped row hits the same values as a full one. From x 10 to 13 over 4 rows the
    // step is 0.75: offset 1 gives column 11, offset 3 gives 12.
    int x0;
    double depth0;
    double xStep;
    double depthStep;
    Edge(const SoftVertex& from, const SoftVertex& to, int height)
        : x0(from.x),
          depth0(from.depth),
          xStep(Div(double(to.x - from.x), height)),
          depthStep(Div(double(to.depth) - double(from.depth), height)) {}
    int X(int i) const { return x0 + RoundEven(xStep * i); }
    double Depth(int i) const { return depth0 + depthStep * i; }
};

// Rows row0 + dir * i for i in first .. last, each a span from the left edge to the right.
void WalkRows(SoftRenderer& r, int row0, int dir, int first, int last, const Edge& left, const Edge& right,
              uint32_t colour, int flags, int p) {
    for (int i = first; i <= last; ++i)
        r.EmitSpan(left.X(i), right.X(i), row0 + dir * i, left.Depth(i), right.Depth(i), colour, flags, p);
}

// Ties in y go by x, and DrawTriangle relies on this to know which end of a flat edge is the left
// one.
bool RowFirst(const SoftVertex& a, const SoftVertex& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }

class ParallelFragRenderTask final : public ParallelTask {
public:
    explicit ParallelFragRenderTask(SoftRenderer& r) : renderer(r) {}
    int Run(int start, int count, int) override {
        for (int b = start; b < start + count; ++b) renderer.ResolveBucket(b);
        return 0;
    }

private:
    SoftRenderer& renderer;
};

// Rows cleared on the workers, so that a serial fill does not hold up parallel drawing.
class ClearRowsTask final : public ParallelTask {
public:
    ClearRowsTask(SoftRenderer& r, int width, int depthWidth, float* depth)
        : renderer(r), width(width), depthWidth(depthWidth), depth(depth) {}
    int Run(int start, int count, int) override {
        // Row 0 is the base pointer itself, so it is null exactly when there is no frame to clear.
        if (renderer.PixelRow(0))
            for (int y = start; y < start + count; ++y) std::fill_n(renderer.PixelRow(y), width, 0u);
        // Clears the padding columns too, in one run. Even the largest usable size, 32768 by 32767
        // floats, fits the 32-bit count.
        FVecFill(depth + int64_t(start) * depthWidth, kEmptyDepth, int32_t(int64_t(count) * depthWidth));
        return 0;
    }

private:
    SoftRenderer& renderer;
    int width;
    int depthWidth;
    float* depth;
};

constexpr int kClearRows = 16;

// The application's renderer with the frame it draws into.
struct WindowRendererOwner final : QuaI::OwnedObject {
    std::unique_ptr<uint32_t[]> frame;
    std::unique_ptr<SoftRenderer> renderer;
};

}  // namespace

// buckets_ is computed from producers_, which works because the class declares producers_ first.
SoftRenderer::SoftRenderer(uint32_t* frame, int width, int height, int stride, ParallelServer* server)
    : server_(server),
      producers_(std::max(server ? server->Workers() : ParallelServer::WorkerCount(), 1)),
      buckets_(RowBucketCount(producers_)) {
    // Builds the table before any drawing, so that the workers' first Div finds it ready.
    Reciprocals();
    bounds_ = std::make_unique<Bounds[]>(size_t(producers_));
    lists_ = std::make_unique<List[]>(size_t(producers_) * size_t(buckets_));
    for (int p = 0; p < producers_; ++p) bounds_[size_t(p)].rect = {kFar, kFar, -kFar, -kFar};
    // Bind comes first: AllocateDepth sizes the buffer from the height and padded width it sets.
    Bind(frame, width, height, stride);
    AllocateDepth();
}

SoftRenderer::~SoftRenderer() { std::free(depth_); }

void SoftRenderer::Bind(uint32_t* frame, int width, int height, int stride) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    stride_ = stride;
    frame_ = frame;
    // A frame the span records cannot address records nothing.
    usable_ = width_ > 0 && height_ > 0 && width_ < kLimit && height_ < kLimit;
    // Points at the last row in memory, which is the top row on screen; PixelRow steps back from
    // it. With height 3 and stride 4, row 0 is at frame + 8 and row 2 at frame + 0.
    bottomRow_ = frame && usable_ ? frame + int64_t(height_ - 1) * stride : nullptr;
    // Depth rows are padded to a multiple of 8, so width 10 takes 16 floats. An unusable size gets
    // width 0 and thus no depth buffer.
    depthWidth_ = usable_ ? (width_ + 7) & ~7 : 0;
}

void SoftRenderer::AllocateDepth() {
    std::free(depth_);
    // Cleared at once, so that a failed allocation below leaves no freed pointer for the
    // destructor.
    depth_ = nullptr;
    depthCapacity_ = int64_t(depthWidth_) * height_;
    if (depthCapacity_ == 0) return;
    // aligned_alloc wants a size that is a multiple of the alignment: 24 floats are 96 bytes,
    // rounded up to 128.
    const size_t bytes = (size_t(depthCapacity_) * sizeof(float) + 63) & ~size_t(63);
    depth_ = static_cast<float*>(std::aligned_alloc(64, bytes));
    if (!depth_) {
        // With capacity 0 the test in Resize holds for any size, so the next Resize allocates
        // again.
        depthCapacity_ = 0;
        throw std::bad_alloc();
    }
    FVecFill(depth_, kEmptyDepth, int32_t(depthCapacity_));
}

void SoftRenderer::Resize(uint32_t* frame, int width, int height, int stride) {
    Bind(frame, width, height, stride);
    // Compares areas, not shapes: after 640 by 480, a 480 by 600 frame (288000 against 307200)
    // keeps the buffer. Old depths then lie under a new row width, so Clear must come before
    // drawing. Spans recorded earlier keep their old coordinates and should be resolved before
    // resizing.
    if (int64_t(height_) * depthWidth_ >= depthCapacity_) AllocateDepth();
}

void SoftRenderer::Clear() {
    if (usable_) {
        ClearRowsTask task(*this, width_, depthWidth_, depth_);
        if (server_)
            server_->Execute(task, 0, height_, kClearRows);
        else
            ParallelServer::Run(task, 0, height_, kClearRows);
    }
    // Forgets the touched area but not the recorded spans, which stay until Resolve.
    for (int p = 0; p < producers_; ++p) bounds_[size_t(p)].rect = {kFar, kFar, -kFar, -kFar};
}

void SoftRenderer::EmitSpan(int x0, int x1, int row, double depth0, double depth1, uint32_t colour, int flags, int p) {
    // Spans for an unusable frame or an unknown producer are dropped here, so the Draw methods
    // need no such checks.
    if (!usable_ || p < 0 || p >= producers_) return;
    if (row < 0 || row >= height_) return;
    // The given end depths stay with the clipped ends.
    x1 = std::min(x1, width_ - 1);
    x0 = std::max(x0, 0);
    // Drops spans wholly left or right of the frame, and reversed ones.
    if (x1 < x0) return;
    // One less than the pixel count, so the step reaches depth1 exactly at the last pixel, up to
    // rounding.
    const int n = x1 - x0;
    SoftSpan span;
    if (n == 0) {
        // A single pixel has no room for a slope and takes the nearer end.
        span.depth = float(std::min(depth0, depth1));
        span.step = 0.0f;
    } else {
        // A span from -10 to 10 with depths 0 to 20 is now columns 0 to 10, starting at depth 0
        // with step 2.
        span.depth = float(depth0);
        span.step = float(Div(depth1 - depth0, n));
    }
    span.colour = colour;
    span.x = int16_t(x0);
    span.row = int16_t(row);
    span.length = uint16_t(n + 1);
    span.flags = uint16_t(flags);
    SoftRect& b = bounds_[size_t(p)].rect;
    b.minX = std::min(b.minX, x0);
    b.minY = std::min(b.minY, row);
    b.maxX = std::max(b.maxX, x1);
    b.maxY = std::max(b.maxY, row);
    // The mask picks the bucket and needs a power of two: with 16 buckets, row 37 goes to bucket
    // 5. Appending keeps the drawing order within a list.
    lists_[size_t(p) * size_t(buckets_) + size_t(row & (buckets_ - 1))].spans.Append(span);
}

void SoftRenderer::DrawTriangle(const SoftVertex& v0, const SoftVertex& v1, const SoftVertex& v2, uint32_t colour,
                                int flags, int p) {
    SoftVertex v[3] = {v0, v1, v2};
    StableSortThree(v, RowFirst);
    const SoftVertex &a = v[0], &b = v[1], &c = v[2];
    if (c.y < 0 || a.y >= height_) return;
    // All three on one row: two spans meet at the middle vertex, since its depth need not lie on
    // the line between the outer two.
    if (a.y == c.y) {
        EmitSpan(a.x, b.x, a.y, a.depth, b.depth, colour, flags, p);
        EmitSpan(b.x, c.x, a.y, b.depth, c.depth, colour, flags, p);
        return;
    }
    const int h = c.y - a.y;
    // Offsets from A's row that lie inside the frame. With height 100 and A at row 90, lastRow is
    // 9.
    const int first = std::max(0, -a.y);
    const int lastRow = height_ - a.y - 1;
    const Edge longEdge(a, c, h);
    // Flat top: the sort put A left of B, so the long edge is on the left.
    if (b.y == a.y) {
        WalkRows(*this, a.y, 1, first, std::min(lastRow, h), longEdge, Edge(b, c, h), colour, flags, p);
        return;
    }
    // Flat bottom: B is left of C, so the long edge is on the right.
    if (c.y == b.y) {
        WalkRows(*this, a.y, 1, first, std::min(lastRow, h), Edge(a, b, h), longEdge, colour, flags, p);
        return;
    }
    // Compares B with the long edge's column on B's row. For A (0,0), B (10,5), C (4,10) that
    // column is 2, so B is on the right.
    const bool bRight = float(b.x) > float(b.y - a.y) * float(c.x - a.x) / float(h) + float(a.x);
    const int upper = b.y - a.y;
    const Edge ab(a, b, upper);
    if (bRight)
        WalkRows(*this, a.y, 1, first, std::min(lastRow, upper), longEdge, ab, colour, flags, p);
    else
        WalkRows(*this, a.y, 1, first, std::min(lastRow, upper), ab, longEdge, colour, flags, p);
    // The lower part is walked upward from C, down to the row below B.
    const int lower = c.y - b.y;
    const Edge ca(c, a, h);
    const Edge cb(c, b, lower);
    // Skips rows below the frame; lowLast stops at row 0 and before B's row, which the upper part
    // has drawn. With B at row 5 and C at row 10, offsets 0 to 4 cover rows 10 to 6.
    const int lowFirst = std::max(0, c.y - (height_ - 1));
    const int lowLast = std::min(lower - 1, c.y);
    if (bRight)
        WalkRows(*this, c.y, -1, lowFirst, lowLast, ca, cb, colour, flags, p);
    else
        WalkRows(*this, c.y, -1, lowFirst, lowLast, cb, ca, colour, flags, p);
}

void SoftRenderer::DrawLine(const SoftVertex& a, const SoftVertex& b, uint32_t colour, int flags, int p) {
    const int dxAbs = std::abs(b.x - a.x);
    const int dyAbs = std::abs(b.y - a.y);
    // Flatter lines are cut into runs of columns sharing a row, so a span covers several pixels.
    // From (0,0) to (5,1) the runs are columns 0 to 2 on row 0 and 3 to 5 on row 1.
    if (dxAbs > dyAbs) {
        const SoftVertex& l = a.x <= b.x ? a : b;
        const SoftVertex& r = a.x <= b.x ? b : a;
        if (a.y == b.y) {
            EmitSpan(l.x, r.x, l.y, l.depth, r.depth, colour, flags, p);
            return;
        }
        const int dx = r.x - l.x;
        const double rowStep = Div(double(r.y - l.y), dx);
        const double depthStep = Div(double(r.depth) - double(l.depth), dx);
        const int first = std::max(0, -l.x);
        const int last = std::min(width_ - l.x - 1, dx);
        int runStart = first;
        int runRow = 0;
        for (int i = first; i <= last; ++i) {
            const int row = l.y + RoundEven(rowStep * i);
            if (i == first) {
                runRow = row;
            } else if (row != runRow) {
                EmitSpan(l.x + runStart, l.x + i - 1, runRow, l.depth + depthStep * runStart,
                         l.depth + depthStep * (i - 1), colour, flags, p);
                runStart = i;
                runRow = row;
            }
        }
        // The loop emits a run only when the row changes, so the last one is still open here. A
        // line wholly beside the frame has first > last and no run.
        if (first <= last)
            EmitSpan(l.x + runStart, l.x + last, runRow, l.depth + depthStep * runStart, l.depth + depthStep * last,
                     colour, flags, p);
        return;
    }
    // Steep and diagonal lines give one pixel per row; columns outside the frame are dropped by
    // EmitSpan. Equal end points give dy 0, zero steps and a single pixel.
    const SoftVertex& t = a.y <= b.y ? a : b;
    const SoftVertex& e = a.y <= b.y ? b : a;
    const int dy = e.y - t.y;
    const int dx = e.x - t.x;
    const double columnStep = dy > 0 ? Div(double(dx), dy) : 0.0;
    const double depthStep = dy > 0 ? Div(double(e.depth) - double(t.depth), dy) : 0.0;
    const int last = std::min(height_ - t.y - 1, dy);
    for (int i = std::max(0, -t.y); i <= last; ++i) {
        const int x = dx == 0 ? t.x : t.x + RoundEven(columnStep * i);
        const double depth = t.depth + depthStep * i;
        EmitSpan(x, x, t.y + i, depth, depth, colour, flags, p);
    }
}

void SoftRenderer::DrawLineFlat(int x0, int y0, int x1, int y1, uint32_t colour, int flags, int p) {
    // Smaller is nearer, so depth 0 passes in front of any positive depth.
    DrawLine({x0, y0, 0.0f}, {x1, y1, 0.0f}, colour, flags, p);
}

void SoftRenderer::DrawPoint(const SoftVertex& v, double size, uint32_t colour, int flags, int p) {
    if (size <= 1.0) {
        EmitSpan(v.x, v.x, v.y, v.depth, v.depth, colour, flags, p);
        return;
    }
    // Any size above 1 draws the same five-pixel cross.
    EmitSpan(v.x, v.x, v.y - 1, v.depth, v.depth, colour, flags, p);
    EmitSpan(v.x - 1, v.x + 1, v.y, v.depth, v.depth, colour, flags, p);
    EmitSpan(v.x, v.x, v.y + 1, v.depth, v.depth, colour, flags, p);
}

void SoftRenderer::DrawPointFlat(int x, int y, double size, uint32_t colour, int flags, int p) {
    DrawPoint({x, y, 0.0f}, size, colour, flags, p);
}

void SoftRenderer::Resolve() {
    ParallelFragRenderTask task(*this);
    if (server_)
        server_->Execute(task, 0, buckets_, 1);
    else
        ParallelServer::Run(task, 0, buckets_, 1);
    // Emptied only after the buckets are done, since the workers read these lists.
    for (int k = 0, n = producers_ * buckets_; k < n; ++k) lists_[size_t(k)].spans.Reset();
}

void SoftRenderer::ResolveBucket(int b) {
    // Producers go in index order and spans in recorded order, so the outcome does not hang on
    // which worker was faster.
    for (int p = 0; p < producers_; ++p) {
        const SpanChunkList& list = Spans(p, b);
        for (int k = 0, n = list.Count(); k < n; ++k) {
            const SoftSpan& s = list[k];
            // Depth rows run from the top down, while PixelRow handles the bottom-up frame.
            float* z = depth_ + int64_t(s.row) * depthWidth_ + s.x;
            uint32_t* pixel = frame_ ? PixelRow(s.row) + s.x : nullptr;
            const int len = s.length;
            float d = s.depth;
            // The test accepts equal depth, so a surface laid down first with kDepthOnly can then
            // be coloured by the same spans.
            if (s.flags & softspan::kColourIfNotBehind) {
                if (!pixel) continue;
                for (int i = 0; i < len; ++i, d += s.step)
                    if (d <= z[i]) pixel[i] = s.colour;
            } else if (s.flags & softspan::kColourAlways) {
                if (pixel) std::fill_n(pixel, len, s.colour);
            } else if (s.flags & softspan::kDepthOnly) {
                for (int i = 0; i < len; ++i, d += s.step)
                    if (d < z[i]) z[i] = d;
            } else if (s.flags == softspan::kDepthAndColour) {
                // Strictly nearer wins: at equal depth the span applied first stays.
                for (int i = 0; i < len; ++i, d += s.step)
                    if (d < z[i]) {
                        z[i] = d;
                        if (pixel) pixel[i] = s.colour;
                    }
            }
        }
    }
}

SoftRect SoftRenderer::DirtyRect() const {
    // With nothing drawn the result stays inverted, minX above maxX; callers must expect that.
    SoftRect r{kFar, kFar, -kFar, -kFar};
    for (int p = 0; p < producers_; ++p) {
        const SoftRect& b = bounds_[size_t(p)].rect;
        r.minX = std::min(r.minX, b.minX);
        r.minY = std::min(r.minY, b.minY);
        r.maxX = std::max(r.maxX, b.maxX);
        r.maxY = std::max(r.maxY, b.maxY);
    }
    return r;
}

// Each call replaces the frame, so pixel pointers from an earlier call are no longer valid
// afterwards. The new frame is zeroed, but the depth buffer may keep old contents, so Clear is
// needed before drawing.
SoftRenderer* GetWindowRenderer(QuaI& app, const Window* window) {
    const ScreenRect client = GetClientRect(window);
    const int width = std::max(client.right - client.left, 0);
    const int height = std::max(client.bottom - client.top, 0);
    auto frame = std::make_unique<uint32_t[]>(size_t(width) * size_t(height));
    // The unchecked cast requires that this slot holds nothing but a WindowRendererOwner.
    auto* owner = static_cast<WindowRendererOwner*>(app.owned.windowRenderer.get());
    if (!owner) {
        auto made = std::make_unique<WindowRendererOwner>();
        made->renderer = std::make_unique<SoftRenderer>(frame.get(), width, height, width);
        owner = made.get();
        app.owned.windowRenderer = std::move(made);
    } else {
        owner->renderer->Resize(frame.get(), width, height, width);
    }
    // The previous frame goes once the renderer no longer points into it.
    owner->frame = std::move(frame);
    return owner->renderer.get();
}
