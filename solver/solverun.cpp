// One whole solve run through a phase: the set-up, the stages, the write-back, the post-solve
// steps the phase enables, the selection of the trackers worth a look, and the report.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialogwindow.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "solver/autocoord.h"
#include "solver/bundlereports.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "solver/flexsolve.h"
#include "solver/indysolve.h"
#include "solver/lightsolve.h"
#include "solver/setupchecks.h"
#include "solver/solverlog.h"
#include "solver/texturerecompute.h"
#include "solver/tripodseed.h"

namespace {

// The value of the stop word that means the user asked for the stop. Other non-zero values are
// stops raised by the run itself.
constexpr int kUserStop = 2;

// Does nothing when the context has no application to report to.
void Status(Cranker& c, const char* text) {
    if (c.report.app) SolverStatus(*c.report.app, text);
}

// Null for an index out of range as well as for an empty slot, so callers can pass a partner index
// such as otherEye or an active object of -1 without testing it first.
CrankObj* Block(Cranker& c, int i) {
    return i >= 0 && i < c.problem.nobject() ? c.problem.objects[size_t(i)].get() : nullptr;
}

bool Tripod(const CrankObj& o) { return o.seed_mode == SolveMode::Tripod || o.seed_mode == SolveMode::RefineTripod; }

// Triangulates each zero-weighted tracker against the solved scene, so it must come after the
// solution has been stored. It does not change the cameras.
void ZeroWeightedTrackers(Cranker& c) {
    Phase& ph = *c.phase;
    if (c.StopRequested() || !c.options.StageEnabled(phasestage::kZwt)) return;
    std::vector<int> zwt;
    for (int t = 0; t < ph.TrackerCount(); ++t)
        if (ph.IsZwt(t)) zwt.push_back(t);
    if (zwt.empty()) return;
    Status(c, "Solving zero-weighted trackers.");
    double sum = 0.0;
    for (int t : zwt) {
        ph.TriangulateTracker(t);
        ObjIndex obj;
        int shot = -1;
        ph.ObjectShot(shot, ph.TrackerObject(obj, t));
        // The error is scaled by half the image width of the tracker's own shot to give hpix:
        // 0.002 at a width of 1920 is 1.92. Shots of different sizes can then share one RMS, and
        // the early return above keeps its divisor from being zero.
        const double e = ph.GetSolveError(t) * 0.5 * ph.ShotImageWidth(shot);
        sum += e * e;
    }
    SolverLogPrintf(c, "Updated %d zero-weighted trackers, canary error %.3lf hpix.", int(zwt.size()),
                    std::sqrt(sum / double(zwt.size())));
}

void IndividualTrackers(Cranker& c) {
    int count = 0;
    // The test yields 0 or 1, so empty slots add nothing.
    for (auto& o : c.problem.objects) count += o && o->seed_mode == SolveMode::IndividualMocap;
    if (count == 0 || !c.options.StageEnabled(phasestage::kMocap) || c.StopRequested()) return;
    // Build has to precede Solve, and Destroy comes after the RMS error has been logged.
    IndySolve indy(*c.phase);
    indy.Build();
    Status(c, "Solving individual trackers.");
    SolverLogPrintf(c, "Solving %d objects with individual trackers\n", count);
    SolverLogPrintf(c, "RMS error of %.3lf hpix on individual trackers\n", indy.Solve());
    indy.Destroy();
}

void Textures(Cranker& c) {
    if (!c.options.StageEnabled(phasestage::kTextures) || c.StopRequested()) return;
    Status(c, "Recomputing textures.");
    SolverLogPrintf(c, "Recomputing textures...");
    c.RequestLogRefresh();
    if (RecomputeTextures(*c.phase->scene, -1, c.control.stopWord, nullptr))
        SolverLogPrintf(c, "Texture recomputation completed.");
    else
        SolverLogPrintf(c, "Texture recomputation cancelled.");
}

// After a stopped run this selects the active object's recently added trackers. After a full run
// it selects those that became far, became zero-weighted or stayed unsolved. The old selection is
// cleared only once there is something to consider, so a run with nothing to show leaves it alone.
void SelectAfterSolving(Cranker& c) {
    if (!c.options.selectAfterSolve) return;
    Phase& ph = *c.phase;
    int active = -1;
    ph.scene->GetActiveObject(active);
    if (c.StopRequested()) {
        // The run did not finish: the trackers added last are the likely culprits.
        CrankObj* o = Block(c, active);
        if (!o || o->ignore || o->justAddedPt.empty()) return;
        ph.DeselectAllTrackers();
        int selected = 0;
        for (const TrackerEntry* e : o->justAddedPt)
            if (e && e->tracker >= 0) {
                ph.SetTrackerSelected(e->tracker, true);
                ++selected;
            }
        if (selected) SolverLogPrintf(c, "Selected %d recently-added trackers.", selected);
        return;
    }
    // The lists cover the trackers of the whole problem, so each is filtered down to the active
    // object.
    const auto ofActive = [&](int t) {
        ObjIndex obj;
        return ph.TrackerObject(obj, t).row == active;
    };
    const std::vector<int>* lists[3] = {&c.problem.far_converts, &c.problem.madezwt, &c.problem.unsolved};
    int counts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
        for (int t : *lists[k]) counts[k] += ofActive(t);
    if (counts[0] == 0 && counts[1] == 0 && counts[2] == 0) return;
    ph.DeselectAllTrackers();
    // A tracker on two lists is counted under both in the message but is simply selected twice
    // here, so the three counts may add up to more than the selection.
    for (const std::vector<int>* list : lists)
        for (int t : *list)
            if (ofActive(t)) ph.SetTrackerSelected(t, true);
    SolverLogPrintf(c, "Selected %d made-Far, %d made-ZWT, and %d unsolved trackers.", counts[0], counts[1], counts[2]);
}

// The blocks that take part in solving and came out with no solved frame at all, by name.
std::string UnsolvedObjects(Cranker& c) {
    std::string names;
    for (int i = 0; i < c.problem.nobject(); ++i) {
        const CrankObj* o = Block(c, i);
        // The original flag is tested because ignore is a separate working copy. A block without
        // frames is passed over too, since it has nothing that could be solved.
        if (!o || o->original_ignore || o->nframe == 0 || o->anyCamValid != 0) continue;
        if (!names.empty()) names += ", ";
        names += o->name;
    }
    return names;
}

void Report(Cranker& c) {
    SolveStatistics(c.problem, c.options, c.report, c.phase);
    Status(c, "Done solving.");
    StrBuf elapsed;
    SolverLogPrintf(c, "Finished solving, %s.", c.report.runClock.ElapsedText(elapsed));
    for (int i = 0; i < c.problem.nobject(); ++i) {
        CrankObj* o = Block(c, i);
        // Goes by the mode the object had originally, so one whose working mode differs from it is
        // still judged by the original.
        if (!o || o->original_seed_mode == SolveMode::Disabled) continue;
        StrBuf frames;
        const int count = c.UnsolvedFrames(i, frames);
        const char* name = o->name.c_str();
        SolverLogPrintf(c, "%s: %.4lf hpix; ", name, c.phase->GetObjectAttr18(ObjIndex(o->object)));
        if (count != 0) SolverLogPrintf(c, "%s: *** %d UNSOLVED FRAMES: %s", name, count, frames.CStr());
    }
}

}  // namespace

// Checks the options and constraints, prepares the starting paths, runs the stages, writes back
// and runs the follow-up steps, then turns the stop word and the adjustment's result into a
// summary. An early exit before the stages leaves the scene's solution unwritten.
SolveSummary Cranker::Solve() {
    SolveSummary out;
    // Fills the shared summary and returns a copy. Problems already put into it are kept, and the
    // iterations and RMS are those in the report at the moment of the call.
    const auto ended = [&](SolveTermination kind, std::string message) {
        out.termination = kind;
        out.message = std::move(message);
        out.iterations = report.totalIterations;
        out.rms = report.adjustment.rms;
        return out;
    };
    if (!phase || !phase->scene) return ended(SolveTermination::StoppedByRun, "There is no scene to solve.");
    // The run reports to the scene's log whoever built the context.
    if (!report.app) report.app = phase->scene;
    report.runClock.Start();
    if (std::string error; !CheckOptions(&error)) return ended(SolveTermination::StoppedByRun, error);
    Status(*this, "Checking constraints");
    for (int i = 0; i < problem.nobject(); ++i) {
        CrankObj* o = Block(*this, i);
        if (!o) continue;
        // A tripod shot gives no depth, so its trackers are made far, along with those of the
        // other eye if there is one. This and the gap fillers come before the constraints are
        // validated, so the validation sees the trackers as they will be solved.
        if (Tripod(*o)) {
            MakeAllTrackersFar(problem, phase, i);
            if (Block(*this, o->otherEye)) MakeAllTrackersFar(problem, phase, o->otherEye);
            AddGapFillers(problem, options, report, i);
        }
        StrBuf message;
        // The first object with bad constraints ends the run. It is logged and added to the
        // problems here because the general setup checks have not run yet.
        if (!ValidateConstraints(problem, *phase, i, message)) {
            SolverLogPrintf(*this, "%s: %s", o->name.c_str(), message.CStr());
            out.problems.push_back(SetupProblem{i, message.CStr(), true, SetupProblem::Shown::Log});
            return ended(SolveTermination::StoppedByRun, o->name + ": " + message.CStr());
        }
    }
    out.problems = CheckSetup();
    if (!ReportSetupProblems(*this, out.problems)) {
        // The word the checks raised ends this run only; left up, it would stop the next one.
        ClearStop();
        std::string first;
        for (const SetupProblem& p : out.problems)
            if (p.fatal) {
                // A box's text names the object itself.
                first = p.shown == SetupProblem::Shown::Log ? problem.objects[size_t(p.object)]->name + ": " + p.text
                                                            : p.text;
                break;
            }
        return ended(SolveTermination::StoppedByRun, first);
    }

    // Camera paths are set up in a loop of their own, before any object in a camera gets its start
    // below, so the result does not depend on the order of the blocks.
    for (int i = 0; i < problem.nobject(); ++i) {
        CrankObj* o = Block(*this, i);
        if (!o || o->is_object != ObjKind::Camera) continue;
        if (o->seed_mode == SolveMode::Disabled)
            InitPathFromScene(i, 2);
        else if (o->UsesScenePath())
            InitPathFromScene(i, o->seed_mode == SolveMode::FromPath ? 1 : 2);
    }
    for (int i = 0; i < problem.nobject(); ++i) {
        CrankObj* o = Block(*this, i);
        // Only an unseeded moving object that takes its path from the scene is handled here, and
        // only when its camera does so too or is off. Other objects get no start from this loop.
        if (!o || o->is_object != ObjKind::ObjectInCamera || o->already_seeded || !o->UsesScenePath()) continue;
        const CrankObj* cam = o->lens ? o->lens->camObj : nullptr;
        if (cam && cam->UsesScenePathOrOff()) ChooseStart(i);
    }

    bool ordered = true;
    std::string unsolved;
    // Clears the flag when the linked objects form a loop, and the whole write-back below is then
    // skipped.
    SolveInStages(&ordered);
    // A loop among the linked objects solved nothing: nothing is written back, and the stop
    // word the loop raised makes the run a failure.
    if (ordered) {
        // A user's stop does not skip the write-back: what has been solved so far is still stored
        // and reported.
        if (control.stopWord && control.stopWord->load(std::memory_order_relaxed) == kUserStop)
            SolverLogPrintf(*this, "*** Solving has been stopped early per your request.");
        Status(*this, "Reloading scene with solution.");
        phase->OnSolveFinished(2);
        StoreSolution();

        if (options.StageEnabled(phasestage::kAutoplace) && !StopRequested())
            for (int i = 0; i < problem.nobject(); ++i) {
                CrankObj* o = Block(*this, i);
                // Skips ignored cameras, tripod shots and blocks whose stereo value is 2. The
                // coordinate system is set up for each remaining camera on its own.
                if (!o || o->is_object != ObjKind::Camera || o->ignore || Tripod(*o) || o->stereo == 2) continue;
                SolverLogPrintf(*this, "%s: auto-assigning a coordinate system.", o->name.c_str());
                AutoCoordState state = AutoCoordSetup(*phase);
                state.server = control.server;
                RunAutoCoordSystem(state, ObjIndex(o->object), nullptr, 0);
            }
        // The follow-up steps work on the stored solution, so they come after StoreSolution.
        // Several of them test the stop word themselves and return early, while the selection and
        // the report run after a stop as well.
        ZeroWeightedTrackers(*this);
        IndividualTrackers(*this);
        SolveLockedLights(phase, options, control, report);
        SolveFlexesStep(phase, options, control, report);
        Textures(*this);
        SelectAfterSolving(*this);
        Report(*this);
        // A caller trusting the result must not take a run that solved nothing of a camera or
        // object for a success; a few unsolved frames are only reported.
        unsolved = UnsolvedObjects(*this);
        if (!unsolved.empty()) SolverLogPrintf(*this, "*** Nothing was solved for %s.", unsolved.c_str());
    }

    RequestLogRefresh();
    report.progressBar = 100;
    if (report.app && report.app->solveDialog)
        if (Window* bar = report.app->solveDialog->Item(kSolverProgressBar)) bar->SendMessage(kProgressBarSetPos, 100);
    // Read before ClearStop wipes it, as the outcome below depends on it. The order of the tests
    // matters: a loop also raises the stop word and must be named first, then a user's stop, then
    // any other stop, and only a run without one is checked for unsolved objects.
    const int32_t stop = control.stopWord ? control.stopWord->load(std::memory_order_relaxed) : 0;
    ClearStop();
    if (!ordered) return ended(SolveTermination::StoppedByRun, "There's a loop in the Indirectly objects.");
    if (stop == kUserStop)
        return ended(SolveTermination::StoppedByUser, "Solving has been stopped early per your request.");
    // An adjustment that stopped the run says why; otherwise a start or a check did.
    if (stop != 0)
        return report.adjustment.Succeeded()
                   ? ended(SolveTermination::StoppedByRun, "The solve stopped before it finished.")
                   : ended(report.adjustment.termination, report.adjustment.message);
    // Reached only without a stop, so an object left unsolved because the run was cut short is
    // reported as a stop and not as a failure.
    if (!unsolved.empty()) return ended(SolveTermination::Failed, "Nothing was solved for " + unsolved + ".");
    return ended(report.adjustment.Succeeded() ? report.adjustment.termination : SolveTermination::Converged,
                 "Finished solving.");
}
