/*
 * Carries out one damped iteration of the bundle adjustment. BundleStep guards Step against
 * running out of memory; Step fills the normal equations, damps them, solves for the update,
 * checks it and applies it to the problem. The solve either eliminates the tracker points or,
 * through ReduceAndSolve, the frame blocks: these are folded into matS and vecG, the reduced
 * system is solved for matY, and back substitution gives each block's blkX. NormalSystem is shared
 * by the stages and overwritten as they go, so their order is fixed and each iteration starts from
 * zero. With workers the reduction and back substitution run as tasks over ranges of blocks.
 */
#include "solver/bundlestep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "numerics/arraykernels.h"
#include "numerics/dmatview.h"
#include "solver/blockedreduction.h"
#include "solver/bundlediagnostics.h"
#include "solver/bundlelayout.h"
#include "solver/bundlepartials.h"
#include "solver/bundleterms.h"
#include "solver/bundletrackers.h"
#include "solver/cholesky.h"
#include "solver/cnstrace.h"
#include "solver/fastcholesky.h"
#include "solver/partiallens.h"
#include "solver/stereoterms.h"

namespace {

constexpr double kPinvThreshold = -1e-10;
// Number of matrix elements in one work item of the combining pass. A matrix of 1300 elements
// makes three items, of 512, 512 and 276.
constexpr int64_t kCombineChunk = 512;
// Upper bound on the element count of the full square matrix handed to the SVD: a side of 46340
// still passes, 46341 does not.
constexpr int64_t kSvdLimit = int64_t(1) << 31;
constexpr const char* kProblemSizeText =
    "\r*** Marginal solution requires an algorithm that can't handle this problem size";

// Blocks handed out at a time, aiming at about share portions per worker and rounded up so that
// any work gives at least 1. For 100 blocks, 4 workers and a share of 4, d is 16 and the result is
// 7. A worker count of 0 is treated as 1 to keep the division valid.
int Quantum(int64_t items, int workers, int share) {
    const int64_t d = int64_t(share) * std::max(workers, 1);
    return int((items + d - 1) / d);
}

DMatView Columns(const DMatrix& m, int64_t first, int64_t count) {
    return DMatView::InitBlock(m, 0, first, m.rows, count);
}

// band -= W^T A (lower triangle) on rows and columns [t, t + n) of a banded matS, a row block at
// a time: left of the block's rows in full, on them the lower triangle. Each element takes the
// same sum as in one lower-triangle product.
void SubBandBanded(ReducedMatrix& S, int r, int t, int n, const DMatrix& W, const DMatrix& A) {
    for (int r0 = t; r0 < t + n;) {
        // Ends the piece at the next multiple of r, so that no rectangle asked of S spans two
        // block rows. With r = 16, t = 10 and n = 20 the pieces are rows 10 to 15 and 16 to 29. W
        // and A have their own columns starting at 0, hence the offsets by t.
        const int r1 = std::min(t + n, (r0 / r + 1) * r);
        const DMatView Wr = Columns(W, r0 - t, r1 - r0);
        if (r0 > t) DMatView::SubProductAtB(S.Rect(r0, t, r1 - r0, r0 - t), Wr, Columns(A, 0, r0 - t));
        DMatView::SubProductAtBLower(S.Rect(r0, r0, r1 - r0, r1 - r0), Wr, Columns(A, r0 - t, r1 - r0));
        r0 = r1;
    }
}

// One block's contribution to the Schur complement, into S (tBcol x tBcol, or matS when banded)
// and g.
void ReduceBlock(NormalSystem& normal, int i, const DMatView& S, double* g, DMatrix& A, DMatrix& B, DMatrix& e,
                 bool tiled) {
    const DMatrix& Ui = normal.blkUinv[i];
    const DMatrix& W = normal.blkW[i];
    const DMatrix& V = normal.blkV[i];
    const int h = int(Ui.rows), n = int(W.cols), t = normal.blkCol0[i];
    // A, B and e are scratch owned by the caller and reshaped here, because the height h and the
    // width n differ from block to block.
    A.Reshape(h, n);
    B.Reshape(h, normal.tLcol);
    e.Reshape(h, 1);
    // A, B and e are the block's inverse times W, V and the block's right-hand side. Solving them
    // first means each term below is one product with W^T or V^T, and the inverse is not applied
    // twice.
    DMatView::SetProduct(DMatView::OfMatrix(A), DMatView::OfMatrix(Ui), DMatView::OfMatrix(W));
    DMatView::SetProduct(DMatView::OfMatrix(B), DMatView::OfMatrix(Ui), DMatView::OfMatrix(V));
    e.SetProduct(Ui, normal.blkE[i]);
    // A null view is the caller's sign that the target is the banded matS. The L rows then come
    // from LRows, otherwise from the bottom rows of the dense square.
    const bool banded = S.data == nullptr && normal.matS.Banded();
    const DMatView Lrows =
        banded ? normal.matS.LRows(normal.colL) : DMatView::SubView(S, normal.colL, 0, normal.tLcol, S.cols);
    // n is 0 when the block couples to no tracker columns; it may still contribute to the L part
    // below.
    if (n > 0) {
        if (banded)
            SubBandBanded(normal.matS, normal.reduce_block, t, n, W, A);
        else if (tiled)
            DMatView::SubProductAtBTiled(DMatView::SubView(S, t, t, n, n), DMatView::OfMatrix(W),
                                         DMatView::OfMatrix(A));
        else
            DMatView::SubProductAtBLower(DMatView::SubView(S, t, t, n, n), DMatView::OfMatrix(W),
                                         DMatView::OfMatrix(A));
        // Of the two mirror-image couplings between tracker and L columns, this one lies in the
        // lower triangle. The other, W^T B, is not formed because the triangle below the diagonal
        // is what the solvers start from.
        DMatView::SubProductAtB(DMatView::SubView(Lrows, 0, t, normal.tLcol, n), DMatView::OfMatrix(V),
                                DMatView::OfMatrix(A));
        DMatView::SubProductAtBVec(DMatView::Init(g + t, n, 1, 1), DMatView::OfMatrix(W), DMatView::OfMatrix(e));
    }
    if (normal.tLcol > 0) {
        DMatView::SubProductAtB(DMatView::SubView(Lrows, 0, normal.colL, normal.tLcol, normal.tLcol),
                                DMatView::OfMatrix(V), DMatView::OfMatrix(B));
        DMatView::SubProductAtBVec(DMatView::Init(g + normal.colL, normal.tLcol, 1, 1), DMatView::OfMatrix(V),
                                   DMatView::OfMatrix(e));
    }
}

// Inverts and reduces a range of frame blocks on one worker. Matrix contributions go into that
// worker's own square, workS[w], which needs no lock; CombineTask adds the squares to matS
// afterwards.
class StepCoreTask : public ParallelTask {
public:
    StepCoreTask(NormalSystem& normal, WorkerScratch& workspace) : normal_(normal), workspace_(workspace) {}
    int Run(int first, int count, int w) override { return StepCoreRange(first, count, w); }
    int StepCoreRange(int first, int count, int w) {
        // Slots of the worker's scratch: 0 gathers its part of vecG, 1 to 3 hold A, B and e of
        // ReduceBlock, and 4 to 7 are work space of the pseudo-inverse. Slot 0 must stay apart
        // from the others, as it is summed over the whole range.
        DMatrix* s = workspace_.redScratch[w].m;
        s[0].Reshape(int(normal_.vecG.rows), 1);
        for (int i = first; i < first + count; ++i)
            normal_.blkUinv[i].SetPseudoInverseWork(normal_.blkU[i], s[4], s[5], s[6], s[7], kPinvThreshold);
        DMatrixAligned& target = *normal_.workS[w];
        // The square is cleared on the worker's first range of this pass and keeps accumulating
        // over later ones. A worker that gets no range leaves its flag at 0, and its stale content
        // is then not combined.
        if (!normal_.workSUsed[w]) {
            target.Resize(normal_.tBcol, normal_.tBcol);
            target.Zero();
            normal_.workSUsed[w] = 1;
        }
        s[0].Zero();
        for (int i = first; i < first + count; ++i)
            ReduceBlock(normal_, i, DMatView::OfMatrix(target), s[0].data, s[1], s[2], s[3], true);
        // vecG is common to the workers, so the lock is taken once per range for the short
        // addition, not while the blocks are being reduced.
        std::lock_guard<std::mutex> lock(mutex_);
        normal_.vecG.AddIn(s[0]);
        return 0;
    }

private:
    NormalSystem& normal_;
    WorkerScratch& workspace_;
    std::mutex mutex_;
};

// Adds the workers' squares into matS. An item is a stretch of elements, not a worker, so parallel
// ranges write disjoint parts of matS and need no lock. The squares hold negated contributions,
// having started at zero and been subtracted from, so adding them performs the subtraction.
class CombineTask : public ParallelTask {
public:
    CombineTask(NormalSystem& normal, const RunControl& control) : normal_(normal), control_(control) {}
    int Run(int first, int count, int) override { return CombineRange(first, count); }
    int CombineRange(int first, int count) {
        const int64_t total = normal_.matS.count;
        for (int64_t k = first; k < int64_t(first) + count; ++k) {
            // The last stretch is cut at the end of the matrix.
            const int64_t start = k * kCombineChunk, n = std::min(total, start + kCombineChunk) - start;
            for (int w = 0; w < control_.workers; ++w)
                if (normal_.workSUsed[w]) DVecAdd(normal_.matS.data + start, normal_.workS[w]->data + start, n);
        }
        return 0;
    }

private:
    NormalSystem& normal_;
    const RunControl& control_;
};

// Solves one frame block once matY is known: x = Uinv (E - W y - V yL), where y is the stretch of
// matY at the block's tracker columns and yL the one from colL. It needs blkUinv from the
// reduction. E is overwritten with the reduced right-hand side, so a second call would subtract
// the couplings twice.
void BackSubstBlock(NormalSystem& normal, int i) {
    DMatrix& E = normal.blkE[i];
    const DMatrix& W = normal.blkW[i];
    const DMatrix& V = normal.blkV[i];
    const int h = int(E.rows);
    for (int r = 0; r < h; ++r) {
        double s = 0.0;
        if (W.cols > 0) s += DVecDot(W.data + r * W.cols, normal.matY.data + normal.blkCol0[i], W.cols);
        s += DVecDot(V.data + r * V.cols, normal.matY.data + normal.colL, V.cols);
        E.data[r] -= s;
    }
    normal.blkX[i].SetProduct(normal.blkUinv[i], E);
}

// Each block writes its own blkE and blkX and only reads matY, so ranges can run side by side
// without a lock.
class BackSubstTask : public ParallelTask {
public:
    explicit BackSubstTask(NormalSystem& normal) : normal_(normal) {}
    int Run(int first, int count, int) override { return BackSubstRange(first, count); }
    int BackSubstRange(int first, int count) {
        for (int i = first; i < first + count; ++i) BackSubstBlock(normal_, i);
        return 0;
    }

private:
    NormalSystem& normal_;
};

// Counts the full square even if matS is banded, since the SVD works on a dense matrix. The cast
// comes before the multiplication, which would otherwise overflow int at a side of 46341.
int64_t CountOfMatS(const NormalSystem& normal) { return int64_t(normal.tBcol) * normal.tBcol; }

// Logs the text and an empty line, and returns Fatal so that a failing caller can return it
// directly. Callers with a milder outcome ignore the result and return their own code.
StepCode Log6(SolveReport& report, const char* text) {
    SolverLogPrintf(report, "%s", text);
    SolverLogPrintf(report, "%s", "");
    return StepCode::Fatal;
}

}  // namespace

// Reduces straight into matS and vecG without per-worker squares. The inverses stay in blkUinv,
// where back substitution needs them again.
void BundleReduceSerial(NormalSystem& normal, WorkerScratch& workspace) {
    DMatrix* s = workspace.redScratch[0].m;
    for (int i = 0; i < normal.nblk; ++i)
        normal.blkUinv[i].SetPseudoInverseWork(normal.blkU[i], s[4], s[5], s[6], s[7], kPinvThreshold);
    DMatrix A, B, e;
    // A banded matS is reached through its blocks, an empty view says so.
    const DMatView S = normal.matS.Banded() ? DMatView{} : DMatView::OfMatrix(normal.matS);
    for (int i = 0; i < normal.nblk; ++i) ReduceBlock(normal, i, S, normal.vecG.data, A, B, e, false);
}

void BundleReduceParallel(NormalSystem& normal, WorkerScratch& workspace, const RunControl& control) {
    // Clearing the flags makes each worker zero its square again; without this the previous
    // iteration's sums would be added to the new matrix.
    std::fill(normal.workSUsed.begin(), normal.workSUsed.end(), 0);
    StepCoreTask core(normal, workspace);
    control.RunTask(core, 0, normal.nblk, Quantum(normal.nblk, control.workers, 4));
    if (!normal.workS.empty()) {
        // Combining may start only after the core task has finished, because it reads squares that
        // the workers were still filling.
        CombineTask combine(normal, control);
        control.RunTask(combine, 0, int((normal.matS.count + kCombineChunk - 1) / kCombineChunk), 0);
    }
}

void BundleBackSubst(NormalSystem& normal) {
    for (int i = 0; i < normal.nblk; ++i) BackSubstBlock(normal, i);
}

void BundleBackSubstParallel(NormalSystem& normal, const RunControl& control) {
    BackSubstTask task(normal);
    control.RunTask(task, 0, normal.nblk, Quantum(normal.nblk, control.workers, 4));
}

// Adds the solved update to the scene: matY feeds trackers, lenses and hold traces, blkX feeds
// zoom, per-frame parameters and poses. Columns below 0 mark values that are not being solved and
// are skipped. Positions are solved in units of wld_scale and multiplied back here: with a scale
// of 10, an update of 0.02 moves a point by 0.2. The values are applied as they stand, so any
// shortening of the step must have been done before.
void BundleApplyUpdate(SolveProblem& problem, NormalSystem& normal) {
    const double* y = normal.matY.data;
    // 1. Trackers.
    for (auto& op : problem.objects) {
        if (!op || !op->active) continue;
        for (auto& t : op->trackers)
            if (t->valid && t->pCol >= 0)
                for (int k = 0; k < 3; ++k) t->pos.data[k] += op->wld_scale * y[t->pCol + k];
    }
    // 2-3. Lenses.
    for (auto& lp : problem.lenses) {
        CrankLens& L = *lp;
        // gdCol is the lens's first column in matY and its other columns are offsets from it: with
        // gdCol 300 and quadCol 1 the quadratic term takes y[301].
        const int g = L.gdCol;
        if (g >= 0) {
            if (L.gsCol >= 0) L.gscl += y[g + L.gsCol];
            LensParams& p = L.lens;
            // Lens type 1 keeps its terms as plain fields; other types keep them as keys in the
            // parameter list, where each key has its own column.
            if (L.advLensType == 1) {
                if (L.quadCol >= 0) p.quadratic += y[g + L.quadCol];
                if (L.cubeCol >= 0) p.cubic += y[g + L.cubeCol];
                if (L.quartCol >= 0) p.quartic += y[g + L.quartCol];
                if (L.ctrCol >= 0) {
                    p.centreU += y[g + L.ctrCol];
                    p.centreV += y[g + L.ctrCol + 1];
                }
                if (L.eccCol >= 0) p.eccentricitySq += y[g + L.eccCol];
                if (L.sqslpCol >= 0) p.vscale += y[g + L.sqslpCol];
                // The floor keeps the value positive after a large negative update: 0.01 with an
                // update of -0.05 becomes 0.001 rather than -0.04.
                if (L.sqfovCol >= 0) p.refFocal = std::max(0.001, p.refFocal + y[g + L.sqfovCol]);
            } else {
                for (LensParam& q : L.params)
                    for (size_t k = 0; k < q.keys.size(); ++k)
                        if (q.keys[k].pgcol >= 0) q.AddToKey(int(k), y[g + q.keys[k].pgcol]);
            }
            for (LensParam* q : {L.extraParam, L.driverParam})
                if (q)
                    for (size_t k = 0; k < q->keys.size(); ++k)
                        if (q->keys[k].pgcol >= 0) q->AddToKey(int(k), y[g + q->keys[k].pgcol]);
            if (L.shutCol >= 0) L.rolling += y[g + L.shutCol];
        }
        for (int f = 0; f < L.nframe; ++f) {
            // The zoom ratio is a per-frame unknown, so its update lies in a frame block and not
            // in matY.
            if (L.isZoom && L.zoomBlk[f] >= 0) L.sclrat[f] += normal.blkX[L.zoomBlk[f]].data[L.zoomOff[f]];
            if (L.nPerFrame > 0 && L.pfBlk[f] >= 0) {
                const double* x = normal.blkX[L.pfBlk[f]].data + L.pfOff[f];
                // A parameter takes a per-frame update when it is in that mode, has a column and
                // has storage for its frames. frameCol counts from the start of the lens's own
                // stretch in the block, which x already points to.
                auto apply = [&](LensParam* q) {
                    if (q && q->advmode == ParamMode::PerFrame && q->frameCol >= 0 && !q->anim.empty())
                        q->AddToFrame(f, x[q->frameCol]);
                };
                for (LensParam& q : L.params) apply(&q);
                apply(L.extraParam);
                apply(L.driverParam);
            }
        }
    }
    ApplyStereoUpdate(problem, normal);
    // 4. Hold traces.
    for (auto& op : problem.objects) {
        // Hold traces must move before the poses below, which copy their positions.
        if (!op || !op->active) continue;
        for (auto& h : op->holds)
            if (h->hCol >= 0)
                for (int k = 0; k < 3; ++k) h->pos.data[k] += op->wld_scale * y[h->hCol + k];
    }
    // 7. Poses.
    for (auto& op : problem.objects) {
        if (!op || !op->active) continue;
        CrankObj& o = *op;
        for (int f = 0; f < o.nframe; ++f) {
            const int b = o.blkOf[f];
            if (b < 0) continue;
            const double* x = normal.blkX[b].data + o.blkOff[f];
            // Bit 2 of hwire_nail pins the rotation at hwire_frame and bit 4, tested further down,
            // pins the position. The two are independent, so a frame can keep one and still update
            // the other.
            if (!((o.hwire_nail & 2) && f == o.hwire_frame)) {
                // With stored solve angles the update is added to the angles and the matrix
                // rebuilt from them, so the two stay in agreement.
                if (!o.Rca.empty()) {
                    for (int k = 0; k < 3; ++k) o.Rca[f].data[k] += x[k];
                    SolveAnglesToDMatrix(o.Rc[f], o.Rca[f].data, o.is_object);
                } else {
                    // Without stored angles the three unknowns form a small rotation that is
                    // multiplied onto the matrix from the left. Adding to the matrix elements
                    // instead would not keep it a rotation.
                    DMat31 d;
                    for (int k = 0; k < 3; ++k) d.data[k] = x[k];
                    DMat33 r, out;
                    r.SetRotationXYZ(d);
                    out.SetProduct(r, o.Rc[f]);
                    o.Rc[f] = out;
                }
            }
            // A tripod object has no translation to update, so its block entries after the
            // rotation are not read.
            if (o.tripod || ((o.hwire_nail & 4) && f == o.hwire_frame)) continue;
            // A held frame takes its position from the hold trace, already updated above, and not
            // from its block. If the frame has no trace index, its position stays unchanged.
            if (!o.holdCol.empty() && o.holdCol[f] >= 0) {
                const int hi = o.holdIdx.empty() ? -1 : o.holdIdx[f];
                if (hi >= 0) o.Pc[f] = o.holds[hi]->pos;
            } else {
                for (int k = 0; k < 3; ++k) o.Pc[f].data[k] += o.wld_scale * x[3 + k];
            }
        }
    }
}

namespace {

StepCode Step(const StepParts& c);

}  // namespace

// Runs one iteration and turns an allocation failure anywhere in it into a stop request, a message
// and Fatal, so that the exception does not reach the caller.
StepCode BundleStep(const StepParts& c) {
    try {
        return Step(c);
    } catch (const std::bad_alloc&) {
        // The problem is too large for this machine's memory.
        c.control.RequestStop();
        return Log6(c.report, kProblemSizeText);
    }
}

namespace {

// Steps 4-6 eliminating the frame blocks: Applied when matY and every blkX hold the update.
StepCode ReduceAndSolve(const StepParts& c) {
    // The worker count selects between the serial and the task versions, while reduce_block
    // selects the blocked reduction and its matching factorisation.
    const int W = c.control.workers;
    // 4. Reduction.
    if (W == 0) {
        BundleReduceSerial(c.normal, c.workspace);
        if (c.normal.reduce_block != 0) MarkUncoupledPairs(c.normal);
    } else if (c.normal.reduce_block != 0)
        ReduceBundleBlocked(c.normal, c.workspace, c.control, c.report);
    else
        BundleReduceParallel(c.normal, c.workspace, c.control);
    BundleTimingMark(c.report, "Reduce");
    // 5. Factorisation and solve.
    DMatrix diag;
    // Three solvers follow, and their result codes differ: the SVD fails below 0, the fast
    // Cholesky fails at 0 or above, and the plain Cholesky fails at anything but 0. Copying a test
    // from one branch to another would invert or blur its meaning.
    if (c.latchSVD) {
        // Tested before anything dense is allocated or mirrored.
        if (CountOfMatS(c.normal) > kSvdLimit) {
            c.control.RequestStop();
            return Log6(c.report, kProblemSizeText);
        }
        int r = 0;
        if (c.normal.matS.Banded()) {
            // The rare SVD latch takes a dense copy.
            DMatrixAligned dense;
            c.normal.matS.CopyLowerTo(dense);
            DMatView::MirrorLower(DMatView::OfMatrix(dense));
            r = dense.SolveSVDCol(c.normal.matY, c.normal.vecG, c.options.svdTolerance, &diag, c.control.stopWord);
        } else {
            // The reduction leaves the lower triangle filled, whereas the SVD takes the whole
            // matrix, so the upper half is completed first.
            DMatView::MirrorLower(DMatView::OfMatrix(c.normal.matS));
            r = c.normal.matS.SolveSVDCol(c.normal.matY, c.normal.vecG, c.options.svdTolerance, &diag,
                                          c.control.stopWord);
        }
        // A stop is looked at before the result code, since an interrupted solve must not be
        // reported as a deteriorated one. The Cholesky branches keep the same order.
        if (c.control.StopRequested()) return StepCode::Stopped;
        if (r < 0) {
            SolverLogPrintf(c.report, "\r*** Solution has deteriorated, impossible to continue");
            SolverLogPrintf(c.report, "Check for moving trackers, choose better Begin/End frames");
            SolverLogPrintf(c.report, "or set up a direction hint, on the Solve panel");
            SolverLogPrintf(c.report, "%s", "");
            c.control.RequestStop();
            return StepCode::Fatal;
        }
    } else if (c.normal.reduce_block != 0) {
        const int r =
            SolveFastCholesky(c.normal.matS, c.normal.matY, c.normal.vecG, c.normal.choNBlk, c.normal.choStart.data(),
                              c.normal.choFlag.data(), &diag, *c.normal.cholBuffers, c.control.stopWord);
        if (c.control.StopRequested()) return StepCode::Stopped;
        if (r >= 0) {
            // Failure is returned without a message to the user, unlike in the plain Cholesky
            // branch.
            BundleTimingMark(c.report, "ChoFAIL");
            return StepCode::Failed;
        }
    } else {
        const int r = SolveCholesky(c.normal.matS, c.normal.matY, c.normal.vecG, &diag, c.normal.cholBuffers.get(),
                                    c.control.stopWord);
        if (c.control.StopRequested()) return StepCode::Stopped;
        if (r != 0) {
            // Before troubleDelay has passed, a failed factorisation returns Failed whatever the
            // mode. With a delay of 10 and 4 seconds elapsed both tests are false; after 10
            // seconds mode 0 ends with Fatal, mode 1 returns Advance, and another mode still
            // returns Failed.
            if (c.adjustClock.Elapsed() >= c.options.troubleDelay && c.options.troubleMode == 0)
                return Log6(c.report, "\rNot a crisp solution, stopping the solve for examination and repair.");
            if (c.adjustClock.Elapsed() >= c.options.troubleDelay && c.options.troubleMode == 1) {
                Log6(c.report, "\rWarning: not a crisp solution, advancing to next step and hoping for the best.");
                return StepCode::Advance;
            }
            Log6(c.report, "\rWarning: not a crisp solution, using safer algorithm");
            return StepCode::Failed;
        }
    }
    BundleTimingMark(c.report, "Choles");
    // 6. Back substitution.
    if (W == 0)
        BundleBackSubst(c.normal);
    else
        BundleBackSubstParallel(c.normal, c.control);
    BundleTimingMark(c.report, "BakSub");
    return StepCode::Applied;
}

// One full iteration in a fixed order. The scene is left as it was unless the result is Applied or
// Converged, since every other return comes before the update is added.
StepCode Step(const StepParts& c) {
    const int W = c.control.workers;
    // 1. Zero.
    BundleTimingStart(c.report, c.normal);
    // The terms below are sums, so anything left from the previous iteration would be counted
    // again. The coupling flags are reset along with the matrices.
    ZeroBundle(c.normal, c.control);
    std::fill(c.normal.choFlag.begin(), c.normal.choFlag.end(), kChoUnknown);
    BundleTimingMark(c.report, "ZerBun");
    // 2. Derivatives and terms.
    for (auto& l : c.problem.lenses)
        if (l->lensActive && !l->isVR) MakePartiaLens(*l);
    if (W > 0)
        BundlePartials(c.problem, c.normal, c.workspace, c.control);
    else
        BundlePartialsSerial(c.problem, c.normal);
    // The lens models serve the derivative pass alone and depend on lens values that this step is
    // about to change, so they are released here and rebuilt in the next iteration.
    for (auto& l : c.problem.lenses) FreePartiaLens(*l);
    // Priors, locks, constraints and stereo add to the same matrices as the observations. They
    // must be in place before the damping, which scales the finished diagonal.
    AddPriorTerms(c.problem, c.normal, -1, nullptr, nullptr);
    AddLockTerms(c.problem, c.normal, nullptr, nullptr);
    AddDistanceLockTerms(c.problem, c.normal, nullptr, nullptr);
    AddConstraintResiduals(c.problem, c.normal, nullptr, nullptr);
    AddStereoTerms(c.problem, c.normal, c.control);
    // 3. Damping.
    if (c.damping.computeLambda) {
        // Loads the starting lambda once; clearing the request lets later steps keep whatever
        // value lambda then has.
        c.damping.lmLambda = c.options.damping.lmLambdaStart;
        c.damping.computeLambda = 0;
    }
    if (c.damping.lmLambda != 0.0) {
        // Damping is relative to each diagonal element: with lambda 0.01 an element of 200 becomes
        // 202 and one of 0 stays 0. Frame blocks and matS get the same factor, as they are parts
        // of one system.
        for (int i = 0; i < c.normal.nblk; ++i) c.normal.blkU[i].ScaleDiagonal(1.0 + c.damping.lmLambda);
        c.normal.matS.ScaleDiagonal(1.0 + c.damping.lmLambda);
    }
    BundleTimingMark(c.report, "Partls");
    // Eliminating the tracker points instead, where that is cheaper; a failed factorisation
    // there is left to the frame blocks' path, whose failures say what the user sees.
    bool solved = false;
    std::vector<uint8_t> coupled;
    if (EliminateTrackers(c.normal, c.options, c.latchSVD, &coupled)) {
        const int r = SolveEliminatingTrackers(c.normal, coupled, c.control);
        if (c.control.StopRequested()) return StepCode::Stopped;
        solved = r == 0;
        if (solved)
            for (const char* mark : {"Reduce", "Choles", "BakSub"}) BundleTimingMark(c.report, mark);
    }
    if (!solved) {
        ExpandReducedMatrix(c.normal, c.options);
        const StepCode code = ReduceAndSolve(c);
        if (code != StepCode::Applied) return code;
    }
    // 7. Checks, before anything is applied.
    if (!c.normal.matY.AllFinite()) {
        BundleReportNaNs(c.problem, c.normal, c.damping, "matY");
        return Log6(c.report, "\rInfinity/NaN encountered(Y), stopping");
    }
    // The largest component of the whole update, taken over matY and the frame blocks. Empty
    // matrices are passed over, since they have no largest element.
    double m = c.normal.tBcol > 0 ? c.normal.matY.MaxAbs() : 0.0;
    for (int i = 0; i < c.normal.nblk; ++i) {
        if (!c.normal.blkX[i].AllFinite()) {
            BundleReportNaNs(c.problem, c.normal, c.damping, "blkX");
            return Log6(c.report, "\rInfinity/NaN encountered(X), stopping");
        }
        if (c.normal.blkX[i].count > 0) m = std::max(m, c.normal.blkX[i].MaxAbs());
    }
    // Returning here leaves the scene untouched, so the caller can choose another course from the
    // same state.
    if (m > c.options.maxUpdate) {
        Log6(c.report, "\rLarge update encountered, mitigating (trackers should be far?)");
        return StepCode::LargeUpdate;
    }
    // 8. Apply.
    c.maxStep = m;
    // Scaling comes after m was measured, so maxStep and the convergence test see the full step.
    // With m = 0.8 and a fraction of 0.5 the largest applied component is 0.4, but 0.8 is compared
    // with minUpdate; a shortened step therefore cannot pass for convergence.
    c.normal.matY.Scale(c.damping.stepFraction);
    for (int i = 0; i < c.normal.nblk; ++i) c.normal.blkX[i].Scale(c.damping.stepFraction);
    BundleApplyUpdate(c.problem, c.normal);
    // Runs after the scaling, so the constraint steps see the same shortened update as the rest of
    // the scene.
    ApplyConstraintSteps(c.problem, c.normal);
    BundleTimingEnd(c.report);
    // Converged also means that this last small update has been applied.
    return m < c.options.minUpdate ? StepCode::Converged : StepCode::Applied;
}

}  // namespace
