/*
 * Builds the records of one solve from a phase and supplies the pose, frame and logging primitives
 * that the solve stages rely on. The constructor sets up control, scratch and options, then
 * BuildFromPhase makes lenses, objects and trackers and connects them in passes that depend on
 * each other's order. Object poses are kept as column-vector matrices and turned into the scene's
 * row-vector transforms on request, with a separate offset form for moving objects. Lens and
 * parameter values carry one level of backup, so a trial step can be undone. Column indices of -1
 * mean that a value has no unknown in the normal equations.
 */
#include "solver/cranker.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "base/parallel/parallelserver.h"
#include "base/spline.h"
#include "platform/clocale.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/bundlelayout.h"
#include "solver/cholesky.h"
#include "solver/solverlog.h"

namespace {}  // namespace

// ---- lens parameters

int LensParam::AssignColumns(int next) {
    // Modes other than these two take no columns and leave the keys' pgcol untouched.
    if (advmode != ParamMode::OneValue && advmode != ParamMode::Keys) return next;
    // Invalid keys use up no column: with next 5 and keys valid, invalid, valid, the columns are
    // 5, -1, 6 and the answer is 7.
    for (LensParamKey& k : keys) k.pgcol = k.valid ? next++ : -1;
    return next;
}

// The sources are tried in a fixed order: per-frame values, the driver's curve, blended keys, then
// the first key alone. A frame index is not checked against the arrays.
double LensParam::ValueAt(int frame) const {
    if (!anim.empty()) return anim[frame].val;
    // The driver's value at the frame is the abscissa at which the spline is read, so the frame
    // itself never enters the curve.
    if (driver && driver->Drives() && !driven_x.empty())
        return SplineEval(driven_x.data(), driven_y.data(), driven_y2.data(), int(driven_x.size()),
                          driver->ValueAt(frame));
    // This test guards the key accesses below; a parameter with no source at all reads as 0.
    if (keys.empty()) return 0.0;
    if (!tween.empty()) {
        const LensParamTween& t = tween[frame];
        // nfactor is the share of the following key: with keys 10 and 20 and nfactor 0.25 the
        // value is 5 + 7.5 = 12.5. At 0 the following key is not read, so pkidx may then be the
        // last key.
        if (t.nfactor > 0.0) return t.nfactor * keys[t.pkidx + 1].val + (1.0 - t.nfactor) * keys[t.pkidx].val;
        return keys[t.pkidx].val;
    }
    return keys[0].val;
}

// The backup sits beside each value, so there is one level only and a second Save overwrites the
// first.
void LensParam::Save() {
    for (LensParamKey& k : keys) k.save = k.val;
    for (LensParamFrame& a : anim) a.save = a.val;
}

void LensParam::Restore() {
    for (LensParamKey& k : keys) k.val = k.save;
    for (LensParamFrame& a : anim) a.val = a.save;
}

// ---- lens block

void CrankLens::SetFrameCount(int n) {
    // Sizes every per-frame array together; frames start invalid, at ratio 1 and without columns.
    // The saved ratios are not resized, which is why Restore compares lengths.
    nframe = n;
    sclrat.assign(n, 1.0);
    lensValid.assign(n, 0);
    zoomBlk.assign(n, -1);
    zoomOff.assign(n, -1);
    pfBlk.assign(n, -1);
    pfOff.assign(n, -1);
}

// Forgets the layout but keeps the frame count, the ratios and the validity flags.
void CrankLens::ResetColumns() {
    zoomBlk.assign(nframe, -1);
    zoomOff.assign(nframe, -1);
    pfBlk.assign(nframe, -1);
    pfOff.assign(nframe, -1);
}

int CrankLens::AssignFrameColumns(int frame, int block, int first) {
    // Without per-frame unknowns the frame keeps its -1 entries. Otherwise, with nPerFrame 2 and
    // first 6, the frame's columns are 6 and 7 and the caller goes on at 8.
    if (nPerFrame <= 0) return first;
    pfBlk[frame] = block;
    pfOff[frame] = first;
    return first + nPerFrame;
}

void CrankLens::Save() {
    saveGscl = gscl;
    saveSclrat = sclrat;
    saveLens = lens;
    saveRolling = rolling;
    // Stereo values are copied only while the pair is active. Restore tests the same flag, so it
    // must not change between the two calls, or stale copies would be put back.
    if (camObj && camObj->stereoActive) {
        std::copy(stereoFixed, stereoFixed + 6, saveStereoFixed);
        for (StereoRun& r : iodRuns) r.saveSum = r.sum;
        for (StereoRun& r : vergenceRuns) r.saveSum = r.sum;
    }
    for (LensParam& p : params) p.Save();
    if (extraParam) extraParam->Save();
    if (driverParam) driverParam->Save();
}

void CrankLens::Restore() {
    gscl = saveGscl;
    // A copy taken at another frame count, or never taken, is left out rather than changing the
    // length of sclrat.
    if (saveSclrat.size() == sclrat.size()) sclrat = saveSclrat;
    lens = saveLens;
    rolling = saveRolling;
    if (camObj && camObj->stereoActive) {
        std::copy(saveStereoFixed, saveStereoFixed + 6, stereoFixed);
        for (StereoRun& r : iodRuns) r.sum = r.saveSum;
        for (StereoRun& r : vergenceRuns) r.sum = r.saveSum;
    }
    for (LensParam& p : params) p.Restore();
    if (extraParam) extraParam->Restore();
    if (driverParam) driverParam->Restore();
}

// ---- objects, trackers, hold traces

int CompareTrackerEntries(const TrackerEntry& a, const TrackerEntry& b) {
    // The sum is twice the middle frame, which orders by middle without halving. Spans 10 to 20
    // and 5 to 25 both give 30, and the tie puts the one starting at 5 first.
    const int sa = a.fFirst + a.fLast, sb = b.fFirst + b.fLast;
    if (sa != sb) return sa < sb ? -1 : 1;
    if (a.fFirst != b.fFirst) return a.fFirst < b.fFirst ? -1 : 1;
    return 0;
}

int HoldTrace::Average() {
    // active also serves as the on switch of the hold, so an inactive object has to clear it here.
    if (!block || !block->active) {
        active = 0;
        return 0;
    }
    CrankObj& o = *block;
    const CrankLens* lens = o.lens;
    double sum[3] = {0.0, 0.0, 0.0};
    int n = 0;
    for (int f = std::max(f0, 0); f < f1 && f < o.nframe; ++f) {
        // An object without a lens is judged by its own validity alone.
        if (!o.camValid[f] || (lens && !lens->lensValid[f])) continue;
        for (int k = 0; k < 3; ++k) sum[k] += o.Pc[f].data[k];
        ++n;
    }
    // With no usable frame pos keeps its former value instead of being divided by zero.
    if (n > 0)
        for (int k = 0; k < 3; ++k) pos.data[k] = sum[k] / n;
    // The mean must be complete before this pass overwrites the positions it came from. The frame
    // test matches the one above, so exactly the averaged frames take the mean.
    for (int f = std::max(f0, 0); n > 0 && f < f1 && f < o.nframe; ++f)
        if (o.camValid[f] && (!lens || lens->lensValid[f])) o.Pc[f] = pos;
    active = n;
    return n;
}

// Any poses held before are lost, and the saved copies are reset to match. Optional arrays such as
// Rca and the locks are not resized here.
void CrankObj::SetFrameCount(int n) {
    nframe = n;
    camValid.assign(n, 0);
    Rc.assign(n, DMat33());
    for (DMat33& r : Rc) r.SetIdentity();
    Pc.assign(n, DMat31());
    for (DMat31& p : Pc) p.Zero();
    saveRc = Rc;
    savePc = Pc;
    blkOf.assign(n, -1);
    blkOff.assign(n, -1);
    holdCol.assign(n, -1);
}

void CrankObj::ResetColumns() {
    blkOf.assign(nframe, -1);
    blkOff.assign(nframe, -1);
}

namespace {

// Row-major 3 x 3 product c = a b.
void Mul33(double* c, const double* a, const double* b) {
    // c must not share storage with a or b, as their elements are still read after the first ones
    // of c are written.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

// Acting on column vectors, a positive angle turns y towards z.
void RotX(double* m, double a) {
    const double c = std::cos(a), s = std::sin(a);
    const double r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    for (int k = 0; k < 9; ++k) m[k] = r[k];
}

// A positive angle turns z towards x, hence the sign of s opposite to the other two.
void RotY(double* m, double a) {
    const double c = std::cos(a), s = std::sin(a);
    const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    for (int k = 0; k < 9; ++k) m[k] = r[k];
}

// A positive angle turns x towards y.
void RotZ(double* m, double a) {
    const double c = std::cos(a), s = std::sin(a);
    const double r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) m[k] = r[k];
}

}  // namespace

void SolveAnglesToDMatrix(DMatrix& out, const double* a, ObjKind kind) {
    double z[9], x[9], y[9], t[9], u[9];
    if (kind == ObjKind::Camera) {
        RotZ(z, -a[2]);
        RotX(x, -a[0]);
        RotY(y, -a[1]);
        Mul33(t, z, x);
        Mul33(u, t, y);
        // W takes (x, y, z) to (x, z, -y), so a camera with three zero angles has W as its
        // rotation, not the identity.
        static const double W[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
        Mul33(out.data, u, W);
    } else {
        // The angle slots are not in axis order: for a moving object a[1] turns about z and a[2]
        // about y.
        RotZ(z, a[1]);
        RotX(x, a[0]);
        RotY(y, a[2]);
        Mul33(t, z, x);
        Mul33(out.data, t, y);
    }
}

void SolveDMatrixToAngles(double* a, const DMatrix& rot, ObjKind kind) {
    Xform34 x;
    // Only the translation needs clearing, since both branches fill the whole rotation.
    x.ClearTranslation();
    if (kind == ObjKind::Camera) {
        // Undo the fixed swap: M = Rc W^T.
        static const double Wt[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
        double m[9];
        Mul33(m, rot.data, Wt);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) x.R[i][j] = m[3 * i + j];
        const Vec3 v = x.ToAnglesZXY();
        a[0] = v.x, a[1] = v.y, a[2] = v.z;
    } else {
        // Read in transposed, as the rotation of a moving object is kept the other way round from
        // the scene's; z and y are then exchanged below to fit the angle slots.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) x.R[i][j] = rot.data[3 * j + i];
        const Vec3 v = x.ToAnglesYXZ();
        a[0] = v.x, a[1] = v.z, a[2] = v.y;
    }
}

// ---- poses

void CrankObj::UpdateStereoActive(const CrankObj& partner) {
    // Cleared first, so each early exit leaves the pair untied; a single matching frame is enough
    // to tie it.
    stereoActive = 0;
    if (!active || !partner.active || stereo != 1) return;
    const int n = std::min(nframe, partner.nframe);
    // Only frames at which both eyes show the same shot frame tie the pair.
    for (int i = 0; i < n; ++i)
        if (camValid[i] && partner.camValid[i] && lens && partner.lens && lens->FrameIn(*partner.lens, i) == i) {
            stereoActive = 1;
            return;
        }
}

namespace {

void ToXform(Xform34& out, const DMatrix& R, const DMatrix& P, bool transpose) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.R[i][j] = transpose ? R.data[3 * j + i] : R.data[3 * i + j];
    for (int k = 0; k < 3; ++k) out.T[k] = P.data[k];
}

}  // namespace

Xform34& CrankObj::PoseAt(Xform34& out, int k) const {
    // k must be a valid index here and, for an object relative to its camera, in the camera's
    // arrays too; neither is checked.
    ToXform(out, Rc[k], Pc[k], is_object != ObjKind::Camera);
    if (is_object == ObjKind::ObjectInCamera && lens && lens->camObj && lens->camObj != this) {
        Xform34 cam;
        out = out.Compose(lens->camObj->PoseAt(cam, k));
    }
    return out;
}

void CrankObj::SetPoseAt(int k, const Xform34& pose) {
    Xform34 x = pose;
    if (is_object == ObjKind::ObjectInCamera && lens && lens->camObj && lens->camObj != this) {
        Xform34 cam;
        // The camera's current pose is divided out, so when both move, the camera's pose at k must
        // be set first. Otherwise the object would land relative to the old camera.
        x = x.Compose(lens->camObj->PoseAt(cam, k).Inverse());
    }
    const bool transpose = is_object != ObjKind::Camera;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) Rc[k].data[3 * i + j] = transpose ? x.R[j][i] : x.R[i][j];
    for (int q = 0; q < 3; ++q) Pc[k].data[q] = x.T[q];
    // Keeps the angles in step with the new rotation; the size test also covers objects that keep
    // no angles.
    if (size_t(k) < Rca.size()) SolveDMatrixToAngles(Rca[k].data, Rc[k], is_object);
}

void CrankObj::StereoRigAt(const CrankObj& partner, int i, StereoRigParams& out) const {
    Xform34 a, b;
    PoseAt(a, i);
    partner.PoseAt(b, i);
    StereoRigFromEyePoses(lens ? lens->sterDominance : 0, a, b, out);
}

// ---- arena headers

void ArenaMatrices::Allocate(int count) {
    // Earlier headers are dropped before the new ones are made; a count of zero or less leaves an
    // empty array.
    Release();
    m.reset(new DMatrix[count > 0 ? count : 0]);
    n = count > 0 ? count : 0;
}

void ArenaMatrices::Release() {
    // Has to come before the reset, which runs the headers' destructors while their storage still
    // belongs to the arena.
    for (int i = 0; i < n; ++i) m[i].InitEmpty();
    m.reset();
    n = 0;
}

// ---- solve context

void BundleDefaults(Cranker& c) {
    // Picks the overload for the options, so this is not a recursion.
    BundleDefaults(c.options);
    c.report.totalIterations = 0;
    c.report.totalAccepted = 0;
}

Cranker::Cranker(Phase* phase_, std::atomic<int32_t>* stopWord_, ParallelServer* server_)
    : Cranker(phase_, ReadSolveOptions(phase_), stopWord_, server_) {}

Cranker::Cranker(Phase* phase_, SolveOptions options_, std::atomic<int32_t>* stopWord_, ParallelServer* server_)
    : phase(phase_), options(std::move(options_)) {
    control.stopWord = stopWord_;
    control.server = server_;
    // Without a server of its own the run counts the workers of the process-wide one.
    control.workers = server_ ? server_->Workers() : ParallelServer::WorkerCount();
    problem.enable_constraints = options.want_constraints;
    report.want_timing = options.want_timing;
    // The trouble delay counts from here for a bundle adjustment called outside the
    // incremental solve, which restarts the watch.
    adjustClock.Start();
    normal.cholBuffers = std::make_unique<CholBuffers>(server_);
    // With no workers the stages run on the calling thread, which still needs one record.
    const int slots = control.workers > 0 ? control.workers : 1;
    workspace.partials.resize(slots);
    workspace.rmsAcc.resize(slots);
    workspace.redScratch.resize(slots);
    BuildWorldScaleList();
    // Comes last because the records are built from the options, problem and report prepared
    // above. Without a phase the caller fills the records.
    if (phase) BuildFromPhase(*phase);
}

// error must not be null, since a failed check logs its text. The notes are logged whether or not
// the check passes.
bool Cranker::CheckOptions(std::string* error) {
    for (const std::string& note : options.notes) SolverLogPrintf(*this, "%s", note.c_str());
    if (options.Check(error)) return true;
    SolverLogPrintf(*this, "%s", error->c_str());
    return false;
}

void Cranker::BuildFromPhase(Phase& ph) {
    latch_SVD = problem.max_img_width = 0;
    // Sized before any object is built, because each tracker entry enters itself in this index
    // during construction.
    problem.trackerIndex.assign(std::max(0, ph.TrackerCount()), nullptr);

    const int n = std::max(0, ph.ObjectCount());
    problem.objects.clear();
    problem.objects.resize(n);
    // Lens number by object, -1 for moving objects. All lenses are made before any object, as each
    // object is handed a pointer to its lens.
    std::vector<int> lensOf(n, -1);
    for (int o = 0; o < n; ++o) {
        if (!ph.IsCamera(ObjIndex(o))) continue;
        lensOf[o] = problem.nlens();
        problem.lenses.push_back(std::make_unique<CrankLens>(ph, report, o));
    }
    const auto build = [&](int o) {
        ObjIndex parent;
        // A camera uses its own lens, a moving object that of its parent.
        const int cam = ph.IsCamera(ObjIndex(o)) ? o : ph.ObjectParent(parent, ObjIndex(o)).row;
        const int l = cam >= 0 && cam < n ? lensOf[cam] : -1;
        // An object without a camera has no frames to solve on.
        if (l < 0) return;
        problem.objects[o] = std::make_unique<CrankObj>(ph, o, l, problem.lenses[l].get(), problem, options, report);
    };
    // Cameras are built before the moving objects, whatever their order in the scene.
    for (int o = 0; o < n; ++o)
        if (lensOf[o] >= 0) build(o);
    for (int o = 0; o < n; ++o)
        if (lensOf[o] < 0) build(o);
    // Listed afresh in object index order, not in the order of construction.
    for (auto& l : problem.lenses) l->subobjects.clear();
    for (auto& o : problem.objects)
        if (o) o->lens->subobjects.push_back(o.get());

    // Needs the subobject lists just filled.
    ComputeWeightMultipliers();

    for (auto& l : problem.lenses) {
        // A lens with an empty list also counts as having nothing solved.
        const bool anySolved =
            std::any_of(l->subobjects.begin(), l->subobjects.end(), [](const CrankObj* o) { return !o->ignore; });
        if (anySolved) continue;
        // Nothing on the lens is solved: it keeps the scene's fields of view.
        l->lens_mode = LensMode::Known;
        // With the common factor at 1, sclrat alone carries the zoom: a field of view of 90
        // degrees gives 1 / tan(45 degrees) = 1.
        l->gscl = 1.0;
        for (int j = 0; j < l->nframe; ++j) {
            double fov = 0.0;
            ph.GetFovAt(ObjIndex(l->cam), l->realFrame[j], fov);
            l->sclrat[j] = 1.0 / std::tan(fov / 2.0);
        }
        // A known lens must offer no unknowns, so each of these searches is switched off as well.
        l->find_quadratic = l->find_cubic = l->find_quartic = l->find_center = 0;
        l->find_eccentricity = l->find_squashslope = l->find_squashfov = l->find_rolling = 0;
    }

    for (auto& o : problem.objects) {
        if (!o || (o->stereo != 1 && o->stereo != 2)) continue;
        o->lens->stereoLens = o->stereo;
        // Without a record of the other eye, otherLens keeps its value.
        if (o->otherEye >= 0 && o->otherEye < n && problem.objects[o->otherEye])
            o->lens->otherLens = problem.objects[o->otherEye]->camno;
    }

    // Runs after all objects exist, since a lock may point to a tracker of any of them.
    for (auto& o : problem.objects) {
        if (!o) continue;
        for (auto& e : o->trackers) {
            int t = -1;
            ph.GetLockTarget(t, e->tracker);
            // No target, or the tracker itself, means no link.
            if (t < 0 || t == e->tracker) continue;
            TrackerEntry* target = t < problem.nraw() ? problem.trackerIndex[t] : nullptr;
            e->link = target;
            // The target can exist in the scene yet have no entry in the solve; the link is then
            // marked absent.
            if (!target) {
                e->link_o = -1;
                continue;
            }
            e->link_o = target->block->object;
            // Within one object the link carries a distance; across objects the target counts how
            // many entries lean on it.
            if (target->block == o.get())
                e->link_d = ph.GetLockDistance(e->tracker);
            else
                ++target->isXTarget;
        }
    }

    for (auto& o : problem.objects) {
        if (!o || o->seed_mode != SolveMode::Indirectly) continue;
        // Depends on the links resolved just above. Negative answers, which stand for no single
        // usable master, leave tripod as it is.
        const int m = LinkMaster(o->object);
        if (m >= 0 && problem.objects[m]) o->tripod = problem.objects[m]->tripod;
    }
    for (auto& l : problem.lenses)
        if (l->stereoLens == 1) l->StereoSetup(ph);
    // Zero counts mark that no block layout has been made yet.
    normal.tBcol = normal.colL = normal.tLcol = normal.nblk = normal.choNBlk = 0;
    report.bundle_iterations = 0;
    prealign_fom = 0.0;
    report.prior_timing_cols = -1;
}

void Cranker::RequestLogRefresh() {
    if (phase && phase->scene) SolverLogRequestRefresh(*phase->scene);
}

void Cranker::BuildWorldScaleList() {
    problem.worldScaleList.clear();
    for (int i = -10; i <= 10; ++i) {
        // The power from exp and log is slightly off, so it is rounded from 1 up; below that,
        // rounding would turn 0.1 into 0. The 21 decades with three multiples each give 63
        // ascending entries.
        double b = std::exp(i * std::log(10.0));
        // From 1 up the values are exact integers.
        if (b > 0.99 && b < 1.01e12) b = std::nearbyint(b);
        for (double m : {1.0, 2.0, 5.0}) problem.worldScaleList.push_back(m * b);
    }
}

void Cranker::ComputeWeightMultipliers() {
    for (auto& o : problem.objects) {
        if (!o) continue;
        // Average live trackers per frame times the weight per frame: 600 live samples over 100
        // frames at weight 1 give 6 * 0.01 = 0.06. Ignored and frameless objects get 0, which also
        // avoids the division.
        o->weightMultiplier =
            o->ignore || o->nframe == 0 ? 0.0 : (double(o->total_live_cnt) / o->nframe) * (o->weight / o->nframe);
    }
    // The sums run on over the lenses.
    double A = 0.0, B = 0.0;
    for (auto& l : problem.lenses) {
        for (CrankObj* o : l->subobjects) {
            if (o->ignore || !o->active || o->nframe == 0) continue;
            A += o->weight * o->nframe;
            B += o->total_live_cnt * o->weight / o->nframe;
        }
        // Stays 0 until some active object has added to the sums.
        l->weightMultiplier = A != 0.0 ? B / A : 0.0;
    }
}

int Cranker::SoftLockBits(int object) const {
    const CrankObj* o = object >= 0 && object < problem.nobject() ? problem.objects[object].get() : nullptr;
    if (!o) return 0;
    int bits = 0;
    // Collects the bits over all frames, leaving out those zapped on the frame: locks 5 with zap 1
    // add 4. A missing zap entry clears nothing.
    for (size_t k = 0; k < o->pathIsLocked.size(); ++k)
        bits |= o->pathIsLocked[k] & ~(k < o->pathZap.size() ? o->pathZap[k] : 0);
    const CrankLens* l = o->lens;
    if (l)
        for (size_t k = 0; k < l->lensLock.size(); ++k)
            if (l->lensLock[k] != 0.0 && k < l->lensWeight.size() && l->lensWeight[k] != 0.0) bits |= 0x40;
    return bits;
}

// Works in two steps: follow eyes and links to the object that decides the coordinates, then build
// the transform from what its locks leave free. Every early return before that leaves the
// identity.
void Cranker::DefaultFrame(int object, Xform34& out) {
    out.SetIdentity();
    int i = object;
    // Each hop moves to another object; a pair or link cycle ends after as many hops as objects.
    for (int hops = 0; hops <= problem.nobject(); ++hops) {
        if (i < 0 || i >= problem.nobject() || !problem.objects[i]) return;
        const CrankObj& o = *problem.objects[i];
        // This eye does not carry the pair's coordinate system, so its partner decides.
        if (o.stereo != 0 && StereoRole(i) == -1 && o.otherEye >= 0) {
            i = o.otherEye;
            continue;
        }
        // These starts already stand in the scene's coordinates and must not be moved.
        if (o.seed_mode == SolveMode::Refine || o.seed_mode == SolveMode::RefineTripod ||
            o.seed_mode == SolveMode::FromSeedPoints || o.seed_mode == SolveMode::FromPath)
            return;
        const int m = LinkMaster(i);
        if (m >= 0) {
            i = m;
            continue;
        }
        break;
    }
    if (i < 0 || i >= problem.nobject() || !problem.objects[i]) return;
    const CrankObj& O = *problem.objects[i];
    const Xform34& S = O.startPose;
    if (O.is_object != ObjKind::Camera) {
        // Bit 4 means a free origin. The mean of the valid near trackers is then moved to the
        // origin: two of them at x = 2 and x = 4 give a shift of -3.
        if (!(O.nail_fully & 0x04)) return;
        double sum[3] = {0.0, 0.0, 0.0};
        int n = 0;
        for (const auto& t : O.trackers) {
            // Far entries hold directions, not points, and would distort the mean.
            if (!t->valid || t->isFar) continue;
            for (int q = 0; q < 3; ++q) sum[q] += t->pos.data[q];
            ++n;
        }
        if (n > 0)
            for (int q = 0; q < 3; ++q) out.T[q] = -sum[q] / n;
        return;
    }
    // The first solved frame is the one matched to the start pose; without one the identity stays.
    int k = 0;
    while (k < O.nframe && !O.camValid[k]) ++k;
    if (k >= O.nframe) return;
    if (O.nail_fully & 0x02) {
        // With a free roll the whole orientation is matched: the inverse of the frame's rotation
        // followed by the start's makes the frame take the start's rotation exactly.
        if (!O.rollIsLocked) {
            Xform34 r;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) r.R[a][b] = O.Rc[k].data[3 * b + a];
            out = r.Compose(S.RotationOnly());
        } else {
            // With the roll locked only the second angle of each rotation is kept. The product is
            // then a pure turn about the scene's z axis by the difference of the two, which leaves
            // the locked roll and the remaining angle alone.
            double a[3], b[3];
            SolveDMatrixToAngles(a, O.Rc[k], ObjKind::Camera);
            a[0] = a[2] = 0.0;
            DMat33 sr;
            sr.SetFromMat3(S.R);
            SolveDMatrixToAngles(b, sr, ObjKind::Camera);
            b[0] = b[2] = 0.0;
            DMat33 ra, rb;
            SolveAnglesToDMatrix(ra, a, ObjKind::Camera);
            SolveAnglesToDMatrix(rb, b, ObjKind::Camera);
            Xform34 xa, xb;
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) xa.R[p][q] = ra.data[3 * p + q], xb.R[p][q] = rb.data[3 * p + q];
            out = xa.Inverse().Compose(xb);
        }
        // Only the rotation is wanted from the products above.
        out.T[0] = out.T[1] = out.T[2] = 0.0;
    }
    if (O.tripod || (O.nail_fully & 0x04)) {
        // Must follow the choice of rotation: the turned camera position is subtracted from the
        // start position, so the matched frame lands on it. With p.x = 3 and a start at x = 10 the
        // shift is 7.
        const Vec3 p = out.MapDir(Vec3{O.Pc[k].data[0], O.Pc[k].data[1], O.Pc[k].data[2]});
        out.T[0] = S.T[0] - p.x;
        out.T[1] = S.T[1] - p.y;
        out.T[2] = S.T[2] - p.z;
    }
}

namespace {

// out and v must be different arrays, as out is cleared while v is still needed.
void MulMV(double* out, const double* A, const double* v, bool transpose) {
    for (int i = 0; i < 3; ++i) {
        out[i] = 0.0;
        for (int j = 0; j < 3; ++j) out[i] += (transpose ? A[3 * j + i] : A[3 * i + j]) * v[j];
    }
}

// As with the vector product, out must not overlap A or B.
void MulMM(double* out, const double* A, const double* B, bool transposeA) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += (transposeA ? A[3 * k + i] : A[3 * i + k]) * B[3 * k + j];
            out[3 * i + j] = s;
        }
}

// One object's frame between the two forms; to offset form when `offset`.
void ConvertPose(CrankObj& o, int k, bool offset) {
    // Nothing records which form a pose is in, so each conversion must be paired with its reverse.
    // For a world object the camera's pose has to be the same at both, since it enters the result.
    if (o.is_object == ObjKind::Camera) return;
    double P[3], S[9];
    if (o.is_object == ObjKind::ObjectInWorld) {
        const CrankObj* m = o.lens ? o.lens->camObj : nullptr;
        // Without a camera pose at this frame the object's pose stays as it was.
        if (!m || k >= m->nframe) return;
        const double* Rm = m->Rc[k].data;
        const double* Pm = m->Pc[k].data;
        if (offset) {
            // S is the rotation relative to the camera, and the offset is the camera's position
            // less the object's turned by S.
            MulMM(S, Rm, o.Rc[k].data, true);
            double sp[3];
            MulMV(sp, S, o.Pc[k].data, false);
            for (int q = 0; q < 3; ++q) P[q] = Pm[q] - sp[q];
        } else {
            MulMM(S, Rm, o.Rc[k].data, false);
            double d[3];
            for (int q = 0; q < 3; ++q) d[q] = Pm[q] - o.Pc[k].data[q];
            // Rc still holds the relative rotation here; its transpose undoes the turn, so Rc may
            // be replaced only after this line.
            MulMV(P, o.Rc[k].data, d, true);
        }
        for (int q = 0; q < 9; ++q) o.Rc[k].data[q] = S[q];
    } else {
        // Relative to its camera an object keeps its rotation: the offset is -R P, and -R^T P
        // leads back to P.
        MulMV(P, o.Rc[k].data, o.Pc[k].data, !offset);
        for (double& v : P) v = -v;
    }
    for (int q = 0; q < 3; ++q) o.Pc[k].data[q] = P[q];
    if (size_t(k) < o.Rca.size()) SolveDMatrixToAngles(o.Rca[k].data, o.Rc[k], o.is_object);
}

}  // namespace

// When frame is negative the valid frames are chosen at the time of the call, so camValid must not
// change before the way back, or some frames would stay in the wrong form.
void SolveProblem::PosesToOffsetForm(int object, int frame) {
    for (auto& op : objects) {
        if (!op || (object >= 0 && op->object != object)) continue;
        for (int k = 0; k < op->nframe; ++k)
            if (frame >= 0 ? k == frame : op->camValid[k] != 0) ConvertPose(*op, k, true);
    }
}

void SolveProblem::PosesToCentreForm(int object, int frame) {
    for (auto& op : objects) {
        if (!op || (object >= 0 && op->object != object)) continue;
        for (int k = 0; k < op->nframe; ++k)
            if (frame >= 0 ? k == frame : op->camValid[k] != 0) ConvertPose(*op, k, false);
    }
}

Cranker::~Cranker() {
    // The layout goes first, while the arena under its matrices still exists.
    ReleaseAdjustment();
    if (report.timingFile) std::fclose(report.timingFile);
}

void Cranker::ReleaseAdjustment() {
    FreeBundleLayout(normal);
    // An empty arena takes the place of the old one, after the layout over it was freed, so the
    // pointer stays usable. The Cholesky buffers and scratch records are not made again here.
    normal.arena = std::make_unique<DMatArena>();
    normal.cholBuffers.reset();
    workspace.partials.clear();
    workspace.rmsAcc.clear();
    workspace.redScratch.clear();
}

void SolverLogVPrintf(SolveReport& r, const char* format, va_list args) {
    char text[4096];
    {
        // The scope ends before the application is called, so only the formatting runs in the C
        // locale.
        CLocaleScope cLocale;
        std::vsnprintf(text, sizeof text, format, args);
    }
    // Lets a progress line overwrite itself: "\rpass 5" removes the last entry and stores "pass
    // 5". On an empty log it is simply added.
    if (text[0] == '\r') {
        if (!r.logLines.empty()) r.logLines.pop_back();
        r.logLines.emplace_back(text + 1);
    } else {
        r.logLines.emplace_back(text);
    }
    // The application's log, its window and sink, hear every line as it was written.
    if (r.app) SolverLogAppend(*r.app, text);
}

void SolverLogPrintf(SolveReport& r, const char* format, ...) {
    va_list args;
    va_start(args, format);
    SolverLogVPrintf(r, format, args);
    va_end(args);
}

void SolverLogPrintf(Cranker& c, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Writes to the run's own report, so both overloads share one log.
    SolverLogVPrintf(c.report, format, args);
    va_end(args);
}
