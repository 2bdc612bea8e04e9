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

int Quantum(int64_t items, int workers, int share) {
    const int64_t d = int64_t(share) * std::max(workers, 1);
    return int((items + d - 1) / d);
}

DMatView Columns(const DMatrix& m, int64_t first, int64_t count) {
    return DMatView::InitBlock(m, 0, first, m.rows, count);
}

class InvertBunTask : public ParallelTask {
public:
    explicit InvertBunTask(Cranker& c) : c_(c) {}
    int Run(int first, int count, int worker) override {
        DMatrix* s = c_.workspace.redScratch[worker].m;
        for (int i = first; i < first + count; ++i) {
            c_.normal.blkUinv[i].SetPseudoInverseWork(c_.normal.blkU[i], s[4], s[5], s[6], s[7], kPinvThreshold);
            DMatView::SetProductChunked(DMatView::OfMatrix(c_.normal.blkY[i]), DMatView::OfMatrix(c_.normal.blkUinv[i]),
                                        DMatView::OfMatrix(c_.normal.blkW[i]));
        }
        return 0;
    }

private:
    Cranker& c_;
};

class DPortionTask : public ParallelTask {
public:
    // byRow[a]: the frame blocks whose span meets the columns of tracker block a, ascending.
    DPortionTask(Cranker& c, const std::vector<std::pair<int, int>>& items, const std::vector<std::vector<int>>& byRow)
        : c_(c), items_(items), byRow_(byRow) {}
    int Run(int first, int count, int) override {
        for (int k = first; k < first + count; ++k) {
            const auto [a, b] = items_[k];
            const int r0 = c_.normal.choStart[a], r1 = c_.normal.choStart[a + 1];
            const int q0 = c_.normal.choStart[b], q1 = c_.normal.choStart[b + 1];
            bool touched = false;
            for (int i : byRow_[a]) {
                const int s = c_.normal.blkCol0[i], e = s + int(c_.normal.blkW[i].cols);
                const int rl = std::max(r0, s), rh = std::min(r1, e);
                const int cl = std::max(q0, s), ch = std::min(q1, e);
                if (rl >= rh || cl >= ch) continue;
                const DMatView C = c_.normal.matS.Rect(rl, cl, rh - rl, ch - cl);
                const DMatView W = Columns(c_.normal.blkW[i], rl - s, rh - rl);
                const DMatView Y = Columns(c_.normal.blkY[i], cl - s, ch - cl);
                if (a == b)
                    DMatView::SubProductAtBLower(C, W, Y);
                else
                    DMatView::SubProductAtB(C, W, Y);
                touched = true;
            }
            // A pair a solve term flagged keeps its flag: it holds that term's values.
            uint8_t& flag = c_.normal.choFlag[size_t(a) * c_.normal.choNBlk + b];
            if (!touched && flag == kChoUnknown) flag = 0;
        }
        return 0;
    }

private:
    Cranker& c_;
    const std::vector<std::pair<int, int>>& items_;
    const std::vector<std::vector<int>>& byRow_;
};

// For each tracker block below t, the frame blocks whose span meets its columns, ascending.
std::vector<std::vector<int>> BlocksByRow(const Cranker& c, int t) {
    std::vector<std::vector<int>> by(std::max(t, 0));
    for (int i = 0; i < c.normal.nblk; ++i) {
        const int s = c.normal.blkCol0[i], n = int(c.normal.blkW[i].cols);
        if (s < 0 || n == 0) continue;
        const int a0 =
            int(std::upper_bound(c.normal.choStart.begin(), c.normal.choStart.begin() + c.normal.choNBlk + 1, s) -
                c.normal.choStart.begin()) -
            1;
        for (int a = a0; a < t && c.normal.choStart[a] < s + n; ++a) by[a].push_back(i);
    }
    return by;
}

class LPortionTask : public ParallelTask {
public:
    explicit LPortionTask(Cranker& c) : c_(c) {}
    int Run(int first, int count, int worker) override {
        DMatrix* s = c_.workspace.redScratch[worker].m;
        const DMatView acc = DMatView::OfMatrix(s[2]);
        for (int i = first; i < first + count; ++i) {
            const int h = int(c_.normal.blkU[i].rows);
            s[3].Reshape(c_.normal.tLcol, h);
            const DMatView T = DMatView::OfMatrix(s[3]);
            DMatView::SetProductAtB(T, DMatView::OfMatrix(c_.normal.blkV[i]), DMatView::OfMatrix(c_.normal.blkUinv[i]));
            const int span = int(c_.normal.blkW[i].cols);
            if (span > 0)
                DMatView::SubProduct(DMatView::SubView(acc, 0, c_.normal.blkCol0[i], c_.normal.tLcol, span), T,
                                     DMatView::OfMatrix(c_.normal.blkW[i]));
            DMatView::SubProduct(DMatView::SubView(acc, 0, c_.normal.colL, c_.normal.tLcol, c_.normal.tLcol), T,
                                 DMatView::OfMatrix(c_.normal.blkV[i]));
        }
        return 0;
    }

private:
    Cranker& c_;
};

class ReduceSTask : public ParallelTask {
public:
    explicit ReduceSTask(Cranker& c) : c_(c) {}
    int Run(int first, int count, int worker) override {
        DMatrix* s = c_.workspace.redScratch[worker].m;
        for (int i = first; i < first + count; ++i) {
            const int h = int(c_.normal.blkU[i].rows);
            s[3].Reshape(h, 1);
            s[3].SetProduct(c_.normal.blkUinv[i], c_.normal.blkE[i]);
            const DMatView t = DMatView::OfMatrix(s[3]);
            const int span = int(c_.normal.blkW[i].cols);
            if (span > 0)
                DMatView::SubProductAtBVec(DMatView::InitBlock(s[0], c_.normal.blkCol0[i], 0, span, 1),
                                           DMatView::OfMatrix(c_.normal.blkW[i]), t);
            if (c_.normal.tLcol > 0)
                DMatView::SubProductAtBVec(DMatView::InitBlock(s[0], c_.normal.colL, 0, c_.normal.tLcol, 1),
                                           DMatView::OfMatrix(c_.normal.blkV[i]), t);
        }
        return 0;
    }

private:
    Cranker& c_;
};

}  // namespace

void ReduceBundleBlocked(Cranker& c) {
    const int W = c.control.workers;
    const int slots = int(c.workspace.redScratch.size());
    Stopwatch watch;
    watch.Start();
    // Each counter's time runs from the previous one.
    auto lap = [&](const char* name) { BundleTimingCounter(c.report, name, watch.Lap() * 1000.0); };
    BundleTimingCounter(c.report, "RedBkSz", c.normal.reduce_block);
    InvertBunTask invert(c);
    c.RunTask(invert, 0, c.normal.nblk, Quantum(c.normal.nblk, W, 4));
    lap("InvP1");

    const int t = c.normal.choNBlk - (c.normal.tLcol > 0 ? 1 : 0);
    std::vector<std::pair<int, int>> items;
    for (int i = 0; i < t; ++i)
        for (int j = 0; j <= i; ++j) items.push_back({i, j});
    const std::vector<std::vector<int>> byRow = BlocksByRow(c, t);
    DPortionTask d(c, items, byRow);
    c.RunTask(d, 0, int(items.size()), Quantum(int64_t(items.size()), W, 16));
    if (c.report.want_timing) {
        int empty = 0;
        for (const auto& [i, j] : items) empty += c.normal.choFlag[size_t(i) * c.normal.choNBlk + j] == 0;
        BundleTimingCounter(c.report, "NItems", double(items.size()));
        BundleTimingCounter(c.report, "N0blks", empty);
        lap("Dpart");
    }

    for (int w = 0; w < slots; ++w) {
        c.workspace.redScratch[w].m[2].Reshape(c.normal.tBcol - c.normal.colL, c.normal.tBcol);
        c.workspace.redScratch[w].m[2].Zero();
    }
    lap("Lzero");
    LPortionTask l(c);
    c.RunTask(l, 0, c.normal.nblk, Quantum(c.normal.nblk, W, 4));
    lap("Lpart");
    const DMatView lrows = c.normal.matS.LRows(c.normal.colL);
    for (int w = 0; w < slots; ++w) DMatView::AddIn(lrows, DMatView::OfMatrix(c.workspace.redScratch[w].m[2]));
    lap("Lcomb");

    for (int w = 0; w < slots; ++w) {
        c.workspace.redScratch[w].m[0].Reshape(int(c.normal.vecG.rows), 1);
        c.workspace.redScratch[w].m[0].Zero();
    }
    lap("Szero");
    ReduceSTask r(c);
    c.RunTask(r, 0, c.normal.nblk, Quantum(c.normal.nblk, W, 4));
    lap("Sred");
    for (int w = 0; w < slots; ++w) c.normal.vecG.AddIn(c.workspace.redScratch[w].m[0]);
    lap("Scomb");
}

void MarkUncoupledPairs(Cranker& c) {
    const int t = c.normal.choNBlk - (c.normal.tLcol > 0 ? 1 : 0);
    if (t <= 0) return;
    auto blockOf = [&](int col) {
        return int(std::upper_bound(c.normal.choStart.begin(), c.normal.choStart.begin() + c.normal.choNBlk + 1, col) -
                   c.normal.choStart.begin()) -
               1;
    };
    std::vector<uint8_t> touched(size_t(t) * t, 0);
    for (int i = 0; i < c.normal.nblk; ++i) {
        const int s = c.normal.blkCol0[i], n = int(c.normal.blkW[i].cols);
        if (s < 0 || n == 0) continue;
        const int a0 = blockOf(s), a1 = std::min(blockOf(s + n - 1), t - 1);
        for (int a = a0; a <= a1; ++a)
            for (int b = a0; b <= a; ++b) touched[size_t(a) * t + b] = 1;
    }
    for (int a = 0; a < t; ++a)
        for (int b = 0; b <= a; ++b) {
            uint8_t& flag = c.normal.choFlag[size_t(a) * c.normal.choNBlk + b];
            if (!touched[size_t(a) * t + b] && flag == kChoUnknown) flag = 0;
        }
}
