// The 2-D plane fit: a grid of candidate placements scored in parallel, then the best one
// refined by the bounded variable-metric minimiser in units of the candidate steps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "numerics/varmet.h"
#include "planar/meanlevels.h"
#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "planar/planarfits.h"
#include "planar/zfom.h"
#include "planar/zpwarp.h"

namespace {

constexpr double kNoCandidate = 1e10;
constexpr double kVariableBound = 2.5;
constexpr double kAspectPerUnit = 0.4;  // the bounds +-2.5 reach 1 +- the aspect range
enum class MatchMode : int { Fused = 0, Levelled = 1, Plain = 2 };

// Motion models chosen by the whole flags value.
constexpr int kModelScale = planarflag::kScale;
constexpr int kModelRotation = planarflag::kRotation;
constexpr int kModelRotationScale = planarflag::kScale | planarflag::kRotation;
constexpr int kModelAll = planarflag::kAllMotions;

int ScratchPlanes(const ZImage& search) { return search.channels < 3 ? 2 : 4; }

ZImagePtr NewScratch(int columns, int rows, const ZImage& search) {
    ZImagePtr z(new ZImage(columns, rows, ScratchPlanes(search)));
    if (!z->data) return nullptr;
    return z;
}

struct alignas(64) Worker2D {
    double best = kNoCandidate;
    PlanarQuad corners{};
    ZImage* scratch = nullptr;
    int32_t candidate = -1;
    int32_t examined = 0;
};
static_assert(sizeof(Worker2D) == 128);

struct RunPlanar2DTask : ParallelTask {
    const PlanarTrackContext& ctx;
    const ZSampler& sampler;
    const ZImage& pattern;
    ZImagePtr sharedRows;  // match mode 0: one row per worker
    std::unique_ptr<ZWarpFOMBound> bound;
    double seedLimit = std::numeric_limits<double>::infinity();  // just above the middle candidate's figure
    std::vector<ZImagePtr> scratch;
    ImgRect rect;
    int columns, rows;
    double aspect;
    std::vector<Worker2D> workers;
    bool ok = true;

    RunPlanar2DTask(const PlanarTrackContext& c, const ZSampler& s, const ZImage& p, const ZImage& search,
                    const ImgRect& r, int cols, int rws, int workerCount)
        : ctx(c),
          sampler(s),
          pattern(p),
          rect(r),
          columns(cols),
          rows(rws),
          aspect(c.aspect),
          workers(size_t(std::max(workerCount, 1))) {
        if (MatchMode(ctx.matchMode) == MatchMode::Fused) {
            sharedRows = NewScratch(cols, int(workers.size()), search);
            ok = sharedRows != nullptr;
            if (ok) bound = std::make_unique<ZWarpFOMBound>(p, *sharedRows, s, r);
        } else {
            for (Worker2D& w : workers) {
                scratch.push_back(NewScratch(cols, rws, search));
                w.scratch = scratch.back().get();
                ok = ok && w.scratch;
            }
        }
    }

    // The middle candidate (every axis at its middle step) scored before the others, so that
    // from the start candidates clearly worse than it stop early. Counts are odd per axis.
    void Seed(int64_t n) {
        if (!bound || n < 2) return;
        PlanarQuad q;
        ctx.Candidate2D((n - 1) / 2, &q);
        if (!ctx.InsideSearchRegion(q, false)) return;
        const double v = ZWarpFOM(pattern, *sharedRows, sampler, q, false, columns, rows, 0, rect, nullptr);
        if (std::isfinite(v)) seedLimit = std::nextafter(v, std::numeric_limits<double>::infinity());
    }

    int Run(int first, int count, int worker) override {
        Worker2D& w = workers[size_t(worker)];
        double best = kNoCandidate;
        PlanarQuad bestCorners{};
        int bestNumber = -1;
        for (int i = first; i < first + count; ++i) {
            PlanarQuad q;
            ctx.Candidate2D(i, &q);
            if (!ctx.InsideSearchRegion(q, false)) continue;
            // Only a figure below the worker's best can change the result, and none above the
            // middle candidate's can be the least: stop scoring once it cannot be either.
            const double limit = std::min({best, w.best, seedLimit});
            double v;
            if (MatchMode(ctx.matchMode) == MatchMode::Fused) {
                v = ZWarpFOMBelow(pattern, *sharedRows, sampler, q, false, columns, rows, worker, rect, *bound, limit);
            } else {
                ZPWarpSerial(w.scratch, sampler, q, false, columns, rows, rect);
                if (MatchMode(ctx.matchMode) == MatchMode::Levelled) MatchMeanLevels(*w.scratch, pattern, rect, false);
                v = ZMaskFOM(pattern, *w.scratch, rect, nullptr);
            }
            if (!std::isfinite(v) || !(v < limit)) continue;
            best = v;
            bestCorners = q;
            bestNumber = i;
        }
        w.examined += count;
        if (best < w.best) {
            w.best = best;
            w.corners = bestCorners;
            w.candidate = bestNumber;
        }
        return 0;
    }

    double Best(PlanarQuad* corners, int* candidate) const {
        double best = kNoCandidate;
        *candidate = -1;
        for (const Worker2D& w : workers)
            if (w.best < best) {
                best = w.best;
                *corners = w.corners;
                *candidate = w.candidate;
            }
        return best;
    }
};

class Planar2DVarMet : public VarMet {
public:
    explicit Planar2DVarMet(PlanarTrackContext& c) : ctx(c) {}

    double LowerBound(int) override { return -kVariableBound; }
    double UpperBound(int) override { return kVariableBound; }
    int DiffMode(int) override { return 2; }
    int MaxIterations() override { return 120; }
    int MaxRestarts() override { return 5; }
    double DiffStep() override { return 0.001; }
    double Evaluate() override {
        ++evaluations;
        PlanarQuad q;
        return PlanarObjective2D(x, &q);
    }

    bool EvaluatesPoints() override { return true; }
    // The difference points side by side over the workers in the fused mode.
    void EvaluatePoints(const double* points, int count, double* values) override {
        if (MatchMode(ctx.matchMode) != MatchMode::Fused || !pattern)
            return VarMet::EvaluatePoints(points, count, values);
        std::vector<PlanarQuad> quads(static_cast<size_t>(count));
        const ZImage* p = pattern;
        pattern = nullptr;  // placements only
        for (int j = 0; j < count; ++j) PlanarObjective2D(points + ptrdiff_t(j) * n, &quads[size_t(j)]);
        pattern = p;
        ZParWarpFOMs(*pattern, *scratch, *sampler, quads.data(), count, false, columns, rows, rect, values);
        evaluations += count;
        std::copy(points + ptrdiff_t(count - 1) * n, points + ptrdiff_t(count) * n, x);
    }

    int VariableCount() const {
        int n = 2;
        for (int bit : {planarflag::kScale, planarflag::kRotation, planarflag::kAspect})
            if (ctx.flags & bit) ++n;
        return n;
    }

    // The placement of the variables, and its figure of merit when a pattern is set.
    double PlanarObjective2D(const double* v, PlanarQuad* q) {
        const double px = v[0] * ctx.grid.xStep + ctx.predicted[0];
        const double py = v[1] * ctx.grid.yStep + ctx.predicted[1];
        double e = 0, g = 0, stretch = 1;
        switch (ctx.flags) {
        case kModelScale: e = v[2]; break;
        case kModelRotation: g = v[2]; break;
        case kModelRotationScale: g = v[2], e = v[3]; break;
        case kModelAll: g = v[2], e = v[3], stretch = ctx.aspectRange * v[4] * kAspectPerUnit + 1.0; break;
        default: break;
        }
        const double s = ctx.grid.logScaleStep != 0.0 ? std::exp(e * ctx.grid.logScaleStep) : 1.0;
        QuadPoint c[4];
        PlacePlanarCorners(ctx.cornerOffsets, px, py, g * ctx.grid.rotationStep, s, stretch, ctx.aspect, c);
        for (int k = 0; k < 4; ++k) {
            q->c[k][0] = c[k].x;
            q->c[k][1] = c[k].y;
            q->c[k][2] = 1.0;
        }
        if (!pattern) return 0.0;
        if (MatchMode(ctx.matchMode) == MatchMode::Fused)
            return ZParWarpFOM(*pattern, *scratch, *sampler, *q, false, columns, rows, rect);
        ZPWarp(scratch, *sampler, *q, false, columns, rows, rect);
        if (MatchMode(ctx.matchMode) == MatchMode::Levelled) MatchMeanLevels(*scratch, *pattern, rect, true);
        return ZParMaskFOM(*pattern, *scratch, rect);
    }

    // One pass from all variables 0; false when the scratch image cannot be had.
    bool Fit(const ZSampler& s, const ZImage& p, const ZImage& search, const ImgRect& r, int cols, int rws,
             PlanarQuad* corners, double* value) {
        const int rowsNeeded =
            MatchMode(ctx.matchMode) == MatchMode::Fused ? std::max(ParallelServer::WorkerCount(), 1) : rws;
        ZImagePtr z = NewScratch(cols, rowsNeeded, search);
        if (!z) return false;
        sampler = &s;
        pattern = &p;
        scratch = z.get();
        rect = r;
        columns = cols;
        rows = rws;
        if (!Setup(VariableCount())) return false;
        for (int i = 0; i < n; ++i) x[i] = 0.0;
        Minimize();
        *value = f;
        pattern = nullptr;
        PlanarObjective2D(x, corners);
        return true;
    }

    PlanarTrackContext& ctx;
    int evaluations = 0;
    const ZSampler* sampler = nullptr;
    const ZImage* pattern = nullptr;
    ZImage* scratch = nullptr;
    ImgRect rect{};
    int columns = 0, rows = 0;
};

}  // namespace

bool PlanarFit2D(PlanarTrackContext& ctx, int f, double* fom) {
    if (!ctx.PrepareReference(f)) return false;
    ctx.currentFrame = f;
    if (!ctx.Predict2D(f) || !ctx.PrepareImages(f)) return false;
    const int64_t n = ctx.CandidateCount();
    if (n < 1 || n > std::numeric_limits<int32_t>::max()) return false;

    PlanarQuad best{};
    {
        std::unique_ptr<ZSampler> s(ctx.CoarseSearch()->NewSampler());
        if (!s) return false;
        const int workers = ParallelServer::WorkerCount();
        RunPlanar2DTask task(ctx, *s, *ctx.CoarsePattern(), *ctx.CoarseSearch(), ctx.CoarseRect(), ctx.CoarseColumns(),
                             ctx.CoarseRows(), workers);
        if (!task.ok) return false;
        task.Seed(n);
        if (n > 1 && workers > 0)
            ParallelServer::Run(task, 0, int(n), 1);
        else
            task.Run(0, int(n), 0);
        int candidate = -1;
        if (!(task.Best(&best, &candidate) < kNoCandidate)) return false;
    }
    const QuadPoint hot = QuadMap(ctx.hotSpot[0], ctx.hotSpot[1], best, false);
    ctx.predicted[0] = hot.x;
    ctx.predicted[1] = hot.y;
    for (int k = 0; k < 4; ++k) ctx.cornerOffsets[k] = {best.c[k][0] - hot.x, best.c[k][1] - hot.y};

    Planar2DVarMet fit(ctx);
    PlanarQuad corners = best;
    double value = 0.0;
    const int passes = ctx.refinement;
    if (passes == 0 || passes == 1) {
        std::unique_ptr<ZSampler> s(ctx.CoarseSearch()->NewSampler());
        if (!s || !fit.Fit(*s, *ctx.CoarsePattern(), *ctx.CoarseSearch(), ctx.CoarseRect(), ctx.CoarseColumns(),
                           ctx.CoarseRows(), &corners, &value))
            return false;
    }
    if (passes == 2 || passes == 1) {
        std::unique_ptr<ZSampler> s(ctx.searchImg->NewSampler());
        if (!s || !fit.Fit(*s, *ctx.pattern, *ctx.searchImg, ctx.patternRect, ctx.patternSize[0], ctx.patternSize[1],
                           &corners, &value))
            return false;
    }
    ctx.fitted = corners;
    const QuadPoint p = QuadMap(ctx.hotSpot[0], ctx.hotSpot[1], corners, false);
    ctx.trackedPosition[0] = p.x;
    ctx.trackedPosition[1] = p.y;
    const double white = ctx.pattern ? ctx.pattern->whiteLevel : 255.0;
    *fom = value / white;
    return true;
}
