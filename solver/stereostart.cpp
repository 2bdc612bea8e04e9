/*
 * Finds a first pose, lens and set of points for a stereo pair by trying a grid of rig directions,
 * elevations and fields of view. StereoStart drives one StereoSeed, which holds the state for the
 * whole run: seed frames and lenses are settled first, then the linked pairs are gathered and the
 * grid is built from them. Scoring a configuration triangulates every gathered pair and measures
 * the image error in both eyes, and the search may run on several workers because it only reads
 * the seed. The winner is then applied once more to keep its points before points, lenses and
 * poses are written back.
 */
#include "solver/stereostart.h"

#include <algorithm>
#include <cmath>

#include "lens/lensrec.h"
#include "scene/phase.h"
#include "solver/bundlepartials.h"
#include "solver/startops.h"
#include "solver/twoview.h"

namespace {

constexpr int kRigKnown = 1;
constexpr int kRigVarying = 3;
constexpr int kDistanceBit = 1;
constexpr int kDirectionBit = 2;
constexpr int kElevationBit = 4;
constexpr int kAngleBits = 8 | 16 | 32;  // vergence, tilt, roll
constexpr int kAllChannels = 0x3F;
// The fit of angles and ratio must reach this error before direction and elevation are freed as
// well.
constexpr double kFullFitFom = 0.025;
constexpr double kAspectTolerance = 0.0005;

// In degrees; used only when neither lens offers a known or guessed field of view.
const std::vector<double> kSlowSureFovs = {30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 90, 100, 110, 120};
const std::vector<double> kNormalFovs = {30, 40, 50, 60, 70, 80, 90, 100};

double Radians(double d) { return d * M_PI / 180.0; }

// Ties go to the lower grid index, so the winner does not depend on how the work was split among
// workers. An unset configuration, index -1, loses a tie to a real one.
bool Better(const StereoConfig& a, const StereoConfig& b) {
    return a.fom < b.fom || (a.fom == b.fom && a.index >= 0 && (b.index < 0 || a.index < b.index));
}

bool FocalKnown(const CrankLens& L, int s) {
    return L.lens_mode == LensMode::Known || (!L.lensLock.empty() && L.lensLock[s] != 0.0) || L.anyLensValid != 0;
}

// Counts both ends: -10 to 10 by 5 gives 5 steps, and equal ends give 1. The small addend keeps
// rounding from losing the last step.
int Steps(double lo, double hi, double step) { return int(std::floor((hi - lo) / step + 1e-9)) + 1; }

bool Linked(const TrackerEntry& e, int other) { return e.link && e.link_o == other; }

}  // namespace

// The seed borrows pointers to the objects, the name, the run control and the report, so all of
// them must outlive it.
bool StereoSeed::Setup(SolveProblem& problem, const SolveOptions& options, const RunControl& runControl,
                       SolveReport& solveReport, int object) {
    control = &runControl;
    report = &solveReport;
    obj = object;
    o1 = problem.objects[object].get();
    name = o1->name.c_str();
    other = o1->otherEye;
    o2 = other >= 0 && other < problem.nobject() ? problem.objects[other].get() : nullptr;
    if (!o2 || o2->stereo != 2) return false;
    if (o1->np() == 0 || o2->np() == 0) {
        SolverLogPrintf(solveReport, "%s: No trackers, please fix or set its solving mode to Disabled", name);
        return false;
    }
    SolverLogPrintf(solveReport, "%s: Beginning stereo estimation", name);
    // PairError uses a single aspect for the rays of both eyes, so the two lenses must agree.
    if (std::fabs(o1->lens->aspect - o2->lens->aspect) > kAspectTolerance) {
        SolverLogPrintf(solveReport, "%s: Aspect ratios must match", name);
        return false;
    }
    aspect = o1->lens->aspect;
    invAspect = 1.0 / aspect;
    wld_scale = o1->wld_scale;
    slowSure = options.Object(object).slowSure != 0;
    identical = o1->lens->identiWeight != 0.0;
    dominance = o1->lens->sterDominance;
    return true;
}

bool ChooseStereoSeedFrame(SolveProblem& problem, const SolveOptions& options, Phase& ph, int object, int other,
                           int& start, int& end) {
    CrankObj& o = *problem.objects[object];
    CrankObj& p = *problem.objects[other];
    const int n = o.nframe;
    const bool startAuto = options.Object(object).startAuto, endAuto = options.Object(object).endAuto;
    start = o.lens->FrameIndex(options.Object(object).seedStartFrame);
    end = o.lens->FrameIndex(options.Object(object).seedEndFrame);
    if (start < 0 || start >= n) start = n > 0 ? 0 : -1;
    // The inner max keeps the upper limit from falling below 0 when there are no frames, which
    // std::clamp does not allow.
    end = std::clamp(end, 0, std::max(n - 1, 0));
    // A given frame must be one the other eye solves too.
    if (!startAuto) {
        // With only one end given, the run shrinks to that single frame.
        if (endAuto) end = start;
        return start >= 0 && o.lens->FrameIn(*p.lens, start) >= 0;
    }
    if (!endAuto) {
        start = end;
        return n > 0 && o.lens->FrameIn(*p.lens, start) >= 0;
    }
    // Counted at the dominant eye's frames; each eye is read at its own frame of the same shot frame.
    std::vector<int> count(n, 0), twin(n, -1);
    for (int f = 0; f < n; ++f) twin[f] = o.lens->FrameIn(*p.lens, f);
    // Links may be held by the trackers of either eye, so this is called once per side;
    // fromDominant says which end of the link is the dominant eye's.
    auto tally = [&count, &twin, n](const CrankObj& from, int to, bool fromDominant) {
        for (const auto& t : from.trackers) {
            if (!Linked(*t, to)) continue;
            const TrackerEntry& d = fromDominant ? *t : *t->link;
            const TrackerEntry& e = fromDominant ? *t->link : *t;
            for (int f = 0; f < n; ++f)
                if (twin[f] >= 0 && d.observations[f].weight != 0.0f && e.observations[twin[f]].weight != 0.0f)
                    ++count[f];
        }
    };
    tally(o, other, true);
    tally(p, object, false);
    int best = -1;
    // The strict comparison keeps the earliest frame on a tie: counts 3, 7, 7 choose frame 1.
    for (int f = 0; f < n; ++f)
        if (count[f] > 0 && (best < 0 || count[f] > count[best])) best = f;
    if (best < 0) return false;
    start = end = best;
    // The phase takes shot frame numbers, while best is a solver frame index.
    ph.SetSeedStartFrame(object, o.lens->realFrame[best]);
    ph.SetSeedEndFrame(object, o.lens->realFrame[best]);
    return true;
}

bool StereoSeed::SetupLenses() {
    const CrankLens& L1 = *o1->lens;
    const CrankLens& L2 = *o2->lens;
    const int s = start, s2 = OtherFrame(start);
    if (s < 0 || s >= L1.nframe || s2 < 0) return false;
    LensRec r1, r2;
    PrepareLensAt(r1, L1, s);
    PrepareLensAt(r2, L2, s2);
    if (r1.HasDistortion() || r2.HasDistortion())
        SolverLogPrintf(*report, "%s: Existing lens distortion will be ignored during Stereo/Stereo seeding.", name);
    // A Known lens passes this test with either kind of partner; only fixed or guessed against
    // zoom is refused.
    auto fixedLike = [](LensMode m) { return m == LensMode::Fixed || m == LensMode::Guess; };
    if ((fixedLike(L1.lens_mode) && L2.lens_mode == LensMode::Zoom) ||
        (fixedLike(L2.lens_mode) && L1.lens_mode == LensMode::Zoom)) {
        SolverLogPrintf(*report, "%s: both lenses must be either fixed or zooming.", name);
        return false;
    }
    double f1 = L1.sclrat[s] * L1.gscl, f2 = L2.sclrat[s2] * L2.gscl;
    bool known1 = FocalKnown(L1, s), known2 = FocalKnown(L2, s2);
    // Identical lenses share one focal factor. The dominant eye's is used unless only the other
    // eye's is known.
    if (identical) {
        if (known2 && !known1) {
            f1 = f2;
            known1 = true;
        } else {
            f2 = f1;
            known2 = known1;
        }
    }
    // A focal factor of 1 gives 2·atan(1), a field of view of 90 degrees.
    const double fov1 = 2.0 * std::atan(1.0 / f1), fov2 = 2.0 * std::atan(1.0 / f2);
    fovs.clear();
    fixedRatio = 1.0;
    candidateEye2 = false;
    ratioFree = !identical;
    // A known or guessed lens reduces the search to one field of view. candidateEye2 records that
    // it belongs to the other eye, which changes how DominantFocal and OtherFocal apply the ratio.
    // With both lenses known, factors 2.0 and 2.2 fix the ratio at 1.1 and it is not searched.
    if (known1) {
        fovs.push_back(fov1);
        if (known2) {
            fixedRatio = f2 / f1;
            ratioFree = false;
        }
    } else if (known2) {
        fovs.push_back(fov2);
        candidateEye2 = true;
    } else if (L1.lens_mode == LensMode::Guess) {
        fovs.push_back(fov1);
    } else if (L2.lens_mode == LensMode::Guess) {
        fovs.push_back(fov2);
        candidateEye2 = true;
    } else {
        for (double d : slowSure ? kSlowSureFovs : kNormalFovs) fovs.push_back(Radians(d));
    }
    dirMin = slowSure ? -40 : -10;
    dirMax = -dirMin;
    dirStep = 5;
    elevMin = slowSure ? -35 : -8;
    elevMax = -elevMin;
    elevStep = slowSure ? 5 : 4;
    known = 0;
    for (int ch = 0; ch < 6; ++ch) {
        const int m = L1.stereoParamModes[ch];
        // A varying channel counts as known only if its bit is set in the flags of the start
        // frame.
        const bool locked = m == kRigVarying && !L1.stereoFrameFlags.empty() && (L1.stereoFrameFlags[s] & (1 << ch));
        if (m == kRigKnown || locked) known |= 1 << ch;
    }
    auto stored = [&L1, s](int ch) { return L1.stereoTarget[ch].empty() ? 0.0 : L1.stereoTarget[ch][s]; };
    // Equal limits leave one grid value. The stored radians become degrees here because
    // BuildConfigs converts the grid back, and the step stays nonzero because Steps divides by it.
    if (known & kDirectionBit) {
        dirMin = dirMax = stored(1) * 180.0 / M_PI;
        dirStep = 5;
    }
    if (known & kElevationBit) {
        elevMin = elevMax = stored(2) * 180.0 / M_PI;
        elevStep = 5;
    }
    return true;
}

bool StereoSeed::CollectPairs() {
    startPairs.clear();
    framePairs.clear();
    // The links are read from the dominant eye's trackers in modes 1 and 3, and from the other
    // eye's in the rest.
    const bool fromDominant = dominance == 1 || dominance == 3;
    CrankObj& walk = fromDominant ? *o1 : *o2;
    const int target = fromDominant ? other : obj;
    // The seed run may go backwards, with end before start.
    const int lo = std::min(start, end), hi = std::max(start, end);
    const int s2 = OtherFrame(start);
    if (start < 0 || hi >= o1->nframe || s2 < 0) return false;
    for (auto& tp : walk.trackers) {
        if (!Linked(*tp, target)) continue;
        TrackerEntry* d = fromDominant ? tp.get() : tp->link;
        TrackerEntry* e = fromDominant ? tp->link : tp.get();
        // A pair must be seen by both eyes at the start frame to be used at all, even if other
        // frames of the run see it.
        if (d->observations[start].weight == 0.0f || e->observations[s2].weight == 0.0f) continue;
        StereoStartPair p;
        p.dom = Vec2{d->observations[start].x, d->observations[start].y};
        p.oth = Vec2{e->observations[s2].x, e->observations[s2].y};
        p.domEntry = d;
        p.othEntry = e;
        p.far = d->isFar != 0;
        startPairs.push_back(p);
        d->sampleFrame = start;
        e->sampleFrame = s2;
        // The run includes the start frame, so every start pair adds at least one frame pair.
        for (int f = lo; f <= hi; ++f) {
            const int g = OtherFrame(f);
            if (g < 0) continue;
            const TrackerSample &a = d->observations[f], &b = e->observations[g];
            if (a.weight == 0.0f || b.weight == 0.0f) continue;
            framePairs.push_back({Vec2{a.x, a.y}, Vec2{b.x, b.y}, p.far});
        }
    }
    return !startPairs.empty();
}

void StereoSeed::BuildConfigs() {
    configs.clear();
    if (o1->is_object != ObjKind::Camera) {
        // The hosts' rig fixes the channels; only the field of view is searched.
        Xform34 a, b;
        const CrankObj* h1 = o1->lens->camObj;
        const CrankObj* h2 = o2->lens->camObj;
        if (!h1 || !h2) return;
        h1->PoseAt(a, start);
        h2->PoseAt(b, OtherFrame(start));
        // The origin eye must be the one PairError and WritePoses choose, or the rig would
        // describe the opposite move.
        const Xform34& origin = DominantAtOrigin() ? a : b;
        const Xform34& moving = DominantAtOrigin() ? b : a;
        StereoRigParams rig;
        StereoRigFromRelPose(dominance, moving.Compose(origin.Inverse()), rig);
        for (double fov : fovs) {
            StereoConfig k;
            k.rig = rig;
            k.f = 1.0 / std::tan(fov / 2.0);
            k.q = fixedRatio;
            k.index = int(configs.size());
            configs.push_back(k);
        }
        return;
    }
    // The usual ranges give 5 directions by 5 elevations, so 8 fields of view make 200
    // configurations; slowSure gives 17 by 15 by 15, or 3825.
    const int nd = Steps(dirMin, dirMax, dirStep), ne = Steps(elevMin, elevMax, elevStep);
    for (int i = 0; i < nd; ++i)
        for (int j = 0; j < ne; ++j)
            for (double fov : fovs) {
                StereoConfig k;
                k.rig.distance = 1.0;
                k.rig.direction = Radians(dirMin + i * dirStep);
                k.rig.elevation = Radians(elevMin + j * elevStep);
                k.f = 1.0 / std::tan(fov / 2.0);
                k.q = fixedRatio;
                // The index is the position in the grid, which Better uses to settle ties.
                k.index = int(configs.size());
                configs.push_back(k);
            }
}

// Triangulates the pair in the frame of the origin eye, then measures how far the point lands from
// each eye's observation. rel carries directions from the second eye into that frame, and its
// transposed rotation carries the point back.
double StereoSeed::PairError(const StereoConfig& k, const Xform34& rel, const Vec2& dom, const Vec2& oth, bool far,
                             Vec3* point) const {
    const bool domFirst = DominantAtOrigin();
    const Vec2& p1 = domFirst ? dom : oth;
    const Vec2& p2 = domFirst ? oth : dom;
    const double f1 = domFirst ? DominantFocal(k) : OtherFocal(k);
    const double f2 = domFirst ? OtherFocal(k) : DominantFocal(k);
    const Vec3 u1 = ViewRay(p1, f1, aspect);
    const Vec3 w2 = rel.MapDir(ViewRay(p2, f2, aspect));
    const Vec3 t = rel.Translation();
    const Xform34 back = rel.TransposeRotation();
    Vec3 P, P2;
    if (far) {
        // A far point is handled as a direction only, so the offset between the eyes plays no part
        // in either view.
        P = FarStartPoint(u1, w2, 1.0);
        P2 = back.MapDir(P);
    } else {
        P = NearStartPoint(u1, t, w2);
        P2 = back.MapDir(Vec3::Sub(P, t));
    }
    if (point) *point = P;
    return StartImageError(P, f1, aspect, p1) + StartImageError(P2, f2, aspect, p2);
}

double StereoSeed::Evaluate(const StereoConfig& k) const {
    if (framePairs.empty()) return 1e30;
    Xform34 rel;
    StereoRigToRelPose(dominance, k.rig, rel);
    double sum = 0.0;
    for (const StereoFramePair& p : framePairs) sum += PairError(k, rel, p.dom, p.oth, p.far, nullptr);
    // The factor 0.5 averages over the two eyes of each pair: one pair with a summed error of
    // 0.0008 gives sqrt(0.0004) = 0.02.
    return std::sqrt(0.5 * sum / double(framePairs.size()));
}

// Overwrites the point of every start pair, so it must run with the chosen configuration just
// before WritePoints.
double StereoSeed::Apply(const StereoConfig& k) {
    if (startPairs.empty()) return 1e30;
    Xform34 rel;
    StereoRigToRelPose(dominance, k.rig, rel);
    double sum = 0.0;
    for (StereoStartPair& p : startPairs) sum += PairError(k, rel, p.dom, p.oth, p.far, &p.point);
    return std::sqrt(0.5 * sum / double(startPairs.size()));
}

double DualVarMet::Evaluate() {
    // Starting from a copy of work keeps the fixed channels at their values; only the free ones
    // are replaced from x.
    StereoConfig k = work;
    for (int i = 0; i < n; ++i) {
        if (channel[i] < 0)
            k.q = x[i];
        else
            k.rig[channel[i]] = x[i];
    }
    return seed.Evaluate(k);
}

// channel, lower and upper share the index of x, and are filled before the minimiser asks for
// bounds. On return k holds the fitted values and their fom.
void DualVarMet::Run(StereoConfig& k, bool ratioFree, int fixedChannels, const double* lo, const double* hi) {
    work = k;
    channel.clear();
    lower.clear();
    upper.clear();
    for (int ch = 0; ch < 6; ++ch) {
        if (fixedChannels & (1 << ch)) continue;
        channel.push_back(ch);
        lower.push_back(lo[ch]);
        upper.push_back(hi[ch]);
    }
    if (ratioFree) {
        channel.push_back(-1);
        // The ratio of the two focal factors may move within 15% of equal.
        lower.push_back(0.85);
        upper.push_back(1.15);
    }
    // With nothing to vary, or if the minimiser cannot be set up, k is scored as it stands.
    if (channel.empty() || !Setup(int(channel.size()))) {
        k.fom = seed.Evaluate(k);
        return;
    }
    for (int i = 0; i < n; ++i) x[i] = channel[i] < 0 ? k.q : k.rig[channel[i]];
    Minimize();
    // Scored again at the final x, so that fom and the values copied below belong together.
    k.fom = Evaluate();
    for (int i = 0; i < n; ++i) {
        if (channel[i] < 0)
            k.q = x[i];
        else
            k.rig[channel[i]] = x[i];
    }
}

// Fits in two stages. Vergence, tilt, roll and ratio come first, with direction and elevation held
// at their grid values; these two join only if the first fit is good enough and at least one of
// them is not known.
void StereoSeed::RefineConfig(StereoConfig& k) const {
    const double w = Radians(slowSure ? 60.0 : 30.0), side = Radians(30.0);
    double lo[6], hi[6];
    lo[0] = hi[0] = k.rig.distance;
    lo[1] = k.rig.direction - side;
    hi[1] = k.rig.direction + side;
    lo[2] = k.rig.elevation - side;
    hi[2] = k.rig.elevation + side;
    for (int ch = 3; ch < 6; ++ch) {
        lo[ch] = -w;
        hi[ch] = w;
        const CrankLens& L1 = *o1->lens;
        // Known angles take their stored value at the start frame; the others start from 0, the
        // middle of their window.
        if (known & (1 << ch))
            k.rig[ch] = L1.stereoTarget[ch].empty() ? 0.0 : L1.stereoTarget[ch][start];
        else
            k.rig[ch] = 0.0;
    }
    // The distance stays fixed throughout. With only vergence known the mask is 1 | 8 = 9, and the
    // first stage adds 2 and 4 to make 15, leaving tilt and roll free.
    const int fixed = kDistanceBit | (known & (kDirectionBit | kElevationBit)) | (known & kAngleBits);
    DualVarMet first(*this);
    first.Run(k, ratioFree, fixed | kDirectionBit | kElevationBit, lo, hi);
    if (k.fom <= kFullFitFom && (fixed & (kDirectionBit | kElevationBit)) != (kDirectionBit | kElevationBit)) {
        DualVarMet second(*this);
        second.Run(k, ratioFree, fixed, lo, hi);
    }
}

void StereoSeed::EvaluateConfig(StereoConfig& k) const {
    if (o1->is_object != ObjKind::Camera) {
        if (ratioFree) {
            // These bounds are never read, because every rig channel is fixed and the ratio brings
            // its own.
            const double none[6] = {0, 0, 0, 0, 0, 0};
            DualVarMet m(*this);
            m.Run(k, true, kAllChannels, none, none);
        } else {
            k.fom = Evaluate(k);
        }
        return;
    }
    RefineConfig(k);
}

// The slot may already hold the result of an earlier range, so the local best has to beat it. A
// stop returns before the merge and leaves the slot as it was.
void StereoSeed::EvaluateRange(int first, int count, StereoConfig& slot) const {
    StereoConfig local;
    for (int i = first; i < first + count; ++i) {
        StereoConfig k = configs[i];
        EvaluateConfig(k);
        if (Better(k, local)) local = k;
        if (control->StopRequested()) return;
    }
    if (Better(local, slot)) slot = local;
}

int EvalDualConfigTask::Run(int first, int count, int worker) {
    // Each worker merges into its own slot, so two workers never write the same configuration.
    seed.EvaluateRange(first, count, slots[worker]);
    return 0;
}

double StereoSeed::EvaluateConfigs(StereoConfig& best) {
    best = StereoConfig{};
    const int n = int(configs.size());
    const int workers = control->Workers();
    if (workers > 0 && n > 1) {
        EvalDualConfigTask task(*this, workers);
        // Rounds up to about 16 chunks per worker: 200 configurations on 4 workers give 263 / 64 =
        // 4 in each chunk.
        const int quantum = (n + 16 * workers - 1) / (16 * workers);
        control->RunTask(task, 0, n, std::max(quantum, 1));
        // A fom comes from a square root and cannot be negative, so -1 clearly marks a stopped
        // search.
        if (control->StopRequested()) return -1.0;
        for (const StereoConfig& s : task.slots)
            if (Better(s, best)) best = s;
    } else {
        for (int i = 0; i < n; ++i) {
            StereoConfig k = configs[i];
            EvaluateConfig(k);
            if (Better(k, best)) best = k;
            if (control->StopRequested()) return -1.0;
        }
    }
    return best.fom;
}

void StereoSeed::WritePoints() {
    TwoViewLists lists;
    for (StereoStartPair& p : startPairs) {
        // Both linked trackers receive the same point.
        for (TrackerEntry* e : {p.domEntry, p.othEntry}) {
            e->pos.data[0] = p.point.x;
            e->pos.data[1] = p.point.y;
            e->pos.data[2] = p.point.z;
            e->valid = 1;
        }
        lists.Add(p.dom, p.oth, p.far, o1->TrackerPosition(p.domEntry->tracker));
        lists.points.back() = p.point;
    }
    if (PruneStartPoints(*o1, lists, nullptr, wld_scale) == 0) return;
    // The pruning is handed only the dominant eye's object, so a tracker it dropped must have its
    // partner invalidated here.
    for (StereoStartPair& p : startPairs) {
        if (p.domEntry->valid) continue;
        p.othEntry->valid = 0;
        p.othEntry->sampleFrame = -1;
    }
}

void StereoSeed::WriteLenses(const StereoConfig& k) {
    auto write = [](CrankLens& L, int s, double f) {
        // A zoom lens locked at this frame keeps its focal values, as does a Known lens; both are
        // still marked valid below.
        const bool zoomFree = L.lens_mode == LensMode::Zoom && (L.lensLock.empty() || L.lensLock[s] == 0.0);
        if (L.lens_mode == LensMode::Fixed || L.lens_mode == LensMode::Guess || zoomFree) {
            // The focal factor is read as sclrat times gscl, so setting sclrat to 1 makes the
            // product exactly f.
            L.gscl = f;
            L.sclrat[s] = 1.0;
        }
        L.SetLensValid(s, 1);
    };
    write(*o1->lens, start, DominantFocal(k));
    write(*o2->lens, OtherFrame(start), OtherFocal(k));
}

// One eye gets the default pose and the other the relative pose, by the same choice PairError
// makes; the triangulated points are in that origin eye's frame and fit only this arrangement.
void StereoSeed::WritePoses(const StereoConfig& k) {
    Xform34 rel, id;
    StereoRigToRelPose(dominance, k.rig, rel);
    const bool domMoves = !DominantAtOrigin();
    const int s2 = OtherFrame(start);
    o1->SetPoseAt(start, domMoves ? rel : id);
    o2->SetPoseAt(s2, domMoves ? id : rel);
    o1->SetCamValid(start, 1);
    o2->SetCamValid(s2, 1);
}

bool StereoStart(Cranker& c, int object) {
    CrankObj& o = *c.problem.objects[object];
    // The start runs from the eye whose stereo value is 1; Setup requires 2 on its partner.
    if (o.stereo != 1) return false;
    StereoSeed seed;
    if (!seed.Setup(c.problem, c.options, c.control, c.report, object)) return false;
    const char* name = seed.name;
    if (!ChooseStereoSeedFrame(c.problem, c.options, *c.phase, object, seed.other, seed.start, seed.end)) {
        SolverLogPrintf(c, "%s: Can't locate satisfactory initial frames", name);
        return false;
    }
    // The lenses and known channels are read at the start frame, so the frame must be chosen
    // first, and BuildConfigs needs the ranges set here.
    if (!seed.SetupLenses()) return false;
    SolverLogPrintf(c, "%s: Using frames %s and %s for starters", name,
                    StartFrameText(c.problem, c.options, object, seed.start).c_str(),
                    StartFrameText(c.problem, c.options, object, seed.end).c_str());
    c.RequestLogRefresh();
    if (!seed.CollectPairs()) return false;
    seed.BuildConfigs();
    StereoConfig best;
    const double fom = seed.EvaluateConfigs(best);
    if (fom >= 0.0)
        SolverLogPrintf(c, "%s: Completed point estimation, best fom %lg", name, fom);
    else
        SolverLogPrintf(c, "%s: Aborted estimation", name);
    // The search stored no points, so the winner is triangulated again before anything is written.
    seed.Apply(best);
    seed.WritePoints();
    seed.WriteLenses(best);
    seed.WritePoses(best);
    if (o.is_object == ObjKind::Camera) {
        ReorientStart(c.problem, object, seed.start);
        ReorientStart(c.problem, seed.other, seed.OtherFrame(seed.start));
    }
    // A signed frame count that includes both ends: start 10 with end 14 gives 5, and with end 6
    // gives -5.
    o.use_seedf = seed.end >= seed.start ? seed.end - seed.start + 1 : seed.end - seed.start - 1;
    return true;
}
