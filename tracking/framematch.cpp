/*
 * Fills a grid of cells with the image motion between two frames and delivers it as one record.
 * ComputeFrameMatch picks the method by mode, reads both frames and gathers tracker pairs. With
 * pairs at hand, each cell takes the nearest pair's displacement; otherwise PyramidBlockMatch
 * compares pixels. That search halves template and window level by level, scans the coarsest in
 * full and refines the offset on the way back down. MatchBuffers carries frames and pyramids from
 * cell to cell and call to call, so one instance must not serve two threads at once.
 */
#include "tracking/framematch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "image/bufferfactory.h"
#include "patchkernels/blockmatchkernels.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "settings/config.h"
#include "shot/views/frameviews.h"
#include "tracking/gridmatch.h"

namespace {

// These must equal the default columns and rows of FrameMatch, because ComputeFrameMatch fills a
// record without setting those two fields.
constexpr int kColumns = 10, kRows = 5;
constexpr int kRefineSpan = 7;

int RoundInt(double v) { return int(std::nearbyint(v)); }
int RaiseToMultiple(int v, int m) { return (v + m - 1) / m * m; }

struct FrameFree {
    void operator()(RectBgr8* r) const {
        if (!r) return;
        std::free(r->pixels);
        delete r;
    }
};

void HalveLevel(const MatchBlock& in, MatchLevel& out, const BlockMatchKernels& kernels) {
    out.Resize(in.width / 2, in.height / 2);
    for (int y = 0; y < out.height; ++y) kernels.rgb8HalveRow(in.Row(2 * y), in.Row(2 * y + 1), out.Row(y), out.width);
}

// The w x h block of a frame at (left, top), in place.
MatchBlock FrameBlock(const RectBgr8& image, int left, int top, int w, int h) {
    return MatchBlock(image.pixels + (int64_t(top) * image.stride + left) * 3, w, h, image.stride);
}

// A block of offsets clipped to 0 .. limit - 1; false when nothing is left.
bool ClipMatchWindow(int& start, int& size, int limit) {
    // With start -3, size 7 and limit 3, the first step leaves start 0 and size 4, and the second
    // cuts the size to 3.
    if (start < 0) size += start, start = 0;
    if (start + size > limit) size = limit - start;
    return size > 0;
}

}  // namespace

bool FrameMatch::GridFits(int64_t columns, int64_t rows) {
    // The 64-bit parameters keep the product of two 32-bit record fields from overflowing before
    // it is compared.
    return columns >= 1 && rows >= 1 && columns * rows <= kMaxCells;
}

void FrameMatch::Apply(double x, double y, double& outX, double& outY) const {
    outX = x, outY = y;
    if (!GridFits(columns, rows)) return;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(invDx) || !std::isfinite(invDy)) return;
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // Clamping comes before the conversion to int, so a far-off point cannot overflow it and takes
    // a border cell. With x0 = -0.9 and invDx = 5, x = 0.15 gives 5.25 and so column 5.
    const double c = std::clamp(std::nearbyint((x - x0) * double(invDx)), 0.0, double(columns - 1));
    const double r = std::clamp(std::nearbyint((y - y0) * double(invDy)), 0.0, double(rows - 1));
    const float* cell = cells[int(r) * columns + int(c)];
    outX = x + cell[0], outY = y + cell[1];
}

void MatchLevel::Resize(int w, int h) {
    width = w, height = h;
    stride = RaiseToMultiple(std::max(w, 1), 16);
    const size_t need = size_t(stride) * size_t(std::max(h, 1)) * 3;
    if (pixels.size() < need) pixels.resize(need);
}

MatchBuffers::~MatchBuffers() {
    for (RectBgr8*& f : frames) FrameFree()(f), f = nullptr;
}

RectBgr8* MatchBuffers::Frame(int i, int width, int height) {
    RectBgr8*& f = frames[i];
    // A change of size frees the old buffer, which invalidates the pointer returned earlier for
    // this index; ownership stays here.
    if (f && (f->width != width || f->height != height)) FrameFree()(f), f = nullptr;
    if (!f) f = new RectBgr8(ImgRect{0, 0, width, height});
    return f;
}

// For a width of 1920, q runs 144, 72, 36, 18, giving 4 levels and a template of 128 pixels.
// Halved levels - 1 times, the template is 16 pixels wide for every frame width, so each level
// meets the multiple of 16 that the search needs.
void PyramidLevels(int width, int& levels, int& templateWidth) {
    int q = RoundInt(0.075 * width);
    levels = 1;
    while (q > 23) q /= 2, ++levels;
    templateWidth = 8 << levels;
}

void CopyBlock(const RectBgr8& image, int left, int top, int w, int h, MatchLevel& level) {
    level.Resize(w, h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = image.pixels + (size_t(top + y) * size_t(image.stride) + size_t(left)) * 3;
        uint8_t* dst = level.Row(y);
        std::memcpy(dst, src, size_t(w) * 3);
        std::memset(dst + size_t(w) * 3, 0, size_t(level.stride - w) * 3);
    }
}

bool SearchBlockFrom(const MatchBlock& tmpl, int tw, int th, const MatchBlock& window, int x0, int y0, int nx, int ny,
                     int firstX, int firstY, int& ox, int& oy) {
    if (nx < 1 || ny < 1) return false;
    const auto sad = BlockMatchKernelsForCpu().rgb8BlockSadRows;
    auto sum = [&](int i, int j, int64_t limit) {
        return sad(tmpl.Row(0), tmpl.stride, window.Row(j) + size_t(i) * 3, window.stride, tw, th, limit);
    };
    constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
    // A hint outside the block is ignored, and the first offset scanned then sets the starting
    // bound.
    const bool hinted = firstX >= x0 && firstX < x0 + nx && firstY >= y0 && firstY < y0 + ny;
    int64_t best = -1;
    int bx = 0, by = 0;
    if (hinted) best = sum(firstX, firstY, kNoLimit), bx = firstX, by = firstY;
    for (int j = y0; j < y0 + ny; ++j)
        for (int i = x0; i < x0 + nx; ++i) {
            if (hinted && i == firstX && j == firstY) continue;
            if (best < 0) {
                best = sum(i, j, kNoLimit), bx = i, by = j;
                continue;
            }
            // The first smallest in row-major order wins: an offset ahead of the best's place
            // (only the first evaluated can be behind the scan) wins an equal sum too. The
            // kernel's sum is exact below the limit.
            const int64_t limit = j < by || (j == by && i < bx) ? best + 1 : best;
            // Say the best is 500 at (4, 2): offset (3, 2) gets limit 501 and wins with 500, while
            // (5, 2) gets limit 500 and needs 499 or less.
            const int64_t s = sum(i, j, limit);
            if (s < limit) best = s, bx = i, by = j;
        }
    ox = bx, oy = by;
    return true;
}

bool SearchBlock(const MatchBlock& tmpl, int tw, int th, const MatchBlock& window, int x0, int y0, int nx, int ny,
                 int& ox, int& oy) {
    // x0 - 1 lies outside the block, which switches the hint off and leaves a plain scan.
    return SearchBlockFrom(tmpl, tw, th, window, x0, y0, nx, ny, x0 - 1, y0, ox, oy);
}

// Here a is the reference image and b the one searched; ComputeFrameMatch passes shot b's frame as
// a and shot a's as b. On false, shift is left untouched.
bool PyramidBlockMatch(const RectBgr8& a, const RectBgr8& b, double aspect, double sx, double sy, double cx, double cy,
                       MatchBuffers& buffers, float shift[2]) {
    const int W = a.width, H = a.height;
    int n = 1, tw = 16;
    PyramidLevels(W, n, tw);
    // t is the scale of the coarsest level, and a height raised to a multiple of it halves down
    // without remainder. With W = 1920, H = 1080 and aspect 16 / 9, t is 8 and the height 144, or
    // 18 on the coarsest level.
    const int t = 1 << (n - 1);
    const int th = RaiseToMultiple(RoundInt(0.075 * aspect * H), t);
    const int px = RoundInt((cx + 1) * W / 2 - 0.5), py = RoundInt((cy + 1) * H / 2 - 0.5);
    const int tl = px - tw / 2, tt = py - th / 2;
    if (th < 1 || tl < 0 || tt < 0 || tl + tw >= W || tt + th >= H) return false;

    const double sxPixels = sx * W, syPixels = sy * H;
    // Converting a non-finite or huge double to int is undefined, so such extents are refused
    // before RoundInt.
    if (!std::isfinite(sxPixels) || !std::isfinite(syPixels) || std::abs(sxPixels) > 1e6 || std::abs(syPixels) > 1e6)
        return false;
    // The extent covers both directions: sx = 0.1 of 1920 adds 192 pixels to a template of 128, so
    // the window of 320 starts 96 pixels left of the template and allows shifts from -96 to 95.
    const int sw = RaiseToMultiple(tw + RoundInt(sxPixels), t), sh = RaiseToMultiple(th + RoundInt(syPixels), t);
    int sl = px - sw / 2, st = py - sh / 2, ww = sw, wh = sh;
    // Clipping moves the window's origin; the final shift is computed from the moved sl and st, so
    // it stays correct.
    if (sl < 0) ww += sl, sl = 0;
    if (st < 0) wh += st, st = 0;
    ww = std::min(ww, b.width - sl), wh = std::min(wh, b.height - st);
    if (ww < tw || wh < th) return false;

    // The lists only grow, so levels from an earlier, wider frame keep their storage. Element 0
    // stays empty, since level 0 is read from the frames.
    buffers.templates.resize(size_t(std::max<size_t>(buffers.templates.size(), size_t(n))));
    buffers.windows.resize(size_t(std::max<size_t>(buffers.windows.size(), size_t(n))));
    // Level 0 is searched and halved where it lies in the frames.
    const MatchBlock t0 = FrameBlock(a, tl, tt, tw, th), w0 = FrameBlock(b, sl, st, ww, wh);
    auto templateLevel = [&](int k) { return k == 0 ? t0 : MatchBlock(buffers.templates[size_t(k)]); };
    auto windowLevel = [&](int k) { return k == 0 ? w0 : MatchBlock(buffers.windows[size_t(k)]); };
    const BlockMatchKernels& kernels = BlockMatchKernelsForCpu();
    for (int k = 1; k < n; ++k) {
        HalveLevel(templateLevel(k - 1), buffers.templates[size_t(k)], kernels);
        HalveLevel(windowLevel(k - 1), buffers.windows[size_t(k)], kernels);
    }

    const MatchBlock tc = templateLevel(n - 1), wc = windowLevel(n - 1);
    int ox = 0, oy = 0;
    // The offset equal to window minus template size is not tried, so a search extent of zero
    // leaves no offset and the cell fails.
    if (!SearchBlock(tc, tc.width, tc.height, wc, 0, 0, wc.width - tc.width, wc.height - tc.height, ox, oy))
        return false;
    for (int k = n - 2; k >= 0; --k) {
        const MatchBlock tk = templateLevel(k), wk = windowLevel(k);
        // Offsets double with the resolution: 5 on the coarser level becomes 10 here, and 7 to 13
        // are tried.
        int x0 = 2 * ox - 3, y0 = 2 * oy - 3, nx = kRefineSpan, ny = kRefineSpan;
        if (!ClipMatchWindow(x0, nx, wk.width - tk.width) || !ClipMatchWindow(y0, ny, wk.height - tk.height))
            return false;
        // The coarser level's offset, doubled, is the likeliest: its sum bounds the others.
        if (!SearchBlockFrom(tk, tk.width, tk.height, wk, x0, y0, nx, ny, 2 * ox, 2 * oy, ox, oy)) return false;
    }
    // The offset in the window becomes a displacement from the template, and W pixels span 2
    // units: 14 pixels of 1920 give about 0.0146.
    shift[0] = float(double(sl + ox - tl) * 2 / W);
    shift[1] = float(double(st + oy - tt) * 2 / H);
    return true;
}

double PairAspect(QuaScene& scene, int a, int b) {
    return (scene.Shots().GetAspect(a) + scene.Shots().GetAspect(b)) / 2;
}

RectBgr8* ReadMatchFrame(QuaScene& scene, int s, int f, MatchBuffers& buffers, int i) {
    int w = 0, h = 0;
    scene.Shots().GetImageSize(s, w, h);
    if (w < 1 || h < 1) return nullptr;
    RectBgr8* frame = buffers.Frame(i, w, h);
    if (!frame->pixels) return nullptr;
    const ImgRect whole{0, 0, w, h};
    return GetFrameRGB24(scene, s, f, &whole, frame);
}

void CollectTrackerPairs(QuaScene& sc, int a, int fa, int b, int fb, double aspect, std::vector<TrackerPair>& out) {
    out.clear();
    std::lock_guard hold(sc.Trackers().trackerLock);
    auto tracked = [&](int t, int f, double* xy) {
        double fom = 0;
        return (sc.Trackers().GetTrackAtFrame(t, f, xy, &fom, 0) & kHistValid) != 0;
    };
    auto add = [&](const double* r, const double* g) { out.push_back({r[0] * aspect, r[1], g[0] * aspect, g[1]}); };
    const int objects = sc.Count(tables::kObjects);
    if (a == b) {
        for (int o = 0; o < objects; ++o) {
            if (sc.Objects().GetShot(o) != a) continue;
            for (int i = 0; i < sc.Trackers().GetObjectTrackerCount(o); ++i) {
                int t = -1;
                sc.Trackers().GetObjectTracker(t, o, i);
                double r[2], g[2];
                if (t >= 0 && sc.Trackers().GetAttr33(t) && tracked(t, fb, r) && tracked(t, fa, g)) add(r, g);
            }
        }
        return;
    }
    const int count = sc.Trackers().GetCount();
    for (int t = 0; t < count; ++t) {
        const int u = sc.Trackers().GetLockTarget(t);
        if (u < 0 || u >= count) continue;
        int st = -1, su = -1;
        sc.Trackers().GetShot(st, t);
        sc.Trackers().GetShot(su, u);
        int inA = -1, inB = -1;
        // Whichever way the lock points, the tracker in shot b gives the reference and the one in
        // shot a the target.
        if (st == a && su == b)
            inA = t, inB = u;
        else if (st == b && su == a)
            inA = u, inB = t;
        else
            continue;
        double r[2], g[2];
        if (tracked(inB, fa, r) && tracked(inA, fa, g)) add(r, g);
    }
}

void NearestPairShift(const std::vector<TrackerPair>& pairs, double cx, double cy, double aspect, float cell[2]) {
    double best = 1e10;
    const TrackerPair* nearest = nullptr;
    for (const TrackerPair& p : pairs) {
        const double d = std::hypot(p.refX - cx * aspect, p.refY - cy);
        if (d < best) best = d, nearest = &p;
    }
    if (!nearest) return;
    // Dividing by the aspect returns to normalised x: with aspect 1.5, a target at 0.45 and a
    // reference at 0.3 give 0.1.
    cell[0] = float((nearest->targetX - nearest->refX) / aspect);
    cell[1] = float(nearest->targetY - nearest->refY);
}

void WriteMatch(QuaScene& scene, int a, int fa, const FrameMatch& rec, FrameMatch* out) {
    if (out) {
        *out = rec;
        return;
    }
    std::lock_guard hold(scene.Trackers().trackerLock);
    scene.SetFrameMatch(a, fa, &rec);
}

void WriteEmptyMatch(QuaScene& scene, int a, int fa, FrameMatch* out) {
    if (out || fa >= 0) WriteMatch(scene, a, fa, FrameMatch(), out);
}

int ComputeFrameMatch(QuaScene& sc, int a, int fa, int b, int fb, FrameMatch* out, MatchBuffers* buffers) {
    const int mode = sc.GetMotionEstimateMode(b);
    if (mode == int(MotionEstimateMode::Grid)) return GridImageMatch(sc, a, fa, b, fb, out, buffers);
    // Other modes leave a stored record as it is, whereas a negative fb below replaces it with an
    // empty one.
    if (mode != int(MotionEstimateMode::Pyramid)) {
        if (out) *out = FrameMatch();
        return 0;
    }
    if (fb < 0 || fa < 0) {
        WriteEmptyMatch(sc, a, fa, out);
        return 0;
    }
    MatchBuffers local;
    MatchBuffers& buf = buffers ? *buffers : local;
    // A frame that cannot be read does not end the call, since tracker pairs can fill the cells
    // without pixels.
    const RectBgr8* ref = ReadMatchFrame(sc, b, fb, buf, 0);
    const RectBgr8* target = ReadMatchFrame(sc, a, fa, buf, 1);
    const double h = PairAspect(sc, a, b);

    double sx = 0, sy = 0;
    if (a == b) {
        int camera = -1;
        sc.FindShotCamera(camera, b);
        sx = ConfigGetDouble(uint32_t(sc.GetConfigSection(camera)), FourCCFromText("schx"));
        sy = sx * h;
    } else {
        sx = ConfigGetDouble(FourCCFromText("ster"), FourCCFromText("schx"));
        sy = ConfigGetDouble(FourCCFromText("ster"), FourCCFromText("schy"));
    }

    FrameMatch rec;
    rec.referenceFrame = fb;
    // The grid leaves out half the search extent at each side, so that windows around the outer
    // cells have room: sx = 0.2 gives dx = 0.18 and centres from -0.81 to 0.81.
    rec.dx = float((2 - sx) / kColumns), rec.x0 = float(sx / 2 - 1 + double(rec.dx) / 2);
    rec.dy = float((2 - sy) / kRows), rec.y0 = float(sy / 2 - 1 + double(rec.dy) / 2);
    // An extent of 2 makes the spacing 0 and its inverse infinite, which Apply answers with the
    // unmoved point.
    rec.invDx = 1 / rec.dx, rec.invDy = 1 / rec.dy;

    std::vector<TrackerPair> pairs;
    CollectTrackerPairs(sc, a, fa, b, fb, h, pairs);
    int found = 0;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const double cx = double(rec.x0) + c * double(rec.dx), cy = double(rec.y0) + r * double(rec.dy);
            float* cell = rec.cells[r * kColumns + c];
            // One pair anywhere is enough: the whole grid then follows the trackers and the images
            // are not searched.
            if (!pairs.empty()) {
                NearestPairShift(pairs, cx, cy, h, cell);
                ++found;
            } else if (ref && target && ref->width == target->width && ref->height == target->height &&
                       PyramidBlockMatch(*ref, *target, h, sx, sy, cx, cy, buf, cell)) {
                ++found;
            } else {
                cell[0] = cell[1] = 0;
            }
        }
    WriteMatch(sc, a, fa, rec, out);
    // The record is written even when cells failed; those hold zero motion and turn the result to
    // 0.
    return found == kColumns * kRows ? 1 : 0;
}
