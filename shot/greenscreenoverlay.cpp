/*
 * Finds the pixels of a frame that pass a colour key and shows them as a checkerboard, as white on
 * black or as zero alpha, or stores the result as coverage in an image. An entry function gets the
 * pixels, fills a task object and sends it through RunRows, which splits the rows among workers or
 * runs them in place. For each row the task asks a key-row function for bytes of 0 or 1, in pieces
 * of kPiece pixels, and blends, clears or copies by those bytes. No row depends on another, so
 * they can be done in any order.
 */
#include "shot/greenscreenoverlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "image/imgbuffer.h"
#include "platform/cpufeatures.h"
#include "scene/quascene.h"
#include "settings/uicolor.h"

namespace {

constexpr int kRowQuantum = 16;

// Uses the given server, or the shared one when server is null. With no workers, or a server that
// is already busy, the task runs on the calling thread as worker 0, so a task needs scratch space
// for worker 0 at least.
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

// Sizes the per-worker scratch rows. It is at least 1 because RunRows uses worker index 0 even
// when there are no workers.
int WorkersOf(ParallelServer* server) {
    return std::max(1, server ? server->Workers() : ParallelServer::WorkerCount());
}

// Scales the three low bytes by c / 256, rounding down, and drops the top byte. With c = 128 a
// byte of 200 becomes 200 x 128 >> 8 = 100.
uint32_t Weighted(uint32_t colour, int c) {
    const uint32_t r = (colour & 0xFF) * uint32_t(c) >> 8;
    const uint32_t g = ((colour >> 8) & 0xFF) * uint32_t(c) >> 8;
    const uint32_t b = ((colour >> 16) & 0xFF) * uint32_t(c) >> 8;
    return r | g << 8 | b << 16;
}

// Rows are stored in reverse: row 0 lies at lastRow x stride and row lastRow at the start of
// pixels.
uint8_t* BitmapRow(BmpImage& image, int row) {
    return image.pixels + size_t(image.lastRow - row) * size_t(image.stride);
}

}  // namespace

// Null when the scene has no image for the frame. The pixels are copied, so the image can be
// released here and the result stands on its own.
std::unique_ptr<Rgb24Frame> GetFrameRGB24(QuaScene& scene, int shot, int frame) {
    ImgBuffer* image = scene.GetFrameImage(shot, frame);
    if (!image) return nullptr;
    auto out = std::make_unique<Rgb24Frame>();
    out->width = std::max(image->Width(), 0);
    out->height = std::max(image->Height(), 0);
    // The stride counts pixels, not bytes, and is rounded up to a multiple of 4: width 5 gives 8
    // pixels, or 24 bytes a row.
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

// The sizes are powers of two because they are used as a bit mask on column and row numbers. Width
// 1920 gives 16, width 3840 gives 32.
int GreenScreenCheckerSize(int width) { return width < 3840 ? 16 : width < 8192 ? 32 : 64; }

namespace {

// Rows are tested in pieces of this many pixels, so that the mask stays on the stack.
constexpr int kPiece = 256;

using KeyRowBgr8Fn = void (*)(const GreenScreenKey&, const uint8_t*, int, uint8_t*);
using KeyRowRgba16Fn = void (*)(const GreenScreenKey&, const uint16_t*, int, uint8_t*);

// Detection comes before the flags are read. Both functions give the same mask bytes, so the
// choice changes only the speed.
KeyRowBgr8Fn PickKeyRowBgr8() {
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) ? KeyRowBgr8Avx2 : KeyRowBgr8;
}

KeyRowRgba16Fn PickKeyRowRgba16() {
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) ? KeyRowRgba16Avx2 : KeyRowRgba16;
}

// Bytes k of the piece: (src x keep >> 8) + colour where select is 0xFF, src elsewhere.
void BlendBytes(const uint8_t* src, const uint8_t* select, const uint8_t* colour, int keep, int n, uint8_t* dst) {
    int k = 0;
    // keep is 0 to 256, so the largest product, 255 x 256 = 65280, fits an unsigned 16-bit lane.
    // After the shift no lane exceeds 255 and the pack below loses nothing.
    const __m128i zero = _mm_setzero_si128(), m = _mm_set1_epi16(int16_t(keep));
    for (; k + 16 <= n; k += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), m), 8);
        const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), m), 8);
        // This add would wrap, not saturate. It fits a byte because the caller has already scaled
        // colour by 256 - keep: with keep = 128, white over white gives 127 + 127 = 254.
        const __m128i blended =
            _mm_add_epi8(_mm_packus_epi16(lo, hi), _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + k)));
        const __m128i sel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(select + k));
        // A bitwise choice, so select must hold 0 or 0xFF and nothing between.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                         _mm_or_si128(_mm_and_si128(sel, blended), _mm_andnot_si128(sel, s)));
    }
    for (; k < n; ++k) dst[k] = select[k] ? uint8_t((src[k] * keep >> 8) + colour[k]) : src[k];
}

// Coverage bytes of key pixels (mask 1) become 0.
void ClearKeyed(const uint8_t* mask, int n, uint8_t* cover) {
    int i = 0;
    const __m128i one = _mm_set1_epi8(1);
    for (; i + 16 <= n; i += 16) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cover + i));
        // mask - 1 is 0xFF for 0 and 0 for 1, so the AND keeps or clears the whole byte without a
        // branch.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cover + i), _mm_and_si128(c, _mm_sub_epi8(m, one)));
    }
    for (; i < n; ++i) cover[i] &= uint8_t(mask[i] - 1);
}

// The select bytes of a piece's 24-bit pixels from its mask bytes.
void SelectBytes(const uint8_t* mask, int n, uint8_t* select) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t four;
        std::memcpy(&four, mask + i, 4);
        // Mask bytes of 0 or 1 gathered into bits 24-27 without carries.
        const uint32_t bits = (four * 0x01020408u) >> 24 & 15;
        // Bit i is the mask of pixel i: mask bytes 1, 0, 0, 1 give 9. The table entry holds three
        // equal bytes for each of the four pixels.
        std::memcpy(select + 3 * i, kKeyRowTables.select[bits], 12);
    }
    for (; i < n; ++i) select[3 * i] = select[3 * i + 1] = select[3 * i + 2] = uint8_t(0 - mask[i]);
}

}  // namespace

// Builds two board rows with the colours swapped, so that Run only has to pick one by row number.
// Needs width, checkerSize and both colours set first, and must be called again if one of them
// changes.
void GreenScreenOverlayTask::Prepare() {
    for (int p = 0; p < 2; ++p) {
        checkerRows[p].resize(size_t(std::max(width, 0)) * 3);
        for (int j = 0; j < width; ++j) {
            // With checkerSize 16, row 0 has firstColour in columns 0-15 and secondColour in
            // 16-31; row 1 has the reverse.
            const uint32_t c = ((j & checkerSize) != 0) != (p != 0) ? secondColour : firstColour;
            // The colours keep red in the low byte while the pixels start with blue, hence the
            // reversed order.
            checkerRows[p][size_t(j) * 3] = uint8_t(c >> 16);
            checkerRows[p][size_t(j) * 3 + 1] = uint8_t(c >> 8);
            checkerRows[p][size_t(j) * 3 + 2] = uint8_t(c);
        }
    }
}

int GreenScreenOverlayTask::Run(int start, int count, int) {
    const KeyRowBgr8Fn keyRow = PickKeyRowBgr8();
    // If Prepare has not run for this width, the blend would read past the checker rows, so
    // nothing is drawn.
    if (!matteOnly && checkerRows[1].size() != size_t(std::max(width, 0)) * 3) return 0;
    uint8_t mask[kPiece], select[3 * kPiece];
    for (int r = start; r < start + count; ++r) {
        const uint8_t* src = frame->Row(r);
        uint8_t* dst = BitmapRow(*output, r);
        // The row's padding too, so that no stale heap bytes reach a written picture.
        std::memset(dst + size_t(width) * 3, 0, size_t(output->stride) - size_t(width) * 3);
        // A rowShift of 1 doubles the rows in a square, to suit pixels shown wider than tall: size
        // 16 then changes colour after 32 rows.
        const uint8_t* colours = matteOnly ? nullptr : checkerRows[((r >> rowShift) & checkerSize) != 0].data();
        for (int j0 = 0; j0 < width; j0 += kPiece) {
            const int n = std::min(kPiece, width - j0);
            keyRow(key, src + size_t(j0) * 3, n, mask);
            SelectBytes(mask, n, select);
            // The select bytes are themselves the picture: key pixels white, the others black.
            if (matteOnly)
                std::memcpy(dst + size_t(j0) * 3, select, size_t(n) * 3);
            else
                BlendBytes(src + size_t(j0) * 3, select, colours + size_t(j0) * 3, keep, 3 * n, dst + size_t(j0) * 3);
        }
    }
    return 0;
}

int MatteScreenOverlayTask::Run(int start, int count, int) {
    const KeyRowBgr8Fn keyRow = PickKeyRowBgr8();
    // PickKeyRowBgr8 has already run the detection, so the flags can be read directly.
    const auto matteRow = (CpuFeatures() & kCpuAvx2) ? MatteRowBgraAvx2 : MatteRowBgra;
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
    // Scaled for 16-bit samples, against 256.0 for the tasks that test bytes.
    key.Setup(sc, sc.GetShot(obj), 65536.0);
    // Without a second image the matte goes into a fresh plane; a combine onto a mask that
    // does not exist starts from full coverage in one too, instead of being dropped.
    if (!second && (!combine || !image->Mask())) {
        image->AllocMask(1);
        // The fresh plane holds nothing to combine with, so Run starts its rows from 255 and does
        // not read them.
        combine = 0;
    }
    const size_t n = size_t(std::max(workers, 1));
    // One pair of scratch rows for each worker number, so that rows worked on at the same time
    // never share a buffer.
    rows16.assign(n, std::vector<uint16_t>(size_t(width) * 4));
    rows8.assign(n, std::vector<uint8_t>(size_t(width)));
}

int SetGrnScrnAlphaTask::Run(int start, int count, int worker) {
    const KeyRowRgba16Fn keyRow = PickKeyRowRgba16();
    uint16_t* rgba = rows16[size_t(worker)].data();
    uint8_t* cover = rows8[size_t(worker)].data();
    for (int r = start; r < start + count; ++r) {
        image->ReadRow16Rgba(0, r, width, rgba);
        if (combine)
            (second ? second : image)->ReadMaskRow(0, r, width, cover);
        else
            std::memset(cover, 255, size_t(width));
        for (int j0 = 0; j0 < width; j0 += kPiece) {
            uint8_t mask[kPiece];
            const int n = std::min(kPiece, width - j0);
            keyRow(key, rgba + size_t(j0) * 4, n, mask);
            // The key can only take coverage away: other pixels keep the value read from the mask,
            // or the 255 set above.
            ClearKeyed(mask, n, cover + j0);
        }
        if (second) {
            for (int j = 0; j < width; ++j) {
                uint16_t* p = rgba + size_t(j) * 4;
                // Widens coverage to 16 bits: 255 x 257 = 65535. The fourth component stays as
                // read from the first image.
                p[0] = p[1] = p[2] = uint16_t(cover[j] * 257);
            }
            second->WriteRow16Rgba(0, r, width, rgba);
        } else {
            image->WriteMaskRow(0, r, width, cover);
        }
    }
    return 0;
}

// Returns an empty picture when there is no frame or the bitmap gets no pixels. The task only
// points at the frame copy and the bitmap, which belong to this call.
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
    // The colours are scaled once here, which leaves the blend only the source to multiply. At
    // full opacity keep is 0 and the checkers replace the pixel outright.
    if (c != 256) {
        task.firstColour = Weighted(task.firstColour, c);
        task.secondColour = Weighted(task.secondColour, c);
    }
    task.keep = 256 - c;
    task.checkerSize = GreenScreenCheckerSize(rows->width);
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
    // The task's constructor tries to give the image a mask; without one there is nowhere to
    // write.
    if (!second && !image->Mask()) return;
    RunRows(task, std::max(image->Height(), 0), server);
}
