#pragma once
// The reduced normal matrix of the bundle adjustment, tBcol x tBcol, lower triangle kept, with
// the tracker rows' L couplings (rows below colL, columns from colL) beside it. Dense (the
// DMatrix itself), or banded: by the row blocks of the fast factorisation, each tracker row
// block stored from the first block column that a frame block or a term couples (in tracker
// order that is an envelope around the diagonal, closed under the factorisation's fill-in),
// the L rows in full. Outside the stored part every element is zero and is never written; in
// the banded form the DMatrix part is empty, so memory and zeroing follow the couplings.
// Compact, for a step that eliminates the tracker points and never reduces the frame blocks
// onto matS: each point's 3 x 3 block, the 3 x 3 blocks of point pairs that terms couple (made
// on their first write, gone at ClearCouplings), the tracker rows' L couplings and the L rows
// in full, so memory and zeroing follow the points, not their square.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "numerics/dmatrix.h"
#include "numerics/dmatview.h"

struct ReducedMatrix : DMatrixAligned {
    bool Banded() const { return form_ == Form::Banded; }
    bool Compact() const { return form_ == Form::Compact; }
    // The order in any form.
    int Order() const { return form_ == Form::Dense ? int(rows) : order_; }

    // Dense n x n (the storage kept when large enough); leaves the other forms.
    void MakeDense(int n);
    // Compact of order n, the tracker columns before colL (a multiple of 3).
    void MakeCompact(int colL, int n);
    // Banded over the blocks of start (blocks + 1 entries, the last tBcol): tracker blocks of
    // `width` columns up to colL, then one block of the L columns when there are any. first[I]
    // is the first block column stored in tracker row block I (at most I). Stored starts are
    // rounded down to 16 columns, so that sums along a row keep their lanes.
    void MakeBanded(const std::vector<int>& start, int colL, int width, const std::vector<int>& first);
    // Whether the dense form would hold at least twice the banded form's elements.
    static bool BandedIsSmaller(const std::vector<int>& start, int colL, const std::vector<int>& first);

    // Element (i, j): j <= i, or i < colL <= j; it must be stored (a compact form stores a
    // pair's block on its first write).
    double& At(int i, int j) {
        if (form_ == Form::Dense) return data[int64_t(i) * cols + j];
        if (j >= colL_ && i < colL_) return upper_[int64_t(i) * tLcol_ + (j - colL_)];
        if (form_ == Form::Compact) return CompactAt(i, j);
        const int I = BlockOfRow(i);
        return store_[base_[I] + int64_t(i - start_[I]) * width_[I] + j];
    }
    // The element, or 0 where nothing is stored.
    double Get(int i, int j) const;
    // P with P[i' * stride + j] = element (i', j) for the rows i' of i's row block and stored
    // lower columns j (in the compact form a tracker row's block is its point's 3 x 3 block);
    // for the tracker rows' L columns use UpperBase.
    double* RowBase(int i, int64_t& stride);
    double* UpperBase(int64_t& stride);
    // First stored column of row i (a multiple of 16 when banded, 0 when dense or compact).
    int RowFirst(int i) const { return Banded() ? colStart_[BlockOfRow(i)] : 0; }
    // The rectangle rows [r, r + n) x columns [c, c + m), inside one row block's stored part
    // (dense or banded).
    DMatView Rect(int r, int c, int n, int m);
    // The L rows, all columns (tLcol x tBcol).
    DMatView LRows(int colL);
    // Whether block column J of tracker row block I is stored (always when not banded).
    bool StoresBlock(int I, int J) const { return !Banded() || I >= int(first_.size()) || J >= first_[I]; }
    // Stores block column `col`'s block from rows [r0, r1] on (tracker rows), keeping values.
    void Cover(int r0, int r1, int col);

    // The storage in one run: the dense array, the banded blocks with the L couplings, or the
    // compact form's points' blocks, L couplings and L rows (its pairs' blocks apart).
    double* Storage() { return form_ == Form::Dense ? data : store_.get(); }
    int64_t StoredCount() const { return form_ == Form::Dense ? count : stored_; }
    void ScaleDiagonal(double s);
    // Lower triangle copied into a dense n x n (upper part zero).
    void CopyLowerTo(DMatrix& out) const;

    // The compact form's coupled point pairs (higher point first), in the order of their first
    // write; each pair's block holds element (3 hi + a, 3 lo + b) at [3 a + b].
    int CouplingCount() const { return int(pairs_.size()); }
    std::pair<int, int> CouplingPair(int k) const { return pairs_[size_t(k)]; }
    const double* CouplingBlock(int k) const { return pairStore_.data() + 9 * size_t(k); }
    // Forgets every pair's block (the compact form's part that Storage does not hold).
    void ClearCouplings();

private:
    enum class Form { Dense, Banded, Compact };
    int BlockOfRow(int i) const { return i >= colL_ ? nb_ - 1 : i / bw_; }
    void Build(const std::vector<int>& first);
    double& CompactAt(int i, int j);
    void Reset(Form form);

    Form form_ = Form::Dense;
    int order_ = 0, colL_ = 0, tLcol_ = 0, bw_ = 1, nb_ = 0;
    int64_t stored_ = 0;
    std::vector<int> start_, first_, colStart_, width_;
    std::vector<int64_t> off_, base_;
    std::unique_ptr<double[]> store_;
    double* upper_ = nullptr;
    // Compact: the points' blocks and the L rows inside store_; the pairs' blocks by key.
    double* diag_ = nullptr;
    double* lrows_ = nullptr;
    std::vector<std::pair<int, int>> pairs_;
    std::vector<double> pairStore_;
    std::unordered_map<int64_t, int> pairAt_;
};
