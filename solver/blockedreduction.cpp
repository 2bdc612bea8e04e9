/*
 * Eliminates the frame blocks blkU from the bundle's normal equations, leaving a reduced system in
 * matS and vecG. ReduceBundleBlocked runs the stages in a fixed order: the inverses and blkY come
 * first because the later tasks read them. DPortionTask writes straight into matS, since its items
 * cover separate rectangles, while LPortionTask and ReduceSTask collect into per-worker scratch
 * that is added in afterwards. MarkUncoupledPairs settles the flags of block pairs from the column
 * spans alone, without doing the reduction.
 */
#include "solver/blockedreduction.h"

#include <algorithm>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "base/stopwatch.h"
#include "numerics/dmatview.h"
#include "solver/bundlediagnostics.h"
#include "solver/fastcholesky.h"

namespace {

constexpr double kPinvThreshold = -1e-10;

// Rounds up, so a share holds at least one item when there are items: 1000 items, 8 workers and
// share 16 give 1127 / 128 = 8. The sum is done in 64 bits and narrowed only at the end.
int Quantum(int64_t items, int workers, int share) {
    const int64_t d = int64_t(share) * std::max(workers, 1);
    return int((items + d - 1) / d);
}

DMatView Columns(const DMatrix& m, int64_t first, int64_t count) {
    return DMatView::InitBlock(m, 0, first, m.rows, count);
}

// Computes the pseudo-inverse of each blkU and blkY = blkUinv * blkW. An index writes only its own
// two blocks and the working matrices belong to the worker, so no lock is needed.
class InvertBunTask : public ParallelTask {
public:
    InvertBunTask(NormalSystem& normal, WorkerScratch& workspace) : normal_(normal), workspace_(workspace) {}
    int Run(int first, int count, int worker) override {
        DMatrix* s = workspace_.redScratch[worker].m;
        for (int i = first; i < first + count; ++i) {
            normal_.blkUinv[i].SetPseudoInverseWork(normal_.blkU[i], s[4], s[5], s[6], s[7], kPinvThreshold);
            DMatView::SetProductChunked(DMatView::OfMatrix(normal_.blkY[i]), DMatView::OfMatrix(normal_.blkUinv[i]),
                                        DMatView::OfMatrix(normal_.blkW[i]));
        }
        return 0;
    }

private:
    NormalSystem& normal_;
    WorkerScratch& workspace_;
};

// Subtracts W^T * Y from one block pair of matS per item. Every contribution to a pair is made by
// the one worker holding that item, in ascending frame order, so the result does not depend on how
// the items were shared.
class DPortionTask : public ParallelTask {
public:
    // byRow[a]: the frame blocks whose span meets the columns of tracker block a, ascending.
    DPortionTask(NormalSystem& normal, const std::vector<std::pair<int, int>>& items,
                 const std::vector<std::vector<int>>& byRow)
        : normal_(normal), items_(items), byRow_(byRow) {}
    int Run(int first, int count, int) override {
        for (int k = first; k < first + count; ++k) {
            const auto [a, b] = items_[k];
            const int r0 = normal_.choStart[a], r1 = normal_.choStart[a + 1];
            const int q0 = normal_.choStart[b], q1 = normal_.choStart[b + 1];
            bool touched = false;
            for (int i : byRow_[a]) {
                const int s = normal_.blkCol0[i], e = s + int(normal_.blkW[i].cols);
                // Clips both tracker blocks to the frame block's columns. For a span of 12 to 24,
                // a at 18 to 30 and b at 0 to 18, the target is the 6 x 6 rectangle at (18, 12),
                // fed by columns 6 to 11 of W and 0 to 5 of Y.
                const int rl = std::max(r0, s), rh = std::min(r1, e);
                const int cl = std::max(q0, s), ch = std::min(q1, e);
                // byRow_ only vouches for block a; the span may still miss block b.
                if (rl >= rh || cl >= ch) continue;
                const DMatView C = normal_.matS.Rect(rl, cl, rh - rl, ch - cl);
                const DMatView W = Columns(normal_.blkW[i], rl - s, rh - rl);
                const DMatView Y = Columns(normal_.blkY[i], cl - s, ch - cl);
                // A diagonal pair is symmetric, so only its lower half is updated.
                if (a == b)
                    DMatView::SubProductAtBLower(C, W, Y);
                else
                    DMatView::SubProductAtB(C, W, Y);
                touched = true;
            }
            // A pair a solve term flagged keeps its flag: it holds that term's values.
            uint8_t& flag = normal_.choFlag[size_t(a) * normal_.choNBlk + b];
            if (!touched && flag == kChoUnknown) flag = 0;
        }
        return 0;
    }
    // The items whose block pair holds a zero flag.
    int CountZeroBlocks() const {
        int n = 0;
        for (const auto& [i, j] : items_) n += normal_.choFlag[size_t(i) * normal_.choNBlk + j] == 0;
        return n;
    }

private:
    NormalSystem& normal_;
    const std::vector<std::pair<int, int>>& items_;
    const std::vector<std::vector<int>>& byRow_;
};

// For each tracker block below t, the frame blocks whose span meets its columns, ascending.
std::vector<std::vector<int>> BlocksByRow(const NormalSystem& normal, int t) {
    std::vector<std::vector<int>> by(std::max(t, 0));
    for (int i = 0; i < normal.nblk; ++i) {
        const int s = normal.blkCol0[i], n = int(normal.blkW[i].cols);
        if (s < 0 || n == 0) continue;
        // Finds the last block starting at or before column s. With starts 0, 18, 36 and s = 18,
        // upper_bound lands on index 2, so the block is 1.
        const int a0 = int(std::upper_bound(normal.choStart.begin(), normal.choStart.begin() + normal.choNBlk + 1, s) -
                           normal.choStart.begin()) -
                       1;
        for (int a = a0; a < t && normal.choStart[a] < s + n; ++a) by[a].push_back(i);
    }
    return by;
}

// Subtracts V^T * Uinv * W and V^T * Uinv * V from the rows starting at colL. Every frame block
// reaches the same rows, so each worker subtracts into its own s[2], which must be sized and
// zeroed beforehand.
class LPortionTask : public ParallelTask {
public:
    LPortionTask(NormalSystem& normal, WorkerScratch& workspace) : normal_(normal), workspace_(workspace) {}
    int Run(int first, int count, int worker) override {
        DMatrix* s = workspace_.redScratch[worker].m;
        const DMatView acc = DMatView::OfMatrix(s[2]);
        for (int i = first; i < first + count; ++i) {
            const int h = int(normal_.blkU[i].rows);
            // Frame blocks can differ in height, so the intermediate is reshaped for each one.
            s[3].Reshape(normal_.tLcol, h);
            const DMatView T = DMatView::OfMatrix(s[3]);
            DMatView::SetProductAtB(T, DMatView::OfMatrix(normal_.blkV[i]), DMatView::OfMatrix(normal_.blkUinv[i]));
            const int span = int(normal_.blkW[i].cols);
            if (span > 0)
                DMatView::SubProduct(DMatView::SubView(acc, 0, normal_.blkCol0[i], normal_.tLcol, span), T,
                                     DMatView::OfMatrix(normal_.blkW[i]));
            DMatView::SubProduct(DMatView::SubView(acc, 0, normal_.colL, normal_.tLcol, normal_.tLcol), T,
                                 DMatView::OfMatrix(normal_.blkV[i]));
        }
        return 0;
    }

private:
    NormalSystem& normal_;
    WorkerScratch& workspace_;
};

// Carries the elimination over to the right-hand side: with t = Uinv * E, it subtracts W^T * t and
// V^T * t in the worker's own s[0].
class ReduceSTask : public ParallelTask {
public:
    ReduceSTask(NormalSystem& normal, WorkerScratch& workspace) : normal_(normal), workspace_(workspace) {}
    int Run(int first, int count, int worker) override {
        DMatrix* s = workspace_.redScratch[worker].m;
        for (int i = first; i < first + count; ++i) {
            const int h = int(normal_.blkU[i].rows);
            s[3].Reshape(h, 1);
            s[3].SetProduct(normal_.blkUinv[i], normal_.blkE[i]);
            const DMatView t = DMatView::OfMatrix(s[3]);
            const int span = int(normal_.blkW[i].cols);
            if (span > 0)
                DMatView::SubProductAtBVec(DMatView::InitBlock(s[0], normal_.blkCol0[i], 0, span, 1),
                                           DMatView::OfMatrix(normal_.blkW[i]), t);
            if (normal_.tLcol > 0)
                DMatView::SubProductAtBVec(DMatView::InitBlock(s[0], normal_.colL, 0, normal_.tLcol, 1),
                                           DMatView::OfMatrix(normal_.blkV[i]), t);
        }
        return 0;
    }

private:
    NormalSystem& normal_;
    WorkerScratch& workspace_;
};

}  // namespace

void ReduceBundleBlocked(NormalSystem& normal, WorkerScratch& workspace, const RunControl& control,
                         SolveReport& report) {
    const int W = control.workers;
    const int slots = int(workspace.redScratch.size());
    Stopwatch watch;
    watch.Start();
    // Each counter's time runs from the previous one.
    auto lap = [&](const char* name) { BundleTimingCounter(report, name, watch.Lap() * 1000.0); };
    BundleTimingCounter(report, "RedBkSz", normal.reduce_block);
    InvertBunTask invert(normal, workspace);
    control.RunTask(invert, 0, normal.nblk, Quantum(normal.nblk, W, 4));
    lap("InvP1");

    // When tLcol is positive the last block is left to LPortionTask, so the pairs below cover only
    // the blocks before it.
    const int t = normal.choNBlk - (normal.tLcol > 0 ? 1 : 0);
    std::vector<std::pair<int, int>> items;
    // Lists the lower triangle with its diagonal, t(t + 1) / 2 pairs: 10 for t = 4.
    for (int i = 0; i < t; ++i)
        for (int j = 0; j <= i; ++j) items.push_back({i, j});
    const std::vector<std::vector<int>> byRow = BlocksByRow(normal, t);
    DPortionTask d(normal, items, byRow);
    // Shares are finer here than in the other stages, as a pair may meet many frame blocks or
    // none.
    control.RunTask(d, 0, int(items.size()), Quantum(int64_t(items.size()), W, 16));
    if (report.want_timing) {
        BundleTimingCounter(report, "NItems", double(items.size()));
        BundleTimingCounter(report, "N0blks", d.CountZeroBlocks());
        lap("Dpart");
    }

    // Every slot is cleared, including those of workers that get no share, because all slots are
    // summed below.
    for (int w = 0; w < slots; ++w) {
        workspace.redScratch[w].m[2].Reshape(normal.tBcol - normal.colL, normal.tBcol);
        workspace.redScratch[w].m[2].Zero();
    }
    lap("Lzero");
    LPortionTask l(normal, workspace);
    control.RunTask(l, 0, normal.nblk, Quantum(normal.nblk, W, 4));
    lap("Lpart");
    const DMatView lrows = normal.matS.LRows(normal.colL);
    // The scratch already holds negated products, so adding it performs the subtraction.
    for (int w = 0; w < slots; ++w) DMatView::AddIn(lrows, DMatView::OfMatrix(workspace.redScratch[w].m[2]));
    lap("Lcomb");

    for (int w = 0; w < slots; ++w) {
        workspace.redScratch[w].m[0].Reshape(int(normal.vecG.rows), 1);
        workspace.redScratch[w].m[0].Zero();
    }
    lap("Szero");
    ReduceSTask r(normal, workspace);
    control.RunTask(r, 0, normal.nblk, Quantum(normal.nblk, W, 4));
    lap("Sred");
    for (int w = 0; w < slots; ++w) normal.vecG.AddIn(workspace.redScratch[w].m[0]);
    lap("Scomb");
}

// Gives untouched pairs the same zero flag as DPortionTask, for flags still at kChoUnknown; other
// values are kept.
void MarkUncoupledPairs(NormalSystem& normal) {
    const int t = normal.choNBlk - (normal.tLcol > 0 ? 1 : 0);
    if (t <= 0) return;
    auto blockOf = [&](int col) {
        return int(std::upper_bound(normal.choStart.begin(), normal.choStart.begin() + normal.choNBlk + 1, col) -
                   normal.choStart.begin()) -
               1;
    };
    std::vector<uint8_t> touched(size_t(t) * t, 0);
    for (int i = 0; i < normal.nblk; ++i) {
        const int s = normal.blkCol0[i], n = int(normal.blkW[i].cols);
        if (s < 0 || n == 0) continue;
        // Uses the last column of the span, s + n - 1, so a span ending exactly on a boundary does
        // not count the next block. A span lying wholly past block t - 1 makes a0 exceed a1 and
        // marks nothing.
        const int a0 = blockOf(s), a1 = std::min(blockOf(s + n - 1), t - 1);
        // A span is contiguous, so it couples every pair of blocks it meets: blocks 1 to 3 mark
        // (1,1), (2,1), (2,2), (3,1), (3,2) and (3,3).
        for (int a = a0; a <= a1; ++a)
            for (int b = a0; b <= a; ++b) touched[size_t(a) * t + b] = 1;
    }
    for (int a = 0; a < t; ++a)
        for (int b = 0; b <= a; ++b) {
            // The two tables have different strides: choFlag counts all choNBlk blocks, touched
            // only the first t.
            uint8_t& flag = normal.choFlag[size_t(a) * normal.choNBlk + b];
            if (!touched[size_t(a) * t + b] && flag == kChoUnknown) flag = 0;
        }
}
