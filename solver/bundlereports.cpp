/*
 * Turns the state of a running bundle adjustment into what the user and the usage records see.
 * BundleBeginReport counts the active and remaining share of objects, frames and points and
 * derives a percentage from it, kept in the report and mirrored to the application and its solve
 * dialog when they exist. BundleProgress writes the iteration line, taking its error from
 * ActiveNetError and its field of view from one representative lens. SolveStatistics runs over the
 * same problem once per solve and emits one record per camera, followed by the records of the
 * objects on that camera. The problem is read here and left unchanged.
 */
#include "solver/bundlereports.h"

#include <cmath>
#include <string>

#include "lens/lenskind.h"
#include "platform/clocale.h"
#include "platform/dialogwindow.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "settings/analytics.h"
#include "solver/solverlog.h"

namespace {

// Maps an enum value to its text by position, so each list must follow the numbering of its enum.
// With {"Known", "Fixed", "Zoom", "Guess"} the value 2 gives "Zoom", while 4 or -1 falls outside
// the list and gives "Unknown?".
const char* Named(int value, std::initializer_list<const char*> names) {
    if (value < 0 || value >= int(names.size())) return "Unknown?";
    return names.begin()[value];
}

const char* YesNo(bool v) { return v ? "yes" : "no"; }

}  // namespace

void BundleBeginReport(const SolveProblem& problem, SolveReport& report) {
    // Active and remaining pairs: a and r count objects, F and Fr frames, P and Pr points. An
    // inactive object that is not ignored still adds its frames and points, so the shares are of
    // the whole solve and not of the active part.
    int a = 0, r = 0, F = 0, Fr = 0, P = 0, Pr = 0;
    for (auto& o : problem.objects) {
        if (!o || o->ignore) continue;
        (o->active ? a : r) += 1;
        F += o->aframe;
        Fr += o->nframe - o->aframe;
        P += o->apoint;
        Pr += o->np() - o->apoint;
    }
    SolverLogPrintf(report, "Beginning optimization: %d/%d objs, %d/%d frms, %d/%d pts active/remaining.", a, r, F, Fr,
                    P, Pr);
    // An empty total counts 0 rather than dividing by zero.
    const double x = (P + Pr > 0 ? 34.0 * P / (P + Pr) : 0.0) + (F + Fr > 0 ? 66.0 * F / (F + Fr) : 0.0);
    // The weights 34 for points and 66 for frames sum to 100. With 50 of 100 points and 100 of 200
    // frames active, x is 17 + 33 = 50, which gives a fraction of 0.5 and a bar position of 50.
    report.progressFraction = float(x * 0.01);
    report.progressBar = int(std::lround(x));
    // Without an application the report alone carries the progress; the dialog and its bar may
    // each be absent as well.
    if (report.app) {
        report.app->progressFraction = report.progressFraction;
        if (report.app->solveDialog)
            if (Window* bar = report.app->solveDialog->Item(kSolverProgressBar))
                bar->SendMessage(kProgressBarSetPos, uintptr_t(report.progressBar));
    }
}

// Takes the worst object rather than an average, so one badly fitting object shows in the log.
// With no active object the result is 0.
double ActiveNetError(const SolveProblem& problem) {
    double err = 0.0;
    for (auto& o : problem.objects)
        if (o && o->active) err = std::max(err, o->neterr);
    return err;
}

void BundleProgress(const SolveProblem& problem, SolveReport& report, int iterations, ProgressLine kind, int runaways,
                    int kept) {
    // The line describes one lens: the active one with the most frames. The comparison is strict,
    // so on equal lengths the earlier lens stays chosen; with no active lens nothing is printed.
    const CrankLens* cam = nullptr;
    for (auto& l : problem.lenses)
        if (l->lensActive && (!cam || l->nframe > cam->nframe)) cam = l.get();
    if (!cam) return;
    const double err = ActiveNetError(problem);
    CLocaleScope cLocale;
    // run starts empty because it is printed even when there are no runaways and nothing is
    // formatted into it.
    char head[128], tail[128], run[64] = "";
    // The first line has no carriage return and so leaves the preceding output alone; the later
    // kinds begin with one in order to overwrite the line before them. Only the final form shows
    // kept.
    if (kind == ProgressLine::First)
        std::snprintf(head, sizeof head, "%d Iterations, ", iterations);
    else if (kind == ProgressLine::Update)
        std::snprintf(head, sizeof head, "\r%d Iterations, ", iterations);
    else
        std::snprintf(head, sizeof head, "\rOptimization complete, %d iterations (%d\u2193), ", iterations, kept);
    if (runaways != 0) std::snprintf(run, sizeof run, "%d runaways, ", runaways);
    if (cam->isVR) {
        std::snprintf(tail, sizeof tail, "RMS error %.2lf hpix (360VR)", err);
    } else {
        // Searches backwards for the last valid lens frame. The loop stops before 0, so frame 0 is
        // used both when it alone is valid and when no frame is.
        int f = 0;
        for (int k = cam->nframe - 1; k >= 1; --k)
            if (cam->lensValid[k]) {
                f = k;
                break;
            }
        // Full opening angle from the frame's ratio times the lens's common scale: a product of 2
        // gives 2 * atan(0.5), about 53.1 degrees. A larger product means a narrower view.
        const double fov = 2.0 * std::atan(1.0 / (cam->sclrat[f] * cam->gscl)) * 180.0 / M_PI;
        std::snprintf(tail, sizeof tail, "RMS error %.2lf hpix (FOV %.1lf deg)", err, fov);
    }
    SolverLogPrintf(report, "%s%s%s", head, run, tail);
}

void SolveStatistics(const SolveProblem& problem, const SolveOptions& options, const SolveReport& report,
                     Phase* phase) {
    // The clock is read once, before any record is built, so every camera of the run reports the
    // same runtime.
    const double runtime = report.runClock.Elapsed();
    // Counting comes before reading the count, so the ID already includes this run and is shared
    // by its lens and object records.
    Analytics::CountSolve();
    const int id = Analytics::SolveCount();
    EventProps p;
    for (auto& lp : problem.lenses) {
        const CrankLens& L = *lp;
        // The test uses original_ignore, not the current flag. Skipping a camera here also skips
        // its objects, since they are visited inside this loop.
        if (!L.camObj || L.camObj->original_ignore) continue;
        p = EventProps();
        p.AddInt("SolveID", id);
        p.AddString("CameraName", L.camObj->name.c_str());
        p.AddString("Mode", Named(int(L.lens_mode), {"Known", "Fixed", "Zoom", "Guess"}));
        const char* model = LensKindName(L.advLensType);
        p.AddString("Model", model ? model : "");
        p.AddString("Stereo", Named(L.stereoLens, {"no", "Left", "Right"}));
        p.AddString("Survey", YesNo(L.isSurvey));
        p.AddString("VR360", YesNo(L.isVR));
        p.AddString("FOVLocks", YesNo(!L.lensLock.empty()));
        if (L.nparam != 0) {
            int counts[4] = {0, 0, 0, 0};
            // A mode outside 0 to 3 is left out of the counts, which keeps the index inside the
            // array.
            for (const LensParam& q : L.params)
                if (int(q.advmode) >= 0 && int(q.advmode) < 4) ++counts[int(q.advmode)];
            const char* names[4] = {"KnownParams", "FixedParams", "AnimKeyParams", "AnimFrmParams"};
            // A mode that no parameter uses adds no property at all, rather than a zero.
            for (int k = 0; k < 4; ++k)
                if (counts[k]) p.AddInt(names[k], counts[k]);
        }
        p.AddString("AnamorphicDistance", YesNo(L.extraParam != nullptr));
        p.AddString("AnimatedDistortion", YesNo(L.hasAnimatedDistortion));
        if (L.stereoLens == 1) {
            p.AddString("CameraName", L.camObj->name.c_str());
            p.AddInt("Dominance", L.sterDominance);
            p.AddNumber("IdentiWeight", L.identiWeight, "%.10g");
            p.AddInt("StereoConstraints", L.sterConstraint);
            // The rig's holds arrive with the stereo rig.
            p.AddString("IODhold", "no");
            p.AddString("Verghold", "no");
        }
        p.AddInt("TotalIterations", report.totalIterations);
        p.AddNumber("Runtime", runtime, "%.10g");
        Analytics::Event("SolveLens", p);
        for (auto& op : problem.objects) {
            // Objects belong to a camera by the identity of their lens, so an object whose lens
            // was skipped or is missing gets no record.
            if (!op || op->lens != &L) continue;
            const CrankObj& o = *op;
            // The property set p is reused and must be emptied for each record, or the lens's
            // properties would leak into the object's.
            p = EventProps();
            p.AddInt("SolveID", id);
            p.AddString("ObjectName", o.name.c_str());
            p.AddString("Type", Named(int(o.is_object), {"Camera", "ObjInCam", "ObjInWld"}));
            // The error comes from the phase and not from neterr. A disabled object or a run
            // without a phase reports 0, and the phase is not touched in either case.
            const double err =
                o.original_seed_mode == SolveMode::Disabled || !phase ? 0.0 : phase->GetObjectAttr18(o.object);
            p.AddNumber("HpixErr", err, "%.3f");
            p.AddString("SolveMode", Named(int(o.original_seed_mode),
                                           {"Auto", "Refine", "Tripod", "Ref.Tripod", "Seed Points", "Seed Path",
                                            "Indirectly", "Disabled", "Stereo", "Mocap", "Vorl"}));
            p.AddString("DirSeedMd",
                        Named(phase ? options.Object(o.object).directionHint : 0,
                              {"Undirected", "Left", "Right", "Upwards", "Downwards", "Push In", "Pull Back"}));
            p.AddString("Tripod", YesNo(o.tripod));
            p.AddString("Independent", YesNo(o.isIndependent));
            p.AddString("NoFarCvt", YesNo(o.no_far_convert != 0));
            p.AddString("PathLocks", YesNo(!o.pathIsLocked.empty()));
            p.AddString("DistanceLocks", YesNo(!o.hardDistance.empty()));
            p.AddString("FrozenFrames", YesNo(!o.freeze.empty()));
            p.AddString("HoldFrames", YesNo(!o.at_hold.empty()));
            p.AddString("Solved", YesNo(o.active));
            // The categories overlap: a far seed tracker with a constraint raises three counts.
            // The exception is a linked tracker, which counts as a distance constraint when link_d
            // is nonzero and as a plain link otherwise, never as both.
            int far = 0, seed = 0, cons = 0, dist = 0, peg = 0, linked = 0, polar = 0, disabled = 0, filler = 0;
            for (const auto& t : o.trackers) {
                far += t->isFar != 0;
                seed += t->isSeed != 0;
                cons += t->consMask != 0;
                if (t->link) (t->link_d != 0.0 ? dist : linked) += 1;
                peg += t->pegMask != 0;
                polar += t->polar != 0;
                disabled += t->disable != 0;
                filler += t->isFiller != 0;
            }
            p.AddInt("FarTrackers", far);
            p.AddInt("SeedTrackers", seed);
            p.AddInt("ConstrainedTrk", cons);
            p.AddInt("TrkDistanceCns", dist);
            p.AddInt("PeggedTrk", peg);
            p.AddInt("LinkedTrk", linked);
            p.AddInt("PolarizedTrk", polar);
            p.AddInt("DisabledTrk", disabled);
            p.AddInt("FillerTrk", filler);
            p.AddInt("SolvedTrks", o.apoint);
            p.AddInt("UnsolvedTrks", o.np() - o.apoint);
            p.AddInt("SolvedFrms", o.aframe);
            p.AddInt("UnsolvedFrms", o.nframe - o.aframe);
            Analytics::Event("SolveObj", p);
        }
    }
}
