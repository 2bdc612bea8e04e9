/*
 * Adds one frame to a solve: finds a starting pose, or copies one from a frame already solved,
 * then refines it by damped Gauss-Newton steps on that frame's trackers alone. AddFrame decides
 * whether the focal is an unknown, RefineFramePose wires step, error, save and restore into
 * RunDampedSteps, and FramePoseStep and FrameError must project points the same way for the
 * damping to mean anything. Pose and focal are changed in place in the object and its lens; a
 * frame becomes valid only after the refinement has converged.
 */
#include "solver/addframe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lens/lensrec.h"
#include "numerics/dmatview.h"
#include "solver/bundlepartials.h"
#include "solver/camresect.h"
#include "solver/partiallens.h"
#include "solver/resection.h"
#include "solver/solver360.h"
#include "solver/tripodstart.h"
#include "solver/vrstart.h"

namespace {

// y must not be x, which is still read after the first element is written.
void Mul3(double* y, const double* a, const double* x) {
    for (int i = 0; i < 3; ++i) y[i] = a[3 * i] * x[0] + a[3 * i + 1] * x[1] + a[3 * i + 2] * x[2];
}

void Mul33(double* out, const double* a, const double* b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += a[3 * i + k] * b[3 * k + j];
            out[3 * i + j] = s;
        }
}

// The frame's world-to-camera rotation R and offset T: a camera's point is R (X - Pc) (R X
// for a far tracker), an object's R X + T.
struct FrameView {
    const CrankObj& o;
    const CrankObj* host = nullptr;
    double R[9];
    double T[3] = {0.0, 0.0, 0.0};
    bool camera;

    FrameView(const CrankObj& obj, int f) : o(obj), camera(obj.is_object == ObjKind::Camera) {
        host = o.lens ? o.lens->camObj : nullptr;
        // An object moving in the world is seen through its host camera: Rh (Ro X + Po - Ph) = (Rh
        // Ro) X + Rh (Po - Ph), which gives R and T. Both are copies, so a view has to be built
        // again after a pose changes.
        if (o.is_object == ObjKind::ObjectInWorld && host) {
            Mul33(R, host->Rc[f].data, o.Rc[f].data);
            double d[3];
            for (int k = 0; k < 3; ++k) d[k] = o.Pc[f].data[k] - host->Pc[f].data[k];
            Mul3(T, host->Rc[f].data, d);
        } else {
            std::memcpy(R, o.Rc[f].data, sizeof R);
            if (!camera) std::memcpy(T, o.Pc[f].data, sizeof T);
        }
    }
    // q: the point the rotation turns; r: the camera-space point (before the focal).
    void Point(const TrackerEntry& t, int f, double* q, double* r) const {
        for (int k = 0; k < 3; ++k) q[k] = t.pos.data[k] - (camera && !t.isFar ? o.Pc[f].data[k] : 0.0);
        Mul3(r, R, q);
        for (int k = 0; k < 3; ++k) r[k] += T[k];
    }
};

// Columns the partial lens may write: every solved lens column plus one.
int LensBlockCols(const CrankLens& L) {
    // The centre takes two columns, hence the extra 1: a ctrCol of 4 asks for 6. Negative column
    // numbers add nothing.
    int n = std::max(1, L.gdNum);
    for (int col :
         {L.gsCol, L.shutCol, L.quadCol, L.cubeCol, L.quartCol, L.ctrCol + 1, L.eccCol, L.sqslpCol, L.sqfovCol})
        n = std::max(n, col + 1);
    return n;
}

struct SavedPose {
    DMat33 R;
    DMat31 P;
    DMat31 A;
    double sclrat = 1.0;
};

// The focal ratio belongs to the saved state, because a step may change it along with the pose and
// a rejected step must undo both.
void SavePose(const CrankObj& o, int f, SavedPose& s) {
    s.R.CopyData(o.Rc[f]);
    s.P.CopyData(o.Pc[f]);
    if (size_t(f) < o.Rca.size()) s.A.CopyData(o.Rca[f]);
    s.sclrat = o.lens->sclrat[f];
}

void RestorePose(CrankObj& o, int f, const SavedPose& s) {
    o.Rc[f].CopyData(s.R);
    o.Pc[f].CopyData(s.P);
    if (size_t(f) < o.Rca.size()) o.Rca[f].CopyData(s.A);
    o.lens->sclrat[f] = s.sclrat;
}

// A start written as a camera's pose: into the object's offset form, solve angles refreshed.
void FinishStart(SolveProblem& problem, CrankObj& o, int f) {
    problem.PosesToOffsetForm(o.object, f);
    if (size_t(f) < o.Rca.size()) SolveDMatrixToAngles(o.Rca[f].data, o.Rc[f], o.is_object);
}

// Picks the start by mount and lens. Without a tripod or VR lens, ResectFrame is tried first and
// the linear projection is the fallback; its focal is kept only when the focal is being estimated.
// The tripod starts return directly, without FinishStart.
bool StartFrame(SolveProblem& problem, const RunControl& control, CrankObj& o, int obj, int f, bool estimateFocal) {
    CrankLens& L = *o.lens;
    if (o.tripod) {
        if (L.isVR) return OrientFromFarTrackers360(problem, obj, f);
        return StartTripodFrame(problem, obj, f, estimateFocal);
    }
    if (L.isVR) {
        if (!StartVRFrame(problem, control, obj, f)) return false;
        FinishStart(problem, o, f);
        return true;
    }
    if (ResectFrame(problem, control, obj, f, estimateFocal)) {
        FinishStart(problem, o, f);
        return true;
    }
    DMatrix P, rotation, position;
    double focal = 1.0;
    if (!ResectFrameLinear(problem, obj, f, P) || !DecomposeProjection(problem, P, obj, f, focal, rotation, position))
        return false;
    o.Rc[f].CopyData(rotation);
    o.Pc[f].CopyData(position);
    FinishStart(problem, o, f);
    // K is sclrat times gscl, so the focal is divided by gscl before it is stored.
    if (estimateFocal) L.sclrat[f] = focal / L.gscl;
    return true;
}

}  // namespace

// Returns 1 once a step reports convergence, and 0 when a step fails, the damping runs out or 1000
// rounds pass. The converging step is kept without comparing its error.
int RunDampedSteps(const DampedSteps& s) {
    s.save();
    double E = s.error();
    double scale = 1.0;
    bool reuse = false;
    for (int it = 0; it < 1000; ++it) {
        const int d = s.step(scale, reuse);
        if (d > 0) {
            s.error();
            return 1;
        }
        if (d < 0) return 0;
        const double e = s.error();
        // A worse error takes the pose back and retries the same direction at 0.3 of the length.
        // From scale 1, ten rejections in a row give about 5.9e-6 and end the run. An accepted
        // step doubles the scale again, up to 1.
        if (e > E) {
            scale *= 0.3;
            if (scale < 1e-5) return 0;
            s.restore();
            reuse = true;
        } else {
            s.save();
            reuse = false;
            scale = std::min(1.0, 2.0 * scale);
            E = e;
        }
    }
    return 0;
}

double FrameError(SolveProblem& problem, int obj, int frame) {
    CrankObj& o = *problem.objects[obj];
    const CrankLens& L = *o.lens;
    if (L.isVR) return FrameRMS360(problem, obj, frame);
    LensRec rec(L.aspect);
    if (!L.partiLens) PrepareLensAt(rec, L, frame);
    const double K = L.sclrat[frame] * L.gscl;
    const double sdiag[3] = {K, -K * L.aspect, -1.0};
    const double offset = L.extraParam ? L.extraParam->ValueAt(frame) : 0.0;
    const FrameView view(o, frame);
    double S = 0.0, W = 0.0;
    for (const auto& tp : o.trackers) {
        const TrackerEntry& t = *tp;
        if (!t.valid || size_t(frame) >= t.observations.size()) continue;
        const TrackerSample& s = t.observations[frame];
        const double w = s.weight;
        if (w == 0.0) continue;
        double q[3], r[3];
        view.Point(t, frame, q, r);
        for (int k = 0; k < 3; ++k) r[k] *= sdiag[k];
        // The offset enters only the denominator of y, and not for far trackers; FramePoseStep
        // does the same.
        const double zv = r[2] + (t.isFar ? 0.0 : offset);
        if (r[2] == 0.0 || zv == 0.0) continue;
        const Vec2 in{r[0] / r[2], r[1] / zv};
        Vec2 g;
        if (L.partiLens) {
            double jac[4], rows[32];
            L.partiLens->Apply(frame, in, g, DMatView::Init(jac, 2, 2, 2), DMatView::Init(rows, 2, 0, 16), nullptr, 1);
        } else {
            rec.Distort(g, in, K);
        }
        const double dx = w * (s.x - g.x), dy = w * (s.y - g.y) / L.aspect;
        S += dx * dx + dy * dy;
        W += w * w;
    }
    // Dividing by the summed squared weights makes the result independent of their overall size.
    // With no usable tracker the error is 0.
    return W == 0.0 ? 0.0 : std::sqrt(S / W);
}

// Solves for up to seven unknowns: three rotations, three positions unless on a tripod, and the
// focal last. Returns 1 when the step was tiny, 0 when it was an ordinary one and -1 on failure,
// in which case the pose is unchanged. With reuse the delta left in work[2] is applied again at
// the new scale, so work must survive between calls.
int FramePoseStep(SolveProblem& problem, double scale, int obj, int frame, bool estimateFocal, DMatrix* work,
                  bool reuse) {
    CrankObj& o = *problem.objects[obj];
    CrankLens& L = *o.lens;
    if (L.isVR) return RefineFramePose360(problem, scale, obj, frame, work, reuse);
    const int npos = o.tripod ? 0 : 3;
    const int n = 3 + npos + (estimateFocal ? 1 : 0);
    DMatrix& N = work[0];
    DMatrix& g = work[1];
    DMatrix& delta = work[2];
    DMatrix& lensBlock = work[3];
    if (!reuse || int(delta.rows) != n) {
        N.Reshape(n, n);
        N.Zero();
        g.Reshape(n, 1);
        g.Zero();
        lensBlock.Reshape(2, LensBlockCols(L));
        LensRec rec(L.aspect);
        if (!L.partiLens) PrepareLensAt(rec, L, frame);
        int posMask = 0, rotMask = 0;
        if (problem.enable_constraints && !o.pathIsLocked.empty()) {
            // Bits 0 to 2 lock the position axes and bits 3 to 5 the rotation axes: a value of 10
            // gives posMask 2 and rotMask 1.
            if (!o.pathLock.empty()) posMask = o.pathIsLocked[frame] & 7;
            if (!o.rotateLock.empty()) rotMask = (o.pathIsLocked[frame] >> 3) & 7;
        }
        if (!o.at_hold.empty() && o.at_hold[frame]) posMask = 7;
        if (o.rollIsLocked) rotMask |= 4;
        const double u = o.wld_scale, I = 1.0 / u;
        const double K = L.sclrat[frame] * L.gscl;
        const double sdiag[3] = {K, -K * L.aspect, -1.0};
        const double offset = L.extraParam ? L.extraParam->ValueAt(frame) : 0.0;
        const FrameView view(o, frame);
        // Position derivative of the camera-space point, before the focal.
        double A[9];
        if (view.camera) {
            // The point is R (X - Pc), so moving the camera moves it by -R.
            for (int k = 0; k < 9; ++k) A[k] = -view.R[k];
        } else if (o.is_object == ObjKind::ObjectInWorld && view.host) {
            std::memcpy(A, view.host->Rc[frame].data, sizeof A);
        } else {
            const double E[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            std::memcpy(A, E, sizeof A);
        }
        int rows = 0;
        for (const auto& tp : o.trackers) {
            const TrackerEntry& t = *tp;
            if (!t.valid || size_t(frame) >= t.observations.size()) continue;
            const TrackerSample& s = t.observations[frame];
            const double w = s.weight;
            if (w == 0.0) continue;
            double q[3], r[3];
            view.Point(t, frame, q, r);
            double p[3];
            // Dividing lengths by the world scale leaves x and y as they are but gives the
            // position unknowns a size that does not depend on the scene's units; the update
            // multiplies it back.
            for (int k = 0; k < 3; ++k) p[k] = sdiag[k] * r[k] * I;
            if (p[2] == 0.0) continue;
            const double zv = p[2] + (t.isFar ? 0.0 : offset * I);
            if (zv == 0.0) continue;
            const double x = p[0] / p[2], y = p[1] / zv;
            // Columns of d(x, y): rotation, position, focal.
            double dx[7] = {}, dy[7] = {};
            double prot[3], G[9];
            for (int k = 0; k < 3; ++k) prot[k] = q[k] * I;
            RotationPartials(o, frame, prot, G);
            for (int j = 0; j < 3; ++j) {
                const double d0 = sdiag[0] * G[j], d1 = sdiag[1] * G[3 + j], d2 = sdiag[2] * G[6 + j];
                // The quotient rule: x is p0 / p2, so dx = (d0 - x d2) / p2. The offset is
                // constant, so zv changes by the same d2.
                dx[j] = (d0 - x * d2) / p[2];
                dy[j] = (d1 - y * d2) / zv;
            }
            // A far tracker's direction does not depend on where the camera stands, so its
            // position columns stay zero.
            if (npos && !(view.camera && t.isFar))
                for (int j = 0; j < 3; ++j) {
                    const double d0 = sdiag[0] * A[j], d1 = sdiag[1] * A[3 + j], d2 = sdiag[2] * A[6 + j];
                    dx[3 + j] = (d0 - x * d2) / p[2];
                    dy[3 + j] = (d1 - y * d2) / zv;
                }
            const Vec2 in{x, y};
            Vec2 proj;
            double Jl[4], zoom[2] = {0.0, 0.0};
            const DMatView JlView = DMatView::Init(Jl, 2, 2, 2);
            if (L.partiLens) {
                L.partiLens->Apply(frame, in, proj, JlView,
                                   DMatView::Init(lensBlock.data, 2, lensBlock.cols, lensBlock.cols), zoom, 0);
            } else {
                double D[2 * 23] = {};
                rec.Derivatives(frame, in, proj, K, JlView, DMatView::Init(D, 2, std::min(L.nparam, 23), 23));
            }
            if (estimateFocal) {
                // Both x and y are proportional to sclrat, so the derivative is the value divided
                // by it.
                dx[n - 1] = x / L.sclrat[frame];
                dy[n - 1] = y / L.sclrat[frame];
            }
            double row0[7], row1[7];
            // FrameError weighs x by w and y by w / aspect; these are the same weights times the
            // aspect, so both have their minimum at the same pose.
            const double w0 = w * L.aspect, w1 = w;
            for (int j = 0; j < n; ++j) {
                row0[j] = w0 * (Jl[0] * dx[j] + Jl[1] * dy[j]);
                row1[j] = w1 * (Jl[2] * dx[j] + Jl[3] * dy[j]);
            }
            for (int i = 0; i < 3; ++i) {
                // A locked unknown gets a zero column, which makes N singular; the solver must
                // cope with that.
                if (rotMask & (1 << i)) row0[i] = row1[i] = 0.0;
                if (npos && (posMask & (1 << i))) row0[3 + i] = row1[3 + i] = 0.0;
            }
            const double r0 = w0 * (s.x - proj.x), r1 = w1 * (s.y - proj.y);
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) N.data[i * n + j] += row0[i] * row0[j] + row1[i] * row1[j];
                g.data[i] += row0[i] * r0 + row1[i] * r1;
            }
            rows += 2;
        }
        // Each tracker gives two rows, so six unknowns need three trackers and seven need four.
        // Locked unknowns still count.
        if (rows < n) return -1;
        // A failed decomposition answers -1 (failure), not 0 (a step taken): the same normal
        // equations come back on a retry, so calling again cannot succeed.
        delta.Reshape(n, 1);
        if (N.SolveSVD(delta, g, -1e-6) < 0) return -1;
    }
    double a = 0.0;
    for (int i = 0; i < n; ++i) a = std::max(a, std::fabs(delta.data[i]));
    // For a world scale of 100, a delta of 0.01 moves the position by 1.
    if (npos)
        for (int i = 0; i < 3; ++i) o.Pc[frame].data[i] += scale * o.wld_scale * delta.data[3 + i];
    DMat31 e;
    for (int i = 0; i < 3; ++i) e.data[i] = scale * delta.data[i];
    // Where solve angles are kept they take the step and the matrix is rebuilt from them, so the
    // two stay in agreement. Without them a small rotation is multiplied on from the left.
    if (size_t(frame) < o.Rca.size()) {
        for (int i = 0; i < 3; ++i) o.Rca[frame].data[i] += e.data[i];
        SolveAnglesToDMatrix(o.Rc[frame], o.Rca[frame].data, o.is_object);
    } else {
        DMat33 R, out;
        R.SetRotationXYZ(e);
        out.SetProduct(R, o.Rc[frame]);
        o.Rc[frame] = out;
    }
    if (estimateFocal) L.sclrat[frame] += scale * delta.data[n - 1];
    // The damped size is tested, so a largest delta of 2e-6 is no convergence at scale 1 but is at
    // 0.3.
    return a * scale < 1e-6 ? 1 : 0;
}

int RefineFramePose(SolveProblem& problem, WorkerScratch& workspace, int obj, int frame, bool estimateFocal) {
    CrankObj& o = *problem.objects[obj];
    CrankLens& L = *o.lens;
    // The steps only keep locked unknowns from moving, so the locked values must be in the pose
    // beforehand. The frame is marked valid just for that time, and its earlier flag is put back.
    if ((!o.pathIsLocked.empty() && problem.enable_constraints) || o.rollIsLocked) {
        const int was = o.camValid[frame];
        o.SetCamValid(frame, 1);
        if (o.rollIsLocked)
            o.ZeroRoll();
        else
            o.ApplyPathLocks(frame);
        o.SetCamValid(frame, was);
    }
    // Error and step both look at L.partiLens, so it must stay in place for the whole run and be
    // freed only afterwards.
    if (!L.isVR) MakePartiaLens(L);
    SavedPose saved;
    DampedSteps s;
    s.step = [&](double scale, bool reuse) {
        return FramePoseStep(problem, scale, obj, frame, estimateFocal, workspace.poseWork, reuse);
    };
    s.error = [&] { return FrameError(problem, obj, frame); };
    s.save = [&] { SavePose(o, frame, saved); };
    s.restore = [&] { RestorePose(o, frame, saved); };
    const int result = RunDampedSteps(s);
    FreePartiaLens(L);
    return result;
}

bool AddFrame(SolveProblem& problem, WorkerScratch& workspace, const RunControl& control, int obj, int frame,
              int source, bool lensEstablished) {
    CrankObj& o = *problem.objects[obj];
    CrankLens& L = *o.lens;
    bool estimateFocal = false;
    // A zoom lens estimates the focal unless the frame has a nonzero lock, which is then stored as
    // a ratio: 1.8 with a gscl of 1.2 gives 1.5. Fixed and guessed lenses estimate it only until
    // the lens is established.
    switch (L.lens_mode) {
    case LensMode::Zoom:
        if (size_t(frame) < L.lensLock.size() && L.lensLock[frame] != 0.0)
            L.sclrat[frame] = L.lensLock[frame] / L.gscl;
        else
            estimateFocal = true;
        break;
    case LensMode::Fixed:
    case LensMode::Guess: estimateFocal = !lensEstablished; break;
    default: break;
    }
    if (source < 0) {
        if (!StartFrame(problem, control, o, obj, frame, estimateFocal)) return false;
    } else {
        o.Rc[frame].CopyData(o.Rc[source]);
        o.Pc[frame].CopyData(o.Pc[source]);
        if (size_t(frame) < o.Rca.size()) o.Rca[frame].CopyData(o.Rca[source]);
        // Copied only when it is to be estimated, so a locked zoom keeps the value set above.
        if (estimateFocal) L.sclrat[frame] = L.sclrat[source];
    }
    // Running out of damping or rounds also counts as failure. The frame's pose has been
    // overwritten by then, and only the valid flags, set below, tell a solved frame.
    if (RefineFramePose(problem, workspace, obj, frame, estimateFocal) != 1) return false;
    o.SetCamValid(frame, 1);
    L.SetLensValid(frame, 1);
    return true;
}
