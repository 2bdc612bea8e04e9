/*
 * Takes a raw frame through field splitting, pixel steps and geometry to a finished one.
 * PrepareWithSettings and PrepareShotImage make a context, whose PrepareFrame calls RunChain once
 * for a frame or a single field and twice for a field pair that MergeFields then joins. RunForward
 * does its denoise-to-blur steps before the geometry, RunRedistort after it, and both end in
 * Finish. The current image and its borrowed flag travel together, and whatever swaps the image
 * must leave the flag true of the new one. The runs share the context's warp member, so a context
 * serves one run at a time.
 */
#include "shot/prep/frameprep.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <numbers>
#include <vector>

#include "image/bufferfactory.h"
#include "shot/prep/colourcurves.h"
#include "shot/prep/prepblur.h"
#include "shot/prep/prepcolour.h"
#include "shot/prep/prepdenoise.h"
#include "shot/prep/prepimage.h"
#include "shot/prep/preppixelsteps.h"
#include "shot/prep/prepwarpjob.h"

namespace {

FramePrepSeams defaultSeams;
// Null stands for defaultSeams. The atomic covers the pointer alone: nothing here waits for calls
// still running in the old object, so whoever installs seams keeps them alive until those calls
// have ended.
std::atomic<FramePrepSeams*> installed{nullptr};

// A NaN is never neutral.
bool Differs(double value, double neutral) { return !(value == neutral); }

// Sizes are worked out in 64 bits first, since doubling or adding two heights can pass the int
// range; a negative size becomes 0 and one that is too large becomes INT_MAX.
int ClampSize(int64_t v) { return int(std::clamp<int64_t>(v, 0, INT_MAX)); }

// A canvas without a source: every pixel black.
ImgBuffer* BlankCanvas(int64_t w, int64_t h) { return NewImgCapsule(nullptr, ClampSize(w), ClampSize(h), 0, 0); }

// Rectangles are half-open: x1 and y1 lie one past the last column and row, so width and height
// are plain differences.
ImgRect WholeOf(ImgBuffer* image) { return {0, 0, image->Width(), image->Height()}; }
ImgRect RectOf(const int* r) { return {r[0], r[1], r[2], r[3]}; }
bool SameRect(const ImgRect& a, const ImgRect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// A step about to change the image or take it over gets a copy of a borrowed one.
ImgBuffer* OwnedForWriting(ImgBuffer* image, int& borrowed) {
    // An owned image goes through without a copy. For a borrowed one the flag is cleared along
    // with the clone, because from here on the chain holds the clone and must release it, while
    // the original stays with its owner.
    if (!borrowed) return image;
    borrowed = 0;
    return image->Clone();
}

// 2 and 100 both mean half.
int NormalDepthCode(int code) { return code == 100 ? 2 : code; }

// The owned image in a w x h canvas at (x, y). A canvas of ours whose source lies inside it is
// re-placed rather than nested, so that the valid rectangle stays that of the real pixels.
ImgBuffer* PlaceInCanvas(ImgBuffer* image, int w, int h, int x, int y) {
    auto* capsule = dynamic_cast<ImgCapsule*>(image);
    // A canvas that someone else also holds must not lose its source, so only a sole reference is
    // taken apart.
    if (capsule && capsule->RefCount() <= 1) {
        const ImgRect r = capsule->rect;
        // The offsets add up, in 64 bits: a source at (10, 5) placed with x = 4, y = 4 ends at
        // (14, 9).
        const int64_t nx = int64_t(x) + r.x0, ny = int64_t(y) + r.y0;
        const bool inside = r.x0 >= 0 && r.y0 >= 0 && r.x1 <= capsule->Width() && r.y1 <= capsule->Height();
        // A source that sticks out of its canvas is cut off by it, and re-placing it in a larger
        // canvas could bring the cut pixels back. Such a canvas is nested instead, as is one whose
        // summed offset does not fit an int.
        if (!capsule->source || (inside && nx <= INT_MAX && ny <= INT_MAX)) {
            ImgBuffer* inner = capsule->DetachSource();
            ImgBuffer* out = NewImgCapsule(inner, w, h, inner ? int(nx) : 0, inner ? int(ny) : 0);
            // The source was detached above, so the old canvas can be released below without
            // taking the pixels along; it has to live until its metadata is copied.
            out->CopyMetaFrom(capsule);
            capsule->Release();
            return out;
        }
    }
    ImgBuffer* out = NewImgCapsule(image, w, h, x, y);
    out->CopyMetaFrom(image);
    return out;
}

// Rows of one row class, grey for single-channel images so that their values pass unchanged.
struct RowCopier {
    PrepRowClass rc;
    bool mono;
    std::vector<float> f;
    std::vector<uint16_t> w;
    std::vector<uint8_t> b;

    // The row class of the source image decides for both sides of the copy, and only that class's
    // buffer gets storage: three values a pixel for float and 8 bits, four for 16 bits. n is the
    // longest row Copy may be asked for.
    RowCopier(ImgBuffer* image, int n) : rc(RowClassOf(image)), mono(image->IsMono() != 0) {
        const size_t m = size_t(std::max(n, 0));
        if (rc == PrepRowClass::kFloat) f.assign(3 * m, 0.0f);
        if (rc == PrepRowClass::k16) w.assign(4 * m, 0);
        if (rc == PrepRowClass::k8) b.assign(3 * m, 0);
    }
    void Copy(ImgBuffer* src, int sx, int sy, ImgBuffer* dst, int dx, int dy, int n) {
        // A grey read that returns false falls through to the colour path below, so a
        // single-channel image is still copied, only by way of RGB.
        if (mono) {
            if (rc == PrepRowClass::kFloat && src->ReadGreyRowFloat(sx, sy, n, f.data())) {
                dst->WriteGreyRowFloat(dx, dy, n, f.data());
                return;
            }
            if (rc == PrepRowClass::k16 && src->ReadGreyRow16(sx, sy, n, w.data())) {
                dst->WriteGreyRow16(dx, dy, n, w.data());
                return;
            }
            if (rc == PrepRowClass::k8 && src->ReadGreyRow8(sx, sy, n, b.data())) {
                dst->WriteGreyRow8(dx, dy, n, b.data());
                return;
            }
        }
        if (rc == PrepRowClass::kFloat) {
            src->ReadRowFloat(sx, sy, n, f.data());
            dst->WriteRowFloat(dx, dy, n, f.data());
        } else if (rc == PrepRowClass::k16) {
            src->ReadRow16Rgba(sx, sy, n, w.data());
            dst->WriteRow16Rgba(dx, dy, n, w.data());
        } else {
            src->ReadRow8(sx, sy, n, b.data());
            dst->WriteRow8(dx, dy, n, b.data());
        }
    }
};

// The pixels of r (inside the image) as a new image of r's size; the input stays as it is.
ImgBuffer* CropToRect(ImgBuffer* image, const ImgRect& rect) {
    const ImgRect r = ClipRect(rect, image->Width(), image->Height());
    const int n = r.x1 - r.x0, m = r.y1 - r.y0;
    // The clip above may leave nothing; the result is then a black canvas that keeps whichever
    // dimension is still positive.
    if (n <= 0 || m <= 0) return BlankCanvas(std::max(n, 0), std::max(m, 0));
    ImgBuffer* out = NewImgBufferLike(n, m, image);
    const bool mask = HasMaskPlane(image);
    if (mask) out->AllocMask(1);
    RowCopier row(image, n);
    std::vector<uint8_t> mrow(mask ? size_t(n) : 0);
    for (int i = 0; i < m; ++i) {
        row.Copy(image, r.x0, r.y0 + i, out, 0, i, n);
        if (mask) {
            image->ReadMaskRow(r.x0, r.y0 + i, n, mrow.data());
            out->WriteMaskRow(0, i, n, mrow.data());
        }
    }
    return out;
}

// Black pixels and a clear mask over the whole image.
void ClearImage(ImgBuffer* image) {
    const int w = image->Width(), h = image->Height();
    if (w <= 0) return;
    const std::vector<uint16_t> zeros(4 * size_t(w), 0);
    const std::vector<uint8_t> zeroMask(size_t(w), 0);
    const bool mask = HasMaskPlane(image);
    for (int y = 0; y < h; ++y) {
        image->WriteRow16Rgba(0, y, w, zeros.data());
        if (mask) image->WriteMaskRow(0, y, w, zeroMask.data());
    }
}

// The two prepared fields interleaved into one frame, over the combined extent of their valid
// rectangles; both fields stay with the caller.
ImgBuffer* MergeFields(ImgBuffer* even, ImgBuffer* odd) {
    ImgRect re, ro;
    even->FullRect(&re);
    odd->FullRect(&ro);
    // Even field row k is frame row 2k and odd field row k is frame row 2k + 1. The ends are
    // exclusive, so the last even row, y1 - 1, gives 2 y1 - 1 and the last odd row gives 2 y1.
    // With 3 even and 2 odd rows, all valid, top is 0 and bottom is max(5, 4) = 5, which equals
    // the frame height 3 + 2.
    const int64_t left = std::min(re.x0, ro.x0), right = std::max(re.x1, ro.x1);
    const int64_t top = std::min(2 * int64_t(re.y0), 2 * int64_t(ro.y0) + 1);
    const int64_t bottom = std::max(2 * int64_t(re.y1) - 1, 2 * int64_t(ro.y1));
    const int64_t frameW = even->Width(), frameH = int64_t(even->Height()) + odd->Height();
    // Empty fields, and extents or offsets that an int cannot hold, give a black frame of the full
    // size instead.
    if (right <= left || bottom <= top || right - left > INT_MAX || bottom - top > INT_MAX ||
        std::clamp<int64_t>(left, INT_MIN, INT_MAX) != left || std::clamp<int64_t>(top, INT_MIN, INT_MAX) != top) {
        ImgBuffer* blank = BlankCanvas(frameW, frameH);
        blank->CopyMetaFrom(even);
        return blank;
    }
    ImgBuffer* inner = NewImgBufferLike(int(right - left), int(bottom - top), even);
    if (HasMaskPlane(even) || HasMaskPlane(odd)) inner->AllocMask(1);
    ImgBuffer* frame = inner;
    // The canvas is needed only when the valid pixels do not fill the frame exactly. InsertField
    // below is handed the frame, not inner, so its rows count from the top of the frame in both
    // cases.
    if (left != 0 || top != 0 || right - left != frameW || bottom - top != frameH) {
        frame = NewImgCapsule(inner, ClampSize(frameW), ClampSize(frameH), int(left), int(top));
        frame->CopyMetaFrom(inner);
    }
    // Fields with different extents leave frame rows that neither of them writes.
    if (!SameRect(re, ro)) ClearImage(inner);
    InsertField(frame, even, 0);
    InsertField(frame, odd, 1);
    return frame;
}

// Init is told whether the input is borrowed, and Release acts on that, so the flag may be cleared
// only after both. Later steps then treat the warped image as the chain's own.
ImgBuffer* RunWarpJob(const PrepWarp& warp, int parallel, ImgBuffer* image, int& borrowed) {
    PrepWarpJob job;
    job.Init(warp, image, borrowed);
    ImgBuffer* out = job.Run(parallel);
    job.Release();  // the input goes unless borrowed
    borrowed = 0;
    return out;
}

// The blur is asked to keep its input, so a failure comes back as null and the chain goes on with
// the unblurred image. On success HandOver deals with the old image and the flag.
ImgBuffer* Blur(ImgBuffer* image, int& borrowed, double sigma, double pixelAspect, const ImgRect& region,
                bool wholeImage) {
    const int rule16 = image->Is16Bit() ? 1 : 0;
    ImgBuffer* blurred = wholeImage ? BlurImage16(image, sigma, pixelAspect, rule16, 1)
                                    : BlurRegion16(image, sigma, pixelAspect, rule16, region, 1);
    return blurred ? HandOver(image, borrowed, blurred) : image;
}

}  // namespace

FramePrepCtx* FramePrepCtx::Create(const FramePrepSettings& settings) { return new FramePrepCtx(settings); }

void FramePrepCtx::Destroy(FramePrepCtx* ctx) { delete ctx; }

ImgBuffer* FramePrepCtx::PrepareFrame(int parallel, ImgBuffer* image, int borrowed, int flags) {
    if (!image) return nullptr;
    const int mode = settings.interlaceMode;
    if (mode == 3 || mode == 4) {
        const int parity = mode == 4 ? 1 : 0;
        // The extracted field belongs to the chain, hence borrowed 0 whatever the caller passed;
        // the caller's own flag matters only for the full frame, which is let go once no field has
        // to be read from it.
        ImgBuffer* field = RunChain(parallel, ExtractField(image, parity), 0, flags, parity);
        ReleaseUnlessBorrowed(image, borrowed);
        // Line-doubled: frame row y shows field row max(0, y - parity) / 2.
        return NewFieldBuffer(field, parity, field->Width(), ClampSize(2 * int64_t(field->Height())));
    }
    if (mode == 1 || mode == 2) {
        // The two runs must follow one another, because each sets up and releases the same warp
        // member, with the field number choosing its view. The frame stays alive until the second
        // field has been taken out.
        ImgBuffer* even = RunChain(parallel, ExtractField(image, 0), 0, flags, 0);
        ImgBuffer* odd = RunChain(parallel, ExtractField(image, 1), 0, flags, 1);
        ReleaseUnlessBorrowed(image, borrowed);
        ImgBuffer* frame = MergeFields(even, odd);
        // MergeFields copied the rows into a new frame, so both fields are still held here and
        // have to be released.
        even->Release();
        odd->Release();
        return frame;
    }
    return RunChain(parallel, image, borrowed, flags, 0);
}

ImgBuffer* FramePrepCtx::RunChain(int parallel, ImgBuffer* image, int borrowed, int flags, int field) {
    return settings.paddingMode != 0 ? RunRedistort(parallel, image, borrowed, flags, field)
                                     : RunForward(parallel, image, borrowed, flags, field);
}

ImgBuffer* FramePrepCtx::RunForward(int parallel, ImgBuffer* image, int borrowed, int flags, int field) {
    const FramePrepSettings& s = settings;
    const bool pixelSteps = !(flags & kGeometryOnly);
    warp.Setup(s, field, image->Width(), image->Height(), flags);
    // A true result ends the run with a black canvas of the size the finished frame would have
    // had. The later steps, the depth conversion among them, are left out.
    if (warp.ComputeRegions()) {
        ReleaseUnlessBorrowed(image, borrowed);
        const bool padded = (flags & kLensAndPadding) != 0;
        ImgBuffer* blank = BlankCanvas(padded ? warp.paddedW : warp.Wo, padded ? warp.paddedH : warp.Ho);
        warp.Release();
        return blank;
    }

    // Source is the part of the input that the steps have to treat. With kLensAndPadding it stays
    // the whole image and no region is cut out; otherwise it is the warp's source rectangle, and
    // the region is cut only if it is smaller than the Wo x Ho output.
    ImgRect source = WholeOf(image);
    bool keepRegion = false;
    if (!(flags & kLensAndPadding)) {
        source = RectOf(warp.sourceRect);
        keepRegion = !SameRect(RectOf(warp.regionRect), {0, 0, warp.Wo, warp.Ho});
    }

    if (pixelSteps && Differs(s.denoise, 0))
        image = HandOver(image, borrowed, DenoiseImage(image, s.denoise, borrowed ? 0 : 1, parallel));
    if (pixelSteps && s.mirrorFlip != 0) image = MirrorFlip(s.mirrorFlip, image, borrowed, source);
    if (pixelSteps && s.ColourMap()) image = ApplyColorMap3D(*this, parallel, image, borrowed, source);
    // Not tied to pixelSteps: this blur also runs for a geometry-only request. It works on the
    // whole image, not just on source.
    if (Differs(s.lumaBlur, 0) || Differs(s.chromaBlur, 0))
        image = LumaChromaBlur(image, s.lumaBlur, s.chromaBlur, warp.pixelAspect, borrowed);
    const bool wholeSource = IsWholeImage(source, image);
    // The blurred copy is made from the untouched image first. Only when that has worked is a
    // borrowed image cloned for the subtraction, so a failed blur costs no copy and changes
    // nothing.
    if (pixelSteps && Differs(s.highPass, 0)) {
        const int rule16 = image->Is16Bit() ? 1 : 0;
        ImgBuffer* blurred = wholeSource ? BlurImage16(image, s.highPass, warp.pixelAspect, rule16, 1)
                                         : BlurRegion16(image, s.highPass, warp.pixelAspect, rule16, source, 1);
        if (blurred) {
            image = OwnedForWriting(image, borrowed);
            SubtractBlur(image, source, blurred);
            blurred->Release();
        }
    }
    if (pixelSteps && Differs(s.blur, 0)) image = Blur(image, borrowed, s.blur, warp.pixelAspect, source, wholeSource);

    if (warp.needsWarp) {
        image = RunWarpJob(warp, parallel, image, borrowed);
    } else {
        int halvings = 0;
        // Counts the halvings as the whole part of log2 of the factor: 4 gives two, 1 gives none,
        // and 6 gives two as well.
        for (int d = warp.factor; d >= 2; d >>= 1) ++halvings;
        ImgRect r = source;
        for (int i = 0; i < halvings; ++i) {
            // The rectangle is halved before the call, so HalveRegion receives it in the
            // coordinates of the smaller image. Both ends round down: columns 5 to 11 become 2 to
            // 5.
            r = {r.x0 >> 1, r.y0 >> 1, r.x1 >> 1, r.y1 >> 1};
            image = HalveRegion(image, borrowed, r);
        }
        const int* pads = warp.pixelPads;
        // PlaceInCanvas takes over the image it is given, so a borrowed one is cloned even though
        // its pixels are not changed. The first two pads are the offset in the canvas.
        if (pads[0] != 0 || pads[1] != 0 || pads[2] != 0 || pads[3] != 0) {
            image = OwnedForWriting(image, borrowed);
            image = PlaceInCanvas(image, warp.paddedW, warp.paddedH, pads[0], pads[1]);
        }
        if (halvings == 0 && keepRegion && pixelSteps) image = KeepRegion(image, borrowed, RectOf(warp.regionRect));
    }
    return Finish(parallel, image, borrowed, flags);
}

ImgBuffer* FramePrepCtx::RunRedistort(int parallel, ImgBuffer* image, int borrowed, int flags, int field) {
    const FramePrepSettings& s = settings;
    const bool pixelSteps = !(flags & kGeometryOnly);
    warp.Setup(s, field, image->Width(), image->Height(), flags);
    if (warp.ComputeRegions()) {
        ReleaseUnlessBorrowed(image, borrowed);
        ImgBuffer* blank = BlankCanvas(warp.W, warp.H);
        warp.Release();
        return blank;
    }

    if (warp.needsWarp) {
        image = RunWarpJob(warp, parallel, image, borrowed);
    } else {
        // In this mode the four pixelPads values are read as a rectangle inside the padded frame,
        // not as an offset.
        const ImgRect unpadded = RectOf(warp.pixelPads);
        // The crop is left out when the rectangle covers the whole padded frame, and also when the
        // image already has the rectangle's size, as it then comes without padding.
        if (!SameRect(unpadded, {0, 0, warp.paddedW, warp.paddedH}) &&
            (unpadded.x1 - unpadded.x0 != image->Width() || unpadded.y1 - unpadded.y0 != image->Height()))
            image = HandOver(image, borrowed, CropToRect(image, unpadded));
        // With a blur set this cut is left out, because the region blur further down returns a
        // canvas that holds pixels only inside the same rectangle.
        if (pixelSteps && !Differs(s.blur, 0) && !SameRect(RectOf(warp.sourceRect), {0, 0, warp.W, warp.H}))
            image = KeepRegion(image, borrowed, RectOf(warp.sourceRect));
    }
    // Has to be worked out after the geometry, since the warp or the crop may have changed the
    // image's size.
    const ImgRect source = (flags & kLensAndPadding) ? WholeOf(image) : RectOf(warp.sourceRect);

    if (pixelSteps && Differs(s.denoise, 0))
        image = HandOver(image, borrowed, DenoiseImage(image, s.denoise, borrowed ? 0 : 1, parallel));
    if (pixelSteps && s.mirrorFlip != 0) image = MirrorFlip(s.mirrorFlip, image, borrowed, source);
    if (pixelSteps && s.ColourMap()) image = ApplyColorMap3D(*this, parallel, image, borrowed, source);
    if (Differs(s.lumaBlur, 0) || Differs(s.chromaBlur, 0))
        image = LumaChromaBlur(image, s.lumaBlur, s.chromaBlur, warp.pixelAspect, borrowed);
    if (pixelSteps && Differs(s.blur, 0)) image = Blur(image, borrowed, s.blur, warp.pixelAspect, source, false);
    return Finish(parallel, image, borrowed, flags);
}

ImgBuffer* FramePrepCtx::Finish(int parallel, ImgBuffer* image, int& borrowed, int flags) {
    const FramePrepSettings& s = settings;
    const bool pixelSteps = !(flags & kGeometryOnly);
    // The setting is in degrees and the colour fix takes radians: 90 becomes about 1.571.
    const double hue = s.hue * (std::numbers::pi / 180.0);
    // The neutral values are 0, 0.5 and 1 for the levels, 0 for exposure and hue, and 1 for
    // saturation; one differing value is enough to run the whole fix.
    if (pixelSteps && (Differs(s.levelLow, 0) || Differs(s.levelMid, 0.5) || Differs(s.levelHigh, 1) ||
                       Differs(s.exposure, 0) || Differs(s.saturation, 1) || Differs(hue, 0)))
        image = FixColorImage(parallel, image, borrowed, s.levelLow, s.levelMid, s.levelHigh, s.exposure, s.saturation,
                              hue);
    // This way out also skips the depth conversion, so the caller gets the image in whatever depth
    // the steps so far have left it.
    if (flags & kStopBeforeCurves) {
        warp.Release();
        return image;
    }
    if (pixelSteps && s.curveFlags != 0) image = ApplyTonvaleCurves(parallel, image, borrowed, s);
    if (pixelSteps && s.channel != 0 && !image->IsMono()) image = ExtractChannel(s.channel, image, borrowed);
    // The inversion writes in place, so a borrowed image that came through every earlier step
    // unchanged is cloned here.
    if (pixelSteps && s.attr27 != 0) image = InvertImage(OwnedForWriting(image, borrowed));
    warp.Release();
    // Applies to geometry-only requests too. NormalDepthCode makes 100 compare equal to 2, so an
    // image that already has half depth is not converted again.
    if (DepthCodeOf(image) != NormalDepthCode(s.outputBits)) image = ConvertDepth(s.outputBits, image, borrowed);
    return image;
}

ImgBuffer* FramePrepSeams::PrepareFrame(FramePrepCtx& ctx, int parallel, ImgBuffer* image, int borrowed, int flags) {
    return ctx.PrepareFrame(parallel, image, borrowed, flags);
}

FramePrepSeams& GetFramePrepSeams() {
    FramePrepSeams* s = installed.load();
    return s ? *s : defaultSeams;
}

void SetFramePrepSeams(FramePrepSeams* seams) { installed.store(seams); }

// Callers that should be open to replacement in tests use this function; PrepareWithSettings and
// PrepareShotImage call the context directly and so bypass the installed seams.
ImgBuffer* PrepareFrame(FramePrepCtx& ctx, int parallel, ImgBuffer* image, int borrowed, int flags) {
    return GetFramePrepSeams().PrepareFrame(ctx, parallel, image, borrowed, flags);
}

ImgBuffer* PrepareWithSettings(int parallel, const FramePrepSettings& settings, ImgBuffer* image, int borrowed,
                               int flags) {
    if (!image) return nullptr;
    FramePrepCtx* ctx = FramePrepCtx::Create(settings);
    ImgBuffer* out = ctx->PrepareFrame(parallel, image, borrowed, flags);
    FramePrepCtx::Destroy(ctx);
    return out;
}

ImgBuffer* PrepareShotImage(QuaScene& scene, int shot, int frame, ImgBuffer* image) {
    if (!image) return nullptr;
    FramePrepCtx ctx(FramePrepSettings(scene, shot, frame, FramePrepSettings::kFull));
    return ctx.PrepareFrame(1, image, 0, 0);
}
