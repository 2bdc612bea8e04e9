/*
 * Turns image rows into bytes for display, and lets mouse drags change the values that steer the
 * conversion. A driver builds or fetches a lookup table, fills a task object with plain pointers
 * and sizes, and hands it to RunRows, which splits the rows among the workers. A worker writes
 * only the destination rows it was given, so the tasks need no lock. The 16-bit and float drivers
 * share ConvertImage, which must size the pixels and the scratch before the rows run, and they
 * keep their last table in a KeptTable. The mouse modes write into CamView fields through a member
 * pointer and do not redraw.
 */
#include "ui/camviewdisplay.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/parallel/parallelserver.h"
#include "image/imgbuffer.h"
#include "platform/input.h"
#include "ui/camview.h"
#include "ui/displaydpi.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kChannelRed = 2;
constexpr int kChannelBlue = 4;

// Just two layouts are told apart: 30 bits and up is walked as 4 bytes a pixel, anything lower as
// 3.
bool Is32(const BITMAPINFOHEADER& h) { return h.biBitCount > 29; }
// The height of a top-down bitmap is negative. It is widened to 64 bits before abs, because the
// lowest 32-bit value has no positive counterpart in 32 bits.
int Rows(const BITMAPINFOHEADER& h) { return int(std::min<int64_t>(std::abs(int64_t(h.biHeight)), INT32_MAX)); }

// Clamps before the cast, since converting an out-of-range double to a byte is undefined. Ties go
// to the even number in the default rounding mode: 2.5 gives 2.
uint8_t Clamp8(double v) { return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// Rows 0..height-1 in quanta of at least 32 rows, about 16 a worker; inline without workers.
void RunRows(ParallelTask& task, int height) {
    if (height <= 0) return;
    const int workers = ParallelServer::WorkerCount();
    // Without workers the rows run here as worker 0, which is why ConvertImage always provides at
    // least one scratch part.
    if (workers <= 0) {
        task.Run(0, height, 0);
        return;
    }
    // Rounded-up division with a floor of 32: 2160 rows on 4 workers give (2160 + 63) / 64 = 34,
    // while 1080 rows on 8 workers give 9 and so use 32.
    const int quantum = std::max(32, int((int64_t(height) + 16 * workers - 1) / (16 * workers)));
    ParallelServer::Run(task, 0, height, quantum);
}

class CamGammaTask final : public ParallelTask {
public:
    const uint8_t* src;
    uint8_t* dst;
    const uint8_t* table;
    int width, bpp;
    int64_t stride;
    // The width rounded down to a multiple of 4; a second loop takes the rest, so 1922 pixels are
    // 1920 plus 2.
    int width4;
    int Run(int start, int count, int) override {
        // The test is for exactly 32, so the driver must reduce the header's depth to 32 or 24
        // first.
        if (bpp == 32)
            Rows<4>(start, count);
        else
            Rows<3>(start, count);
        return 0;
    }

private:
    // The pixel size is a compile-time constant here, which keeps the test for a fourth byte out
    // of the inner loop. That byte skips the table and is copied as it is.
    template <int Step>
    void Rows(int start, int count) const {
        const uint8_t* __restrict t = table;
        for (int row = start; row < start + count; ++row) {
            const uint8_t* __restrict s = src + row * stride;
            uint8_t* __restrict d = dst + row * stride;
            int x = 0;
            for (; x < width4; x += 4, s += 4 * Step, d += 4 * Step)
                for (int k = 0; k < 4 * Step; k += Step) {
                    d[k] = t[s[k]];
                    d[k + 1] = t[s[k + 1]];
                    d[k + 2] = t[s[k + 2]];
                    if constexpr (Step == 4) d[k + 3] = s[k + 3];
                }
            for (; x < width; ++x, s += Step, d += Step) {
                d[0] = t[s[0]];
                d[1] = t[s[1]];
                d[2] = t[s[2]];
                if constexpr (Step == 4) d[3] = s[3];
            }
        }
    }
};

class CamChannelTask final : public ParallelTask {
public:
    const uint8_t* src;
    uint8_t* dst;
    int offset, width, bpp;
    int64_t stride;
    int width4;
    int Run(int start, int count, int) override {
        const int step = bpp == 32 ? 4 : 3;
        for (int row = start; row < start + count; ++row) {
            const uint8_t* s = src + row * stride;
            uint8_t* d = dst + row * stride;
            for (int x = 0; x < width; ++x, s += step, d += step) {
                // Read before the three writes, so the value survives even when source and
                // destination are the same row.
                const uint8_t v = s[offset];
                d[0] = d[1] = d[2] = v;
                if (step == 4) d[3] = s[3];
            }
        }
        return 0;
    }
};

// The 16-bit and float drivers: image rows into each worker's scratch part, bottom-up 24-bit
// destination rows through the table.
template <typename Pixel, int Channels>
class ImageRowTask : public ParallelTask {
public:
    ImgBuffer* image;
    std::vector<Pixel> scratch;
    // Counted in Pixel elements, not bytes: worker w owns scratch from w * part up to (w + 1) *
    // part.
    int64_t part;
    uint8_t* dst;
    const uint8_t* table;
    int width, width4;
    int64_t stride;
    // Image row i lands in destination row lastRow - i; with 1080 rows, row 0 goes to 1079.
    int lastRow;
};

class CamGamma16Task final : public ImageRowTask<uint16_t, 4> {
public:
    int Run(int start, int count, int worker) override {
        uint16_t* row = scratch.data() + worker * part;
        for (int i = start; i < start + count; ++i) {
            // Several workers read from the one image at the same time, so the row readers must
            // allow concurrent calls.
            image->ReadRow16Rgba(0, i, width, row);
            uint8_t* d = dst + (lastRow - i) * stride;
            const uint16_t* s = row;
            int x = 0;
            for (; x < width4; x += 4, s += 16, d += 12) {
                // The source order is red, green, blue, alpha and the destination order blue,
                // green, red; alpha is dropped. A 16-bit value cannot exceed the 65,536 entries,
                // so no bounds check is needed.
                const uint8_t b0 = table[s[2]], g0 = table[s[1]], r0 = table[s[0]];
                const uint8_t b1 = table[s[6]], g1 = table[s[5]], r1 = table[s[4]];
                const uint8_t b2 = table[s[10]], g2 = table[s[9]], r2 = table[s[8]];
                const uint8_t b3 = table[s[14]], g3 = table[s[13]], r3 = table[s[12]];
                const uint8_t out[12] = {b0, g0, r0, b1, g1, r1, b2, g2, r2, b3, g3, r3};
                std::memcpy(d, out, sizeof out);
            }
            for (; x < width; ++x, s += 4, d += 3) {
                d[0] = table[s[2]];
                d[1] = table[s[1]];
                d[2] = table[s[0]];
            }
        }
        return 0;
    }
};

class CamGammaFltTask final : public ImageRowTask<float, 3> {
public:
    float scale;
    int Run(int start, int count, int worker) override {
        float* row = scratch.data() + worker * part;
        const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(65535.0f), k = _mm_set1_ps(scale);
        for (int i = start; i < start + count; ++i) {
            image->ReadRowFloat(0, i, width, row);
            uint8_t* d = dst + (lastRow - i) * stride;
            const float* s = row;
            for (int x = 0; x < width; ++x, s += 3, d += 3) {
                // max before min: NaN reads 0; the conversion rounds to the nearest, ties to even.
                auto index = [&](float c) {
                    // The limits keep negative and over-bright values inside the table. With scale
                    // 65535, the value 0.5 gives 32767.5, which rounds to index 32768.
                    return _mm_cvt_ss2si(_mm_min_ss(_mm_max_ss(_mm_mul_ss(_mm_set_ss(c), k), zero), top));
                };
                d[0] = table[index(s[2])];
                d[1] = table[index(s[1])];
                d[2] = table[index(s[0])];
            }
        }
        return 0;
    }
};

// The last 65,536-entry table of each kind, kept by its gamma and exposure: building one
// costs more than converting a 1080p frame with it.
struct KeptTable {
    std::mutex lock;
    bool valid = false;
    double gamma = 0, exposure = 0;
    std::shared_ptr<const std::vector<uint8_t>> table;
    float scale = 1.0f;

    template <class Build>
    std::shared_ptr<const std::vector<uint8_t>> Get(double g, double e, float& outScale, Build build) {
        // Held during the build as well, so a second caller waits for the table instead of
        // building its own.
        std::lock_guard hold(lock);
        if (!valid || g != gamma || e != exposure) {
            table = std::make_shared<const std::vector<uint8_t>>(build(scale));
            gamma = g;
            exposure = e;
            valid = true;
        }
        outScale = scale;
        // The shared pointer keeps this table alive for a conversion still running when another
        // call replaces the kept one.
        return table;
    }
};

KeptTable kept16, keptFloat;

template <typename Task>
void ConvertImage(ImgBuffer& image, BITMAPINFOHEADER& header, std::vector<uint8_t>& pixels, Task& task, int channels) {
    const int width = std::max(0, image.Width()), height = std::max(0, image.Height());
    header = BITMAPINFOHEADER{};
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    // Must follow the header fields above, from which the stride is computed.
    const int64_t stride = DisplayRowStride(header);
    pixels.resize(size_t(stride * height));
    if (width == 0 || height == 0) return;
    const int workers = std::max(1, ParallelServer::WorkerCount());
    task.image = &image;
    // Pads each part to a multiple of 8 pixels: a width of 1918 with 4 channels takes 1920 * 4 =
    // 7680 elements.
    task.part = int64_t((width + 7) & ~7) * channels;
    task.scratch.assign(size_t(task.part * workers), 0);
    // Taken after the resize, which may move the storage.
    task.dst = pixels.data();
    task.width = width;
    task.width4 = width & ~3;
    task.stride = stride;
    task.lastRow = height - 1;
    RunRows(task, height);
}

}  // namespace

// ---- Mouse modes

int CamMode::Begin(CamView& view, int x, int y) {
    // Drag always starts from this saved value instead of adding to the current one, so pressing
    // Shift in mid-drag rescales the whole motion so far.
    saved = view.*value_;
    startX = x;
    startY = y;
    return 1;
}

int CamMode::Drag(CamView& view, int x, int y) {
    int ax = 0, ay = 0;
    // Packs the point as a mouse message does, x in the low and y in the high 16 bits. The mask
    // stops a negative x from spilling into y: (-5, 10) becomes 0x000AFFFB.
    const long packed = long(int32_t((uint32_t(y) << 16) | (uint32_t(x) & 0xFFFF)));
    if (WrapCursorForMessage(view.GetWindow(), packed, &ax, &ay)) {
        // The start point moves by the offsets the wrap reports, so the distance already dragged
        // carries on without a jump.
        startX += ax;
        startY += ay;
    }
    // Client y grows downwards, hence the minus: 50 right and 10 up give 50 - (-10) = 60.
    double d = double(int64_t(x) - startX) - double(int64_t(y) - startY);
    if (GetKeyState(VK_SHIFT) < 0)
        d *= 5;
    else if (GetKeyState(VK_CONTROL) < 0)
        d *= 0.1;
    // A motion of 60 adds 0.12, or 0.6 with Shift. The sum is limited but the motion is not, so
    // after overshooting a limit the mouse must come back before the value changes.
    view.*value_ = std::clamp(saved + d * 0.002, low_, high_);
    return 2;
}

void CamMode::Cancel(CamView& view) { view.*value_ = saved; }

// The lower limit keeps 1 / gamma finite when the tables are built.
CamGammaCMode::CamGammaCMode() : CamMode(&CamView::gamma, 0.01, 10.0) {}
// These limits give gains from 2^-5 to 2^5, that is 1/32 to 32.
CamExposeCMode::CamExposeCMode() : CamMode(&CamView::exposure, -10.0, 10.0) {}
CamRotoAlphaCMode::CamRotoAlphaCMode() : CamMode(&CamView::rotoAlpha, 0.0, 1.0) {}

int CamRotoAlphaCMode::Begin(CamView& view, int x, int y) {
    view.rotoOverlay = 1;
    return CamMode::Begin(view, x, y);
}

CamGammaCMode& GammaMode() {
    static CamGammaCMode mode;
    return mode;
}
CamExposeCMode& ExposeMode() {
    static CamExposeCMode mode;
    return mode;
}
CamRotoAlphaCMode& RotoAlphaMode() {
    static CamRotoAlphaCMode mode;
    return mode;
}

// ---- Tables

std::vector<uint8_t> Gamma8Table(double gamma, double exposure) {
    std::vector<uint8_t> table(256, 0);
    const float gain = std::pow(2.0f, float(exposure * 0.5));
    const float inverse = 1.0f / float(gamma);
    // Entry 0 stays black at any setting. With gamma 2 and exposure 0, entry 64 is sqrt(64 / 255)
    // * 255 = 127.75, stored as 128.
    for (int i = 1; i < 256; ++i) {
        const float v = std::pow(float(i) * (1.0f / 255), inverse) * (gain * 255);
        table[size_t(i)] = Clamp8(v);
    }
    return table;
}

std::vector<uint8_t> Gamma16Table(double gamma, double exposure) {
    std::vector<uint8_t> table(65536, 0);
    const double gain = std::pow(2.0, exposure * 0.5);
    for (int i = 1; i < 65536; ++i) table[size_t(i)] = Clamp8(gain * 255 * std::pow(i / 65535.0, 1 / gamma));
    return table;
}

std::vector<uint8_t> GammaFloatTable(double gamma, double exposure, float& scale) {
    std::vector<uint8_t> table(65536, 0);
    const double gain = std::pow(2.0, exposure * 0.5);
    // The input value that reaches full white. It cancels the gain inside the table and moves the
    // exposure into the scale, so the entries cover the whole visible range. With exposure -2 and
    // gamma 1 the gain is 0.5 and this is 2, so values between 1 and 2 still differ instead of
    // clipping.
    const double g = std::pow(gain, -gamma);
    for (int i = 1; i < 65536; ++i) table[size_t(i)] = Clamp8(gain * 255 * std::pow(g * i / 65535.0, 1 / gamma));
    scale = float(65535 / g);
    return table;
}

// ---- Drivers

int64_t DisplayRowStride(const BITMAPINFOHEADER& header) {
    const int64_t w = std::max<int64_t>(0, header.biWidth);
    // Rounding 24-bit rows up: 1922 pixels take 5766 bytes, so the stride is 5768.
    return Is32(header) ? w * 4 : (w * 3 + 3) & ~int64_t(3);
}

void DisplayGamma8(const BITMAPINFOHEADER& header, const uint8_t* source, uint8_t* destination, double gamma,
                   double exposure) {
    const int height = Rows(header);
    const int64_t stride = DisplayRowStride(header);
    if (gamma == 1 && exposure == 0) {
        if (source != destination) std::memmove(destination, source, size_t(stride * height));
        return;
    }
    // The table and the task are locals, so RunRows must not return before the last row is done.
    const std::vector<uint8_t> table = Gamma8Table(gamma, exposure);
    CamGammaTask task;
    task.src = source;
    task.dst = destination;
    task.table = table.data();
    task.width = std::max(0, int(header.biWidth));
    task.bpp = Is32(header) ? 32 : 24;
    task.stride = stride;
    task.width4 = task.width & ~3;
    RunRows(task, height);
}

void DisplayGamma16(ImgBuffer& image, BITMAPINFOHEADER& header, std::vector<uint8_t>& pixels, double gamma,
                    double exposure) {
    float unused = 1.0f;
    // The kept table has a slot for a scale, which 16-bit input does not need; holding the pointer
    // here keeps the table alive through the conversion.
    const auto table = kept16.Get(gamma, exposure, unused, [&](float&) { return Gamma16Table(gamma, exposure); });
    CamGamma16Task task;
    task.table = table->data();
    ConvertImage(image, header, pixels, task, 4);
}

void DisplayGammaFloat(ImgBuffer& image, BITMAPINFOHEADER& header, std::vector<uint8_t>& pixels, double gamma,
                       double exposure) {
    CamGammaFltTask task;
    // Also fills task.scale, which belongs to this very table; the two must come from the same
    // call.
    const auto table = keptFloat.Get(gamma, exposure, task.scale,
                                     [&](float& scale) { return GammaFloatTable(gamma, exposure, scale); });
    task.table = table->data();
    ConvertImage(image, header, pixels, task, 3);
}

void DisplayChannel(const BITMAPINFOHEADER& header, const uint8_t* source, uint8_t* destination, int code) {
    const int height = Rows(header);
    const int64_t stride = DisplayRowStride(header);
    if (code == 0) {
        if (source != destination) std::memmove(destination, source, size_t(stride * height));
        return;
    }
    const bool wide = Is32(header);
    CamChannelTask task;
    // 32-bit rows are taken as red first and 24-bit rows as blue first; green is the second byte
    // in both.
    task.offset = code == kChannelRed ? (wide ? 0 : 2) : code == kChannelBlue ? (wide ? 2 : 0) : 1;
    task.src = source;
    task.dst = destination;
    task.width = std::max(0, int(header.biWidth));
    task.bpp = wide ? 32 : 24;
    task.stride = stride;
    task.width4 = task.width & ~3;
    RunRows(task, height);
}

bool SampleImageColour(ImgBuffer& image, double x, double y, int a, int b, float* rgb) {
    const int W = image.Width(), H = image.Height();
    auto span = [](double n, int size, int half, int& first) {
        // Maps -1..1 to a pixel index: 0 at size 1920 gives 959.5, which rounds to 960, and half 2
        // then covers 958 to 962. The clamp keeps a far-off point convertible to an integer.
        const int64_t c = int64_t(std::nearbyint(std::clamp((n + 1) * 0.5 * size - 0.5, -1e9, 1e9)));
        first = int(std::max<int64_t>(0, c - half));
        // Cut at the image edge, so the count can be 0 or less: centre 124 with half 2 at size 100
        // gives 99 - 122 + 1 = -22.
        return std::min<int64_t>(size - 1, c + half) - first + 1;
    };
    int x0 = 0, y0 = 0;
    const int64_t nx = span(x, W, a, x0), ny = span(y, H, b, y0);
    if (nx <= 0 || ny <= 0) return false;
    // Centre and reach of the cut window. Adding 1 keeps the outermost pixels in play: 5 pixels
    // give ex = 2 and a largest u of 2/3, whose weight is cos(60 degrees) = 0.5.
    const double ex = double(nx - 1) / 2, fx = 1 / (ex + 1), ey = double(ny - 1) / 2, fy = 1 / (ey + 1);
    std::vector<float> row(size_t(nx) * 3);
    double sum[3] = {0, 0, 0}, weights = 0;
    for (int64_t i = 0; i < ny; ++i) {
        image.ReadRowFloat(x0, int(y0 + i), int(nx), row.data());
        for (int64_t j = 0; j < nx; ++j) {
            const double u = (j - ex) * fx, v = (i - ey) * fy;
            const double w = std::max(0.0, std::cos(std::sqrt(u * u + v * v) * kPi / 2));
            for (int c = 0; c < 3; ++c) sum[c] += w * row[size_t(j) * 3 + c];
            weights += w;
        }
    }
    // The weights cannot sum to 0, because the pixels nearest the window's centre always have a
    // positive weight.
    for (int c = 0; c < 3; ++c) rgb[c] = float(sum[c] / weights);
    return true;
}
