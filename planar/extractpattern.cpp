/*
 * Produces a tracker's pattern for one frame by cutting the frame around the tracker's quad and
 * warping the cut onto a columns x rows grid. The corner set supplies both the quad for the warp
 * and, through its picture positions, the pixel box for the cut. The blur radii are worked out
 * before the cut because the box has to be widened by them. A step that fails ahead of the warp
 * ends the run with a null result.
 */
#include "planar/extractpattern.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "image/zimagefilter.h"
#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "planar/zpwarp.h"
#include "scene/quascene.h"
#include "shot/sources/shotframes.h"

namespace {

// A grid this much smaller than the quad is blurred before sampling.
constexpr double kPrefilterFactor = 1.2;
constexpr double kPrefilterSigma = 0.65;
constexpr int kMargin = 4;

struct ReleaseBuffer {
    void operator()(ImgBuffer* b) const {
        if (b) b->Release();
    }
};

// Saturated well inside the int range, NaN outside it.
int32_t Clip(double v) { return int32_t(std::clamp(std::isnan(v) ? -1e9 : v, -1e9, 1e9)); }

}  // namespace

ZImage* ExtractPlanarPattern(PlanarTrackContext& c, int f, int columns, int rows, bool colour) {
    if (columns < 1 || rows < 1 || c.shot < 0) return nullptr;
    double cs[4][3], img[4][2];
    bool persp = false;
    PlanarGetCornerSet(*c.scene, c.tracker, f, cs, &persp, img);
    PlanarQuad q;
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i) q.c[k][i] = cs[k][i];
        // Picture positions run from -1 to 1; at a width of 1920 position 0 becomes 959.5, which
        // rounds to the even 960.
        const double px = std::nearbyint((img[k][0] + 1) * 0.5 * c.width - 0.5);
        const double py = std::nearbyint((img[k][1] + 1) * 0.5 * c.height - 0.5);
        // std::min and std::max would silently drop a NaN here and leave a box that misses this
        // corner.
        if (!std::isfinite(px) || !std::isfinite(py)) return nullptr;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
    }
    const PatternSize ps = QuadPatternSize(c.width, c.height, c.aspect, q, persp, 1.0);
    if (!PatternSizeUsable(ps)) return nullptr;
    const double fx = double(ps.columns) / columns, fy = double(ps.rows) / rows;
    std::unique_ptr<float[]> hk, vk;
    int rx = 0, ry = 0;
    if (fx >= kPrefilterFactor || fy >= kPrefilterFactor) {
        hk.reset(MakeGaussKernel(kPrefilterSigma * fx, &rx));
        vk.reset(MakeGaussKernel(kPrefilterSigma * fy, &ry));
        // If either radius is 0 both are cleared, so the margin below and the later test of rx
        // agree that there is no blur.
        if (rx == 0 || ry == 0) rx = ry = 0;
    }
    ImgRect box{Clip(x0 - rx - kMargin), Clip(y0 - ry - kMargin), Clip(x1 + rx + kMargin), Clip(y1 + ry + kMargin)};
    std::unique_ptr<ImgBuffer, ReleaseBuffer> buffer(GetFrameImage(*c.scene, c.shot, f));
    if (!buffer) return nullptr;
    ZImagePtr cut(ImgBufferToZImage(buffer.get(), colour ? int(ZChannel::Rgb) : c.channel, &box));
    buffer.reset();
    if (!cut) return nullptr;
    if (rx > 0) {
        // The filter reads the old cut before reset deletes it.
        cut.reset(FilterZImage(cut.get(), hk.get(), rx, vk.get(), ry));
        if (!cut) return nullptr;
    }
    std::unique_ptr<ZSampler> sampler(cut->NewSampler());
    if (!sampler) return nullptr;
    const ImgRect all{0, 0, columns - 1, rows - 1};
    // A pattern of one column or row is filled only by the serial warp.
    if (columns < 2 || rows < 2) return ZPWarpSerial(nullptr, *sampler, q, persp, columns, rows, all);
    return ZPWarp(nullptr, *sampler, q, persp, columns, rows, all);
}
