/*
 * These are the passes Render runs over the shaded output: finding pixels on the mask's boundary,
 * resampling them with many rays, moving the matte edge in or out, and laying the result over a
 * background. They share the output buffer and the edge list, which FindEdgePixels must fill
 * before the next two passes use it. Each parallel task only wraps a per-pixel, per-tile or
 * per-row method, and the same work runs in a plain loop when there are no workers.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "base/parallel/serverchoice.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "reproject/matteadjuster.h"
#include "reproject/viewshifter.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotframes.h"

namespace {

constexpr int kTile = 32;
// Rows are composited in pieces of this many pixels so their buffers have a fixed size on the
// stack.
constexpr int kSpan = 64;

class ViewShifterAATask : public ParallelTask {
public:
    ViewShifterAATask(ViewShifter& job, const BlockArray<uint64_t, true>& edges) : job_(job), edges_(edges) {}
    int Run(int start, int count, int) override {
        for (int i = start; i < start + count; ++i) {
            const uint64_t e = edges_[i];
            // The low half is the column and the high half the row. An entry's result depends on
            // the source and scene, not on output pixels, so the order of entries doesn't matter.
            job_.AntialiasPixel(int(uint32_t(e)), int(e >> 32));
        }
        return 0;
    }

private:
    ViewShifter& job_;
    const BlockArray<uint64_t, true>& edges_;
};

class VSMatteAdjTiles : public ParallelTask {
public:
    explicit VSMatteAdjTiles(MatteAdjuster& m) : m_(m) {}
    int Run(int start, int count, int) override {
        for (int t = start; t < start + count; ++t) m_.AdjustTile(t);
        return 0;
    }

private:
    MatteAdjuster& m_;
};

// Each row: the output laid over the background by its alpha, which becomes 255.
enum class CompKind { Float, Int16, Int8 };

template <CompKind K>
class VSCompBkg : public ParallelTask {
public:
    VSCompBkg(ImgBuffer* bg, ImgBuffer* out, int width) : bg_(bg), out_(out), width_(width) {}
    int Run(int start, int count, int) override {
        for (int y = start; y < start + count; ++y) Row(y);
        return 0;
    }

private:
    void Row(int y) {
        uint8_t alpha[kSpan];
        for (int x0 = 0; x0 < width_; x0 += kSpan) {
            const int n = std::min(kSpan, width_ - x0);
            out_->ReadMaskRow(x0, y, n, alpha);
            if constexpr (K == CompKind::Float) {
                float b[kSpan * 3], o[kSpan * 3];
                bg_->ReadRowFloat(x0, y, n, b);
                out_->ReadRowFloat(x0, y, n, o);
                for (int i = 0; i < n; ++i) {
                    // The factor is 1/255, so full alpha keeps the output and zero gives the
                    // background.
                    const float k = float(alpha[i]) * 0.003921569f;
                    for (int c = 0; c < 3; ++c) o[3 * i + c] = (o[3 * i + c] - b[3 * i + c]) * k + b[3 * i + c];
                }
                out_->WriteRowFloat(x0, y, n, o);
            } else if constexpr (K == CompKind::Int16) {
                uint16_t b[kSpan * 4], o[kSpan * 4];
                bg_->ReadRow16Rgba(x0, y, n, b);
                out_->ReadRow16Rgba(x0, y, n, o);
                for (int i = 0; i < n; ++i) {
                    // Stretches 0..255 to 0..256 so that the shift by 8 is exact at both ends: 0
                    // stays 0, 127 stays 127, 128 becomes 129 and 255 becomes 256.
                    const uint32_t e = alpha[i] + (alpha[i] >> 7);
                    for (int c = 0; c < 3; ++c)
                        o[4 * i + c] = uint16_t((b[4 * i + c] * (256 - e) + o[4 * i + c] * e) >> 8);
                }
                out_->WriteRow16Rgba(x0, y, n, o);
            } else {
                uint8_t b[kSpan * 3], o[kSpan * 3];
                bg_->ReadRow8(x0, y, n, b);
                out_->ReadRow8(x0, y, n, o);
                for (int i = 0; i < n; ++i) {
                    // Same stretch as for 16 bits: at alpha 128, an output of 200 over black gives
                    // 200 x 129 >> 8 = 100.
                    const uint32_t e = alpha[i] + (alpha[i] >> 7);
                    for (int c = 0; c < 3; ++c)
                        o[3 * i + c] = uint8_t((b[3 * i + c] * (256 - e) + o[3 * i + c] * e) >> 8);
                }
                out_->WriteRow8(x0, y, n, o);
            }
            std::fill(alpha, alpha + n, uint8_t(255));
            out_->WriteMaskRow(x0, y, n, alpha);
        }
    }
    ImgBuffer* bg_;
    ImgBuffer* out_;
    int width_;
};

using VSCompBkgFlt = VSCompBkg<CompKind::Float>;
using VSCompBkg16 = VSCompBkg<CompKind::Int16>;
using VSCompBkg8 = VSCompBkg<CompKind::Int8>;

}  // namespace

// ---- Edge pixels

void ViewShifter::FindEdgePixels() {
    // Slides a window of three mask rows down the image and counts nonzero alphas in each 3 x 3
    // neighbourhood. Any nonzero alpha counts as covered, however faint.
    const int w = viewing.width, h = viewing.height;
    if (w < 1 || h < 1) return;
    std::vector<uint8_t> above(static_cast<size_t>(w)), row(static_cast<size_t>(w)), below(static_cast<size_t>(w));
    output->ReadMaskRow(0, 0, w, row.data());
    // The first row stands in for the one above it, as the last does for the one below, so the
    // frame's border alone never makes an edge.
    above = row;
    for (int y = 0; y < h; ++y) {
        if (y + 1 < h)
            output->ReadMaskRow(0, y + 1, w, below.data());
        else
            below = row;
        for (int x = 0; x < w; ++x) {
            int count = 0;
            for (int dx = -1; dx <= 1; ++dx) {
                const size_t i = size_t(std::clamp(x + dx, 0, w - 1));
                count += (above[i] != 0) + (row[i] != 0) + (below[i] != 0);
            }
            // Counts of 0 and 9 are uniform areas. A single covered pixel in an empty area gives
            // nine entries: itself and its eight neighbours.
            if (count != 0 && count != 9) edges.Append(PackEdgePixel(x, y));
        }
        // In this order the swaps move row to above and below to row; the old above becomes the
        // buffer the next read overwrites.
        above.swap(row);
        row.swap(below);
    }
}

void ViewShifter::AntialiasEdges() {
    const int n = edges.Count(), workers = Workers();
    if (workers > 0) {
        ViewShifterAATask task(*this, edges);
        // Aims at about four batches a worker, with at least 64 pixels in each: 10000 edges on 8
        // workers give 312, while 1000 give 64.
        RunOn(server_, task, n, std::max(64, n / (4 * workers)));
        return;
    }
    for (int i = 0; i < n; ++i) AntialiasPixel(int(uint32_t(edges[i])), int(edges[i] >> 32));
}

void ViewShifter::AntialiasPixel(int x, int y) {
    const int a = antialias, n = 2 * a + 1;
    float sum[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            ViewShiftSample s;
            // Samples are spaced 1/n apart around the pixel's centre: for a = 1 the offsets are
            // -1/3, 0 and 1/3, so none leaves the pixel.
            SamplePixel(x + double(j) / n - double(a) / n, y + double(i) / n - double(a) / n, s);
            sum[0] += s.r, sum[1] += s.g, sum[2] += s.b, sum[3] += s.a;
        }
    // Missed samples add neither colour nor alpha, so dividing by the alpha sum keeps them from
    // darkening the edge. If 3 of 9 samples have red 90 and alpha 255, the sums are 270 and 765,
    // giving red 90 and alpha 85. No coverage gives black.
    const float scale = sum[3] != 0 ? 255.0f / sum[3] : 0.0f;
    const float rgb[3] = {scale * sum[0], scale * sum[1], scale * sum[2]};
    const uint8_t alpha = uint8_t(std::nearbyint(std::clamp(sum[3] / float(n * n), 0.0f, 255.0f)));
    output->WriteRowFloat(x, y, 1, rgb);
    output->WriteMaskRow(x, y, 1, &alpha);
}

// ---- Matte

MatteAdjuster::MatteAdjuster(ImgBuffer* c, ImgBuffer* out, double in, double outwards,
                             const BlockArray<uint64_t, true>& edges)
    : copy(c),
      output(out),
      width(out->Width()),
      height(out->Height()),
      pullIn(in),
      pushOut(outwards),
      sum(in + outwards),
      reciprocal(1 / (in + outwards)) {
    std::vector<EdgePointTree::Point> points;
    for (int i = 0; i < edges.Count(); ++i) {
        const int x = int(uint32_t(edges[i])), y = int(edges[i] >> 32);
        uint8_t a = 0;
        copy->ReadMaskRow(x, y, 1, &a);
        // Alpha is read again because antialiasing may have changed it. Points with none are
        // dropped, so the nearest point always has coverage.
        if (a != 0) points.push_back({double(x), double(y)});
    }
    tree.Build(points.data(), int(points.size()), std::max(pullIn, pushOut));
    tilesAcross = (width + kTile - 1) / kTile;
    tilesDown = (height + kTile - 1) / kTile;
    tileCount = tilesAcross * tilesDown;
}

void MatteAdjuster::AdjustTile(int t) {
    const int y0 = (t / tilesAcross) * kTile, x0 = (t % tilesAcross) * kTile;
    const int y1 = std::min(y0 + kTile, height), x1 = std::min(x0 + kTile, width);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) AdjustPixel(x, y);
}

// Finds the nearest edge point and rewrites alpha as a ramp over pullIn + pushOut. A pixel with no
// edge point found, or beyond its side's distance, stays as it was.
void MatteAdjuster::AdjustPixel(int x, int y) {
    double d2 = 0;
    const int k = tree.Nearest({double(x), double(y)}, d2);
    if (k < 0) return;
    const double dist = std::sqrt(d2);
    const EdgePointTree::Point& e = tree.points[size_t(k)];
    const int ex = int(e.x), ey = int(e.y);
    uint8_t ae = 0, a0 = 0;
    copy->ReadMaskRow(ex, ey, 1, &ae);
    copy->ReadMaskRow(x, y, 1, &a0);
    uint8_t alpha;
    if (a0 != 0) {
        const double h = std::max(0.0, dist - 1 + ae / 255.0);
        if (h > pullIn) return;
        // The ramp reaches 255 at a depth of pullIn, where it meets the untouched interior. With
        // both distances 2, h = 1 gives 3/4 of 255, stored as 191.
        alpha = uint8_t(std::nearbyint(std::clamp((h + pushOut) * reciprocal * 255, 0.0, 255.0)));
    } else {
        const double g = dist + ae / 255.0;
        if (g > pushOut) return;
        float rgb[3];
        // A pixel outside the matte has no colour of its own to show, so it takes that of the edge
        // point.
        copy->ReadRowFloat(ex, ey, 1, rgb);
        output->WriteRowFloat(x, y, 1, rgb);
        alpha = uint8_t(std::nearbyint(std::clamp((pushOut - g) * reciprocal * 255, 0.0, 255.0)));
    }
    output->WriteMaskRow(x, y, 1, &alpha);
}

// Needs pullIn or pushOut above zero, as Render ensures, because the adjuster divides by their
// sum.
void ViewShifter::AdjustMatte() {
    ImgBuffer* copy = WrapImgBuffer(output);
    if (!copy) return;
    copy->AddRef();
    // The adjuster reads neighbours from the copy while writing the output. With separate pixels,
    // no tile sees another's changes.
    copy->OwnPixels();
    {
        MatteAdjuster m(copy, output, pullIn, pushOut, edges);
        if (Workers() > 0) {
            VSMatteAdjTiles task(m);
            RunOn(server_, task, m.tileCount, 1);
        } else {
            for (int t = 0; t < m.tileCount; ++t) m.AdjustTile(t);
        }
    }
    // The inner scope ends the adjuster, which points at the copy, before this release.
    copy->Release();
}

// ---- Background

void ViewShifter::CompositeBackground() {
    ImgBuffer* bg = nullptr;
    if (backgroundReader) {
        // Before the background's first frame there is nothing to lay under, so the output keeps
        // its alpha.
        if (viewing.frame < backgroundFirst) return;
        FrameReadSettings request;
        request.wantMask = 1;
        request.depth = 3;
        request.stops = 0.0;
        // The reader counts from 0: viewing frame 1005 with a first frame of 1001 reads frame 4.
        bg = backgroundReader->ReadFrame(viewing.frame - backgroundFirst, &request);
    } else if (viewing.shot >= 0) {
        bg = GetFrameImage(scene, viewing.shot, viewing.frame);
    }
    if (!bg) return;
    const int w = output->Width(), h = output->Height();
    // A background of another size is not scaled; the output is left as it is.
    if (bg->Width() == w && bg->Height() == h) {
        auto run = [&](ParallelTask&& task) {
            if (Workers() > 0)
                RunOn(server_, task, h, 1);
            else
                task.Run(0, h, 0);
        };
        // The output's format picks the arithmetic, and the background's rows are read in that
        // same format.
        if (output->FloatKind() != 0)
            run(VSCompBkgFlt(bg, output, w));
        else if (output->Is16Bit())
            run(VSCompBkg16(bg, output, w));
        else
            run(VSCompBkg8(bg, output, w));
    }
    bg->Release();
}
