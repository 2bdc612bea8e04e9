/*
 * Scores how well two weighted images agree: the weighted absolute difference over the weight and
 * the count of colour planes. The scoring functions clip their rectangle, feed its rows to AddRow
 * and let Score turn the collected FomSums into the figure. Warp forms first have ZPWarperTask
 * render a pattern row into a scratch row that later rows reuse, so a row is compared straight
 * after it is warped. Forms that split the rows give each worker its own sums and merge them after
 * the run. ZWarpFOMBound works out the weight still to come, which lets ZWarpFOMBelow stop early.
 */
#include "planar/zfom.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "planar/zpwarp.h"
#include "planar/zwarpkernels.h"
#include "platform/cpufeatures.h"

namespace {

bool HasAvx2() { return (CpuFeatures() & kCpuAvx2) != 0; }

// Four lanes of weighted differences and weights, in doubles.
struct alignas(64) FomSums {
    // Column x adds to lane x & 3, the lane layout of the AVX2 kernel, so both paths add the same
    // terms in the same order. The 64-byte alignment keeps the sums of different workers off a
    // shared cache line.
    double sum[4] = {};
    double weight[4] = {};
    void Add(const FomSums& o) {
        for (int k = 0; k < 4; ++k) {
            sum[k] += o.sum[k];
            weight[k] += o.weight[k];
        }
    }
    double Sum() const { return ((sum[0] + sum[1]) + sum[2]) + sum[3]; }
    double Weight() const { return ((weight[0] + weight[1]) + weight[2]) + weight[3]; }
};

// Row ra of a against row rb of b over columns x0 & ~7 .. x1 in whole blocks of 8.
// avx2: through the AVX2 twin (read once per figure from the feature word).
void AddRow(FomSums& s, const ZImage& a, int ra, const ZImage& b, int rb, int x0, int x1, bool avx2) {
    const int planes = a.channels;
    // Other plane counts add nothing, so the weight stays 0 and Score answers kNoOverlapFom.
    if (planes != 2 && planes != 4) return;
    const float* A = a.data + ptrdiff_t(ra) * a.rowStride;
    const float* B = b.data + ptrdiff_t(rb) * b.rowStride;
    const ptrdiff_t pa = a.paddedWidth, pb = b.paddedWidth;
    const int start = x0 & ~7;
    // Columns run in whole blocks: x0 = 10 and x1 = 17 give start 8 and end 24, so columns 8 to 23
    // count by their weights. The cap at the smaller padded width keeps the reads inside both
    // rows.
    const int end = std::min(start + ((x1 + 1 - start + 7) & ~7), std::min(a.paddedWidth, b.paddedWidth));
    if (avx2) return ZFomRowAvx2(s.sum, s.weight, A, long(pa), B, long(pb), planes, start, end);
    for (int x = start; x < end; ++x) {
        const float w = A[x] * B[x];
        double d = 0;
        // The product is taken in float and widened only then, as in the AVX2 kernel; widening
        // earlier would change the result bits.
        for (int k = 1; k < planes; ++k) d += std::fabs(double(w * (A[k * pa + x] - B[k * pb + x])));
        s.sum[x & 3] += d;
        s.weight[x & 3] += double(w);
    }
}

// The rectangle kept inside both images; false when nothing is left.
bool Clip(const ZImage& a, const ZImage& b, ImgRect& r) {
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min({r.x1, a.width - 1, b.width - 1});
    r.y1 = std::min({r.y1, a.height - 1, b.height - 1});
    return r.x0 <= r.x1 && r.y0 <= r.y1;
}

// With two planes the divisor is the weight alone, with four it is three times the weight: sum 6
// over weight 4 gives 1.5 for grey and 0.5 for RGB. Zero weight is caught before the division.
double Score(const FomSums& s, int planes, double* weight) {
    const double w = s.Weight();
    if (weight) *weight = w;
    if (w == 0.0) return kNoOverlapFom;
    return s.Sum() / (double(std::max(planes - 1, 1)) * w);
}

struct ZParMaskFOMTask : ParallelTask {
    const ZImage& a;
    const ZImage& b;
    ImgRect r;
    // One entry per worker, indexed by the worker number, so rows are added without a lock. At
    // least one entry exists because the direct call runs as worker 0.
    std::vector<FomSums> sums;
    bool avx2 = HasAvx2();
    ZParMaskFOMTask(const ZImage& A, const ZImage& B, const ImgRect& R, int workers)
        : a(A), b(B), r(R), sums(size_t(std::max(workers, 1))) {}
    int Run(int start, int count, int worker) override {
        for (int y = start; y < start + count; ++y) AddRow(sums[worker], a, y, b, y, r.x0, r.x1, avx2);
        return 0;
    }
};

struct ZParWarpFOMTask : ParallelTask {
    const ZImage& ref;
    ZImage& scratch;
    // Shared by the workers: WarpRow is const and writes only to the row it is given.
    ZPWarperTask warp;
    ImgRect r;
    std::vector<FomSums> sums;
    bool avx2 = HasAvx2();
    ZParWarpFOMTask(const ZImage& R, ZImage& S, const ZSampler& s, const PlanarQuad& q, bool p, int c, int rows,
                    const ImgRect& rect, int workers)
        : ref(R),
          scratch(S),
          warp(&S, s, q, p, c, rows, rect.x0, rect.x1),
          r(rect),
          sums(size_t(std::max(workers, 1))) {}
    int Run(int start, int count, int worker) override {
        for (int i = start; i < start + count; ++i) {
            warp.WarpRow(i, scratch, worker);
            AddRow(sums[worker], ref, i, scratch, worker, r.x0, r.x1, avx2);
        }
        return 0;
    }
};

}  // namespace

double ZMaskFOM(const ZImage& a, const ZImage& b, const ImgRect& rect, double* weight) {
    ImgRect r = rect;
    if (r.x0 >= r.x1 || r.y0 >= r.y1 || !Clip(a, b, r)) return 0.0;
    FomSums s;
    const bool avx2 = HasAvx2();
    for (int y = r.y0; y <= r.y1; ++y) AddRow(s, a, y, b, y, r.x0, r.x1, avx2);
    return Score(s, a.channels, weight);
}

double ZParMaskFOM(const ZImage& a, const ZImage& b, const ImgRect& rect) {
    ImgRect r = rect;
    if (r.x0 >= r.x1 || r.y0 >= r.y1 || !Clip(a, b, r)) return 0.0;
    const int workers = ParallelServer::WorkerCount();
    ZParMaskFOMTask task(a, b, r, workers);
    if (workers > 1)  // one worker gains nothing over this thread but the hand-over
        ParallelServer::Run(task, r.y0, r.y1 - r.y0 + 1, 4);
    else
        task.Run(r.y0, r.y1 - r.y0 + 1, 0);
    // Which worker took which rows decides how the terms are grouped, so the last bits may differ
    // from ZMaskFOM's.
    FomSums total;
    for (const FomSums& s : task.sums) total.Add(s);
    return Score(total, a.channels, nullptr);
}

namespace {

// The span of a warp figure: inside the reference and the scratch image's width (the scratch
// image holds work rows, not pattern rows).
bool WarpClip(const ZImage& ref, const ZImage& scratch, ImgRect& r) {
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min({r.x1, ref.width - 1, scratch.width - 1});
    r.y1 = std::min(r.y1, ref.height - 1);
    return r.x0 <= r.x1 && r.y0 <= r.y1;
}

// Relative slack on the bound's weight, far above the rounding of either sum.
constexpr double kRestSlack = 1.0 + 1e-6;

double WarpFOM(const ZImage& ref, ZImage& scratch, const ZSampler& sampler, const PlanarQuad& q, bool perspective,
               int columns, int rows, int scratchRow, const ImgRect& rect, double* weight, const double* rest,
               double limit) {
    if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1) return 0.0;
    ImgRect r = rect;
    // A span wholly outside the images scores kNoOverlapFom, not 0: lower is better, and 0 would
    // read as a perfect fit.
    if (!WarpClip(ref, scratch, r) || scratchRow < 0 || scratchRow >= scratch.height) return kNoOverlapFom;
    ZPWarperTask warp(&scratch, sampler, q, perspective, columns, rows, r.x0, r.x1);
    const bool avx2 = HasAvx2();
    const double planes = double(std::max(ref.channels - 1, 1));
    FomSums s;
    for (int i = r.y0; i <= r.y1; ++i) {
        warp.WarpRow(i, scratch, scratchRow);
        AddRow(s, ref, i, scratch, scratchRow, r.x0, r.x1, avx2);
        // Both sums only grow, and the weight by at most the rest: the least figure reachable.
        if (rest && i < r.y1) {
            // Later rows cannot lower the difference sum, and the weight can grow by no more than
            // rest, so the final figure cannot fall below this. Sum 6, weight 10 and rest 20 on
            // one colour plane give about 6 / 30 = 0.2, so a limit of 0.15 stops here. Zero weight
            // with zero rest gives NaN, which fails the comparison and lets the loop go on.
            const double least = s.Sum() / (planes * ((s.Weight() + rest[i - r.y0]) * kRestSlack));
            if (least >= limit) return least;
        }
    }
    return Score(s, ref.channels, weight);
}

}  // namespace

double ZWarpFOM(const ZImage& ref, ZImage& scratch, const ZSampler& sampler, const PlanarQuad& q, bool perspective,
                int columns, int rows, int scratchRow, const ImgRect& rect, double* weight) {
    return WarpFOM(ref, scratch, sampler, q, perspective, columns, rows, scratchRow, rect, weight, nullptr, 0.0);
}

// Each early return leaves rest empty, which ZWarpFOMBelow takes as no bound and then scores every
// row. The rectangle and image sizes must match those of the later scoring calls, since rest is
// indexed from the clipped y0.
ZWarpFOMBound::ZWarpFOMBound(const ZImage& ref, const ZImage& scratch, const ZSampler& sampler, const ImgRect& rect) {
    ImgRect r = rect;
    if (sampler.channels != 1 && sampler.channels != 3) return;
    if (ref.channels != 2 && ref.channels != 4) return;
    if (r.x0 >= r.x1 || r.y0 >= r.y1 || !WarpClip(ref, scratch, r)) return;
    // The columns AddRow reads.
    const int start = r.x0 & ~7;
    const int end = std::min(start + ((r.x1 + 1 - start + 7) & ~7), std::min(ref.paddedWidth, scratch.paddedWidth));
    rest.assign(size_t(r.y1 - r.y0 + 1), 0.0);
    double after = 0.0;
    // Walking up from the bottom lets one running total serve every row: row weights 3, 5, 2 give
    // rest 7, 2, 0.
    for (int y = r.y1; y >= r.y0; --y) {
        rest[size_t(y - r.y0)] = after;
        const float* w = ref.data + ptrdiff_t(y) * ref.rowStride;
        for (int x = start; x < end; ++x) {
            if (!(w[x] >= 0.0f)) {  // negative or NaN: no bound
                rest.clear();
                return;
            }
            after += double(w[x]);
        }
    }
}

double ZWarpFOMBelow(const ZImage& ref, ZImage& scratch, const ZSampler& sampler, const PlanarQuad& q, bool perspective,
                     int columns, int rows, int scratchRow, const ImgRect& rect, const ZWarpFOMBound& bound,
                     double limit) {
    return WarpFOM(ref, scratch, sampler, q, perspective, columns, rows, scratchRow, rect, nullptr,
                   bound.rest.empty() ? nullptr : bound.rest.data(), limit);
}

double ZParWarpFOM(const ZImage& ref, ZImage& scratch, const ZSampler& sampler, const PlanarQuad& q, bool perspective,
                   int columns, int rows, const ImgRect& rect) {
    ImgRect r = rect;
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min({r.x1, ref.width - 1, scratch.width - 1});
    r.y1 = std::min(r.y1, ref.height - 1);
    // A one-column or one-row rectangle is scored here, unlike in ZWarpFOM, which answers 0 for
    // it.
    if (r.x0 > r.x1 || r.y0 > r.y1) return kNoOverlapFom;
    const int workers = ParallelServer::WorkerCount();
    if (scratch.height < std::max(workers, 1)) return kNoOverlapFom;  // a worker would have no row
    ZParWarpFOMTask task(ref, scratch, sampler, q, perspective, columns, rows, r, workers);
    // Eight rows a chunk: a row a chunk spends as much on taking chunks as on the rows.
    if (workers > 1)  // one worker gains nothing over this thread but the hand-over
        ParallelServer::Run(task, r.y0, r.y1 - r.y0 + 1, 8);
    else
        task.Run(r.y0, r.y1 - r.y0 + 1, 0);
    FomSums total;
    for (const FomSums& s : task.sums) total.Add(s);
    return Score(total, ref.channels, nullptr);
}

namespace {

// Splits the work by quad instead of by row. Each figure goes to its own slot in values, so no
// merge follows.
struct ZParWarpFOMsTask : ParallelTask {
    const ZImage& ref;
    ZImage& scratch;
    const ZSampler& sampler;
    const PlanarQuad* quads;
    bool perspective;
    int columns, rows;
    ImgRect rect;
    double* values;
    ZParWarpFOMsTask(const ZImage& R, ZImage& S, const ZSampler& s, const PlanarQuad* q, bool p, int c, int rws,
                     const ImgRect& r, double* v)
        : ref(R), scratch(S), sampler(s), quads(q), perspective(p), columns(c), rows(rws), rect(r), values(v) {}
    // The worker number picks the scratch row, so quads scored at the same time do not overwrite
    // each other's warped pixels.
    int Run(int start, int count, int worker) override {
        for (int j = start; j < start + count; ++j)
            values[j] = ZWarpFOM(ref, scratch, sampler, quads[j], perspective, columns, rows, worker, rect, nullptr);
        return 0;
    }
};

}  // namespace

void ZParWarpFOMs(const ZImage& ref, ZImage& scratch, const ZSampler& sampler, const PlanarQuad* quads, int count,
                  bool perspective, int columns, int rows, const ImgRect& rect, double* values) {
    const int workers = ParallelServer::WorkerCount();
    // ZWarpFOM answers 0 for a flat rectangle and needs a row per worker; the one at a time
    // form keeps its own answers there.
    if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1 || scratch.height < std::max(workers, 1)) {
        for (int j = 0; j < count; ++j)
            values[j] = ZParWarpFOM(ref, scratch, sampler, quads[j], perspective, columns, rows, rect);
        return;
    }
    ZParWarpFOMsTask task(ref, scratch, sampler, quads, perspective, columns, rows, rect, values);
    if (workers > 1 && count > 1)
        ParallelServer::Run(task, 0, count, 1);
    else
        task.Run(0, count, 0);
}
