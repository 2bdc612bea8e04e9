// The reference and search images of the planar tracking step: frames cut into float images
// around the quad, masked by the trackers in front, blurred and reduced for a coarse pass.
#include <algorithm>
#include <cmath>

#include "image/zimagefilter.h"
#include "planar/bufferalpha.h"
#include "planar/changemask.h"
#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "planar/planarmasks.h"
#include "planar/planarops.h"
#include "planar/zpwarp.h"
#include "scene/quascene.h"
#include "shot/sources/shotframes.h"

namespace {

// Blur sigma in pixels per step of reduction: 4 gives 2.6 and 2 gives 1.3.
constexpr double kBlurSigma = 0.65;
// Limits on the shorter pattern side, counted in intervals between samples: 400 or more adds a
// quarter-size coarse pass, 200 to 399 a half-size one, less none.
constexpr int kQuarterLevel = 400, kHalfLevel = 200;

struct ReleaseBuffer {
    void operator()(ImgBuffer* b) const {
        if (b) b->Release();
    }
};
using BufferPtr = std::unique_ptr<ImgBuffer, ReleaseBuffer>;

// rint of a normalised position's pixel, saturated well inside the int range (NaN outside).
double PixelOf(double v, int size) {
    const double r = std::nearbyint((v + 1.0) * 0.5 * size - 0.5);
    // Written negated so that NaN also lands on -1e9. The bound leaves room for margins to be
    // added without leaving the int range.
    if (!(r > -1e9)) return -1e9;
    return std::min(r, 1e9);
}

int32_t Clip(double v) { return int32_t(std::clamp(v, -1e9, 1e9)); }

}  // namespace

void PlanarTrackContext::SetBlurKernels(double s) {
    // The axis on which pixels are wider gets the smaller sigma, so the blur is round in the
    // displayed picture. With s = 4 and pixel aspect 2, sx is 1.3 and sy stays 2.6.
    double sx = kBlurSigma * s, sy = kBlurSigma * s;
    if (pixelAspect < 1.0)
        sy = kBlurSigma * s * pixelAspect;
    else if (pixelAspect > 1.0)
        sx = kBlurSigma * s / pixelAspect;
    blurKernel[0].reset(MakeGaussKernel(sx, &blurRadius[0]));
    blurKernel[1].reset(MakeGaussKernel(sy, &blurRadius[1]));
}

// A frame's rectangle as a float image of the channel, with its alpha, the occlusion masks of
// the trackers in front and the shot's roto masks.
static ZImage* CutFrame(PlanarTrackContext& c, int f, ImgRect r) {
    // The buffer is held until return because the alpha step reads it again after the float image
    // is cut. The resulting image belongs to the caller.
    BufferPtr buffer(GetFrameImage(*c.scene, c.shot, f));
    if (!buffer) return nullptr;
    ZImage* z = ImgBufferToZImage(buffer.get(), c.channel, &r);
    if (!z) return nullptr;
    if (c.alphaMode != 0) z = ApplyBufferAlpha(z, buffer.get(), r, c.alphaMode);
    return ApplyPlanarMask(PlanarOcclusionMasks(*c.scene, c.tracker, z, f, r), PlanarRotoMask(*c.scene, c.shot, f, r));
}

// Must succeed before PrepareImages, which uses the corners, image and kernels left here. It fails
// on an untracked reference frame, on corners that are not finite and, for perspective trackers
// that aren't imported, on a quad without a pose.
bool PlanarTrackContext::PrepareReference(int f) {
    QuaScene& sc = *scene;
    if (shot < 0 || width <= 0 || height <= 0) return false;
    referenceFrame = hasFixedReference ? fixedReference : PlanarTrackingReferenceFrame(sc, tracker, f);
    if (referenceFrame < 0) return false;
    if (!(sc.Trackers().GetTrackAtFrame(tracker, referenceFrame, referencePosition, nullptr, 1) & kHistValid))
        return false;
    double cs[4][3], img[4][2];
    bool persp = false;
    PlanarGetCornerSet(sc, tracker, referenceFrame, cs, &persp, img);
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i) {
            if (!std::isfinite(cs[k][i])) return false;
            referenceCorners.c[k][i] = cs[k][i];
        }
        referenceImage[k] = {img[k][0], img[k][1]};
        if (!std::isfinite(img[k][0]) || !std::isfinite(img[k][1])) return false;
    }
    if (perspective && !IsImported()) {
        const PoseResult r = PlanarPoseFromCorners(referenceImage, aspect);
        if (r.status == PoseStatus::Failed) return false;
        referencePose = r.pose;
    }
    // The pattern size isn't known yet, so the kernels for the widest reduction are set, and the
    // margin below covers the blur of either coarse level.
    SetBlurKernels(4);
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    for (const QuadPoint& p : referenceImage) {
        x0 = std::min(x0, PixelOf(p.x, width));
        x1 = std::max(x1, PixelOf(p.x, width));
        y0 = std::min(y0, PixelOf(p.y, height));
        y1 = std::max(y1, PixelOf(p.y, height));
    }
    // The blur radius is added to the search margin so that filtering near the quad still finds
    // real pixels around it.
    const int mx = searchMargin + blurRadius[0], my = searchMargin + blurRadius[1];
    const ImgRect r{Clip(x0 - mx), Clip(y0 - my), Clip(x1 + mx), Clip(y1 + my)};
    referenceImg.reset(CutFrame(*this, referenceFrame, r));
    return referenceImg != nullptr;
}

bool PlanarTrackContext::PrepareImages(int f) {
    QuaScene& sc = *scene;
    if (!referenceImg) return false;
    const PatternSize ps = QuadPatternSize(width, height, aspect, referenceCorners, perspective, 1.0);
    if (!PatternSizeUsable(ps)) return false;
    const int w = int(ps.columns), h = int(ps.rows);
    patternSize[0] = w;
    patternSize[1] = h;
    // The grid has one interval fewer than samples, and dividing intervals keeps both end samples
    // on the quad's edges: 401 columns become 400 / 4 + 1 = 101.
    const int m = std::min(w, h) - 1;
    coarseLevel = 0;
    if (m >= kQuarterLevel) {
        coarseLevel = 1;
        coarsePatternSize[0] = (w - 1) / 4 + 1;
        coarsePatternSize[1] = (h - 1) / 4 + 1;
    } else if (m >= kHalfLevel) {
        coarseLevel = 1;
        coarsePatternSize[0] = (w - 1) / 2 + 1;
        coarsePatternSize[1] = (h - 1) / 2 + 1;
        // Has to come before the reference is filtered and before the search margin is worked out,
        // as both use the kernels. The quarter case needs no call, since PrepareReference set them
        // for 4.
        SetBlurKernels(2);
    }
    if (coarseLevel) {
        // Blurred before it is sampled on the sparser grid; otherwise fine detail would alias into
        // the coarse pattern.
        coarseReferenceImg.reset(
            FilterZImage(referenceImg.get(), blurKernel[0].get(), blurRadius[0], blurKernel[1].get(), blurRadius[1]));
        if (!coarseReferenceImg) return false;
    }
    ZImagePtr mask(PlanarPatternMask(sc, tracker, w, h, &patternRect));
    // Pattern rectangles include their ends, so this turns away a single row or column as well as
    // an empty mask.
    if (patternRect.x0 >= patternRect.x1 || patternRect.y0 >= patternRect.y1) return false;
    ZImagePtr coarseMask;
    if (coarseLevel) {
        // The contours are drawn afresh at the coarse size, giving that grid its own coverage and
        // rectangle.
        coarseMask.reset(
            PlanarPatternMask(sc, tracker, coarsePatternSize[0], coarsePatternSize[1], &coarsePatternRect));
        if (coarsePatternRect.x0 >= coarsePatternRect.x1 || coarsePatternRect.y0 >= coarsePatternRect.y1) return false;
    }
    {
        std::unique_ptr<ZSampler> s(referenceImg->NewSampler());
        if (!s) return false;
        pattern.reset(ZPWarp(nullptr, *s, referenceCorners, perspective, w, h, patternRect));
        if (!pattern) return false;
    }
    if (coarseLevel) {
        std::unique_ptr<ZSampler> s(coarseReferenceImg->NewSampler());
        if (!s) return false;
        // The same corners as the full pattern with fewer samples, so both grids cover the same
        // part of the picture and positions on one scale to the other.
        coarsePattern.reset(ZPWarp(nullptr, *s, referenceCorners, perspective, coarsePatternSize[0],
                                   coarsePatternSize[1], coarsePatternRect));
        if (!coarsePattern) return false;
    }
    ZImage::MultiplyPlane0(pattern.get(), mask.get());
    if (coarsePattern) ZImage::MultiplyPlane0(coarsePattern.get(), coarseMask.get());
    // The change mask depends on the frame being tracked, so it multiplies into weights that
    // already hold the tracker's own mask, once per grid size.
    if (changeMode != 0) {
        const ZImagePtr change(BuildChangeMask(*this, f, w, h));
        ZImage::MultiplyPlane0(pattern.get(), change.get());
        if (coarsePattern) {
            const ZImagePtr coarseChange(BuildChangeMask(*this, f, coarsePatternSize[0], coarsePatternSize[1]));
            ZImage::MultiplyPlane0(coarsePattern.get(), coarseChange.get());
        }
    }

    // Computed again because the half-size case has shrunk the radii since the reference was cut.
    const int mx = searchMargin + blurRadius[0], my = searchMargin + blurRadius[1];
    const ImgRect r{Clip(PixelOf(searchBox[0], width) - mx), Clip(PixelOf(searchBox[1], height) - my),
                    Clip(PixelOf(searchBox[2], width) + mx), Clip(PixelOf(searchBox[3], height) + my)};
    currentFrame = f;
    searchImg.reset(CutFrame(*this, f, r));
    if (!searchImg) return false;
    if (coarseLevel) {
        // Filtered with the very kernels used on the coarse reference, so that the two images have
        // equal sharpness when they are compared.
        coarseSearchImg.reset(
            FilterZImage(searchImg.get(), blurKernel[0].get(), blurRadius[0], blurKernel[1].get(), blurRadius[1]));
        return coarseSearchImg != nullptr;
    }
    return true;
}
