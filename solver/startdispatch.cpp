// The start of every object by its solving mode, the initial solution of a stage (starts in a
// safe order, the post-seed check, the incremental solve and the post-alignment), and the
// scaling of stereo pairs to their known inter-ocular distance.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/uihost.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/autoseed.h"
#include "solver/cranker.h"
#include "solver/incremental.h"
#include "solver/jitter.h"
#include "solver/solverlog.h"
#include "solver/stereostart.h"
#include "solver/temporaries.h"
#include "solver/tripodseed.h"

namespace {

// The value of stereoParamModes[0] that MatchStereoScale requires before it uses the target
// distances.
constexpr int kRigKnown = 1;

// A box of the dispatcher with the object's name as caption, shown by the caller; without
// one or in batch mode its only button's answer, OK.
int Box(Cranker& c, const CrankObj& o, const char* text) {
    const unsigned flags = MB_OK | MB_ICONEXCLAMATION;
    if (!c.ask || (c.report.app && c.report.app->batchMode)) return UIHost::DefaultAnswer(flags);
    return c.ask(text, o.name.c_str(), flags);
}

void Status(Cranker& c, const char* text) {
    if (c.report.app) SolverStatus(*c.report.app, text);
}

bool StageOn(const Cranker& c, int stage) { return c.options.StageEnabled(stage); }

// Returns ChooseStart's failure value, so that a case can return this call directly.
int NoTripodForObjects(Cranker& c, const CrankObj& o) {
    Box(c, o, "There's no tripod mode for objects, please change the solver mode.");
    c.RequestStop();
    return 0;
}

double PointFuzz(const Cranker& c, const CrankObj& o) { return c.options.Object(o.object).pointFuzz; }

// Gives null for an index outside the list, so otherEye and cam can be passed in as they are and
// one null test covers both a bad index and an empty slot.
CrankObj* Block(Cranker& c, int i) {
    return i >= 0 && i < c.problem.nobject() ? c.problem.objects[size_t(i)].get() : nullptr;
}

int SolvedFrames(const CrankObj& o) {
    int n = 0;
    for (int f = 0; f < o.nframe; ++f) n += o.camValid[f] != 0;
    return n;
}

Vec3 V(const DMat31& p) { return Vec3{p.data[0], p.data[1], p.data[2]}; }

// The object's position at a frame: its own Pc, or for a camera-relative object Rcᵀ Pc.
Vec3 ObjectPosition(const CrankObj& o, int f) {
    if (o.is_object != ObjKind::ObjectInCamera) return V(o.Pc[f]);
    const double* R = o.Rc[f].data;
    const double* P = o.Pc[f].data;
    return Vec3{R[0] * P[0] + R[3] * P[1] + R[6] * P[2], R[1] * P[0] + R[4] * P[1] + R[7] * P[2],
                R[2] * P[0] + R[5] * P[1] + R[8] * P[2]};
}

// Scaling by g about c.
Xform34 ScalingAbout(double g, const Vec3& c) {
    Xform34 x;
    // The shift c - g c lets g p + T leave c in place: with g = 2 and c.x = 3, T[0] is -3 and 2 *
    // 3 - 3 is 3 again. The factor is not stored in x, so it goes to ApplySimilarity separately.
    x.T[0] = c.x - g * c.x;
    x.T[1] = c.y - g * c.y;
    x.T[2] = c.z - g * c.z;
    return x;
}

}  // namespace

// Starts object i, which must exist, by its solving mode. It gives 1 when the object was started
// or has nothing to do and 0 when the start failed. The mark is set before the start is tried, so
// a repeated call gives 1 without trying again.
int Cranker::ChooseStart(int i) {
    CrankObj& o = *problem.objects[size_t(i)];
    if (o.already_seeded) return 1;
    o.already_seeded = 1;
    const bool moving = o.is_object != ObjKind::Camera;
    CrankObj* partner = Block(*this, o.otherEye);
    // The refine, refine-tripod and seed-point starts end alike.
    const auto tail = [&]() {
        // Without constraints the seeded poses stay as they are. With them, the alignment works on
        // centre-form poses, so they are converted before it and back to offset form after it.
        if (!problem.enable_constraints) return 1;
        PosesToCentreForm(i, -1);
        if (!AlignToConstraints(i)) return 0;
        PosesToOffsetForm(i, -1);
        return 1;
    };
    switch (o.seed_mode) {
    case SolveMode::Automatic: {
        if (!AutomaticStart(*this, i)) return 0;
        // One of the two sets the scale: the constraints, or the normalisation without them. The
        // jitter comes after, so this step does not rescale its amount. No PosesToCentreForm is
        // called, as the poses are taken to be in centre form after the automatic start.
        if (!(problem.enable_constraints ? AlignToConstraints(i) : o.NormalizeStartScale(problem))) return 0;
        JitterTrackers(o, PointFuzz(*this, o));
        PosesToOffsetForm(i, -1);
        return 1;
    }
    case SolveMode::Refine:
        // The eye with stereo 1 seeds both eyes, so this one has nothing to do whichever of them
        // is started first.
        if (o.stereo == 2) return 1;
        if (o.stereo == 1 && partner) {
            SeedFromSolution(i);
            SeedFromSolution(o.otherEye);
            partner->already_seeded = 1;
            if (problem.enable_constraints) {
                // Both eyes go to centre form before the single alignment and both come back after
                // it, so the pair is never left in mixed forms when it succeeds.
                PosesToCentreForm(i, -1);
                PosesToCentreForm(o.otherEye, -1);
                if (!AlignToConstraints(i)) return 0;
                PosesToOffsetForm(i, -1);
                PosesToOffsetForm(o.otherEye, -1);
            }
            return 1;
        }
        SeedFromSolution(i);
        return tail();
    case SolveMode::Tripod:
        if (moving) return NoTripodForObjects(*this, o);
        if (!TripodStart(*this, i)) return 0;
        if (problem.enable_constraints && !AlignToConstraints(i)) return 0;
        PosesToOffsetForm(i, -1);
        return 1;
    case SolveMode::RefineTripod: {
        if (moving) return NoTripodForObjects(*this, o);
        // Without a phase the count stays 0 and the question is put. The answer OK, which batch
        // mode gives by itself, goes on to refine; another answer stops the run.
        int solved = 0;
        if (phase)
            for (const auto& t : o.trackers) solved += phase->GetSolveStatus(t->tracker) != 0;
        if (solved < 2 && Box(*this, o, "Refine Tripod, but scene has not been solved in tripod yet.") != IDOK) {
            RequestStop();
            return 0;
        }
        SeedFromSolution(i);
        return tail();
    }
    case SolveMode::FromSeedPoints: {
        // A negative result means the seeding worked. Zero or more is the number of points it had,
        // which was too few.
        const int n = SeedFromSeedPoints(i);
        if (n < 0) return tail();
        SolverLogPrintf(*this,
                        "%s: *** too few points(%d) for seed points mode, need 4+ very consistent or 6+ OK seed "
                        "points.",
                        o.name.c_str(), n);
        RequestStop();
        return 0;
    }
    case SolveMode::FromPath:
        // The path start ends here without the alignment in tail, and its failure returns 0
        // without a stop request from this case.
        if (SeedFromPath(i)) return 1;
        SolverLogPrintf(*this, "%s: *** Need a valid path with non-zero length for seed-path mode.", o.name.c_str());
        return 0;
    case SolveMode::Stereo: {
        // As with Refine, the eye with stereo 1 does the work for the pair.
        if (o.stereo != 1) return 1;
        if (!StereoStart(*this, i)) return 0;
        int placed = 1;
        if (problem.enable_constraints)
            placed = AlignToConstraints(i);
        else if (!moving) {
            // Without constraints, a camera pair is normalised through the eye whose role is 1,
            // which may be the partner; if there is none, the start fails. A moving pair skips
            // this and keeps the scale of its stereo start.
            CrankObj* frame = StereoRole(i) == 1 ? &o : partner;
            placed = frame ? frame->NormalizeStartScale(problem) : 0;
        }
        if (!placed) return 0;
        PosesToOffsetForm(i, -1);
        if (partner) PosesToOffsetForm(o.otherEye, -1);
        return 1;
    }
    // A mode without a case above counts as started with nothing done.
    default: return 1;
    }
}

// Starts the object and then applies its lens and lock settings. These also run when ChooseStart
// had nothing to do, so an eye seeded through its partner still gets its own.
int Cranker::StartObject(int i) {
    if (!ChooseStart(i)) return 0;
    CrankObj& o = *problem.objects[size_t(i)];
    if (o.lens && (o.lens->lens_mode == LensMode::Fixed || o.lens->lens_mode == LensMode::Guess))
        o.lens->AverageFocal();
    // Path locks need the constraints switched on. With them off, an object that has path locks
    // still falls through to the roll lock.
    if (!o.pathIsLocked.empty() && problem.enable_constraints)
        o.ApplyPathLocks(-1);
    else if (o.rollIsLocked)
        o.ZeroRoll();
    return 1;
}

// Works on the objects not ignored, which RunStage has narrowed to one stage. It gives 0 when a
// start fails, a stop is up before the optimising, or the constraint check finds a mismatch.
int Cranker::CreateInitialSolution() {
    Status(*this, "Creating Initial Solution");
    // Cameras, then moving objects; in each, those solved from another object's trackers last.
    for (const bool moving : {false, true}) {
        std::vector<int> deferred;
        for (int i = 0; i < problem.nobject(); ++i) {
            CrankObj* o = Block(*this, i);
            if (!o || o->ignore || (o->is_object != ObjKind::Camera) != moving) continue;
            if (LinkMaster(i) != -1) {
                deferred.push_back(i);
                continue;
            }
            // The stop is tested as well, because a start can give 1 although a stop was requested
            // meanwhile.
            if (!StartObject(i) || StopRequested()) return 0;
        }
        for (int i : deferred)
            if (!StartObject(i) || StopRequested()) return 0;
    }
    if (options.want_constraints) {
        Status(*this, "Constraints post-seed check");
        for (int i = 0; i < problem.nobject(); ++i) {
            CrankObj* o = Block(*this, i);
            if (!o || o->ignore) continue;
            // The two calls differ only in the second argument. Unequal results mean that the
            // seeding left some constrained trackers inactive, and the run stops before
            // optimising.
            if (NailFlags(i, -1, -1, nullptr) != NailFlags(i, -2, -1, nullptr)) {
                const char* N = o->name.c_str();
                SolverLogPrintf(*this, "%s: *** The initial seeding does not activate all of the constrained trackers.",
                                N);
                SolverLogPrintf(*this, "%s: For automatic-mode solves, be sure the constrained trackers", N);
                SolverLogPrintf(*this, "%s: are valid on the begin and end frames.", N);
                RequestStop();
                return 0;
            }
        }
    }
    if (StopRequested()) return 0;
    if (StageOn(*this, phasestage::kOptimise)) {
        Status(*this, "Optimizing");
        IncrementalSolve(*this);
    }
    if (!options.want_constraints && StageOn(*this, phasestage::kPostAlign)) {
        // With want_constraints off, the alignment comes after the solve. The switch is raised
        // only for this block, so nothing in it may return before saved is put back.
        const int saved = problem.enable_constraints;
        problem.enable_constraints = 1;
        for (auto& op : problem.objects)
            if (op && !op->ignore) ClearTemporaries(*op);
        for (int i = 0; i < problem.nobject(); ++i)
            if (problem.objects[size_t(i)]) ChooseWorldScale(i);
        for (int i = 0; i < problem.nobject(); ++i) {
            CrankObj* o = Block(*this, i);
            if (!o || o->ignore) continue;
            // One eye stands for the pair, so a pair is not aligned twice.
            if (o->stereo != 0 && StereoRole(i) != 1) continue;
            // The range test rests on the order of the values in SolveMode: a mode placed between
            // Automatic and FromPath would be aligned here too.
            if (!((o->seed_mode >= SolveMode::Automatic && o->seed_mode <= SolveMode::FromPath) ||
                  o->seed_mode == SolveMode::Stereo))
                continue;
            // The alignment's result is not looked at. The way back to offset form is made either
            // way, and the next object gets its turn.
            PosesToCentreForm(-1, -1);
            AlignToConstraints(i);
            PosesToOffsetForm(-1, -1);
        }
        // Chosen a second time because the alignments above may have changed the poses since the
        // first.
        for (int i = 0; i < problem.nobject(); ++i)
            if (problem.objects[size_t(i)]) ChooseWorldScale(i);
        problem.enable_constraints = saved;
    }
    return 1;
}

// Scales a camera pair so that the distance between its eyes fits the known one. Pc is read as the
// eye's position, so the poses must be in centre form. A return of 0 means nothing was changed.
int Cranker::MatchStereoScale(int i) {
    CrankObj* a = Block(*this, i);
    if (!a || a->is_object != ObjKind::Camera || a->stereoActive || !a->lens) return 0;
    CrankObj* b = Block(*this, a->otherEye);
    const CrankLens& L = *a->lens;
    if (!b || !L.sterConstraint || L.stereoParamModes[0] != kRigKnown) return 0;
    const int na = SolvedFrames(*a), nb = SolvedFrames(*b);
    if (na == 0 || nb == 0) return 0;
    const int n = std::min(a->nframe, int(L.stereoTarget[0].size()));
    double sum = 0.0;
    int count = 0, first = -1;
    for (int f = 0; f < n; ++f) {
        // Each eye at its own frame of the same shot frame.
        const int g = b->lens ? L.FrameIn(*b->lens, f) : -1;
        if (g < 0 || !a->camValid[f] || !b->camValid[g]) continue;
        const double d = Vec3::Sub(V(a->Pc[f]), V(b->Pc[g])).Length();
        const double D = L.stereoTarget[0][size_t(f)];
        // A zero or unset distance has no ratio to give.
        if (d == 0.0 || !(D > 0.0) || !std::isfinite(d)) continue;
        // Averaging logarithms gives the geometric mean of the ratios: 2 and 8 give 4, and 0.5 and
        // 2 cancel to 1, where a plain mean would give 1.25.
        sum += std::log(D / d);
        if (count++ == 0) first = f;
    }
    if (count == 0) return 0;
    const double g = std::exp(sum / count);
    const Vec3 centre = V((na > nb ? a : b)->Pc[first]);
    const Xform34 x = ScalingAbout(g, centre);
    // Both eyes get the same factor and centre, so the distance between them grows by exactly g:
    // with d = 2 and D = 6 in each frame, g is 3.
    a->ApplySimilarity(g, x, false);
    b->ApplySimilarity(g, x, false);
    // MatchStereoObjectScale reads this mark on the cameras, so the camera pair has to be matched
    // before its moving objects.
    a->IODadjusted = b->IODadjusted = 1;
    return 1;
}

// Scales both eyes' solutions of a moving object by the geometric mean of camera distance over
// object distance. An object already marked is refused, so the factor is not applied twice.
int Cranker::MatchStereoObjectScale(int i) {
    CrankObj* a = Block(*this, i);
    if (!a || a->is_object == ObjKind::Camera || a->IODadjusted || !a->lens) return 0;
    CrankObj* b = Block(*this, a->otherEye);
    if (!b || !b->lens) return 0;
    CrankObj* ca = Block(*this, a->lens->cam);
    CrankObj* cb = Block(*this, b->lens->cam);
    if (!ca || !cb) return 0;
    // When both cameras are Disabled, neither the adjusted mark nor valid camera frames are asked
    // for, and their positions are used as they stand.
    const bool offCams = ca->seed_mode == SolveMode::Disabled && cb->seed_mode == SolveMode::Disabled;
    if (!ca->IODadjusted && !offCams) return 0;
    const int na = SolvedFrames(*a), nb = SolvedFrames(*b);
    if (na == 0 || nb == 0) return 0;
    const int n = std::min(a->nframe, ca->nframe);
    double sum = 0.0;
    int count = 0, first = -1;
    for (int f = 0; f < n; ++f) {
        // Each eye (and its camera) at its own frame of the same shot frame.
        const int g = a->lens->FrameIn(*b->lens, f);
        if (g < 0 || g >= cb->nframe || !a->camValid[f] || !b->camValid[g]) continue;
        if (!offCams && (!ca->camValid[f] || !cb->camValid[g])) continue;
        const double dc = Vec3::Sub(V(ca->Pc[f]), V(cb->Pc[g])).Length();
        const double dO = Vec3::Sub(ObjectPosition(*a, f), ObjectPosition(*b, g)).Length();
        if (dc == 0.0 || dO == 0.0 || !std::isfinite(dc / dO)) continue;
        sum += std::log(dc / dO);
        if (count++ == 0) first = f;
    }
    if (count == 0) return 0;
    const double g = std::exp(sum / count);
    const Vec3 centre = V((na > nb ? a : b)->Pc[first]);
    for (CrankObj* o : {a, b}) {
        // Only an object in world space is scaled about the shared centre; a camera-relative one
        // gets the factor with a default transform.
        const Xform34 x = o->is_object == ObjKind::ObjectInWorld ? ScalingAbout(g, centre) : Xform34{};
        o->ApplySimilarity(g, x, false);
        o->IODadjusted = 1;
    }
    return 1;
}
