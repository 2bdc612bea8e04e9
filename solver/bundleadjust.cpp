/*
 * Runs the adjustment as a loop of trial steps. BundleAdjust lays out the system, asks BundleStep
 * for an update, measures the net error, then keeps the new state or returns to the last saved
 * one. The damping object is told how steps turned out and says whether another is worth trying.
 * After a kept step FindRunaways may drop or move points, which changes what the error measures,
 * so the saved state and the error are taken again. The ways out of BundleAdjust lead through
 * Ended, which also files the summary in the report.
 */
#include "solver/bundleadjust.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "platform/clocale.h"
#include "solver/bundlelayout.h"
#include "solver/bundlereports.h"
#include "solver/bundlestep.h"
#include "solver/cnstrace.h"
#include "solver/netrms.h"
#include "solver/pathextent.h"
#include "solver/solver360.h"
#include "solver/temporaries.h"

namespace {

// A multiple of the object's wld_scale: with a scale of 100, a camera tracker more than 1000 from
// the centre of the path is a runaway.
constexpr double kRunawayLimit = 10.0;

// Far-conversion modes of an object.
enum : int { kConvertToFar = 0, kNeverConvert = 1, kMakeZwt = 2, kDisable = 3 };

// Distance of p along the camera's third axis at frame f; FindRunaways treats a positive value as
// behind the camera. A camera's pose is applied as R(p - P), an object in the camera as Rp + P. A
// point of another kind of object goes to world space by its own pose first and then through the
// lens's camera object. Without such a camera the result is 0, which never counts as behind.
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

// A NaN on either side gives 0, because both comparisons are false; values that may hold NaNs
// therefore have no consistent order under this function.
int CompareDoubles(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Changes trackers in place and must run only on a state that is being kept. After a nonzero
// result the caller has to save the state and measure the error again, since positions, weights
// and the set of valid trackers may differ.
int FindRunaways(SolveProblem& problem, SolveReport& report) {
    int count = 0;
    for (auto& op : problem.objects) {
        if (!op || op->ignore || !op->lens || op->lens->isVR || op->nframe == 0) continue;
        CrankObj& o = *op;
        PathExtent path;
        // An object with no valid frame has no path to measure against.
        if (!CameraPathExtent(o, path) || path.extent == 0.0) continue;
        const double* centre = path.centre;
        const double limit = kRunawayLimit * o.wld_scale;
        for (int ti = 0; ti < o.np(); ++ti) {
            TrackerEntry& t = *o.trackers[ti];
            if (!t.valid || t.isFar) continue;
            double* p = t.pos.data;
            // The depth test needs a valid pose at the sample frame and is skipped otherwise. It
            // comes before the exemptions below, so constrained, linked and golden trackers are
            // dropped too when they lie behind the camera.
            if (t.sampleFrame >= 0 && t.sampleFrame < o.nframe && o.camValid[t.sampleFrame] &&
                Depth(o, t.sampleFrame, p) > 0.0) {
                t.valid = 0;
                t.disable = 1;
                TrackerDropped(problem, report, o, ti);
                ++count;
                continue;
            }
            const double d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
            const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (dist <= limit || (t.consMask & 7) || t.link || o.is_object != ObjKind::Camera || t.golden) continue;
            if (o.no_far_convert == kConvertToFar) {
                // The point moves along its direction from the path's centre and is stored as that
                // direction times wld_scale, no longer relative to the centre. With centre (10, 0,
                // 0), scale 100 and p at (2010, 0, 0), d is (2000, 0, 0) and p becomes (100, 0,
                // 0).
                for (int k = 0; k < 3; ++k) p[k] = dist > 0.0 ? d[k] / dist * o.wld_scale : 0.0;
                t.isFar = 1;
                for (TrackerSample& s : t.observations) s.weight *= 0.25f;
                TrackerDropped(problem, report, o, ti);
                ++count;
            } else if (o.no_far_convert == kMakeZwt || o.no_far_convert == kDisable) {
                t.valid = 0;
                t.disable = 1;
                TrackerDropped(problem, report, o, ti);
                ++count;
            }
        }
    }
    return count;
}

namespace {

// latch_SVD is turned into a flag at the moment of the call, so the loop may build its parts only
// after it has set the latch.
StepParts StepPartsOf(Cranker& c) {
    return {c.problem, c.normal,  c.workspace,      c.damping,     c.report,
            c.control, c.options, c.latch_SVD != 0, c.adjustClock, c.maxStep};
}

// The summary is both returned and stored in the report, so the two agree whichever way the
// adjustment ended.
SolveSummary Ended(Cranker& c, SolveTermination kind, std::string message, int iterations, double rms) {
    SolveSummary out;
    out.termination = kind;
    out.message = std::move(message);
    out.iterations = iterations;
    out.rms = rms;
    c.report.adjustment = out;
    return out;
}

// How an adjustment that found the stop word up ended.
SolveSummary StopEnded(Cranker& c, bool timedOut, int iterations, double rms) {
    // A missing stop word reads as 0. The user's request takes precedence over the time limit when
    // the message is chosen.
    const SolveTermination kind =
        StopTermination(c.control.stopWord ? c.control.stopWord->load(std::memory_order_relaxed) : 0);
    const char* why = kind == SolveTermination::StoppedByUser ? "Stopped at the user's request."
                      : timedOut                              ? "Stopped at the adjustment's time limit."
                                                              : "Stopped by the solve.";
    return Ended(c, kind, why, iterations, rms);
}

}  // namespace

// Gathers the parts anew at each call and so sees the current latch, whereas BundleAdjust reuses
// one set for its whole loop.
StepCode BundleStep(Cranker& c) { return BundleStep(StepPartsOf(c)); }
double BundleNetRMS(Cranker& c, bool weighted) {
    return BundleNetRMS(c.problem, c.normal, c.workspace, c.control, weighted);
}
void BundleLayout(Cranker& c) {
    BundleLayout(c.problem, c.normal, c.workspace, c.control, c.options, c.latch_SVD != 0);
}

SolveSummary BundleAdjust(Cranker& c) {
    // 1-2.
    for (auto& o : c.problem.objects)
        if (o) UpdateTemporaries(c.problem, c.report, *o, false);
    // With reuse_bundle the blocks and columns of the previous layout stay in force, so the set of
    // frames, trackers and unknowns must still match them. Otherwise the old layout is freed
    // first, because BundleLayout appends its blocks to the lists.
    if (!c.options.reuse_bundle) {
        FreeBundleLayout(c.normal);
        try {
            BundleLayout(c.problem, c.normal, c.workspace, c.control, c.options, c.latch_SVD != 0);
        } catch (const std::bad_alloc&) {
            SolverLogPrintf(c, "\r*** Marginal solution requires an algorithm that can't handle this problem size");
            SolverLogPrintf(c, "%s", "");
            c.RequestStop();
            return Ended(c, SolveTermination::Failed,
                         "Marginal solution requires an algorithm that can't handle this problem size", 0, 0.0);
        }
        // A start of -1 means that no weighted tracker with columns sees any pose of the block, so
        // no image measurement would hold those poses.
        for (int i = 0; i < c.normal.nblk; ++i)
            if (c.normal.blkTrk0[i] == -1) {
                SolverLogPrintf(c, "*** CRUCIAL: Some active frames no longer have any trackers, abort. ****");
                SolverLogPrintf(c, "Use 'Unsolve frames' on Advanced Solver Settings to fix this.");
                c.RequestStop();
                return Ended(c, SolveTermination::StoppedByRun,
                             "Some active frames no longer have any trackers. Use 'Unsolve frames' on Advanced "
                             "Solver Settings to fix this.",
                             0, 0.0);
            }
    }
    // 3-7.
    BundleBeginReport(c.problem, c.report);
    // Weighted error of the starting state, the value the first step has to beat.
    double error = BundleNetRMS(c.problem, c.normal, c.workspace, c.control, true);
    c.startErr = error;
    // Holds until the loop has ended, when the error of the last kept state replaces it.
    c.endErr = 10.0 * error;
    // The first step may already be rejected, so there must be a saved state to return to before
    // the loop starts.
    c.problem.SaveLenses();
    c.damping.stepFraction = 0.3;
    c.damping.computeLambda = 0;
    c.damping.lmLambda = 0.0;
    c.damping.goodRun = c.damping.badRun = 0;
    c.latch_SVD = c.options.troubleMode == 3 ? 1 : 0;
    c.damping.troubleRun = 0;
    Stopwatch clock;
    clock.Start();
    BundleProgress(c.problem, c.report, 0, ProgressLine::First, 0, 0);
    int iterations = 0, kept = 0, runaways = 0, success = 1;
    // Why the loop ended; a failure keeps the first cause.
    SolveTermination kind = SolveTermination::IterationLimit;
    std::string why = "Reached the maximum iteration count.";
    bool stopped = false, timedOut = false;
    // Clears success, which raises the stop word at the end. The converged helper leaves success
    // set, so endings such as a failed factorisation that goes on to the next pass do not stop the
    // solve.
    const auto fail = [&](SolveTermination k, const char* text) {
        success = 0;
        kind = k;
        why = text;
    };
    const auto converged = [&](const char* text) {
        kind = SolveTermination::Converged;
        why = text;
    };
    // 8.
    const StepParts step = StepPartsOf(c);
    while (iterations < c.options.maxIterations) {
        if (c.StopRequested()) {
            success = 0;
            stopped = true;
            break;
        }
        const StepCode code = BundleStep(step);
        ++iterations;
        if (code == StepCode::Stopped) {
            success = 0;
            stopped = true;
            break;
        }
        if (code == StepCode::Fatal) {
            fail(SolveTermination::Failed, "The adjustment's step failed.");
            break;
        }
        if (code == StepCode::Converged) {
            converged("The largest update fell below the minimum.");
            break;
        }
        if (code == StepCode::Advance) {
            converged("The factorisation failed; the solve goes on to its next pass.");
            break;
        }
        // No error is measured for these steps. Once the factorisation is latched there is nothing
        // safer to turn to, so the adjustment fails; before that the damping decides whether to
        // try again.
        if (code == StepCode::LargeUpdate || code == StepCode::Failed) {
            if (c.latch_SVD) {
                fail(SolveTermination::Failed, "The safest factorisation failed.");
                break;
            }
            ++c.damping.troubleRun;
            if (!c.damping.StepInvalid()) {
                converged("The damping found no usable step.");
                break;
            }
            continue;
        }
        c.damping.troubleRun = 0;
        const double now = BundleNetRMS(c.problem, c.normal, c.workspace, c.control, true);
        // Relative change, negative when the error fell: from 2.0 to 1.5 gives rel = -0.25 and a
        // gain of 0.25. A starting error of 0 would divide by zero and gives 0 instead.
        const double rel = error != 0.0 ? (now - error) / error : 0.0;
        double gain = 0.0;
        // An equal error counts as kept, with a gain of 0. A rejected step is taken back before
        // goOn is looked at, so leaving the loop here still leaves the best state in place, and
        // error keeps its old value.
        if (now > error) {
            const bool goOn = c.damping.StepRejected(rel);
            c.problem.RestoreLenses();
            if (!goOn) {
                converged("The damping found no smaller error.");
                break;
            }
        } else {
            ++kept;
            gain = -rel;
            c.damping.StepAccepted(gain);
            c.problem.SaveLenses();
            error = now;
            // Both searches run in each kept step. When either finds something, the state is saved
            // again so that a later rejection does not bring the runaways back, and error is
            // measured anew, because the next step must be compared over the same trackers. The
            // convergence test is skipped, as the gain belongs to the former set.
            const int n = FindRunaways(c.problem, c.report) + FindRunaways360(c.problem, c.report);
            if (n > 0) {
                runaways += n;
                c.problem.SaveLenses();
                ActivateConstraints(c.problem, 0);
                error = BundleNetRMS(c.problem, c.normal, c.workspace, c.control, true);
                continue;
            }
            if (gain < c.options.minImprovement) {
                converged("The error stopped falling.");
                break;
            }
        }
        BundleProgress(c.problem, c.report, iterations, ProgressLine::Update, runaways, kept);
        // A limit of 0 means no limit. Raising the stop word ends the loop at its next check, and
        // timedOut only selects the message.
        if (c.options.max_bundle_time != 0.0 && clock.Elapsed() >= c.options.max_bundle_time) {
            c.RequestStop();
            timedOut = true;
        }
    }
    // 9-13.
    c.endErr = error;
    // The returned value is dropped: the unweighted pass is made for its effects, before the final
    // progress line, ActiveNetError and the per-object limit below.
    BundleNetRMS(c.problem, c.normal, c.workspace, c.control, false);
    BundleProgress(c.problem, c.report, iterations, ProgressLine::Final, runaways, kept);
    const double rms = ActiveNetError(c.problem);
    if (c.options.stopOnHPix != 0.0 && success == 1)
        for (auto& o : c.problem.objects)
            if (o && o->anyCamValid != 0 && o->ignore == 0 && o->neterr >= c.options.stopOnHPix) {
                char text[4096];
                // Keeps the decimal point a point whatever the user's locale.
                CLocaleScope cLocale;
                std::snprintf(text, sizeof text,
                              "%s: Error of %.1lf exceeds %.1lf hpix error limit, stopping solve for artist "
                              "intervention.",
                              o->name.c_str(), o->neterr, c.options.stopOnHPix);
                SolverLogPrintf(c, "%s", text);
                // Each object over the limit is logged, but only the first one becomes the reason,
                // since fail clears success.
                if (success) fail(SolveTermination::StoppedByRun, text);
            }
    // The totals add up over successive adjustments, while bundle_iterations describes this one
    // alone.
    c.report.totalAccepted += kept;
    c.report.totalIterations += iterations;
    c.report.bundle_iterations = iterations;
    if (iterations >= c.options.maxIterations && c.options.stopOnIterations && success == 1) {
        SolverLogPrintf(c, "Reached the maximum iteration count, stopping for artist intervention.");
        fail(SolveTermination::StoppedByRun, "Reached the maximum iteration count, stopping for artist intervention.");
    }
    if (success == 0) {
        c.RequestStop();
        if (stopped) return StopEnded(c, timedOut, iterations, rms);
        return Ended(c, kind, why, iterations, rms);
    }
    // Catches a stop raised without a failure, for instance when the time limit passed during the
    // last permitted iteration and the loop never reached its own check again.
    if (c.StopRequested()) return StopEnded(c, timedOut, iterations, rms);
    return Ended(c, kind, why, iterations, rms);
}
