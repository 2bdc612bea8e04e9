#pragma once
// A software renderer of flat-coloured triangles, lines and points with a depth buffer, into a
// bottom-up 32-bit frame a view window shows. Producers (one per task-server worker) turn
// primitives into spans filed by row bucket; Resolve then applies them one bucket per work
// item, so no two workers touch one row and the result does not depend on the worker count.

#include <cstdint>
#include <memory>

#include "base/blockarray.h"

class ParallelServer;
class QuaI;
struct Window;

struct SoftVertex {
    int x = 0;
    int y = 0;  // rows, 0 at the top
    float depth = 0.0f;
};

// One recorded run of pixels on a row; frames stay below 32768 pixels a side.
struct SoftSpan {
    float depth;  // at the first pixel
    float step;   // per pixel
    uint32_t colour;
    int16_t x;
    int16_t row;
    uint16_t length;
    uint16_t flags;
};
static_assert(sizeof(SoftSpan) == 20);

using SpanChunkList = BlockArray<SoftSpan>;

struct SoftRect {
    int minX, minY, maxX, maxY;
    bool operator==(const SoftRect&) const = default;
};

// Span flags: none of these bits draws nothing. Bit 0 wins over bit 2, bit 2 over bit 1.
namespace softspan {
constexpr int kDepthAndColour = 0;     // nearer only; writes depth and colour
constexpr int kColourIfNotBehind = 1;  // at or nearer; colour only
constexpr int kDepthOnly = 2;          // nearer only
constexpr int kColourAlways = 4;       // no test
}  // namespace softspan

class SoftRenderer {
public:
    // The frame is the caller's and is never freed here; it may be null (depth only). Clear
    // and Resolve run on the server, with a producer for each of its workers; null: the
    // process-wide server.
    SoftRenderer(uint32_t* frame, int width, int height, int stride, ParallelServer* server = nullptr);
    ~SoftRenderer();
    SoftRenderer(const SoftRenderer&) = delete;
    SoftRenderer& operator=(const SoftRenderer&) = delete;

    // Re-binds the frame; the depth buffer keeps its memory (and contents) only when the new
    // size fits strictly inside it.
    void Resize(uint32_t* frame, int width, int height, int stride);

    void Clear();
    void DrawTriangle(const SoftVertex& a, const SoftVertex& b, const SoftVertex& c, uint32_t colour, int flags, int p);
    void DrawLine(const SoftVertex& a, const SoftVertex& b, uint32_t colour, int flags, int p);
    void DrawLineFlat(int x0, int y0, int x1, int y1, uint32_t colour, int flags, int p);
    void DrawPoint(const SoftVertex& v, double size, uint32_t colour, int flags, int p);
    void DrawPointFlat(int x, int y, double size, uint32_t colour, int flags, int p);
    void EmitSpan(int x0, int x1, int row, double depth0, double depth1, uint32_t colour, int flags, int p);

    // Applies and discards every recorded span.
    void Resolve();
    void ResolveBucket(int b);
    // The area touched since the last Clear.
    SoftRect DirtyRect() const;

    int Producers() const { return producers_; }
    int Buckets() const { return buckets_; }
    const SpanChunkList& Spans(int p, int b) const { return lists_[size_t(p) * size_t(buckets_) + size_t(b)].spans; }
    float DepthAt(int x, int y) const { return depth_[size_t(y) * size_t(depthWidth_) + size_t(x)]; }
    uint32_t* PixelRow(int y) const { return bottomRow_ - int64_t(y) * stride_; }

private:
    void Bind(uint32_t* frame, int width, int height, int stride);
    void AllocateDepth();

    ParallelServer* server_ = nullptr;
    int producers_ = 1;
    uint32_t* frame_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    bool usable_ = false;  // a size the span records can hold
    uint32_t* bottomRow_ = nullptr;
    float* depth_ = nullptr;
    int depthWidth_ = 0;
    int64_t depthCapacity_ = 0;
    // A cache line for each producer's bounds and for each list: producers append at once.
    struct alignas(64) Bounds {
        SoftRect rect;
    };
    struct alignas(64) List {
        SpanChunkList spans;
    };
    std::unique_ptr<Bounds[]> bounds_;
    int buckets_ = 16;
    std::unique_ptr<List[]> lists_;
};

// The application's renderer over a new frame the size of the window's client area, made on
// first use and re-bound on later calls. The application owns it and its frame, and frees
// both with itself.
SoftRenderer* GetWindowRenderer(QuaI& app, const Window* window);
