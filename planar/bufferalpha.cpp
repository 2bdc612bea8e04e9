/*
 * Turns an 8-bit mask plane into float weights and works them into a pattern image.
 * ApplyBufferAlpha gets the weights from AlphaFromImgBufferMask, which clips the rectangle and has
 * ZPAlphaTask convert it row by row, and then either joins them to the image as a new plane or
 * multiplies them in. The weight plane is a temporary there, and the caller must go on with the
 * returned pointer, since the image passed in may have been released. ApplyHoleMask stands apart
 * and changes its image in place.
 */
#include "planar/bufferalpha.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/parallel/parallelserver.h"

namespace {

constexpr int kEightBitMask = 1;
constexpr float kInv255 = 1.0f / 255.0f;

struct FreeBlock {
    void operator()(uint8_t* p) const { std::free(p); }
};

struct ZPAlphaTask : ParallelTask {
    ImgBuffer& source;
    ImgRect rect;
    bool invert;
    ZImage& dst;
    // Bytes per worker, rounded up to a multiple of 64: workers then write to separate cache
    // lines, and aligned_alloc gets a size its alignment divides. A row of 100 pixels takes 128.
    size_t scratchRow;
    std::unique_ptr<uint8_t, FreeBlock> scratch;

    ZPAlphaTask(ImgBuffer& s, const ImgRect& r, bool inv, ZImage& d, int workers)
        : source(s), rect(r), invert(inv), dst(d), scratchRow((size_t(r.x1 - r.x0) + 63) & ~size_t(63)) {
        scratch.reset(static_cast<uint8_t*>(std::aligned_alloc(64, scratchRow * size_t(std::max(workers, 1)))));
    }

    int Run(int start, int count, int worker) override {
        uint8_t* bytes = scratch.get() + scratchRow * size_t(worker);
        const int n = rect.x1 - rect.x0;
        for (int i = start; i < start + count; ++i) {
            source.ReadMaskRow(rect.x0, rect.y0 + i, n, bytes);
            float* row = dst.data + ptrdiff_t(i) * dst.rowStride;
            for (int x = 0; x < n; ++x)
                row[x] = invert ? float(255 - int(bytes[x])) * kInv255 : float(bytes[x]) * kInv255;
            // Padding gets weight 0, so loops that run on in whole blocks past the width meet
            // defined values.
            std::fill(row + n, row + dst.paddedWidth, 0.0f);
        }
        return 0;
    }
};

}  // namespace

ZImage* AlphaFromImgBufferMask(ImgBuffer* buffer, const ImgRect& in, int alphaMode) {
    if (!buffer || buffer->MaskMode() != kEightBitMask) return nullptr;
    const ImgRect r{std::max(in.x0, 0), std::max(in.y0, 0), std::min(in.x1, buffer->Width()),
                    std::min(in.y1, buffer->Height())};
    if (r.x0 >= r.x1 || r.y0 >= r.y1) return nullptr;
    std::unique_ptr<ZImage, ZImageDelete> z(new ZImage(r.x1 - r.x0, r.y1 - r.y0, 1));
    if (!z->data) return nullptr;
    z->originX = r.x0;
    z->originY = r.y0;
    z->sourceWidth = buffer->Width();
    z->sourceHeight = buffer->Height();
    z->maxValue = z->whiteLevel = 1.0f;
    const int workers = ParallelServer::WorkerCount();
    ZPAlphaTask task(*buffer, r, alphaMode == kAlphaModeInverted, *z, workers);
    if (!task.scratch) return nullptr;
    if (workers > 0)
        ParallelServer::Run(task, 0, z->height, 4);
    else
        task.Run(0, z->height, 0);
    return z.release();
}

ZImage* ApplyBufferAlpha(ZImage* image, ImgBuffer* buffer, const ImgRect& rect, int alphaMode) {
    if (!image || !buffer) return image;
    std::unique_ptr<ZImage, ZImageDelete> alpha(AlphaFromImgBufferMask(buffer, rect, alphaMode));
    // A rectangle that reaches past the buffer is clipped and gives a smaller alpha, so it fails
    // this size test and the image keeps its old weights.
    if (!alpha || alpha->width != image->width || alpha->height != image->height) return image;
    if (image->channels == 1 || image->channels == 3) {
        ZImage* joined = ZImage::WithAlphaPlane(*image, *alpha);
        if (!joined) return image;
        ZImageDelete()(image);
        return joined;
    }
    if (image->channels == 2 || image->channels == 4) ZImage::MultiplyPlane0(image, alpha.get());
    return image;
}

void ApplyHoleMask(ZImage* image, const ZImage* holes) {
    if (!image || !holes || image->width <= 0 || image->height <= 0) return;
    // A width of 50 is widened to 64; the cap keeps the reads inside a row of holes when its
    // padding is shorter.
    const int n = std::min((image->width + 15) & ~15, holes->paddedWidth);
    const int rows = std::min(image->height, holes->height);
    for (int y = 0; y < rows; ++y) {
        float* d = image->data + ptrdiff_t(y) * image->rowStride;
        const float* h = holes->data + ptrdiff_t(y) * holes->rowStride;
        for (int i = 0; i < n; ++i) d[i] *= 1.0f - h[i];
    }
}
