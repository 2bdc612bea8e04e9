/*
 * Builds the masks that decide which pixels of a planar pattern count, and the pattern image they
 * apply to. Masks hold weights, 1 to keep and 0 to drop, and are combined by multiplying them into
 * plane 0, the alpha. For a pattern image, the frame's pixels are first masked by nearer planar
 * trackers and roto layers, then warped to the pattern's rectangle, then weighted by the change
 * mask; the colour average adds the tracker's own contour mask. Picture rectangles passed as R
 * exclude their far edge, while pattern rectangles include it. Images are returned as raw pointers
 * that the caller owns.
 */
#include "planar/planarmasks.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "planar/bufferalpha.h"
#include "planar/changemask.h"
#include "planar/coveragemask.h"
#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "planar/planarops.h"
#include "planar/zpwarp.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "shot/sources/shotframes.h"
#include "shot/views/rotomask.h"

namespace {

using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;

// One closed piece of a tracker's mask; corners runs parallel to points, with a nonzero entry for
// a corner point.
struct Contour {
    std::vector<Vec2> points;
    std::vector<uint8_t> corners;
    bool subtracts = false;
};

// The contours lie one after another in a single point list, so start and length index into that
// list. Whether a contour subtracts is read from its first point alone, and a contour without a
// valid start is skipped.
std::vector<Contour> Contours(const QuaScene& sc, int t) {
    std::vector<Contour> out;
    const int n = PlanarContourCount(sc, t);
    for (int c = 0; c < n; ++c) {
        const int start = PlanarContourStart(sc, t, c);
        if (start < 0) continue;
        const int len = PlanarContourLength(sc, t, start);
        Contour k;
        k.subtracts = (PlanarGetMaskFlags(sc, t, start) & MaskBit(MaskFlag::Subtract)) != 0;
        for (int i = start; i < start + len; ++i) {
            double uv[2];
            PlanarGetMaskPoint(sc, t, i, uv);
            k.points.push_back({uv[0], uv[1]});
            k.corners.push_back(uint8_t(PlanarGetMaskFlags(sc, t, i) & MaskBit(MaskFlag::Corner)));
        }
        out.push_back(std::move(k));
    }
    return out;
}

// Fills whole strides, padding included; null when the pixels cannot be allocated.
ZPtr Filled(int w, int h, float v) {
    ZPtr z(new ZImage(w, h, 1));
    if (!z->data) return nullptr;
    std::fill(z->data, z->data + size_t(z->rowStride) * size_t(h), v);
    return z;
}

// rint saturated to the int range; NaN counts as far outside.
int32_t PixelIndex(double v) {
    // The comparisons are negated so that NaN fails the first one and gives -2^30. Saturating
    // before the cast matters because converting a double outside the int range is undefined.
    const double r = std::nearbyint(v);
    if (!(r > -1073741824.0)) return -(1 << 30);
    if (!(r < 1073741824.0)) return 1 << 30;
    return int32_t(r);
}

}  // namespace

void FreeZImage(ZImage* image) { ZImageDelete()(image); }

// Null means there is nothing to carve, for an empty rectangle or when no layer qualifies, as well
// as a failed allocation. A layer counts when it belongs to the shot, is attached to no object,
// and is on and enabled at f.
ZImage* PlanarRotoMask(QuaScene& sc, int s, int f, const ImgRect& R) {
    if (R.x0 >= R.x1 || R.y0 >= R.y1) return nullptr;
    int W = 0, H = 0;
    sc.Shots().GetImageSize(s, W, H);
    double a = sc.Shots().GetAspect(s);
    if (!(a > 0.0)) a = 1.0;
    ZPtr mask;
    const int n = sc.Rotos().GetLayerCount();
    for (int layer = 0; layer < n; ++layer) {
        if (sc.Rotos().GetLayerShot(layer) != s || sc.Rotos().GetLayerObject(layer) >= 0) continue;
        if (sc.Rotos().IsLayerOff(layer) || !sc.Rotos().IsLayerEnabledAt(layer, f)) continue;
        // The mask is made only at the first layer that counts, filled with 1 for the layers to
        // carve. Its origin and source size place it within the full picture.
        if (!mask) {
            mask = Filled(R.x1 - R.x0, R.y1 - R.y0, 1.0f);
            if (!mask) return nullptr;
            mask->originX = R.x0;
            mask->originY = R.y0;
            mask->sourceWidth = W;
            mask->sourceHeight = H;
        }
        if (sc.Rotos().IsImageBased(layer)) {
            std::unique_ptr<scene::ImageBasedRotoLayer> l = CreateImageRotoLayer(sc, layer, f);
            if (l) CarveRotoLayer(*l, a, mask.get());
        } else {
            std::unique_ptr<scene::Spline> l = CreateSplineRotoLayer(sc, layer, f);
            if (l) SubtractSplineFromZMask(l->Flat().Data(), l->Flat().Count(), a, mask.get());
        }
    }
    return mask.release();
}

ZImage* PlanarPatternMask(QuaScene& sc, int t, int w, int h, ImgRect* rect) {
    *rect = {0, 0, w - 1, h - 1};
    if (PlanarMaskPointCount(sc, t) == 0 || w <= 0 || h <= 0) return nullptr;
    // The first point's flag sets the background: a mask that opens with a subtracting contour
    // starts full and is cut, any other starts empty and is added to. The box starts full or empty
    // to match, and the rasteriser updates it as contours are drawn.
    const bool fill = (PlanarGetMaskFlags(sc, t, 0) & MaskBit(MaskFlag::Subtract)) != 0;
    ZPtr mask = Filled(w, h, fill ? 1.0f : 0.0f);
    if (!mask) return nullptr;
    MaskBox box = fill ? MaskBox{0, 0, w - 1, h - 1} : kEmptyMaskBox;
    const double aspect = PlanarPlaneAspect(sc, t);
    for (const Contour& c : Contours(sc, t))
        RasterizeSplineMask(c.points.data(), c.corners.data(), int(c.points.size()), aspect, c.subtracts ? -1.0 : 1.0,
                            mask.get(), &box);
    *rect = {box.minX, box.minY, box.maxX, box.maxY};
    return mask.release();
}

ZImage* PlanarOcclusionMask(QuaScene& sc, int e, int f, const ImgRect& R) {
    if (R.x0 >= R.x1 || R.y0 >= R.y1) return nullptr;
    int shot = -1;
    sc.Trackers().GetShot(shot, e);
    if (shot < 0) return nullptr;
    int W = 0, H = 0;
    sc.Shots().GetImageSize(shot, W, H);
    double a = sc.Shots().GetAspect(shot);
    if (!(a > 0.0)) a = 1.0;
    double cs[4][3];
    bool persp = false;
    PlanarGetCornerSet(sc, e, f, cs, &persp, nullptr);
    // The starting extremes equal PixelIndex's limits, so a saturated corner still compares
    // correctly.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
    PlanarQuad q;
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i) q.c[k][i] = cs[k][i];
        const QuadPoint p = QuadCornerToPixel(W, H, cs[k], persp);
        x0 = std::min(x0, PixelIndex(p.x));
        x1 = std::max(x1, PixelIndex(p.x));
        y0 = std::min(y0, PixelIndex(p.y));
        y1 = std::max(y1, PixelIndex(p.y));
    }
    // Skips a quad that collapses to one pixel column or row, or misses R. The tests differ
    // because x1 is the quad's last pixel while R.x1 is one past the end: for R from 100 to 200, a
    // quad ending at 99 or starting at 200 is outside.
    if (x0 >= x1 || y0 >= y1 || x1 < R.x0 || x0 >= R.x1 || y1 < R.y0 || y0 >= R.y1) return nullptr;
    ZPtr mask = Filled(R.x1 - R.x0, R.y1 - R.y0, 1.0f);
    if (!mask) return nullptr;
    mask->originX = R.x0;
    mask->originY = R.y0;
    mask->sourceWidth = W;
    mask->sourceHeight = H;
    const double aspect = PlanarPlaneAspect(sc, e);
    const std::vector<Contour> contours = Contours(sc, e);
    // The signs are the reverse of the pattern mask's, since what the other pattern covers must
    // drop to 0. With no contours, or a subtracting one first, the whole quad is cut out before
    // the contours are applied. The unit square is listed around its edge, not in the row order of
    // the corner set.
    if (contours.empty() || contours[0].subtracts) {
        const Vec2 unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const uint8_t corners[4] = {1, 1, 1, 1};
        RasterizeQuadSplineMask(aspect, unit, corners, 4, -1.0, q, persp, mask.get());
    }
    for (const Contour& c : contours)
        RasterizeQuadSplineMask(aspect, c.points.data(), c.corners.data(), int(c.points.size()),
                                c.subtracts ? 1.0 : -1.0, q, persp, mask.get());
    return mask.release();
}

// Takes ownership of both arguments and returns the one image that remains. A missing image makes
// the mask itself the result.
ZImage* ApplyPlanarMask(ZImage* image, ZImage* mask) {
    if (!mask) return image;
    if (!image) return mask;
    ZPtr m(mask);
    // One or three channels means no alpha plane, so a new image with the mask as alpha replaces
    // the old one; if it cannot be made, the image comes back unmasked.
    if (image->channels == 1 || image->channels == 3) {
        ZImage* joined = ZImage::WithAlphaPlane(*image, *m);
        if (!joined) return image;
        FreeZImage(image);
        return joined;
    }
    ZImage::MultiplyPlane0(image, m.get());
    return image;
}

ZImage* PlanarOcclusionMasks(QuaScene& sc, int a, ZImage* image, int f, const ImgRect& R) {
    int obj = -1;
    sc.Trackers().GetObject(obj, a);
    const int64_t key = PlanarGetOrderKey(sc, a);
    ZPtr combined;
    const int n = sc.Trackers().GetCount();
    for (int e = 0; e < n; ++e) {
        if (e == a || !TrackerIsPlanar(sc, e)) continue;
        int o = -1;
        sc.Trackers().GetObject(o, e);
        // Only planar trackers on the same object with a strictly higher order key hide this one.
        // With key 3 here, a tracker with key 5 does, while those with keys 2 and 3 do not.
        if (o != obj || PlanarGetOrderKey(sc, e) <= key) continue;
        if (!(sc.Trackers().GetStatusAtFrame(e, f) & kHistValid)) continue;
        ZPtr m(PlanarOcclusionMask(sc, e, f, R));
        if (!m) continue;
        // Multiplying keeps a pixel only where every occluder leaves it visible.
        if (!combined)
            combined = std::move(m);
        else
            ZImage::MultiplyPlane0(combined.get(), m.get());
    }
    return ApplyPlanarMask(image, combined.release());
}

namespace {

// Frame buffers are given back through Release, not deleted.
struct ReleaseBuffer {
    void operator()(ImgBuffer* b) const {
        if (b) b->Release();
    }
};

}  // namespace

ZImage* PlanarPatternImage(QuaScene& sc, int t, int f) {
    int shot = -1;
    sc.Trackers().GetShot(shot, t);
    if (shot < 0) return nullptr;
    int W = 0, H = 0;
    sc.Shots().GetImageSize(shot, W, H);
    double a = sc.Shots().GetAspect(shot);
    if (!(a > 0.0)) a = 1.0;
    double cs[4][3], img[4][2];
    bool persp = false;
    PlanarGetCornerSet(sc, t, f, cs, &persp, img);
    PlanarQuad q;
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i) q.c[k][i] = cs[k][i];
        // Positions from -1 to 1 become pixel numbers with centres at whole values: 0 in a 1920
        // wide picture gives 959.5, rounded to 960.
        const double px = std::nearbyint((img[k][0] + 1) * 0.5 * W - 0.5);
        const double py = std::nearbyint((img[k][1] + 1) * 0.5 * H - 0.5);
        if (!std::isfinite(px) || !std::isfinite(py)) return nullptr;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
    }
    const PatternSize ps = QuadPatternSize(W, H, a, q, persp, 1.0);
    if (!PatternSizeUsable(ps)) return nullptr;
    const int columns = int(ps.columns), rows = int(ps.rows);
    // Clamping keeps the later casts to int in range for corners far outside the picture.
    const auto clip = [](double v) { return int32_t(std::clamp(v, -1e9, 1e9)); };
    ImgRect box{clip(x0 - 4), clip(y0 - 4), clip(x1 + 4), clip(y1 + 4)};
    std::unique_ptr<ImgBuffer, ReleaseBuffer> buffer(GetFrameImage(sc, shot, f));
    if (!buffer) return nullptr;
    ZImage* z = ImgBufferToZImage(buffer.get(), int(ZChannel::Rgb), &box);
    if (!z) return nullptr;
    const int alphaMode = PlanarGetOptionInt(sc, t, trackerattr::kAlphaMode);
    if (alphaMode != 0) z = ApplyBufferAlpha(z, buffer.get(), box, alphaMode);
    // The frame buffer can go only now, as the alpha step above still reads from it.
    buffer.reset();
    ZPtr image(ApplyPlanarMask(PlanarOcclusionMasks(sc, t, z, f, box), PlanarRotoMask(sc, shot, f, box)));
    if (!image) return nullptr;
    std::unique_ptr<ZSampler> sampler(image->NewSampler());
    if (!sampler) return nullptr;
    // A pattern of one column or row is filled only by the serial warp.
    const ImgRect all{0, 0, columns - 1, rows - 1};
    ZPtr pattern(columns < 2 || rows < 2 ? ZPWarpSerial(nullptr, *sampler, q, persp, columns, rows, all)
                                         : ZPWarp(nullptr, *sampler, q, persp, columns, rows, all));
    // The sampler was made from the image, so it is destroyed first.
    sampler.reset();
    image.reset();
    if (pattern && PlanarGetOptionInt(sc, t, trackerattr::kChangeMode) != 0) {
        PlanarTrackContext context(sc, t);
        const ZPtr change(BuildChangeMask(context, f, pattern->width, pattern->height));
        ZImage::MultiplyPlane0(pattern.get(), change.get());
    }
    return pattern.release();
}

// The colour is the mean weighted by plane 0, divided by the white level. With white at 255, a
// pixel of 255 at weight 1 and one of 0 at weight 0.5 give 255 / (255 * 1.5), about 0.67. The
// result is black when no image can be had.
bool PlanarAverageColour(QuaScene& sc, int t, int f, double* rgb) {
    rgb[0] = rgb[1] = rgb[2] = 0.0;
    ZPtr p(PlanarPatternImage(sc, t, f));
    if (!p) return false;
    ImgRect r;
    ZPtr mask(PlanarPatternMask(sc, t, p->width, p->height, &r));
    ZImage::MultiplyPlane0(p.get(), mask.get());
    double W = 0, S[3] = {0, 0, 0};
    for (int y = 0; y < p->height; ++y) {
        const float* row = p->data + ptrdiff_t(y) * p->rowStride;
        for (int x = 0; x < p->width; ++x) {
            const double w = row[x];
            W += w;
            for (int k = 0; k < 3; ++k) {
                // Each row stores its planes one after another, paddedWidth apart, with the weight
                // first. An image without four channels has its plane 1 read for all three
                // colours, giving grey.
                const int plane = p->channels == 4 ? k + 1 : 1;
                S[k] += w * row[ptrdiff_t(plane) * p->paddedWidth + x];
            }
        }
    }
    // A total weight of zero skips the division.
    for (int k = 0; k < 3; ++k) rgb[k] = W != 0.0 ? S[k] / (double(p->whiteLevel) * W) : S[k];
    return true;
}
