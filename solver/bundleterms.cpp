/*
 * Turns each constraint into a weighted contribution to the damped step's linear system, or into a
 * share of the total error, using one set of loops for both, so the error that is measured covers
 * the same terms the system is built from. Pose and zoom unknowns are written into the frame
 * blocks blkU and blkE, while tracker columns and held positions go to matS and vecG. Diagonal
 * blocks are filled in full, but a block coupling two column groups is written to the lower
 * triangle alone. Hard locks are kept apart from soft ones: they put a bare 1 on the diagonal and
 * no right-hand side.
 */
#include "solver/bundleterms.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/fastcholesky.h"
#include "solver/temporaries.h"

namespace {

constexpr double kLinkFactor = 0.35355339;
constexpr double kAxisLinkFactor = 0.707107;
// Compared with a link length already multiplied by 1 / wld_scale, so the cut-off is in scaled
// units.
constexpr double kMinLink = 0.001;

double& S(NormalSystem& sys, int i, int j) { return sys.matS.At(i, j); }

// Adds a weighted unit-derivative term to one unknown: diagonal += w, rhs += r w.
void Diagonal(double* M, int64_t stride, DMatrix& g, int col, double w, double r) {
    M[int64_t(col) * stride + col] += w;
    g.data[col] += r * w;
}
void Diagonal(DMatrix& M, DMatrix& g, int col, double w, double r) { Diagonal(M.data, M.cols, g, col, w, r); }

// Totals are kept when both pointers are set; with either one null the lock functions build
// matrices instead, so callers pass both or neither.
struct Sums {
    double* error;
    double* weight;
    bool Summing() const { return error && weight; }
    void Add(double r2w, double w) const {
        *error += r2w;
        *weight += w;
    }
};

// The matrix rows (M[i * stride + j] is element (i, j)) and right-hand side that a position
// unknown of frame f lives in: the hold's L columns, else the frame block.
struct PositionSlot {
    double* M;
    int64_t stride;
    DMatrix* g;
    int col;
};

// Decides where a frame's position unknown lives, so callers need not know about holds. Frames of
// one hold share its columns and their terms pile up there. Otherwise the position follows the
// three rotation unknowns in the frame block: with blkOff 6, rotation is at 6..8 and position at
// 9..11. The caller must have checked that blkOf[f] is not negative, as it indexes blkU unguarded.
PositionSlot PositionOf(NormalSystem& sys, CrankObj& o, int f) {
    if (!o.holdCol.empty() && o.holdCol[f] >= 0) {
        int64_t stride = 0;
        double* M = sys.matS.RowBase(o.holdCol[f], stride);
        return {M, stride, &sys.vecG, o.holdCol[f]};
    }
    DMatrix& U = sys.blkU[o.blkOf[f]];
    return {U.data, U.cols, &sys.blkE[o.blkOf[f]], o.blkOff[f] + 3};
}

double Norm3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

// Column a must be a real column (0 or above); b below 0 means the term has one moving end, and
// the function returns after a's own block.
void AddTrackerTerm(NormalSystem& sys, int a, const double* Ja, int b, const double* Jb, double e) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) S(sys, a + i, a + j) += Ja[i] * Ja[j];
        sys.vecG.data[a + i] += Ja[i] * e;
    }
    if (b < 0) return;
    // The pair is marked before its cross block is written, an order the other two cross-term
    // routines here keep as well.
    MarkChoBlocks(sys, a, b, 3, 3);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) S(sys, b + i, b + j) += Jb[i] * Jb[j];
        sys.vecG.data[b + i] += Jb[i] * e;
    }
    // Rows belong to the larger column, which keeps the block in the lower triangle. With a = 3
    // and b = 9 the element (9 + i, 3 + j) gets Jb[i] * Ja[j]; with the two swapped, the other
    // branch writes the same place.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (a < b)
                S(sys, b + i, a + j) += Jb[i] * Ja[j];
            else
                S(sys, a + i, b + j) += Ja[i] * Jb[j];
        }
}

// Forms B^T B and B^T r group by group, where B is all the groups' blocks side by side. Each group
// adds its full diagonal block and then one cross block with every later group. The columns must
// be distinct: for a repeated column only one of the two mirrored cross products would be added.
void AddBlockTerms(NormalSystem& sys, int n, const int* cols, const int* w, const double* const* B, int k,
                   const double* r) {
    for (int i = 0; i < n; ++i) {
        for (int x = 0; x < w[i]; ++x) {
            for (int y = 0; y < w[i]; ++y) {
                double s = 0.0;
                for (int q = 0; q < k; ++q) s += B[i][q * w[i] + x] * B[i][q * w[i] + y];
                S(sys, cols[i] + x, cols[i] + y) += s;
            }
            double g = 0.0;
            for (int q = 0; q < k; ++q) g += B[i][q * w[i] + x] * r[q];
            sys.vecG.data[cols[i] + x] += g;
        }
        for (int m = i + 1; m < n; ++m) {
            // The cross block goes to the lower triangle: rows of the larger column.
            const bool mHigh = cols[i] < cols[m];
            // For cols[i] = 12 and cols[m] = 3, hi is i and lo is m, so the block lands at rows
            // 12.. and columns 3.. whatever order the caller lists the groups in.
            const int hi = mHigh ? m : i, lo = mHigh ? i : m;
            // Only pairs of tracker columns are marked; from colL on come the L rows, which matS
            // stores in full.
            if (cols[i] < sys.colL && cols[m] < sys.colL) MarkChoBlocks(sys, cols[i], cols[m], w[i], w[m]);
            for (int x = 0; x < w[hi]; ++x)
                for (int y = 0; y < w[lo]; ++y) {
                    double s = 0.0;
                    for (int q = 0; q < k; ++q) s += B[hi][q * w[hi] + x] * B[lo][q * w[lo] + y];
                    S(sys, cols[hi] + x, cols[lo] + y) += s;
                }
        }
    }
}

namespace {

// AddBlockTerms for groups of three columns and K rows known at compile time: the same sums in
// the same order, so the same bits. The blocks are copied out first so that the stores into
// the system cannot alias them and the loops unroll.
template <int K>
void AddRowBlocks(NormalSystem& sys, int n, const int* cols, const double* const* B, const double* r) {
    double* const g = sys.vecG.data;
    double rv[K];
    for (int q = 0; q < K; ++q) rv[q] = r[q];
    for (int i = 0; i < n; ++i) {
        double bi[3 * K];
        for (int e = 0; e < 3 * K; ++e) bi[e] = B[i][e];
        const int ci = cols[i];
        for (int x = 0; x < 3; ++x) {
            // One At call locates the row and the three entries of the block are then reached by
            // plain indexing, so this relies on a block's row being contiguous in matS.
            double* row = &sys.matS.At(ci + x, ci);
            for (int y = 0; y < 3; ++y) {
                double s = 0.0;
                for (int q = 0; q < K; ++q) s += bi[q * 3 + x] * bi[q * 3 + y];
                row[y] += s;
            }
            double gx = 0.0;
            for (int q = 0; q < K; ++q) gx += bi[q * 3 + x] * rv[q];
            g[ci + x] += gx;
        }
        for (int m = i + 1; m < n; ++m) {
            double bm[3 * K];
            for (int e = 0; e < 3 * K; ++e) bm[e] = B[m][e];
            const bool mHigh = ci < cols[m];
            const double* bh = mHigh ? bm : bi;
            const double* bl = mHigh ? bi : bm;
            const int ch = mHigh ? cols[m] : ci, cl = mHigh ? ci : cols[m];
            if (ci < sys.colL && cols[m] < sys.colL) MarkChoBlocks(sys, ci, cols[m], 3, 3);
            for (int x = 0; x < 3; ++x) {
                double* row = &sys.matS.At(ch + x, cl);
                for (int y = 0; y < 3; ++y) {
                    double s = 0.0;
                    for (int q = 0; q < K; ++q) s += bh[q * 3 + x] * bl[q * 3 + y];
                    row[y] += s;
                }
            }
        }
    }
}

}  // namespace

// One and three rows take the unrolled versions; other counts go through the general routine with
// every width set to 3. Both paths give identical bits, so the choice affects speed alone.
void AddRowTerms(NormalSystem& sys, int n, const int* cols, const double* const* B, int k, const double* r) {
    if (k == 1) return AddRowBlocks<1>(sys, n, cols, B, r);
    if (k == 3) return AddRowBlocks<3>(sys, n, cols, B, r);
    // Other row counts name a few groups too: their widths on the stack spare an allocation.
    constexpr int kStackGroups = 16;
    int stack[kStackGroups];
    std::vector<int> heap;
    int* w = stack;
    if (n > kStackGroups) {
        heap.resize(size_t(n));
        w = heap.data();
    }
    // A negative n is clamped so that the fill range stays valid; AddBlockTerms then loops zero
    // times.
    std::fill(w, w + (n > 0 ? n : 0), 3);
    AddBlockTerms(sys, n, cols, w, B, k, r);
}

// A scalar term is the one-row case: each J[i] serves as a 1 x 3 block and e as a one-element
// right-hand side.
void AddColumnTerms(NormalSystem& sys, int n, const int* cols, const double* const* J, double e) {
    AddRowTerms(sys, n, cols, J, 1, &e);
}

// Every lock here acts on a single unknown with derivative 1, so it touches one diagonal element
// and one right-hand side entry. Path and rotation locks depend on enable_constraints, but the
// focal locks in the second loop do not.
void AddLockTerms(const SolveProblem& problem, NormalSystem& normal, double* error, double* weight) {
    const Sums sums{error, weight};
    for (auto& op : problem.objects) {
        if (!op || !op->active || !problem.enable_constraints || op->pathIsLocked.empty()) continue;
        CrankObj& o = *op;
        const double s = 1.0 / o.wld_scale, m = o.weightMultiplier;
        for (int f = 0; f < o.nframe; ++f) {
            if (!o.camValid[f] || o.blkOf[f] < 0) continue;
            // Axes set in pathZap are locked hard and are removed here, since AddHardLockDiagonal
            // deals with them. Bits 0 to 2 are position and bits 3 to 5 rotation: pathIsLocked
            // 0x0F with pathZap 0x09 leaves 0x06, the second and third position axes.
            const int soft = ~(o.pathZap.empty() ? 0 : o.pathZap[f]) & o.pathIsLocked[f];
            const int pos = o.pathLock.empty() ? 0 : soft & 7;
            const int rot = o.rotateLock.empty() || o.Rca.empty() ? 0 : soft & 0x38;
            if (pos) {
                const PositionSlot slot = PositionOf(normal, o, f);
                const bool inHold = !o.holdCol.empty() && o.holdCol[f] >= 0 && !o.holdIdx.empty() && o.holdIdx[f] >= 0;
                // A held frame is compared through the hold's shared position, matching the
                // columns that PositionOf picks for it.
                const double* current = inHold ? o.holds[o.holdIdx[f]]->pos.data : o.Pc[f].data;
                for (int i = 0; i < 3; ++i) {
                    // An absent weight array switches its term off.
                    if (!(pos & (1 << i)) || size_t(f) >= o.lockWeight[i].size()) continue;
                    // The weight is squared because it multiplies a squared residual: m = 2 with
                    // lockWeight 0.5 gives w = 1. The position residual is scaled by s; the
                    // rotation residual below is not.
                    const double w = std::pow(m * o.lockWeight[i][f], 2), r = (o.pathLock[f].data[i] - current[i]) * s;
                    if (sums.Summing())
                        sums.Add(r * r * w, w);
                    else
                        Diagonal(slot.M, slot.stride, *slot.g, slot.col + i, w, r);
                }
            }
            if (rot) {
                for (int i = 0; i < 3; ++i) {
                    if (!(rot & (8 << i)) || size_t(f) >= o.lockWeight[3 + i].size()) continue;
                    const double w = std::pow(m * o.lockWeight[3 + i][f], 2);
                    const double r = o.rotateLock[f].data[i] - o.Rca[f].data[i];
                    // Rotation stays in the frame's own block even when its position belongs to a
                    // hold.
                    if (sums.Summing())
                        sums.Add(r * r * w, w);
                    else
                        Diagonal(normal.blkU[o.blkOf[f]], normal.blkE[o.blkOf[f]], o.blkOff[f] + i, w, r);
                }
            }
        }
    }
    for (auto& lp : problem.lenses) {
        CrankLens& L = *lp;
        if (!L.lensActive || !L.isZoom || L.lensLock.empty()) continue;
        for (int f = 0; f < L.nframe; ++f) {
            // A lock value of 0 means no lock, and a weight of 0 marks a hard lock, left to
            // AddHardLockDiagonal.
            if (!L.lensValid[f] || L.lensLock[f] == 0.0 || L.lensWeight[f] == 0.0 || L.zoomBlk[f] < 0) continue;
            const double w = std::pow(L.lensWeight[f] * L.weightMultiplier, 2);
            // The lock is divided by gscl to bring it to the units of sclrat, the unknown being
            // solved for.
            const double r = L.lensLock[f] / L.gscl - L.sclrat[f];
            if (sums.Summing())
                sums.Add(r * r * w, w);
            else
                Diagonal(normal.blkU[L.zoomBlk[f]], normal.blkE[L.zoomBlk[f]], L.zoomOff[f], w, r);
        }
    }
}

// The distance is measured from the origin, or from the lens's camera object in the same frame
// when the object is an ObjectInWorld. Only the object's own position receives derivatives; the
// camera's position counts as a constant within the step.
void AddDistanceLockTerms(const SolveProblem& problem, NormalSystem& normal, double* error, double* weight) {
    const Sums sums{error, weight};
    if (!problem.enable_constraints) return;
    for (auto& op : problem.objects) {
        if (!op || !op->active || op->tripod || op->valueDistance.empty() || op->weightDistance.empty()) continue;
        CrankObj& o = *op;
        const CrankObj* H = o.lens ? o.lens->camObj : nullptr;
        for (int f = 0; f < o.nframe; ++f) {
            if (!o.camValid[f] || o.blkOf[f] < 0) continue;
            const double h = o.weightMultiplier * o.weightDistance[f];
            if (h == 0.0) continue;
            double p[3];
            for (int k = 0; k < 3; ++k) {
                p[k] = o.Pc[f].data[k];
                if (o.is_object == ObjKind::ObjectInWorld && H) p[k] -= H->Pc[f].data[k];
                p[k] /= o.wld_scale;
            }
            const double d = Norm3(p), r = (o.valueDistance[f] / o.wld_scale - d) * 0.5;
            if (sums.Summing()) {
                sums.Add(r * r * h * h, h * h);
                continue;
            }
            DMatrix& U = normal.blkU[o.blkOf[f]];
            DMatrix& E = normal.blkE[o.blkOf[f]];
            const int at = o.blkOff[f] + 3;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) U.data[int64_t(at + i) * U.cols + at + j] += h * h * p[i] * p[j];
                E.data[at + i] += h * h * r * p[i];
            }
        }
    }
}

// A non-negative obj selects the summing form for that one object, and an index past the end
// visits nothing. Unlike the lock functions, the form is chosen by obj and not by the pointers, so
// a building call may also collect totals.
double AddPriorTerms(const SolveProblem& problem, NormalSystem& normal, int obj, double* error, double* weight) {
    const bool summing = obj >= 0;
    double err = 0.0, wt = 0.0;
    const int first = summing ? obj : 0, end = summing ? obj + 1 : problem.nobject();
    for (int oi = first; oi < end && oi < problem.nobject(); ++oi) {
        CrankObj* op = problem.objects[oi].get();
        if (!op || op->seed_mode == SolveMode::Disabled || op->seed_mode == SolveMode::IndividualMocap || !op->active)
            continue;
        CrankObj& o = *op;
        const double s = 1.0 / o.wld_scale;
        // 1.
        AddTemporaryRows(o, normal, !summing, s);
        // 2. Path distance.
        const int f1 = o.hwire_pathf1, f2 = o.hwire_pathf2;
        if (f1 >= 0 && f2 >= 0 && f1 < o.nframe && f2 < o.nframe && o.camValid[f1] && o.camValid[f2]) {
            double d[3];
            for (int k = 0; k < 3; ++k) d[k] = o.Pc[f2].data[k] - o.Pc[f1].data[k];
            const double l = Norm3(d);
            double n[3];
            // Coincident positions have no direction, so n stays zero: the division is avoided and
            // the term adds nothing to the system, though its error still counts.
            for (int k = 0; k < 3; ++k) n[k] = l != 0.0 ? d[k] / l : d[k];
            // The weight grows with the shot so that one term is not drowned by many frames: 100
            // frames give 25.
            const double om2 = o.nframe * 0.25;
            const double r = (o.hwire_d - l) * s;
            err += r * r * om2;
            wt += om2;
            // Only f2 gets derivatives, so the distance is corrected by moving f2 along n while f1
            // counts as fixed.
            if (!summing && o.blkOf[f2] >= 0) {
                const PositionSlot slot = PositionOf(normal, o, f2);
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j)
                        slot.M[int64_t(slot.col + i) * slot.stride + slot.col + j] += om2 * n[i] * n[j];
                    slot.g->data[slot.col + i] += om2 * r * n[i];
                }
            }
        }
        // 3. Nail.
        if (!summing && normal.nblk > 0) {
            // A value of -2 asks for the first valid frame. The choice is written back to the
            // object, so later steps nail the same frame; if no frame is valid it stays -2 and the
            // range check below skips the nail.
            if (o.hwire_frame == -2)
                for (int f = 0; f < o.nframe; ++f)
                    if (o.camValid[f]) {
                        o.hwire_frame = f;
                        break;
                    }
            const int F = o.hwire_frame;
            if (F >= 0 && F < o.nframe && o.blkOf[F] >= 0) {
                // Adding 1 with no right-hand side shrinks the update rather than forbidding it: a
                // lone diagonal of 3 with right-hand side 4 would give 4/3, and gives 1 once
                // nailed. Bit 2 nails rotation, bit 4 position.
                if (o.hwire_nail & 2)
                    for (int i = 0; i < 3; ++i)
                        normal.blkU[o.blkOf[F]]
                            .data[int64_t(o.blkOff[F] + i) * normal.blkU[o.blkOf[F]].cols + o.blkOff[F] + i] += 1.0;
                if ((o.hwire_nail & 4) && !o.tripod) {
                    const PositionSlot slot = PositionOf(normal, o, F);
                    for (int i = 0; i < 3; ++i) slot.M[int64_t(slot.col + i) * slot.stride + slot.col + i] += 1.0;
                }
            }
        }
        // 4. Trackers.
        for (auto& tp : o.trackers) {
            TrackerEntry& t = *tp;
            if (!t.valid) {
                // An unused tracker may still own columns; the unit diagonal keeps them from
                // making the system singular, and with nothing else in them their update is 0.
                if (!summing && t.pCol >= 0)
                    for (int i = 0; i < 3; ++i) S(normal, t.pCol + i, t.pCol + i) += 1.0;
                continue;
            }
            // Every tracker term has weight 1. It counts towards the error even if the tracker has
            // no column, in which case the system is left alone.
            auto term = [&](int a, const double* Ja, int b, const double* Jb, double r) {
                err += r * r;
                wt += 1.0;
                if (!summing && a >= 0) AddTrackerTerm(normal, a, Ja, b, Jb, r);
            };
            const int axes = t.consMask & 7;
            // Axis constraints stay on in Indirectly mode even with constraints disabled; the
            // distance link below tests enable_constraints itself.
            const bool cons = problem.enable_constraints || o.seed_mode == SolveMode::Indirectly;
            if (axes && !t.link && cons)
                for (int i = 0; i < 3; ++i)
                    if (axes & (1 << i)) {
                        double e[3] = {0, 0, 0};
                        e[i] = 1.0;
                        term(t.pCol, e, -1, nullptr, (t.cons.data[i] - t.pos.data[i]) * s);
                    }
            // The distance link applies within one object, and gives way when all three axes are
            // constrained, as the axis links then fix the whole offset.
            if (t.link && t.link_o == o.object && problem.enable_constraints && axes != 7) {
                const double e = t.link_d * s;
                if (e >= kMinLink) {
                    double d[3], Ja[3], Jb[3];
                    for (int k = 0; k < 3; ++k) d[k] = (t.pos.data[k] - t.link->pos.data[k]) * s;
                    // Divides by the scaled link length, which is why lengths under kMinLink were
                    // turned away.
                    const double kk = kLinkFactor / e;
                    for (int k = 0; k < 3; ++k) Ja[k] = 2 * kk * d[k], Jb[k] = -2 * kk * d[k];
                    term(t.pCol, Ja, t.link->pCol, Jb, (e - Norm3(d)) * kk);
                }
            }
            if (t.link_o >= 0 && t.link && axes && cons && t.link->valid) {
                const TrackerEntry& L = *t.link;
                for (int i = 0; i < 3; ++i) {
                    if (!(axes & (1 << i))) continue;
                    double e[3] = {0, 0, 0}, ne[3] = {0, 0, 0};
                    // With both ends free, derivatives of opposite sign leave a joint shift of the
                    // pair unpenalised. An axis offset of 0.2 gives a residual of -0.1414, a
                    // squared error of 0.02. A link to the tracker's own column matches neither
                    // branch and adds nothing.
                    if (L.pCol >= 0 && L.pCol != t.pCol) {
                        e[i] = kAxisLinkFactor;
                        ne[i] = -kAxisLinkFactor;
                        term(t.pCol, e, L.pCol, ne, -(t.pos.data[i] - L.pos.data[i]) * s * kAxisLinkFactor);
                    } else if (L.pCol < 0) {
                        // The other end has no column and cannot move, so this tracker takes the
                        // whole correction at full weight.
                        e[i] = 1.0;
                        term(t.pCol, e, -1, nullptr, (L.pos.data[i] - t.pos.data[i]) * s);
                    }
                }
            }
            if (t.isFar) {
                double q[3];
                for (int k = 0; k < 3; ++k) q[k] = t.pos.data[k] * s;
                term(t.pCol, q, -1, nullptr, (1.0 - Norm3(q)) * 0.5);
            }
            // A coordinate no term or sample reached keeps the factorisation positive.
            if (!summing && t.pCol >= 0)
                for (int i = 0; i < 3; ++i)
                    if (S(normal, t.pCol + i, t.pCol + i) == 0.0) S(normal, t.pCol + i, t.pCol + i) = 1.0;
        }
    }
    // Either total may be null, and what the caller had already accumulated is kept.
    if (error) *error += err;
    if (weight) *weight += wt;
    // Uses this call's sums alone, not the caller's running totals. If no term was visited this is
    // 0 / 0, which is NaN, so the result has meaning only when some term exists.
    return std::sqrt(err / wt);
}

// The soft locks' counterpart. Where a locked unknown's row is otherwise empty, the 1 makes it
// solvable with an update of 0.
void AddHardLockDiagonal(const SolveProblem& problem, NormalSystem& normal) {
    for (auto& op : problem.objects) {
        if (!op || !op->active) continue;
        CrankObj& o = *op;
        for (int f = 0; f < o.nframe; ++f) {
            if (!o.camValid[f] || o.blkOf[f] < 0) continue;
            DMatrix& U = normal.blkU[o.blkOf[f]];
            const int off = o.blkOff[f];
            const int hard = o.pathZap.empty() ? 0 : o.pathZap[f];
            for (int i = 0; i < 3; ++i) {
                // Same bits as in AddLockTerms, but rotation comes first in the block: pathZap
                // 0x21 reaches off + 3 (first position axis) and off + 2 (third rotation axis).
                if (hard & (8 << i)) U.data[int64_t(off + i) * U.cols + off + i] += 1.0;
                if (!o.tripod && (hard & (1 << i))) U.data[int64_t(off + 3 + i) * U.cols + off + 3 + i] += 1.0;
            }
            // Roll is the third rotation unknown. If its hard bit is set too the diagonal gains 2,
            // which still solves to 0 when the right-hand side is 0.
            if (o.rollIsLocked) U.data[int64_t(off + 2) * U.cols + off + 2] += 1.0;
        }
    }
    for (auto& lp : problem.lenses) {
        CrankLens& L = *lp;
        if (L.lensLock.empty()) continue;
        for (int f = 0; f < L.nframe; ++f)
            if (L.zoomBlk[f] >= 0 && L.lensLock[f] != 0.0 && L.lensWeight[f] == 0.0) {
                // This is the zero-weight case that AddLockTerms passes over, so a focal lock is
                // never handled both ways.
                DMatrix& U = normal.blkU[L.zoomBlk[f]];
                U.data[int64_t(L.zoomOff[f]) * U.cols + L.zoomOff[f]] += 1.0;
            }
    }
}
