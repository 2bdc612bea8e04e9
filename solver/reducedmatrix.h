#pragma once
// The reduced normal matrix of the bundle adjustment, tBcol x tBcol, lower triangle kept, with
// the tracker rows' L couplings (rows below colL, columns from colL) beside it. Dense (the
// DMatrix itself), or banded: by the row blocks of the fast factorisation, each tracker row
// block stored from the first block column that a frame block or a term couples (in tracker
// order that is an envelope around the diagonal, closed under the factorisation's fill-in),
// the L rows in full. Outside the stored part every element is zero and is never written; in
// the banded form the DMatrix part is empty, so memory and zeroing follow the couplings.

#include <cstdint>
#include <memory>
#include <vector>

#include "numerics/dmatrix.h"
#include "numerics/dmatview.h"

struct ReducedMatrix : DMatrixAligned {
    bool Banded() const { return order_ > 0; }
    // The order in either form.
    int Order() const { return Banded() ? order_ : int(rows); }

    // Dense n x n (the storage kept when large enough); leaves the banded form.
    void MakeDense(int n);
    // Banded over the blocks of start (blocks + 1 entries, the last tBcol): tracker blocks of
    // `width` columns up to colL, then one block of the L columns when there are any. first[I]
    // is the first block column stored in tracker row block I (at most I). Stored starts are
    // rounded down to 16 columns, so that sums along a row keep their lanes.
    void MakeBanded(const std::vector<int>& start, int colL, int width, const std::vector<int>& first);
    // Whether the dense form would hold at least twice the banded form's elements.
    static bool BandedIsSmaller(const std::vector<int>& start, int colL, const std::vector<int>& first);

    // Element (i, j): j <= i, or i < colL <= j; it must be stored.
    double& At(int i, int j) {
        if (!Banded()) return data[int64_t(i) * cols + j];
        if (j >= colL_ && i < colL_) return upper_[int64_t(i) * tLcol_ + (j - colL_)];
        const int I = BlockOfRow(i);
        return store_[base_[I] + int64_t(i - start_[I]) * width_[I] + j];
    }
    // The element, or 0 where nothing is stored.
    double Get(int i, int j) const;
    // P with P[i' * stride + j] = element (i', j) for the rows i' of i's row block and stored
    // lower columns j; for the tracker rows' L columns use UpperBase.
    double* RowBase(int i, int64_t& stride);
    double* UpperBase(int64_t& stride);
    // First stored column of row i (a multiple of 16 when banded, 0 when dense).
    int RowFirst(int i) const { return Banded() ? colStart_[BlockOfRow(i)] : 0; }
    // The rectangle rows [r, r + n) x columns [c, c + m), inside one row block's stored part.
    DMatView Rect(int r, int c, int n, int m);
    // The L rows, all columns (tLcol x tBcol).
    DMatView LRows(int colL);
    // Whether block column J of tracker row block I is stored (always when dense).
    bool StoresBlock(int I, int J) const { return !Banded() || I >= int(first_.size()) || J >= first_[I]; }
    // Stores block column `col`'s block from rows [r0, r1] on (tracker rows), keeping values.
    void Cover(int r0, int r1, int col);

    // The storage in one run: the dense array or the banded blocks with the L couplings.
    double* Storage() { return Banded() ? store_.get() : data; }
    int64_t StoredCount() const { return Banded() ? stored_ : count; }
    void ScaleDiagonal(double s);
    // Lower triangle copied into a dense n x n (upper part zero).
    void CopyLowerTo(DMatrix& out) const;

private:
    int BlockOfRow(int i) const { return i >= colL_ ? nb_ - 1 : i / bw_; }
    void Build(const std::vector<int>& first);

    int order_ = 0, colL_ = 0, tLcol_ = 0, bw_ = 1, nb_ = 0;
    int64_t stored_ = 0;
    std::vector<int> start_, first_, colStart_, width_;
    std::vector<int64_t> off_, base_;
    std::unique_ptr<double[]> store_;
    double* upper_ = nullptr;
};
