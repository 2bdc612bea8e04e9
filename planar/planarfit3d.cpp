// The perspective plane fit: candidate poses of a rectangle seen through the camera scored in
// parallel, then the best one refined by the bounded variable-metric minimiser.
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
constexpr double kPi = 3.141592653589793;
constexpr double kRollLimit = 3.490658503988659;  // 200 degrees
enum class MatchMode : int { Fused = 0, Levelled = 1, Plain = 2 };

ZImagePtr NewScratch(int columns, int rows, const ZImage& search) {
    ZImagePtr z(new ZImage(columns, rows, search.channels < 3 ? 2 : 4));
    if (!z->data) return nullptr;
    return z;
}

struct alignas(64) Worker3D {
    double best = kNoCandidate;
    PlanarPose pose;
    ZImage* scratch = nullptr;
    int32_t candidate = -1;
    int32_t examined = 0;
    int32_t rejected = 0;
};
static_assert(sizeof(Worker3D) == 128);

struct RunPlanar3DTask : ParallelTask {
    const PlanarTrackContext& ctx;
    const ZSampler& sampler;
    const ZImage& pattern;
    ZImagePtr sharedRows;
    std::unique_ptr<ZWarpFOMBound> bound;
    double seedLimit = std::numeric_limits<double>::infinity();  // just above the middle candidate's figure
    std::vector<ZImagePtr> scratch;
    ImgRect rect;
    int columns, rows;
    double aspect;
    PlanarPose start;
    std::vector<Worker3D> workers;
    bool ok = true;

    RunPlanar3DTask(const PlanarTrackContext& c, const ZSampler& s, const ZImage& p, const ZImage& search,
                    const ImgRect& r, int cols, int rws, const PlanarPose& from, int workerCount)
        : ctx(c),
          sampler(s),
          pattern(p),
          rect(r),
          columns(cols),
          rows(rws),
          aspect(c.aspect),
          start(from),
          workers(size_t(std::max(workerCount, 1))) {
        if (MatchMode(ctx.matchMode) == MatchMode::Fused) {
            sharedRows = NewScratch(cols, int(workers.size()), search);
            ok = sharedRows != nullptr;
            if (ok) bound = std::make_unique<ZWarpFOMBound>(p, *sharedRows, s, r);
        } else {
            for (Worker3D& w : workers) {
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
        PlanarPose pose;
        ctx.Candidate3D((n - 1) / 2, start, &pose);
        const PlanarQuad q = pose.Corners(aspect);
        if (!ctx.InsideSearchRegion(q, true)) return;
        const double v = ZWarpFOM(pattern, *sharedRows, sampler, q, true, columns, rows, 0, rect, nullptr);
        if (std::isfinite(v)) seedLimit = std::nextafter(v, std::numeric_limits<double>::infinity());
    }

    int Run(int first, int count, int worker) override {
        Worker3D& w = workers[size_t(worker)];
        double best = kNoCandidate;
        PlanarPose bestPose;
        int bestNumber = -1;
        for (int i = first; i < first + count; ++i) {
            PlanarPose pose;
            ctx.Candidate3D(i, start, &pose);
            const PlanarQuad q = pose.Corners(aspect);
            if (!ctx.InsideSearchRegion(q, true)) {
                ++w.rejected;
                continue;
            }
            // Only a figure below the worker's best can change the result, and none above the
            // middle candidate's can be the least: stop scoring once it cannot be either.
            const double limit = std::min({best, w.best, seedLimit});
            double v;
            if (MatchMode(ctx.matchMode) == MatchMode::Fused) {
                v = ZWarpFOMBelow(pattern, *sharedRows, sampler, q, true, columns, rows, worker, rect, *bound, limit);
            } else {
                ZPWarpSerial(w.scratch, sampler, q, true, columns, rows, rect);
                if (MatchMode(ctx.matchMode) == MatchMode::Levelled) MatchMeanLevels(*w.scratch, pattern, rect, false);
                v = ZMaskFOM(pattern, *w.scratch, rect, nullptr);
            }
            if (!std::isfinite(v) || !(v < limit)) continue;
            best = v;
            bestPose = pose;
            bestNumber = i;
        }
        w.examined += count;
        if (best < w.best) {
            w.best = best;
            w.pose = bestPose;
            w.candidate = bestNumber;
        }
        return 0;
    }

    double Best(PlanarPose* pose, int* candidate) const {
        double best = kNoCandidate;
        *candidate = -1;
        for (const Worker3D& w : workers)
            if (w.best < best) {
                best = w.best;
                *pose = w.pose;
                *candidate = w.candidate;
            }
        return best;
    }
};

class Planar3DVarMet : public VarMet {
public:
    Planar3DVarMet(PlanarTrackContext& c, double a) : ctx(c), flags(c.flags), aspect(a) {
        const double lo[7] = {-2, -2 / a, -kPi / 2, -kPi / 2, -kRollLimit, 0.001, 0.001};
        const double hi[7] = {2, 2 / a, kPi / 2, kPi / 2, kRollLimit, 2, 10};
        for (int i = 0; i < 7; ++i) {
            lower[i] = lo[i];
            upper[i] = hi[i];
            mode[i] = 2;
        }
        if (!FitsFov()) mode[6] = 0;
    }

    bool FitsFov() const { return (flags & planarflag::kFitFov) != 0; }
    double LowerBound(int i) override { return lower[i]; }
    double UpperBound(int i) override { return upper[i]; }
    int DiffMode(int i) override { return mode[i]; }
    int MaxIterations() override { return 120; }
    int MaxRestarts() override { return 5; }
    double DiffStep() override { return 0.001; }

    PlanarPose PoseOf(const double* v) const {
        PlanarPose p;
        for (int i = 0; i < 6; ++i) p.v[i] = v[i];
        p.v[6] = fixedAspect;
        p.v[7] = FitsFov() ? v[6] : fixedTangent;
        return p;
    }

    double Evaluate() override {
        ++evaluations;
        const PlanarQuad q = PoseOf(x).Corners(aspect);
        if (!std::isfinite(q.c[0][0]) || !std::isfinite(q.c[0][1])) return 1000.0;
        if (MatchMode(ctx.matchMode) == MatchMode::Fused)
            return ZParWarpFOM(*pattern, *scratch, *sampler, q, true, columns, rows, rect);
        ZPWarp(scratch, *sampler, q, true, columns, rows, rect);
        if (MatchMode(ctx.matchMode) == MatchMode::Levelled) MatchMeanLevels(*scratch, *pattern, rect, true);
        return ZParMaskFOM(*pattern, *scratch, rect);
    }

    bool EvaluatesPoints() override { return true; }
    // The difference points side by side over the workers in the fused mode.
    void EvaluatePoints(const double* points, int count, double* values) override {
        if (MatchMode(ctx.matchMode) != MatchMode::Fused) return VarMet::EvaluatePoints(points, count, values);
        std::vector<PlanarQuad> quads(static_cast<size_t>(count));
        for (int j = 0; j < count; ++j) quads[size_t(j)] = PoseOf(points + ptrdiff_t(j) * n).Corners(aspect);
        ZParWarpFOMs(*pattern, *scratch, *sampler, quads.data(), count, true, columns, rows, rect, values);
        for (int j = 0; j < count; ++j) {
            const PlanarQuad& q = quads[size_t(j)];
            if (!std::isfinite(q.c[0][0]) || !std::isfinite(q.c[0][1])) values[j] = 1000.0;
        }
        evaluations += count;
        std::copy(points + ptrdiff_t(count - 1) * n, points + ptrdiff_t(count) * n, x);
    }

    bool Fit(const ZSampler& s, const ZImage& p, const ZImage& search, const ImgRect& r, int cols, int rws,
             PlanarPose* pose, double* value) {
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
        fixedAspect = pose->v[6];
        fixedTangent = pose->v[7];
        if (!Setup(FitsFov() ? 7 : 6)) return false;
        for (int i = 0; i < 6; ++i) x[i] = pose->v[i];
        if (FitsFov()) x[6] = pose->v[7];
        Minimize();
        // A line search that finds no decrease ends a pass as converged, and on a creased
        // figure that can happen well above the minimum: start again from there (a fresh
        // metric) while that still lowers the value.
        for (int r = 0; r < MaxRestarts(); ++r) {
            const double before = f;
            Minimize();
            if (!(f < before)) break;
        }
        *value = f;
        *pose = PoseOf(x);
        scratch = nullptr;
        return true;
    }

    PlanarTrackContext& ctx;
    int flags;
    double aspect;
    const ZSampler* sampler = nullptr;
    const ZImage* pattern = nullptr;
    ZImage* scratch = nullptr;
    ImgRect rect{};
    int columns = 0, rows = 0;
    double lower[7], upper[7];
    int mode[7];
    double fixedAspect = 1, fixedTangent = 1;
    int evaluations = 0;
};

}  // namespace

bool PlanarFit3D(PlanarTrackContext& ctx, int f, double* fom) {
    if (!ctx.PrepareReference(f)) return false;
    ctx.currentFrame = f;
    PlanarPose start;
    if (!ctx.Predict3D(f, &start) || !ctx.PrepareImages(f)) return false;
    const int64_t n = ctx.CandidateCount();
    if (n < 1 || n > std::numeric_limits<int32_t>::max()) return false;
    PlanarPose pose;
    {
        std::unique_ptr<ZSampler> s(ctx.CoarseSearch()->NewSampler());
        if (!s) return false;
        const int workers = ParallelServer::WorkerCount();
        RunPlanar3DTask task(ctx, *s, *ctx.CoarsePattern(), *ctx.CoarseSearch(), ctx.CoarseRect(), ctx.CoarseColumns(),
                             ctx.CoarseRows(), start, workers);
        if (!task.ok) return false;
        task.Seed(n);
        if (n > 1 && workers > 0)
            ParallelServer::Run(task, 0, int(n), 1);
        else
            task.Run(0, int(n), 0);
        int candidate = -1;
        if (!(task.Best(&pose, &candidate) < kNoCandidate)) return false;
    }
    Planar3DVarMet fit(ctx, ctx.aspect);
    double value = 0.0;
    const int passes = ctx.refinement;
    if (passes == 0 || passes == 1) {
        std::unique_ptr<ZSampler> s(ctx.CoarseSearch()->NewSampler());
        if (!s || !fit.Fit(*s, *ctx.CoarsePattern(), *ctx.CoarseSearch(), ctx.CoarseRect(), ctx.CoarseColumns(),
                           ctx.CoarseRows(), &pose, &value))
            return false;
    }
    if (passes == 2 || passes == 1) {
        std::unique_ptr<ZSampler> s(ctx.searchImg->NewSampler());
        if (!s || !fit.Fit(*s, *ctx.pattern, *ctx.searchImg, ctx.patternRect, ctx.patternSize[0], ctx.patternSize[1],
                           &pose, &value))
            return false;
    }
    ctx.fitted = pose.Corners(ctx.aspect);
    const QuadPoint p = QuadMap(ctx.hotSpot[0], ctx.hotSpot[1], ctx.fitted, true);
    ctx.trackedPosition[0] = p.x;
    ctx.trackedPosition[1] = p.y;
    const double white = ctx.pattern ? ctx.pattern->whiteLevel : 255.0;
    *fom = value / white;
    return true;
}
