/*
 * Converts prepared working frames into the forms its callers draw or measure: 24-bit rows, 16-bit
 * grey, bottom-up bitmaps, normalised pixel centres and mask values. The ShotCache methods fetch
 * the frame, keep its reference in a HeldFrame and, where lines matter, ask FieldParity which ones
 * are present. RGB and grey output average a missing line from its neighbours, while bitmaps and
 * MaskAt use the present line of the same pair. Whole-frame grey and bitmap work is split into row
 * bands by RunInBands. The scene functions at the end pick the cache by shot index and supply
 * fallbacks.
 */
#include "shot/views/frameviews.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/strbuf.h"
#include "image/bmpimage.h"
#include "image/imgbuffer.h"
#include "image/pixelbuffers.h"
#include "image/pixelkernels.h"
#include "platform/cpufeatures.h"
#include "scene/quai.h"
#include "settings/analytics.h"
#include "settings/log.h"
#include "shot/sources/frameprepsettings.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotcache.h"

namespace {

// One reference on a fetched frame, released on scope exit unless taken.
struct HeldFrame {
    explicit HeldFrame(ImgBuffer* image) : image(image) {}
    ~HeldFrame() {
        if (image) image->Release();
    }
    HeldFrame(const HeldFrame&) = delete;
    HeldFrame& operator=(const HeldFrame&) = delete;
    // Leaves null behind, so the destructor releases nothing and the reference passes to the
    // caller.
    ImgBuffer* Take() { return std::exchange(image, nullptr); }
    ImgBuffer* image;
};

bool IsPresent(int parity, int y) { return parity < 0 || (y & 1) == parity; }

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The process-wide mismatch window: opened by the first mismatch, never restarted.
struct MismatchWindow {
    std::mutex lock;
    MismatchClock clock = nullptr;
    bool opened = false;
    double openedAt = 0.0;

    // True for the first mismatch and for those up to 120 seconds after it, however many there
    // are. Later ones are refused for the rest of the process, as openedAt is not moved forward.
    // The clock is read under the lock because the test hook can replace it.
    bool Admit() {
        std::lock_guard<std::mutex> hold(lock);
        const double now = clock ? clock() : SteadySeconds();
        if (!opened) {
            opened = true;
            openedAt = now;
            return true;
        }
        return now - openedAt <= 120.0;
    }
};

MismatchWindow& Mismatches() {
    // A local static is constructed once, on first use, even when several threads arrive together.
    static MismatchWindow window;
    return window;
}

// A grey row of the frame; false when the frame's class has no grey rows.
bool ReadGrey(ImgBuffer& image, bool mono, int y, int w, uint16_t* out) {
    // A zero from ReadGreyRow16 also gives false, so callers need a colour path even for a mono
    // frame.
    return mono && image.ReadGreyRow16(0, y, w, out) != 0;
}

// Rows 0 .. rows - 1 of a job over the task server in bands of at least 32 rows, or inline
// without workers.
void RunInBands(ParallelTask& task, int rows) {
    const int workers = ParallelServer::WorkerCount();
    if (workers > 0) {
        // This is a number of bands, 16 per worker, not a size. The rows per band are rounded up:
        // 2 workers and 2160 rows give 32 bands of 68 rows. With 8 workers and 1080 rows the
        // quotient is 9, so the minimum of 32 applies.
        const int band = 16 * workers;
        ParallelServer::Run(task, 0, rows, std::max((rows + band - 1) / band, 32));
    } else {
        task.Run(0, rows, 0);
    }
}

// How the colour rows of a frame become grey. The two classes here widen their samples to
// 16-bit RGBA exactly as the kernels do, so their narrower rows (a third or less of the
// bytes) give the same values; any other class goes through its RGBA rows.
enum class ColourRows { kBgr8, kRgb16, kRgba16 };

ColourRows ColourRowsOf(ImgBuffer& image) {
    // typeid matches the exact class only, so a class derived from Generic24 or Generic48 takes
    // the general RGBA path.
    if (typeid(image) == typeid(Generic24)) return ColourRows::kBgr8;
    if (typeid(image) == typeid(Generic48)) return ColourRows::kRgb16;
    return ColourRows::kRgba16;
}

// The grey rows of a frame: grey frames as they are, colour frames by (c0 + 2 c1 + c2) / 4;
// a missing line from its neighbours.
class GreyRowsTask : public ParallelTask {
public:
    GreyRowsTask(ImgBuffer& image, int parity, Plane16& out)
        : image_(image),
          parity_(parity),
          mono_(image.IsMono() != 0),
          colour_(ColourRowsOf(image)),
          rows_(GreyRowKernelsForCpu()),
          kernels_(PixelKernelsForCpu()),
          out_(out) {}
    // Bands may run side by side: each call has its own scratch rows and writes only its own rows
    // of out_. The output must have the frame's width and height, which GetBWImage checks before
    // creating the task.
    int Run(int start, int count, int) override {
        const int w = out_.width, h = out_.height;
        // Scratch rows, written before they are read.
        const auto rgba = std::make_unique_for_overwrite<uint16_t[]>(size_t(w) * 8);
        const auto grey = std::make_unique_for_overwrite<uint16_t[]>(size_t(w) * 2);
        uint16_t* first = rgba.get();
        // The scratch holds two RGBA rows of 4 w samples each, the second for the line below a
        // missing one.
        uint16_t* second = first + size_t(w) * 4;
        for (int y = start; y < start + count; ++y) {
            uint16_t* out = out_.data + size_t(y) * size_t(out_.stride);
            if (IsPresent(parity_, y)) {
                if (ReadGrey(image_, mono_, y, w, out)) continue;
                ColourRowToGrey(y, w, first, out);
                continue;
            }
            const int above = std::max(y - 1, 0), below = std::min(y + 1, h - 1);
            // Both neighbours must be readable as grey; if either is not, the line is built from
            // RGBA rows instead.
            if (ReadGrey(image_, mono_, above, w, grey.get()) && ReadGrey(image_, mono_, below, w, grey.get() + w)) {
                for (int x = 0; x < w; ++x) out[x] = uint16_t((grey[size_t(x)] + grey[size_t(w + x)]) >> 1);
                continue;
            }
            image_.ReadRow16Rgba(0, above, w, first);
            image_.ReadRow16Rgba(0, below, w, second);
            for (int x = 0; x < w; ++x) {
                const uint16_t* a = first + 4 * x;
                const uint16_t* b = second + 4 * x;
                // Both lines are summed before one shift, so rounding down happens once. Samples
                // 100, 200, 300 above and 300, 400, 500 below sum to 800 + 1600, and 2400 >> 3 is
                // 300. The largest sum, 8 x 65535, fits 32 bits.
                out[x] = uint16_t((uint32_t(a[0]) + 2u * a[1] + a[2] + b[0] + 2u * b[1] + b[2]) >> 3);
            }
        }
        return 0;
    }

private:
    // Row y of a colour frame as grey, read through rows, which holds 4 w samples.
    void ColourRowToGrey(int y, int w, uint16_t* rows, uint16_t* out) {
        switch (colour_) {
        case ColourRows::kBgr8: {
            // The 3 w bytes of a BGR row fit easily into the 8 w bytes of the sample row, so no
            // separate buffer is needed.
            uint8_t* bytes = reinterpret_cast<uint8_t*>(rows);
            image_.ReadRow8(0, y, w, bytes);
            rows_.bgr8RowToGrey16(bytes, out, w);
            return;
        }
        case ColourRows::kRgb16:
            image_.ReadRow16Rgb(0, y, w, rows);
            rows_.rgb16RowToGrey16(rows, out, w);
            return;
        case ColourRows::kRgba16:
            image_.ReadRow16Rgba(0, y, w, rows);
            kernels_.rgba16RowToGrey(rows, out, w);
            return;
        }
    }

    // The image and the output are borrowed; both must outlive the task.
    ImgBuffer& image_;
    int parity_;
    bool mono_;
    ColourRows colour_;
    const GreyRowKernels& rows_;
    const PixelKernels& kernels_;
    Plane16& out_;
};

// The bitmap rows of a frame into bmp's pixels, spread over the task server.
void FillDIB(ImgBuffer& image, int parity, int rgbOrder, BmpImage& bmp) {
    const int w = bmp.width, h = bmp.height;
    if (!bmp.pixels || w <= 0 || h <= 0) return;
    // Bit 4 asks for R, G, B order, bit 2 marks an interlaced frame and bit 1 is then the present
    // field. R, G, B order with parity 1 gives 7; a progressive frame in B, G, R order gives 0.
    int flags = rgbOrder ? 4 : 0;
    if (parity >= 0) flags |= 2 | parity;
    GetDIBTask task(&image, bmp.pixels, w, h - 1, bmp.stride, flags);
    RunInBands(task, h);
}

}  // namespace

int FieldParityOf(int interlaceMode, int frame) {
    if (interlaceMode == 0) return -1;
    return FramePrepSettings::FieldOf(frame, interlaceMode);
}

// Also closes the window, so the next mismatch counts as the first again. A null clock goes back
// to the steady clock.
void SetMismatchClockForTesting(MismatchClock clock) {
    MismatchWindow& window = Mismatches();
    std::lock_guard<std::mutex> hold(window.lock);
    window.clock = clock;
    window.opened = false;
    window.openedAt = 0.0;
}

// Multiplying by 257 widens a byte to the full 16-bit range, 255 becoming 65535. Bytes 10, 20, 30
// give 2570 + 10280 + 7710 = 20560, and a quarter of that is 5140, or 20 x 257. The outer weights
// are equal, so swapping blue and red would not change the result.
void Bgr8RowToGrey16(const uint8_t* bgr, uint16_t* grey, int32_t n) {
    for (int64_t i = 0; i < n; ++i, bgr += 3)
        grey[i] = uint16_t((257u * bgr[2] + 2u * (257u * bgr[1]) + 257u * bgr[0]) >> 2);
}

void Rgb16RowToGrey16(const uint16_t* rgb, uint16_t* grey, int32_t n) {
    for (int64_t i = 0; i < n; ++i, rgb += 3) grey[i] = uint16_t((uint32_t(rgb[0]) + 2u * rgb[1] + rgb[2]) >> 2);
}

namespace {

constexpr GreyRowKernels kBaselineGreyRows{.bgr8RowToGrey16 = Bgr8RowToGrey16, .rgb16RowToGrey16 = Rgb16RowToGrey16};
constexpr GreyRowKernels kAvx2GreyRows{.bgr8RowToGrey16 = Bgr8RowToGrey16Avx2,
                                       .rgb16RowToGrey16 = Rgb16RowToGrey16Avx2};

}  // namespace

const GreyRowKernels& BaselineGreyRowKernels() { return kBaselineGreyRows; }
const GreyRowKernels& Avx2GreyRowKernels() { return kAvx2GreyRows; }
// The AVX2 rows are chosen only when the processor reports AVX2; Avx2GreyRowKernels itself makes
// no such check.
const GreyRowKernels& GreyRowKernelsForCpu() { return (CpuFeatures() & kCpuAvx2) ? kAvx2GreyRows : kBaselineGreyRows; }

int GetDIBTask::Run(int first, int count, int) {
    const bool interlaced = (flags & 2) != 0;
    for (int a = first; a < first + count; ++a) {
        int source = a;
        if (interlaced) {
            // Both rows of a pair read the present one: with field 1, rows 4 and 5 both read row
            // 5.
            source = (a & ~1) + (flags & 1);
            // The last row of an odd-height frame has no present line below it: the one above.
            if (source > lastRow) source = std::max(source - 2, 0);
        }
        // Bottom-up order: image row 0 goes to the last row in memory. Each image row has its own
        // target, so bands do not overlap.
        uint8_t* row = pixels + size_t(lastRow - a) * size_t(rowBytes);
        frame->ReadRow8(0, source, width, row);
        // ReadRow8 delivers B, G, R; swapping the outer bytes in place gives R, G, B.
        if (flags & 4)
            for (int x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
    return 0;
}

int ShotCache::FieldParity(int frame) {
    if (!HasShot()) return -1;
    return FieldParityOf(scene->GetInterlaceMode(shotIndex), frame);
}

RectBgr8* ShotCache::GetRGB24(int frame, const ImgRect* rect, RectBgr8* record) {
    HeldFrame held(GetFrame(frame));
    ImgBuffer& image = *held.image;
    const int h = image.Height();
    const ImgRect r = rect ? *rect : ImgRect{0, 0, image.Width(), h};
    // Made before the size test, so an empty rectangle still returns a record.
    if (!record) record = new RectBgr8(r);
    const int width = r.x1 - r.x0, height = r.y1 - r.y0;
    if (width <= 0 || height <= 0 || !record->pixels) return record;
    const int parity = FieldParity(frame);
    std::vector<uint8_t> pair;
    for (int j = 0; j < height; ++j) {
        const int y = r.y0 + j;
        // The record's stride counts pixels, hence the factor 3. Output starts at the record's
        // first pixel whatever the rectangle's origin.
        uint8_t* out = record->pixels + size_t(j) * size_t(record->stride) * 3;
        if (IsPresent(parity, y)) {
            image.ReadRow8(r.x0, y, width, out);
            continue;
        }
        const size_t n = size_t(width) * 3;
        pair.resize(2 * n);
        // Neighbours are clamped to the frame and not to the rectangle, so a missing line at the
        // rectangle's edge may read a line just outside it.
        image.ReadRow8(r.x0, std::max(y - 1, 0), width, pair.data());
        image.ReadRow8(r.x0, std::min(y + 1, h - 1), width, pair.data() + n);
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t((pair[i] + pair[n + i]) >> 1);
    }
    return record;
}

Plane16* ShotCache::GetBWImage(int frame, Plane16* record) {
    HeldFrame held(GetFrame(frame));
    ImgBuffer& image = *held.image;
    const int w = image.Width(), h = image.Height();
    if (!record) {
        record = NewPlane16(w, h);
    } else if (record->width != w || record->height != h) {
        StrBuf line = StrBuf::FormatConstruct("*** GetBWImage mismatch frm %d prealloc %dx%d img %dx%d", frame,
                                              record->width, record->height, w, h);
        if (Loggia* log = GetLoggiaUnchecked()) log->Log(line.CStr(), Loggia::kInfo);
        // The log line is written for each mismatch when a log exists; only the analytics event is
        // limited by the window.
        if (Mismatches().Admit()) {
            StrBuf extension, message;
            PathExtension(extension, imageName.CStr(), true);
            const int status = GetDiskCacheStatus(message);
            const QuaI* app = GetCurrentScene();
            EventProps props;
            props.AddString("Extension", extension.CStr());
            props.AddInt("FailureFrame", frame);
            props.AddInt("CurrentFrame", app ? app->currentFrame : -1);
            props.AddInt("ShotLength", GetLength());
            props.AddInt("ShotW", record->width);
            props.AddInt("ShotH", record->height);
            props.AddInt("ImgW", w);
            props.AddInt("ImgH", h);
            props.AddInt("DiskCacheStatus", status);
            props.AddString("DiskCacheMessage", message.CStr());
            Analytics::Event("BWImageMismatch", props);
        }
        // The record keeps its own size, and zeroing it stops the caller from reading a previous
        // frame's picture. The stride counts 16-bit samples, so it is scaled to bytes.
        if (record->data && record->width > 0 && record->height > 0)
            std::memset(record->data, 0, size_t(record->stride) * size_t(record->height) * sizeof(uint16_t));
        return record;
    }
    if (!record->data || w <= 0 || h <= 0) return record;

    // From here the record matches the frame's size, which the task relies on for its row bounds.
    // The held frame outlives the task.
    GreyRowsTask task(image, FieldParity(frame), *record);
    RunInBands(task, h);
    return record;
}

void ShotCache::GetRectNorm(int frame, double out[4]) {
    HeldFrame held(GetFrame(frame));
    ImgRect r;
    held.image->FullRect(&r);
    const double w = held.image->Width(), h = held.image->Height();
    // Pixel centres lie half a pixel in, on a scale from -1 to 1. For a width of 1920 from 0, the
    // first is 1 / 1920 - 1, about -0.99948. The right and bottom edges are exclusive, hence the
    // -1 for the last pixel.
    out[0] = (r.x0 + 0.5) * 2 / w - 1;
    out[1] = (r.y0 + 0.5) * 2 / h - 1;
    out[2] = (r.x1 - 1 + 0.5) * 2 / w - 1;
    out[3] = (r.y1 - 1 + 0.5) * 2 / h - 1;
}

void ShotCache::GetDIB(int frame, BITMAPINFOHEADER* header, uint8_t** pixels, uint8_t* reuse, int rgbOrder) {
    HeldFrame held(GetFrame(frame));
    BmpImage bmp;
    bmp.Init24(held.image->Width(), held.image->Height(), reuse);
    *header = bmp.header;
    *pixels = bmp.pixels;
    FillDIB(*held.image, FieldParity(frame), rgbOrder, bmp);
}

ImgBuffer* ShotCache::GetDIBDirect(int frame, BITMAPINFOHEADER* header, uint8_t** pixels, uint8_t* reuse,
                                   int rgbOrder) {
    const int parity = FieldParity(frame);
    // Swapped channels or a missing field mean the rows must be rewritten, so the frame's own
    // memory cannot be handed out.
    if (rgbOrder || parity >= 0) {
        GetDIB(frame, header, pixels, reuse, rgbOrder);
        return nullptr;
    }
    HeldFrame held(GetFrame(frame));
    if (void* own = held.image->Pixels()) {
        *header = BITMAPINFOHEADER{};
        header->biWidth = held.image->Width();
        // A positive height marks the bitmap as bottom-up.
        header->biHeight = held.image->Height();
        header->biPlanes = 1;
        header->biBitCount = 24;
        *pixels = static_cast<uint8_t*>(own);
        // The reference goes to the caller with the frame, since *pixels points into its memory
        // and must not outlive it.
        return held.Take();
    }
    // The frame has no such memory of its own. It is converted from the reference already held,
    // which avoids the second GetFrame a call to GetDIB would make.
    BmpImage bmp;
    bmp.Init24(held.image->Width(), held.image->Height(), reuse);
    *header = bmp.header;
    *pixels = bmp.pixels;
    FillDIB(*held.image, parity, 0, bmp);
    return nullptr;
}

int ShotCache::ToBmp(int frame, void* header40, uint8_t** pixels) {
    HeldFrame held(GetFrame(frame));
    return held.image->ToBmp24(header40, pixels);
}

double ShotCache::MaskAt(int frame, double x, double y) {
    HeldFrame held(GetFrame(frame));
    // The inverse of GetRectNorm's mapping: for a width of 1920, x = 1 / 1920 - 1 gives pixel 0.
    const double px = (x + 1) * 0.5 * held.image->Width() - 0.5;
    double py = (y + 1) * 0.5 * held.image->Height() - 0.5;
    const int parity = FieldParity(frame);
    // The limit keeps the conversion to int64_t within range, and a NaN fails the comparison too,
    // so such values pass on unchanged.
    if (parity >= 0 && std::fabs(py) < 1e9) {
        // The present row itself, not py shifted by an odd count: a shifted half-way py would
        // round (to even) back onto the missing line.
        const double r = std::nearbyint(py);
        py = double((int64_t(r) & ~int64_t(1)) + parity);
    }
    return held.image->MaskAt(px, py);
}

// ---- The frame views of a scene's shots

namespace {

ShotCache* ViewCache(QuaScene& scene, int s) {
    if (s < 0 || size_t(s) >= scene.shotCaches.size()) return nullptr;
    return scene.shotCaches[size_t(s)].get();
}

}  // namespace

RectBgr8* GetFrameRGB24(QuaScene& scene, int s, int f, const ImgRect* rect, RectBgr8* record) {
    ShotCache* cache = ViewCache(scene, s);
    // Null also comes back when a record was passed in, and that record is left untouched. A
    // caller assigning the result over its only pointer would lose it; GetBWImage below behaves
    // the same way.
    return cache ? cache->GetRGB24(f, rect, record) : nullptr;
}

void GetFrameRectNorm(QuaScene& scene, int s, int f, double out[4]) {
    if (ShotCache* cache = ViewCache(scene, s)) {
        cache->GetRectNorm(f, out);
        return;
    }
    // The 1920 x 1080 fallback frame's.
    out[0] = -1 + 1.0 / 1920;
    // GetRectNorm's formula reduced for a full frame: (0 + 0.5) * 2 / 1080 - 1 equals -1 + 1 /
    // 1080.
    out[1] = -1 + 1.0 / 1080;
    out[2] = 1 - 1.0 / 1920;
    out[3] = 1 - 1.0 / 1080;
}

ImgBuffer* GetFrameDIB(QuaScene& scene, int s, int f, BITMAPINFOHEADER* header, uint8_t** pixels, uint8_t* reuse,
                       int rgbOrder) {
    ShotCache* cache = ViewCache(scene, s);
    // Null has two meanings: the pixels were converted into a bitmap, or there is no cache, in
    // which case header and *pixels are not written.
    return cache ? cache->GetDIBDirect(f, header, pixels, reuse, rgbOrder) : nullptr;
}

void GetFrameDIBConverted(QuaScene& scene, int s, int f, BITMAPINFOHEADER* header, uint8_t** pixels, uint8_t* reuse,
                          int rgbOrder) {
    if (ShotCache* cache = ViewCache(scene, s)) cache->GetDIB(f, header, pixels, reuse, rgbOrder);
}

Plane16* GetBWImage(QuaScene& scene, int s, int f, Plane16* record) {
    ShotCache* cache = ViewCache(scene, s);
    return cache ? cache->GetBWImage(f, record) : nullptr;
}

double GetMaskAt(QuaScene& scene, int s, int f, double x, double y) {
    ShotCache* cache = ViewCache(scene, s);
    // Without a cache the point counts as fully inside the mask.
    return cache ? cache->MaskAt(f, x, y) : 1.0;
}
