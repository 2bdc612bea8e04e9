#pragma once
// The preparation chain as the frame cache sees it. The chain itself arrives later; until
// then the installed seam answers neutrally: PrepareFrame hands back the raw frame. Its
// geometric warp is PrepWarp (shot/prepwarp.h).

#include "shot/frameprepsettings.h"

class ImgBuffer;

// The per-frame context of the chain, made from a copy of a request's settings.
class FramePrepCtx {
public:
    explicit FramePrepCtx(const FramePrepSettings& settings) : settings(settings) {}
    FramePrepSettings settings;
};

class FramePrepSeams {
public:
    virtual ~FramePrepSeams() = default;
    // Takes over the caller's reference on raw: answers raw, or a new image after releasing raw;
    // null when nothing results.
    virtual ImgBuffer* PrepareFrame(FramePrepCtx& ctx, int options, ImgBuffer* raw, int keepSource, int flags);

class QuaScene;
// The shot's frame prepared in full (request kind 3) on the task server; takes over the
// caller's reference on image. Null for a null image.
ImgBuffer* PrepareShotImage(QuaScene& scene, int shot, int frame, ImgBuffer* image);
};

FramePrepSeams& GetFramePrepSeams();
// Installs the seams (not owned); null puts the defaults back.
void SetFramePrepSeams(FramePrepSeams* seams);

ImgBuffer* PrepareFrame(FramePrepCtx& ctx, int options, ImgBuffer* raw, int keepSource, int flags);

class QuaScene;
// The shot's frame prepared in full (request kind 3) on the task server; takes over the
// caller's reference on image. Null for a null image.
ImgBuffer* PrepareShotImage(QuaScene& scene, int shot, int frame, ImgBuffer* image);
