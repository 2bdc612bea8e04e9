/*
 * Applies five tone curves to an image, and writes the same kind of correction as a LUT file.
 * ApplyTonvaleCurves builds an ApplyTonvaleTask, whose constructor turns the settings into lookup
 * tables where bytes are enough and otherwise leaves the work to float arithmetic. Run then takes
 * row after row through one of these two paths, with kernels chosen for the processor. The tables
 * do not change after construction, so workers share them, while each has its own scratch rows.
 * ExportTonvaleLut works apart from the task and evaluates the curves directly.
 */
#include "shot/prep/colourcurves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/fileutil.h"
#include "base/spline.h"
#include "image/colormap.h"
#include "platform/clocale.h"
#include "platform/cpufeatures.h"
#include "scene/quascene.h"
#include "shot/prep/prepcolour.h"
#include "shot/prep/prepimage.h"
#include "shot/sources/frameprepsettings.h"

namespace {

// Each value is both the index of a curve and the number of its bit in the curve flags.
enum { kY = 0, kR = 1, kG = 2, kB = 3, kS = 4 };

}  // namespace

// Copies the points, so the caller's arrays may go afterwards. A count of 0 or less leaves the
// curve empty.
void TonvaleCurve::Set(const double* xs, const double* ys, int n) {
    n = std::max(n, 0);
    x.assign(xs, xs + n);
    y.assign(ys, ys + n);
    y2.assign(size_t(n), 0.0);
    if (n > 0) SplineSetupPieces(x.data(), y.data(), n, y2.data());
}

double TonvaleCurve::Eval(double v) const {
    // An empty curve gives 0, not v, so a channel whose curve is on but has no points turns black
    // before the final limits.
    if (x.empty()) return 0.0;
    return SplineEval(x.data(), y.data(), y2.data(), int(x.size()), v);
}

// Picks the path and builds just the tables that path needs. Run may be called only with worker
// numbers below workers, as the scratch rows are counted by it.
ApplyTonvaleTask::ApplyTonvaleTask(const FramePrepSettings& st, ImgBuffer* src, ImgBuffer* dst, const ImgRect& region,
                                   int workers, bool copyMask)
    : mask(st.curveFlags), source(src), destination(dst), width(region.x1 - region.x0), x1(region.x0), y1(region.y0) {
    for (int k = 0; k < 4; ++k) range[k] = st.curveRange[k];
    lo = float(range[1]);
    hi = float(range[3]);
    // Curves that are off stay empty. Input and output lists of unequal length are cut to the
    // shorter one.
    for (int k = 0; k < 5; ++k)
        if (On(k))
            curves[k].Set(st.curveIn[k].data, st.curveOut[k].data, std::min(st.curveIn[k].count, st.curveOut[k].count));
    // Bytes can be looked up only for 8-bit sources. Curve kS also forces floats, because it
    // scales colour differences and no table here covers that.
    floatPath = src->Is16Bit() || src->FloatKind() != 0 || On(kS);
    DetectCpuFeatures();
    const size_t n = size_t(std::max(width, 0));
    for (int i = 0; i < workers; ++i) {
        if (floatPath)
            rowsF.emplace_back(3 * n, 0.0f);
        else
            rows8.emplace_back((3 * n + 15) & ~size_t(15), uint8_t(0));
        if (copyMask) maskRows.emplace_back(n, uint8_t(0));
    }
    // The float path evaluates the curves for each pixel and uses none of the tables below.
    if (floatPath) return;
    // Table position p serves byte p of a pixel: blue, green, red.
    const int curveOf[3] = {kB, kG, kR};
    // Without the luma curve each output byte depends on one input byte, so 256 entries a channel
    // give the whole result. A curve value of 0.6 is stored as 255 x 0.6 = 153.
    if (!On(kY)) {
        table8.resize(3 * 256);
        for (int p = 0; p < 3; ++p)
            for (int v = 0; v < 256; ++v)
                table8[size_t(256 * p + v)] =
                    On(curveOf[p])
                        ? uint8_t(std::nearbyint(std::clamp(255 * curves[curveOf[p]].Eval(v / 255.0), 0.0, 255.0)))
                        : uint8_t(v);
        return;
    }
    // With the luma curve on, the channel results are kept at 12 bits, so that the later
    // multiplication does not work on values already rounded to 8.
    if (On(kR) || On(kG) || On(kB)) {
        table12.resize(3 * 256);
        for (int p = 0; p < 3; ++p)
            for (int v = 0; v < 256; ++v)
                table12[size_t(256 * p + v)] =
                    On(curveOf[p])
                        ? uint16_t(std::nearbyint(std::clamp(4095 * curves[curveOf[p]].Eval(v / 255.0), 0.0, 4095.0)))
                        : uint16_t(v * 16 + (v >> 4));
        table12Bytes = SplitTable12(table12.data());
    }
    // Gain for each luma step in units of 1 / 256, so 256 leaves a pixel as it is. Entry 0 stays
    // 0, since the quotient is undefined there.
    ratio.assign(1025, 0);
    for (int j = 1; j <= 1024; ++j) {
        const double x = j / 1023.0;
        const float f = float(curves[kY].Eval(x) / x);
        // Held to what 16 bits can store, which caps the gain just under 256 times.
        ratio[size_t(j)] = uint16_t(std::nearbyint(std::clamp(256.0 * f, 0.0, 65535.0)));
    }
}

// All 768 low bytes come first, then all 768 high bytes. An entry 5 of 0x0ABC is stored as 0xBC at
// 5 and 0x0A at 773.
std::vector<uint8_t> SplitTable12(const uint16_t* t12) {
    std::vector<uint8_t> bytes(6 * 256);
    for (size_t i = 0; i < 3 * 256; ++i) {
        bytes[i] = uint8_t(t12[i] & 0xFF);
        bytes[3 * 256 + i] = uint8_t(t12[i] >> 8);
    }
    return bytes;
}

// Multiplies the three 12-bit channels by one gain chosen from their luma. Each pixel is read in
// full before it is written, so in and p may be the same row. A null t12 means no channel curves.
void CurvesLuma8(const uint8_t* in, uint8_t* p, size_t n, const uint16_t* t12, const uint16_t* gain) {
    // Products are 12-bit values times 256, so a shift by 12 returns to bytes; anything from 2 to
    // the power 20 up becomes 255.
    auto out = [](uint32_t v) { return v > 1048575 ? uint8_t(255) : uint8_t(v >> 12); };
    for (size_t i = 0; i < n; ++i, in += 3, p += 3) {
        // Locals, not an array: the byte stores could alias one.
        const uint32_t b8 = in[0], g8 = in[1], r8 = in[2];
        const uint32_t b = t12 ? t12[b8] : b8 * 16 + (b8 >> 4);
        const uint32_t g = t12 ? t12[256 + g8] : g8 * 16 + (g8 >> 4);
        const uint32_t r = t12 ? t12[512 + r8] : r8 * 16 + (r8 >> 4);
        // The weights add up to 65536, so the shift by 18 turns 12-bit luma into an index of at
        // most 1023. A grey of 128 is 2056 in each channel, gives index 514 and, with gain 256,
        // comes out as 128 again.
        const uint32_t k = gain[(r * 13933 + g * 46871 + b * 4732) >> 18];
        p[0] = out(b * k);
        p[1] = out(g * k);
        p[2] = out(r * k);
    }
}

namespace {

// Fits the scalar routine to the kernel signature; the split table is of no use to it and is
// ignored.
void CurvesLuma8Entry(const uint8_t* in, uint8_t* out, size_t n, const uint16_t* t12, const uint8_t*,
                      const uint16_t* gain) {
    CurvesLuma8(in, out, n, t12, gain);
}

constexpr CurvesLumaKernels kBaselineCurvesLuma{.curvesLuma8 = CurvesLuma8Entry};
constexpr CurvesLumaKernels kAvx2CurvesLuma{.curvesLuma8 = CurvesLuma8Avx2};

// The kernels of the 8-bit table path, in one form.
struct Curves8Kernels {
    const ByteMapKernels& maps;
    const CurvesLumaKernels& luma;
};

// The table path over n B, G, R pixels from in to out (which may be in): t8 (3 x 256), or t12
// (3 x 256, null for the identity) with the luma gain table.
void Curves8(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* t8, const uint16_t* t12, const uint8_t* t12Bytes,
             const uint16_t* gain, const Curves8Kernels& kernels) {
    // A byte table means that no luma curve is on, so it alone decides the result and the gain
    // table is not touched.
    if (t8) return kernels.maps.mapBgrBytes(in, out, n, t8);
    kernels.luma.curvesLuma8(in, out, n, t12, t12Bytes, gain);
}

}  // namespace

const CurvesLumaKernels& BaselineCurvesLumaKernels() { return kBaselineCurvesLuma; }
const CurvesLumaKernels& Avx2CurvesLumaKernels() { return kAvx2CurvesLuma; }
// Only reads the flags; the task's constructor calls DetectCpuFeatures before Run gets here.
const CurvesLumaKernels& CurvesLumaKernelsForCpu() {
    return (CpuFeatures() & kCpuAvx2) ? kAvx2CurvesLuma : kBaselineCurvesLuma;
}

// Corrects one pixel in place with the baseline kernels, which need no split table. Valid only
// when floatPath is false, as the tables are not built otherwise.
void ApplyTonvaleTask::Apply8(uint8_t* p) const {
    Curves8(p, p, 1, table8.empty() ? nullptr : table8.data(), table12.empty() ? nullptr : table12.data(), nullptr,
            ratio.data(), {BaselineByteMapKernels(), BaselineCurvesLumaKernels()});
}

// Corrects one R, G, B pixel in place. The channel curves come first, and luma is computed from
// their result.
void ApplyTonvaleTask::ApplyFloat(float* p) const {
    float R = p[0], G = p[1], B = p[2];
    if (On(kR)) R = float(curves[kR].Eval(R));
    if (On(kG)) G = float(curves[kG].Eval(G));
    if (On(kB)) B = float(curves[kB].Eval(B));
    float Y = 0.2126f * R + 0.7152f * G + 0.0722f * B;
    if (On(kS)) {
        const float s = float(curves[kS].Eval(Y));
        // The kS curve reads luma and gives a factor for both colour differences, so a value of 0
        // there yields a grey.
        float Cb = s * (-0.1146f * R - 0.3854f * G + 0.5f * B);
        float Cr = s * (0.5f * R - 0.4542f * G - 0.0458f * B);
        if (On(kY) && Y != 0) {
            // The luma curve becomes a common factor, so the colour differences grow with Y and
            // the hue holds. Y = 0 is left alone to avoid the division.
            const float m = float(curves[kY].Eval(Y) / Y);
            Cb *= m;
            Cr *= m;
            Y *= m;
        }
        R = Y + 1.5748f * Cr;
        G = Y - 0.1873f * Cb - 0.4681f * Cr;
        B = Y + 1.8556f * Cb;
    } else if (On(kY) && Y != 0) {
        const float m = float(curves[kY].Eval(Y) / Y);
        R *= m;
        G *= m;
        B *= m;
    }
    // The upper limit is applied last, so hi wins if the two limits cross.
    p[0] = std::min(std::max(R, lo), hi);
    p[1] = std::min(std::max(G, lo), hi);
    p[2] = std::min(std::max(B, lo), hi);
}

// Rows are counted from the top of the region, while image access adds y1. Only the scratch rows
// of this worker are touched.
int ApplyTonvaleTask::Run(int start, int count, int worker) {
    const size_t n = size_t(std::max(width, 0));
    const Curves8Kernels kernels{ByteMapKernelsForCpu(), CurvesLumaKernelsForCpu()};
    const uint8_t* t8 = table8.empty() ? nullptr : table8.data();
    const uint16_t* t12 = table12.empty() ? nullptr : table12.data();
    const uint8_t* t12Bytes = table12Bytes.empty() ? nullptr : table12Bytes.data();
    for (int r = start; r < start + count; ++r) {
        const int y = y1 + r;
        if (floatPath) {
            float* row = rowsF[size_t(worker)].data();
            source->ReadRowFloat(x1, y, width, row);
            for (size_t i = 0; i < n; ++i) ApplyFloat(row + 3 * i);
            destination->WriteRowFloat(x1, y, width, row);
        } else if (direct.Direct()) {
            // The pixels of both images can be reached in memory, so the row goes straight across
            // without a scratch copy. These pointers start at the region and take r, not y.
            Curves8(direct.in + size_t(r) * direct.inStride, direct.out + size_t(r) * direct.outStride, n, t8, t12,
                    t12Bytes, ratio.data(), kernels);
        } else {
            uint8_t* row = rows8[size_t(worker)].data();
            source->ReadRow8(x1, y, width, row);
            Curves8(row, row, n, t8, t12, t12Bytes, ratio.data(), kernels);
            destination->WriteRow8(x1, y, width, row);
        }
        // Mask rows exist only when a mask copy was asked for; the mask is carried over unchanged.
        if (!maskRows.empty()) {
            uint8_t* m = maskRows[size_t(worker)].data();
            source->ReadMaskRow(x1, y, width, m);
            destination->WriteMaskRow(x1, y, width, m);
        }
    }
    return 0;
}

ImgBuffer* ApplyTonvaleCurves(int parallel, ImgBuffer* image, int& borrowed, const FramePrepSettings& settings) {
    // With all five curves off the same image goes back and borrowed is left as it was.
    if ((settings.curveFlags & 31) == 0) return image;
    ImgRect valid;
    image->FullRect(&valid);
    const RowTaskTarget t = BeginRowTask(image, borrowed, valid);
    // The worker count comes from the same parallel value as the run below, so that there is a
    // scratch row for each worker number.
    ApplyTonvaleTask task(settings, image, t.out, t.region, RowTaskWorkers(parallel), t.copyMask);
    // Must be set before the rows run. Direct access is to 8-bit pixels, so the float path does
    // not use it.
    if (!task.floatPath) task.direct = DirectBgr8(image, t.out, t.region);
    if (task.width > 0) RunRowTask(task, t.region.y1 - t.region.y0, parallel);
    return HandOver(image, borrowed, t.out);
}

namespace {

// Refuses a number that is not finite, which ends the export as failed. The format must take
// exactly three doubles.
bool Line(std::FILE* file, const char* format, double a, double b, double c) {
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return false;
    return std::fprintf(file, format, a, b, c) >= 0;
}

}  // namespace

// Writes up to two tables into one file: a 1-D table for the channel curves, then a 3-D table for
// the luma and kS curves. False for a side out of bounds, an unknown shot, a null path or a failed
// write.
bool ExportTonvaleLut(QuaScene& scene, int s, int f, int n, const char* path) {
    if (n < 2 || n > kColorMapMaxSide || s < 0 || s >= scene.GetShotCount() || !path) return false;
    const int mask = scene.GetTonvaleEnable(s);
    double range[4];
    scene.GetTonvaleRange(s, range);
    TonvaleCurve curves[5];
    for (int k = 0; k < 5; ++k) {
        if (!((mask >> k) & 1)) continue;
        DynArray<double> xs, ys;
        scene.GetCurveArraysAt(s, k, f, xs, ys);
        curves[k].Set(xs.data, ys.data, std::min(xs.count, ys.count));
    }
    auto on = [mask](int k) { return ((mask >> k) & 1) != 0; };
    const double inMin = range[0], outLow = range[1], inMax = range[2], outHigh = range[3];

    CLocaleScope cLocale;
    return WriteFileAtomic(path, [&](std::FILE* file) {
        if (on(kR) || on(kG) || on(kB)) {
            // A 1-D table costs little, so it gets 16 lines for each step of the side: n = 32
            // gives 512.
            const int m = 16 * n;
            if (std::fprintf(file, "LUT_1D_SIZE %d\n", m) < 0) return false;
            if (!std::isfinite(inMin) || !std::isfinite(inMax)) return false;
            if (std::fprintf(file, "LUT_1D_INPUT_RANGE %lf %lg\n", inMin, inMax) < 0) return false;
            for (int i = 0; i < m; ++i) {
                const double x = i * inMax / (m - 1);
                const double r = on(kR) ? curves[kR].Eval(x) : x;
                const double g = on(kG) ? curves[kG].Eval(x) : x;
                const double b = on(kB) ? curves[kB].Eval(x) : x;
                if (!Line(file, "%.5lf %.5lf %.5lf\n", r, g, b)) return false;
            }
        }
        if (on(kY) || on(kS)) {
            double top = -HUGE_VAL;
            // The 3-D table takes what the 1-D table gives out, so its input must reach the
            // highest last point of the channel curves. If red ends at 1.2 and the others are off
            // with inMax 1, top is 1.2.
            for (int k : {kR, kG, kB}) top = std::max(top, on(k) && !curves[k].Empty() ? curves[k].y.back() : inMax);
            if (!std::isfinite(top)) return false;
            if (std::fprintf(file, "LUT_3D_SIZE %d\n", n) < 0) return false;
            if (std::fprintf(file, "LUT_3D_INPUT_RANGE %lg %lg\n", 0.0, top) < 0) return false;
            // Float constants widened to double, so the weights equal those of ApplyFloat.
            const double wr = 0.2126f, wg = 0.7152f, wb = 0.0722f;
            for (int bi = 0; bi < n; ++bi)
                for (int gi = 0; gi < n; ++gi)
                    for (int ri = 0; ri < n; ++ri) {
                        // Nodes run from 0 to top in even steps, with red changing fastest. The
                        // channel curves are left out here because the 1-D table has already
                        // applied them.
                        double R = ri * top / (n - 1), G = gi * top / (n - 1), B = bi * top / (n - 1);
                        double Y = wr * R + wg * G + wb * B;
                        if (on(kS)) {
                            const double sat = curves[kS].Eval(Y);
                            double Cb = sat * (double(-0.1146f) * R - double(0.3854f) * G + 0.5 * B);
                            double Cr = sat * (0.5 * R - double(0.4542f) * G - double(0.0458f) * B);
                            if (on(kY) && Y != 0) {
                                // The same steps as ApplyFloat in double precision; a change to
                                // the formula there has to be made here too.
                                const double m = curves[kY].Eval(Y) / Y;
                                Cb *= m;
                                Cr *= m;
                                Y *= m;
                            }
                            R = Y + double(1.5748f) * Cr;
                            G = Y - double(0.1873f) * Cb - double(0.4681f) * Cr;
                            B = Y + double(1.8556f) * Cb;
                        } else if (on(kY) && Y != 0) {
                            const double m = curves[kY].Eval(Y) / Y;
                            R *= m;
                            G *= m;
                            B *= m;
                        }
                        R = std::min(std::max(R, outLow), outHigh);
                        G = std::min(std::max(G, outLow), outHigh);
                        B = std::min(std::max(B, outLow), outHigh);
                        if (!Line(file, "%.5f %.5f %.5f\n", R, G, B)) return false;
                    }
        }
        return true;
    });
}
