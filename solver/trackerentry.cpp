/*
 * Builds the solver's record of one tracker from the scene: starting position, constraint, and one
 * weighted sample per solver frame. The constructor reads flags and positions first, then fills
 * the samples, fades the weights around gaps, counts the live frames and last of all corrects the
 * samples for a known rolling value. A zero weight marks a frame without usable data, and the
 * later steps test for that instead of a separate flag. MakeFiller instead copies an existing
 * record without its links and constraints.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "scene/phase.h"
#include "solver/bundlepartials.h"
#include "solver/cranker.h"

namespace {

constexpr int kTrackValid = 4;    // status bit of a tracked position
constexpr int kConsAtOrigin = 8;  // lock-axes bit: the constraint is the origin
constexpr int kAllAxes = 7;
constexpr int kSolvedStatus = 1;

void SetPos(DMat31& m, const Vec3& v) {
    m.data[0] = v.x;
    m.data[1] = v.y;
    m.data[2] = v.z;
}

// Keeps the direction and replaces the distance.
Vec3 FarScaled(const Vec3& p, double scale) { return Vec3::Scale(Vec3::Unit(p), scale); }

}  // namespace

TrackerEntry::TrackerEntry(Phase& phase, CrankObj& o, int t, int nframe, SolveProblem& problem,
                           const SolveOptions& options)
    : block(&o), tracker(t) {
    StrBuf s;
    phase.GetTrackerName(t, s);
    name = s.CStr();
    golden = phase.HasNoBlipLink(t) ? 1 : 0;
    if (t >= 0 && size_t(t) < problem.trackerIndex.size()) problem.trackerIndex[t] = this;
    observations.assign(nframe, TrackerSample{});

    isFar = phase.GetFar(t) ? 1 : 0;
    isSeed = phase.GetTrackerSeed(t) ? 1 : 0;
    polar = phase.GetAxisCnsFlags(t);
    Vec3 seed;
    phase.GetSeedPos(seed, t);
    SetPos(pos, isFar ? FarScaled(seed, o.wld_scale) : seed);
    // A lock without a target holds its axes at the seed position, unless the origin bit below is
    // set.
    cons = pos;

    const int axes = phase.GetLockAxes(t);
    consMask = uint8_t(axes & kAllAxes);
    if (axes & kConsAtOrigin) cons.Zero();
    int target = -1;
    phase.GetLockTarget(target, t);
    ObjIndex targetObj;
    const bool wantConstraints = options.want_constraints;
    if (target >= 0) {
        phase.TrackerObject(targetObj, target);
        // A target on another object locks all three axes, whatever the lock bits say.
        if (targetObj.row != o.object) consMask = kAllAxes;
        // A tracker of a disabled object serves as a fixed point: its solved position if there is
        // one, else its seed. With neither, the constraint is dropped.
        if (phase.GetSolveMode(targetObj) == SolveMode::Disabled) {
            Vec3 p;
            bool fixed = true;
            if (phase.GetSolveStatus(target) == kSolvedStatus)
                phase.GetSolvedPos(p, target);
            else if (phase.GetTrackerSeed(target))
                phase.GetSeedPos(p, target);
            else
                fixed = false;
            if (!fixed) {
                consMask = 0;
            } else {
                if (isFar) p = FarScaled(p, o.wld_scale);
                SetPos(cons, p);
                pos = cons;
                consMask = kAllAxes;
                if (wantConstraints || o.seed_mode == SolveMode::Indirectly) valid = 1;
            }
        }
    }
    // Uses consMask as the target handling above left it, so a dropped constraint also pegs
    // nothing.
    if (wantConstraints && phase.IsPegged(t) &&
        (target < 0 || (targetObj.row != o.object && o.seed_mode == SolveMode::Indirectly)))
        pegMask = consMask;

    // Observations and their weights.
    const std::vector<int>& frames = o.lens->realFrame;
    const double W = o.weight;
    const bool keyed = phase.HasSeveralWeights(t);
    const double flat = frames.empty() ? 0.0 : phase.GetWeightAt(t, frames[0]);
    std::vector<double> g(nframe, 0.0);
    for (int j = 0; j < nframe; ++j) {
        g[j] = std::max(0.0, keyed ? phase.GetWeightAt(t, frames[j]) : flat);
        double xy[2] = {0.0, 0.0}, fom = 0.0;
        // A skipped frame keeps the default sample set by assign.
        if (!(phase.GetTrackAt(t, frames[j], xy, &fom) & kTrackValid)) continue;
        TrackerSample& smp = observations[j];
        smp.x = float(xy[0]);
        smp.y = float(xy[1]);
        smp.weight = float(W * g[j]);
    }
    // Fades over transit frames after and before every gap; the shot's ends are not faded.
    const int tr = o.transit;
    if (tr > 0) {
        // n counts live frames since the last gap, and starting it at tr prevents a fade at the
        // shot's start. With W = 1 and tr = 3 the step is 0.25, so the first three live frames
        // after a gap get 0.25, 0.5 and 0.75 of their g and the fourth keeps its full weight.
        const double step = W / (tr + 1);
        int n = tr;
        for (int j = 0; j < nframe; ++j) {
            TrackerSample& smp = observations[j];
            if (smp.weight == 0.0f) {
                n = 0;
            } else if (n < tr) {
                ++n;
                smp.weight = float(n * step * g[j]);
            }
        }
        // The backward pass keeps the smaller weight, so a short stretch is faded from both sides:
        // with the same numbers, two live frames between gaps end at 0.25 each.
        n = tr;
        for (int j = nframe - 1; j >= 0; --j) {
            TrackerSample& smp = observations[j];
            if (smp.weight == 0.0f) {
                n = 0;
            } else if (n < tr) {
                ++n;
                smp.weight = std::min(smp.weight, float(n * step * g[j]));
            }
        }
    }
    for (int j = 0; j < nframe; ++j) {
        if (observations[j].weight == 0.0f) continue;
        ++live_cnt;
        if (fFirst < 0) fFirst = j;
        fLast = j;
    }
    // While the rolling value is still being solved for, the samples stay as tracked.
    if (o.lens->rolling != 0.0 && !o.lens->find_rolling && !isFiller) Deskew(o.lens->rolling);
}

void TrackerEntry::Deskew(double r) {
    // Motion is measured on an untouched copy, so correcting one frame does not change the motion
    // found for its neighbours.
    const std::vector<TrackerSample> raw = observations;
    TrackerEntry view;
    view.observations = raw;
    const int n = int(raw.size());
    for (int f = 0; f < n; ++f) {
        if (raw[f].weight == 0.0f) continue;
        double dx = 0.0, dy = 0.0;
        SampleMotion(view, f, n, dx, dy);
        const double y = raw[f].y;
        // k allows for the point's own vertical motion: r = 0.5 and dy = 0.2 give 1 / 1.05, about
        // 0.952. The shift itself grows with y and is zero at y = 0.
        const double k = 1.0 / (1.0 + dy * r / 2.0);
        const float sx = float(dx * k), sy = float(dy * k), sh = float(y * r / 2.0);
        observations[f].x = raw[f].x - sx * sh;
        observations[f].y = raw[f].y - sy * sh;
    }
}

void TrackerEntry::MakeFiller(const TrackerEntry& s, int a) {
    block = s.block;
    tracker = s.tracker;
    name = s.name + "Filler";
    disable = s.disable;
    golden = s.golden;
    isFiller = 1;
    pos = s.pos;
    savePos = s.savePos;
    cons = s.cons;
    valid = s.valid;
    isFar = s.isFar;
    const int n = int(s.observations.size());
    observations.assign(n, TrackerSample{});
    live_cnt = 0;
    // Frames after a keep the default sample, so the filler ends there.
    for (int j = 0; j <= a && j < n; ++j) {
        observations[j] = s.observations[j];
        if (observations[j].weight > 0.0f) ++live_cnt;
    }
    sampleFrame = 0;
    // The range starts at 0 even if the source has no weight there, so it can include empty
    // frames.
    fFirst = 0;
    // Never past the frames it has.
    fLast = std::min(a, n - 1);
    link_o = -1;
    link = nullptr;
    link_d = 0.0;
    isXTarget = 0;
    consMask = pegMask = 0;
    isSeed = polar = 0;
    err = ecnt = 0.0;
    pCol = -1;
    linkTarget[0] = linkTarget[1] = linkTarget[2] = 0.0;
    linkCount = 0;
}
