/*
 * Holds one channel of part of a frame as floats, magnifies it by 2, 4 or 8 with a selectable
 * filter, and can write it out as a grey bitmap. FloatFrameRect reads a patch from the frame, and
 * UpsampleFloatPatch makes a second patch from it in magnified pixels, splitting the rows among
 * workers where it can. A patch keeps two rectangles: full, the area allocated, and window, the
 * part currently shown, which SetWindow moves without touching the samples. New patches belong to
 * the caller.
 */
#include "tracking/floatpatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/bmpimage.h"
#include "image/imgbuffer.h"
#include "patchkernels/subpixkernels.h"
#include "shot/sources/shotframes.h"
#include "tracking/patternsearch.h"

namespace {

// Patches far beyond any search: refused before the allocation size is computed.
constexpr int kMaxSide = 1 << 15;

// table holds a block of taps by taps weights for each pair of vertical and horizontal phases,
// elements floats apart; margin is the number of taps before the sample.
struct Kernel {
    const float* table;
    int taps, margin, elements;
};

Kernel KernelFor(int mode, int sourceWidth, int sourceHeight) {
    Kernel k{SubpixBilinearF, 2, 0, kSubpixBilinearStride};
    switch (mode) {
    case int(SupvFilterMode::Lanczos2): k = {SubpixLanczos2F, 4, 1, kSubpix4Stride}; break;
    case int(SupvFilterMode::Lanczos3): k = {SubpixLanczos3F, 6, 2, kSubpix6Stride}; break;
    case int(SupvFilterMode::Mitchell): k = {SubpixMitchellF, 4, 1, kSubpix4Stride}; break;
    default: break;
    }
    // A source smaller than the kernel falls back to bilinear, whose margin is 0, so later code
    // must take the margin from here and not from the mode.
    if (!k.table || sourceWidth < k.taps || sourceHeight < k.taps) k = {SubpixBilinearF, 2, 0, kSubpixBilinearStride};
    return k;
}

// Factors other than 2, 4 and 8 give shift 0, that is no magnification.
int ShiftOf(int n) { return n == 8 ? 3 : n == 4 ? 2 : n == 2 ? 1 : 0; }

// Upsampling rows: each worker sums its runs of up to 64 source columns in its own scratch row.
class MFImageSRTask : public ParallelTask {
public:
    MFImageSRTask(const FloatPatch& src, int srcX0, int srcY0, int cols, int shift, const Kernel& k, FloatPatch& dst,
                  int workers)
        : src_(src),
          x0_(srcX0),
          y0_(srcY0),
          cols_(cols),
          a_(shift),
          k_(k),
          dst_(dst),
          scratch_(size_t(std::max(workers, 1)) * 64) {}

    int Run(int start, int count, int worker) override {
        const int n = 1 << a_;
        const int phaseStep = kSubpixPhases / n;
        float* scratch = scratch_.data() + size_t(worker) * 64;
        for (int d = start; d < start + count; ++d) {
            // With n = 4, output row 10 comes from source row y0_ + 2 at phase 2, halfway to the
            // next row.
            const int f = y0_ + (d >> a_), sy = d & (n - 1);
            float* out = dst_.data + size_t(d) * dst_.stride;
            // These runs stop before the last source column, which yields a single output: cols_
            // columns give (cols_ - 1) * n + 1 outputs, 17 for 5 columns and n = 4.
            for (int j = 0; j < cols_ - 1; j += 64) {
                const int run = std::min(64, cols_ - 1 - j);
                for (int kx = 0; kx < n; ++kx) {
                    std::fill(scratch, scratch + run, 0.0f);
                    const float* block =
                        k_.table + size_t(sy * phaseStep * kSubpixPhases + kx * phaseStep) * k_.elements;
                    for (int l = 0; l < k_.taps; ++l) {
                        const float* srow = SourceRow(f - k_.margin + l) + (x0_ + j - k_.margin);
                        for (int m = 0; m < k_.taps; ++m) {
                            const float w = block[l * k_.taps + m];
                            // Skipping zero weights also avoids the read. The last tap row can lie
                            // one past the source on the final output row, whose phase is 0, so
                            // the table must hold zeros there.
                            if (w == 0.0f) continue;
                            for (int c = 0; c < run; ++c) scratch[c] += w * srow[m + c];
                        }
                    }
                    for (int c = 0; c < run; ++c) out[((j + c) << a_) + kx] = scratch[c];
                }
            }
            // The last column has no right-hand neighbour: interpolated down the column alone,
            // with the kernel's vertical weights at this row's phase.
            const float* block = k_.table + size_t(sy * phaseStep * kSubpixPhases) * k_.elements;
            float sum = 0.0f;
            for (int l = 0; l < k_.taps; ++l) {
                float v = 0.0f;
                for (int m = 0; m < k_.taps; ++m) v += block[l * k_.taps + m];
                if (v != 0.0f) sum += v * SourceRow(f - k_.margin + l)[x0_ + cols_ - 1];
            }
            out[(cols_ - 1) << a_] = sum;
        }
        return 0;
    }

private:
    // Source row y (frame pixels) at the full rectangle's first column.
    const float* SourceRow(int y) const { return src_.data + size_t(y - src_.full.y0) * src_.stride - src_.full.x0; }

    const FloatPatch& src_;
    int x0_, y0_, cols_, a_;
    Kernel k_;
    FloatPatch& dst_;
    std::vector<float> scratch_;
};

}  // namespace

FloatPatch::~FloatPatch() { std::free(data); }

FloatPatch* FloatPatch::Create(const ImgRect& full, int frameWidth, int frameHeight) {
    const int w = full.x1 - full.x0, h = full.y1 - full.y0;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
    // The padding is at least one float: width 15 gives 16, width 16 gives 32. A multiple of 16
    // floats keeps each row on a 64-byte boundary like the first.
    const int stride = (w + 16) & ~15;
    const size_t bytes = (size_t(stride) * size_t(h) * sizeof(float) + 63) & ~size_t(63);
    float* data = static_cast<float*>(std::aligned_alloc(64, bytes));
    if (!data) return nullptr;
    std::memset(data, 0, bytes);
    auto* p = new FloatPatch;
    p->data = data;
    p->width = w, p->height = h, p->stride = stride;
    p->window = full, p->full = full;
    p->frameWidth = frameWidth, p->frameHeight = frameHeight;
    return p;
}

// dx and dy count from full and not from the current window, so a narrowed window can be widened
// again. A refused window changes nothing.
bool FloatPatch::SetWindow(int dx, int dy, int w, int h) {
    if (dx < 0 || dy < 0 || w < 0 || h < 0 || dx + w > full.x1 - full.x0 || dy + h > full.y1 - full.y0) return false;
    width = w, height = h;
    window = ImgRect{full.x0 + dx, full.y0 + dy, full.x0 + dx + w, full.y0 + dy + h};
    offset = dx + dy * stride;
    return true;
}

int FilterMargin(int mode) {
    switch (mode) {
    case int(SupvFilterMode::Lanczos2):
    case int(SupvFilterMode::Mitchell): return 1;
    case int(SupvFilterMode::Lanczos3): return 2;
    default: return 0;
    }
}

FloatPatch* FloatFrameRect(QuaScene& scene, int shot, int width, int height, int frame, const ImgRect& rect,
                           int channel) {
    if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 > width || rect.y1 > height) return nullptr;
    ImgBuffer* image = GetFrameImage(scene, shot, frame);
    if (!image) return nullptr;
    FloatPatch* patch = nullptr;
    // The image may be smaller than the width and height given, so the rectangle is checked
    // against it too; a failure here still reaches Release.
    if (rect.x1 <= image->Width() && rect.y1 <= image->Height()) patch = FloatPatch::Create(rect, width, height);
    if (patch) {
        const int w = patch->width;
        std::vector<float> rgb(64 * 3);
        std::vector<uint8_t> mask(64);
        for (int y = 0; y < patch->height; ++y) {
            float* out = patch->Row(y);
            const int sy = rect.y0 + y;
            if (channel == int(TrackChannel::Rgb) || channel == int(TrackChannel::Luma) || channel < 0 || channel > 5) {
                // If the image supplies no grey row, the row falls through to the weighted mean (r
                // + 2 g + b) / 4 below.
                if (image->ReadGreyRowFloat(rect.x0, sy, w, out)) continue;
            }
            for (int x = 0; x < w; x += 64) {
                const int run = std::min(64, w - x);
                if (channel == int(TrackChannel::Alpha)) {
                    image->ReadMaskRow(rect.x0 + x, sy, run, mask.data());
                    for (int i = 0; i < run; ++i) out[x + i] = float(mask[size_t(i)]) * 0.003921569f;
                    continue;
                }
                image->ReadRowFloat(rect.x0 + x, sy, run, rgb.data());
                for (int i = 0; i < run; ++i) {
                    const float* p = &rgb[size_t(i) * 3];
                    switch (channel) {
                    case int(TrackChannel::Red): out[x + i] = p[0]; break;
                    case int(TrackChannel::Green): out[x + i] = p[1]; break;
                    case int(TrackChannel::Blue): out[x + i] = p[2]; break;
                    default: out[x + i] = (p[0] + 2 * p[1] + p[2]) / 4; break;
                    }
                }
            }
        }
    }
    image->Release();
    return patch;
}

FloatPatch* UpsampleFloatPatch(const FloatPatch& source, int n, int mode, const ImgRect& rect) {
    const int a = ShiftOf(n);
    n = 1 << a;
    const Kernel k = KernelFor(mode, source.width, source.height);
    const int g = k.margin;
    // The source range shrinks by g so that the kernel's taps stay on source columns. Near the
    // source's edge this costs magnified pixels: with g = 1, n = 4 and a source starting at 0,
    // output starts at pixel 4.
    const int c0 = std::max(source.full.x0, (rect.x0 >> a) - g) + g;
    const int r0 = std::max(source.full.y0, (rect.y0 >> a) - g) + g;
    // x1 is exclusive, so the last wanted pixel is x1 - 1 and its right-hand source column is (x1
    // - 1) / n rounded up: x1 = 18 and n = 4 give column 5.
    const int c1 = std::min(source.full.x1, ((rect.x1 + n - 2) >> a) + g + 1) - g;
    const int r1 = std::min(source.full.y1, ((rect.y1 + n - 2) >> a) + g + 1) - g;
    if (c1 <= c0 || r1 <= r0) return nullptr;
    const ImgRect extent{c0 << a, r0 << a, ((c1 - 1) << a) + 1, ((r1 - 1) << a) + 1};
    FloatPatch* target =
        FloatPatch::Create(extent, ((source.frameWidth - 1) << a) + 1, ((source.frameHeight - 1) << a) + 1);
    if (!target) return nullptr;
    const int rows = extent.y1 - extent.y0;
    const int workers = ParallelServer::WorkerCount();
    MFImageSRTask task(source, c0, r0, c1 - c0, a, k, *target, workers);
    // Without workers, or with the server busy, the rows run here as worker 0, whose scratch row
    // exists even for a count of 0.
    if (workers > 0 && !ParallelServer::IsBusy())
        ParallelServer::Run(task, 0, rows, (rows + 2 * workers - 1) / (2 * workers));
    else
        task.Run(0, rows, 0);
    // The extent was rounded out to whole source pixels, so the window cuts it back to what was
    // asked for.
    const int wx0 = std::max(rect.x0, extent.x0), wy0 = std::max(rect.y0, extent.y0);
    const int wx1 = std::min(rect.x1, extent.x1), wy1 = std::min(rect.y1, extent.y1);
    if (wx1 <= wx0 || wy1 <= wy0) {
        delete target;
        return nullptr;
    }
    target->SetWindow(wx0 - extent.x0, wy0 - extent.y0, wx1 - wx0, wy1 - wy0);
    return target;
}

int DumpFloatPatchBmp(const FloatPatch& patch, const char* path) {
    if (!path || !patch.data || patch.width <= 0 || patch.height <= 0) return 0;
    BmpImage bmp;
    bmp.Init24(patch.width, patch.height, nullptr);
    if (!bmp.pixels) return 0;
    std::memset(bmp.pixels, 0, size_t(bmp.stride) * size_t(patch.height));  // the rows' padding too
    for (int y = 0; y < patch.height; ++y) {
        const float* row = patch.Row(y);
        for (int x = 0; x < patch.width; ++x) {
            // Values a filter overshoot took past 0..1 (or NaN) stay inside the byte.
            const double v = double(row[x]) * 255.0;
            // A value of 0.5 gives 127.5 and rounds to 128; NaN fails the comparison and becomes
            // 0.
            const uint32_t grey = v >= 0.0 ? uint32_t(std::lround(std::min(v, 255.0))) : 0u;
            bmp.SetPixel24(x, y, grey * 0x010101u);
        }
    }
    const int written = bmp.Write(path);
    bmp.Free();
    return written;
}
