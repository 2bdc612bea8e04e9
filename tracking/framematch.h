#pragma once
// Frame-to-frame image motion on a coarse grid of cells: the stored record, its lookup, and
// the computation for motion-estimate mode 2 (tracker pairs where there are any, else a
// coarse-to-fine block search on the 24-bit colour frames). Mode 3 is the grid image matching.
// Positions are normalised: x and y run from -1 to 1 across the image.
#include <cstddef>
#include <cstdint>
#include <vector>

class QuaScene;
struct RectBgr8;

struct FrameMatch {
    static constexpr int kMaxCells = 192;

    int32_t referenceFrame = -1;  // the frame the motion starts from; -1 empty
    int32_t columns = 10, rows = 5;
    float x0 = 0, y0 = 0, dx = 0, dy = 0, invDx = 0, invDy = 0;
    float cells[kMaxCells][2] = {};  // row-major displacements

    // True for 1 <= columns, 1 <= rows and columns * rows <= 192.
    static bool GridFits(int64_t columns, int64_t rows);
    // The point plus the displacement of the nearest cell, clamped into the grid; the point
    // itself for a record whose grid does not fit or whose spacing is not finite.
    void Apply(double x, double y, double& outX, double& outY) const;
};
static_assert(sizeof(FrameMatch) == 1572, "a frame match is one 1572-byte record");

// The values of the camera's "mest" that compute a record.
enum class MotionEstimateMode : int { Trackers = 1, Pyramid = 2, Grid = 3 };

// A 24-bit image with rows padded to a multiple of 16 pixels, kept while large enough.
struct MatchLevel {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0, stride = 0;  // stride in pixels

    void Resize(int w, int h);
    uint8_t* Row(int y) { return pixels.data() + size_t(y) * size_t(stride) * 3; }
    const uint8_t* Row(int y) const { return pixels.data() + size_t(y) * size_t(stride) * 3; }
};

// A read-only block of 24-bit pixels: a level, or a rectangle of a frame searched in place.
struct MatchBlock {
    MatchBlock(const MatchLevel& level)  // implicit: every level is a block
        : pixels(level.pixels.data()), width(level.width), height(level.height), stride(level.stride) {}
    MatchBlock(const uint8_t* pixels, int width, int height, int64_t stride)
        : pixels(pixels), width(width), height(height), stride(stride) {}
    const uint8_t* Row(int y) const { return pixels + y * stride * 3; }

    const uint8_t* pixels;
    int width, height;
    int64_t stride;  // in pixels
};

// One worker's images: the two frames (reference, target) and the two pyramids.
struct MatchBuffers {
    MatchBuffers() = default;
    ~MatchBuffers();
    MatchBuffers(const MatchBuffers&) = delete;
    MatchBuffers& operator=(const MatchBuffers&) = delete;

    // Frame buffer i (0 reference, 1 target) of the given size, made anew when it differs.
    RectBgr8* Frame(int i, int width, int height);

    RectBgr8* frames[2] = {nullptr, nullptr};
    std::vector<MatchLevel> templates, windows;
};

// Estimates the motion from frame fb of shot b to frame fa of shot a (a = b in time, else the
// second and first shot of a stereo pair), by the camera's motion-estimate mode. With a null
// out the record is stored as frame fa's of shot a. 1 when every cell found a displacement.
int ComputeFrameMatch(QuaScene& scene, int a, int fa, int b, int fb, FrameMatch* out, MatchBuffers* buffers);

// ---- Shared with the grid image matching.
struct TrackerPair {
    double refX, refY, targetX, targetY;  // x scaled by the aspect
};
// In time: trackers of shot a's objects with attribute 33 set, tracked at fb and fa. Across a
// stereo pair (a != b): trackers of one shot locked to one of the other, tracked at fa.
void CollectTrackerPairs(QuaScene& scene, int a, int fa, int b, int fb, double aspect, std::vector<TrackerPair>& out);
// The displacement of the pair nearest the cell centre, the first of equals.
void NearestPairShift(const std::vector<TrackerPair>& pairs, double cx, double cy, double aspect, float cell[2]);
// The first smallest sum of absolute differences over the three channels of the template
// (tw a multiple of 16 pixels) against the window, rows outer, over offsets x0 .. x0 + nx - 1,
// y0 .. y0 + ny - 1; false without an offset.
bool SearchBlock(const MatchBlock& tmpl, int tw, int th, const MatchBlock& window, int x0, int y0, int nx, int ny,
                 int& ox, int& oy);
// The same offset, evaluated from (firstX, firstY) when that lies in the block, so that its
// sum bounds the others' from the start.
bool SearchBlockFrom(const MatchBlock& tmpl, int tw, int th, const MatchBlock& window, int x0, int y0, int nx, int ny,
                     int firstX, int firstY, int& ox, int& oy);
// Copies the block of an image into a level of its size.
void CopyBlock(const RectBgr8& image, int left, int top, int w, int h, MatchLevel& level);
// The empty record (reference -1, 10 by 5, zeros) into out, else stored for frame fa of a.
void WriteEmptyMatch(QuaScene& scene, int a, int fa, FrameMatch* out);
// The record into out, else stored for frame fa of shot a under the tracker lock.
void WriteMatch(QuaScene& scene, int a, int fa, const FrameMatch& rec, FrameMatch* out);
// The mean of the two shots' working aspects.
double PairAspect(QuaScene& scene, int a, int b);
// Reads frame f of shot s into buffer i (or a new record when buffers is null).
RectBgr8* ReadMatchFrame(QuaScene& scene, int s, int f, MatchBuffers& buffers, int i);

// The pyramid of a frame width: the level count n (q = rint(0.075 width) halved while above
// 23) and the template width 8 * 2^n pixels.
void PyramidLevels(int width, int& levels, int& templateWidth);
// The coarse-to-fine block search of one cell centred at (cx, cy): the displacement from a to
// b in normalised units; false when the template or the window does not fit.
bool PyramidBlockMatch(const RectBgr8& a, const RectBgr8& b, double aspect, double sx, double sy, double cx, double cy,
                       MatchBuffers& buffers, float shift[2]);
