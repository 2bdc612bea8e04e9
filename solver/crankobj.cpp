/*
 * Builds the solver's block for one camera or moving object from the scene, then keeps its locked
 * poses in line. The constructor reads identity and solve mode, gathers and sorts the trackers,
 * and sets up path, distance and freeze locks before it cuts hold stretches and counts the live
 * observations. Per-frame arrays are indexed by solver frame, and lens->realFrame turns such an
 * index into the shot frame that scene queries take. Lock arrays stay empty when the lock is not
 * used, which later code tests instead of a flag. ApplyPathLocks and ZeroRoll write into the
 * solved poses Pc and Rc of valid frames.
 */
#include <algorithm>
#include <cmath>

#include "base/strbuf.h"
#include "scene/objecttypes.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "solver/lockweight.h"

namespace {

constexpr int kSeedPathMode = 1;

// Bits 0 to 2 lock x, y, z and bits 3 to 5 tilt, pan, roll, so channel c is bit 1 << c.
constexpr int kLockPosition = 0x07;
constexpr int kLockRotation = 0x38;
constexpr int kLockRoll = 0x20;
constexpr int kLockDistance = 0x80;
constexpr int kLockHold = 0x100;
constexpr int kLockFreeze = 0x200;
// Summary masks: bits set somewhere (low 12) and not everywhere (high 12).
constexpr int kTripodSummaryMask = 0x38038;
// The six channel bits in both halves, 0x3F and 0x3F << 12; the tripod mask keeps just the
// rotation bits, 0x38 and 0x38 << 12.
constexpr int kSummaryMask = 0x3F03F;

bool Ignored(SolveMode mode) {
    return mode == SolveMode::Disabled || mode == SolveMode::IndividualMocap || mode == SolveMode::VorlTrack;
}

}  // namespace

CrankObj::CrankObj(Phase& phase, int obj, int camno_, CrankLens* lens_, SolveProblem& problem,
                   const SolveOptions& options, SolveReport& report)
    : object(obj), domo(obj), camno(camno_), lens(lens_) {
    const ObjIndex oi(obj);
    StrBuf s;
    phase.GetObjectName(oi, s);
    name = s.CStr();
    const bool camera = phase.IsCamera(oi);
    is_object = camera ? ObjKind::Camera : ObjKind::ObjectInCamera;
    // Objects on this lens look up camObj when they set up locks; one built before its camera
    // finds null and keeps the ObjectInCamera kind and its own scale.
    if (camera && lens) lens->camObj = this;
    ObjIndex partner;
    otherEye = phase.GetStereoPartner(partner, oi).row;
    // A moving object with a stereo partner takes its path, distance, freeze and hold locks from
    // the object found here; otherwise domo stays the object itself.
    if (!camera && phase.HasStereoPartner(oi)) {
        ObjIndex d;
        domo = phase.GetStereoOther(d, oi).row;
    }
    if (otherEye >= 0 && lens) {
        const int role = phase.GetStereoRole(lens->shot);
        if (role == 1 || role == 2) stereo = role;
    }
    wld_scale = original_wld_scale = phase.GetWorldSize(oi);
    weight = phase.GetSolveWeight(oi);
    seed_mode = original_seed_mode = phase.GetSolveMode(oi);
    ignore = original_ignore = Ignored(seed_mode) ? 1 : 0;
    tripod = seed_mode == SolveMode::Tripod || seed_mode == SolveMode::RefineTripod ? 1 : 0;
    no_far_convert = phase.GetFarConversion(oi);
    QuaI& scene = *phase.scene;
    isIndependent = scene.GetI(tables::kObjects, obj, objectattr::kIndependent);
    glitch_mode = scene.GetI(tables::kObjects, obj, objectattr::kGlitchMode);
    if (glitch_mode == 1 && (seed_mode == SolveMode::Refine || seed_mode == SolveMode::RefineTripod)) glitch_mode = 0;

    transit = phase.GetTransition(oi);
    // Without a lens there are zero frames, and the setup methods return at zero frames before
    // they touch lens.
    SetFrameCount(lens ? lens->nframe : 0);
    for (DMat33& r : Rc) r.Zero();
    saveRc = Rc;
    if (nframe > 0) phase.GetSeedXformAt(oi, lens->realFrame[0], startPose, nullptr);

    if (!ignore) {
        const int count = phase.ObjectTrackerCount(oi);
        trackers.reserve(count);
        for (int k = 0; k < count; ++k) {
            int t = -1;
            phase.ObjectTracker(t, oi, k);
            if (t < 0 || phase.IsZwt(t)) continue;
            trackers.push_back(std::make_unique<TrackerEntry>(phase, *this, t, nframe, problem, options));
        }
        active = 1;
        // The sort is stable, so entries that compare equal keep scene order. Tracker positions
        // refer to this sorted order.
        std::stable_sort(trackers.begin(), trackers.end(),
                         [](const auto& a, const auto& b) { return CompareTrackerEntries(*a, *b) < 0; });
    }

    SetupPathLocks(phase);
    SetupDistanceLock(phase);
    SetupFreeze(phase);
    if (active && phase.GetSceneAttr115() && phase.GetCnsWeightScale() > 0.0) CreateTraces(*this, phase);

    // Each unbroken stretch of hold frames becomes one HoldTrace over [f0, k). Flags 0 1 1 0 1
    // give stretches [1, 3) and [4, 5), with holdIdx -1 0 0 -1 1; the index is written before the
    // stretch is pushed.
    if (!tripod && nframe > 0 && (phase.GetPathLockSummary(ObjIndex(domo)) & kLockHold)) {
        at_hold.assign(nframe, 0);
        for (int k = 0; k < nframe; ++k)
            at_hold[k] = (phase.GetPathLockFlags(ObjIndex(domo), lens->realFrame[k]) & kLockHold) ? 1 : 0;
        holdIdx.assign(nframe, -1);
        for (int k = 0; k < nframe;) {
            if (!at_hold[k]) {
                ++k;
                continue;
            }
            const int f0 = k;
            while (k < nframe && at_hold[k]) holdIdx[k++] = nhold();
            holds.push_back(std::make_unique<HoldTrace>(this, f0, k));
        }
        for (auto& h : holds) h->RampTrackerWeights();
    }

    // Counted after the ramps, since these lower live_cnt: an object whose observations all fall
    // inside holds ends up disabled too.
    total_live_cnt = 0;
    for (auto& t : trackers) total_live_cnt += t->live_cnt;
    if (total_live_cnt == 0 && !ignore) {
        if (lens)
            SolverLogPrintf(report, "%s: *** No usable trackers, please fix or set its solving mode to Disabled",
                            name.c_str());
        ignore = original_ignore = 1;
        seed_mode = original_seed_mode = SolveMode::Disabled;
    }
}

// anyCamValid is the number of valid frames; it moves only when the flag really changes, so
// repeated calls do not skew it.
void CrankObj::SetCamValid(int frame, int flag) {
    const uint8_t v = flag ? 1 : 0;
    if (camValid[frame] != v) anyCamValid += v ? 1 : -1;
    camValid[frame] = v;
}

// Widens from the frame to the earliest first and latest last frame of the trackers with weight
// there; both stay at the frame when there are none. A negative frame wraps to a huge index and
// matches no tracker.
void CrankObj::TrackedSpan(int frame, int& last, int& first) const {
    last = first = frame;
    for (const auto& t : trackers) {
        if (size_t(frame) >= t->observations.size() || t->observations[frame].weight == 0.0f) continue;
        last = std::max(last, t->fLast);
        first = std::min(first, t->fFirst);
    }
}

int CrankObj::TrackerPosition(int tracker) const {
    for (int k = 0; k < np(); ++k)
        if (trackers[k]->tracker == tracker) return k;
    return -1;
}

TrackerEntry* CrankObj::FindTracker(int tracker) const {
    const int k = TrackerPosition(tracker);
    return k >= 0 ? trackers[k].get() : nullptr;
}

// ---- hold stretches

void HoldTrace::RampTrackerWeights() {
    // Fades non-far trackers out after the hold starts and back in before it ends, with zero
    // weight between. With f0 = 10 and t = 4, d is 14 and frames 10 to 13 are scaled by 4/5, 3/5,
    // 2/5, 1/5; the end mirrors this. A hold touching the first or last solver frame has no ramp
    // on that side, and a ramp is skipped when the tracker has no weight at either end of it.
    CrankObj& o = *block;
    const int t = o.transit, n = o.nframe;
    for (auto& e : o.trackers) {
        if (e->isFar) continue;
        std::vector<TrackerSample>& w = e->observations;
        int d = f0;
        if (f0 != 0) {
            d = std::min(n, f0 + t);
            if (f0 < d && w[f0].weight != 0.0f && w[d - 1].weight != 0.0f)
                for (int j = f0; j < d; ++j) w[j].weight = float(w[j].weight * double(d - j) / double(d - f0 + 1));
        }
        int e1 = f1;
        if (f1 != n) {
            e1 = std::max(f1 - t, 0);
            if (e1 < f1 && w[e1].weight != 0.0f && w[f1 - 1].weight != 0.0f)
                for (int j = e1; j < f1; ++j)
                    w[j].weight = float(w[j].weight * double(j - e1 + 1) / double(f1 - e1 + 1));
        }
        // Only weights still above zero lower live_cnt, so frames without an observation are not
        // subtracted. When the two ramps meet, this range is empty.
        for (int j = d; j < e1; ++j) {
            if (w[j].weight == 0.0f) continue;
            w[j].weight = 0.0f;
            --e->live_cnt;
        }
    }
}

// ---- locks

void CrankObj::SetupPathLocks(Phase& phase) {
    if (nframe == 0) return;
    const ObjIndex d(domo);
    // In tripod mode position bits drop out here, so pathLock stays empty and ApplyPathLocks
    // leaves positions alone.
    const int s = phase.GetPathLockSummary(d) & (tripod ? kTripodSummaryMask : kSummaryMask);
    if ((s & 0xfff) == 0) return;
    // Locked values replace world poses, so a locked moving object is solved in the world, at its
    // camera's scale.
    if (is_object != ObjKind::Camera && lens && lens->camObj) {
        is_object = ObjKind::ObjectInWorld;
        wld_scale = lens->camObj->wld_scale;
    }
    pathIsLocked.assign(nframe, 0);
    pathZap.assign(nframe, 0);
    for (auto& w : lockWeight) w.assign(nframe, 0.0);
    if (s & kLockPosition) pathLock.assign(nframe, DMat31());
    if (s & kLockRotation) {
        rotateLock.assign(nframe, DMat31());
        Rca.assign(nframe, DMat31());
        saveRca.assign(nframe, DMat31());
    }
    const std::vector<int>& frames = lens->realFrame;
    // Channels locked on no frame keep weight 0 without a scene read.
    for (int c = 0; c < 6; ++c)
        if (s & (1 << c))
            phase.GetChannelValues(lockWeight[c].data(), frames.data(), nframe, 1, tables::kObjects, domo,
                                   objectattr::kLockWeight0 + c);
    for (std::vector<DMat31>* v : {&pathLock, &rotateLock, &Rca, &saveRca})
        for (DMat31& m : *v) m.Zero();
    for (int k = 0; k < nframe; ++k) {
        const int l = phase.GetPathLockFlags(d, frames[k]);
        HexKey seed;
        // A frame without a path pose stays unlocked whatever its flags say.
        if (!phase.GetPathAt(d, frames[k], seed, kSeedPathMode)) continue;
        pathIsLocked[k] = uint8_t(l);
        // pathZap keeps only the hard locks, those with zero weight. Flags 0x07 with a weight on
        // channel 1 give 0x05.
        int zap = l & 0x3f;
        for (int c = 0; c < 6; ++c)
            if (lockWeight[c][k] != 0.0) zap &= ~(1 << c);
        pathZap[k] = uint8_t(zap);
        if (!pathLock.empty()) {
            pathLock[k].data[0] = seed.x;
            pathLock[k].data[1] = seed.y;
            pathLock[k].data[2] = seed.z;
        }
        if (!rotateLock.empty()) {
            rotateLock[k].data[0] = seed.tilt;
            rotateLock[k].data[1] = seed.pan;
            rotateLock[k].data[2] = seed.roll;
        }
    }
    (void)kLockRoll;
}

// Prepares ZeroRoll. The angle arrays are made only when SetupPathLocks has not already done so.
void CrankObj::SetupRollLock() {
    rollIsLocked = 1;
    if (is_object != ObjKind::Camera && lens && lens->camObj) {
        is_object = ObjKind::ObjectInWorld;
        wld_scale = lens->camObj->wld_scale;
    }
    if (Rca.empty() && saveRca.empty()) {
        Rca.assign(nframe, DMat31());
        for (DMat31& m : Rca) m.Zero();
        saveRca = Rca;
    }
}

// A locked frame with zero weight is a hard lock; with a weight it is a soft one. Unlocked frames
// get weight and value 0, so channel values there have no effect.
void CrankObj::SetupDistanceLock(Phase& phase) {
    if (nframe == 0) return;
    const ObjIndex d(domo);
    if (!(phase.GetPathLockSummary(d) & kLockDistance)) return;
    const std::vector<int>& frames = lens->realFrame;
    hardDistance.assign(nframe, 0);
    valueDistance.assign(nframe, 0.0);
    weightDistance.assign(nframe, 0.0);
    phase.GetChannelValues(weightDistance.data(), frames.data(), nframe, 1, tables::kObjects, domo,
                           objectattr::kDistanceWeight);
    phase.GetChannelValues(valueDistance.data(), frames.data(), nframe, 0, tables::kObjects, domo,
                           objectattr::kDistanceValue);
    bool anyHard = false;
    for (int k = 0; k < nframe; ++k) {
        if (phase.GetPathLockFlags(d, frames[k]) & kLockDistance) {
            if (weightDistance[k] == 0.0) hardDistance[k] = 1, anyHard = true;
        } else {
            weightDistance[k] = valueDistance[k] = 0.0;
        }
    }
    // Empty means that no frame is hard locked.
    if (!anyHard) hardDistance.clear();
}

void CrankObj::SetupFreeze(Phase& phase) {
    if (nframe == 0) return;
    const ObjIndex d(domo);
    if (!(phase.GetPathLockSummary(d) & kLockFreeze)) return;
    freeze.assign(nframe, 0);
    for (int k = 0; k < nframe; ++k) freeze[k] = (phase.GetPathLockFlags(d, lens->realFrame[k]) & kLockFreeze) ? 1 : 0;
}

// A negative frame means all frames. Bits come from pathIsLocked, not pathZap, so channels with a
// lock weight are set too.
void CrankObj::ApplyPathLocks(int frame) {
    if (pathIsLocked.empty()) return;
    const int k0 = frame >= 0 ? frame : 0, k1 = frame >= 0 ? frame + 1 : nframe;
    for (int k = k0; k < k1 && k < nframe; ++k) {
        const int b = pathIsLocked[k];
        if (!camValid[k] || b == 0) continue;
        if (!pathLock.empty())
            for (int q = 0; q < 3; ++q)
                if (b & (1 << q)) Pc[k].data[q] = pathLock[k].data[q];
        if (!rotateLock.empty() && size_t(k) < Rca.size()) {
            // The matrix is split into angles, locked ones are replaced and it is rebuilt, so free
            // angles keep their solved values. Flags 0x20 match 8 << 2 and change roll alone. Both
            // conversions must use the same is_object.
            SolveDMatrixToAngles(Rca[k].data, Rc[k], is_object);
            for (int q = 0; q < 3; ++q)
                if (b & (8 << q)) Rca[k].data[q] = rotateLock[k].data[q];
            SolveAnglesToDMatrix(Rc[k], Rca[k].data, is_object);
        }
    }
}

// Does nothing until SetupRollLock has run. Tilt and pan survive the trip through angles; only the
// third angle, roll, is cleared.
void CrankObj::ZeroRoll() {
    if (!rollIsLocked) return;
    if (Rca.size() != size_t(nframe)) Rca.assign(nframe, DMat31());
    for (int k = 0; k < nframe; ++k) {
        if (!camValid[k]) continue;
        SolveDMatrixToAngles(Rca[k].data, Rc[k], is_object);
        Rca[k].data[2] = 0.0;
        SolveAnglesToDMatrix(Rc[k], Rca[k].data, is_object);
    }
}
