#include "solver/bundleadjust.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "solver/bundlelayout.h"
#include "solver/bundlereports.h"
#include "solver/bundlestep.h"
#include "solver/cnstrace.h"
#include "solver/netrms.h"
#include "solver/solver360.h"
#include "solver/temporaries.h"

namespace {

constexpr double kFloatMax = 3.4028234663852886e38;
constexpr double kRunawayLimit = 10.0;

// Far-conversion modes of an object.
enum : int { kConvertToFar = 0, kNeverConvert = 1, kMakeZwt = 2, kDisable = 3 };

double Depth(const CrankObj& o, int f, const double* p) {
    const double* R = o.Rc[f].data;
    const double* P = o.Pc[f].data;
    if (o.is_object == ObjKind::Camera) return (p[0] - P[0]) * R[6] + (p[1] - P[1]) * R[7] + (p[2] - P[2]) * R[8];
    if (o.is_object == ObjKind::ObjectInCamera) return R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + P[2];
    const CrankObj* H = o.lens ? o.lens->camObj : nullptr;
    if (!H) return 0.0;
    double w[3];
    for (int i = 0; i < 3; ++i) w[i] = R[3 * i] * p[0] + R[3 * i + 1] * p[1] + R[3 * i + 2] * p[2] + P[i];
    const double* RH = H->Rc[f].data;
    const double* PH = H->Pc[f].data;
    return (w[0] - PH[0]) * RH[6] + (w[1] - PH[1]) * RH[7] + (w[2] - PH[2]) * RH[8];
}

}  // namespace

int CompareDoubles(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

int FindRunaways(Cranker& c) {
    int count = 0;
    for (auto& op : c.problem.objects) {
        if (!op || op->ignore || !op->lens || op->lens->isVR || op->nframe == 0) continue;
        CrankObj& o = *op;
        double lo[3] = {kFloatMax, kFloatMax, kFloatMax}, hi[3] = {-kFloatMax, -kFloatMax, -kFloatMax};
        bool any = false;
        for (int f = 0; f < o.nframe; ++f) {
            if (!o.camValid[f]) continue;
            any = true;
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], o.Pc[f].data[k]);
                hi[k] = std::max(hi[k], o.Pc[f].data[k]);
            }
        }
        // An object with no valid frame has no path to measure against.
        if (!any) continue;
        const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        if (extent == 0.0) continue;
        const double centre[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
        const double limit = kRunawayLimit * o.wld_scale;
        for (int ti = 0; ti < o.np(); ++ti) {
            TrackerEntry& t = *o.trackers[ti];
            if (!t.valid || t.isFar) continue;
            double* p = t.pos.data;
            if (t.sampleFrame >= 0 && t.sampleFrame < o.nframe && o.camValid[t.sampleFrame] &&
                Depth(o, t.sampleFrame, p) > 0.0) {
                t.valid = 0;
                t.disable = 1;
                TrackerDropped(c.problem, c.report, o, ti);
                ++count;
                continue;
            }
            const double d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
            const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (dist <= limit || (t.consMask & 7) || t.link || o.is_object != ObjKind::Camera || t.golden) continue;
            if (o.no_far_convert == kConvertToFar) {
                for (int k = 0; k < 3; ++k) p[k] = dist > 0.0 ? d[k] / dist * o.wld_scale : 0.0;
                t.isFar = 1;
                for (TrackerSample& s : t.observations) s.weight *= 0.25f;
                TrackerDropped(c.problem, c.report, o, ti);
                ++count;
            } else if (o.no_far_convert == kMakeZwt || o.no_far_convert == kDisable) {
                t.valid = 0;
                t.disable = 1;
                TrackerDropped(c.problem, c.report, o, ti);
                ++count;
            }
        }
    }
    return count;
}

int BundleAdjust(Cranker& c) {
    // 1-2.
    for (auto& o : c.problem.objects)
        if (o) UpdateTemporaries(c.problem, c.report, *o, false);
    if (!c.reuse_bundle) {
        FreeBundleLayout(c);
        try {
            BundleLayout(c);
        } catch (const std::bad_alloc&) {
            SolverLogPrintf(c, "\r*** Marginal solution requires an algorithm that can't handle this problem size");
            SolverLogPrintf(c, "%s", "");
            c.RequestStop();
            return 0;
        }
        for (int i = 0; i < c.normal.nblk; ++i)
            if (c.normal.blkTrk0[i] == -1) {
                SolverLogPrintf(c, "*** CRUCIAL: Some active frames no longer have any trackers, abort. ****");
                SolverLogPrintf(c, "Use 'Unsolve frames' on Advanced Solver Settings to fix this.");
                c.RequestStop();
                return 0;
            }
    }
    // 3-7.
    BundleBeginReport(c.problem, c.report);
    double error = BundleNetRMS(c, true);
    c.startErr = error;
    c.endErr = 10.0 * error;
    c.problem.SaveParams();
    c.damping.stepFraction = 0.3;
    c.damping.computeLambda = 0;
    c.damping.lmLambda = 0.0;
    c.damping.goodRun = c.damping.badRun = 0;
    c.latch_SVD = c.troubleMode == 3 ? 1 : 0;
    c.damping.troubleRun = 0;
    Stopwatch clock;
    clock.Start();
    BundleProgress(c.problem, c.report, 0, ProgressLine::First, 0, 0);
    int iterations = 0, kept = 0, runaways = 0, success = 1;
    // 8.
    while (iterations < c.maxIterations) {
        if (c.StopRequested()) {
            success = 0;
            break;
        }
        const StepCode code = BundleStep(c);
        ++iterations;
        if (code == StepCode::Stopped || code == StepCode::Fatal) {
            success = 0;
            break;
        }
        if (code == StepCode::Converged || code == StepCode::Advance) break;
        if (code == StepCode::LargeUpdate || code == StepCode::Failed) {
            if (c.latch_SVD) {
                success = 0;
                break;
            }
            ++c.damping.troubleRun;
            if (!c.damping.StepInvalid()) break;
            continue;
        }
        c.damping.troubleRun = 0;
        const double now = BundleNetRMS(c, true);
        const double rel = error != 0.0 ? (now - error) / error : 0.0;
        double gain = 0.0;
        if (now > error) {
            const bool goOn = c.damping.StepRejected(rel);
            c.problem.RestoreParams();
            if (!goOn) break;
        } else {
            ++kept;
            gain = -rel;
            c.damping.StepAccepted(gain);
            c.problem.SaveParams();
            error = now;
            const int n = FindRunaways(c) + FindRunaways360(c);
            if (n > 0) {
                runaways += n;
                c.problem.SaveParams();
                ActivateConstraints(c.problem, 0);
                error = BundleNetRMS(c, true);
                continue;
            }
            if (gain < c.minImprovement) break;
        }
        BundleProgress(c.problem, c.report, iterations, ProgressLine::Update, runaways, kept);
        if (c.max_bundle_time != 0.0 && clock.Elapsed() >= c.max_bundle_time) c.RequestStop();
    }
    // 9-13.
    c.endErr = error;
    BundleNetRMS(c, false);
    BundleProgress(c.problem, c.report, iterations, ProgressLine::Final, runaways, kept);
    if (c.stopOnHPix != 0.0 && success == 1)
        for (auto& o : c.problem.objects)
            if (o && o->anyCamValid != 0 && o->ignore == 0 && o->neterr >= c.stopOnHPix) {
                SolverLogPrintf(
                    c, "%s: Error of %.1lf exceeds %.1lf hpix error limit, stopping solve for artist intervention.",
                    o->name.c_str(), o->neterr, c.stopOnHPix);
                success = 0;
            }
    c.report.totalAccepted += kept;
    c.report.totalIterations += iterations;
    c.report.bundle_iterations = iterations;
    if (iterations >= c.maxIterations && c.stopOnIterations && success == 1) {
        SolverLogPrintf(c, "Reached the maximum iteration count, stopping for artist intervention.");
        success = 0;
    }
    if (success == 0) {
        c.RequestStop();
        return 0;
    }
    return c.StopRequested() ? 0 : 1;
}
