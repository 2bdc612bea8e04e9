// The rescale of a fresh start to its world scale.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/cnstrace.h"
#include "solver/cranker.h"

namespace {

double Length(const DMat31& p) {
    return std::sqrt(p.data[0] * p.data[0] + p.data[1] * p.data[1] + p.data[2] * p.data[2]);
}

}  // namespace

// Camera path, holds, near trackers and traces all take the same factor about the origin, so they
// stay consistent. Far trackers ignore s and are put at distance wld_scale along their direction.
void CrankObj::TransformSolution(double s) {
    for (DMat31& p : Pc) p.Scale(s);
    for (auto& h : holds) h->pos.Scale(s);
    for (auto& tp : trackers) {
        TrackerEntry& t = *tp;
        if (t.isFar) {
            const double len = Length(t.pos);
            if (len > 0.0) t.pos.Scale(wld_scale / len);
            continue;
        }
        t.pos.Scale(s);
        // Pegged axes return to their constraint values after the scaling, which would otherwise
        // have moved them.
        for (int k = 0; k < 3; ++k)
            if (t.pegMask & (1 << k)) t.pos.data[k] = t.cons.data[k];
    }
    TransformTraces(*this, s, Xform34{});
}

// Returns 1 when the scale is settled, including the two seed modes whose scale is kept as given,
// and 0 with nothing changed when the points offer no usable spread.
int CrankObj::NormalizeStartScale(SolveProblem& problem) {
    if (seed_mode == SolveMode::Refine || seed_mode == SolveMode::FromSeedPoints) return 1;
    if (np() == 0) return 0;
    struct Cand {
        double p[3];
    };
    std::vector<Cand> cands;
    double lo[3] = {1e10, 1e10, 1e10}, hi[3] = {-1e10, -1e10, -1e10};
    for (const auto& tp : trackers) {
        const TrackerEntry& t = *tp;
        if (!t.valid || t.isFar || t.link) continue;
        Cand k;
        for (int a = 0; a < 3; ++a) {
            k.p[a] = t.pos.data[a];
            lo[a] = std::min(lo[a], k.p[a]);
            hi[a] = std::max(hi[a], k.p[a]);
        }
        cands.push_back(k);
    }
    const double ex = std::max(hi[0] - lo[0], 0.0), ey = hi[1] - lo[1], ez = hi[2] - lo[2];
    int axis;
    if (ez > std::max(ex, ey))
        axis = 2;
    else if (ex > 0.0 && ex >= ey)
        axis = 0;
    else if (ey > ex)
        axis = 1;
    else
        return 0;
    const int c = int(cands.size());
    if (c < 2) return 0;
    std::stable_sort(cands.begin(), cands.end(),
                     [axis](const Cand& a, const Cand& b) { return a.p[axis] < b.p[axis]; });
    // Points about 20% and 80% along the axis keep strays at the ends from setting the spread: 10
    // candidates give indices 2 and 7.
    const int ia = int(std::rint(std::ceil(0.2 * c))), ib = int(std::rint(std::floor(0.8 * (c - 1))));
    if (ia == ib) return 0;
    const double* A = cands[ia].p;
    const double* B = cands[ib].p;
    const double o =
        std::sqrt((A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]));
    if (o == 0.0) return 0;
    double t = 0.0;
    for (int f = 0; f < nframe; ++f)
        if (camValid[f]) t = std::max(t, Length(Pc[f]));
    if (t == 0.0) t = o;
    // The smaller factor respects both limits: with wld_scale 100, farthest camera 4 and spread 10
    // it is min(20, 6) = 6, so the spread becomes 60.
    const double v = std::min(0.8 * wld_scale / t, 0.6 * wld_scale / o);
    TransformSolution(v);
    // The partner eye takes the same factor, or the two eyes would no longer share one scale.
    if (seed_mode == SolveMode::Stereo && otherEye >= 0 && otherEye < problem.nobject() && problem.objects[otherEye])
        problem.objects[otherEye]->TransformSolution(v);
    return 1;
}
