/*
 * Turns or squares up the pose of one start frame and carries the valid trackers along, so that
 * each keeps its place as seen from the camera. Poses are handled in centre form, where Rc (p -
 * Pc) is a tracker in camera space. SnapStartOrientation refines in offset form first and returns
 * to centre form before squaring up.
 */
#include "solver/startops.h"

#include <algorithm>
#include <cmath>

#include "base/xform34.h"
#include "solver/addframe.h"

namespace {

// out = M^T v (M row-major 3 x 3).
void MulT(const double* M, const double* v, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = M[i] * v[0] + M[3 + i] * v[1] + M[6 + i] * v[2];
}

void Mul(const double* M, const double* v, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = M[3 * i] * v[0] + M[3 * i + 1] * v[1] + M[3 * i + 2] * v[2];
}

}  // namespace

void ReorientStart(SolveProblem& problem, int obj, int frame) {
    CrankObj& o = *problem.objects[obj];
    const Xform34 x = Xform34::FromAnglesXYZ(Vec3{-M_PI / 2.0, 0.0, 0.0});
    // Q = transpose of x's 3 x 3, so Q^T is x.R itself.
    double Q[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) Q[3 * i + j] = x.R[j][i];
    double R[9], t[3];
    const double* Rc = o.Rc[frame].data;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[3 * i + j] = Rc[3 * i] * Q[j] + Rc[3 * i + 1] * Q[3 + j] + Rc[3 * i + 2] * Q[6 + j];
    // R is built apart because each new element needs three old ones of its row.
    std::copy(R, R + 9, o.Rc[frame].data);
    MulT(Q, o.Pc[frame].data, t);
    std::copy(t, t + 3, o.Pc[frame].data);
    for (auto& tp : o.trackers) {
        if (!tp->valid) continue;
        MulT(Q, tp->pos.data, t);
        std::copy(t, t + 3, tp->pos.data);
    }
}

void SquareStartOrientation(SolveProblem& problem, int obj, int frame) {
    CrankObj& o = *problem.objects[obj];
    const double* Rc = o.Rc[frame].data;
    double S[9];
    // For example 0.97 becomes 1, -0.98 becomes -1 and 0.2 becomes 0, so the pose must already lie
    // close to the axes.
    for (int k = 0; k < 9; ++k) S[k] = Rc[k] > 0.5 ? 1.0 : (Rc[k] < -0.5 ? -1.0 : 0.0);
    for (auto& tp : o.trackers) {
        if (!tp->valid) continue;
        double d[3], r[3], p[3];
        for (int k = 0; k < 3; ++k) d[k] = tp->pos.data[k] - o.Pc[frame].data[k];
        Mul(Rc, d, r);
        MulT(S, r, p);
        std::copy(p, p + 3, tp->pos.data);
    }
    // Written last, since the loop above still reads the old rotation and position.
    std::copy(S, S + 9, o.Rc[frame].data);
    o.Pc[frame].Zero();
}

int SnapStartOrientation(SolveProblem& problem, WorkerScratch& workspace, int obj, int frame) {
    problem.PosesToOffsetForm(obj, frame);
    const int refined = RefineFramePose(problem, workspace, obj, frame, false);
    // Runs before the result is tested, so a failed refinement also ends in centre form.
    problem.PosesToCentreForm(obj, frame);
    if (!refined) return 0;
    SquareStartOrientation(problem, obj, frame);
    return 1;
}
