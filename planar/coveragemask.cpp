/*
 * Turns outlines into antialiased coverage on a 4 x 4 grid of samples per pixel. Each spline
 * function places its points in sub-pixel units, ScanPolygon enters the edge crossings into one
 * sorted list per sub-row, and RunCoverage fills between pairs of crossings, adding to or
 * subtracting from the mask. The lists are complete before the parallel pass starts and are only
 * read in it, while each mask row is written by the one worker that has it. CarveRotoLayer uses no
 * lists and tests pixel positions against the layer directly.
 */
#include "planar/coveragemask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/dynarray.h"
#include "base/parallel/parallelserver.h"
#include "scene/rotooutlines.h"

namespace {

constexpr double kFlatTolerance = 0.001;

using CrossingList = DynArray<double>;

// After every value that is not greater, so equal crossings keep their order of arrival.
void InsertCrossing(CrossingList& list, double x) {
    int i = list.Count();
    while (i > 0 && list[i - 1] > x) --i;
    list.Insert(i, x);
}

// One edge in sub-pixel units into the lists of the sub-rows it crosses. The loop bounds stay
// in double until clamped to the list range, so huge or NaN positions insert nothing stray.
void ScanEdge(std::vector<CrossingList>& lists, double x0, double y0, double x1, double y1) {
    const double L = double(lists.size());
    if (y0 < y1) {
        const double s = (x1 - x0) / (y1 - y0);
        const double end = std::min(y1, L);
        // An edge takes the sub-row it starts on and leaves out the one it ends on, so a point
        // between two edges that run on in the same direction is entered once. From y = 1.5 to y =
        // 4 the sub-rows are 2 and 3.
        for (double j = std::max(std::ceil(y0), 0.0); j < end; j += 1.0)
            InsertCrossing(lists[size_t(j)], x0 + (j - y0) * s);
    } else if (y0 > y1) {
        const double s = (x1 - x0) / (y1 - y0);
        // The loop stops before its end, so -0.5 lets sub-row 0 in and keeps -1 out.
        const double end = std::max(y1, -0.5);
        for (double j = std::min(std::floor(y0), L - 1.0); j > end; j -= 1.0)
            InsertCrossing(lists[size_t(j)], x0 + (j - y0) * s);
    } else if (y1 == std::floor(y1) && y1 >= 0.0 && y1 < L) {
        InsertCrossing(lists[size_t(y1)], x0);
        InsertCrossing(lists[size_t(y1)], x1);
    }
}

// Edges between consecutive points, closed back to the first unless the last repeats it.
void ScanPolygon(std::vector<CrossingList>& lists, const Vec2* p, int n) {
    if (n < 2) return;
    for (int i = 0; i + 1 < n; ++i) ScanEdge(lists, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y);
    if (p[n - 1].x != p[0].x || p[n - 1].y != p[0].y) ScanEdge(lists, p[n - 1].x, p[n - 1].y, p[0].x, p[0].y);
}

// Applied after every addition, so overlapping shapes saturate at 1 and subtraction stops at 0.
float ClampUnit(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// One cache line per worker, so that workers updating their boxes do not slow each other down.
struct alignas(64) WorkerBox {
    MaskBox box = kEmptyMaskBox;
};

// Adds the spans of four sub-rows to each pixel row. A sample is worth a sixteenth of the
// coverage, and a pixel crossed in full by one sub-row gets a quarter, so a covered pixel reaches
// the whole coverage after its four sub-rows.
struct ZMaskGenTask : ParallelTask {
    const std::vector<CrossingList>& lists;
    double a;
    ZImage& mask;
    static constexpr int kSubRowShift = 2;
    static constexpr int kSubColumns = 4;
    static constexpr int kSubColumnMask = 3;
    float subSample, fullPixel;
    // The last valid sub-column, 4 * width - 1. Clamping a span's end to it keeps the last pixel
    // index at width - 1 or below.
    double lastSubColumn;
    std::vector<WorkerBox> boxes;

    ZMaskGenTask(const std::vector<CrossingList>& l, double coverage, ZImage& m, int workers)
        : lists(l),
          a(coverage),
          mask(m),
          subSample(float(coverage / 16.0)),
          fullPixel(float(coverage / 4.0)),
          lastSubColumn(double(kSubColumns) * m.width - 1.0),
          boxes(size_t(std::max(workers, 1))) {}

    int Run(int start, int count, int worker) override {
        MaskBox& box = boxes[size_t(worker)].box;
        for (int i = start; i < start + count; ++i) {
            float* row = mask.data + ptrdiff_t(i) * mask.rowStride;
            for (int sub = i << kSubRowShift; sub < (i + 1) << kSubRowShift; ++sub) {
                const CrossingList& list = lists[size_t(sub)];
                // Crossings are taken in pairs, the first entering the shape and the second
                // leaving it, which relies on the sorted lists. A last crossing without a partner
                // fills nothing.
                for (int k = 0; k + 1 < list.Count(); k += 2) {
                    // Rounded and clamped in double: a NaN end counts as outside.
                    const double ed = std::min(lastSubColumn, std::nearbyint(list[k + 1]));
                    const double gd = std::max(0.0, std::nearbyint(list[k]));
                    if (!(ed >= gd)) continue;
                    const int e = int(ed), g = int(gd);
                    const int p0 = g / kSubColumns, p1 = e / kSubColumns;
                    if (p0 == p1) {
                        row[p0] = ClampUnit(row[p0] + float(e - g + 1) * subSample);
                    } else {
                        // Both ends belong to the span. Sub-columns 3 to 9 give pixel 0 one
                        // sample, pixel 1 a full quarter and pixel 2 two samples: 1 + 4 + 2 = 7 =
                        // 9 - 3 + 1.
                        row[p0] = ClampUnit(row[p0] + float(kSubColumns - (g & kSubColumnMask)) * subSample);
                        for (int p = p0 + 1; p < p1; ++p) row[p] = ClampUnit(row[p] + fullPixel);
                        row[p1] = ClampUnit(row[p1] + float((e & kSubColumnMask) + 1) * subSample);
                    }
                    // Only added coverage widens the box; subtracting leaves it as it was. Its
                    // maxima are inclusive.
                    if (a > 0) {
                        box.minX = std::min(box.minX, p0);
                        box.maxX = std::max(box.maxX, p1);
                        box.minY = std::min(box.minY, i);
                        box.maxY = std::max(box.maxY, i);
                    }
                }
            }
        }
        return 0;
    }

    // Widens the given box rather than replacing it, so a caller can gather the extent of several
    // outlines. Call it after the run, when no worker writes to its box.
    void MergeBoxes(MaskBox& out) const {
        for (const WorkerBox& w : boxes) {
            out.minX = std::min(out.minX, w.box.minX);
            out.minY = std::min(out.minY, w.box.minY);
            out.maxX = std::max(out.maxX, w.box.maxX);
            out.maxY = std::max(out.maxY, w.box.maxY);
        }
    }
};

// Clears the pixels whose position lies in the layer, all or nothing, with no partial weights
// along the edge. Positions run from -1 to 1 over the source frame, x times the aspect: with a
// source height of 100 and originY 20, row 30 is at y = 0. Contains is called from several workers
// at once and must allow that.
struct ZMaskGenRotoLayerTask : ParallelTask {
    const scene::IRotoLayer& layer;
    ZImage& mask;
    int paddedWidth, sourceWidth, sourceHeight, originX, originY;
    double aspect;

    ZMaskGenRotoLayerTask(const scene::IRotoLayer& l, ZImage& m, double a)
        : layer(l),
          mask(m),
          paddedWidth(m.paddedWidth),
          sourceWidth(m.sourceWidth),
          sourceHeight(m.sourceHeight),
          originX(m.originX),
          originY(m.originY),
          aspect(a) {}

    int Run(int start, int count, int) override {
        for (int i = start; i < start + count; ++i) {
            float* row = mask.data + ptrdiff_t(i) * mask.rowStride;
            const double y = (double(i) + originY) * 2.0 / sourceHeight - 1.0;
            for (int j = 0; j < mask.width; ++j) {
                const double x = ((double(j) + originX) * 2.0 / sourceWidth - 1.0) * aspect;
                if (layer.Contains({x, y})) row[j] = ClampUnit(row[j] - 1.0f);
            }
        }
        return 0;
    }
};

bool Usable(const ZImage* m) { return m && m->data && m->width > 0 && m->height > 0; }

// Four lists per pixel row, which must agree with kSubRowShift, as Run indexes them without a
// check.
std::vector<CrossingList> NewLists(const ZImage& m) { return std::vector<CrossingList>(size_t(m.height) * 4); }

// Coverage of the lists into the mask; the boxes merged into `box` when asked.
void RunCoverage(const std::vector<CrossingList>& lists, double a, ZImage& mask, MaskBox* box) {
    // Without workers the task runs here as worker 0, which is why it keeps at least one box.
    const int workers = ParallelServer::WorkerCount();
    ZMaskGenTask task(lists, a, mask, workers);
    if (workers > 0)
        ParallelServer::Run(task, 0, mask.height, 2);
    else
        task.Run(0, mask.height, 0);
    if (box) task.MergeBoxes(*box);
}

void ClearMask(ZImage& m) { std::memset(m.data, 0, sizeof(float) * size_t(m.rowStride) * size_t(m.height)); }

// The control points with y / aspect flattened as a spline, y times aspect again.
DynArray<Vec2> FlattenControlPoints(const Vec2* points, const uint8_t* corners, int count, double aspect) {
    std::vector<Vec2> square(size_t(std::max(count, 0)));
    // Dividing first lets the flattening tolerance count equally in x and y.
    for (int i = 0; i < count; ++i) square[size_t(i)] = {points[i].x, points[i].y / aspect};
    scene::Spline spline(count, square.data(), corners, kFlatTolerance);
    DynArray<Vec2> flat = spline.Flat();
    for (Vec2& p : flat) p.y *= aspect;
    return flat;
}

}  // namespace

// Points are fractions of the mask: (0.5, 0.25) on 200 x 100 pixels becomes (400, 100) in
// sub-pixels. A coverage of 0 means start afresh: mask and box are cleared, even if there are no
// points to draw, and the outline is drawn at full weight. Other values add to what the mask
// holds. The mask stays the caller's and is returned as it came.
ZImage* RasterizeSplineMask(const Vec2* points, const uint8_t* corners, int count, double aspect, double coverage,
                            ZImage* mask, MaskBox* box) {
    if (!Usable(mask)) return mask;
    if (coverage == 0.0) {
        ClearMask(*mask);
        if (box) *box = kEmptyMaskBox;
        coverage = 1.0;
    }
    if (!points || count < 1) return mask;
    DynArray<Vec2> flat = FlattenControlPoints(points, corners, count, aspect);
    const double sx = 4.0 * mask->width, sy = 4.0 * mask->height;
    for (Vec2& p : flat) p = {sx * p.x, sy * p.y};
    std::vector<CrossingList> lists = NewLists(*mask);
    ScanPolygon(lists, flat.Data(), flat.Count());
    RunCoverage(lists, coverage, *mask, box);
    return mask;
}

ZImage* RasterizeQuadSplineMask(double aspect, const Vec2* points, const uint8_t* corners, int count, double coverage,
                                const PlanarQuad& quad, bool perspective, ZImage* mask) {
    if (!Usable(mask)) return mask;
    if (coverage == 0.0) {
        ClearMask(*mask);
        coverage = 1.0;
    }
    if (!points || count < 1) return mask;
    DynArray<Vec2> flat = FlattenControlPoints(points, corners, count, aspect);
    for (Vec2& p : flat) {
        const QuadPoint q = QuadMap(p.x, p.y, quad, perspective);
        // From -1 .. 1 over the source frame to sub-pixels of the mask: q.x = 0 with a source
        // width of 200 and originX 20 gives 4 * (100 - 0.5 - 20) = 318.
        p = {4.0 * ((q.x + 1.0) / 2.0 * mask->sourceWidth - 0.5 - mask->originX),
             4.0 * ((q.y + 1.0) / 2.0 * mask->sourceHeight - 0.5 - mask->originY)};
    }
    std::vector<CrossingList> lists = NewLists(*mask);
    ScanPolygon(lists, flat.Data(), flat.Count());
    RunCoverage(lists, coverage, *mask, nullptr);
    return mask;
}

// Takes the points as the corners of a polygon, without flattening, so a curve must come in
// already flattened. Here x carries the aspect and y does not, unlike in the functions above. The
// coverage of -1 takes covered pixels down to 0 and partly covered ones by their share.
void SubtractSplineFromZMask(const Vec2* points, int count, double aspect, ZImage* mask) {
    if (!Usable(mask) || !points || count < 2) return;
    std::vector<Vec2> placed(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        placed[size_t(i)] = {4.0 * ((points[i].x / aspect + 1.0) * mask->sourceWidth / 2.0 - 0.5 - mask->originX),
                             4.0 * ((points[i].y + 1.0) * mask->sourceHeight / 2.0 - 0.5 - mask->originY)};
    std::vector<CrossingList> lists = NewLists(*mask);
    ScanPolygon(lists, placed.data(), count);
    RunCoverage(lists, -1.0, *mask, nullptr);
}

void CarveRotoLayer(const scene::IRotoLayer& layer, double aspect, ZImage* mask) {
    if (!Usable(mask)) return;
    ZMaskGenRotoLayerTask task(layer, *mask, aspect);
    const int workers = ParallelServer::WorkerCount();
    // About four batches per worker, to even out rows of different cost: 400 rows on 8 workers go
    // in batches of 12. The lower limit of 1 keeps a small mask from getting a batch size of 0.
    if (workers > 0)
        ParallelServer::Run(task, 0, mask->height, std::max(1, mask->height / (4 * workers)));
    else
        task.Run(0, mask->height, 0);
}
