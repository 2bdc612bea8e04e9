/*
 * Grows a camera and object solution in rounds, adjusting after each batch so that the next batch
 * starts from an adjusted result. IncrementalSolve drives the rounds over the problem held by the
 * Cranker: frames, then trackers, links and constraints, and at the end a few refining
 * adjustments. Adjustments runs every bundle adjustment, adds up the iterations and supplies the
 * summary returned on success, failure or a stop request. The remaining helpers shake newly
 * extended paths, pass positions across links, and turn frame numbers into the short list written
 * to the log.
 */
#include "solver/incremental.h"

#include <algorithm>
#include <cstdlib>

#include "base/strbuf.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/addframes.h"
#include "solver/addtrackers.h"
#include "solver/bundleadjust.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "solver/jitter.h"
#include "solver/temporaries.h"

namespace {

// The three low bits of consMask. The test against it needs all of them set, so a mask of 5 does
// not count as fully constrained.
constexpr int kAllAxes = 7;

// The object's perturbation amount named by its scene object attribute.
double JiggleAmount(const Cranker& c, const CrankObj& o, int attr) {
    const ObjectSolveOptions& s = c.options.Object(o.object);
    switch (attr) {
    case objectattr::kRefineJiggle: return s.refineJiggle;
    case objectattr::kTripodFuzz: return s.tripodFuzz;
    case objectattr::kFirstPathJiggle: return s.firstPathJiggle;
    case objectattr::kRestPathJiggle: return s.restPathJiggle;
    case objectattr::kPointPathJiggle: return s.pointPathJiggle;
    // Any other attribute gives 0, which NoteReestablishing takes as "do not shake".
    default: return 0.0;
    }
}

int FrameNumberOffset(const Cranker& c, const CrankObj& o) {
    return o.lens ? c.options.Object(o.object).lensFrameNumberOffset : 0;
}

// A tripod turns; anything else moves.
void JitterPath(const Cranker& c, CrankObj& o, double x) {
    if (o.tripod)
        JitterCameraRotations(c.problem, o, x);
    else
        JitterCameraPositions(c.problem, o, x);
}

// The pointer is tested first, so an empty slot in the object table is passed over like an ignored
// object.
bool Live(const std::unique_ptr<CrankObj>& o) { return o && !o->ignore; }

// Step 1: a refined object whose earlier solution is complete enough is shaken once before its
// first adjustment; an object seeded from points at one frame is adjusted as it stands.
bool NoteReestablishing(Cranker& c) {
    bool noted = false;
    for (auto& op : c.problem.objects) {
        if (!Live(op)) continue;
        CrankObj& o = *op;
        if (!o.did_prerefine && (o.seed_mode == SolveMode::Refine || o.seed_mode == SolveMode::RefineTripod)) {
            int V = 0, C = 0, F = 0;
            for (const auto& t : o.trackers)
                if (t->valid) {
                    ++V;
                    if ((t->consMask & kAllAxes) == kAllAxes) ++C;
                }
            for (int f = 0; f < o.nframe; ++f) F += o.camValid[f] != 0;
            const int N = o.tripod ? 2 : 4;
            // Fewer than N fully constrained trackers call for two solved frames, otherwise one
            // will do; either way N valid trackers are needed. For a non-tripod N is 4: five valid
            // trackers with three fully constrained need two frames, and with four fully
            // constrained a single frame is enough.
            if ((C < N ? F >= 2 : F >= 1) && V >= N) {
                const double x = JiggleAmount(c, o, objectattr::kRefineJiggle);
                if (x != 0.0) {
                    JitterPath(c, o, x);
                    JitterTrackers(o, x);
                }
                // Set even when the amount is 0 and nothing was shaken: the object still asks for
                // the adjustment, and the flag keeps a later call from preparing it again.
                o.did_prerefine = 1;
                noted = true;
            }
        }
        if (o.seed_mode == SolveMode::FromSeedPoints && o.nframe == 1) {
            int V = 0;
            for (const auto& t : o.trackers) V += t->valid != 0;
            if (V >= 4) noted = true;
        }
    }
    return noted;
}

// Each dominant eye's pair is scaled to its known inter-ocular distance: camera pairs first,
// then pairs of moving objects, which follow their cameras.
void MatchStereoScalesAfterFrames(Cranker& c) {
    for (int i = 0; i < c.problem.nobject(); ++i)
        if (Live(c.problem.objects[i]) && c.problem.objects[i]->stereo == 1 &&
            c.problem.objects[i]->is_object == ObjKind::Camera)
            c.MatchStereoScale(i);
    for (int i = 0; i < c.problem.nobject(); ++i)
        if (Live(c.problem.objects[i]) && c.problem.objects[i]->stereo == 1 &&
            c.problem.objects[i]->is_object != ObjKind::Camera)
            c.MatchStereoObjectScale(i);
}

// The adjustments of one incremental solve: their iterations and the latest outcome.
struct Adjustments {
    int iterations = 0;
    SolveSummary last;

    bool Run(Cranker& c) {
        last = BundleAdjust(c);
        // Added before success is tested, so a failed adjustment's iterations count too. Runs of
        // 12 and 7 iterations give an outcome of 19.
        iterations += last.iterations;
        return last.Succeeded();
    }
    // The solve's outcome: the latest adjustment's, over all of their iterations.
    SolveSummary Outcome() const {
        SolveSummary out = last;
        out.iterations = iterations;
        return out;
    }
    // The solve found the stop word up.
    SolveSummary Stopped(const Cranker& c) const {
        SolveSummary out = Outcome();
        // Without a stop word the value 0 is passed on. The termination chosen here also decides
        // the message below.
        out.termination = StopTermination(c.control.stopWord ? c.control.stopWord->load(std::memory_order_relaxed) : 0);
        out.message = out.termination == SolveTermination::StoppedByUser ? "Stopped at the user's request."
                                                                         : "Stopped by the solve.";
        return out;
    }
};

}  // namespace

// Makes a tracker valid by copying the position of the valid tracker it links to on another
// object, and returns how many were made valid. With constraints disabled, only objects seeded
// indirectly take part. Objects are walked in index order, so chains may need several calls: if
// object 0 links to object 1, which links to a valid tracker on object 2, the first call fills
// object 1 and the next fills object 0.
int ActivateLinks(SolveProblem& problem) {
    int total = 0;
    for (int i = 0; i < problem.nobject(); ++i) {
        if (!Live(problem.objects[i])) continue;
        CrankObj& o = *problem.objects[i];
        if (!problem.enable_constraints && o.seed_mode != SolveMode::Indirectly) continue;
        for (auto& tp : o.trackers) {
            TrackerEntry& t = *tp;
            if (t.valid || t.link_o < 0 || t.link_o == i || !t.link || !t.link->valid) continue;
            t.pos = t.link->pos;
            t.valid = 1;
            ++total;
        }
    }
    return total;
}

SolveSummary IncrementalSolve(Cranker& c) {
    Adjustments adjust;
    const bool reestablish = NoteReestablishing(c);
    if (const int n = ActivateConstraints(c.problem, 1)) SolverLogPrintf(c, "Activated %d constraints", n);
    c.adjustClock.Start();
    if (reestablish) {
        SolverLogPrintf(c, "Re-establishing previous solution");
        if (!adjust.Run(c)) return adjust.Outcome();
        if (c.StopRequested()) return adjust.Stopped(c);
    }
    for (int i = 0; i < c.problem.nobject(); ++i)
        if (Live(c.problem.objects[i])) c.problem.objects[i]->nail_effective = c.NailFlags(i, -1, -1, nullptr);

    // Counts consecutive rounds that added nothing, and is handed to AddFrames and AddTrackers.
    // Empty rounds at 0, 1 and 2 end the loop; an addition at 2 sends it back to 0, so all three
    // must come up empty again.
    int pass = 0;
    for (;;) {
        int added = 0;
        // Frames.
        int frames = 0;
        for (int i = 0; i < c.problem.nobject(); ++i) {
            if (!Live(c.problem.objects[i])) continue;
            CrankObj& o = *c.problem.objects[i];
            // Read before AddFrames, so the shake chosen below depends on how far the path had got
            // before this batch: 0 or 1 selects the starting amount, 2 or more the amount for the
            // rest.
            const int E = o.anyCamValid;
            const int n = AddFrames(c.problem, c.workspace, c.control, i, pass, o.lens->anyLensValid != 0,
                                    c.options.Object(o.object).maxFramesPerPass);
            if (n <= 0) continue;
            if (o.tripod)
                JitterCameraRotations(
                    c.problem, o, JiggleAmount(c, o, E < 2 ? objectattr::kTripodFuzz : objectattr::kRestPathJiggle));
            else
                JitterCameraPositions(
                    c.problem, o,
                    JiggleAmount(c, o, E <= 1 ? objectattr::kFirstPathJiggle : objectattr::kRestPathJiggle));
            if (o.lens->lens_mode == LensMode::Fixed || o.lens->lens_mode == LensMode::Guess) o.lens->AverageFocal();
            frames += n;
        }
        if (c.StopRequested()) return adjust.Stopped(c);
        if (frames > 0) {
            // Scales are matched after every object has had its frames added and shaken, and
            // before the one adjustment that covers them all.
            MatchStereoScalesAfterFrames(c);
            std::string list;
            for (auto& op : c.problem.objects)
                if (Live(op) && !op->justAddedFrm.empty())
                    AppendFrameList(list, op->name, op->justAddedFrm, op->lens->decimate, FrameNumberOffset(c, *op));
            CapFrameList(list);
            SolverLogPrintf(c, "Adding %d frames: %s", frames, list.c_str());
            if (!adjust.Run(c)) return adjust.Outcome();
            added += frames;
        }
        if (c.StopRequested()) return adjust.Stopped(c);
        // A glitch allowed at the start is over once the solution grows.
        for (auto& op : c.problem.objects)
            if (op && op->glitch_mode == 1 && op->seed_mode == SolveMode::Automatic) {
                ClearTemporaries(*op);
                // Clearing the mode keeps later rounds from removing temporaries again for this
                // object.
                op->glitch_mode = 0;
            }
        for (int i = 0; i < c.problem.nobject(); ++i)
            if (Live(c.problem.objects[i]) && c.problem.objects[i]->is_object != ObjKind::ObjectInWorld)
                c.ChooseWorldScale(i);
        // Trackers, walked again from the first object while a per-pass budget cuts a walk short.
        for (bool budgetHit = true; budgetHit;) {
            budgetHit = false;
            int trackers = 0;
            for (int i = 0; i < c.problem.nobject() && !budgetHit; ++i) {
                if (!c.problem.objects[i]) continue;
                CrankObj& o = *c.problem.objects[i];
                // The sign carries the budget: -20 means 20 trackers were added and the walk was
                // cut short. The object loop then ends, those 20 are adjusted, and the walk
                // restarts at object 0, so later objects wait until earlier ones finish within
                // their budget.
                const int t = AddTrackers(c.problem, i, pass, c.options.Object(o.object).maxPointsPerPass);
                if (t == 0) continue;
                JitterPath(c, o, JiggleAmount(c, o, objectattr::kPointPathJiggle));
                trackers += std::abs(t);
                budgetHit = t < 0;
            }
            if (c.StopRequested()) return adjust.Stopped(c);
            if (trackers > 0) {
                SolverLogPrintf(c, "Adding %d trackers", trackers);
                if (!adjust.Run(c)) return adjust.Outcome();
                if (c.StopRequested()) return adjust.Stopped(c);
            }
            added += trackers;
        }
        // Links come after trackers because a link can only be followed once its target is valid;
        // trackers added in this round can therefore serve as targets at once.
        if (const int n = ActivateLinks(c.problem)) {
            SolverLogPrintf(c, "Activated %d links", n);
            if (c.StopRequested()) return adjust.Stopped(c);
            if (!adjust.Run(c)) return adjust.Outcome();
            if (c.StopRequested()) return adjust.Stopped(c);
            added += n;
        }
        if (const int n = ActivateConstraints(c.problem, 0)) {
            SolverLogPrintf(c, "Activated %d constraints", n);
            if (c.StopRequested()) return adjust.Stopped(c);
            if (!adjust.Run(c)) return adjust.Outcome();
            if (c.StopRequested()) return adjust.Stopped(c);
            added += n;
        }
        // Thresholds loosen only when nothing at all could be added.
        if (added > 0)
            pass = 0;
        else if (++pass > 2)
            break;
    }

    SolverLogPrintf(c, "Final refine passes:");
    int runs = 0;
    while (runs < 3) {
        if (c.StopRequested()) return adjust.Stopped(c);
        // Taken before the run to see whether it accepted anything. If the total goes 40, 46, 46,
        // the second run changes nothing and the loop ends with two passes logged; three is the
        // limit.
        const int before = c.report.totalAccepted;
        ++runs;
        if (!adjust.Run(c)) return adjust.Outcome();
        if (c.report.totalAccepted == before) break;
    }
    SolverLogPrintf(c, "Completed %d refine passes", runs);
    for (DMatrix& m : c.workspace.poseWork) {
        // Each matrix is released and then set up empty again, so the vector keeps its length and
        // its entries stay initialized.
        m.Free();
        m.InitEmpty();
    }
    return adjust.Outcome();
}

// Writes sorted frames as runs whose neighbours differ by exactly step, adding offset only to the
// printed numbers. Frames 0, 2, 4, 10 with step 2 and offset 1 give " 1-5, 11". The caller's
// vector is left sorted. A repeated frame breaks a run, since its difference is 0, and an empty
// vector writes nothing.
void FormatFrameRanges(std::vector<int>& frames, int step, int offset, StrBuf& text) {
    std::sort(frames.begin(), frames.end());
    const size_t n = frames.size();
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j + 1 < n && frames[j + 1] == frames[j] + step) ++j;
        const char* sep = i == 0 ? " " : ", ";
        if (j == i)
            text.AppendFormat("%s%d", sep, frames[i] + offset);
        else
            text.AppendFormat("%s%d-%d", sep, frames[i] + offset, frames[j] + offset);
        i = j + 1;
    }
}

// Adds one object's entry, with a comma only between entries: " Cam 1-5, 11" followed by an object
// Obj with frame 3 becomes " Cam 1-5, 11, Obj 3". An object without frames leaves the list
// untouched, comma included.
void AppendFrameList(std::string& list, const std::string& name, std::vector<int>& frames, int step, int offset) {
    if (frames.empty()) return;
    if (!list.empty()) list += ",";
    StrBuf runs;
    FormatFrameRanges(frames, step, offset, runs);
    list += " ";
    list += name;
    list += runs.CStr();
}

// Keeps the first 256 characters and adds three dots, so a capped list has 259 and may end in the
// middle of a number. A list of exactly 256 is left whole.
void CapFrameList(std::string& list) {
    if (list.size() <= 256) return;
    list.resize(256);
    list += "...";
}
