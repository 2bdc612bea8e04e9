/*
 * Sends frame preparation to the installed seam, or to a default that returns raw itself and with
 * it the caller's reference.
 */
#include "shot/frameprep.h"

#include <atomic>

namespace {

FramePrepSeams defaultSeams;
std::atomic<FramePrepSeams*> installed{nullptr};

}  // namespace

ImgBuffer* FramePrepSeams::PrepareFrame(FramePrepCtx&, int, ImgBuffer* raw, int, int) { return raw; }

FramePrepSeams& GetFramePrepSeams() {
    // One load serves both the test and the use, so a concurrent reset to null cannot fall between
    // them.
    FramePrepSeams* s = installed.load();
    return s ? *s : defaultSeams;
}

void SetFramePrepSeams(FramePrepSeams* seams) { installed.store(seams); }

ImgBuffer* PrepareFrame(FramePrepCtx& ctx, int options, ImgBuffer* raw, int keepSource, int flags) {
    return GetFramePrepSeams().PrepareFrame(ctx, options, raw, keepSource, flags);
}

ImgBuffer* PrepareShotImage(QuaScene& scene, int shot, int frame, ImgBuffer* image) {
    if (!image) return nullptr;
    FramePrepCtx ctx(FramePrepSettings(scene, shot, frame, FramePrepSettings::kFull));
    return PrepareFrame(ctx, 1, image, 0, 0);
}
