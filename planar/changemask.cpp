/*
 * Compares two patterns of a tracked plane and turns their differences into a weight image.
 * BuildChangeMask extracts both patterns on the same grid, ZDiffThreshold marks the changed
 * pixels, and the marks are then smoothed, cut, spread by a Gaussian and cut again. The order
 * matters: the first cut works on the smoothed marks, the second on the spread ones, at a level
 * taken from the same Gaussian. Each intermediate image has an owner that frees it on an early
 * return; the caller owns the result.
 */
#include "planar/changemask.h"

#include <algorithm>
#include <cmath>

#include "base/parallel/parallelserver.h"
#include "image/zimagefilter.h"
#include "planar/extractpattern.h"
#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "tracking/prediction.h"

namespace {

constexpr int kColourChangeMode = 2;
constexpr double kPi = 3.141592653589793;

struct ZDiffThresTask : ParallelTask {
    const ZImage* a;
    const ZImage* b;
    ZImage* out;
    float threshold;
    ZDiffThresTask(const ZImage* x, const ZImage* y, ZImage* o, float t) : a(x), b(y), out(o), threshold(t) {}
    int Run(int start, int count, int) override {
        // The planes of a row lie one after another, paddedWidth floats apart: plane 0 is the
        // weight, the values start at pw.
        const int pw = a->paddedWidth;
        const int w8 = std::min((a->width + 7) / 8 * 8, pw);
        for (int y = start; y < start + count; ++y) {
            const float* ra = a->data + ptrdiff_t(y) * a->rowStride;
            const float* rb = b->data + ptrdiff_t(y) * b->rowStride;
            float* ro = out->data + ptrdiff_t(y) * out->rowStride;
            for (int x = 0; x < w8; ++x) {
                bool changed;
                if (a->channels == 2) {
                    changed = std::fabs(ra[pw + x] - rb[pw + x]) >= threshold;
                } else {
                    // With a threshold of 0.1, differences of 0.2, 0.1 and 0.05 add up to 0.35,
                    // which reaches 0.3 and counts as changed, though one channel alone stays
                    // below 0.1.
                    const float d = std::fabs(ra[pw + x] - rb[pw + x]) + std::fabs(ra[2 * pw + x] - rb[2 * pw + x]) +
                                    std::fabs(ra[3 * pw + x] - rb[3 * pw + x]);
                    changed = d >= 3 * threshold;
                }
                ro[x] = changed ? ra[x] * rb[x] : 0.0f;
            }
            // The loop above runs to a multiple of 8 and may have written past the width; this
            // clears those pixels again.
            std::fill(ro + a->width, ro + out->paddedWidth, 0.0f);
        }
        return 0;
    }
};

void RunRows(ParallelTask& task, int rows, int quantum) {
    if (ParallelServer::WorkerCount() > 0)
        ParallelServer::Run(task, 0, rows, quantum);
    else
        task.Run(0, rows, 0);
}

// The Gaussian's weight beyond distance s, linear between whole taps; 0 outside [0, E + 1).
double TailWeight(const float* g, int e, double s) {
    // The negated test also turns away NaN, and s below e + 1 keeps i within the taps.
    if (!(s >= 0.0 && s < e + 1.0)) return 0.0;
    const int i = int(s);
    const auto tail = [&](int from) {
        double sum = 0;
        for (int j = from; j <= e; ++j) sum += g[j];
        return sum;
    };
    const double ti = tail(i), tn = tail(i + 1);
    // With taps 0.4, 0.2, 0.1 and s = 1.5 the tails are 0.3 and 0.1, so the result is 0.2.
    return ti + (s - i) * (tn - ti);
}

}  // namespace

ZImage* ZDiffThreshold(const ZImage* a, const ZImage* b, float threshold) {
    if (!a || !b || !a->data || !b->data) return nullptr;
    if (a->width != b->width || a->height != b->height || a->paddedWidth != b->paddedWidth ||
        a->rowStride != b->rowStride || a->channels != b->channels)
        return nullptr;
    // Value planes are read at fixed places: other plane counts have nothing to compare.
    if (a->channels != 2 && a->channels != 4) return nullptr;
    ZImage* out = new ZImage(a->width, a->height, 1);
    if (!out->data) {
        delete out;
        return nullptr;
    }
    out->originX = a->originX;
    out->originY = a->originY;
    out->maxValue = a->maxValue;
    out->whiteLevel = a->whiteLevel;
    out->sourceWidth = a->sourceWidth;
    out->sourceHeight = a->sourceHeight;
    ZDiffThresTask task(a, b, out, threshold);
    RunRows(task, a->height, 4);
    return out;
}

std::unique_ptr<float[]> HammingHalfKernel() {
    double k[6], sum = 0;
    for (int j = 0; j < 6; ++j) {
        k[j] = 0.54 + 0.46 * std::cos(kPi * j / 5);
        sum += j == 0 ? k[j] : 2 * k[j];
    }
    std::unique_ptr<float[]> out(new float[6]);
    for (int j = 0; j < 6; ++j) out[j] = float(k[j] / sum);
    return out;
}

ZImage* BuildChangeMask(PlanarTrackContext& c, int f, int columns, int rows) {
    QuaScene& sc = *c.scene;
    const int t = c.tracker;
    const int ref = sc.GetI(tables::kTrackers, t, trackerattr::kReferenceFrame);
    if (ref < 0) return nullptr;
    const int near = FindNearestTrackedFrame(sc, t, f);
    // The reference frame compared with itself would show no change, so it gives no mask either.
    if (near < 0 || near == ref) return nullptr;
    const bool colour = c.changeMode == kColourChangeMode;
    ZImagePtr a(ExtractPlanarPattern(c, ref, columns, rows, colour));
    if (!a) return nullptr;
    ZImagePtr b(ExtractPlanarPattern(c, near, columns, rows, colour));
    if (!b) return nullptr;
    const double threshold = PlanarGetOptionDouble(sc, t, trackerattr::kChangeParams);
    const double smoothing = PlanarGetOptionDouble(sc, t, trackerattr::kChangeParams + 1);
    const double dilation = PlanarGetOptionDouble(sc, t, trackerattr::kChangeParams + 2);
    // The option is a fraction of the white level, so one setting suits patterns of different
    // value ranges.
    ZImagePtr d(ZDiffThreshold(a.get(), b.get(), float(threshold * a->whiteLevel)));
    a.reset();
    b.reset();
    if (!d) return nullptr;
    ZImagePtr tmp(ZImage::CloneShape(*d));
    if (!tmp || !tmp->data) return nullptr;

    // The taps are divided by the square of their sum (a gain of about 1.71), as tuned.
    const std::unique_ptr<float[]> h = HammingHalfKernel();
    const float sum = h[0] + 2 * h[1] + 2 * h[2];
    // The three taps used sum to about 0.764 over the full kernel, so each pass has a gain of 1 /
    // 0.764 = 1.31, and the row and column passes together give the 1.71.
    const float smooth[3] = {h[0] / (sum * sum), h[1] / (sum * sum), h[2] / (sum * sum)};
    d->SeparableFilter(smooth, 2, smooth, 2, tmp.get());
    d->ThresholdOver(float(smoothing));

    // The spread follows the shorter side of the grid: a dilation of 0.02 on 200 x 100 gives a
    // sigma of 2.
    const double sigma = dilation * std::min(columns, rows);
    int e = 0;
    const std::unique_ptr<float[]> g(MakeGaussKernel(sigma, &e));
    // A blurred straight edge holds this weight at a distance of sigma outside it, so cutting
    // there moves the border of a large changed area outwards by about sigma.
    const double tailWeight = TailWeight(g.get(), e, sigma);
    if (e > 1) d->SeparableFilter(g.get(), e, g.get(), e, tmp.get());
    d->ThresholdUnder(float(tailWeight));
    return d.release();
}
