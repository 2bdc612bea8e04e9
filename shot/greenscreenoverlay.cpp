#include "shot/greenscreenoverlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/imgbuffer.h"
#include "scene/quascene.h"
#include "settings/uicolor.h"

namespace {

constexpr int kRowQuantum = 16;

void RunRows(ParallelTask& task, int rows, ParallelServer* server) {
    if (rows <= 0) return;
    const int workers = server ? server->Workers() : ParallelServer::WorkerCount();
    const bool busy = server ? server->Busy() : ParallelServer::IsBusy();
    if (workers > 0 && !busy) {
        if (server)
            server->Execute(task, 0, rows, kRowQuantum);
        else
            ParallelServer::Run(task, 0, rows, kRowQuantum);
    } else {
        task.Run(0, rows, 0);
    }
}

int WorkersOf(ParallelServer* server) {
    return std::max(1, server ? server->Workers() : ParallelServer::WorkerCount());
}

uint32_t Weighted(uint32_t colour, int c) {
    const uint32_t r = (colour & 0xFF) * uint32_t(c) >> 8;
    const uint32_t g = ((colour >> 8) & 0xFF) * uint32_t(c) >> 8;
    const uint32_t b = ((colour >> 16) & 0xFF) * uint32_t(c) >> 8;
    return r | g << 8 | b << 16;
}

uint8_t* BitmapRow(BmpImage& image, int row) {
    return image.pixels + size_t(image.lastRow - row) * size_t(image.stride);
}

}  // namespace

std::unique_ptr<Rgb24Frame> GetFrameRGB24(QuaScene& scene, int shot, int frame) {
    ImgBuffer* image = scene.GetFrameImage(shot, frame);
    if (!image) return nullptr;
    auto out = std::make_unique<Rgb24Frame>();
    out->width = std::max(image->Width(), 0);
    out->height = std::max(image->Height(), 0);
    out->stride = (out->width + 3) & ~3;
    out->pixels.assign(size_t(out->stride) * size_t(out->height) * 3, 0);
    for (int y = 0; y < out->height; ++y)
        image->ReadRow8(0, y, out->width, out->pixels.data() + size_t(y) * size_t(out->stride) * 3);
    image->Release();
    return out;
}

int GreenScreenOpacityWeight(double opacity) {
    const double a = opacity > 0 ? std::min(opacity, 1.0) : 0.0;
    return int(std::nearbyint(a * 256));
}

int GreenScreenCheckerSize(int width) { return width < 3840 ? 16 : width < 8192 ? 32 : 64; }

int GreenScreenOverlayTask::Run(int start, int count, int) {
    for (int r = start; r < start + count; ++r) {
        const uint8_t* src = frame->Row(r);
        uint8_t* dst = BitmapRow(*output, r);
        // The row's padding too, so that no stale heap bytes reach a written picture.
        std::memset(dst + size_t(width) * 3, 0, size_t(output->stride) - size_t(width) * 3);
        const int band = r >> rowShift;
        for (int j = 0; j < width; ++j, src += 3, dst += 3) {
            const uint8_t b = src[0], g = src[1], red = src[2];
            const bool isKey = key.IsKey(red, g, b);
            if (matteOnly) {
                const uint8_t v = isKey ? 255 : 0;
                dst[0] = dst[1] = dst[2] = v;
            } else if (!isKey) {
                dst[0] = b, dst[1] = g, dst[2] = red;
            } else {
                const uint32_t c = ((band ^ j) & checkerSize) == 0 ? firstColour : secondColour;
                dst[0] = uint8_t((b * keep >> 8) + ((c >> 16) & 0xFF));
                dst[1] = uint8_t((g * keep >> 8) + ((c >> 8) & 0xFF));
                dst[2] = uint8_t((red * keep >> 8) + (c & 0xFF));
            }
        }
    }
    return 0;
}

int MatteScreenOverlayTask::Run(int start, int count, int) {
    for (int r = start; r < start + count; ++r) {
        const uint8_t* src = frame->Row(r);
        uint8_t* dst = BitmapRow(*output, r);
        for (int j = 0; j < width; ++j, src += 3, dst += 4) {
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
            dst[3] = key.IsKey(src[2], src[1], src[0]) ? 0 : 255;
        }
    }
    return 0;
}

SetGrnScrnAlphaTask::SetGrnScrnAlphaTask(QuaScene& sc, int obj, int arg, ImgBuffer* img, ImgBuffer* other, int comb,
                                         int workers)
    : scene(&sc), object(obj), unused(arg), image(img), second(other), combine(comb), width(std::max(img->Width(), 0)) {
    key.Setup(sc, sc.GetShot(obj), 65536.0);
    // Without a second image the matte goes into a fresh plane; a combine onto a mask that
    // does not exist starts from full coverage in one too, instead of being dropped.
    if (!second && (!combine || !image->Mask())) {
        image->AllocMask(1);
        combine = 0;
    }
    const size_t n = size_t(std::max(workers, 1));
    rows16.assign(n, std::vector<uint16_t>(size_t(width) * 4));
    rows8.assign(n, std::vector<uint8_t>(size_t(width)));
}

int SetGrnScrnAlphaTask::Run(int start, int count, int worker) {
    uint16_t* rgba = rows16[size_t(worker)].data();
    uint8_t* cover = rows8[size_t(worker)].data();
    for (int r = start; r < start + count; ++r) {
        image->ReadRow16Rgba(0, r, width, rgba);
        if (combine)
            (second ? second : image)->ReadMaskRow(0, r, width, cover);
        else
            std::memset(cover, 255, size_t(width));
        for (int j = 0; j < width; ++j) {
            const uint16_t* p = rgba + size_t(j) * 4;
            if (key.IsKey(p[0], p[1], p[2])) cover[j] = 0;
        }
        if (second) {
            for (int j = 0; j < width; ++j) {
                uint16_t* p = rgba + size_t(j) * 4;
                p[0] = p[1] = p[2] = uint16_t(cover[j] * 257);
            }
            second->WriteRow16Rgba(0, r, width, rgba);
        } else {
            image->WriteMaskRow(0, r, width, cover);
        }
    }
    return 0;
}

BmpImage GreenScreenOverlay(QuaI& app, int shot, int frame, int matteOnly, ParallelServer* server) {
    BmpImage out;
    const std::unique_ptr<Rgb24Frame> rows = GetFrameRGB24(app, shot, frame);
    if (!rows) return out;
    GreenScreenOverlayTask task;
    task.frame = rows.get();
    task.key.Setup(app, shot, 256.0);
    task.matteOnly = matteOnly;
    task.width = rows->width;
    task.height = rows->height;
    const int c = GreenScreenOpacityWeight(app.greenScreenAlpha);
    task.firstColour = uint32_t(UIColor(292)) & 0xFFFFFF;
    task.secondColour = uint32_t(UIColor(293)) & 0xFFFFFF;
    if (c != 256) {
        task.firstColour = Weighted(task.firstColour, c);
        task.secondColour = Weighted(task.secondColour, c);
    }
    task.keep = 256 - c;
    task.checkerSize = GreenScreenCheckerSize(rows->width);
    task.rowShift = app.GetPixelAspect(shot) >= 1.7 ? 1 : 0;
    out.Init24(rows->width, rows->height, nullptr);
    if (!out.pixels) return out;
    task.output = &out;
    RunRows(task, rows->height, server);
    return out;
}

BmpImage MatteScreenOverlay(QuaScene& scene, int shot, int frame, ParallelServer* server) {
    BmpImage out;
    const std::unique_ptr<Rgb24Frame> rows = GetFrameRGB24(scene, shot, frame);
    if (!rows) return out;
    MatteScreenOverlayTask task;
    task.frame = rows.get();
    task.key.Setup(scene, shot, 256.0);
    task.width = rows->width;
    task.height = rows->height;
    out.Init32(rows->width, rows->height, nullptr);
    if (!out.pixels) return out;
    task.output = &out;
    RunRows(task, rows->height, server);
    return out;
}

void SetGrnScrnAlpha(QuaScene& scene, int object, int unused, ImgBuffer* image, ImgBuffer* second, int combine,
                     ParallelServer* server) {
    if (!image) return;
    // The second image takes whole rows of the first.
    if (second && (second->Width() < image->Width() || second->Height() < image->Height())) return;
    SetGrnScrnAlphaTask task(scene, object, unused, image, second, combine, WorkersOf(server));
    if (!second && !image->Mask()) return;
    RunRows(task, std::max(image->Height(), 0), server);
}
