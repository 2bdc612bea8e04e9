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

// Mirrors the strict lower triangle of S into the strict upper triangle of F, which the
// factorisation never reads: F[e][f] = S[f][e] for f > e, in tiles of kMirrorTile rows, so that
// building a row of the ordered matrix reads one row of F instead of a column of S.
constexpr int kMirrorTile = 32;

class MirrorTask : public ParallelTask {
public:
    MirrorTask(double* F, const double* S, int64_t stride, int n) : F_(F), S_(S), stride_(stride), n_(n) {}
    int Run(int first, int count, int) override {
        for (int t = first; t < first + count; ++t) {
            const int e0 = t * kMirrorTile, e1 = std::min(n_, e0 + kMirrorTile);
            for (int f0 = e0; f0 < n_; f0 += kMirrorTile) {
                const int f1 = std::min(n_, f0 + kMirrorTile);
                for (int f = f0; f < f1; ++f) {
                    const double* sf = S_ + int64_t(f) * stride_;
                    for (int e = e0; e < std::min(e1, f); ++e) F_[int64_t(e) * stride_ + f] = sf[e];
                }
            }
        }
        return 0;
    }

private:
    double* F_;
    const double* S_;
    int64_t stride_;
    int n_;
};

// Builds rows of the ordered matrix, longest first.
class PrePivotTask : public ParallelTask {
public:
    PrePivotTask(double* F, const double* S, int64_t stride, int n, const int* perm, double* scratch)
        : F_(F), S_(S), stride_(stride), n_(n), perm_(perm), scratch_(scratch), rowLen_(2 * int64_t(n) + 128) {}
    int Run(int first, int count, int worker) override {
        double* head = scratch_ + int64_t(worker) * rowLen_;
        double* row = head + n_;
        for (int t = first; t < first + count; ++t) {
            const int i = n_ - 1 - t;
            const int e = perm_[i];
            std::memcpy(head, S_ + int64_t(e) * stride_, sizeof(double) * size_t(e + 1));
            for (int j = 0; j <= i; ++j) {
                const int f = perm_[j];
                row[j] = f <= e ? head[f] : F_[int64_t(e) * stride_ + f];  // S[f][e], mirrored
            }
            std::memcpy(F_ + int64_t(i) * stride_, row, sizeof(double) * size_t(i + 1));
        }
        return 0;
    }

private:
    double* F_;
    const double* S_;
    int64_t stride_;
    int n_;
    const int* perm_;
    double* scratch_;
    int64_t rowLen_;
};

// The blocked factorisation's shared state.
struct BlockedState {
    double* F;
    int64_t stride;
    int m;
    std::vector<int> sizes;
    DMatrix inverse;  // (L_kk^-1)^T in its upper triangle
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
        inverse.Reshape(sizes[c], sizes[c]);
        DMatView::SetLowerInverseT(DMatView::OfMatrix(inverse), d);
        return true;
    }
};

class CholColTask : public ParallelTask {
public:
    CholColTask(BlockedState& s, int k) : s_(s), k_(k) {}
    int Run(int first, int count, int worker) override {
        DMatrix& T = s_.workerMats[worker];
        for (int r = first; r < first + count; ++r) {
            const DMatView P = s_.Block(r, k_);
            T.Reshape(int(P.rows), int(P.cols));
            const DMatView t = DMatView::OfMatrix(T);
            s_.kernels->setProductUpper(t, P, DMatView::OfMatrix(s_.inverse));
            DMatView::CopyFrom(P, t);
            if (s_.packed) s_.kernels->packColumns(const_cast<double*>(s_.Packed(r, k_)), t);
            s_.kernels->subProductABt(s_.Block(r, r), t, t, s_.Packed(r, k_), true);
        }
        return 0;
    }

private:
    BlockedState& s_;
    int k_;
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

void CholSolvePermuted(const double* F, int64_t s, int n, const int* perm, double* x, const double* g, double* temp) {
    for (int i = 0; i < n; ++i) {
        const double* ri = F + int64_t(i) * s;
        temp[i] = (g[perm[i]] - DVecDot(ri, temp, i)) * (1.0 / ri[i]);
    }
    for (int j = n - 1; j >= 0; --j) {
        const double* rj = F + int64_t(j) * s;
        temp[j] = temp[j] / rj[j];
        DVecAxpy(temp, -temp[j], rj, j);
    }
    for (int k = 0; k < n; ++k) x[perm[k]] = temp[k];
}

void CholPrePivot(double* F, const double* S, int64_t stride, int n, int* perm, CholBuffers& b) {
    if (b.pivotCapacity < n) {
        b.pivotItems = Grow(b.pivotItems, n);
        b.pivotCapacity = n;
    }
    PivotItem* items = b.pivotItems;
    for (int k = 0; k < n; ++k) items[k] = {S[int64_t(k) * stride + k], k};
    std::sort(items, items + n, [](const PivotItem& p, const PivotItem& q) {
        if (p.value != q.value) return p.value > q.value;
        return p.column < q.column;
    });
    for (int j = 0; j < n; ++j) perm[j] = items[j].column;
    const int slots = std::max(b.workers, 1);
    const int64_t need = int64_t(slots) * (2 * int64_t(n) + 128);
    if (b.pivotScratchCount < need) {
        b.pivotScratch = Grow(b.pivotScratch, need);
        b.pivotScratchCount = need;
    }
    MirrorTask mirror(F, S, stride, n);
    b.Run(mirror, 0, (n + kMirrorTile - 1) / kMirrorTile, 1);
    PrePivotTask task(F, S, stride, n, perm, b.pivotScratch);
    b.Run(task, 0, n, 32);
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
    for (int g0 = 0; g0 < st.m && !failed; g0 += kCholGroup) {
        const int g1 = std::min(st.m, g0 + kCholGroup);
        st.group0 = g0;
        for (int k = g0; k < g1; ++k) {
            if (failed) return 0;
            if (Cancelled(cancel)) return -1;
            for (int r = k + 1; r < st.m; ++r) Trace(b, 'P', r, k);
            CholColTask col(st, k);
            b.Run(col, k + 1, st.m - k - 1, 1);
            items.clear();
            if (k + 1 < g1) items.push_back({-1, k + 1});
            for (int j = k + 2; j < st.m; ++j)
                for (int l = k + 1; l < std::min(j, g1); ++l) items.push_back({j, l});
            for (const auto& [row, c] : items) Trace(b, row < 0 ? 'D' : 'U', row, c);
            if (!items.empty()) failed = reduce(k, k + 1);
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
        CholSolvePermuted(b.factor, n, n, b.perm, matY.data, vecG.data, b.temp);
        if (diag) {
            diag->Reshape(n, 1);
            for (int i = 0; i < n; ++i) diag->data[i] = b.factor[int64_t(i) * n + i];
        }
    }
    return n - k;
}
