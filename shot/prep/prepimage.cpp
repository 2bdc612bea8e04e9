/*
 * Gives the preparation steps their common ground: choosing a row format, clipping regions, making
 * output images, copying rows and settling ownership. A colour step calls BeginRowTask to learn
 * where to write, sizes its buffers with RowTaskWorkers and runs through RunRowTask. Steps that
 * build their own output end in HandOver, which keeps the borrowed flag in line with who must
 * release the image.
 */
#include "shot/prep/prepimage.h"

#include <algorithm>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"

PrepRowClass RowClassOf(ImgBuffer* image) {
    if (image->FloatKind() != 0) return PrepRowClass::kFloat;
    return image->Is16Bit() ? PrepRowClass::k16 : PrepRowClass::k8;
}

int DepthCodeOf(ImgBuffer* image) {
    const int k = image->FloatKind();
    if (k == 2) return 3;
    if (k == 1) return 2;
    return image->Is16Bit() ? 1 : 0;
}

bool HasMaskPlane(ImgBuffer* image) { return image->MaskMode() == 1; }

void ReleaseUnlessBorrowed(ImgBuffer* image, int borrowed) {
    if (image && !borrowed) image->Release();
}

ImgBuffer* HandOver(ImgBuffer* in, int& borrowed, ImgBuffer* out) {
    // An unchanged image keeps its borrowed state, so a step that did nothing does not claim
    // ownership.
    if (out == in) return out;
    ReleaseUnlessBorrowed(in, borrowed);
    borrowed = 0;
    return out;
}

ImgRect ClipRect(const ImgRect& r, int width, int height) {
    ImgRect c{std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, width), std::min(r.y1, height)};
    // A rectangle wholly outside gets size 0 rather than a negative one: columns 50..60 in a width
    // of 40 clip to 50..40, then become 50..50.
    if (c.x1 < c.x0) c.x1 = c.x0;
    if (c.y1 < c.y0) c.y1 = c.y0;
    return c;
}

bool IsWholeImage(const ImgRect& r, ImgBuffer* image) {
    return r.x0 == 0 && r.y0 == 0 && r.x1 == image->Width() && r.y1 == image->Height();
}

ImgBuffer* NewRegionLike(ImgBuffer* like, const ImgRect& r) {
    ImgBuffer* out = NewImgBufferLike(r.x1 - r.x0, r.y1 - r.y0, like);
    // The mask plane is only allocated here; filling it is left to the caller.
    if (HasMaskPlane(like)) out->AllocMask(1);
    if (IsWholeImage(r, like)) return out;
    ImgBuffer* canvas = NewImgCapsule(out, like->Width(), like->Height(), r.x0, r.y0);
    canvas->CopyMetaFrom(out);
    return canvas;
}

void CopyRegionRows(ImgBuffer* src, ImgBuffer* dst, const ImgRect& r, bool copyMask) {
    const int n = r.x1 - r.x0;
    if (n <= 0) return;
    // The source alone sets the row format, and only the buffer of that format gets a size.
    const PrepRowClass rc = RowClassOf(src);
    std::vector<float> f(rc == PrepRowClass::kFloat ? 3 * size_t(n) : 0);
    std::vector<uint16_t> w(rc == PrepRowClass::k16 ? 4 * size_t(n) : 0);
    std::vector<uint8_t> b(rc == PrepRowClass::k8 ? 3 * size_t(n) : 0);
    std::vector<uint8_t> m(copyMask ? size_t(n) : 0);
    for (int y = r.y0; y < r.y1; ++y) {
        switch (rc) {
        case PrepRowClass::kFloat:
            src->ReadRowFloat(r.x0, y, n, f.data());
            dst->WriteRowFloat(r.x0, y, n, f.data());
            break;
        case PrepRowClass::k16:
            src->ReadRow16Rgba(r.x0, y, n, w.data());
            dst->WriteRow16Rgba(r.x0, y, n, w.data());
            break;
        case PrepRowClass::k8:
            src->ReadRow8(r.x0, y, n, b.data());
            dst->WriteRow8(r.x0, y, n, b.data());
            break;
        }
        if (copyMask) {
            src->ReadMaskRow(r.x0, y, n, m.data());
            dst->WriteMaskRow(r.x0, y, n, m.data());
        }
    }
}

void CopyMaskRows(ImgBuffer* src, ImgBuffer* dst, const ImgRect& r) {
    const int n = r.x1 - r.x0;
    if (n <= 0) return;
    std::vector<uint8_t> m(static_cast<size_t>(n));
    for (int y = r.y0; y < r.y1; ++y) {
        src->ReadMaskRow(r.x0, y, n, m.data());
        dst->WriteMaskRow(r.x0, y, n, m.data());
    }
}

RowTaskTarget BeginRowTask(ImgBuffer* image, int borrowed, const ImgRect& region) {
    RowTaskTarget t;
    // Clipping comes first, so a rectangle reaching beyond the image still counts as the whole
    // image below.
    t.region = ClipRect(region, image->Width(), image->Height());
    if (!borrowed && IsWholeImage(t.region, image)) {
        // In place, copyMask stays false because the mask is already where it belongs.
        image->OwnPixels();
        t.out = image;
        return t;
    }
    t.out = NewRegionLike(image, t.region);
    t.copyMask = HasMaskPlane(image);
    return t;
}

// At least one, since the inline run passes worker index 0 and needs a buffer for it.
int RowTaskWorkers(int parallel) { return parallel ? std::max(1, ParallelServer::WorkerCount()) : 1; }

void RunRowTask(ParallelTask& task, int rows, int parallel) {
    if (rows <= 0) return;
    const int workers = ParallelServer::WorkerCount();
    if (parallel && workers > 0) {
        const int64_t per = 16 * int64_t(workers);
        // With 4 workers, 2160 rows give quanta of 34, while 1080 rows would give 17 and are
        // raised to 32.
        const int quantum = std::max<int64_t>(32, (rows + per - 1) / per);
        ParallelServer::Run(task, 0, rows, int(quantum));
    } else {
        task.Run(0, rows, 0);
    }
}
