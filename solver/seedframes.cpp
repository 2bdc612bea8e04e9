/*
 * Picks the two frames a solve starts from, preferring a pair whose shared trackers moved in a way
 * one simple image motion cannot explain. ChooseSeedFrames keeps the ends that are not automatic
 * and has ScanSeedFrame walk away from a frame, scoring candidates with PerspectiveMeasure until
 * one exceeds StartThreshold. If both ends are automatic and no pair turns up, FallbackSeedFrames
 * settles for enough shared trackers, except on a tripod. Frames are handled as indices and go
 * through realFrame before being stored in the phase.
 */
#include "solver/seedframes.h"

#include <algorithm>
#include <cmath>

#include "base/portablerand.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/config.h"
#include "solver/nailflags.h"
#include "solver/solver360.h"

namespace {

constexpr int kNailsNothing = 7;

bool Held(const uint8_t* mask, int f) { return mask && mask[f] != 0; }

// Null for a tripod, so held frames restrict only other objects; Held reads null as nothing held.
const uint8_t* HoldMask(const CrankObj& o) { return !o.tripod && !o.at_hold.empty() ? o.at_hold.data() : nullptr; }

int ClampStart(int i, int n) { return i < 0 || i >= n ? 0 : i; }
int ClampEnd(int i, int n) { return i < 0 || i >= n ? n - 1 : i; }

}  // namespace

// The caller divides n by this for its stride: 999 frames give 83, 1000 give 41. Zero frames must
// be ruled out first.
int SeedDivisions(int n) { return n >= 1000 ? 24 : (n >= 12 ? 12 : n); }

int CountCommonTrackers(const CrankObj& o, int a, int b) {
    int n = 0;
    for (const auto& t : o.trackers)
        if (t->observations[a].weight != 0.0f && t->observations[b].weight != 0.0f) ++n;
    return n;
}

// The VR test comes first, as in PerspectiveMeasure, because that branch scores pairs by a
// different measure.
double StartThreshold(const SolveProblem& problem, const SolveOptions& options, int obj) {
    const CrankObj& o = *problem.objects[obj];
    const ObjectSolveOptions& s = options.Object(obj);
    return o.lens->isVR ? s.startThreshold360 : (o.tripod ? s.startThresholdTripod : s.startThreshold);
}

// Without a VR lens, fits frame b's positions as an affine map of frame a's, so pure shift,
// scaling or shear scores near zero. Negative means no measure: 3 shared trackers give 6 equations
// for 6 unknowns and return -4.
double PerspectiveMeasure(SolveProblem& problem, int obj, int a, int b, SeedScratch& s, int& count) {
    CrankObj& o = *problem.objects[obj];
    if (o.lens->isVR) return RotationFitError360(problem, obj, a, b, count);
    count = CountCommonTrackers(o, a, b);
    const int r = 2 * count;
    if (r <= 6) return -(count + 1);
    const double sy = 1.0 / o.lens->aspect;
    s.A.Reshape(r, 6);
    s.b.Reshape(r, 1);
    s.x.Reshape(6, 1);
    s.A.Zero();
    int row = 0;
    for (const auto& t : o.trackers) {
        const TrackerSample &pa = t->observations[a], &pb = t->observations[b];
        if (pa.weight == 0.0f || pb.weight == 0.0f) continue;
        double* r0 = s.A.ElemPtr(row, 0);
        r0[0] = pa.x;
        r0[1] = pa.y;
        r0[2] = 1.0;
        *s.b.ElemPtr(row, 0) = pb.x;
        double* r1 = s.A.ElemPtr(row + 1, 0);
        // Scaling both sides keeps the map's coefficients and weights vertical errors by 1 /
        // aspect.
        r1[3] = sy * pa.x;
        r1[4] = sy * pa.y;
        r1[5] = sy;
        *s.b.ElemPtr(row + 1, 0) = sy * pb.y;
        row += 2;
    }
    if (s.A.SolveSVD(s.x, s.b, -1e-6) != 0) return -5.0;
    double sum = 0.0;
    for (int i = 0; i < r; ++i) {
        const double* ai = s.A.ElemPtr(i, 0);
        double fit = 0.0;
        for (int k = 0; k < 6; ++k) fit += ai[k] * *s.x.ElemPtr(k, 0);
        const double e = *s.b.ElemPtr(i, 0) - fit;
        sum += e * e;
    }
    // The fit uses up 6 of the r equations, and the 2 turns a per-coordinate variance into a
    // per-point one. Five trackers give sqrt(sum / 2).
    return std::sqrt(2.0 * sum / (r - 6));
}

// Stops at the first frame over the threshold, not the highest-scoring one. On failure found is
// untouched and count is 0.
bool ScanSeedFrame(SolveProblem& problem, const RunControl& control, int obj, int step, int shotCode, double threshold,
                   const uint8_t* holdMask, SeedScratch& s, int from, int& found, int& count) {
    CrankObj& o = *problem.objects[obj];
    int best = -1, lastCount = 0;
    double mBest = 0.0;
    bool spanKnown = false;
    int lo = from, hi = from;
    for (int e = from + step; e >= 0 && e < o.nframe && !control.StopRequested(); e += step) {
        if (spanKnown && (step > 0 ? e > hi : e < lo)) break;
        if (Held(holdMask, e)) continue;
        if (shotCode != kNailsNothing && NailFlagsWith(problem, SolverRand(), obj, from, e, nullptr) != shotCode)
            continue;
        int n = 0;
        const double m = PerspectiveMeasure(problem, obj, from, e, s, n);
        lastCount = n;
        if (n == 0 && !spanKnown) {
            // Nothing in common: the scan ends where the start frame's trackers end.
            spanKnown = true;
            o.TrackedSpan(from, hi, lo);
            if (step > 0 ? e > hi : e < lo) break;
        }
        if (m < 0.0) continue;
        if (m > threshold) {
            found = e;
            count = n;
            return true;
        }
        if (m > mBest) best = e;
        mBest = std::max(mBest, m);
        // Catches a measure of exactly 0, which cannot beat mBest's initial 0, so a motionless
        // tripod shot still gets a candidate.
        if (best < 0 && n >= 2) best = e;
    }
    // A tripod accepts its best frame below the threshold; other objects fail here and leave the
    // caller to look elsewhere.
    if (o.tripod && best >= 0) {
        found = best;
        count = lastCount;
        return true;
    }
    count = 0;
    return false;
}

bool FallbackSeedFrames(SolveProblem& problem, const SolveOptions& options, Phase& phase, SolveReport& report, int obj,
                        int& start, int& end) {
    CrankObj& o = *problem.objects[obj];
    const uint32_t sec = FourCCFromText("afsl");
    const int mndf = ConfigGetInt(sec, FourCCFromText("mndf"));
    const int mnct = ConfigGetInt(sec, FourCCFromText("mnct"));
    const double mntf = ConfigGetDouble(sec, FourCCFromText("mntf"));
    const int mxfm = ConfigGetInt(sec, FourCCFromText("mxfm"));
    const uint8_t* hold = HoldMask(o);
    int s = 0, e = mndf;
    if (hold)
        while (e < o.nframe && (Held(hold, s) || Held(hold, e))) ++s, ++e;
    if (e >= o.nframe || e < 0) return false;
    const int common = CountCommonTrackers(o, s, e);
    // The larger of a fixed count and a share of the pair's trackers: with mnct 8 and mntf 0.5, 20
    // shared need 10.
    const int need = std::max(mnct, int(std::nearbyint(common * mntf)));
    if (common < need) return false;
    // Moves the end outward while enough trackers are still shared with s. g stops on the first
    // frame that fails, so end is g - 1, or e itself when nothing could be added.
    int g = e + 1;
    while (g < o.nframe && g < mxfm && !Held(hold, g) && CountCommonTrackers(o, s, g) >= need) ++g;
    start = s;
    end = g - 1;
    phase.SetSeedStartFrame(obj, o.lens->realFrame[start]);
    phase.SetSeedEndFrame(obj, o.lens->realFrame[end]);
    const char* name = o.name.c_str();
    SolverLogPrintf(report, "%s: Little perspective in shot but proceeding anyway. See FAQs", name);
    SolverLogPrintf(report, "%s: Consider setting start/end frames directly.", name);
    if (options.want_constraints) SolverLogPrintf(report, "%s: Or, turn off Constrain and solve that way first.", name);
    return true;
}

bool ChooseSeedFrames(SolveProblem& problem, const RunControl& control, const SolveOptions& options, Phase& ph,
                      SolveReport& report, int obj, int& start, int& end) {
    CrankObj& o = *problem.objects[obj];
    const bool startAuto = options.Object(obj).startAuto, endAuto = options.Object(obj).endAuto;
    const int n = o.nframe;
    start = ClampStart(o.lens->FrameIndex(options.Object(obj).seedStartFrame), n);
    end = ClampEnd(o.lens->FrameIndex(options.Object(obj).seedEndFrame), n);
    if (!startAuto && !endAuto) return true;
    if (n < 1) return false;
    const uint8_t* hold = HoldMask(o);
    const int shotCode = NailFlagsWith(problem, SolverRand(), obj, -1, -1, nullptr);
    const double threshold = StartThreshold(problem, options, obj);
    SeedScratch s;
    int found = -1, count = 0;
    if (!startAuto) {
        if (!ScanSeedFrame(problem, control, obj, +1, shotCode, threshold, hold, s, start, found, count)) return false;
        end = found;
        ph.SetSeedEndFrame(obj, o.lens->realFrame[end]);
        return true;
    }
    if (!endAuto) {
        if (!ScanSeedFrame(problem, control, obj, -1, shotCode, threshold, hold, s, end, found, count)) return false;
        start = found;
        ph.SetSeedStartFrame(obj, o.lens->realFrame[start]);
        return true;
    }
    if (n < 2) return false;
    // Starts lie one stride apart and each later pass shifts them by 3: 240 frames give stride 20,
    // so 0, 20, ... 220, then 3, 23, ... A pass that finds a pair ends the search.
    const int stride = n / SeedDivisions(n);
    for (int phase = 0; phase < stride; phase += 3) {
        int bestCount = 0, bestS = -1, bestE = -1;
        for (int s0 = phase; s0 < n; s0 += stride) {
            int st = s0;
            if (hold && Held(hold, st)) {
                // A held start slides back to the nearest free frame, at most one stride, and is
                // dropped if there is none.
                const int floor = std::max(s0 - stride, 0);
                while (st >= floor && Held(hold, st)) --st;
                if (st < floor) continue;
            }
            if (ScanSeedFrame(problem, control, obj, +1, shotCode, threshold, hold, s, st, found, count) &&
                count > bestCount) {
                bestCount = count;
                bestS = st;
                bestE = found;
            }
        }
        if (bestS >= 0) {
            start = bestS;
            end = bestE;
            ph.SetSeedStartFrame(obj, o.lens->realFrame[start]);
            ph.SetSeedEndFrame(obj, o.lens->realFrame[end]);
            return true;
        }
    }
    // Tripod scans already accept frames below the threshold, so the looser fallback is kept for
    // other objects.
    if (o.tripod) return false;
    return FallbackSeedFrames(problem, options, ph, report, obj, start, end);
}
