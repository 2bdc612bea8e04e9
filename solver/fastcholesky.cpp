/*
 * Factors a symmetric matrix in place, block column by block column, and solves with the factor by
 * forward and backward substitution. For each column the rows below are turned into panels, which
 * also bring their own diagonal blocks up to date; then the remaining block pairs are reduced
 * while the next diagonal block is already factored. Both stages can be spread over workers, and
 * their tasks share one state whose panels, inverse and packed copies belong to the current
 * column. In the factorisation, dense and banded storage differ only in how a block is addressed.
 */
#include "solver/fastcholesky.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "numerics/arraykernels.h"
#include "numerics/dmatview.h"
#include "solver/cholkernels.h"

namespace {

struct FastState {
    double* data;
    int64_t stride;
    ReducedMatrix* banded = nullptr;  // blocks from here instead of data, when set
    int m;
    const int* start;
    uint8_t* flags;
    std::vector<DMatView> panels;
    // Inverse of the latest diagonal factor. The panels of column D read it; the next diagonal
    // block may overwrite it during the reduction because that stage works from the panels alone.
    DMatrix inverse;
    DMatrix* workerMats;
    std::atomic<int> failColumn{-1};
    const CholKernels* kernels = &CholKernelsForCpu();
    double* packed = nullptr;  // the current column's panels packed at packOffset; null when not
    std::vector<int64_t> packOffset;

    const double* Packed(int i) const { return packed ? packed + packOffset[i] : nullptr; }

    int Size(int b) const { return start[b + 1] - start[b]; }
    uint8_t& Flag(int i, int j) { return flags[int64_t(i) * m + j]; }
    DMatView Block(int r, int c) const {
        if (banded) return banded->Rect(start[r], start[c], Size(r), Size(c));
        return DMatView::Init(data + int64_t(start[r]) * stride + start[c], Size(r), Size(c), stride);
    }
    // Factors diagonal block b and keeps its inverse; -1, or the failing column.
    int FactorDiagonal(int b) {
        const int size = Size(b);
        double small[256];
        std::unique_ptr<double[]> large;
        double* scratch = small;
        if (size > 256) {
            large.reset(new double[size]);
            scratch = large.get();
        }
        const DMatView d = Block(b, b);
        const int done = CholInPlace(d.data, d.stride, size, scratch);
        // done counts the columns finished, so a block starting at 48 that stops after 5 reports
        // column 53.
        if (done != size) return start[b] + done;
        inverse.Reshape(size, size);
        DMatView::SetLowerInverseT(DMatView::OfMatrix(inverse), d);
        return -1;
    }
    // Solves the panel below diagonal block D by multiplying with the kept inverse. The product
    // goes to T first, since P is both source and target. Updating Block(i, i) here leaves the
    // reduction no diagonal blocks, and since each row writes only its own blocks, rows can run
    // side by side.
    void Panel(int i, int D, DMatrix& T) {
        const DMatView P = Block(i, D);
        T.Reshape(int(P.rows), int(P.cols));
        const DMatView t = DMatView::OfMatrix(T);
        kernels->setProductUpper(t, P, DMatView::OfMatrix(inverse));
        DMatView::CopyFrom(P, t);
        panels[i] = P;
        if (packed) kernels->packColumns(packed + packOffset[i], t);
        kernels->subProductABt(Block(i, i), t, t, Packed(i), true);
    }
    void Item(std::pair<int, int> item) {
        // After a failure the result is thrown away, so the items left do nothing.
        if (failColumn.load(std::memory_order_relaxed) >= 0) return;
        if (item.first < 0) {
            const int bad = FactorDiagonal(item.second);
            if (bad >= 0) failColumn.store(bad, std::memory_order_relaxed);
        } else {
            kernels->subProductABt(Block(item.first, item.second), panels[item.first], panels[item.second],
                                   Packed(item.second), false);
        }
    }
};

class FastCholColTask : public ParallelTask {
public:
    FastCholColTask(FastState& s, const std::vector<int>& rows, int D) : s_(s), rows_(rows), D_(D) {}
    int Run(int first, int count, int worker) override {
        // Each worker has its own scratch matrix; sharing one would mix the products of different
        // rows.
        for (int k = first; k < first + count; ++k) s_.Panel(rows_[k], D_, s_.workerMats[worker]);
        return 0;
    }

private:
    FastState& s_;
    const std::vector<int>& rows_;
    int D_;
};

class FastCholRedTask : public ParallelTask {
public:
    FastCholRedTask(FastState& s, const std::vector<std::pair<int, int>>& items) : s_(s), items_(items) {}
    int Run(int first, int count, int) override {
        for (int k = first; k < first + count; ++k) s_.Item(items_[k]);
        return 0;
    }

private:
    FastState& s_;
    const std::vector<std::pair<int, int>>& items_;
};

// About eight portions for each worker, rounded up so that it is at least 1: 100 items for 4
// workers give (100 + 31) / 32 = 4.
int Quantum(size_t items, int workers) {
    const int64_t share = 8 * int64_t(workers);
    return int((int64_t(items) + share - 1) / share);
}

}  // namespace

namespace {

int FastChol(double* data, int64_t stride, ReducedMatrix* banded, int n, int m, const int* start, uint8_t* flags,
             CholBuffers& b, const std::atomic<int32_t>* cancel) {
    if (n == 0 || m == 0) return -1;
    FastState st;
    st.data = data;
    st.stride = stride;
    st.banded = banded;
    st.m = m;
    st.start = start;
    st.flags = flags;
    st.panels.assign(m, DMatView{});
    st.packOffset.assign(m, 0);
    std::unique_ptr<DMatrix[]> owned;
    if (b.workerMats) {
        st.workerMats = b.workerMats.get();
    } else {
        owned.reset(new DMatrix[1]);
        st.workerMats = owned.get();
    }
    const int W = b.workers;
    // The loop factors block D + 1 during pass D, so block 0 has to be done before it.
    int bad = st.FactorDiagonal(0);
    if (bad >= 0) return bad;
    std::vector<int> rows;
    std::vector<std::pair<int, int>> items;
    items.reserve(size_t(m) * (m + 1) / 2 + 2);
    for (int D = 0; D < m; ++D) {
        // Looked at once a block column; a cancelled matrix is left partly factored.
        if (cancel && cancel->load(std::memory_order_relaxed) != 0) return kFastCholCancelled;
        rows.clear();
        for (int i = D + 1; i < m; ++i)
            if (st.Flag(i, D) != 0) rows.push_back(i);
        if (b.trace)
            for (int i : rows) b.trace->push_back({'P', i, D});
        st.packed = nullptr;
        // With a single row there is no off-diagonal pair that could use a packed panel again.
        if (rows.size() > 1) {
            int64_t total = 0;
            for (int i : rows) {
                st.packOffset[i] = total;
                total += st.kernels->packedCount(st.Size(i), st.Size(D));
            }
            if (total > 0) st.packed = b.PackedSpace(total);
        }
        if (W > 0 && rows.size() > 1) {
            FastCholColTask col(st, rows, D);
            b.Run(col, 0, int(rows.size()), Quantum(rows.size(), W));
        } else {
            for (int i : rows) st.Panel(i, D, st.workerMats[0]);
        }
        items.clear();
        // The panels of column D made the last change to diagonal block D + 1, which lets it be
        // factored beside the reductions; they touch only blocks below the diagonal.
        if (D + 1 < m) items.push_back({-1, D + 1});
        // Two filled rows in column D couple with each other: with rows 1 and 3 filled in column
        // 0, pair (3, 1) is reduced and flagged, so column 1 sees row 3 even if it was empty there
        // before.
        for (int k = D + 2; k < m; ++k)
            for (int J = D + 1; J < k; ++J)
                if (st.Flag(k, D) != 0 && st.Flag(J, D) != 0) {
                    items.push_back({k, J});
                    st.Flag(k, J) = kChoFill;
                }
        if (b.trace)
            for (const auto& [r, c] : items) b.trace->push_back({r < 0 ? 'D' : 'U', r, c});
        if (W > 0 && items.size() > 1) {
            FastCholRedTask red(st, items);
            b.Run(red, 0, int(items.size()), Quantum(items.size(), W));
        } else {
            for (const auto& item : items) st.Item(item);
        }
        bad = st.failColumn.load();
        if (bad >= 0) return bad;
    }
    return -1;
}

}  // namespace

int FastCholBlocked(double* data, int64_t stride, int n, int m, const int* start, uint8_t* flags, CholBuffers& b,
                    const std::atomic<int32_t>* cancel) {
    return FastChol(data, stride, nullptr, n, m, start, flags, b, cancel);
}

void CholSolveBanded(ReducedMatrix& S, double* x, const double* g, double* diag) {
    const int n = S.Order();
    int64_t stride = 0;
    // Rows start at multiples of 16 columns, so the dot products keep the dense rows' lanes.
    for (int i = 0; i < n; ++i) {
        const int j0 = S.RowFirst(i);
        const double* ri = S.RowBase(i, stride);
        // From here ri[j] is element (i, j) for j from j0 to i; columns before j0 count as zero.
        ri += int64_t(i) * stride;
        x[i] = (g[i] - DVecDot(ri + j0, x + j0, i - j0)) * (1.0 / ri[i]);
    }
    // The transpose is solved with rows of L: once x[j] is known, its share is taken out of the
    // earlier unknowns.
    for (int j = n - 1; j >= 0; --j) {
        const int j0 = S.RowFirst(j);
        const double* rj = S.RowBase(j, stride);
        rj += int64_t(j) * stride;
        x[j] = x[j] / rj[j];
        if (diag) diag[j] = rj[j];
        DVecAxpy(x + j0, -x[j], rj + j0, j - j0);
    }
}

void CholSolve(const double* L, int64_t stride, int n, double* x, const double* g, double* diag) {
    for (int i = 0; i < n; ++i) {
        const double* ri = L + int64_t(i) * stride;
        x[i] = (g[i] - DVecDot(ri, x, i)) * (1.0 / ri[i]);
    }
    for (int j = n - 1; j >= 0; --j) {
        const double* rj = L + int64_t(j) * stride;
        x[j] = x[j] / rj[j];
        if (diag) diag[j] = rj[j];
        DVecAxpy(x, -x[j], rj, j);
    }
}

int SolveFastCholesky(ReducedMatrix& matS, DMatrix& matY, const DMatrix& vecG, int choNBlk, const int* choStart,
                      uint8_t* choFlag, DMatrix* diag, CholBuffers& buffers, const std::atomic<int32_t>* cancel) {
    // The cast picks the dense overload; without it this function would call itself.
    if (!matS.Banded())
        return SolveFastCholesky(static_cast<DMatrix&>(matS), matY, vecG, choNBlk, choStart, choFlag, diag, buffers,
                                 cancel);
    const int n = matS.Order();
    if (n == 0) return -1;
    const int r = FastChol(nullptr, 0, &matS, n, choNBlk, choStart, choFlag, buffers, cancel);
    // Also covers cancelling, whose code is positive; matY stays as it was.
    if (r >= 0) return r;
    if (diag) diag->Reshape(n, 1);
    matY.Reshape(n, 1);
    CholSolveBanded(matS, matY.data, vecG.data, diag ? diag->data : nullptr);
    return -1;
}

int SolveFastCholesky(DMatrix& matS, DMatrix& matY, const DMatrix& vecG, int choNBlk, const int* choStart,
                      uint8_t* choFlag, DMatrix* diag, CholBuffers& buffers, const std::atomic<int32_t>* cancel) {
    const int n = int(matS.rows);
    if (n == 0) return -1;
    const int r = FastCholBlocked(matS.data, matS.cols, n, choNBlk, choStart, choFlag, buffers, cancel);
    if (r == kFastCholCancelled) return r;
    if (r >= 0) return r;
    if (diag) diag->Reshape(n, 1);
    matY.Reshape(n, 1);
    CholSolve(matS.data, matS.cols, n, matY.data, vecG.data, diag ? diag->data : nullptr);
    return -1;
}

void MarkChoBlocks(NormalSystem& sys, int a, int b, int m, int k) {
    const int r = sys.reduce_block;
    if (r == 0) return;
    // Puts the later range first so that marks fall in the lower triangle. With blocks of 48, rows
    // 100 to 102 against columns 46 to 51 give block row 2 and block columns 0 and 1.
    const int hi = std::max(a, b), hiLen = a >= b ? m : k;
    const int lo = std::min(a, b), loLen = a >= b ? k : m;
    const int rowEnd = (hi + hiLen - 1) / r, colEnd = (lo + loLen - 1) / r;
    // Tracker columns only; a range past the tracker blocks marks nothing there.
    if (hi < sys.colL) sys.matS.Cover(hi, std::min(hi + hiLen, sys.colL) - 1, lo);
    for (int i = hi / r; i <= rowEnd && i < sys.choNBlk; ++i)
        for (int j = lo / r; j <= colEnd && j <= i; ++j) sys.choFlag[size_t(i) * sys.choNBlk + j] = kChoTerm;
}
