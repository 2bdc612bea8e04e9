#include "solver/cholesky.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/parallel/parallelserver.h"
#include "numerics/arraykernels.h"
#include "numerics/dmatview.h"
#include "solver/cholkernels.h"
#include "solver/cholsolve_avx.h"

namespace {

template <class T>
T* Grow(T* p, int64_t count) {
    void* q = std::realloc(p, sizeof(T) * size_t(std::max<int64_t>(count, 1)));
    if (!q) throw std::bad_alloc();
    return static_cast<T*>(q);
}

bool Cancelled(const std::atomic<int32_t>* cancel) { return cancel && cancel->load(std::memory_order_relaxed) != 0; }

void Trace(CholBuffers& b, char kind, int x, int y) {
    if (b.trace) b.trace->push_back({kind, x, y});
}

// Builds the ordered matrix F[i][j] = S[perm[i]][perm[j]] (lower triangles; S read below its
// diagonal only) kPivotTile source columns e at a time: the whole symmetric row e is assembled
// once, from row e of S and the strip S[f][e0..e1) below it read a row of S at a time, then
// gathered into row inv[e] of F.
constexpr int kPivotTile = 16;

class PrePivotTask : public ParallelTask {
public:
    PrePivotTask(double* F, const double* S, int64_t stride, int n, const int* perm, const int* inv, double* scratch)
        : F_(F), S_(S), stride_(stride), n_(n), perm_(perm), inv_(inv), scratch_(scratch) {}
    int Run(int first, int count, int worker) override {
        double* rows = scratch_ + int64_t(worker) * kPivotTile * n_;
        for (int t = first; t < first + count; ++t) {
            const int e0 = t * kPivotTile, w = std::min(n_ - e0, kPivotTile);
            for (int k = 0; k < w; ++k)
                std::memcpy(rows + int64_t(k) * n_, S_ + int64_t(e0 + k) * stride_,
                            sizeof(double) * size_t(e0 + k + 1));
            for (int f = e0 + 1; f < e0 + w; ++f)
                for (int k = 0; k < f - e0; ++k) rows[int64_t(k) * n_ + f] = S_[int64_t(f) * stride_ + e0 + k];
            for (int f = e0 + w; f < n_; ++f) {
                const double* sf = S_ + int64_t(f) * stride_ + e0;
                for (int k = 0; k < w; ++k) rows[int64_t(k) * n_ + f] = sf[k];
            }
            for (int k = 0; k < w; ++k) {
                const int i = inv_[e0 + k];
                const double* r = rows + int64_t(k) * n_;
                double* out = F_ + int64_t(i) * stride_;
                for (int j = 0; j <= i; ++j) out[j] = r[perm_[j]];
            }
        }
        return 0;
    }

private:
    double* F_;
    const double* S_;
    int64_t stride_;
    int n_;
    const int* perm_;
    const int* inv_;
    double* scratch_;
};

// The triangular solves go kSolveBlock rows at a time: the rows of a block take their dot
// products with the values already solved on the workers, a matrix-vector product, and the
// block's own triangle is solved on the calling thread; the back substitution likewise applies
// a solved block's rows to every column left of it on the workers. Each element is still
// summed as in the plain substitutions (DVecDot along a row, DVecAxpy down the columns), so
// the bits do not depend on the workers.
constexpr int kSolveBlock = 256;   // a multiple of 16
constexpr int kSolveColumns = 64;  // columns of a back substitution item, a multiple of 16
constexpr int64_t kSolveParallelWork = 1 << 16;

// runs[r] over columns 0 .. i0 - 1 of row i0 + r.
class SolveDotsTask : public ParallelTask {
public:
    SolveDotsTask(DotRun* runs, const double* F, int64_t s, int i0, const double* t)
        : runs_(runs), F_(F), s_(s), i0_(i0), t_(t) {}
    int Run(int first, int count, int) override {
        DotRunSteps(runs_ + first, F_ + int64_t(i0_ + first) * s_, s_, count, t_, 0, i0_);
        return 0;
    }

private:
    DotRun* runs_;
    const double* F_;
    int64_t s_;
    int i0_;
    const double* t_;
};

// Rows j0 .. j1 - 1, solved, applied to items of kSolveColumns columns left of j0.
class SolveBackTask : public ParallelTask {
public:
    SolveBackTask(const double* F, int64_t s, int j0, int j1, double* t) : F_(F), s_(s), j0_(j0), j1_(j1), t_(t) {}
    int Run(int first, int count, int) override {
        const int k1 = std::min(j0_, (first + count) * kSolveColumns);
        BackSubSteps(t_, F_, s_, int64_t(first) * kSolveColumns, k1, j0_, j1_);
        return 0;
    }

private:
    const double* F_;
    int64_t s_;
    int j0_, j1_;
    double* t_;
};

// Runs count items of a solve on the buffers' workers, or on the calling thread when there are
// none or the work (in multiply-adds) would not pay for waking them.
void RunSolveTask(ParallelTask& task, int count, int64_t work, CholBuffers* b) {
    if (count <= 0) return;
    const int workers = b ? b->Workers() : 0;
    if (workers <= 0 || work < kSolveParallelWork) {
        task.Run(0, count, 0);
        return;
    }
    b->Run(task, 0, count, (count + 2 * workers - 1) / (2 * workers));
}

// The blocked factorisation's shared state.
struct BlockedState {
    double* F;
    int64_t stride;
    int m;
    std::vector<int> sizes;
    // (L_kk^-1)^T in its upper triangle, at k % 2: block k + 1 is factored while the panels of
    // column k still read block k's.
    DMatrix inverse[2];
    DMatrix* workerMats;
    const CholKernels* kernels = &CholKernelsForCpu();
    // One packed panel a block row, `packStride` apart, for each column of the current group;
    // null when not packed.
    double* packed = nullptr;
    int64_t packStride = 0;
    int group0 = 0;  // the group's first column block

    const double* Packed(int r, int k) const {
        return packed ? packed + (int64_t(k - group0) * m + r) * packStride : nullptr;
    }

    DMatView Block(int r, int c) const {
        return DMatView::Init(F + int64_t(r) * kCholBlock * stride + int64_t(c) * kCholBlock, sizes[r], sizes[c],
                              stride);
    }
    // Factors diagonal block c and keeps its inverse; false on a non-positive pivot.
    bool FactorDiagonal(int c) {
        double scratch[kCholBlock];
        const DMatView d = Block(c, c);
        if (CholInPlace(d.data, stride, sizes[c], scratch) != sizes[c]) return false;
        inverse[c % 2].Reshape(sizes[c], sizes[c]);
        DMatView::SetLowerInverseT(DMatView::OfMatrix(inverse[c % 2]), d);
        return true;
    }
};

// Block column k of a group: item i < m - k - 1 takes the update of block (r, k), r = k + 1 + i,
// by column k - 1 when that is in the group, makes panel (r, k), packs it and updates diagonal
// block (r, r); item k + 1 then factors that block when it is in the group. Further items are
// the updates by column k - 1 of the group's blocks right of column k, `rest`: everything the
// step of column k - 1 left, so each column takes one pass over the workers.
class CholColTask : public ParallelTask {
public:
    CholColTask(BlockedState& s, int k, int g1, const std::vector<std::pair<int, int>>& rest)
        : s_(s), k_(k), g1_(g1), rest_(rest) {}
    int Run(int first, int count, int worker) override {
        DMatrix& T = s_.workerMats[worker];
        const int panels = s_.m - k_ - 1;
        for (int i = first; i < first + count; ++i) {
            if (failed.load(std::memory_order_relaxed)) return 0;
            if (i >= panels) {
                const auto [row, col] = rest_[i - panels];
                s_.kernels->subProductABt(s_.Block(row, col), s_.Block(row, k_ - 1), s_.Block(col, k_ - 1),
                                          s_.Packed(col, k_ - 1), false);
                continue;
            }
            const int r = k_ + 1 + i;
            const DMatView P = s_.Block(r, k_);
            if (k_ > s_.group0)
                s_.kernels->subProductABt(P, s_.Block(r, k_ - 1), s_.Block(k_, k_ - 1), s_.Packed(k_, k_ - 1), false);
            T.Reshape(int(P.rows), int(P.cols));
            const DMatView t = DMatView::OfMatrix(T);
            s_.kernels->setProductUpper(t, P, DMatView::OfMatrix(s_.inverse[k_ % 2]));
            DMatView::CopyFrom(P, t);
            if (s_.packed) s_.kernels->packColumns(const_cast<double*>(s_.Packed(r, k_)), t);
            s_.kernels->subProductABt(s_.Block(r, r), t, t, s_.Packed(r, k_), true);
            if (r == k_ + 1 && r < g1_ && !s_.FactorDiagonal(r)) failed.store(1, std::memory_order_relaxed);
        }
        return 0;
    }
    std::atomic<int> failed{0};

private:
    BlockedState& s_;
    int k_, g1_;
    const std::vector<std::pair<int, int>>& rest_;
};

// Block (row, col) of F -= panel(row, k) panel(col, k)^T for k = k0 .. k1 - 1 in turn, so a block
// past the current group takes the group's updates while it stays in cache; an item (-1, c)
// factors diagonal block c.
class CholRedTask : public ParallelTask {
public:
    CholRedTask(BlockedState& s, const std::vector<std::pair<int, int>>& items, int k0, int k1)
        : s_(s), items_(items), k0_(k0), k1_(k1) {}
    int Run(int first, int count, int) override {
        for (int i = first; i < first + count; ++i) {
            if (failed.load(std::memory_order_relaxed)) return 0;
            const auto [row, col] = items_[i];
            if (row < 0) {
                if (!s_.FactorDiagonal(col)) failed.store(1, std::memory_order_relaxed);
                continue;
            }
            const DMatView C = s_.Block(row, col);
            for (int k = k0_; k < k1_; ++k)
                s_.kernels->subProductABt(C, s_.Block(row, k), s_.Block(col, k), s_.Packed(col, k), false);
        }
        return 0;
    }
    std::atomic<int> failed{0};

private:
    BlockedState& s_;
    const std::vector<std::pair<int, int>>& items_;
    int k0_, k1_;
};

}  // namespace

CholBuffers::CholBuffers(ParallelServer* server_) : server(server_) {
    workers = server ? server->Workers() : ParallelServer::WorkerCount();
    if (workers > 0) workerMats.reset(new DMatrix[workers]);
}

CholBuffers::~CholBuffers() {
    std::free(factor);
    std::free(perm);
    std::free(temp);
    std::free(pivotScratch);
    std::free(pivotItems);
    std::free(pivotInverse);
    std::free(packed);
}

double* CholBuffers::PackedSpace(int64_t count) {
    if (packedCount < count) {
        std::free(packed);
        packed = static_cast<double*>(std::aligned_alloc(32, sizeof(double) * size_t((count + 3) / 4 * 4)));
        if (!packed) throw std::bad_alloc();
        packedCount = count;
    }
    return packed;
}

void CholBuffers::Run(ParallelTask& task, int start, int count, int quantum) {
    if (server)
        server->Execute(task, start, count, quantum);
    else
        ParallelServer::Run(task, start, count, quantum);
}

int CholPivoted(double* F, int64_t s, int n, double* temp, int* perm) {
    for (int j = 0; j < n; ++j) perm[j] = j;
    for (int j = 0; j < n; ++j) {
        int c = j;
        double b = F[int64_t(j) * s + j];
        for (int k = j + 1; k < n; ++k)
            if (F[int64_t(k) * s + k] > b) {
                b = F[int64_t(k) * s + k];
                c = k;
            }
        // A NaN pivot passes: the step's finiteness check reports it.
        if (b <= 0.0) return j;
        if (c != j) {
            double* rj = F + int64_t(j) * s;
            double* rc = F + int64_t(c) * s;
            for (int k = 0; k < j; ++k) std::swap(rj[k], rc[k]);
            rc[c] = rj[j];
            rj[j] = b;
            std::swap(perm[j], perm[c]);
            for (int k = j + 1; k < c; ++k) std::swap(F[int64_t(k) * s + j], rc[k]);
            for (int k = c + 1; k < n; ++k) std::swap(F[int64_t(k) * s + j], F[int64_t(k) * s + c]);
        }
        const double d = std::sqrt(b);
        F[int64_t(j) * s + j] = d;
        temp[j] = d;
        for (int k = j + 1; k < n; ++k) {
            double* rk = F + int64_t(k) * s;
            const double g = rk[j] / d;
            rk[j] = g;
            temp[k] = g;
            DVecAxpy(rk + j + 1, -g, temp + j + 1, k - j);
        }
    }
    return n;
}

int CholInPlace(double* F, int64_t s, int m, double* scratch) {
    for (int j = 0; j < m; ++j) {
        const double b = F[int64_t(j) * s + j];
        if (b <= 0.0) return j;
        const double d = std::sqrt(b);
        F[int64_t(j) * s + j] = d;
        scratch[j] = d;
        for (int k = j + 1; k < m; ++k) {
            double* rk = F + int64_t(k) * s;
            const double g = rk[j] / d;
            rk[j] = g;
            scratch[k] = g;
            DVecAxpy(rk + j + 1, -g, scratch + j + 1, k - j);
        }
    }
    return m;
}

void CholSolvePermuted(const double* F, int64_t s, int n, const int* perm, double* x, const double* g, double* temp,
                       CholBuffers* buffers) {
    if (n <= 0) return;
    DotRun runs[kSolveBlock];
    for (int i0 = 0; i0 < n; i0 += kSolveBlock) {
        const int i1 = std::min(n, i0 + kSolveBlock);
        std::fill(runs, runs + (i1 - i0), DotRun{});
        SolveDotsTask dots(runs, F, s, i0, temp);
        if (i0 > 0) RunSolveTask(dots, i1 - i0, int64_t(i1 - i0) * i0, buffers);
        for (int i = i0; i < i1; ++i) {
            const double* ri = F + int64_t(i) * s;
            temp[i] = (g[perm ? perm[i] : i] - DotRunFinish(runs[i - i0], ri, temp, i0, i)) * (1.0 / ri[i]);
        }
    }
    for (int j1 = n; j1 > 0;) {
        const int j0 = (j1 - 1) / kSolveBlock * kSolveBlock;
        for (int j = j1 - 1; j >= j0; --j) {
            const double* rj = F + int64_t(j) * s;
            temp[j] = temp[j] / rj[j];
            const double m = -temp[j];
            for (int k = j0; k < j; ++k) temp[k] = (m * rj[k]) + temp[k];
        }
        SolveBackTask back(F, s, j0, j1, temp);
        RunSolveTask(back, (j0 + kSolveColumns - 1) / kSolveColumns, int64_t(j1 - j0) * j0, buffers);
        j1 = j0;
    }
    if (!perm) {
        if (x != temp) std::memcpy(x, temp, sizeof(double) * size_t(n));
        return;
    }
    for (int k = 0; k < n; ++k) x[perm[k]] = temp[k];
}

void CholPrePivot(double* F, const double* S, int64_t stride, int n, int* perm, CholBuffers& b) {
    if (b.pivotCapacity < n) {
        b.pivotItems = Grow(b.pivotItems, n);
        b.pivotInverse = Grow(b.pivotInverse, n);
        b.pivotCapacity = n;
    }
    PivotItem* items = b.pivotItems;
    for (int k = 0; k < n; ++k) items[k] = {S[int64_t(k) * stride + k], k};
    std::sort(items, items + n, [](const PivotItem& p, const PivotItem& q) {
        if (p.value != q.value) return p.value > q.value;
        return p.column < q.column;
    });
    for (int j = 0; j < n; ++j) {
        perm[j] = items[j].column;
        b.pivotInverse[perm[j]] = j;
    }
    const int slots = std::max(b.workers, 1);
    const int64_t need = int64_t(slots) * kPivotTile * n;
    if (b.pivotScratchCount < need) {
        b.pivotScratch = Grow(b.pivotScratch, need);
        b.pivotScratchCount = need;
    }
    PrePivotTask task(F, S, stride, n, perm, b.pivotInverse, b.pivotScratch);
    const int tiles = (n + kPivotTile - 1) / kPivotTile;
    b.Run(task, 0, tiles, std::max(1, tiles / (8 * slots)));
}

int CholParallel(double* F, int64_t stride, int n, CholBuffers& b, const std::atomic<int32_t>* cancel) {
    BlockedState st;
    st.F = F;
    st.stride = stride;
    st.m = (n + kCholBlock - 1) / kCholBlock;
    st.sizes.assign(st.m, kCholBlock);
    st.sizes[st.m - 1] = n - kCholBlock * (st.m - 1);
    std::unique_ptr<DMatrix[]> owned;
    if (b.workerMats) {
        st.workerMats = b.workerMats.get();
    } else {
        owned.reset(new DMatrix[1]);
        st.workerMats = owned.get();
    }
    // Every panel but the last block column's is kCholBlock deep.
    st.packStride = st.kernels->packedCount(kCholBlock, kCholBlock);
    if (st.packStride > 0 && st.m > 1) st.packed = b.PackedSpace(st.packStride * st.m * kCholGroup);
    Trace(b, 'D', -1, 0);
    bool failed = !st.FactorDiagonal(0);
    std::vector<std::pair<int, int>> items;
    items.reserve(size_t(st.m) * (st.m + 1) / 2 + 2);
    // Each block column is a right-looking step as usual, except that blocks right of its group
    // of kCholGroup columns wait for the group's end and then take all its updates at once: every
    // block still takes its updates in column order, so the factor is the same.
    const auto reduce = [&](int k0, int k1) {
        const int64_t share = 8 * int64_t(std::max(b.workers, 1));
        CholRedTask red(st, items, k0, k1);
        b.Run(red, 0, int(items.size()), int((int64_t(items.size()) + share - 1) / share));
        return red.failed.load() != 0;
    };
    std::vector<std::pair<int, int>> rest;
    rest.reserve(items.capacity());
    for (int g0 = 0; g0 < st.m && !failed; g0 += kCholGroup) {
        const int g1 = std::min(st.m, g0 + kCholGroup);
        st.group0 = g0;
        rest.clear();
        for (int k = g0; k < g1; ++k) {
            if (failed) return 0;
            if (Cancelled(cancel)) return -1;
            for (int r = k + 1; r < st.m; ++r) Trace(b, 'P', r, k);
            CholColTask col(st, k, g1, rest);
            b.Run(col, 0, st.m - k - 1 + int(rest.size()), 1);
            failed = col.failed.load() != 0;
            // The updates by column k of the group's blocks right of it: those of column k + 1
            // go with its panels, the others with the next column's pass.
            rest.clear();
            if (k + 1 < g1) Trace(b, 'D', -1, k + 1);
            for (int j = k + 2; j < st.m; ++j)
                for (int l = k + 1; l < std::min(j, g1); ++l) {
                    Trace(b, 'U', j, l);
                    if (l > k + 1) rest.push_back({j, l});
                }
        }
        if (failed || g1 >= st.m) break;
        items.clear();
        items.push_back({-1, g1});
        for (int j = g1 + 1; j < st.m; ++j)
            for (int l = g1; l < j; ++l) items.push_back({j, l});
        Trace(b, 'D', -1, g1);
        for (int k = g0; k < g1; ++k)
            for (size_t i = 1; i < items.size(); ++i) Trace(b, 'U', items[i].first, items[i].second);
        failed = reduce(g0, g1);
    }
    return failed ? 0 : n;
}

int SolveCholesky(const DMatrix& matS, DMatrix& matY, const DMatrix& vecG, DMatrix* diag, CholBuffers* buffers,
                  const std::atomic<int32_t>* cancel) {
    const int n = int(matS.rows);
    if (n == 0) return 0;
    std::unique_ptr<CholBuffers> local;
    if (!buffers) {
        local = std::make_unique<CholBuffers>();
        buffers = local.get();
    }
    CholBuffers& b = *buffers;
    if (b.n < n || !b.factor) {
        b.n = n;
        b.factor = Grow(b.factor, int64_t(n) * n);
        b.perm = Grow(b.perm, n);
        b.temp = Grow(b.temp, n);
    }
    int k;
    if (b.workers > 0) {
        CholPrePivot(b.factor, matS.data, matS.cols, n, b.perm, b);
        k = CholParallel(b.factor, n, n, b, cancel);
    } else {
        std::memcpy(b.factor, matS.data, sizeof(double) * size_t(int64_t(n) * n));
        k = CholPivoted(b.factor, n, n, b.temp, b.perm);
    }
    if (k == n) {
        matY.Reshape(n, 1);
        CholSolvePermuted(b.factor, n, n, b.perm, matY.data, vecG.data, b.temp, &b);
        if (diag) {
            diag->Reshape(n, 1);
            for (int i = 0; i < n; ++i) diag->data[i] = b.factor[int64_t(i) * n + i];
        }
    }
    return n - k;
}
