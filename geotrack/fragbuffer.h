#pragma once
// The fragment buffer of the object-id render: for every pixel the part (joint) seen there, the
// mesh face and its depth. Triangles become row spans filed per producer and row bucket;
// Resolve applies them with a depth test, one bucket per work item, so the result does not
// depend on the worker count.

#include <cstdint>
#include <memory>

#include "base/blockarray.h"

class ParallelServer;

struct JeoFragment {
    int32_t part = -1;
    int32_t face = -1;
    float depth = 1e20f;
};
static_assert(sizeof(JeoFragment) == 12);

// A projected vertex or edge point: pixel position and depth.
struct JeoPoint {
    float x, y, depth;
};

struct JeoSpan {
    float depth;
    float step;
    int32_t part;
    int32_t face;
    int16_t x;
    int16_t row;
    uint16_t length;
};
static_assert(sizeof(JeoSpan) == 24);

struct JeoRect {
    int minX, minY, maxX, maxY;
    bool operator==(const JeoRect&) const = default;
};

class JeoFragBuffer {
public:
    // A buffer of 32768 pixels or more a side (or none) draws nothing. Clear and Resolve run on
    // the server, with a producer for each of its workers; null: the process-wide server.
    JeoFragBuffer(int width, int height, ParallelServer* server = nullptr);
    JeoFragBuffer(const JeoFragBuffer&) = delete;
    JeoFragBuffer& operator=(const JeoFragBuffer&) = delete;

    void Clear();
    void DrawTriangle(const JeoPoint& a, const JeoPoint& b, const JeoPoint& c, int part, int face, int p);
    // The pixels of the row of the left point from its x to the right point's.
    void EmitSpan(const JeoPoint& left, const JeoPoint& right, int part, int face, int p);
    void Resolve();
    void ResolveBucket(int b);

    JeoFragment& Pixel(int x, int y) { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
    const JeoFragment& Pixel(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
    JeoRect DirtyRect() const;
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Producers() const { return producers_; }
    int Buckets() const { return buckets_; }
    const BlockArray<JeoSpan>& Spans(int p, int b) const {
        return lists_[size_t(p) * size_t(buckets_) + size_t(b)].spans;
    }

private:
    // EmitSpan on a row already known to lie inside the buffer.
    void EmitRowSpan(int row, const JeoPoint& left, const JeoPoint& right, int part, int face, int p);

    ParallelServer* server_;
    int producers_;
    std::unique_ptr<JeoFragment[]> pixels_;
    int width_;
    int height_;
    // A cache line for each producer's bounds and for each list: producers append at once.
    struct alignas(64) Bounds {
        JeoRect rect;
    };
    struct alignas(64) List {
        BlockArray<JeoSpan> spans;
    };
    std::unique_ptr<Bounds[]> bounds_;
    int buckets_;
    std::unique_ptr<List[]> lists_;
};
