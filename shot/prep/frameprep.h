#pragma once
// The per-frame preparation chain: a raw frame becomes the prepared frame of its settings
// through a fixed order of optional steps (denoise, mirror, colour map, blurs, the warp or the
// downsampling with padding and region, colour fix, curves, channel, inversion, depth), each
// skipped while its setting is neutral (exact comparisons; NaN is never neutral), with
// interlaced fields split and merged. In redistort mode the geometry comes first.
//
// Ownership: a borrowed input is never written or released; an owned one is consumed. The
// result belongs to the caller; it is the input itself when no step changed it.

#include "shot/prep/prepwarp.h"
#include "shot/sources/frameprepsettings.h"

class ImgBuffer;
class QuaScene;

// The context of one preparation request: a private copy of the settings and the warp of the
// run in progress (set up per field, released on every way out of a run).
class FramePrepCtx {
public:
    // Request flags. The first two are handed on to PrepWarp::Setup.
    enum : int {
        kGeometryOnly = 0x1,      // no step that changes pixel values but the luma/chroma blur
        kLensAndPadding = 0x2,    // the whole padded frame; no region kept
        kStopBeforeCurves = 0x4,  // ends after the colour fix
    };

    explicit FramePrepCtx(const FramePrepSettings& settings) : settings(settings) {}
    FramePrepCtx(const FramePrepCtx&) = delete;
    FramePrepCtx& operator=(const FramePrepCtx&) = delete;

    static FramePrepCtx* Create(const FramePrepSettings& settings);
    static void Destroy(FramePrepCtx* ctx);

    // One frame through the field handling of the interlace mode. parallel: the steps' row
    // tasks on the task server; else serially on this thread. Null for a null image.
    ImgBuffer* PrepareFrame(int parallel, ImgBuffer* image, int borrowed, int flags);
    // One frame or field through the order the redistort flag picks; field 0 or 1 picks the
    // warp's view record.
    ImgBuffer* RunChain(int parallel, ImgBuffer* image, int borrowed, int flags, int field);
    ImgBuffer* RunForward(int parallel, ImgBuffer* image, int borrowed, int flags, int field);
    ImgBuffer* RunRedistort(int parallel, ImgBuffer* image, int borrowed, int flags, int field);

    FramePrepSettings settings;
    PrepWarp warp;

private:
    // The pixel steps after the geometry: colour fix, then (unless stopped before curves)
    // curves, channel, inversion, the warp's release and the depth conversion.
    ImgBuffer* Finish(int parallel, ImgBuffer* image, int& borrowed, int flags);
};

// Lets tests stand in for the chain where the frame cache and the shot cache call it; the
// default runs the chain.
class FramePrepSeams {
public:
    virtual ~FramePrepSeams() = default;
    virtual ImgBuffer* PrepareFrame(FramePrepCtx& ctx, int parallel, ImgBuffer* image, int borrowed, int flags);
};

FramePrepSeams& GetFramePrepSeams();
// Installs the seams (not owned); null puts the defaults back.
void SetFramePrepSeams(FramePrepSeams* seams);

// ctx.PrepareFrame through the installed seams.
ImgBuffer* PrepareFrame(FramePrepCtx& ctx, int parallel, ImgBuffer* image, int borrowed, int flags);

// A context made from the settings, PrepareFrame, and the context destroyed. Null for a null
// image.
ImgBuffer* PrepareWithSettings(int parallel, const FramePrepSettings& settings, ImgBuffer* image, int borrowed,
                               int flags);
// The shot's frame prepared in full (request kind 3) on the task server; takes over the
// caller's reference on image. Null for a null image.
ImgBuffer* PrepareShotImage(QuaScene& scene, int shot, int frame, ImgBuffer* image);
