/*
 * Adds a batch of frames to the solved part of an object. AddFrames checks that enough trackers
 * are usable and that the object's freedoms are unchanged, finds the solved stretch and sweeps
 * outward from its ends; a survey lens instead takes the unsolved frames with the highest tracker
 * count. Within a sweep, each added frame becomes the starting pose for the next. The two sweeps
 * draw on one budget, and justAddedFrm collects the shot frame numbers.
 */
#include "solver/addframes.h"

#include <algorithm>
#include <vector>

#include "base/portablerand.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/addframe.h"
#include "solver/nailflags.h"

namespace {

int HoldState(const CrankObj& o, int f) { return o.at_hold.empty() || f < 0 ? 0 : o.at_hold[f]; }

bool HasHolds(const CrankObj& o) { return !o.at_hold.empty(); }

}  // namespace

int FrameTrackerMinimum(int pass, bool lowerRow) {
    static const int lower[3] = {4, 3, 2};
    static const int upper[3] = {8, 6, 4};
    const int p = std::clamp(pass, 0, 2);
    return lowerRow ? lower[p] : upper[p];
}

int UsableTrackers(const CrankObj& o, int frame, bool countFar) {
    int n = 0;
    for (const auto& t : o.trackers)
        if (t->valid && t->observations[frame].weight != 0.0f && (countFar || !t->isFar)) ++n;
    return n;
}

void FindSolvedRun(const CrankObj& o, int start, int& first, int& last, int& invert) {
    invert = 0;
    first = last = start;
    if (start < 0) return;
    while (last + 1 < o.nframe && o.camValid[last + 1]) ++last;
    while (first > 0 && o.camValid[first - 1]) --first;
    const bool after = last + 1 < o.nframe, before = first > 0;
    const bool diffAfter = after && HoldState(o, last + 1) != HoldState(o, last);
    const bool diffBefore = before && HoldState(o, first - 1) != HoldState(o, first);
    // An end at the edge of the shot has no say. With frames 10 to 20 of 50 solved in state 0,
    // frames 9 and 21 both in state 1 give 1; with 21 in state 0 the result is 0, since growth can
    // go on there without a hold change.
    invert = (after || before) && (!after || diffAfter) && (!before || diffBefore) ? 1 : 0;
}

int SweepFrames(SolveProblem& problem, WorkerScratch& workspace, const RunControl& control, int obj, int from, int dir,
                int pass, bool lensEstablished, int invert, int& budget) {
    CrankObj& o = *problem.objects[obj];
    // The sweep keeps to one state: that of the frame it starts from, or the opposite one when
    // invert is set, which lets it cross the hold change at the end of the stretch.
    int state = 0;
    if (o.tripod)
        state = 1;
    else if (HasHolds(o))
        state = HoldState(o, from < 0 ? 0 : from) ^ (invert ? 1 : 0);
    const int M = FrameTrackerMinimum(pass, state == 1);
    const CrankObj* host = o.lens ? o.lens->camObj : nullptr;
    int source = from, added = 0;
    // With from = -1 a forward sweep begins at frame 0 without a source, while a backward one ends
    // at once.
    for (int f = from + dir; f >= 0 && f < o.nframe && budget >= 1; f += dir) {
        if (o.camValid[f]) {
            source = f;
            continue;
        }
        if (HasHolds(o) && o.at_hold[f] != state) break;
        // The pose of an object in the world is combined with its camera's, so the sweep cannot
        // pass a frame where an active host is unsolved.
        if (o.is_object == ObjKind::ObjectInWorld && host && host->active && !host->camValid[f]) break;
        if (UsableTrackers(o, f, state == 1) >= M &&
            AddFrame(problem, workspace, control, obj, f, source, lensEstablished)) {
            o.justAddedFrm.push_back(o.lens->realFrame.empty() ? f : o.lens->realFrame[f]);
            --budget;
            ++added;
            source = f;
        } else if (pass == 0) {
            break;
        }
    }
    return added;
}

int FindReferenceFrame(const CrankObj& o, int frame, bool countFar) {
    int best = -1, bestCount = 0;
    double bestSum = 1e10;
    const double aspect = o.lens ? o.lens->aspect : 1.0;
    for (int f = 0; f < o.nframe; ++f) {
        if (!o.camValid[f]) continue;
        int count = 0;
        double sum = 0.0;
        for (const auto& t : o.trackers) {
            if (!t->valid || (t->isFar && !countFar)) continue;
            const TrackerSample& a = t->observations[f];
            const TrackerSample& b = t->observations[frame];
            if (a.weight == 0.0f || b.weight == 0.0f) continue;
            const double dx = (double(a.x) - b.x) * aspect, dy = double(a.y) - b.y;
            ++count;
            sum += dx * dx + dy * dy;
        }
        // Plain sums can be compared because the counts are equal. As bestCount starts at 0, a
        // solved frame that shares no tracker can still be returned.
        if (count > bestCount || (count == bestCount && sum < bestSum)) {
            best = f;
            bestCount = count;
            bestSum = sum;
        }
    }
    return best;
}

int AddBestConnectedFrames(SolveProblem& problem, WorkerScratch& workspace, const RunControl& control, int obj,
                           int pass, bool lensEstablished) {
    CrankObj& o = *problem.objects[obj];
    const int M = FrameTrackerMinimum(pass, o.tripod != 0);
    std::vector<int> kept;
    int most = 0;
    for (int f = 0; f < o.nframe; ++f) {
        if (o.camValid[f]) continue;
        const int n = UsableTrackers(o, f, o.tripod != 0);
        // Counts of 9, 12, 12 and 10 with a minimum of 8 keep just the two 12s; the first, once
        // added, can be the reference for the second.
        if (n < M || n < most) continue;
        if (n > most) kept.clear();
        most = n;
        kept.push_back(f);
    }
    int added = 0;
    for (int f : kept) {
        const int source = FindReferenceFrame(o, f, o.tripod != 0);
        if (AddFrame(problem, workspace, control, obj, f, source, lensEstablished)) {
            o.justAddedFrm.push_back(o.lens->realFrame.empty() ? f : o.lens->realFrame[f]);
            ++added;
        }
    }
    return added;
}

int AddFrames(SolveProblem& problem, WorkerScratch& workspace, const RunControl& control, int obj, int pass,
              bool lensEstablished, int budget) {
    CrankObj& o = *problem.objects[obj];
    o.justAddedFrm.reserve(1000);
    o.justAddedFrm.clear();
    if (o.lens->isSurvey) return AddBestConnectedFrames(problem, workspace, control, obj, pass, lensEstablished);
    const bool lower = o.tripod || HasHolds(o);
    const int M = FrameTrackerMinimum(pass, lower);
    int usable = 0;
    for (const auto& t : o.trackers)
        if (t->valid && (lower || !t->isFar)) ++usable;
    if (o.np() < M || usable < M) return 0;
    // Frames come in only while the solved part leaves the whole object's freedoms open.
    if (o.nail_effective != NailFlagsWith(problem, SolverRand(), obj, -2, -1, nullptr)) return 0;
    int start = -1;
    for (int f = 0; f < o.nframe && start < 0; ++f)
        if (o.camValid[f] && o.lens->lensValid[f]) start = f;
    int first, last, invert;
    FindSolvedRun(o, start, first, last, invert);
    // A nonzero use_seedf works once: its size can raise the budget, and a negative sign limits
    // growth to the backward direction. With a budget of 10, -40 allows 40 frames before first and
    // none after last.
    if (o.use_seedf > 0) {
        budget = std::max(budget, o.use_seedf);
        o.use_seedf = 0;
    } else if (o.use_seedf < 0) {
        budget = std::max(budget, -o.use_seedf);
        o.use_seedf = 0;
        return SweepFrames(problem, workspace, control, obj, first, -1, pass, lensEstablished, invert, budget);
    }
    const int forward = SweepFrames(problem, workspace, control, obj, last, +1, pass, lensEstablished, invert, budget);
    // The forward sweep has already lowered the budget: 10 with 7 added leaves 3. If it added
    // frames, invert is dropped, so at most one end crosses a hold change in a call.
    const int backward = SweepFrames(problem, workspace, control, obj, first, -1, pass, lensEstablished,
                                     forward == 0 ? invert : 0, budget);
    return forward + backward;
}
