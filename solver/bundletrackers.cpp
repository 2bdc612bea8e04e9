#include "solver/bundletrackers.h"

#include <algorithm>
#include <vector>

#include "numerics/dmatrix.h"
#include "solver/cholesky.h"
#include "solver/cranker.h"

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
std::vector<int> BlockOffsets(const Cranker& c) {
    std::vector<int> off(c.nblk + 1, 0);
    for (int i = 0; i < c.nblk; ++i) off[i + 1] = off[i] + int(c.blkU[i].rows);
    return off;
}

bool ColumnsZero(const DMatrix& W, int col) {
    for (int64_t r = 0; r < W.rows; ++r)
        for (int k = 0; k < 3; ++k)
            if (W.data[r * W.cols + col + k] != 0.0) return false;
    return true;
}

// True when row a of frame block i couples nothing: its rows of U, W and V are zero.
bool Unconnected(const Cranker& c, int i, int a) {
    for (const DMatrix* M : {&c.blkU[i], &c.blkW[i], &c.blkV[i]})
        for (int64_t j = 0; j < M->cols; ++j)
            if (M->data[a * M->cols + j] != 0.0) return false;
    return true;
}

// For each point (columns 3p..3p+2), the frame blocks whose span covers it, in block order.
std::vector<std::vector<int>> CoveringBlocks(const Cranker& c) {
    std::vector<std::vector<int>> by(c.colL / 3);
    for (int i = 0; i < c.nblk; ++i) {
        const int t = c.blkCol0[i], n = int(c.blkW[i].cols);
        if (t < 0) continue;
        for (int q = 0; q < n; q += 3) by[(t + q) / 3].push_back(i);
    }
    return by;
}

}  // namespace

EliminationCost EstimateEliminationCost(const Cranker& c) {
    EliminationCost e;
    const double L = c.tLcol, nS = c.tBcol;
    double nF = L;
    for (int i = 0; i < c.nblk; ++i) {
        const double h = double(c.blkU[i].rows), n = double(c.blkW[i].cols) + L;
        e.frames += h * n * n * 0.5 + h * h * n;
        nF += h;
    }
    e.frames += nS * nS * nS / 6.0;
    std::vector<double> k(c.colL / 3, L);
    for (int i = 0; i < c.nblk; ++i)
        if (c.blkCol0[i] >= 0)
            for (int q = 0; q < int(c.blkW[i].cols); q += 3) k[(c.blkCol0[i] + q) / 3] += double(c.blkU[i].rows);
    for (double K : k) e.trackers += 1.5 * K * K + 9.0 * K;
    e.trackers += nF * nF * nF / 6.0;
    return e;
}

bool TrackersSeparable(const Cranker& c) {
    const int64_t n = c.matS.cols;
    for (int r = 3; r < c.colL; ++r) {
        const double* row = c.matS.data + r * n;
        const int end = r - r % 3;
        for (int j = 0; j < end; ++j)
            if (row[j] != 0.0) return false;
    }
    return true;
}

bool EliminateTrackers(const Cranker& c) {
    if (c.latch_SVD || c.elimination == 1 || c.colL == 0) return false;
    if (c.elimination == 0) {
        const EliminationCost e = EstimateEliminationCost(c);
        if (!(e.trackers < e.frames)) return false;
    }
    return TrackersSeparable(c);
}

int SolveEliminatingTrackers(Cranker& c, const std::atomic<int32_t>* cancel) {
    const std::vector<int> off = BlockOffsets(c);
    const int nb = off[c.nblk], nF = nb + c.tLcol, L = c.tLcol, colL = c.colL;
    const int64_t sS = c.matS.cols;
    const double* S = c.matS.data;
    const double* g = c.vecG.data;

    // The frame blocks' and L columns' own part: U on the diagonal, V^T and the L square below.
    DMatrixAligned R;
    R.Resize(nF, nF);
    R.Zero();
    DMatrix h;
    h.Reshape(nF, 1);
    double* Rd = R.data;
    for (int i = 0; i < c.nblk; ++i) {
        const DMatrix& U = c.blkU[i];
        const DMatrix& V = c.blkV[i];
        const int o = off[i], H = int(U.rows);
        for (int a = 0; a < H; ++a) {
            if (Unconnected(c, i, a)) {
                // A column held hard: the pseudo-inverse of U leaves it unchanged, so does a unit
                // diagonal with no right-hand side.
                Rd[int64_t(o + a) * nF + o + a] = 1.0;
                h.data[o + a] = 0.0;
                continue;
            }
            for (int b = 0; b <= a; ++b) Rd[int64_t(o + a) * nF + o + b] = U.data[a * H + b];
            for (int l = 0; l < L; ++l) Rd[int64_t(nb + l) * nF + o + a] = V.data[int64_t(a) * L + l];
            h.data[o + a] = c.blkE[i].data[a];
        }
    }
    for (int l = 0; l < L; ++l) {
        for (int m = 0; m <= l; ++m) Rd[int64_t(nb + l) * nF + nb + m] = S[int64_t(colL + l) * sS + colL + m];
        h.data[nb + l] = g[colL + l];
    }

    // Each point's rank-3 Schur update, over the runs of rows it couples.
    const std::vector<std::vector<int>> cover = CoveringBlocks(c);
    const int points = colL / 3;
    std::vector<double> Tinv(size_t(points) * 9);
    DMatrix T, Ti, w0, w1, w2, w3;
    T.Reshape(3, 3);
    Ti.Reshape(3, 3);
    std::vector<double> B, Y;  // gathered coefficients (K x 3) and B * Tinv
    std::vector<Run> runs;
    std::vector<int> rowOf;
    auto gather = [&](int p) {
        const int col = 3 * p;
        B.clear();
        runs.clear();
        rowOf.clear();
        for (int i : cover[p]) {
            const DMatrix& W = c.blkW[i];
            const int q = col - c.blkCol0[i], H = int(W.rows);
            if (ColumnsZero(W, q)) continue;
            const int from = int(rowOf.size());
            if (!runs.empty() && runs.back().start + runs.back().length == off[i])
                runs.back().length += H;
            else
                runs.push_back({off[i], H, from});
            for (int r = 0; r < H; ++r) {
                for (int k = 0; k < 3; ++k) B.push_back(W.data[int64_t(r) * W.cols + q + k]);
                rowOf.push_back(off[i] + r);
            }
        }
        if (L > 0) {
            const int from = int(rowOf.size());
            if (!runs.empty() && runs.back().start + runs.back().length == nb)
                runs.back().length += L;
            else
                runs.push_back({nb, L, from});
            for (int l = 0; l < L; ++l) {
                for (int k = 0; k < 3; ++k) B.push_back(S[int64_t(colL + l) * sS + col + k]);
                rowOf.push_back(nb + l);
            }
        }
    };
    for (int p = 0; p < points; ++p) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return nF + 1;
        const int col = 3 * p;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                T.data[a * 3 + b] = S[int64_t(col + std::max(a, b)) * sS + col + std::min(a, b)];
        Ti.SetPseudoInverseWork(T, w0, w1, w2, w3, kPinvThreshold);
        std::copy(Ti.data, Ti.data + 9, Tinv.begin() + 9 * size_t(p));
        gather(p);
        const int K = int(rowOf.size());
        Y.resize(size_t(K) * 3);
        const double* t = Ti.data;
        const double gp[3] = {g[col], g[col + 1], g[col + 2]};
        for (int r = 0; r < K; ++r) {
            const double* b = &B[size_t(r) * 3];
            double* y = &Y[size_t(r) * 3];
            for (int k = 0; k < 3; ++k) y[k] = b[0] * t[k] + b[1] * t[3 + k] + b[2] * t[6 + k];
            h.data[rowOf[r]] -= y[0] * gp[0] + y[1] * gp[1] + y[2] * gp[2];
        }
        // Row r takes -= y_r . b_s for every gathered row s at or left of it.
        for (int r = 0; r < K; ++r) {
            const double y0 = Y[size_t(r) * 3], y1 = Y[size_t(r) * 3 + 1], y2 = Y[size_t(r) * 3 + 2];
            double* row = Rd + int64_t(rowOf[r]) * nF;
            for (const Run& u : runs) {
                if (u.start > rowOf[r]) break;
                const int len = std::min(u.length, rowOf[r] - u.start + 1);
                double* dst = row + u.start;
                const double* b = &B[size_t(u.from) * 3];
                for (int s = 0; s < len; ++s) dst[s] -= y0 * b[3 * s] + y1 * b[3 * s + 1] + y2 * b[3 * s + 2];
            }
        }
    }

    DMatrix z;
    const int code = SolveCholesky(R, z, h, nullptr, c.cholBuffers.get(), cancel);
    if (code != 0) return code;

    // The frame blocks' and L columns' updates, then each point's from them.
    for (int i = 0; i < c.nblk; ++i) std::copy(z.data + off[i], z.data + off[i + 1], c.blkX[i].data);
    std::copy(z.data + nb, z.data + nF, c.matY.data + colL);
    for (int p = 0; p < points; ++p) {
        const int col = 3 * p;
        gather(p);
        double r[3] = {g[col], g[col + 1], g[col + 2]};
        for (size_t s = 0; s < rowOf.size(); ++s)
            for (int k = 0; k < 3; ++k) r[k] -= B[3 * s + k] * z.data[rowOf[s]];
        const double* t = &Tinv[9 * size_t(p)];
        for (int k = 0; k < 3; ++k) c.matY.data[col + k] = t[3 * k] * r[0] + t[3 * k + 1] * r[1] + t[3 * k + 2] * r[2];
    }
    return 0;
}
