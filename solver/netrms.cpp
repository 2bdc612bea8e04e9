/*
 * Measures how far each tracker's predicted image point lies from its observed one and reduces
 * this to root-mean-square errors per tracker, per object and for the whole bundle. BundleNetRMS
 * makes the partial lenses, then runs the frames of each active object, on workers or inline,
 * through NetRMSObjectFrames or, for a 360 lens, TrackerErrors360. Both paths leave sums per
 * tracker in the accumulators, which are merged before the roots are taken. The weighted form adds
 * the prior, lock, constraint and stereo terms to the total.
 */
#include "solver/netrms.h"

#include <cmath>

#include "base/parallel/parallelserver.h"
#include "lens/lensrec.h"
#include "solver/bundlepartials.h"
#include "solver/bundleterms.h"
#include "solver/cnstrace.h"
#include "solver/partiallens.h"
#include "solver/solver360.h"
#include "solver/stereoterms.h"

namespace {

class NetRMSTask : public ParallelTask {
public:
    NetRMSTask(WorkerScratch& workspace, const NormalSystem& normal, CrankObj& o, double weight, double invAspectSq)
        : workspace_(workspace), normal_(normal), o_(o), weight_(weight), invAspectSq_(invAspectSq) {}
    int Run(int first, int count, int worker) override {
        RmsAcc& acc = workspace_.rmsAcc[worker];
        // Each worker adds to its own accumulator, so chunks need no locking. It is cleared on the
        // worker's first chunk only, which relies on the caller having sized pairs and set used to
        // 0.
        if (!acc.used) {
            std::fill(acc.pairs.begin(), acc.pairs.end(), 0.0);
            acc.used = 1;
        }
        if (o_.lens->isVR)
            TrackerErrors360(workspace_, first, count, worker, o_, weight_);
        else
            NetRMSObjectFrames(workspace_, normal_, first, count, worker, o_, weight_, invAspectSq_);
        return 0;
    }

private:
    WorkerScratch& workspace_;
    const NormalSystem& normal_;
    CrankObj& o_;
    double weight_;
    double invAspectSq_;
};

// The matrix is stored by rows. y must not overlap x, which is still read after y[0] is written.
void Mul3(double* y, const double* a, const double* x) {
    for (int i = 0; i < 3; ++i) y[i] = a[3 * i] * x[0] + a[3 * i + 1] * x[1] + a[3 * i + 2] * x[2];
}

}  // namespace

void NetRMSObjectFrames(WorkerScratch& workspace, const NormalSystem& normal, int first, int count, int worker,
                        CrankObj& o, double weight, double invAspectSq) {
    const CrankLens& L = *o.lens;
    const CrankObj* H = L.camObj;
    double* pairs = workspace.rmsAcc[worker].pairs.data();
    LensRec rec(L.aspect);
    bool prepared = false;
    double offset = 0.0;
    const NormalSystem::WeightedTrackers* index = normal.WeightedAt(o);
    for (int f = first; f < first + count; ++f) {
        if (!o.camValid[f]) continue;
        // Without a partial lens the record is prepared at the first valid frame, and again at
        // later ones only if the distortion is animated.
        if (!L.partiLens && (!prepared || L.hasAnimatedDistortion)) {
            PrepareLensAt(rec, L, f);
            prepared = true;
        }
        if (L.extraParam) offset = L.extraParam->ValueAt(f);
        const double t = L.sclrat[f] * L.gscl;
        // Points in front have negative z, so the -1 makes the divisor positive: z = -10 divides
        // by 10. The y scale also carries the aspect and a flip.
        const double s[3] = {t, -t * L.aspect, -1.0};
        double R[9], p[3];
        const bool isCamera = o.is_object == ObjKind::Camera;
        if (o.is_object == ObjKind::ObjectInWorld && H) {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    double v = 0.0;
                    for (int k = 0; k < 3; ++k) v += H->Rc[f].data[3 * i + k] * o.Rc[f].data[3 * k + j];
                    R[3 * i + j] = v;
                }
            double d[3];
            for (int k = 0; k < 3; ++k) d[k] = o.Pc[f].data[k] - H->Pc[f].data[k];
            Mul3(p, H->Rc[f].data, d);
        } else {
            for (int k = 0; k < 9; ++k) R[k] = o.Rc[f].data[k];
            // A camera's position is taken off the point itself further down, and only for near
            // trackers, so that far ones see rotation alone.
            for (int k = 0; k < 3; ++k) p[k] = isCamera ? 0.0 : o.Pc[f].data[k];
        }
        // The layout's index of the frame's weighted trackers where there is one.
        const int k0 = index ? index->start[f] : 0, k1 = index ? index->start[f + 1] : o.np();
        for (int k = k0; k < k1; ++k) {
            const int ti = index ? index->list[k] : k;
            const TrackerEntry& tr = *o.trackers[ti];
            if (!tr.valid) continue;
            const TrackerSample& smp = tr.observations[f];
            const double b = double(smp.weight) * weight;
            if (b == 0.0) continue;
            double X[3], r[3];
            if (isCamera && !tr.isFar)
                for (int k = 0; k < 3; ++k) X[k] = tr.pos.data[k] - o.Pc[f].data[k];
            else
                for (int k = 0; k < 3; ++k) X[k] = tr.pos.data[k];
            Mul3(r, R, X);
            for (int k = 0; k < 3; ++k) r[k] = s[k] * (r[k] + p[k]);
            // The extra offset enters the divisor of y alone, and not for far trackers.
            const Vec2 in{r[0] / r[2], (offset == 0.0 || tr.isFar) ? r[1] / r[2] : r[1] / (r[2] + offset)};
            Vec2 g;
            if (L.partiLens) {
                double jac[4], rows[32];
                L.partiLens->Apply(f, in, g, DMatView::Init(jac, 2, 2, 2), DMatView::Init(rows, 2, 0, 16), nullptr, 1);
            } else {
                rec.Distort(g, in, t);
            }
            double x = smp.x, y = smp.y;
            if (L.find_rolling) {
                double dx, dy;
                SampleMotion(tr, f, L.nframe, dx, dy);
                // The shift in time is k times the corrected y, and solving y' = y - dy * k * y'
                // gives the factor q. With k = 0.1, dy = 1 and y = 0.55, y' is 0.5. x goes first
                // because it needs the uncorrected y.
                const double k = L.rolling * 0.5, q = 1.0 / (k * dy + 1.0);
                x -= q * dx * (y * k);
                y -= q * dy * (y * k);
            }
            const double ex = b * (x - g.x), ey = b * (y - g.y);
            // Error and weight both carry b squared, so their quotient is a weighted mean square.
            // Dividing by the squared aspect brings y to the units of x.
            pairs[2 * ti] += ey * ey * invAspectSq + ex * ex;
            pairs[2 * ti + 1] += b * b;
        }
    }
}

double BundleNetRMS(SolveProblem& problem, NormalSystem& normal, WorkerScratch& workspace, const RunControl& control,
                    bool weighted) {
    for (auto& l : problem.lenses)
        if (l->lensActive && !l->isVR) MakePartiaLens(*l);
    double totalE = 0.0, totalW = 0.0;
    for (auto& op : problem.objects) {
        if (!op || !op->active) continue;
        CrankObj& o = *op;
        const CrankLens& L = *o.lens;
        const double weight = weighted ? o.partialMultiplier : 1.0;
        const double invAspectSq = 1.0 / (L.aspect * L.aspect);
        std::vector<double> sums(2 * size_t(o.np()), 0.0);
        {
            if (control.workers > 0) {
                for (RmsAcc& a : workspace.rmsAcc) {
                    a.pairs.resize(sums.size());
                    a.used = 0;
                }
                NetRMSTask task(workspace, normal, o, weight, invAspectSq);
                control.RunTask(task, 0, o.nframe, 16);
                // Accumulators that no chunk used may still hold sums of an earlier object, so
                // they are left out.
                for (RmsAcc& a : workspace.rmsAcc)
                    if (a.used)
                        for (size_t k = 0; k < sums.size(); ++k) sums[k] += a.pairs[k];
            } else {
                RmsAcc& a = workspace.rmsAcc[0];
                a.pairs.assign(sums.size(), 0.0);
                if (L.isVR)
                    TrackerErrors360(workspace, 0, o.nframe, 0, o, weight);
                else
                    NetRMSObjectFrames(workspace, normal, 0, o.nframe, 0, o, weight, invAspectSq);
                sums = a.pairs;
            }
        }
        double E = 0.0, W = 0.0;
        for (int ti = 0; ti < o.np(); ++ti) {
            TrackerEntry& t = *o.trackers[ti];
            const double e = sums[2 * ti], w = sums[2 * ti + 1];
            // ecnt is the sum of squared weights, not a number of frames. A tracker without weight
            // gets an error of 0.
            t.ecnt = w;
            t.err = w != 0.0 ? std::sqrt(e / w) * (L.isVR ? 1.0 / M_PI : 1.0) : 0.0;
            E += e;
            W += w;
        }
        // Half the image width turns the error into pixels: 0.01 at a width of 2000 gives 10. This
        // must come before AddPriorTerms, which is handed E and W to add to.
        o.neterr = W != 0.0 ? std::sqrt(E / W) * (L.isVR ? 0.5 / M_PI : 0.5) * L.img_width : 0.0;
        if (weighted) AddPriorTerms(problem, normal, o.object, &E, &W);
        totalE += E;
        totalW += W;
    }
    // Frees the lenses once the last object is done, since NetRMSObjectFrames reads them
    // throughout the loop.
    for (auto& l : problem.lenses) FreePartiaLens(*l);
    if (weighted) {
        AddLockTerms(problem, normal, &totalE, &totalW);
        AddDistanceLockTerms(problem, normal, &totalE, &totalW);
        AddConstraintResiduals(problem, normal, &totalE, &totalW);
        AddStereoError(problem, &totalE, &totalW);
    }
    return totalW != 0.0 ? std::sqrt(totalE / totalW) : totalE;
}
