#pragma once
// The frame fit the 2-D and the perspective plane fits share: the candidate grid scored in
// parallel, the best candidate refined by the kind's bounded minimiser on the coarse and then
// the full images, and the result stored in the context. A fit kind supplies:
//   Candidate                         a grid placement (a corner set, a pose)
//   Minimiser                         its refinement, Fit(sampler, pattern, search, rect,
//                                     columns, rows, Candidate* in/out, double* value) -> bool
//   kPerspective                      whether its corners are warped with the perspective divide
//   Predict(ctx, frame) -> bool       the prediction the grid is laid around
//   Make(ctx, number, Candidate*)     the grid's candidate of that number
//   Corners(candidate, aspect)        its corner set
//   Found(ctx, candidate)             the search's best, before the refinement
//   NewMinimiser(ctx)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/zimage.h"
#include "numerics/varmet.h"
#include "planar/meanlevels.h"
#include "planar/planarcontext.h"
#include "planar/planarquad.h"
#include "planar/zfom.h"
#include "planar/zpwarp.h"

// The best figure of a search that scored no candidate.
inline constexpr double kNoPlanarCandidate = 1e10;

enum class PlanarMatchMode : int { Fused = 0, Levelled = 1, Plain = 2 };

inline bool FusedMatch(const PlanarTrackContext& ctx) {
    return PlanarMatchMode(ctx.matchMode) == PlanarMatchMode::Fused;
}
inline bool LevelledMatch(const PlanarTrackContext& ctx) {
    return PlanarMatchMode(ctx.matchMode) == PlanarMatchMode::Levelled;
}

// A warp target of the search image's kind: 2 planes below 3 channels, else 4 (alpha first).
inline ZImagePtr NewPlanarScratch(int columns, int rows, const ZImage& search) {
    ZImagePtr z(new ZImage(columns, rows, search.channels < 3 ? 2 : 4));
    if (!z->data) return nullptr;
    return z;
}

// One worker's share of the search, on a cache line pair of its own.
template <class Candidate>
struct alignas(64) PlanarWorker {
    double best = kNoPlanarCandidate;
    Candidate found{};
    ZImage* scratch = nullptr;
    int32_t candidate = -1;
    int32_t examined = 0;
    int32_t rejected = 0;  // left the search region
};

template <class Kind>
struct RunPlanarTask : ParallelTask {
    using FitKind = Kind;
    using Candidate = typename Kind::Candidate;
    using Worker = PlanarWorker<Candidate>;
    static_assert(sizeof(Worker) == 128);

    const Kind& kind;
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
    std::vector<Worker> workers;
    bool ok = true;

    RunPlanarTask(const Kind& k, const PlanarTrackContext& c, const ZSampler& s, const ZImage& p, const ZImage& search,
                  const ImgRect& r, int cols, int rws, int workerCount)
        : kind(k),
          ctx(c),
          sampler(s),
          pattern(p),
          rect(r),
          columns(cols),
          rows(rws),
          aspect(c.aspect),
          workers(size_t(std::max(workerCount, 1))) {
        if (FusedMatch(ctx)) {
            sharedRows = NewPlanarScratch(cols, int(workers.size()), search);
            ok = sharedRows != nullptr;
            if (ok) bound = std::make_unique<ZWarpFOMBound>(p, *sharedRows, s, r);
        } else {
            for (Worker& w : workers) {
                scratch.push_back(NewPlanarScratch(cols, rws, search));
                w.scratch = scratch.back().get();
                ok = ok && w.scratch;
            }
        }
    }

    // The middle candidate (every axis at its middle step) scored before the others, so that
    // from the start candidates clearly worse than it stop early. Counts are odd per axis.
    void Seed(int64_t n) {
        if (!bound || n < 2) return;
        Candidate c{};
        kind.Make(ctx, (n - 1) / 2, &c);
        const PlanarQuad q = Kind::Corners(c, aspect);
        if (!ctx.InsideSearchRegion(q, Kind::kPerspective)) return;
        const double v =
            ZWarpFOM(pattern, *sharedRows, sampler, q, Kind::kPerspective, columns, rows, 0, rect, nullptr);
        if (std::isfinite(v)) seedLimit = std::nextafter(v, std::numeric_limits<double>::infinity());
    }

    int Run(int first, int count, int worker) override {
        constexpr bool persp = Kind::kPerspective;
        Worker& w = workers[size_t(worker)];
        double best = kNoPlanarCandidate;
        Candidate bestFound{};
        int bestNumber = -1;
        for (int i = first; i < first + count; ++i) {
            Candidate c{};
            kind.Make(ctx, i, &c);
            const PlanarQuad q = Kind::Corners(c, aspect);
            if (!ctx.InsideSearchRegion(q, persp)) {
                ++w.rejected;
                continue;
            }
            // Only a figure below the worker's best can change the result, and none above the
            // middle candidate's can be the least: stop scoring once it cannot be either.
            const double limit = std::min({best, w.best, seedLimit});
            double v;
            if (FusedMatch(ctx)) {
                v = ZWarpFOMBelow(pattern, *sharedRows, sampler, q, persp, columns, rows, worker, rect, *bound, limit);
            } else {
                ZPWarpSerial(w.scratch, sampler, q, persp, columns, rows, rect);
                if (LevelledMatch(ctx)) MatchMeanLevels(*w.scratch, pattern, rect, false);
                v = ZMaskFOM(pattern, *w.scratch, rect, nullptr);
            }
            if (!std::isfinite(v) || !(v < limit)) continue;
            best = v;
            bestFound = c;
            bestNumber = i;
        }
        w.examined += count;
        if (best < w.best) {
            w.best = best;
            w.found = bestFound;
            w.candidate = bestNumber;
        }
        return 0;
    }

    // The lowest best over the workers in worker order, a later worker only when strictly lower.
    double Best(Candidate* found, int* candidate) const {
        double best = kNoPlanarCandidate;
        *candidate = -1;
        for (const Worker& w : workers)
            if (w.best < best) {
                best = w.best;
                *found = w.found;
                *candidate = w.candidate;
            }
        return best;
    }
};

// What the kinds' minimisers share: the settings, the images of the current pass and the
// figure of merit of a corner set on them.
class PlanarFitVarMet : public VarMet {
public:
    PlanarFitVarMet(PlanarTrackContext& c, bool perspectiveWarp) : ctx(c), perspective(perspectiveWarp) {}

    int MaxIterations() override { return 120; }
    int MaxRestarts() override { return 5; }
    double DiffStep() override { return 0.001; }
    bool EvaluatesPoints() override { return true; }

    PlanarTrackContext& ctx;
    const bool perspective;
    int evaluations = 0;
    const ZSampler* sampler = nullptr;
    const ZImage* pattern = nullptr;
    ZImage* scratch = nullptr;
    ImgRect rect{};
    int columns = 0, rows = 0;

protected:
    // The pass's images and its scratch image (pattern-sized, or one row per worker in match
    // mode 0), which the caller holds through the pass; null when it cannot be had.
    ZImagePtr BeginPass(const ZSampler& s, const ZImage& p, const ZImage& search, const ImgRect& r, int cols, int rws) {
        const int rowsNeeded = FusedMatch(ctx) ? std::max(ParallelServer::WorkerCount(), 1) : rws;
        ZImagePtr z = NewPlanarScratch(cols, rowsNeeded, search);
        if (!z) return nullptr;
        sampler = &s;
        pattern = &p;
        scratch = z.get();
        rect = r;
        columns = cols;
        rows = rws;
        return z;
    }

    double Figure(const PlanarQuad& q) {
        if (FusedMatch(ctx)) return ZParWarpFOM(*pattern, *scratch, *sampler, q, perspective, columns, rows, rect);
        ZPWarp(scratch, *sampler, q, perspective, columns, rows, rect);
        if (LevelledMatch(ctx)) MatchMeanLevels(*scratch, *pattern, rect, true);
        return ZParMaskFOM(*pattern, *scratch, rect);
    }

    // The fused figures of count corner sets side by side over the workers, as the difference
    // points they came from; the variables are left at the last point.
    void FusedFigures(const PlanarQuad* quads, const double* points, int count, double* values) {
        ZParWarpFOMs(*pattern, *scratch, *sampler, quads, count, perspective, columns, rows, rect, values);
        evaluations += count;
        std::copy(points + ptrdiff_t(count - 1) * n, points + ptrdiff_t(count) * n, x);
    }
};

// One frame's fit through the kind's candidate search Task; false when the frame cannot be
// prepared, no candidate scores or a scratch image cannot be had.
template <class Task>
bool RunPlanarFit(typename Task::FitKind& kind, PlanarTrackContext& ctx, int f, double* fom) {
    using Kind = typename Task::FitKind;
    if (!ctx.PrepareReference(f)) return false;
    ctx.currentFrame = f;
    if (!kind.Predict(ctx, f) || !ctx.PrepareImages(f)) return false;
    const int64_t n = ctx.CandidateCount();
    if (n < 1 || n > std::numeric_limits<int32_t>::max()) return false;

    typename Kind::Candidate found{};
    {
        std::unique_ptr<ZSampler> s(ctx.CoarseSearch()->NewSampler());
        if (!s) return false;
        const int workers = ParallelServer::WorkerCount();
        Task task(kind, ctx, *s, *ctx.CoarsePattern(), *ctx.CoarseSearch(), ctx.CoarseRect(), ctx.CoarseColumns(),
                  ctx.CoarseRows(), workers);
        if (!task.ok) return false;
        task.Seed(n);
        if (n > 1 && workers > 0)
            ParallelServer::Run(task, 0, int(n), 1);
        else
            task.Run(0, int(n), 0);
        int candidate = -1;
        if (!(task.Best(&found, &candidate) < kNoPlanarCandidate)) return false;
    }
    kind.Found(ctx, found);

    typename Kind::Minimiser fit = kind.NewMinimiser(ctx);
    double value = 0.0;
    const int passes = ctx.refinement;
    if (passes == 0 || passes == 1) {
        std::unique_ptr<ZSampler> s(ctx.CoarseSearch()->NewSampler());
        if (!s || !fit.Fit(*s, *ctx.CoarsePattern(), *ctx.CoarseSearch(), ctx.CoarseRect(), ctx.CoarseColumns(),
                           ctx.CoarseRows(), &found, &value))
            return false;
    }
    if (passes == 2 || passes == 1) {
        std::unique_ptr<ZSampler> s(ctx.searchImg->NewSampler());
        if (!s || !fit.Fit(*s, *ctx.pattern, *ctx.searchImg, ctx.patternRect, ctx.patternSize[0], ctx.patternSize[1],
                           &found, &value))
            return false;
    }
    ctx.fitted = Kind::Corners(found, ctx.aspect);
    const QuadPoint p = QuadMap(ctx.hotSpot[0], ctx.hotSpot[1], ctx.fitted, Kind::kPerspective);
    ctx.trackedPosition[0] = p.x;
    ctx.trackedPosition[1] = p.y;
    const double white = ctx.pattern ? ctx.pattern->whiteLevel : 255.0;
    *fom = value / white;
    return true;
}
