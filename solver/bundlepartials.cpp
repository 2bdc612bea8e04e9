/*
 * Forms the normal equations of the bundle adjustment by adding each weighted tracker
 * observation's derivatives and residual into them. BundlePartials splits the frame blocks among
 * workers, while BundlePartialsSerial walks them in one pass; both go through PartialsOfBlocks,
 * which prepares the lens and calls the per-observation routine. That routine projects the point,
 * chains the derivatives through the lens, weights them and hands column groups to Accumulate.
 * Frame blocks are written directly, but shared tracker and L sums go to per-worker scratch when
 * there are workers, and are merged afterwards. Both entry points add to matS and vecG, so these
 * must be zeroed beforehand.
 */
#include "solver/bundlepartials.h"

#include <cmath>
#include <cstring>

#include "base/parallel/parallelserver.h"
#include "numerics/dmatview.h"
#include "solver/partiallens.h"
#include "solver/solver360.h"

namespace {

// Row-major 3 x 3 helpers.
void Mul33(double* c, const double* a, const double* b) {
    // The result is written while the inputs are still being read, so c must not overlap a or b.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}
void Mul3(double* y, const double* a, const double* x) {
    for (int i = 0; i < 3; ++i) y[i] = a[3 * i] * x[0] + a[3 * i + 1] * x[1] + a[3 * i + 2] * x[2];
}

// Elementary rotations of column vectors and their derivatives by the angle.
void Rx(double* m, double t, bool d) {
    // With d set, the result is the element-wise derivative: the constant 1 on the axis becomes 0,
    // so the matrix is no longer a rotation.
    const double c = std::cos(t), s = std::sin(t);
    const double r[9] = {1, 0, 0, 0, c, -s, 0, s, c}, dr[9] = {0, 0, 0, 0, -s, -c, 0, c, -s};
    std::memcpy(m, d ? dr : r, sizeof r);
}
void Ry(double* m, double t, bool d) {
    const double c = std::cos(t), s = std::sin(t);
    const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c}, dr[9] = {-s, 0, c, 0, 0, 0, -c, 0, -s};
    std::memcpy(m, d ? dr : r, sizeof r);
}
void Rz(double* m, double t, bool d) {
    const double c = std::cos(t), s = std::sin(t);
    const double r[9] = {c, -s, 0, s, c, 0, 0, 0, 1}, dr[9] = {-s, -c, 0, c, -s, 0, 0, 0, 0};
    std::memcpy(m, d ? dr : r, sizeof r);
}

}  // namespace

// Exactly one of the three factors is swapped for its derivative, the one whose angle index equals
// k, which gives the partial derivative of the whole product. The two kinds differ in angle order:
// a[1] turns about y for a camera but about z for an object.
void AngleDerivative(double* out, const double* a, ObjKind kind, int k) {
    double z[9], x[9], y[9], t[9];
    if (kind == ObjKind::Camera) {
        Rz(z, -a[2], k == 2);
        Rx(x, -a[0], k == 0);
        Ry(y, -a[1], k == 1);
        Mul33(t, z, x);
        double u[9];
        Mul33(u, t, y);
        // W takes (x, y, z) to (x, z, -y) before the camera's rotations apply.
        static const double W[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
        Mul33(out, u, W);
        for (int i = 0; i < 9; ++i) out[i] = -out[i];  // the angles enter negated
    } else {
        Rz(z, a[1], k == 1);
        Rx(x, a[0], k == 0);
        Ry(y, a[2], k == 2);
        Mul33(t, z, x);
        Mul33(out, t, y);
    }
}

namespace {

// A 2 x w row pair in fixed storage.
struct Rows {
    // The stride stays 16 whatever w is, so a width may not exceed 16; the pose and tracker rows
    // here use 3 or 6.
    double v[2][16];
    int w = 0;
    explicit Rows(int width = 0) : w(width) { std::memset(v, 0, sizeof v); }
    DMatView View() { return DMatView::Init(&v[0][0], 2, w, 16); }
};

// rho(A) for a 3-column A: (m A0 - u m A2, l A1 - v l A2).
void Rho(Rows& out, const double* A, int cols, int stride, double m, double l, double u, double v) {
    // This is the quotient rule for u = N0 m and v = N1 l, where m and l are reciprocals of their
    // divisors. With N0 = 2 and N2 = -2, m = -0.5 and u = -1, so a unit change of N2 alone gives
    // du = -u m = -0.5.
    out.w = cols;
    for (int j = 0; j < cols; ++j) {
        const double a0 = A[j], a1 = A[stride + j], a2 = A[2 * stride + j];
        out.v[0][j] = m * a0 - u * m * a2;
        out.v[1][j] = l * a1 - v * l * a2;
    }
}

void MaskColumns(Rows& r, int first, int bits, int bitShift) {
    // Bit i + bitShift clears column first + i in both rows, so that unknown gets nothing from
    // this observation. Rotation masks use shift 3: 0x20 is bit 5, hence i = 2, the third rotation
    // column.
    for (int i = 0; i < 3; ++i)
        if (bits & (1 << (i + bitShift))) r.v[0][first + i] = r.v[1][first + i] = 0.0;
}

// S A for S = diag(K, -K aspect, -1), A 3 x 3.
void ScaleRowsS(double* out, const double* A, double K, double aspect) {
    const double s[3] = {K, -K * aspect, -1.0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[3 * i + j] = s[i] * A[3 * i + j];
}

using Group = ObservationGroup;

void AddPair(double* M, int64_t stride, int row, int col, const Group& a, const Group& b) {
    // Adds the product of a transposed and b, summed over the x and y rows, at (row, col). Only
    // this one rectangle is written; a caller that needs the symmetric partner makes a second call
    // with the groups swapped.
    for (int i = 0; i < a.w; ++i) {
        double* m = M + int64_t(row + i) * stride + col;
        const double x0 = a.r0[i], x1 = a.r1[i];
        for (int j = 0; j < b.w; ++j) m[j] += x0 * b.r0[j] + x1 * b.r1[j];
    }
}

void AddRhs(double* g, int row, const Group& a, const double* r) {
    // The right-hand side takes the same rows times the residual, so r must already carry the same
    // weights as the rows.
    for (int i = 0; i < a.w; ++i) g[row + i] += a.r0[i] * r[0] + a.r1[i] * r[1];
}

// Adds one observation's groups into the normal equations.
void Accumulate(NormalSystem& normal, int b, const Group* frame, int nf, const Group& trk, const Group* L, int nl,
                const double* r, PartialsScratch* sums) {
    // These four matrices belong to block b alone, so they are written directly even with workers,
    // as long as one worker handles the whole block. Their columns are local: W counts from
    // blkCol0[b] and V from colL.
    DMatrix& U = normal.blkU[b];
    DMatrix& W = normal.blkW[b];
    DMatrix& V = normal.blkV[b];
    DMatrix& E = normal.blkE[b];
    const int p = trk.col;
    for (int i = 0; i < nf; ++i) {
        AddPair(U.data, U.cols, frame[i].col, frame[i].col, frame[i], frame[i]);
        // U is filled on both sides of its diagonal, so each pair of different groups is added
        // twice, once each way round.
        for (int k = i + 1; k < nf; ++k) {
            AddPair(U.data, U.cols, frame[i].col, frame[k].col, frame[i], frame[k]);
            AddPair(U.data, U.cols, frame[k].col, frame[i].col, frame[k], frame[i]);
        }
        AddPair(W.data, W.cols, frame[i].col, p - normal.blkCol0[b], frame[i], trk);
        for (int j = 0; j < nl; ++j) AddPair(V.data, V.cols, frame[i].col, L[j].col - normal.colL, frame[i], L[j]);
        AddRhs(E.data, frame[i].col, frame[i], r);
    }
    // Trackers and L columns are shared by many blocks, so concurrent workers may not add to matS
    // or vecG; each one adds to its own sums.
    if (sums) {
        Group t3 = trk;
        t3.col = 0;
        // accTrkDiag keeps just the 3 x 3 diagonal blocks side by side, as three rows of colL
        // columns, with this tracker's block starting at column p.
        AddPair(sums->accTrkDiag.data + p, sums->accTrkDiag.cols, 0, 0, t3, t3);
        for (int j = 0; j < nl; ++j)
            AddPair(sums->accTrkL.data, sums->accTrkL.cols, p, L[j].col - normal.colL, trk, L[j]);
        AddRhs(sums->accG.data, p, trk, r);
        for (int j = 0; j < nl; ++j) {
            const int gj = L[j].col - normal.colL;
            AddPair(sums->accLL.data, sums->accLL.cols, gj, gj, L[j], L[j]);
            for (int k = j + 1; k < nl; ++k) {
                const int gk = L[k].col - normal.colL;
                AddPair(sums->accLL.data, sums->accLL.cols, gj, gk, L[j], L[k]);
                AddPair(sums->accLL.data, sums->accLL.cols, gk, gj, L[k], L[j]);
            }
            AddRhs(sums->accG.data, L[j].col, L[j], r);
        }
        sums->used = 1;
        return;
    }
    // Without sums the shared parts go straight into matS, addressed by full row and column
    // numbers. The tracker-by-L products land above the diagonal and reach the lower part only
    // through MirrorTrackerL.
    int64_t n = 0;
    double* const SP = normal.matS.RowBase(p, n);
    AddPair(SP, n, p, p, trk, trk);
    double* const S = normal.matS.UpperBase(n);
    for (int j = 0; j < nl; ++j) AddPair(S, n, p, L[j].col, trk, L[j]);
    AddRhs(normal.vecG.data, p, trk, r);
    if (nl == 0) return;
    double* const SL = normal.matS.RowBase(normal.colL, n);
    for (int j = 0; j < nl; ++j) {
        AddPair(SL, n, L[j].col, L[j].col, L[j], L[j]);
        for (int k = j + 1; k < nl; ++k) {
            AddPair(SL, n, L[j].col, L[k].col, L[j], L[k]);
            AddPair(SL, n, L[k].col, L[j].col, L[k], L[j]);
        }
        AddRhs(normal.vecG.data, L[j].col, L[j], r);
    }
}

// Masks of step 2 of an object at frame f.
void PoseMasks(const SolveProblem& problem, const CrankObj& o, int f, int& pos, int& rot) {
    // In pathZap, bits 0 to 2 hold position components and bits 3 to 5 rotation components. Each
    // half counts only if its own lock array exists. A roll lock sets bit 5 even when constraints
    // are disabled.
    pos = rot = 0;
    if (problem.enable_constraints && !o.pathZap.empty()) {
        if (!o.pathLock.empty()) pos = o.pathZap[f] & 7;
        if (!o.rotateLock.empty()) rot = o.pathZap[f] & 0x38;
    }
    if (o.rollIsLocked) rot |= 0x20;
}

// The tracker-by-L sums transposed into the lower part of matS.
void MirrorTrackerL(NormalSystem& normal) {
    // This copies rather than adds, so it must run once every tracker-by-L contribution is in the
    // upper part.
    ReducedMatrix& S = normal.matS;
    for (int i = normal.colL; i < normal.tBcol; ++i)
        for (int j = 0; j < normal.colL; ++j) S.At(i, j) = S.At(j, i);
}

// Shapes the rows of the lens in a scratch.
void ShapeLensRows(PartialsScratch& s, const CrankLens& L) {
    // At least one column is kept, so the row buffers have storage even for a lens with no
    // unknowns of that sort.
    s.lensRows.Reshape(2, std::max(L.gdNum, 1));
    s.pfLensRows.Reshape(2, std::max(L.nPerFrame, 1));
}

// Visits the members of blocks [first, first + count) with one lens record.
void PartialsOfBlocks(const SolveProblem& problem, NormalSystem& normal, int first, int count, PartialsScratch& scratch,
                      PartialsScratch* sums, bool zeroBlocks) {
    const CrankLens* prev = nullptr;
    LensRec rec;
    bool evaluate = false;
    for (int i = first; i < first + count; ++i) {
        // Workers clear their own blocks just before filling them; the serial path passes false
        // and relies on the blocks having been zeroed earlier.
        if (zeroBlocks) {
            normal.blkU[i].Zero();
            normal.blkW[i].Zero();
            normal.blkV[i].Zero();
            normal.blkE[i].Zero();
        }
        for (const BlockMember& m : normal.blkMembers[i]) {
            CrankObj* o = problem.objects[m.object].get();
            if (!o || !o->active) continue;
            const CrankLens& L = *o->lens;
            // Rows are reshaped and the lens record is prepared only when the lens changes from
            // the previous member. A lens with animated distortion is prepared again for every
            // member, since its coefficients depend on the frame; one with partiLens never uses
            // the record.
            if (&L != prev) {
                ShapeLensRows(scratch, L);
                evaluate = !L.partiLens;
                prev = &L;
            }
            if (evaluate) {
                PrepareLensAt(rec, L, m.frame);
                evaluate = L.hasAnimatedDistortion != 0;
            }
            if (!o->camValid[m.frame]) continue;
            // With a weighted list, start[f] to start[f + 1] bounds the trackers to visit at frame
            // f. Without one all trackers are visited, and those of zero weight drop out in the
            // observation routine.
            const NormalSystem::WeightedTrackers* w = normal.WeightedAt(*o);
            const int k0 = w ? w->start[m.frame] : 0, k1 = w ? w->start[m.frame + 1] : o->np();
            for (int k = k0; k < k1; ++k) {
                TrackerEntry* t = o->trackers[w ? w->list[k] : k].get();
                if (!t->valid) continue;
                if (L.isVR)
                    ObservationPartials360(problem, normal, *o, m.frame, *t, sums);
                else
                    ObservationPartials(problem, normal, *o, m.frame, *t, rec, scratch, sums);
            }
        }
    }
}

class PartialsTask : public ParallelTask {
public:
    PartialsTask(const SolveProblem& problem, NormalSystem& normal, WorkerScratch& workspace)
        : problem_(problem), normal_(normal), workspace_(workspace) {}
    int Run(int first, int count, int worker) override { return PartialsRange(first, count, worker); }
    int PartialsRange(int first, int count, int worker) {
        PartialsScratch& s = workspace_.partials[worker];
        // One worker can receive several ranges, so its sums are cleared only on the first one of
        // a pass; clearing them again would lose the earlier ranges. BundlePartials resets the
        // flag before each pass.
        if (!s.used) {
            s.used = 1;
            s.accLL.Zero();
            s.accG.Zero();
            s.accTrkDiag.Zero();
            s.accTrkL.Zero();
        }
        PartialsOfBlocks(problem_, normal_, first, count, s, &s, true);
        return 0;
    }

private:
    const SolveProblem& problem_;
    NormalSystem& normal_;
    WorkerScratch& workspace_;
};

}  // namespace

void PrepareLensAt(LensRec& rec, const CrankLens& lens, int frame) {
    // From the lens as solved so far: ParamsAtFrame leaves the classic terms alone.
    LensParams p = lens.lens;
    // Must come after the copy, since it overwrites only the kind, the squeeze and the
    // coefficients.
    ParamsAtFrame(lens, frame, p);
    rec.Assign(p, lens.aspect);
    rec.Prepare();
}

void ParamsAtFrame(const CrankLens& lens, int frame, LensParams& out) {
    out.kind = lens.advLensType;
    out.squeeze = lens.lens.squeeze;
    // Stops at the shortest of nparam, the parameter list and 23 coefficients; later entries of
    // out keep what they held.
    for (int k = 0; k < lens.nparam && k < int(lens.params.size()) && k < 23; ++k)
        out.coef[k] = lens.params[k].ValueAt(frame);
}

// Estimates the tracker's movement over one frame as a difference with a neighbouring frame. A
// neighbour of zero weight counts as missing, and the result is zero if both are.
void SampleMotion(const TrackerEntry& t, int f, int nframe, double& dx, double& dy) {
    const TrackerSample& s = t.observations[f];
    const bool hasPrev = f >= 1 && t.observations[f - 1].weight != 0.0f;
    const bool hasNext =
        f + 1 < nframe && size_t(f + 1) < t.observations.size() && t.observations[f + 1].weight != 0.0f;
    auto fromPrev = [&] {
        dx = double(s.x) - t.observations[f - 1].x;
        dy = double(s.y) - t.observations[f - 1].y;
    };
    auto fromNext = [&] {
        dx = double(t.observations[f + 1].x) - s.x;
        dy = double(t.observations[f + 1].y) - s.y;
    };
    dx = dy = 0.0;
    // The sign of y picks the preferred neighbour. With x = 0.10, 0.12, 0.15 on three frames, the
    // middle one gives dx = 0.02 for negative y and 0.03 otherwise.
    if (s.y < 0.0f) {
        if (hasPrev)
            fromPrev();
        else if (hasNext)
            fromNext();
    } else {
        if (hasNext)
            fromNext();
        else if (hasPrev)
            fromPrev();
    }
}

// Column k of G is the change of the turned point p by rotation unknown k. If Rca holds angles,
// the unknowns are those angles; otherwise they are small rotations applied after the current
// matrix.
void RotationPartials(const CrankObj& o, int f, const double* p, double* G) {
    const CrankObj* H = o.lens ? o.lens->camObj : nullptr;
    if (!o.Rca.empty()) {
        for (int k = 0; k < 3; ++k) {
            double d[9], col[3];
            AngleDerivative(d, o.Rca[f].data, o.is_object, k);
            Mul3(col, d, p);
            for (int i = 0; i < 3; ++i) G[3 * i + k] = col[i];
        }
    } else {
        double q[3];
        Mul3(q, o.Rc[f].data, p);
        // Column k is the cross product of axis k with q. For q = (1, 2, 3) the first column is
        // (0, -3, 2).
        const double g[9] = {0, q[2], -q[1], -q[2], 0, q[0], q[1], -q[0], 0};
        std::memcpy(G, g, sizeof g);
    }
    // The object's rotation acts in world axes here, so its derivatives still have to be turned
    // into the parent camera's frame.
    if (o.is_object == ObjKind::ObjectInWorld && H) {
        double t[9];
        Mul33(t, H->Rc[f].data, G);
        std::memcpy(G, t, sizeof t);
    }
}

void ObservationPartials(const SolveProblem& problem, NormalSystem& normal, CrankObj& o, int f, TrackerEntry& t,
                         const LensRec& rec, PartialsScratch& scratch, PartialsScratch* sums) {
    const TrackerSample& sample = t.observations[f];
    if (!t.valid || sample.weight == 0.0f) return;
    const CrankLens& L = *o.lens;
    CrankObj* H = L.camObj;
    const bool far = t.isFar != 0;
    const bool isCamera = o.is_object == ObjKind::Camera, inWorld = o.is_object == ObjKind::ObjectInWorld;
    // 2. Masks.
    const int trkMask = (!o.freeze.empty() && o.freeze[f]) ? 7 : t.pegMask;
    int posMask, rotMask;
    PoseMasks(problem, o, f, posMask, rotMask);
    // 3-4. The point in the scaled camera frame.
    const double K = L.sclrat[f] * L.gscl, I = 1.0 / o.wld_scale;
    double R[9], T[3];
    const double* pos = t.pos.data;
    double prot[3];  // the point the rotation rows turn
    if (isCamera) {
        std::memcpy(R, o.Rc[f].data, sizeof R);
        // A far point is only a direction: the camera's position drops out of the projection, and
        // its position rows are zeroed below to match.
        if (far) {
            T[0] = T[1] = T[2] = 0.0;
            for (int k = 0; k < 3; ++k) prot[k] = pos[k] * I;
        } else {
            Mul3(T, R, o.Pc[f].data);
            for (int k = 0; k < 3; ++k) T[k] = -T[k];
            for (int k = 0; k < 3; ++k) prot[k] = (pos[k] - o.Pc[f].data[k]) * I;
        }
    } else if (inWorld && H) {
        Mul33(R, H->Rc[f].data, o.Rc[f].data);
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = o.Pc[f].data[k] - H->Pc[f].data[k];
        Mul3(T, H->Rc[f].data, d);
        for (int k = 0; k < 3; ++k) prot[k] = pos[k] * I;
    } else {
        std::memcpy(R, o.Rc[f].data, sizeof R);
        std::memcpy(T, o.Pc[f].data, sizeof T);
        for (int k = 0; k < 3; ++k) prot[k] = pos[k] * I;
    }
    double SR[9], N[3], Rp[3];
    ScaleRowsS(SR, R, K, L.aspect);
    Mul3(Rp, R, pos);
    const double sdiag[3] = {K, -K * L.aspect, -1.0};
    for (int k = 0; k < 3; ++k) N[k] = sdiag[k] * (Rp[k] * I + T[k] * I);
    // 5. Projection.
    const double m = 1.0 / N[2];
    const double u = N[0] * m;
    double l = m;
    // The extra parameter shifts the divisor of v alone. With N2 = 4, I = 1 and a value of 1, l
    // becomes 0.2 while m stays 0.25.
    if (L.extraParam && !far) l = 1.0 / (I * L.extraParam->ValueAt(f) + N[2]);
    const double v = N[1] * l;
    // 6. Tracker rows.
    Rows Jt(3), Jt0(3);
    Rho(Jt, SR, 3, 3, m, l, u, v);
    // The unmasked copy is needed for the camera's position rows: a pegged point must not stop the
    // camera from moving.
    Jt0 = Jt;
    MaskColumns(Jt, 0, trkMask, 0);
    // 7. Own pose rows.
    const int ow = o.tripod ? 3 : 6;
    Rows Jo(ow);
    {
        double G[9], SG[9];
        RotationPartials(o, f, prot, G);
        ScaleRowsS(SG, G, K, L.aspect);
        Rows rot(3);
        Rho(rot, SG, 3, 3, m, l, u, v);
        // Pose columns run rotation first (0 to 2), then position (3 to 5); a tripod has the
        // rotation alone.
        for (int j = 0; j < 3; ++j) Jo.v[0][j] = rot.v[0][j], Jo.v[1][j] = rot.v[1][j];
        if (ow == 6) {
            Rows ps(3);
            // Moving the camera is the same as moving the point the opposite way. An object in the
            // world moves along world axes, so its rows go through the parent's rotation;
            // otherwise the position is already in the camera frame and only the scaling applies.
            if (isCamera) {
                for (int j = 0; j < 3; ++j)
                    ps.v[0][j] = far ? 0.0 : -Jt0.v[0][j], ps.v[1][j] = far ? 0.0 : -Jt0.v[1][j];
            } else if (inWorld && H) {
                double SH[9];
                ScaleRowsS(SH, H->Rc[f].data, K, L.aspect);
                Rho(ps, SH, 3, 3, m, l, u, v);
            } else {
                const double Sd[9] = {K, 0, 0, 0, -K * L.aspect, 0, 0, 0, -1.0};
                Rho(ps, Sd, 3, 3, m, l, u, v);
            }
            for (int j = 0; j < 3; ++j) Jo.v[0][3 + j] = ps.v[0][j], Jo.v[1][3 + j] = ps.v[1][j];
            MaskColumns(Jo, 3, posMask, 0);
        }
        MaskColumns(Jo, 0, rotMask, 3);
    }
    // 8. Parent camera rows.
    bool hasJc = false;
    const int hw = H && H->tripod ? 3 : 6;
    Rows Jc(hw);
    // The parent gets rows only if it has unknowns at this frame. Its offset is used within this
    // object's block, so both poses must share one block.
    if (inWorld && H && H->active && H->camValid[f] && H->blkOff[f] >= 0) {
        hasJc = true;
        int hpos, hrot;
        PoseMasks(problem, *H, f, hpos, hrot);
        double w[3], Rpw[3], G[9], SG[9];
        Mul3(Rpw, o.Rc[f].data, pos);
        // The parent turns the vector from itself to the point's world position, scaled like every
        // other rotation input.
        for (int k = 0; k < 3; ++k) w[k] = (Rpw[k] + o.Pc[f].data[k] - H->Pc[f].data[k]) * I;
        RotationPartials(*H, f, w, G);
        ScaleRowsS(SG, G, K, L.aspect);
        Rows rot(3);
        Rho(rot, SG, 3, 3, m, l, u, v);
        for (int j = 0; j < 3; ++j) Jc.v[0][j] = rot.v[0][j], Jc.v[1][j] = rot.v[1][j];
        if (hw == 6) {
            double SH[9];
            ScaleRowsS(SH, H->Rc[f].data, K, L.aspect);
            Rows ps(3);
            Rho(ps, SH, 3, 3, m, l, u, v);
            for (int j = 0; j < 3; ++j) Jc.v[0][3 + j] = -ps.v[0][j], Jc.v[1][3 + j] = -ps.v[1][j];
            MaskColumns(Jc, 3, hpos, 0);
        }
        MaskColumns(Jc, 0, hrot, 3);
    }
    // 9. Lens. Unwritten columns keep nothing of the previous observation.
    DMatrix& lensRows = scratch.lensRows;
    DMatrix& pfRows = scratch.pfLensRows;
    lensRows.Zero();
    pfRows.Zero();
    const bool zoomHere = L.isZoom && L.zoomOff[f] >= 0;
    const bool pfHere = L.pfOff[f] >= 0;
    double Jl[4];
    const DMatView JlView = DMatView::Init(Jl, 2, 2, 2);
    const DMatView lensView = DMatView::Init(lensRows.data, 2, L.gdNum, lensRows.cols);
    double z[2] = {0.0, 0.0};
    Vec2 g;
    const Vec2 in{u, v};
    if (L.partiLens) {
        L.partiLens->Apply(f, in, g, JlView, lensView, z, 0);
    } else {
        // Raw coefficient derivatives sit in two rows of stride 23; the lens then spreads them
        // over its shot-wide and per-frame columns.
        double D[2 * 23] = {};
        const int np = std::min(L.nparam, 23);
        rec.Derivatives(f, in, g, K, JlView, DMatView::Init(D, 2, np, 23));
        L.AddParamDerivatives(f, D, 23, lensRows);
        if (pfHere) L.AddFrameParamDerivatives(f, D, 23, pfRows);
        if (L.gsCol >= 0) {
            // u and v are both proportional to K, so the derivative by either factor is the value
            // divided by that factor: u = 0.3 at gscl = 2 gives 0.15 before the lens Jacobian.
            lensRows.data[L.gsCol] = (Jl[0] * u + Jl[1] * v) / L.gscl;
            lensRows.data[lensRows.cols + L.gsCol] = (Jl[2] * u + Jl[3] * v) / L.gscl;
        }
        if (zoomHere) {
            z[0] = (Jl[0] * u + Jl[1] * v) / L.sclrat[f];
            z[1] = (Jl[2] * u + Jl[3] * v) / L.sclrat[f];
        }
    }
    // 10. A hard focal lock.
    if (!L.lensLock.empty() && L.lensLock[f] != 0.0 && L.lensWeight[f] == 0.0) {
        if (L.gsCol >= 0) lensRows.data[L.gsCol] = lensRows.data[lensRows.cols + L.gsCol] = 0.0;
        z[0] = z[1] = 0.0;
    }
    // 11. Residual.
    double r[2] = {double(sample.x) - g.x, double(sample.y) - g.y};
    // 12. The anamorphic term.
    if (L.extraParam && !far) {
        // As v = N1 / (I A + N2), its derivative by A is -v l I, and u does not depend on A. Only
        // the second column of the lens Jacobian is therefore involved.
        const double dA[2] = {Jl[1] * (-v * l * I), Jl[3] * (-v * l * I)};
        L.extraParam->AddDerivatives(f, 1.0, dA[0], dA[1], lensRows);
        if (pfHere) L.extraParam->AddFrameDerivatives(f, 1.0, dA[0], dA[1], pfRows);
    }
    // 13. Rolling shutter.
    if (L.shutCol >= 0) {
        double dx, dy;
        SampleMotion(t, f, L.nframe, dx, dy);
        const double y = sample.y, k = L.rolling * 0.5, a = 1.0 + k * dy;
        const double cc = (a - k * dy / a) * (y / 2.0) / (a * a);
        // y / a is the root of y' = y - k y' dy, so the shift is k y' times the motion. With k =
        // 0.2, y = 0.5, dx = 0.1 and dy = 0.5, a = 1.1 and the x residual drops by about 0.0091.
        r[0] -= k * y * dx / a;
        r[1] -= k * y * dy / a;
        lensRows.data[L.shutCol] = cc * dx / a;
        lensRows.data[lensRows.cols + L.shutCol] = cc * dy / a;
    }
    // 14. Through the lens.
    DMatView::Rotate2(Jt.View(), JlView);
    DMatView::Rotate2(Jo.View(), JlView);
    if (hasJc) DMatView::Rotate2(Jc.View(), JlView);
    // 15. Weights.
    const double w = double(sample.weight) * o.partialMultiplier, wx = L.aspect * w;
    DMatView::ScaleRows2(Jt.View(), wx, w);
    DMatView::ScaleRows2(Jo.View(), wx, w);
    if (hasJc) DMatView::ScaleRows2(Jc.View(), wx, w);
    if (L.gdCol >= 0) DMatView::ScaleRows2(lensView, wx, w);
    if (pfHere) DMatView::ScaleRows2(DMatView::Init(pfRows.data, 2, L.nPerFrame, pfRows.cols), wx, w);
    z[0] *= wx;
    z[1] *= w;
    r[0] *= wx;
    r[1] *= w;
    // 16. Groups.
    const int b = o.blkOf[f];
    ObservationGroups groups;
    groups.block = b;
    // On a held frame the position belongs to shot-wide L columns, so only the three rotation
    // columns go into the frame block and the position columns go to holdCol.
    const bool oHold = !o.holdCol.empty() && o.holdCol[f] >= 0;
    groups.AddFrame(Jo.v[0], Jo.v[1], oHold ? 3 : ow, o.blkOff[f]);
    if (oHold && ow == 6) groups.AddL(Jo.v[0] + 3, Jo.v[1] + 3, 3, o.holdCol[f]);
    if (hasJc) {
        const bool hHold = !H->holdCol.empty() && H->holdCol[f] >= 0;
        groups.AddFrame(Jc.v[0], Jc.v[1], hHold ? 3 : hw, H->blkOff[f]);
        if (hHold && hw == 6) groups.AddL(Jc.v[0] + 3, Jc.v[1] + 3, 3, H->holdCol[f]);
    }
    // The per-frame lens columns live in the lens's block of the frame; an object with blocks
    // of its own leaves them out.
    if (zoomHere && L.zoomBlk[f] == b) groups.AddFrame(&z[0], &z[1], 1, L.zoomOff[f]);
    if (pfHere && L.pfBlk[f] == b) groups.AddFrame(pfRows.data, pfRows.data + pfRows.cols, L.nPerFrame, L.pfOff[f]);
    if (L.gdCol >= 0) groups.AddL(lensRows.data, lensRows.data + lensRows.cols, L.gdNum, L.gdCol);
    AccumulateObservation(normal, groups, Jt.v[0], Jt.v[1], t.pCol, r, sums);
}

void AccumulateObservation(NormalSystem& normal, const ObservationGroups& g, const double* jt0, const double* jt1,
                           int pCol, const double* r, PartialsScratch* sums) {
    const Group trk = {jt0, jt1, 3, pCol};
    Accumulate(normal, g.block, g.frame, g.nf, trk, g.L, g.nl, r, sums);
}

void BundlePartials(const SolveProblem& problem, NormalSystem& normal, WorkerScratch& workspace,
                    const RunControl& control) {
    for (PartialsScratch& s : workspace.partials) s.used = 0;
    const int W = std::max(control.workers, 1);
    PartialsTask task(problem, normal, workspace);
    // The division rounds up to give about eight ranges per worker, which evens out blocks of
    // unequal cost. For 100 blocks and 4 workers the size is 131 / 32 = 4, giving 25 ranges.
    control.RunTask(task, 0, normal.nblk, (normal.nblk + 8 * W - 1) / (8 * W));
    ReducedMatrix& S = normal.matS;
    for (PartialsScratch& s : workspace.partials) {
        if (!s.used) continue;
        // The merge runs after the workers are done and skips scratches that took no range, whose
        // sums may be left over from an earlier pass.
        for (int i = 0; i < normal.tLcol; ++i)
            for (int j = 0; j < normal.tLcol; ++j)
                S.At(normal.colL + i, normal.colL + j) += s.accLL.data[i * normal.tLcol + j];
        normal.vecG.AddIn(s.accG);
        for (int i = 0; i < normal.colL; ++i)
            for (int j = 0; j < normal.tLcol; ++j) S.At(i, normal.colL + j) += s.accTrkL.data[i * normal.tLcol + j];
    }
    for (PartialsScratch& s : workspace.partials) {
        if (!s.used) continue;
        // Each tracker's 3 x 3 block goes back from the three-row strip to the diagonal of matS;
        // row a, column p + q of the strip becomes (p + a, p + q).
        for (int p = 0; p < normal.colL; p += 3)
            for (int a = 0; a < 3; ++a)
                for (int q = 0; q < 3; ++q) S.At(p + a, p + q) += s.accTrkDiag.data[a * normal.colL + p + q];
    }
    MirrorTrackerL(normal);
}

void BundlePartialsSerial(const SolveProblem& problem, NormalSystem& normal) {
    // Null sums send the shared products directly into matS and vecG, so there is nothing to merge
    // and only the mirroring is left.
    PartialsScratch scratch;
    PartialsOfBlocks(problem, normal, 0, normal.nblk, scratch, nullptr, false);
    MirrorTrackerL(normal);
}
