/*
 * Stores one square matrix in one of three layouts and hides the difference behind entry and block
 * access. Dense is a plain n x n array; the other two split rows and columns at colL_ and keep the
 * upper right part in a block of its own. Compact holds 3 x 3 diagonal blocks and adds couplings
 * between them on demand, while Banded holds a row block from its first stored column to its end.
 * Build lays out the banded store, and Cover calls it again to widen it.
 */
#include "solver/reducedmatrix.h"

#include <algorithm>
#include <cstring>

namespace {

int64_t BandedCount(const std::vector<int>& start, int colL, const std::vector<int>& first) {
    const int nb = int(start.size()) - 1, n = start.back();
    int64_t total = 0;
    for (int I = 0; I < nb; ++I) {
        const int64_t rows = start[I + 1] - start[I];
        // Must match Build's layout. Rounding down to a multiple of 16 turns column 37 into 32;
        // blocks beyond the end of first start at column 0.
        const int c0 = I < int(first.size()) ? (start[first[I]] & ~15) : 0;
        total += rows * (start[I + 1] - c0);
    }
    return total + int64_t(colL) * (n - colL);
}

}  // namespace

void ReducedMatrix::Reset(Form form) {
    form_ = form;
    order_ = 0;
    store_.reset();
    // These point into store_ and must be cleared with it. An empty store_ also tells Build that
    // there is nothing to copy.
    upper_ = diag_ = lrows_ = nullptr;
    stored_ = 0;
    start_.clear();
    first_.clear();
    colStart_.clear();
    ClearCouplings();
}

void ReducedMatrix::MakeDense(int n) {
    Reset(Form::Dense);
    Resize(n, n);
}

void ReducedMatrix::MakeCompact(int colL, int n) {
    Free();
    InitEmpty();
    Reset(Form::Compact);
    order_ = n;
    colL_ = colL;
    tLcol_ = n - colL;
    // The 3 x 3 blocks need colL to be a multiple of 3. With colL = 6 and n = 10 the parts take 18
    // + 24 + 40 = 82 values instead of 100, and they start uninitialised.
    const int64_t diag = 3 * int64_t(colL), upper = int64_t(colL) * tLcol_;
    stored_ = diag + upper + int64_t(tLcol_) * n;
    store_.reset(new double[size_t(std::max<int64_t>(stored_, 1))]);
    diag_ = store_.get();
    upper_ = diag_ + diag;
    lrows_ = upper_ + upper;
}

void ReducedMatrix::ClearCouplings() {
    pairs_.clear();
    pairStore_.clear();
    pairAt_.clear();
}

double& ReducedMatrix::CompactAt(int i, int j) {
    if (i >= colL_) return lrows_[int64_t(i - colL_) * order_ + j];
    const int p = i / 3, q = j / 3, e = 3 * (i - 3 * p) + (j - 3 * q);
    if (p == q) return diag_[9 * int64_t(p) + e];
    // An off-diagonal block is made on first use, zeroed, and found again by its pair key. Making
    // one may move pairStore_, so a reference returned earlier into it does not last. Upper right
    // entries, i < colL_ <= j, must not come here.
    const auto [it, added] = pairAt_.try_emplace(int64_t(p) * colL_ + q, int(pairs_.size()));
    if (added) {
        pairs_.push_back({p, q});
        pairStore_.resize(pairStore_.size() + 9, 0.0);
    }
    return pairStore_[9 * size_t(it->second) + size_t(e)];
}

bool ReducedMatrix::BandedIsSmaller(const std::vector<int>& start, int colL, const std::vector<int>& first) {
    if (start.size() < 2) return false;
    const int64_t n = start.back();
    return 2 * BandedCount(start, colL, first) <= n * n;
}

void ReducedMatrix::MakeBanded(const std::vector<int>& start, int colL, int width, const std::vector<int>& first) {
    Free();
    InitEmpty();
    Reset(Form::Banded);
    order_ = start.back();
    colL_ = colL;
    tLcol_ = order_ - colL;
    bw_ = std::max(width, 1);
    nb_ = int(start.size()) - 1;
    start_ = start;
    Build(first);
}

void ReducedMatrix::Build(const std::vector<int>& first) {
    std::vector<int> oldStart = std::move(colStart_), oldWidth = std::move(width_);
    std::vector<int64_t> oldOff = std::move(off_);
    std::unique_ptr<double[]> old = std::move(store_);
    const double* oldUpper = upper_;
    const bool copy = old != nullptr;

    first_ = first;
    colStart_.assign(nb_, 0);
    width_.assign(nb_, 0);
    off_.assign(nb_, 0);
    base_.assign(nb_, 0);
    int64_t total = 0;
    for (int I = 0; I < nb_; ++I) {
        colStart_[I] = I < int(first_.size()) ? (start_[first_[I]] & ~15) : 0;
        width_[I] = start_[I + 1] - colStart_[I];
        off_[I] = total;
        // Folds in the column start, so that a full column number j can be added directly.
        base_[I] = total - colStart_[I];
        total += int64_t(start_[I + 1] - start_[I]) * width_[I];
    }
    const int64_t upperAt = total;
    stored_ = total + int64_t(colL_) * tLcol_;
    store_.reset(new double[size_t(std::max<int64_t>(stored_, 1))]);
    upper_ = store_.get() + upperAt;
    // A fresh store is left uninitialised, for the caller to fill.
    if (!copy) return;
    // Growth keeps the stored values; what is new is zero.
    std::memset(store_.get(), 0, sizeof(double) * size_t(stored_));
    for (int I = 0; I < nb_; ++I)
        for (int i = start_[I]; i < start_[I + 1]; ++i) {
            const int64_t r = i - start_[I];
            // Old values shift right by the columns gained: a start moving from 64 to 32 puts them
            // 32 places in. New starts must not lie right of the old ones, which Cover ensures.
            std::memcpy(store_.get() + off_[I] + r * width_[I] + (oldStart[I] - colStart_[I]),
                        old.get() + oldOff[I] + r * oldWidth[I], sizeof(double) * size_t(oldWidth[I]));
        }
    std::memcpy(upper_, oldUpper, sizeof(double) * size_t(int64_t(colL_) * tLcol_));
}

double ReducedMatrix::Get(int i, int j) const {
    if (form_ == Form::Dense) return data[int64_t(i) * cols + j];
    if (j >= colL_ && i < colL_) return upper_[int64_t(i) * tLcol_ + (j - colL_)];
    if (form_ == Form::Compact) {
        if (i >= colL_) return lrows_[int64_t(i - colL_) * order_ + j];
        const int p = i / 3, q = j / 3, e = 3 * (i - 3 * p) + (j - 3 * q);
        if (p == q) return diag_[9 * int64_t(p) + e];
        const auto it = pairAt_.find(int64_t(p) * colL_ + q);
        // Reading a missing coupling gives zero without creating it, unlike CompactAt.
        return it == pairAt_.end() ? 0.0 : pairStore_[9 * size_t(it->second) + size_t(e)];
    }
    const int I = BlockOfRow(i);
    if (j < colStart_[I] || j >= start_[I + 1]) return 0.0;
    return store_[base_[I] + int64_t(i - start_[I]) * width_[I] + j];
}

// The pointer is biased so that entry (i, j) is at [i * stride + j]; outside the dense form, use
// it only for rows of the same block as i.
double* ReducedMatrix::RowBase(int i, int64_t& stride) {
    if (form_ == Form::Dense) {
        stride = cols;
        return data;
    }
    if (form_ == Form::Compact) {
        if (i >= colL_) {
            stride = order_;
            return lrows_ - int64_t(colL_) * order_;
        }
        // Point p's block at diag_ + 9 p holds (3 p + a, 3 p + b) at [3 a + b].
        stride = 3;
        return diag_ - 3 * int64_t(i / 3);
    }
    const int I = BlockOfRow(i);
    stride = width_[I];
    return store_.get() + (base_[I] - int64_t(start_[I]) * width_[I]);
}

double* ReducedMatrix::UpperBase(int64_t& stride) {
    if (form_ == Form::Dense) {
        stride = cols;
        return data;
    }
    stride = tLcol_;
    return upper_ - colL_;
}

// The rectangle must lie inside one stored row block; the compact form is not served here.
DMatView ReducedMatrix::Rect(int r, int c, int n, int m) {
    if (!Banded()) return DMatView::Init(data + int64_t(r) * cols + c, n, m, cols);
    const int I = BlockOfRow(r);
    return DMatView::Init(store_.get() + off_[I] + int64_t(r - start_[I]) * width_[I] + (c - colStart_[I]), n, m,
                          width_[I]);
}

DMatView ReducedMatrix::LRows(int colL) {
    const int n = Order();
    if (form_ == Form::Dense) return DMatView::Init(data + int64_t(colL) * cols, n - colL, n, cols);
    if (form_ == Form::Compact) return DMatView::Init(lrows_, n - colL, n, n);
    // Takes the last row block to start at row colL and column 0, which makes its width n.
    return DMatView::Init(store_.get() + off_[nb_ - 1], n - colL, n, n);
}

void ReducedMatrix::Cover(int r0, int r1, int col) {
    if (!Banded()) return;
    const int J = BlockOfRow(col);
    std::vector<int> first = first_;
    bool grow = false;
    // Blocks past the end of first already reach column 0. Starts only move left, and a single
    // Build afterwards replaces the store, so pointers taken before it no longer hold.
    for (int I = BlockOfRow(r0), last = std::min(BlockOfRow(r1), int(first.size()) - 1); I <= last; ++I)
        if (J < first[I]) {
            first[I] = J;
            grow = true;
        }
    if (grow) Build(first);
}

void ReducedMatrix::ScaleDiagonal(double s) {
    if (form_ == Form::Dense) {
        DMatrix::ScaleDiagonal(s);
        return;
    }
    for (int i = 0; i < order_; ++i) At(i, i) *= s;
}

void ReducedMatrix::CopyLowerTo(DMatrix& out) const {
    const int n = Order();
    out.Reshape(n, n);
    out.Zero();
    // Entries left of RowFirst keep the zero just written.
    for (int i = 0; i < n; ++i)
        for (int j = RowFirst(i); j <= i; ++j) out.data[int64_t(i) * n + j] = Get(i, j);
}
