#include "solver/bundletrackers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "base/parallel/foreachtask.h"
#include "numerics/arraykernels.h"
#include "numerics/dmatrix.h"
#include "solver/cholesky.h"
#include "solver/cranker.h"
#include "solver/runcontrol.h"

namespace {

constexpr double kPinvThreshold = -1e-10;

// A run of consecutive rows of the reduced system that one point couples: rows
// [start, start + length) of the system, coefficients from row `from` of the point's gather.
struct Run {
    int start;
    int length;
    int from;
};

// First row of each frame block in the reduced system; the L columns follow at [nb].
std::vector<int> BlockOffsets(const NormalSystem& normal) {
    std::vector<int> off(normal.nblk + 1, 0);
    for (int i = 0; i < normal.nblk; ++i) off[i + 1] = off[i] + int(normal.blkU[i].rows);
    return off;
}

bool ColumnsZero(const DMatrix& W, int col) {
    for (int64_t r = 0; r < W.rows; ++r)
        for (int k = 0; k < 3; ++k)
            if (W.data[r * W.cols + col + k] != 0.0) return false;
    return true;
}

// True when row a of frame block i couples nothing: its rows of U, W and V are zero.
bool Unconnected(const NormalSystem& normal, int i, int a) {
    for (const DMatrix* M : {&normal.blkU[i], &normal.blkW[i], &normal.blkV[i]})
        for (int64_t j = 0; j < M->cols; ++j)
            if (M->data[a * M->cols + j] != 0.0) return false;
    return true;
}

// For each point (columns 3p..3p+2), the frame blocks whose span covers it, in block order.
std::vector<std::vector<int>> CoveringBlocks(const NormalSystem& normal) {
    std::vector<std::vector<int>> by(normal.colL / 3);
    for (int i = 0; i < normal.nblk; ++i) {
        const int t = normal.blkCol0[i], n = int(normal.blkW[i].cols);
        if (t < 0) continue;
        for (int q = 0; q < n; q += 3) by[(t + q) / 3].push_back(i);
    }
    return by;
}

}  // namespace

EliminationCost EstimateEliminationCost(const NormalSystem& normal, int keptPoints) {
    EliminationCost e;
    const double L = normal.tLcol, nS = normal.tBcol;
    double nF = L + 3.0 * keptPoints;
    for (int i = 0; i < normal.nblk; ++i) {
        const double h = double(normal.blkU[i].rows), n = double(normal.blkW[i].cols) + L;
        e.frames += h * n * n * 0.5 + h * h * n;
        nF += h;
    }
    e.frames += nS * nS * nS / 6.0;
    std::vector<double> k(normal.colL / 3, L);
    for (int i = 0; i < normal.nblk; ++i)
        if (normal.blkCol0[i] >= 0)
            for (int q = 0; q < int(normal.blkW[i].cols); q += 3)
                k[(normal.blkCol0[i] + q) / 3] += double(normal.blkU[i].rows);
    for (double K : k) e.trackers += 1.5 * K * K + 9.0 * K;
    e.trackers += nF * nF * nF / 6.0;
    return e;
}

std::vector<uint8_t> CoupledPoints(const NormalSystem& normal) {
    std::vector<uint8_t> coupled(normal.colL / 3, 0);
    const ReducedMatrix& S = normal.matS;
    if (S.Compact()) {
        // Only terms couple points there, and they made the pairs' blocks.
        for (int k = 0; k < S.CouplingCount(); ++k) {
            const double* b = S.CouplingBlock(k);
            if (std::any_of(b, b + 9, [](double v) { return v != 0.0; })) {
                const auto [hi, lo] = S.CouplingPair(k);
                coupled[size_t(hi)] = coupled[size_t(lo)] = 1;
            }
        }
        return coupled;
    }
    for (int r = 3; r < normal.colL; ++r) {
        const int end = r - r % 3;
        for (int j = S.RowFirst(r); j < end; ++j)
            if (S.Get(r, j) != 0.0) coupled[r / 3] = coupled[j / 3] = 1;
    }
    return coupled;
}

bool MayEliminateTrackers(const NormalSystem& normal, const SolveOptions& options, bool latchSVD) {
    if (latchSVD || options.elimination == 1 || normal.colL == 0) return false;
    if (options.elimination != 0) return true;
    const EliminationCost e = EstimateEliminationCost(normal);
    return e.trackers < e.frames;
}

bool EliminateTrackers(const NormalSystem& normal, const SolveOptions& options, bool latchSVD,
                       std::vector<uint8_t>* coupled) {
    // Kept points only add to the cost, so the scan for them waits for a first look.
    if (!MayEliminateTrackers(normal, options, latchSVD)) return false;
    std::vector<uint8_t> flags = CoupledPoints(normal);
    const int kept = int(std::count(flags.begin(), flags.end(), 1));
    if (kept == int(flags.size())) return false;
    if (options.elimination == 0) {
        const EliminationCost e = EstimateEliminationCost(normal, kept);
        if (!(e.trackers < e.frames)) return false;
    }
    if (coupled) *coupled = std::move(flags);
    return true;
}

int SolveEliminatingTrackers(NormalSystem& normal, const std::vector<uint8_t>& coupled, const RunControl& control) {
    const std::atomic<int32_t>* cancel = control.stopWord;
    const std::vector<int> off = BlockOffsets(normal);
    const int points = normal.colL / 3, L = normal.tLcol, colL = normal.colL;
    // Coupled points keep their columns, after the frame blocks' and before the L columns.
    std::vector<int> kept, keptAt(points, -1);
    for (int p = 0; p < points; ++p)
        if (coupled[p]) {
            keptAt[p] = off[normal.nblk] + 3 * int(kept.size());
            kept.push_back(p);
        }
    const int nb = off[normal.nblk], nL = nb + 3 * int(kept.size()), nF = nL + L;
    const ReducedMatrix& S = normal.matS;
    const double* g = normal.vecG.data;
    auto sym = [&](int i, int j) { return S.Get(std::max(i, j), std::min(i, j)); };

    // The unreduced part: U on the diagonal, then the kept points' rows (their own block and
    // couplings, W^T), then the L rows (V^T, the kept points' L couplings, the L square).
    DMatrixAligned R;
    R.Resize(nF, nF);
    R.Zero();
    DMatrix h;
    h.Reshape(nF, 1);
    double* Rd = R.data;
    auto at = [&](int i, int j) -> double& { return Rd[int64_t(i) * nF + j]; };
    for (int i = 0; i < normal.nblk; ++i) {
        const DMatrix& U = normal.blkU[i];
        const DMatrix& V = normal.blkV[i];
        const int o = off[i], H = int(U.rows);
        for (int a = 0; a < H; ++a) {
            if (Unconnected(normal, i, a)) {
                // A column held hard: the pseudo-inverse of U leaves it unchanged, so does a unit
                // diagonal with no right-hand side.
                at(o + a, o + a) = 1.0;
                h.data[o + a] = 0.0;
                continue;
            }
            for (int b = 0; b <= a; ++b) at(o + a, o + b) = U.data[a * H + b];
            for (int l = 0; l < L; ++l) at(nL + l, o + a) = V.data[int64_t(a) * L + l];
            h.data[o + a] = normal.blkE[i].data[a];
        }
    }
    const std::vector<std::vector<int>> cover = CoveringBlocks(normal);
    for (size_t q = 0; q < kept.size(); ++q) {
        const int p = kept[q], col = 3 * p, k0 = keptAt[p];
        for (int x = 0; x < 3; ++x) {
            for (size_t r = 0; r <= q; ++r)
                for (int y = 0; y < (r == q ? x + 1 : 3); ++y)
                    at(k0 + x, keptAt[kept[r]] + y) = sym(col + x, 3 * kept[r] + y);
            for (int l = 0; l < L; ++l) at(nL + l, k0 + x) = S.Get(colL + l, col + x);
            h.data[k0 + x] = g[col + x];
        }
        for (int i : cover[p]) {
            const DMatrix& W = normal.blkW[i];
            const int w = col - normal.blkCol0[i];
            for (int a = 0; a < int(W.rows); ++a)
                if (!Unconnected(normal, i, a))
                    for (int x = 0; x < 3; ++x) at(k0 + x, off[i] + a) = W.data[int64_t(a) * W.cols + w + x];
        }
    }
    for (int l = 0; l < L; ++l) {
        for (int m = 0; m <= l; ++m) at(nL + l, nL + m) = S.Get(colL + l, colL + m);
        h.data[nL + l] = g[colL + l];
    }

    // Each other point's rank-3 Schur update, over the runs of rows it couples: frame blocks
    // and L columns only, as nothing couples it to another point. The points' gathers come
    // first, in parallel, each in its own stretch of the arrays: the coefficients by column,
    // the reduced rows they go to (ascending) and the runs of consecutive rows.
    std::vector<int64_t> first(size_t(points) + 1, 0);
    std::vector<int> firstRun(size_t(points) + 1, 0);
    for (int p = 0; p < points; ++p) {
        int64_t rows = 0;
        int spans = 0;
        if (!coupled[p]) {
            rows = L, spans = 1;
            for (int i : cover[p]) rows += normal.blkW[i].rows, ++spans;
        }
        first[size_t(p) + 1] = first[size_t(p)] + rows;
        firstRun[size_t(p) + 1] = firstRun[size_t(p)] + spans;
    }
    const size_t gathered = size_t(first[size_t(points)]);
    std::unique_ptr<double[]> B[3];
    for (auto& b : B) b.reset(new double[gathered]);
    std::unique_ptr<int[]> rowOf(new int[gathered]);
    std::vector<Run> runs(static_cast<size_t>(firstRun[size_t(points)]));
    std::vector<int> K(size_t(points), 0), runCount(size_t(points), 0);
    std::vector<double> Tinv(size_t(points) * 9);
    // The L rows are stored in full in every form of matS.
    int64_t lStride = 0;
    const double* lRows = L > 0 ? normal.matS.RowBase(colL, lStride) + int64_t(colL) * lStride : nullptr;
    auto gather = [&](int p) {
        const int col = 3 * p;
        const size_t at0 = size_t(first[size_t(p)]);
        double *b0 = B[0].get() + at0, *b1 = B[1].get() + at0, *b2 = B[2].get() + at0;
        int* to = rowOf.get() + at0;
        Run* run = runs.data() + firstRun[size_t(p)];
        int k = 0, n = 0;
        for (int i : cover[p]) {
            const DMatrix& W = normal.blkW[i];
            const int q = col - normal.blkCol0[i], H = int(W.rows);
            if (ColumnsZero(W, q)) continue;
            if (n > 0 && run[n - 1].start + run[n - 1].length == off[i])
                run[n - 1].length += H;
            else
                run[n++] = {off[i], H, k};
            const double* w = W.data + q;
            for (int r = 0; r < H; ++r, ++k, w += W.cols) {
                b0[k] = w[0];
                b1[k] = w[1];
                b2[k] = w[2];
                to[k] = off[i] + r;
            }
        }
        if (L > 0) {
            run[n++] = {nL, L, k};
            const double* l = lRows + col;
            for (int m = 0; m < L; ++m, ++k, l += lStride) {
                b0[k] = l[0];
                b1[k] = l[1];
                b2[k] = l[2];
                to[k] = nL + m;
            }
        }
        K[size_t(p)] = k;
        runCount[size_t(p)] = n;
    };
    std::atomic<bool> stopped{false};
    auto cancelled = [&] {
        if (cancel && cancel->load(std::memory_order_relaxed)) stopped.store(true, std::memory_order_relaxed);
        return stopped.load(std::memory_order_relaxed);
    };
    const int workers = std::max(control.Workers(), 1);
    ParallelForEach(control.server, points, (points + 4 * workers - 1) / (4 * workers), [&](int p, int) {
        if (coupled[p] || cancelled()) return;
        const int col = 3 * p;
        DMatrix T, Ti, w0, w1, w2, w3;
        T.Reshape(3, 3);
        Ti.Reshape(3, 3);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) T.data[a * 3 + b] = sym(col + a, col + b);
        Ti.SetPseudoInverseWork(T, w0, w1, w2, w3, kPinvThreshold);
        std::copy(Ti.data, Ti.data + 9, Tinv.begin() + 9 * size_t(p));
        gather(p);
    });
    if (stopped.load()) return nF + 1;

    // Then the updates, by bands of rows: each band takes the points in order, so every entry
    // is updated in the order of a single pass over the points. The bands split the lower
    // triangle into parts of about equal area.
    const int bands = std::min(nF, 4 * workers);
    std::vector<int> bandFirst(size_t(bands) + 1, nF);
    for (int b = 0; b < bands; ++b) bandFirst[size_t(b)] = int(std::floor(nF * std::sqrt(double(b) / bands)));
    ParallelForEach(control.server, bands, 1, [&](int band, int) {
        const int lo = bandFirst[size_t(band)], hi = bandFirst[size_t(band) + 1];
        if (lo >= hi) return;
        for (int p = 0; p < points; ++p) {
            if (coupled[p]) continue;
            if (cancelled()) return;
            const size_t at0 = size_t(first[size_t(p)]);
            const double *b0 = B[0].get() + at0, *b1 = B[1].get() + at0, *b2 = B[2].get() + at0;
            const int* to = rowOf.get() + at0;
            const Run* run = runs.data() + firstRun[size_t(p)];
            const int k = K[size_t(p)], n = runCount[size_t(p)];
            const double* t = &Tinv[9 * size_t(p)];
            const int col = 3 * p;
            const double gp[3] = {g[col], g[col + 1], g[col + 2]};
            for (int r = int(std::lower_bound(to, to + k, lo) - to); r < k && to[r] < hi; ++r) {
                const double b[3] = {b0[r], b1[r], b2[r]};
                double y[3];
                for (int c = 0; c < 3; ++c) y[c] = b[0] * t[c] + b[1] * t[3 + c] + b[2] * t[6 + c];
                h.data[to[r]] -= y[0] * gp[0] + y[1] * gp[1] + y[2] * gp[2];
                // Row r takes -= y_r . b_s for every gathered row s at or left of it.
                double* row = Rd + int64_t(to[r]) * nF;
                for (int u = 0; u < n && run[u].start <= to[r]; ++u) {
                    const int len = std::min(run[u].length, to[r] - run[u].start + 1), from = run[u].from;
                    DVecAxpy3(row + run[u].start, -y[0], b0 + from, -y[1], b1 + from, -y[2], b2 + from, len);
                }
            }
        }
    });
    if (stopped.load()) return nF + 1;

    DMatrix z;
    const int code = SolveCholesky(R, z, h, nullptr, normal.cholBuffers.get(), cancel);
    if (code != 0) return code;

    // The frame blocks', kept points' and L columns' updates, then each other point's from them.
    for (int i = 0; i < normal.nblk; ++i) std::copy(z.data + off[i], z.data + off[i + 1], normal.blkX[i].data);
    std::copy(z.data + nL, z.data + nF, normal.matY.data + colL);
    ParallelForEach(control.server, points, (points + 4 * workers - 1) / (4 * workers), [&](int p, int) {
        const int col = 3 * p;
        if (coupled[p]) {
            std::copy(z.data + keptAt[p], z.data + keptAt[p] + 3, normal.matY.data + col);
            return;
        }
        const size_t at0 = size_t(first[size_t(p)]);
        const int* to = rowOf.get() + at0;
        double r[3] = {g[col], g[col + 1], g[col + 2]};
        for (int s = 0; s < K[size_t(p)]; ++s)
            for (int k = 0; k < 3; ++k) r[k] -= B[k][at0 + size_t(s)] * z.data[to[s]];
        const double* t = &Tinv[9 * size_t(p)];
        for (int k = 0; k < 3; ++k)
            normal.matY.data[col + k] = t[3 * k] * r[0] + t[3 * k + 1] * r[1] + t[3 * k + 2] * r[2];
    });
    return 0;
}
