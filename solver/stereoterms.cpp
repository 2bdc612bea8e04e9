/*
 * Builds the least-squares rows that tie the two eyes of a stereo pair together and accumulates
 * them in the normal equations of a bundle step. Validity checks pick the pair and frame, a row
 * builder gives residuals and derivatives, locked columns are cleared, and the products go into
 * the pose block (U, E), its coupling to global columns (V) and the global system. The error
 * functions reuse the same residuals without touching the equations. After the solve, the steps in
 * matY are added to the rig values, with the same scaling the rows assumed.
 */
#include "solver/stereoterms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "solver/bundlepartials.h"

namespace {

// Parameter p is also row p of the rig Jacobian. Rows 0..2 depend on the offset between the eyes,
// rows 3..5 on their relative rotation alone.
constexpr int kRigParams = 6;
// Values of stereoParamModes; a parameter in another mode gets no row from the main loop of
// RigRows.
constexpr int kRigKnown = 1;
constexpr int kRigFixed = 2;
constexpr int kRigVarying = 3;
constexpr int kRigDistance = 0;
constexpr int kRigVergence = 3;
// Lock bits 0..2 are the position components and bits 3..5 the rotations, so the roll bit 0x20 is
// the third rotation, column 2 of a pose Jacobian.
constexpr int kPosLockBits = 0x07;
constexpr int kRotLockBits = 0x38;
constexpr int kRollLockBit = 0x20;

// primaryIsReference picks the eye in whose axes the offset and rotation are expressed, s is the
// sign of the direction and vergence angles, and h is 1 when half the vergence is taken off the
// direction.
struct RigMode {
    bool primaryIsReference;
    double s;
    double h;
};

// As the rig itself reads its mode (stereorig.cpp).
RigMode ModeOf(int mode) {
    // The default takes mode 1 and also values outside 0..3, so an unexpected mode still gives a
    // defined rig.
    switch (mode) {
    case 0: return {true, -1.0, 0.0};
    case 2: return {true, -1.0, 1.0};
    case 3: return {false, 1.0, 1.0};
    default: return {false, 1.0, 0.0};
    }
}

int RigModeOf(const CrankObj& primary) { return primary.lens ? primary.lens->sterDominance : 0; }

// Matrices here are row-major. The result is written while the inputs are still being read, so c
// must not overlap a or b; the same holds for the other products below.
void Mul33(double* c, const double* a, const double* b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}
// c = a b^T
void Mul33T(double* c, const double* a, const double* b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] = a[3 * i] * b[3 * j] + a[3 * i + 1] * b[3 * j + 1] + a[3 * i + 2] * b[3 * j + 2];
}
void Mul3(double* y, const double* a, const double* x) {
    for (int i = 0; i < 3; ++i) y[i] = a[3 * i] * x[0] + a[3 * i + 1] * x[1] + a[3 * i + 2] * x[2];
}
// y = a^T x
void Mul3T(double* y, const double* a, const double* x) {
    for (int i = 0; i < 3; ++i) y[i] = a[i] * x[0] + a[3 + i] * x[1] + a[6 + i] * x[2];
}

// B[k]: the derivative of the pose's Rc at f by its k-th rotation unknown, as the update
// applies it (the solve angles, else a small turn r(d) Rc).
void RotationBasis(const CrankObj& o, int f, double B[3][9]) {
    if (!o.Rca.empty()) {
        for (int k = 0; k < 3; ++k) AngleDerivative(B[k], o.Rca[f].data, o.is_object, k);
        return;
    }
    // E[k] x is the cross product of axis k with x: E[0] takes (0, 1, 0) to (0, 0, 1). It
    // multiplies Rc from the left, so the turn is about the axes Rc maps into.
    static const double E[3][9] = {
        {0, 0, 0, 0, 0, -1, 0, 1, 0}, {0, 0, 1, 0, 0, 0, -1, 0, 0}, {0, -1, 0, 1, 0, 0, 0, 0, 0}};
    for (int k = 0; k < 3; ++k) Mul33(B[k], E[k], o.Rc[f].data);
}

// Guards divisors: zero, infinity and NaN are refused, but a tiny nonzero value passes.
bool Usable(double v) { return v != 0.0 && std::isfinite(v); }

bool Valid(const CrankObj& o, int i) { return i >= 0 && i < o.nframe && o.camValid[i]; }

// Rotations occupy the first three columns, so a tripod pose simply drops the position columns at
// the end.
int PoseWidth(const CrankObj& o) { return o.tripod ? 3 : 6; }

// The pose's slot in the block, -1 when its pose is not solved there.
int SlotIn(const CrankObj& o, int i, int block) {
    // blkOf may be shorter than the frame range, hence the size test before it is indexed.
    if (!o.active || !Valid(o, i) || size_t(i) >= o.blkOf.size() || o.blkOf[i] != block) return -1;
    return o.blkOff[i];
}

CrankObj* ObjectAt(const SolveProblem& problem, int i) {
    return i >= 0 && i < problem.nobject() ? problem.objects[i].get() : nullptr;
}

// The pair's terms tie frame i of both eyes, so both must show the same shot frame there.
bool SameShotFrame(const CrankLens* a, const CrankLens* b, int i) { return a && b && a->FrameIn(*b, i) == i; }

double WeightOf(const CrankLens& L, int p, int i) { return L.stereoWeight[p].empty() ? 1.0 : L.stereoWeight[p][i]; }

// One rig term: which parameter, its residual, weight, global column and coefficient.
struct RigRow {
    // Index into the rows of the rig Jacobian, equal to the parameter number.
    int row;
    double residual;
    double weight;
    // Absolute global column of the unknown target value, or -1 when the target is a constant.
    int column;
    double coef;
};

// The rig terms of the pair at frame i from the rig values.
int RigRows(const CrankObj& a, const CrankLens& L, int i, const StereoRigParams& rig, RigRow* rows) {
    // The loop adds at most one row per parameter and the two held stretches one each, so callers
    // must provide kRigParams + 2 entries.
    int n = 0;
    for (int p = 0; p < kRigParams; ++p) {
        if (a.tripod && p < 3) continue;
        double w = WeightOf(L, p, i);
        // Distance errors are measured in units of sterIODnorm. With sterIODnorm 2 and weight 1, w
        // is 0.5 and the coefficient below is -2, so the weighted derivative by the global unknown
        // is -1 whatever the scene's size.
        if (p == kRigDistance) w /= L.sterIODnorm;
        const int m = L.stereoParamModes[p];
        if (m == kRigKnown && !L.stereoTarget[p].empty()) {
            rows[n++] = {p, L.stereoTarget[p][i] - rig[p], w, -1, 0.0};
        } else if (m == kRigFixed) {
            // The target is itself an unknown here. The predicted value is rig minus target, hence
            // the negative coefficient; without a column the value still pulls on the poses as a
            // constant.
            const int col = L.stereoFixedCol[p];
            rows[n++] = {p, L.stereoFixed[p] - rig[p], w, col,
                         col < 0 ? 0.0 : (p == kRigDistance ? -L.sterIODnorm : -1.0)};
        } else if (m == kRigVarying && !L.stereoTarget[p].empty() && size_t(i) < L.stereoFrameFlags.size() &&
                   (L.stereoFrameFlags[i] & (1 << p))) {
            // A Varying parameter counts just on frames whose flag bit p is set; vergence, p = 3,
            // tests the value 8.
            rows[n++] = {p, L.stereoTarget[p][i] - rig[p], w, -1, 0.0};
        }
    }
    // A held stretch shares one unknown value over its frames. iodRunOf maps the frame to its
    // stretch, with a negative entry for none, and a stretch without a column adds no row.
    if (!L.iodRunOf.empty() && L.iodRunOf[i] >= 0) {
        const StereoRun& r = L.iodRuns[L.iodRunOf[i]];
        if (r.col >= 0)
            rows[n++] = {kRigDistance, r.sum - rig[kRigDistance], WeightOf(L, kRigDistance, i) / L.sterIODnorm, r.col,
                         -L.sterIODnorm};
    }
    if (!L.vergenceRunOf.empty() && L.vergenceRunOf[i] >= 0) {
        const StereoRun& r = L.vergenceRuns[L.vergenceRunOf[i]];
        if (r.col >= 0)
            rows[n++] = {kRigVergence, r.sum - rig[kRigVergence], WeightOf(L, kRigVergence, i), r.col, -1.0};
    }
    return n;
}

// The camera pair whose first eye is `object`, when its rig terms apply at frame i.
bool RigPair(const SolveProblem& problem, int object, int i, CrankObj*& a, CrankObj*& b) {
    // Use the outputs only after a true result: when the first test fails, b is left unset.
    a = ObjectAt(problem, object);
    if (!a || !a->active || a->stereo != 1 || !a->stereoActive || a->is_object != ObjKind::Camera || !a->lens)
        return false;
    b = ObjectAt(problem, a->otherEye);
    return b && Valid(*a, i) && Valid(*b, i) && SameShotFrame(a->lens, b->lens, i);
}

// The world pose of a moving object and its derivatives by its own and its host's unknowns.
struct WorldPose {
    double R[9];
    double P[3];
    // By the object's rotation k: rotation and position; by its position j: position.
    double dRo[3][9];
    double dPo[3][3];
    // By the host's rotation k and position j.
    double dRh[3][9];
    double dPhr[3][3];
    double dPhp[3][3];
};

// Expresses an object's pose in world axes, going through its host camera unless it is already
// posed in the world.
void WorldPoseOf(const CrankObj& x, const CrankObj& h, int i, WorldPose& w) {
    // The clearing is needed: the in-world branch returns with the host derivatives untouched, and
    // the position derivatives fill just the diagonal in places.
    std::memset(&w, 0, sizeof w);
    double Bx[3][9];
    RotationBasis(x, i, Bx);
    const double* X = x.Rc[i].data;
    if (x.is_object == ObjKind::ObjectInWorld) {
        // Posed in the world: its own rotation and position; the host does not enter.
        std::memcpy(w.R, X, sizeof w.R);
        std::memcpy(w.P, x.Pc[i].data, sizeof w.P);
        for (int k = 0; k < 3; ++k) std::memcpy(w.dRo[k], Bx[k], sizeof w.dRo[k]);
        // Position unknowns are stepped in units of wld_scale, so the derivative of the position
        // is that scale and not 1.
        for (int j = 0; j < 3; ++j) w.dPo[j][j] = x.wld_scale;
        return;
    }
    const double* H = h.Rc[i].data;
    double Bh[3][9];
    RotationBasis(h, i, Bh);
    // R = H^T X, P = H^T Pc_x + Pc_h.
    double Ht[9];
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s) Ht[3 * r + s] = H[3 * s + r];
    Mul33(w.R, Ht, X);
    Mul3T(w.P, H, x.Pc[i].data);
    for (int k = 0; k < 3; ++k) w.P[k] += h.Pc[i].data[k];
    for (int k = 0; k < 3; ++k) {
        Mul33(w.dRo[k], Ht, Bx[k]);
        double Bt[9];
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s) Bt[3 * r + s] = Bh[k][3 * s + r];
        // The host rotation enters transposed, so its derivative is the transposed basis matrix.
        // It turns both the object's orientation and its offset from the host, hence the two
        // products.
        Mul33(w.dRh[k], Bt, X);
        Mul3(w.dPhr[k], Bt, x.Pc[i].data);
    }
    for (int j = 0; j < 3; ++j) {
        // Column j of H^T is row j of H: the object's own position unknown j moves it in the world
        // along that direction.
        for (int r = 0; r < 3; ++r) w.dPo[j][r] = x.wld_scale * H[3 * j + r];
        w.dPhp[j][j] = h.wld_scale;
    }
}

// The moving-object pair of `object` at frame i: the four poses (hosts t, u, then m, o) and
// whether the frame counts.
struct ObjectPair {
    // The order is relied on below: 0 is the host of 2, and 1 is the host of 3.
    CrankObj* pose[4];
};

bool ObjectPairAt(const SolveProblem& problem, int object, int i, ObjectPair& p) {
    CrankObj* m = ObjectAt(problem, object);
    if (!m || !m->active || m->stereo != 1 || !m->stereoActive || m->is_object == ObjKind::Camera || !m->lens)
        return false;
    CrankObj* o = ObjectAt(problem, m->otherEye);
    if (!o || !o->lens) return false;
    CrankObj* t = m->lens->camObj;
    CrankObj* u = o->lens->camObj;
    if (!t || !u || !Valid(*m, i) || !Valid(*o, i) || !SameShotFrame(m->lens, o->lens, i)) return false;
    // A host without a valid pose at the frame is accepted only when its seed mode is Disabled.
    // SlotIn then gives it no slot, so its pose enters as a constant.
    for (const CrankObj* host : {t, u})
        if (!Valid(*host, i) && host->seed_mode != SolveMode::Disabled) return false;
    p.pose[0] = t;
    p.pose[1] = u;
    p.pose[2] = m;
    p.pose[3] = o;
    return true;
}

// Residuals (3 position rows scaled by G, then the rotation columns k = 0..2, 3 rows each) and,
// when J is given, the derivative rows of the predicted differences by each pose (12 x 6).
void ObjectPairRows(const ObjectPair& p, int i, double* residual, DMatrix* J) {
    const CrankObj &t = *p.pose[0], &u = *p.pose[1], &m = *p.pose[2], &o = *p.pose[3];
    // Dividing by the largest world scale keeps the position rows comparable with the rotation
    // entries, which lie within -1..1. With scales 10, 10, 2 and 2, G is 0.1.
    const double G = 1.0 / std::max({t.wld_scale, u.wld_scale, m.wld_scale, o.wld_scale});
    WorldPose wm, wo;
    WorldPoseOf(m, t, i, wm);
    WorldPoseOf(o, u, i, wo);
    for (int r = 0; r < 3; ++r) residual[r] = G * (wo.P[r] - wm.P[r]);
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r) residual[3 + 3 * k + r] = wo.R[3 * r + k] - wm.R[3 * r + k];
    if (!J) return;
    // The matrices must start at zero because fill accumulates into them.
    for (int n = 0; n < 4; ++n) {
        J[n].Reshape(12, 6);
        J[n].Zero();
    }
    // The predicted value is world(m) - world(o); each object's own and host's derivatives.
    const auto fill = [&](const WorldPose& w, DMatrix& own, DMatrix& host, double sign, bool inWorld) {
        // Unknown q is a rotation in column q and a position in column 3 + q. For world(o) the
        // sign is -1, since the prediction is the difference of the two world poses.
        for (int q = 0; q < 3; ++q) {
            for (int r = 0; r < 3; ++r) {
                own.data[6 * r + 3 + q] += sign * G * w.dPo[q][r];
                for (int k = 0; k < 3; ++k) own.data[6 * (3 + 3 * k + r) + q] += sign * w.dRo[q][3 * r + k];
                if (inWorld) continue;
                host.data[6 * r + q] += sign * G * w.dPhr[q][r];
                host.data[6 * r + 3 + q] += sign * G * w.dPhp[q][r];
                for (int k = 0; k < 3; ++k) host.data[6 * (3 + 3 * k + r) + q] += sign * w.dRh[q][3 * r + k];
            }
        }
    };
    fill(wm, J[2], J[0], 1.0, m.is_object == ObjKind::ObjectInWorld);
    fill(wo, J[3], J[1], -1.0, o.is_object == ObjKind::ObjectInWorld);
}

// Adds the diagonal and right-hand side of global column k (absolute).
void AddGlobal(NormalSystem& normal, int k, double d2, double g) {
    normal.matS.At(k, k) += d2;
    normal.vecG.data[k] += g;
}

void AddGlobalCross(NormalSystem& normal, int a, int b, double v) {
    // Stores a cross term once, with the larger index as the row: (3, 5) and (5, 3) both land in
    // At(5, 3).
    const int hi = std::max(a, b), lo = std::min(a, b);
    normal.matS.At(hi, lo) += v;
}

bool IsFixedLens(const CrankLens& l) { return !l.isZoom && l.anyLensValid; }

// gsCol is an offset from gdCol, so both must be assigned before their sum is a column.
int BaseFocalColumn(const CrankLens& l) { return l.gdCol >= 0 && l.gsCol >= 0 ? l.gdCol + l.gsCol : -1; }

// Locked means a focal lock is present at the frame (its locked value), whatever its weight: a
// lock of weight 0 still holds the focal out of the pair's derivative.
bool FocalLockedAt(const CrankLens& l, int f) { return size_t(f) < l.lensLock.size() && l.lensLock[f] != 0.0; }

// The focal scale's derivative at frame f by the lens's global or per-frame focal unknown.
struct FocalColumn {
    // The defaults mean that the focal does not depend on an unknown, which is what a locked frame
    // returns. At most one of global and block is set.
    double d = 0.0;
    int global = -1;
    int block = -1;
    int offset = -1;
};

FocalColumn FocalDerivative(const CrankLens& l, int f) {
    FocalColumn r;
    if (FocalLockedAt(l, f)) return r;
    // The focal scale is sclrat[f] * gscl. With a global column the unknown is gscl, so the
    // derivative is sclrat[f]; with a per-frame zoom unknown it is sclrat[f], so the derivative is
    // gscl. The global column takes precedence.
    const int g = BaseFocalColumn(l);
    if (g >= 0) {
        r.global = g;
        r.d = l.sclrat[f];
    } else if (l.isZoom && size_t(f) < l.zoomBlk.size() && l.zoomBlk[f] >= 0) {
        r.block = l.zoomBlk[f];
        r.offset = l.zoomOff[f];
        r.d = l.gscl;
    }
    return r;
}

// A fixed lens counts at any frame once it has been solved somewhere; a zoom lens needs that very
// frame to be valid.
bool CountsForFov(const CrankLens& l, int f) { return IsFixedLens(l) || (f < l.nframe && l.lensValid[f]); }

bool FovPairAt(const CrankLens& L, const CrankLens& P, int f) {
    return CountsForFov(L, f) && CountsForFov(P, f) && SameShotFrame(&L, &P, f);
}

// Walks the identical field-of-view rows: fixed pairs call row(c, -1, r, ...), others per frame.
template <typename Fn>
void ForEachFovPair(const SolveProblem& problem, Fn&& fn) {
    for (auto& lp : problem.lenses) {
        CrankLens& L = *lp;
        // Going by the first lens of a pair means the pair is not visited again from its second
        // lens.
        if (L.stereoLens != 1 || !L.identiFOVActive || L.otherLens < 0 || L.otherLens >= problem.nlens()) continue;
        fn(L, *problem.lenses[L.otherLens]);
    }
}

bool AnyStereoPrimary(const SolveProblem& problem) {
    for (const auto& op : problem.objects)
        if (op && op->stereo == 1) return true;
    return false;
}

// The pair terms of frame blocks [first, first + count).
void PairTermsOfBlocks(const SolveProblem& problem, NormalSystem& normal, int first, int count, double* diag,
                       double* rhs) {
    for (int b = first; b < first + count; ++b)
        for (const BlockMember& mem : normal.blkMembers[b]) {
            const CrankObj* o = ObjectAt(problem, mem.object);
            // The second eye is also a block member, so acting on the first eye alone keeps a pair
            // from being added twice.
            if (!o || o->stereo != 1 || !o->stereoActive) continue;
            if (o->is_object != ObjKind::Camera)
                AddStereoObjectTerms(problem, normal, mem.object, mem.frame);
            else
                AddStereoRigTerms(problem, normal, mem.object, mem.frame, diag, rhs);
        }
}

// One worker's share of the global diagonal and right-hand side. Columns can be shared by many
// blocks, so workers must not add to the common system directly.
struct StereoScratch {
    std::vector<double> diag;
    std::vector<double> rhs;
    int used = 0;
};

class StereoCnsTask : public ParallelTask {
public:
    StereoCnsTask(const SolveProblem& problem, NormalSystem& normal, int workers)
        : problem_(problem), normal_(normal), scratch_(std::max(workers, 1)) {}
    int Run(int first, int count, int worker) override {
        StereoScratch& s = scratch_[worker];
        // Allocated on the worker's first range and kept after that, so later ranges add to the
        // same sums.
        if (!s.used) {
            s.diag.assign(normal_.tLcol, 0.0);
            s.rhs.assign(normal_.tLcol, 0.0);
            s.used = 1;
        }
        PairTermsOfBlocks(problem_, normal_, first, count, s.diag.data(), s.rhs.data());
        return 0;
    }
    // Call after all ranges have run and from one thread, as it writes matS and vecG without
    // locking.
    void Reduce() {
        for (const StereoScratch& s : scratch_) {
            if (!s.used) continue;
            for (int k = 0; k < normal_.tLcol; ++k) AddGlobal(normal_, normal_.colL + k, s.diag[k], s.rhs[k]);
        }
    }

private:
    const SolveProblem& problem_;
    NormalSystem& normal_;
    std::vector<StereoScratch> scratch_;
};

}  // namespace

bool CrankObj::StereoRigJacobian(const CrankObj& partner, int i, DMatrix& Jref, DMatrix& Jmov,
                                 StereoRigParams& rig) const {
    // The rig values are filled before the checks below, so they are set even when the result is
    // false.
    StereoRigAt(partner, i, rig);
    const RigMode mode = ModeOf(RigModeOf(*this));
    const CrankObj& ref = mode.primaryIsReference ? *this : partner;
    const CrankObj& mov = mode.primaryIsReference ? partner : *this;
    const double* Rr = ref.Rc[i].data;
    const double* Rm = mov.Rc[i].data;
    double S[9], d[3], a[3];
    // S = Rr Rm^T is the rotation between the eyes and a = Rr (Pm - Pr) the offset in the
    // reference eye's axes. The six parameters are functions of these two alone.
    Mul33T(S, Rr, Rm);
    for (int k = 0; k < 3; ++k) d[k] = mov.Pc[i].data[k] - ref.Pc[i].data[k];
    Mul3(a, Rr, d);
    Jref.Reshape(6, 6);
    Jmov.Reshape(6, 6);
    Jref.Zero();
    Jmov.Zero();
    // The rig's partial derivatives by S (row-major) and a.
    double dS[6][9] = {}, da[6][3] = {};
    // A is the offset's length in the x-z plane and D its full length. For an exact rotation N is
    // 1, being the squared length of the third column of S.
    const double A2 = a[0] * a[0] + a[2] * a[2], A = std::sqrt(A2), D2 = A2 + a[1] * a[1], D = std::sqrt(D2);
    const double q = S[8] * S[8] + S[2] * S[2], B = std::sqrt(q), N = S[5] * S[5] + q;
    const double r = S[3] * S[3] + S[4] * S[4];
    const bool withOffset = !tripod;
    // These are the divisors used below; the offset ones are not tested for a tripod, whose offset
    // rows stay zero.
    if (!Usable(N) || !Usable(B) || !Usable(r)) return false;
    if (withOffset && (!Usable(A) || !Usable(D))) return false;
    if (withOffset) {
        // Row 0 is the gradient of the length D, row 1 of s * atan2(a2, a0), row 2 of atan2(a1,
        // A). For a = (3, 0, 4), A and D are 5, so row 0 is (0.6, 0, 0.8), row 1 is s * (-0.16, 0,
        // 0.12) and row 2 is (0, 0.2, 0).
        for (int k = 0; k < 3; ++k) da[0][k] = a[k] / D;
        da[1][0] = -mode.s * a[2] / A2;
        da[1][2] = mode.s * a[0] / A2;
        da[2][0] = -a[0] * a[1] / (D2 * A);
        da[2][1] = A / D2;
        da[2][2] = -a[1] * a[2] / (D2 * A);
    }
    // Rows 3 to 5 are the gradients of s * atan2(S8, S2), -atan2(S5, B) and atan2(S3, S4). With
    // parallel eyes S is the identity, and what remains is -s at S2, -1 at S5 and 1 at S3.
    dS[3][2] = -mode.s * S[8] / q;
    dS[3][8] = mode.s * S[2] / q;
    dS[4][5] = -B / N;
    dS[4][8] = S[5] / N * S[8] / B;
    dS[4][2] = S[5] / N * S[2] / B;
    dS[5][3] = S[4] / r;
    dS[5][4] = -S[3] / r;
    // The direction is measured from half the vergence in the split modes.
    for (int k = 0; k < 9; ++k) dS[1][k] -= 0.5 * mode.h * dS[3][k];
    // Chain rule for one unknown: given how S and a change with it, writes its column for all six
    // parameters.
    const auto column = [&](DMatrix& J, int col, const double* dSc, const double* dac) {
        for (int p = 0; p < 6; ++p) {
            double v = 0.0;
            for (int k = 0; k < 9; ++k) v += dS[p][k] * dSc[k];
            for (int k = 0; k < 3; ++k) v += da[p][k] * dac[k];
            J.data[6 * p + col] = v;
        }
    };
    double Br[3][9], Bm[3][9];
    RotationBasis(ref, i, Br);
    RotationBasis(mov, i, Bm);
    // Turning the reference eye changes both S and a; turning the other eye changes S alone,
    // because a is expressed in the reference axes.
    for (int k = 0; k < 3; ++k) {
        double s1[9], a1[3], s2[9];
        const double zero[3] = {0, 0, 0};
        Mul33T(s1, Br[k], Rm);
        Mul3(a1, Br[k], d);
        column(Jref, k, s1, a1);
        Mul33T(s2, Rr, Bm[k]);
        column(Jmov, k, s2, zero);
    }
    const double zeroS[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Moving either eye changes a but not S. The two derivatives have opposite signs, and each
    // uses its own eye's world scale.
    for (int j = 0; j < 3; ++j) {
        double ar[3], am[3];
        for (int k = 0; k < 3; ++k) {
            ar[k] = -ref.wld_scale * Rr[3 * k + j];
            am[k] = mov.wld_scale * Rr[3 * k + j];
        }
        column(Jref, 3 + j, zeroS, ar);
        column(Jmov, 3 + j, zeroS, am);
    }
    return true;
}

// The columns cleared are the hard locks (pathZap), as the adjustment's own partials clear
// them, not every per-frame lock bit: a soft lock keeps its column and pulls through its term.
void ZeroLockedColumns(const SolveProblem& problem, const CrankObj& obj, int i, DMatrix& J) {
    int bits = 0;
    if (problem.enable_constraints && size_t(i) < obj.pathZap.size()) {
        if (!obj.pathLock.empty()) bits |= obj.pathZap[i] & kPosLockBits;
        if (!obj.rotateLock.empty()) bits |= obj.pathZap[i] & kRotLockBits;
    }
    // Sits outside the constraints test, so a locked roll is cleared even with constraints
    // disabled.
    if (obj.rollIsLocked) bits |= kRollLockBit;
    if (!bits) return;
    // Rotation bits 0x08.. clear columns 0..2, position bits 0x01.. columns 3..5.
    for (int col = 0; col < 6 && col < J.cols; ++col) {
        // Column 2 tests 0x20, column 3 tests 0x01 and column 5 tests 0x04.
        const int bit = col < 3 ? 0x08 << col : 0x01 << (col - 3);
        if (!(bits & bit)) continue;
        for (int r = 0; r < J.rows; ++r) J.data[r * J.cols + col] = 0.0;
    }
}

void AddStereoTerm(NormalSystem& normal, int block, int row, const DMatrix& Jref, int refSlot, int refWidth,
                   const DMatrix& Jmov, int movSlot, int movWidth, double coef, int column, double residual,
                   double weight, double* globalDiag, double* globalRhs) {
    // Widths must not exceed 6. The weight is folded into every factor here, so the products below
    // carry its square.
    double jr[6], jm[6];
    for (int k = 0; k < refWidth; ++k) jr[k] = weight * Jref.data[row * Jref.cols + k];
    for (int k = 0; k < movWidth; ++k) jm[k] = weight * Jmov.data[row * Jmov.cols + k];
    const double cw = coef * weight, r = residual * weight;
    DMatrix& U = normal.blkU[block];
    DMatrix& E = normal.blkE[block];
    // Adds the outer product of x and y at slots (s1, s2) of the block. The index is widened to 64
    // bits before multiplying so that a large block cannot overflow it.
    const auto outer = [&](int s1, const double* x, int n1, int s2, const double* y, int n2) {
        for (int p = 0; p < n1; ++p)
            for (int q = 0; q < n2; ++q) U.data[int64_t(s1 + p) * U.cols + s2 + q] += x[p] * y[q];
    };
    // All four combinations are added, so both triangles of U stay filled and symmetric.
    outer(refSlot, jr, refWidth, refSlot, jr, refWidth);
    outer(refSlot, jr, refWidth, movSlot, jm, movWidth);
    outer(movSlot, jm, movWidth, refSlot, jr, refWidth);
    outer(movSlot, jm, movWidth, movSlot, jm, movWidth);
    if (column >= 0) {
        // V and the global arrays count columns from colL. A row has at most one global column, so
        // no products between two global columns arise. With column -1 the global arrays are not
        // touched.
        DMatrix& V = normal.blkV[block];
        const int k = column - normal.colL;
        for (int p = 0; p < refWidth; ++p) V.data[int64_t(refSlot + p) * V.cols + k] += jr[p] * cw;
        for (int p = 0; p < movWidth; ++p) V.data[int64_t(movSlot + p) * V.cols + k] += jm[p] * cw;
        globalDiag[k] += cw * cw;
        globalRhs[k] += cw * r;
    }
    for (int p = 0; p < refWidth; ++p) E.data[refSlot + p] += jr[p] * r;
    for (int p = 0; p < movWidth; ++p) E.data[movSlot + p] += jm[p] * r;
}

void AddStereoRigTerms(const SolveProblem& problem, NormalSystem& normal, int object, int i, double* globalDiag,
                       double* globalRhs) {
    CrankObj *a, *b;
    if (!RigPair(problem, object, i, a, b)) return;
    const int block = a->blkOf[i];
    // Both eyes must have slots in the same block, because U can couple only poses it holds;
    // otherwise the pair adds nothing at this frame.
    if (block < 0 || SlotIn(*a, i, block) < 0 || SlotIn(*b, i, block) < 0) return;
    DMatrix Jref, Jmov;
    StereoRigParams rig;
    // A rig whose derivatives divide by zero (stacked or coinciding eyes) adds nothing.
    if (!a->StereoRigJacobian(*b, i, Jref, Jmov, rig)) return;
    // Must choose the reference eye as StereoRigJacobian does, or the Jacobians would land on the
    // wrong eye's slots.
    const bool primaryRef = ModeOf(RigModeOf(*a)).primaryIsReference;
    const CrankObj& ref = primaryRef ? *a : *b;
    const CrankObj& mov = primaryRef ? *b : *a;
    ZeroLockedColumns(problem, ref, i, Jref);
    ZeroLockedColumns(problem, mov, i, Jmov);
    // A tripod primary limits both eyes to their rotation columns, even if the partner itself can
    // move.
    const int gr = a->tripod ? 3 : PoseWidth(ref), gm = a->tripod ? 3 : PoseWidth(mov);
    RigRow rows[kRigParams + 2];
    const int n = RigRows(*a, *a->lens, i, rig, rows);
    for (int k = 0; k < n; ++k)
        AddStereoTerm(normal, block, rows[k].row, Jref, ref.blkOff[i], gr, Jmov, mov.blkOff[i], gm, rows[k].coef,
                      rows[k].column, rows[k].residual, rows[k].weight, globalDiag, globalRhs);
}

// Adds to the sums without resetting them. Block slots are not consulted, so a valid frame counts
// here even if its poses are not being solved.
void StereoRigError(const SolveProblem& problem, int object, double* sum, double* weightSum) {
    CrankObj* a = ObjectAt(problem, object);
    if (!a) return;
    DMatrix Jref, Jmov;
    for (int i = 0; i < a->nframe; ++i) {
        CrankObj *p, *b;
        if (!RigPair(problem, object, i, p, b)) continue;
        StereoRigParams rig;
        // The Jacobians are discarded; the call supplies the rig values and drops the same
        // degenerate frames as the step does.
        if (!a->StereoRigJacobian(*b, i, Jref, Jmov, rig)) continue;
        RigRow rows[kRigParams + 2];
        const int n = RigRows(*a, *a->lens, i, rig, rows);
        for (int k = 0; k < n; ++k) {
            const double e = rows[k].weight * rows[k].residual;
            *sum += e * e;
            *weightSum += rows[k].weight * rows[k].weight;
        }
    }
}

void AddPoseQuadTerms(NormalSystem& normal, int block, const int* slot, const int* width, const DMatrix* J,
                      const double* residual) {
    DMatrix& U = normal.blkU[block];
    DMatrix& E = normal.blkE[block];
    for (int n = 0; n < 4; ++n) {
        if (slot[n] < 0) continue;
        // Every ordered pair of poses is visited, including a pose with itself. If both objects
        // share a host, its two entries have the same slot and the four products add up to (J0 +
        // J1)^T (J0 + J1), as they should.
        for (int k = 0; k < 4; ++k) {
            if (slot[k] < 0) continue;
            for (int p = 0; p < width[n]; ++p)
                for (int q = 0; q < width[k]; ++q) {
                    double s = 0.0;
                    for (int r = 0; r < 3; ++r) s += J[n].data[r * J[n].cols + p] * J[k].data[r * J[k].cols + q];
                    U.data[int64_t(slot[n] + p) * U.cols + slot[k] + q] += s;
                }
        }
        for (int p = 0; p < width[n]; ++p) {
            double s = 0.0;
            for (int r = 0; r < 3; ++r) s += J[n].data[r * J[n].cols + p] * residual[r];
            E.data[slot[n] + p] += s;
        }
    }
}

void AddStereoObjectTerms(const SolveProblem& problem, NormalSystem& normal, int object, int i) {
    ObjectPair p;
    if (!ObjectPairAt(problem, object, i, p)) return;
    const int block = p.pose[2]->blkOf[i];
    if (block < 0) return;
    double residual[12];
    DMatrix J[4];
    ObjectPairRows(p, i, residual, J);
    int slot[4], width[4];
    for (int n = 0; n < 4; ++n) {
        ZeroLockedColumns(problem, *p.pose[n], i, J[n]);
        // A pose outside this block gets -1 and is treated as constant, while its residual still
        // pulls on the others.
        slot[n] = SlotIn(*p.pose[n], i, block);
        width[n] = PoseWidth(*p.pose[n]);
    }
    DMatrix G[4];
    for (int g = 0; g < 4; ++g) {
        // Cuts the 12 rows into four groups of three, the position and then the rotation columns.
        // Group g = 2 starts at row 6, which is element 36 of J and residual[6].
        for (int n = 0; n < 4; ++n) {
            G[n].Reshape(3, 6);
            std::memcpy(G[n].data, J[n].data + 18 * g, 18 * sizeof(double));
        }
        AddPoseQuadTerms(normal, block, slot, width, G, residual + 3 * g);
    }
}

void StereoObjectError(const SolveProblem& problem, int object, double* sum, double* weightSum) {
    CrankObj* m = ObjectAt(problem, object);
    if (!m) return;
    for (int i = 0; i < m->nframe; ++i) {
        ObjectPair p;
        if (!ObjectPairAt(problem, object, i, p)) continue;
        double residual[12];
        ObjectPairRows(p, i, residual, nullptr);
        // The rows carry no weight of their own, so the 12 of them count 12 per frame.
        for (double r : residual) *sum += r * r;
        *weightSum += 12.0;
    }
}

void AddIdenticalFovTerms(const SolveProblem& problem, NormalSystem& normal) {
    ForEachFovPair(problem, [&](CrankLens& L, CrankLens& P) {
        const double w0 = L.identiWeight;
        if (IsFixedLens(L) && IsFixedLens(P)) {
            const int a = BaseFocalColumn(L), b = BaseFocalColumn(P);
            if (a < 0 || b < 0) return;
            // The predicted value is L minus P, hence the opposite signs. With scales 1.0 for L,
            // 1.2 for P and weight 1, the right-hand sides are +0.2 and -0.2, drawing the two
            // together.
            const double r = (P.gscl - L.gscl) * w0;
            AddGlobal(normal, a, w0 * w0, w0 * r);
            AddGlobal(normal, b, w0 * w0, -w0 * r);
            AddGlobalCross(normal, a, b, -w0 * w0);
            return;
        }
        const int frames = std::min(L.nframe, P.nframe);
        int n = 0;
        for (int l = 0; l < frames; ++l) n += FovPairAt(L, P, l);
        if (n == 0) return;
        // Spreads the weight over the shared frames so the pair's total does not grow with shot
        // length: w0 = 2 over 4 frames gives w = 1, and the squares still sum to 4. The count must
        // therefore be finished first.
        const double w = w0 / std::sqrt(double(n));
        for (int l = 0; l < frames; ++l) {
            if (!FovPairAt(L, P, l)) continue;
            const double r = (P.sclrat[l] * P.gscl - L.sclrat[l] * L.gscl) * w;
            FocalColumn t = FocalDerivative(L, l), p = FocalDerivative(P, l);
            // Weights and signs the derivatives once, so the products below need no further
            // factor.
            t.d *= w;
            p.d *= -w;
            // Rows on per-frame columns of two different blocks cannot be held by one block.
            if (t.block >= 0 && p.block >= 0 && t.block != p.block) continue;
            for (const FocalColumn* f : {&t, &p}) {
                if (f->global >= 0) {
                    AddGlobal(normal, f->global, f->d * f->d, f->d * r);
                } else if (f->block >= 0) {
                    DMatrix& U = normal.blkU[f->block];
                    U.data[int64_t(f->offset) * U.cols + f->offset] += f->d * f->d;
                    normal.blkE[f->block].data[f->offset] += f->d * r;
                }
            }
            // The place of the cross term depends on where the two unknowns live: matS for two
            // globals, both triangles of U for two in one block, V for one of each. If either
            // focal is locked, no branch applies.
            const double x = t.d * p.d;
            if (t.global >= 0 && p.global >= 0) {
                AddGlobalCross(normal, t.global, p.global, x);
            } else if (t.block >= 0 && p.block >= 0) {
                DMatrix& U = normal.blkU[t.block];
                U.data[int64_t(t.offset) * U.cols + p.offset] += x;
                U.data[int64_t(p.offset) * U.cols + t.offset] += x;
            } else if (t.block >= 0 && p.global >= 0) {
                DMatrix& V = normal.blkV[t.block];
                V.data[int64_t(t.offset) * V.cols + p.global - normal.colL] += x;
            } else if (p.block >= 0 && t.global >= 0) {
                DMatrix& V = normal.blkV[p.block];
                V.data[int64_t(p.offset) * V.cols + t.global - normal.colL] += x;
            }
        }
    });
}

// Must use the same residuals and weights as AddIdenticalFovTerms, so change the two together.
// Per-frame rows are summed here even when the step leaves them out for lying in two blocks.
void IdenticalFovError(const SolveProblem& problem, double* sum, double* weightSum) {
    ForEachFovPair(problem, [&](CrankLens& L, CrankLens& P) {
        const double w0 = L.identiWeight;
        if (IsFixedLens(L) && IsFixedLens(P)) {
            if (BaseFocalColumn(L) < 0 || BaseFocalColumn(P) < 0) return;
            const double r = (P.gscl - L.gscl) * w0;
            *sum += r * r;
            *weightSum += w0 * w0;
            return;
        }
        const int frames = std::min(L.nframe, P.nframe);
        int n = 0;
        for (int l = 0; l < frames; ++l) n += FovPairAt(L, P, l);
        if (n == 0) return;
        const double w = w0 / std::sqrt(double(n));
        for (int l = 0; l < frames; ++l) {
            if (!FovPairAt(L, P, l)) continue;
            const double r = (P.sclrat[l] * P.gscl - L.sclrat[l] * L.gscl) * w;
            *sum += r * r;
            *weightSum += w * w;
        }
    });
}

void AddStereoTerms(const SolveProblem& problem, NormalSystem& normal, const RunControl& control) {
    if (!AnyStereoPrimary(problem)) return;
    // Runs before the pair terms and on this thread, because it writes straight into the shared
    // global system and into whichever blocks the frames belong to.
    AddIdenticalFovTerms(problem, normal);
    if (normal.nblk == 0) return;
    if (control.workers > 0) {
        // Aims at about eight pieces per worker. For 100 blocks and 4 workers the piece size is
        // (100 + 31) / 32 = 4; rounding up keeps it at least 1.
        const int share = 8 * control.workers;
        StereoCnsTask task(problem, normal, control.workers);
        control.RunTask(task, 0, normal.nblk, (normal.nblk + share - 1) / share);
        task.Reduce();
        return;
    }
    std::vector<double> diag(normal.tLcol, 0.0);
    // The right-hand side goes directly into vecG from colL on, so the loop below adds the
    // diagonal with a zero right-hand side; passing it again would count it twice.
    PairTermsOfBlocks(problem, normal, 0, normal.nblk, diag.data(), normal.vecG.data + normal.colL);
    for (int k = 0; k < normal.tLcol; ++k) AddGlobal(normal, normal.colL + k, diag[k], 0.0);
}

void AddStereoError(const SolveProblem& problem, double* sum, double* weightSum) {
    if (!AnyStereoPrimary(problem)) return;
    IdenticalFovError(problem, sum, weightSum);
    for (auto& op : problem.objects) {
        if (!op || !op->active || op->stereo != 1 || !op->stereoActive) continue;
        // The object's own number is passed on and looked up again in problem.objects, so it must
        // equal its index there.
        if (op->is_object != ObjKind::Camera)
            StereoObjectError(problem, op->object, sum, weightSum);
        else
            StereoRigError(problem, op->object, sum, weightSum);
    }
}

void ApplyStereoUpdate(const SolveProblem& problem, NormalSystem& normal) {
    // Indexed by absolute column, unlike the arrays counted from colL during accumulation.
    const double* y = normal.matY.data;
    for (auto& lp : problem.lenses) {
        CrankLens& L = *lp;
        if (L.stereoLens != 1) continue;
        // The distance unknown is in units of sterIODnorm, matching the coefficient -sterIODnorm
        // in RigRows: with sterIODnorm 2, a step of 0.25 changes the distance by 0.5. Change both
        // places together.
        for (int p = 0; p < kRigParams; ++p)
            if (L.stereoFixedCol[p] >= 0)
                L.stereoFixed[p] += (p == kRigDistance ? L.sterIODnorm : 1.0) * y[L.stereoFixedCol[p]];
        // Held stretches follow the same scaling, and those without a column keep their value.
        for (StereoRun& r : L.iodRuns)
            if (r.col >= 0) r.sum += L.sterIODnorm * y[r.col];
        for (StereoRun& r : L.vergenceRuns)
            if (r.col >= 0) r.sum += y[r.col];
    }
}
