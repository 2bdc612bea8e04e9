// The 2-D plane fit: a grid of candidate placements scored in parallel, then the best one
// refined by the bounded variable-metric minimiser in units of the candidate steps.
#include <cmath>
#include <vector>

#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "planar/planarfits.h"
#include "planar/planarfittask.h"

namespace {

constexpr double kVariableBound = 2.5;
constexpr double kAspectPerUnit = 0.4;  // the bounds +-2.5 reach 1 +- the aspect range

// Motion models chosen by the whole flags value.
constexpr int kModelScale = planarflag::kScale;
constexpr int kModelRotation = planarflag::kRotation;
constexpr int kModelRotationScale = planarflag::kScale | planarflag::kRotation;
constexpr int kModelAll = planarflag::kAllMotions;

class Planar2DVarMet : public PlanarFitVarMet {
public:
    explicit Planar2DVarMet(PlanarTrackContext& c) : PlanarFitVarMet(c, false) {}

    double LowerBound(int) override { return -kVariableBound; }
    double UpperBound(int) override { return kVariableBound; }
    int DiffMode(int) override { return 2; }
    double Evaluate() override {
        ++evaluations;
        PlanarQuad q;
        return PlanarObjective2D(x, &q);
    }

    // The difference points side by side over the workers in the fused mode.
    void EvaluatePoints(const double* points, int count, double* values) override {
        if (!FusedMatch(ctx) || !pattern) return VarMet::EvaluatePoints(points, count, values);
        std::vector<PlanarQuad> quads(static_cast<size_t>(count));
        const ZImage* p = pattern;
        pattern = nullptr;  // placements only
        for (int j = 0; j < count; ++j) PlanarObjective2D(points + ptrdiff_t(j) * n, &quads[size_t(j)]);
        pattern = p;
        FusedFigures(quads.data(), points, count, values);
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
        return Figure(*q);
    }

    // One pass from all variables 0; false when the scratch image cannot be had.
    bool Fit(const ZSampler& s, const ZImage& p, const ZImage& search, const ImgRect& r, int cols, int rws,
             PlanarQuad* corners, double* value) {
        const ZImagePtr z = BeginPass(s, p, search, r, cols, rws);
        if (!z) return false;
        if (!Setup(VariableCount())) return false;
        for (int i = 0; i < n; ++i) x[i] = 0.0;
        Minimize();
        *value = f;
        pattern = nullptr;
        PlanarObjective2D(x, corners);
        return true;
    }
};

// The corner sets of the candidate grid around the prediction.
struct Planar2DKind {
    using Candidate = PlanarQuad;
    using Minimiser = Planar2DVarMet;
    static constexpr bool kPerspective = false;

    bool Predict(PlanarTrackContext& ctx, int f) const { return ctx.Predict2D(f); }
    void Make(const PlanarTrackContext& ctx, int64_t number, PlanarQuad* q) const { ctx.Candidate2D(number, q); }
    static PlanarQuad Corners(const PlanarQuad& q, double) { return q; }
    // The prediction re-centred on the best candidate, which the refinement's steps start from.
    void Found(PlanarTrackContext& ctx, const PlanarQuad& best) const {
        const QuadPoint hot = QuadMap(ctx.hotSpot[0], ctx.hotSpot[1], best, false);
        ctx.predicted[0] = hot.x;
        ctx.predicted[1] = hot.y;
        for (int k = 0; k < 4; ++k) ctx.cornerOffsets[k] = {best.c[k][0] - hot.x, best.c[k][1] - hot.y};
    }
    Planar2DVarMet NewMinimiser(PlanarTrackContext& ctx) const { return Planar2DVarMet(ctx); }
};

using RunPlanar2DTask = RunPlanarTask<Planar2DKind>;

}  // namespace

bool PlanarFit2D(PlanarTrackContext& ctx, int f, double* fom) {
    Planar2DKind kind;
    return RunPlanarFit<RunPlanar2DTask>(kind, ctx, f, fom);
}
