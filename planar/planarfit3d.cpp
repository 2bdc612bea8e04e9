// The perspective plane fit: candidate poses of a rectangle seen through the camera scored in
// parallel, then the best one refined by the bounded variable-metric minimiser.
#include <cmath>
#include <vector>

#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "planar/planarfits.h"
#include "planar/planarfittask.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRollLimit = 3.490658503988659;  // 200 degrees

bool FiniteCorner0(const PlanarQuad& q) { return std::isfinite(q.c[0][0]) && std::isfinite(q.c[0][1]); }

class Planar3DVarMet : public PlanarFitVarMet {
public:
    Planar3DVarMet(PlanarTrackContext& c, double a) : PlanarFitVarMet(c, true), flags(c.flags), aspect(a) {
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
        if (!FiniteCorner0(q)) return 1000.0;
        return Figure(q);
    }

    // The difference points side by side over the workers in the fused mode.
    void EvaluatePoints(const double* points, int count, double* values) override {
        if (!FusedMatch(ctx)) return VarMet::EvaluatePoints(points, count, values);
        std::vector<PlanarQuad> quads(static_cast<size_t>(count));
        for (int j = 0; j < count; ++j) quads[size_t(j)] = PoseOf(points + ptrdiff_t(j) * n).Corners(aspect);
        FusedFigures(quads.data(), points, count, values);
        for (int j = 0; j < count; ++j)
            if (!FiniteCorner0(quads[size_t(j)])) values[j] = 1000.0;
    }

    bool Fit(const ZSampler& s, const ZImage& p, const ZImage& search, const ImgRect& r, int cols, int rws,
             PlanarPose* pose, double* value) {
        const ZImagePtr z = BeginPass(s, p, search, r, cols, rws);
        if (!z) return false;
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

    int flags;
    double aspect;
    double lower[7], upper[7];
    int mode[7];
    double fixedAspect = 1, fixedTangent = 1;
};

// The poses of the candidate grid around the predicted starting pose.
struct Planar3DKind {
    using Candidate = PlanarPose;
    using Minimiser = Planar3DVarMet;
    static constexpr bool kPerspective = true;

    PlanarPose start;

    bool Predict(PlanarTrackContext& ctx, int f) { return ctx.Predict3D(f, &start); }
    void Make(const PlanarTrackContext& ctx, int64_t number, PlanarPose* pose) const {
        ctx.Candidate3D(number, start, pose);
    }
    static PlanarQuad Corners(const PlanarPose& pose, double aspect) { return pose.Corners(aspect); }
    void Found(PlanarTrackContext&, const PlanarPose&) const {}
    Planar3DVarMet NewMinimiser(PlanarTrackContext& ctx) const { return Planar3DVarMet(ctx, ctx.aspect); }
};

using RunPlanar3DTask = RunPlanarTask<Planar3DKind>;

}  // namespace

bool PlanarFit3D(PlanarTrackContext& ctx, int f, double* fom) {
    Planar3DKind kind;
    return RunPlanarFit<RunPlanar3DTask>(kind, ctx, f, fom);
}
