/*
 * Applies two colour steps of frame preparation row by row: a 3D colour map over a region, and a
 * levels, exposure, saturation and hue correction over an image's full rectangle. Both take their
 * target from BeginRowTask, give each worker its own row buffers, run the rows through RunRowTask
 * and finish with HandOver. In the correction, integer rows get levels and exposure from a table
 * built by the task's constructor, while float rows compute them per sample. The 8-bit path uses a
 * plain or AVX2 byte-map kernel and bypasses the row buffers when DirectBgr8 can expose both
 * images' storage.
 */
#include "shot/prep/prepcolour.h"

#include <algorithm>
#include <cmath>

#include "image/colormap.h"
#include "image/pixelbuffers.h"
#include "platform/cpufeatures.h"
#include "shot/prep/frameprep.h"
#include "shot/prep/prepimage.h"

// Here n counts bytes, not pixels, and table needs 256 entries. Input and output may be the same
// row, since each byte is read before its own slot is written; FixColorTask::Run relies on that.
void MapBytes(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* table) {
    for (size_t i = 0; i < n; ++i) out[i] = table[in[i]];
}

// Here n counts pixels, and t holds three 256-byte tables end to end in B, G, R order, so a red
// byte of 10 is looked up at t[522]. All three bytes are read before any is written, so mapping in
// place works.
void MapBgrBytes(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* t) {
    for (size_t i = 0; i < n; ++i, in += 3, out += 3) {
        const uint8_t b = t[in[0]], g = t[256 + in[1]], r = t[512 + in[2]];
        out[0] = b;
        out[1] = g;
        out[2] = r;
    }
}

namespace {

constexpr ByteMapKernels kBaselineByteMaps{.mapBytes = MapBytes, .mapBgrBytes = MapBgrBytes};
constexpr ByteMapKernels kAvx2ByteMaps{.mapBytes = MapBytesAvx2, .mapBgrBytes = MapBgrBytesAvx2};

}  // namespace

const ByteMapKernels& BaselineByteMapKernels() { return kBaselineByteMaps; }
// Hands out the AVX2 set without testing the CPU, so the caller must do that first;
// ByteMapKernelsForCpu makes the choice itself.
const ByteMapKernels& Avx2ByteMapKernels() { return kAvx2ByteMaps; }
const ByteMapKernels& ByteMapKernelsForCpu() { return (CpuFeatures() & kCpuAvx2) ? kAvx2ByteMaps : kBaselineByteMaps; }

// Fills in the storage pointers and strides when both images are Generic24 with pixels and the
// region covers each of them whole. Otherwise the default-constructed value comes back, so callers
// must ask Direct() before using the pointers. Whole coverage matters because Run addresses
// storage by the row number within the region, with no x or y offset.
Bgr8Storage DirectBgr8(ImgBuffer* source, ImgBuffer* destination, const ImgRect& region) {
    Bgr8Storage st;
    auto* s = dynamic_cast<Generic24*>(source);
    auto* d = dynamic_cast<Generic24*>(destination);
    if (!s || !d || !s->pixels || !d->pixels) return st;
    if (!IsWholeImage(region, source) || !IsWholeImage(region, destination)) return st;
    st.in = s->pixels;
    st.out = d->pixels;
    st.inStride = size_t(s->stride);
    st.outStride = size_t(d->stride);
    return st;
}

// Rows start and count are relative to the region's top, y1. The worker index picks private
// buffers, so calls running at the same time need different indices. Each row is read completely
// before it is written back, which lets source and destination be one image.
int ColorMap3DTask::Run(int start, int count, int worker) {
    for (int r = start; r < start + count; ++r) {
        const int y = y1 + r;
        if (floating) {
            float* row = rowsF[size_t(worker)].data();
            source->ReadRowFloat(x1, y, width, row);
            map->ApplyFloat(row, row, width);
            destination->WriteRowFloat(x1, y, width, row);
        } else {
            uint16_t* row = rows16[size_t(worker)].data();
            source->ReadRow16Rgba(x1, y, width, row);
            map->Apply16(row, row, width);
            destination->WriteRow16Rgba(x1, y, width, row);
        }
        if (!maskRows.empty()) {
            uint8_t* m = maskRows[size_t(worker)].data();
            source->ReadMaskRow(x1, y, width, m);
            destination->WriteMaskRow(x1, y, width, m);
        }
    }
    return 0;
}

// Without a colour map the image returns before any target is set up, leaving borrowed unchanged.
// Afterwards t.region, not r, governs the work.
ImgBuffer* ApplyColorMap3D(FramePrepCtx& ctx, int parallel, ImgBuffer* image, int& borrowed, const ImgRect& r) {
    const ColorMap* map = ctx.settings.ColourMap();
    if (!map) return image;
    const RowTaskTarget t = BeginRowTask(image, borrowed, r);
    ColorMap3DTask task;
    task.map = map;
    task.source = image;
    task.destination = t.out;
    task.width = t.region.x1 - t.region.x0;
    task.x1 = t.region.x0;
    task.y1 = t.region.y0;
    task.floating = image->FloatKind() != 0;
    // Must come from the same parallel value that RunRowTask gets below, because worker numbers
    // index these buffers.
    const int workers = RowTaskWorkers(parallel);
    // A negative width would turn into a huge size_t, so it is held at 0; the task is then not
    // run, but HandOver still is.
    const size_t n = size_t(std::max(task.width, 0));
    for (int i = 0; i < workers; ++i) {
        if (task.floating)
            task.rowsF.emplace_back(3 * n, 0.0f);
        else
            task.rows16.emplace_back(4 * n, uint16_t(0));
        if (t.copyMask) task.maskRows.emplace_back(n, uint8_t(0));
    }
    if (task.width > 0) RunRowTask(task, t.region.y1 - t.region.y0, parallel);
    return HandOver(image, borrowed, t.out);
}

// Settles all per-image constants up front so that Run need not change them. The row class follows
// the destination, not the source.
FixColorTask::FixColorTask(ImgBuffer* src, ImgBuffer* dst, const ImgRect& region, int workers, bool copyMask,
                           double low, double mid, double high, double exposure, double saturation, double hue)
    : source(src), destination(dst), width(region.x1 - region.x0), x1(region.x0), y1(region.y0) {
    // The factor is 2^(exposure / 2), so an exposure of 2 doubles the values. The double copy is
    // taken from the rounded float, giving table and float rows the same gain.
    gainF = float(std::exp(std::log(2.0) * exposure * 0.5));
    gain = gainF;
    // Levels need low < mid < high: any other order makes gamma 0, infinite or NaN.
    const bool ordered = std::isfinite(low) && std::isfinite(mid) && std::isfinite(high) && low < mid && mid < high;
    // Levels of 0, 0.5 and 1 are the identity, so they are switched off along with unordered ones.
    levelsOn = ordered && (low != 0 || mid != 0.5 || high != 1);
    if (levelsOn) {
        b = low;
        m = mid;
        w = high;
        // Chosen so that mid maps to 0.5. With low 0, mid 0.25 and high 1, gamma is log 0.5 / log
        // 0.25 = 0.5, and 0.25^0.5 = 0.5. The strict order keeps the ratio between 0 and 1, hence
        // gamma positive.
        gamma = std::log(0.5) / std::log((m - b) / (w - b));
        bF = float(b);
        mF = float(m);
        wF = float(w);
        gammaF = float(gamma);
        invRangeF = 1.0f / (wF - bF);
    }
    s = saturation;
    hueSatOn = saturation != 1 || hue != 0;
    cosT = std::cos(hue);
    sinT = std::sin(hue);

    DetectCpuFeatures();
    const PrepRowClass rc = RowClassOf(dst);
    rowClass = rc == PrepRowClass::k8 ? 0 : rc == PrepRowClass::k16 ? 1 : 2;
    if (rowClass != 2 && workers > 0) {
        const int max = rowClass == 1 ? 65535 : 255;
        std::vector<uint16_t> t(size_t(max) + 1);
        for (int i = 0; i <= max; ++i) {
            // The cap at 1 comes after the gain, so an input above high can still land below white
            // when exposure is negative. Without levels, exposure 1 gives gain 1.414: 8-bit code
            // 100 becomes 141, and 200 would be 283 but stops at 255.
            const double v = levelsOn ? std::min(1.0, Level(double(i) / max) * gain) : std::min(1.0, i * gain / max);
            t[size_t(i)] = uint16_t(std::nearbyint(max * std::max(v, 0.0)));
        }
        if (rowClass == 1)
            table16 = std::move(t);
        else
            table8.assign(t.begin(), t.end());
    }
    const size_t n = size_t(std::max(width, 0));
    for (int i = 0; i < workers; ++i) {
        if (rowClass == 0)
            rows8.emplace_back(3 * n, uint8_t(0));
        else if (rowClass == 1)
            rows16.emplace_back(4 * n, uint16_t(0));
        else
            rowsF.emplace_back(3 * n, 0.0f);
        if (copyMask) maskRows.emplace_back(n, uint8_t(0));
    }
}

// Inputs at or below low give 0, which also keeps pow away from a negative base. Inputs above high
// give more than 1; the table builder caps them.
double FixColorTask::Level(double x) const {
    const double a = (x - b) / (w - b);
    return a > 0 ? std::pow(a, gamma) : 0.0;
}

// Works on R, G, B in 0..1: splits off luma, rotates the two colour differences by hue in radians,
// scales them by saturation and rebuilds the pixel. Saturation 0 leaves R, G and B all equal to Y.
// The results are clamped, so float rows lose values outside 0..1 here, though not when this step
// is off.
void FixColorTask::HueSat(double* rgb) const {
    const double Y = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    const double Cb = 0.564 * (rgb[2] - Y), Cr = 0.713 * (rgb[0] - Y);
    double cr = s * (Cr * cosT + Cb * sinT);
    double cb = s * (Cb * cosT - Cr * sinT);
    const double len2 = cr * cr + cb * cb;
    if (len2 > 0.5) {
        const double len = std::sqrt(len2);
        cr /= len;
        cb /= len;
    }
    cr = std::clamp(cr, -0.5, 0.5);
    cb = std::clamp(cb, -0.5, 0.5);
    rgb[0] = std::clamp(Y + 1.403 * cr, 0.0, 1.0);
    rgb[2] = std::clamp(Y + 1.773 * cb, 0.0, 1.0);
    rgb[1] = std::clamp(Y - 0.344 * cb - 0.714 * cr, 0.0, 1.0);
}

int FixColorTask::Run(int start, int count, int worker) {
    const size_t n = size_t(std::max(width, 0));
    const auto mapBytes = ByteMapKernelsForCpu().mapBytes;
    for (int r = start; r < start + count; ++r) {
        const int y = y1 + r;
        double c[3];
        if (rowClass == 2) {
            float* row = rowsF[size_t(worker)].data();
            source->ReadRowFloat(x1, y, width, row);
            for (size_t i = 0; i < 3 * n; ++i) {
                // The 1e-10 floor keeps the logarithm finite for samples at or below low. Nothing
                // is capped at the top, unlike in the integer tables.
                if (levelsOn)
                    row[i] = gainF * std::exp(gammaF * std::log(std::max(1e-10f, (row[i] - bF) * invRangeF)));
                else
                    row[i] = row[i] * gainF;
            }
            if (hueSatOn)
                for (size_t i = 0; i < n; ++i) {
                    for (int k = 0; k < 3; ++k) c[k] = row[3 * i + k];
                    HueSat(c);
                    for (int k = 0; k < 3; ++k) row[3 * i + k] = float(c[k]);
                }
            destination->WriteRowFloat(x1, y, width, row);
        } else if (rowClass == 1) {
            uint16_t* row = rows16[size_t(worker)].data();
            source->ReadRow16Rgba(x1, y, width, row);
            const uint16_t* t = table16.data();
            for (size_t i = 0; i < n; ++i) {
                uint16_t* p = row + 4 * i;
                // The fourth sample of each pixel is left as it was read.
                const uint16_t r0 = t[p[0]], g0 = t[p[1]], b0 = t[p[2]];
                p[0] = r0;
                p[1] = g0;
                p[2] = b0;
            }
            if (hueSatOn)
                for (size_t i = 0; i < n; ++i) {
                    for (int k = 0; k < 3; ++k) c[k] = row[4 * i + k] / 65535.0;
                    HueSat(c);
                    for (int k = 0; k < 3; ++k) row[4 * i + k] = uint16_t(std::nearbyint(c[k] * 65535));
                }
            destination->WriteRow16Rgba(x1, y, width, row);
        } else {
            // B, G, R; straight from storage row r to storage row r where the images allow.
            uint8_t* row = direct.Direct() ? direct.out + size_t(r) * direct.outStride : rows8[size_t(worker)].data();
            // In direct mode row already points into the destination, so the hue step below edits
            // the stored pixels and no WriteRow8 follows.
            if (direct.Direct())
                mapBytes(direct.in + size_t(r) * direct.inStride, row, 3 * n, table8.data());
            else {
                source->ReadRow8(x1, y, width, row);
                mapBytes(row, row, 3 * n, table8.data());
            }
            if (hueSatOn)
                for (size_t i = 0; i < n; ++i) {
                    // Storage is B, G, R while HueSat expects R first, so index 2 - k reverses the
                    // order here and again on the way back.
                    for (int k = 0; k < 3; ++k) c[k] = row[3 * i + 2 - k] / 255.0;
                    HueSat(c);
                    for (int k = 0; k < 3; ++k) row[3 * i + 2 - k] = uint8_t(std::nearbyint(c[k] * 255));
                }
            if (!direct.Direct()) destination->WriteRow8(x1, y, width, row);
        }
        if (!maskRows.empty()) {
            uint8_t* m = maskRows[size_t(worker)].data();
            source->ReadMaskRow(x1, y, width, m);
            destination->WriteMaskRow(x1, y, width, m);
        }
    }
    return 0;
}

ImgBuffer* FixColorImage(int parallel, ImgBuffer* image, int& borrowed, double low, double mid, double high,
                         double exposure, double saturation, double hue) {
    ImgRect valid;
    image->FullRect(&valid);
    {
        // Nothing to do leaves the image as it is, without a copy.
        FixColorTask probe(image, image, {0, 0, 0, 0}, 0, false, low, mid, high, exposure, saturation, hue);
        // Zero workers make the constructor skip the table and row buffers, so the probe costs
        // little more than working out the settings.
        if (probe.Neutral()) return image;
    }
    const RowTaskTarget t = BeginRowTask(image, borrowed, valid);
    FixColorTask task(image, t.out, t.region, RowTaskWorkers(parallel), t.copyMask, low, mid, high, exposure,
                      saturation, hue);
    // Set after construction because it depends on the row class, and before the rows run because
    // Run consults it on each 8-bit row.
    if (task.rowClass == 0) task.direct = DirectBgr8(image, t.out, t.region);
    if (task.width > 0) RunRowTask(task, t.region.y1 - t.region.y0, parallel);
    return HandOver(image, borrowed, t.out);
}
