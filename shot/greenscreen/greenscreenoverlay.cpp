/*
 * Shows a shot's chroma key as a 24-bit or 32-bit bitmap, or writes it into an image's mask or a
 * second image. Each entry point fills a task with its images and the key and gives it to RunRows,
 * so the task must be complete by then. The Run calls write separate rows and only read the key
 * and settings they share. Run keys a row in pieces of 256 pixels into a mask of 0 and 1 bytes and
 * makes the output from that mask.
 */
#include "shot/greenscreen/greenscreenoverlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "image/imgbuffer.h"
#include "platform/cpufeatures.h"
#include "scene/quai.h"
#include "settings/uicolor.h"
#include "shot/sources/shotframes.h"

namespace {

constexpr int kRowQuantum = 16;

// Without workers, or while the server is busy, the calling thread does all rows itself as worker
// 0. The callers' tasks point at local variables, so they rely on the rows being finished on
// return.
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
    // At least 1, since the inline path in RunRows uses the scratch buffers of worker 0 even when
    // there are no workers.
    return std::max(1, server ? server->Workers() : ParallelServer::WorkerCount());
}

uint32_t Weighted(uint32_t colour, int c) {
    // Each channel is scaled on its own so that none spills into the next: 255 at weight 128 gives
    // 127, and weight 256 would leave it unchanged.
    const uint32_t r = (colour & 0xFF) * uint32_t(c) >> 8;
    const uint32_t g = ((colour >> 8) & 0xFF) * uint32_t(c) >> 8;
    const uint32_t b = ((colour >> 16) & 0xFF) * uint32_t(c) >> 8;
    return r | g << 8 | b << 16;
}

uint8_t* BitmapRow(BmpImage& image, int row) {
    // Bitmap rows are stored bottom up: row 0 of the picture starts lastRow strides into the
    // buffer.
    return image.pixels + size_t(image.lastRow - row) * size_t(image.stride);
}

}  // namespace

std::unique_ptr<Rgb24Frame> GetFrameRGB24(QuaScene& scene, int shot, int frame) {
    ImgBuffer* image = GetFrameImage(scene, shot, frame);
    if (!image) return nullptr;
    auto out = std::make_unique<Rgb24Frame>();
    out->width = std::max(image->Width(), 0);
    out->height = std::max(image->Height(), 0);
    out->stride = (out->width + 3) & ~3;
    out->pixels.assign(size_t(out->stride) * size_t(out->height) * 3, 0);
    for (int y = 0; y < out->height; ++y)
        image->ReadRow8(0, y, out->width, out->pixels.data() + size_t(y) * size_t(out->stride) * 3);
    // The rows are copied by now, so the image can go before a task runs.
    image->Release();
    return out;
}

int GreenScreenOpacityWeight(double opacity) {
    // Written so that a NaN opacity falls to 0. The result runs from 0 to 256, and 0.5 gives 128.
    const double a = opacity > 0 ? std::min(opacity, 1.0) : 0.0;
    return int(std::nearbyint(a * 256));
}

// Powers of two, because column and row numbers are tested against the size as a single bit: width
// 1920 gives 16, 3840 gives 32 and 8192 gives 64.
int GreenScreenCheckerSize(int width) { return width < 3840 ? 16 : width < 8192 ? 32 : 64; }

namespace {

// Rows are tested in pieces of this many pixels, so that the mask stays on the stack.
constexpr int kPiece = 256;

// The row kernels for this processor, the feature word read first if it was not yet.
const GreenScreenRowKernels& RowKernels() {
    DetectCpuFeatures();
    return GreenScreenRowKernelsForCpu();
}

// Coverage bytes of key pixels (mask 1) become 0.
void ClearKeyed(const uint8_t* mask, int n, uint8_t* cover) {
    int i = 0;
    const __m128i one = _mm_set1_epi8(1);
    for (; i + 16 <= n; i += 16) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cover + i));
        // m - 1 wraps 0 to 255 and turns 1 into 0, so the AND either keeps a cover of 200 or
        // clears it. This holds only for mask bytes of 0 and 1.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cover + i), _mm_and_si128(c, _mm_sub_epi8(m, one)));
    }
    for (; i < n; ++i) cover[i] &= uint8_t(mask[i] - 1);
}

// Full coverage with key pixels cleared, in one pass: 255 where mask is 0, 0 where it is 1.
void CoverOfMask(const uint8_t* mask, int n, uint8_t* cover) {
    int i = 0;
    const __m128i one = _mm_set1_epi8(1);
    for (; i + 16 <= n; i += 16) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cover + i), _mm_sub_epi8(m, one));
    }
    for (; i < n; ++i) cover[i] = uint8_t(mask[i] - 1);
}

}  // namespace

// Builds the two row patterns Run chooses between, the second with the colours swapped. It needs
// width, checkerSize and the final colours beforehand. At size 16, columns 0 to 15 of pattern 0
// have the first colour and 16 to 31 the second.
void GreenScreenOverlayTask::Prepare() {
    for (int p = 0; p < 2; ++p) {
        checkerRows[p].resize(size_t(std::max(width, 0)) * 3);
        for (int j = 0; j < width; ++j) {
            const uint32_t c = ((j & checkerSize) != 0) != (p != 0) ? secondColour : firstColour;
            // The colours keep red in the low byte while the rows run B, G, R, so the high byte
            // goes first.
            checkerRows[p][size_t(j) * 3] = uint8_t(c >> 16);
            checkerRows[p][size_t(j) * 3 + 1] = uint8_t(c >> 8);
            checkerRows[p][size_t(j) * 3 + 2] = uint8_t(c);
        }
    }
}

int GreenScreenOverlayTask::Run(int start, int count, int) {
    const GreenScreenRowKernels& rows = RowKernels();
    const auto keyRow = rows.keyRowBgr8;
    const auto overlayRow = rows.overlayRowBgr;
    const auto selectRow = rows.selectRowBgr;
    // Missing or shorter patterns would be read past their end, so the rows are left unwritten
    // unless the sizes agree.
    if (!matteOnly && checkerRows[1].size() != size_t(std::max(width, 0)) * 3) return 0;
    uint8_t mask[kPiece];
    for (int r = start; r < start + count; ++r) {
        const uint8_t* src = frame->Row(r);
        uint8_t* dst = BitmapRow(*output, r);
        // The row's padding too, so that no stale heap bytes reach a written picture.
        std::memset(dst + size_t(width) * 3, 0, size_t(output->stride) - size_t(width) * 3);
        // A rowShift of 1 makes each checker twice as many rows high: at size 16 the pattern
        // changes every 32 rows instead of 16.
        const uint8_t* colours = matteOnly ? nullptr : checkerRows[((r >> rowShift) & checkerSize) != 0].data();
        for (int j0 = 0; j0 < width; j0 += kPiece) {
            const int n = std::min(kPiece, width - j0);
            const size_t at = size_t(j0) * 3;
            keyRow(key, src + at, n, mask);
            if (matteOnly)
                selectRow(mask, n, dst + at);
            else
                overlayRow(src + at, mask, colours + at, keep, n, dst + at);
        }
    }
    return 0;
}

int MatteScreenOverlayTask::Run(int start, int count, int) {
    const GreenScreenRowKernels& rows = RowKernels();
    const auto keyRow = rows.keyRowBgr8;
    const auto matteRow = rows.matteRowBgra;
    uint8_t mask[kPiece];
    for (int r = start; r < start + count; ++r) {
        const uint8_t* src = frame->Row(r);
        uint8_t* dst = BitmapRow(*output, r);
        for (int j0 = 0; j0 < width; j0 += kPiece, src += 3 * kPiece, dst += 4 * kPiece) {
            const int n = std::min(kPiece, width - j0);
            keyRow(key, src, n, mask);
            matteRow(src, mask, n, dst);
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
    // One set of buffers per worker, chosen by the worker number in Run, so that threads share no
    // scratch memory.
    const size_t n = size_t(std::max(workers, 1));
    rows16.assign(n, std::vector<uint16_t>(size_t(width) * 4));
    rows8.assign(n, std::vector<uint8_t>(size_t(width)));
    // 8-bit storage reads as 16-bit samples 257 x v, so its 8-bit rows are keyed as those
    // without the wider copy.
    ImgFormatDesc desc{};
    // A filled rows24 is what tells Run to take the 8-bit path.
    if (image->Describe(&desc, nullptr, nullptr) && desc.depth == 0)
        rows24.assign(n, std::vector<uint8_t>(size_t(width) * 3));
}

int SetGrnScrnAlphaTask::Run(int start, int count, int worker) {
    const GreenScreenRowKernels& rows = RowKernels();
    const auto keyRow = rows.keyRowRgba16;
    const auto keyRow8 = rows.keyRowBgr8As16;
    uint16_t* rgba = rows16[size_t(worker)].data();
    uint8_t* cover = rows8[size_t(worker)].data();
    uint8_t* bgr = rows24.empty() ? nullptr : rows24[size_t(worker)].data();
    for (int r = start; r < start + count; ++r) {
        if (bgr)
            image->ReadRow8(0, r, width, bgr);
        else
            image->ReadRow16Rgba(0, r, width, rgba);
        // The old coverage must be read before the pieces are keyed, because ClearKeyed only
        // lowers it: key pixels go to 0 and the others keep their value.
        if (combine) (second ? second : image)->ReadMaskRow(0, r, width, cover);
        for (int j0 = 0; j0 < width; j0 += kPiece) {
            uint8_t mask[kPiece];
            const int n = std::min(kPiece, width - j0);
            if (bgr)
                keyRow8(key, bgr + size_t(j0) * 3, n, mask);
            else
                keyRow(key, rgba + size_t(j0) * 4, n, mask);
            if (combine)
                ClearKeyed(mask, n, cover + j0);
            else
                CoverOfMask(mask, n, cover + j0);
        }
        if (second) {
            for (int j = 0; j < width; ++j) {
                uint16_t* p = rgba + size_t(j) * 4;
                // The row has been keyed by now, so rgba is free to carry the result. The factor
                // 257 widens 255 to exactly 65535.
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
    // The checker colours already carry weight c, and keep is the rest of 256: opacity 0.25 gives
    // 64 and 192.
    task.keep = 256 - c;
    task.checkerSize = GreenScreenCheckerSize(rows->width);
    // Wide pixels get checkers twice as many rows high, so that they look closer to square.
    task.rowShift = app.GetPixelAspect(shot) >= 1.7 ? 1 : 0;
    task.Prepare();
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
    // The constructor tries to give the image a mask when it is needed; if there is still none,
    // the matte has no place to go.
    if (!second && !image->Mask()) return;
    RunRows(task, std::max(image->Height(), 0), server);
}
