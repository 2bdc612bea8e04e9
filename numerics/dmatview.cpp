/*
 * Arithmetic on strided views: a view holds a data pointer, dimensions and a stride in doubles, so
 * the same routines serve whole matrices and blocks inside larger ones. Shapes are not checked,
 * and nearly all routines return early on an empty destination. The larger products are cut into
 * column pieces and 96-row panels and handed to a kernel pair, plain or AVX2, chosen from the
 * CPU's features. The tiled form goes one step further: it plans the lower triangle as tile pairs,
 * which can be run in ranges. The other routines work row by row, directly or through the array
 * kernels.
 */
#include "numerics/dmatview.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "numerics/arraykernels.h"
#include "numerics/dmatview_avx2.h"
#include "platform/cpufeatures.h"

namespace {

// Counts zero and negative dimensions alike as empty, so the loops and length arguments behind
// this test see positive sizes.
inline bool Empty(const DMatView& v) { return v.rows <= 0 || v.cols <= 0; }
// The stride, not cols, separates rows; the index is 64-bit so that the offset does not overflow
// on large matrices.
inline double* Row(const DMatView& v, int64_t i) { return v.data + i * v.stride; }

// Rows handed to one call of the panel, so its panel of B stays in cache.
constexpr int64_t kPanelRows = 96;

// The plain loops of the block products, in the shape of their AVX2 twins (numerics/dmatview_avx2.h).
void ProductPanel(double* C, int64_t ldc, const double* A, int64_t ars, int64_t aks, const double* B, int64_t ldb,
                  int64_t K, int64_t rows, int64_t width, bool subtract, int64_t diag) {
    // Holds one row's sum while subtracting, so width must not exceed kChunk in that mode.
    double t[kChunk];
    for (int64_t r = 0; r < rows; ++r) {
        // Row r gets r + diag elements, capped at width. With width 96 and diag 1, row 0 gets 1,
        // row 95 gets 96, and later rows stay at 96. The comparison is arranged to avoid computing
        // r + diag when diag is INT64_MAX, which would overflow; that value simply means full
        // width.
        const int64_t w = diag > width - r ? width : r + diag;
        double* c = C + r * ldc;
        // The two steps choose the orientation: ars = stride with aks = 1 reads A as stored, while
        // ars = 1 with aks = stride reads its transpose.
        const double* a = A + r * ars;
        // A plain product is built directly in C, so C must not overlap A or B. A subtracted one
        // is summed in t first, and C is then changed by one subtraction per element rather than
        // one per term.
        double* s = subtract ? t : c;
        DVecZero(s, w);
        for (int64_t k = 0; k < K; ++k) DVecAxpy(s, a[k * aks], B + k * ldb, w);
        if (subtract) DVecSub(c, t, w);
    }
}

// Overwrites t[0 .. width) with transpose(A) b for K rows. It walks A by rows, adding b's element
// times each row, so memory is read in storage order; with K = 0 the result is all zeros.
void ColumnSums(double* t, const double* A, int64_t lda, const double* b, int64_t bs, int64_t K, int64_t width) {
    DVecZero(t, width);
    for (int64_t i = 0; i < K; ++i) DVecAxpy(t, b[i * bs], A + i * lda, width);
}

// The member types come from the AVX2 functions, so a plain kernel whose signature drifts from its
// twin no longer compiles in the tables below.
struct BlockProductKernels {
    decltype(&ProductPanelAvx2) productPanel;
    decltype(&ColumnSumsAvx2) columnSums;
};
constexpr BlockProductKernels kBaselineBlockProducts{.productPanel = ProductPanel, .columnSums = ColumnSums};
constexpr BlockProductKernels kAvx2BlockProducts{.productPanel = ProductPanelAvx2, .columnSums = ColumnSumsAvx2};

// The AVX2 table may be returned only when the CPU reports the feature, since running those
// instructions without it would fault.
const BlockProductKernels& BlockProductKernelsForCpu() {
    return (CpuFeatures() & kCpuAvx2) ? kAvx2BlockProducts : kBaselineBlockProducts;
}

// C[r][b0 .. b0 + width_r) -= sum over k of A[k][r] B[k][b0 .. b0 + width_r), width_r = W, or
// min(r - b0 + 1, W) on the rows r >= b0 when lower. W is at most 96.
void SubAtBPiece(const BlockProductKernels& kernels, const DMatView& C, const DMatView& A, const DMatView& B,
                 int64_t b0, int64_t W, bool lower) {
    // Rows above b0 lie wholly above the diagonal for this column piece, so the lower form skips
    // them. The min keeps the start within C.
    const int64_t first = lower ? std::min(b0, C.rows) : 0;
    for (int64_t r0 = first; r0 < C.rows; r0 += kPanelRows) {
        const int64_t rn = std::min(kPanelRows, C.rows - r0);
        // A.data + r0 with row step 1 turns column r0 + r of A into the panel's row r. In the
        // lower form the last argument is the element count of the panel's first row: b0 = 96 and
        // r0 = 96 give 1, so the rows grow 1, 2, 3 and so on, while r0 = 192 gives 97, which the
        // 96-wide piece caps to full rows.
        kernels.productPanel(Row(C, r0) + b0, C.stride, A.data + r0, 1, A.stride, B.data + b0, B.stride, A.rows, rn, W,
                             true, lower ? r0 - b0 + 1 : INT64_MAX);
    }
}

void SubAtB(const DMatView& C, const DMatView& A, const DMatView& B, bool lower) {
    if (Empty(C)) return;
    const BlockProductKernels& kernels = BlockProductKernelsForCpu();
    // One pass up to 96 columns, else tiles of 96 with a shorter last one.
    for (int64_t t = 0, tiles = DMatView::PieceCount(C.cols, kAtBTile); t < tiles; ++t) {
        const int64_t b0 = t * kAtBTile;
        SubAtBPiece(kernels, C, A, B, b0, std::min(kAtBTile, C.cols - b0), lower);
    }
}

}  // namespace

DMatView DMatrix::AsView() const { return DMatView::OfMatrix(*this); }

void DMatrix::CopyFromView(const DMatView& S) {
    if (rows <= 0 || cols <= 0) return;
    // memmove allows a source row to overlap its own destination row. Rows are copied in ascending
    // order, so a source row already overwritten by an earlier copy would be read changed.
    for (int64_t i = 0; i < rows; ++i) std::memmove(data + i * cols, Row(S, i), sizeof(double) * size_t(cols));
}

void DMatView::CopyFrom(const DMatView& C, const DMatView& S) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i) std::memmove(Row(C, i), Row(S, i), sizeof(double) * size_t(C.cols));
}

void DMatView::Zero(const DMatView& C) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i) DVecZero(Row(C, i), C.cols);
}

void DMatView::SetIdentity(const DMatView& C) {
    if (Empty(C)) return;
    for (int64_t i = 0, n = std::min(C.rows, C.cols); i < n; ++i) {
        DVecZero(Row(C, i), C.cols);
        Row(C, i)[i] = 1.0;
    }
}

// S must be at least C.cols x C.rows and must not share storage with C, because elements are
// written while others are still to be read.
void DMatView::SetTransposeOf(const DMatView& C, const DMatView& S) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i)
        for (int64_t j = 0; j < C.cols; ++j) Row(C, i)[j] = Row(S, j)[i];
}

void DMatView::AddIn(const DMatView& C, const DMatView& A) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i) DVecAdd(Row(C, i), Row(A, i), C.cols);
}

void DMatView::SubIn(const DMatView& C, const DMatView& A) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i) DVecSub(Row(C, i), Row(A, i), C.cols);
}

void DMatView::SetSum(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i) {
        double* c = Row(C, i);
        const double *a = Row(A, i), *b = Row(B, i);
        for (int64_t j = 0; j < C.cols; ++j) c[j] = a[j] + b[j];
    }
}

void DMatView::SetDiff(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i) {
        double* c = Row(C, i);
        const double *a = Row(A, i), *b = Row(B, i);
        for (int64_t j = 0; j < C.cols; ++j) c[j] = a[j] - b[j];
    }
}

void DMatView::SetNeg(const DMatView& C, const DMatView& A) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i) {
        double* c = Row(C, i);
        const double* a = Row(A, i);
        for (int64_t j = 0; j < C.cols; ++j) c[j] = -a[j];
    }
}

void DMatView::AddScaled(const DMatView& C, const DMatView& A, double s) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i) DVecAxpy(Row(C, i), s, Row(A, i), C.cols);
}

// c + (-s) a is c - s a to the bit: negating the rounded product is exact.
void DMatView::SubScaled(const DMatView& C, const DMatView& A, double s) { AddScaled(C, A, -s); }

// v is a column with one factor per row of C, stepped by its own stride, so it can be a column of
// a wider matrix.
void DMatView::ScaleRows(const DMatView& C, const DMatView& v) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i) DVecScale(Row(C, i), v.data[i * v.stride], C.cols);
}

void DMatView::Scale(const DMatView& C, double s) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i) DVecScale(Row(C, i), s, C.cols);
}

// Only the first two rows are touched: row 0 is multiplied by a and, when present, row 1 by b.
void DMatView::ScaleRows2(const DMatView& C, double a, double b) {
    if (Empty(C)) return;
    DVecScale(Row(C, 0), a, C.cols);
    if (C.rows > 1) DVecScale(Row(C, 1), b, C.cols);
}

// Replaces the first two rows of C by M times them, for any 2x2 M. The four coefficients are read
// up front and each column's pair is saved before writing, since both new values need both old
// ones.
void DMatView::Rotate2(const DMatView& C, const DMatView& M) {
    if (C.rows < 2 || C.cols <= 0) return;
    const double m00 = M.At(0, 0), m01 = M.At(0, 1), m10 = M.At(1, 0), m11 = M.At(1, 1);
    double* r0 = Row(C, 0);
    double* r1 = Row(C, 1);
    for (int64_t j = 0; j < C.cols; ++j) {
        const double x = r0[j], y = r1[j];
        r0[j] = m00 * x + m01 * y;
        r1[j] = m10 * x + m11 * y;
    }
}

// Completes a symmetric matrix after a lower-only update such as SubProductAtBLower or
// SubProductABtLower. Reads come from below the diagonal and writes go above it, so the order does
// not matter. The c < C.rows bound keeps the source row inside C; columns beyond that are left
// alone.
void DMatView::MirrorLower(const DMatView& C) {
    if (Empty(C)) return;
    for (int64_t r = 0; r < C.rows; ++r)
        for (int64_t c = r + 1; c < C.cols && c < C.rows; ++c) Row(C, r)[c] = Row(C, c)[r];
}

// Each element is a row-by-column sum of A.cols terms, zero when A has no columns. C must not
// overlap A or B, since finished elements are stored while the operands are still being read.
void DMatView::SetProduct(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i)
        for (int64_t j = 0; j < C.cols; ++j) {
            double s = 0.0;
            for (int64_t k = 0; k < A.cols; ++k) s += Row(A, i)[k] * Row(B, k)[j];
            Row(C, i)[j] = s;
        }
}

// The whole sum is formed before the single subtraction, so C's old value takes part in only one
// rounding.
void DMatView::SubProduct(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i)
        for (int64_t j = 0; j < C.cols; ++j) {
            double s = 0.0;
            for (int64_t k = 0; k < A.cols; ++k) s += Row(A, i)[k] * Row(B, k)[j];
            Row(C, i)[j] -= s;
        }
}

void DMatView::AddProduct(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i)
        for (int64_t j = 0; j < C.cols; ++j) {
            double s = 0.0;
            for (int64_t k = 0; k < A.cols; ++k) s += Row(A, i)[k] * Row(B, k)[j];
            Row(C, i)[j] += s;
        }
}

// Same product as SetProduct, cut into kChunk-wide column pieces and 96-row panels. The width
// comes from B.cols and the inner length from B.rows, so C needs at least B.cols columns and A at
// least B.rows. C must not overlap the operands.
void DMatView::SetProductChunked(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (C.rows <= 0 || B.cols <= 0) return;
    const BlockProductKernels& kernels = BlockProductKernelsForCpu();
    for (int64_t piece = 0, pieces = PieceCount(B.cols, kChunk); piece < pieces; ++piece) {
        const int64_t c0 = piece * kChunk;
        const int64_t w = std::min(kChunk, B.cols - c0);
        for (int64_t r0 = 0; r0 < C.rows; r0 += kPanelRows)
            kernels.productPanel(Row(C, r0) + c0, C.stride, Row(A, r0), A.stride, 1, B.data + c0, B.stride, B.rows,
                                 std::min(kPanelRows, C.rows - r0), w, false, INT64_MAX);
    }
}

void DMatView::SetProductAtB(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    // The products below only accumulate, so C has to start from zero; with no rows in A it stays
    // zero.
    for (int64_t j = 0; j < C.rows; ++j) DVecZero(Row(C, j), C.cols);
    // Row i of A and row i of B contribute one rank-one update, which keeps every access along
    // rows instead of stepping down A's columns.
    for (int64_t i = 0; i < A.rows; ++i)
        for (int64_t j = 0; j < C.rows; ++j) DVecAxpy(Row(C, j), Row(A, i)[j], Row(B, i), C.cols);
}

void DMatView::AddProductAtB(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    // The two-row case adds both terms together before touching C, so its last bits can differ
    // from those of the general loop, which adds them one after the other.
    if (A.rows == 2) {
        AddProductAtB2(C, A, B);
        return;
    }
    for (int64_t i = 0; i < A.rows; ++i)
        for (int64_t j = 0; j < C.rows; ++j) DVecAxpy(Row(C, j), Row(A, i)[j], Row(B, i), C.cols);
}

// Reads rows 0 and 1 of A and B unconditionally, so both must have at least two rows; further rows
// are ignored.
void DMatView::AddProductAtB2(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    const double* a0 = Row(A, 0);
    const double* a1 = Row(A, 1);
    const double* b0 = Row(B, 0);
    const double* b1 = Row(B, 1);
    for (int64_t i = 0; i < C.rows; ++i) {
        double* c = Row(C, i);
        for (int64_t j = 0; j < C.cols; ++j) c[j] += a0[i] * b0[j] + a1[i] * b1[j];
    }
}

// b is read as 2 x 1 and only column 0 of C is updated, whatever C's width.
void DMatView::AddProductAtB2x1(const DMatView& C, const DMatView& A, const DMatView& b) {
    if (Empty(C)) return;
    const double b0 = b.At(0, 0), b1 = b.At(1, 0);
    for (int64_t i = 0; i < C.rows; ++i) Row(C, i)[0] += A.At(0, i) * b0 + A.At(1, i) * b1;
}

// The column count is fixed at 3: B and C need at least three columns, and further columns of C
// are not changed.
void DMatView::AddProductAtB2x3(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i)
        for (int64_t j = 0; j < 3; ++j) Row(C, i)[j] += A.At(0, i) * B.At(0, j) + A.At(1, i) * B.At(1, j);
}

void DMatView::SubProductAtB(const DMatView& C, const DMatView& A, const DMatView& B) { SubAtB(C, A, B, false); }

void DMatView::SubProductAtBLower(const DMatView& C, const DMatView& A, const DMatView& B) { SubAtB(C, A, B, true); }

// Computes c -= transpose(A) b. The length is A.cols, not c.rows, so c must hold that many
// elements; b needs A.rows of them. Each piece is summed in t and then subtracted, contiguously
// when c has stride 1 and element by element when c is a column of a wider matrix.
void DMatView::SubProductAtBVec(const DMatView& c, const DMatView& A, const DMatView& b) {
    if (c.rows <= 0 || A.rows <= 0 || A.cols <= 0) return;
    const auto columnSums = BlockProductKernelsForCpu().columnSums;
    double t[kChunk];
    for (int64_t piece = 0, pieces = PieceCount(A.cols, kChunk); piece < pieces; ++piece) {
        const int64_t c0 = piece * kChunk;
        const int64_t w = std::min(kChunk, A.cols - c0);
        columnSums(t, A.data + c0, A.stride, b.data, b.stride, A.rows, w);
        if (c.stride == 1) {
            DVecSub(c.data + c0, t, w);
        } else {
            for (int64_t j = 0; j < w; ++j) c.data[(c0 + j) * c.stride] -= t[j];
        }
    }
}

// Splits an n x n lower triangle into tiles. For n = 200 the sizes are 96, 96 and 8, and the pairs
// are (0,0), (1,0), (1,1), (2,0), (2,1), (2,2): t(t + 1) / 2 = 6. An n below 1 or beyond 32 bits
// gives an empty plan, on which Run does nothing.
DMatView::TilePlan DMatView::TilePairs(int64_t n) {
    TilePlan plan;
    if (n <= 0 || n > INT32_MAX) return plan;
    const int64_t t = PieceCount(n, kAtBTile);
    plan.sizes.assign(size_t(t), kAtBTile);
    // The last tile takes what the full ones leave: 200 - 96 * 2 = 8.
    plan.sizes.back() = n - kAtBTile * (t - 1);
    plan.pairs.reserve(size_t(t * (t + 1) / 2));
    for (int32_t j = 0; j < t; ++j)
        for (int32_t k = 0; k <= j; ++k) plan.pairs.emplace_back(j, k);
    return plan;
}

// Processes pairs [first, end), clamped to the list. Each pair writes only its own block of C, so
// disjoint ranges update disjoint parts of C, and all ranges together must cover each pair exactly
// once.
void DMatView::TilePlan::Run(const DMatView& C, const DMatView& A, const DMatView& B, int64_t first,
                             int64_t end) const {
    first = std::max<int64_t>(first, 0);
    end = std::min<int64_t>(end, int64_t(pairs.size()));
    for (int64_t p = first; p < end; ++p) {
        const auto [j, k] = pairs[size_t(p)];
        const int64_t rj = j * kAtBTile, ck = k * kAtBTile;
        // Block (j, k) of C depends only on column tile j of A and column tile k of B. For n =
        // 200, pair (2, 1) updates the 8 x 96 block at row 192, column 96, from A's columns 192 to
        // 199 and B's columns 96 to 191.
        const DMatView Cjk = SubView(C, rj, ck, sizes[j], sizes[k]);
        const DMatView Aj = SubView(A, 0, rj, A.rows, sizes[j]);
        const DMatView Bk = SubView(B, 0, ck, B.rows, sizes[k]);
        // A tile on the diagonal is itself split by it, so only its lower part is updated; tiles
        // with k < j lie entirely below and are done in full.
        if (j == k) {
            SubProductAtBLower(Cjk, Aj, Bk);
        } else {
            SubProductAtB(Cjk, Aj, Bk);
        }
    }
}

// Treats C as square with C.rows columns and updates its lower triangle, diagonal included; the
// elements above keep their values.
void DMatView::SubProductAtBTiled(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    const TilePlan plan = TilePairs(C.rows);
    plan.Run(C, A, B, 0, int64_t(plan.pairs.size()));
}

// Computes C = A U for an upper triangular U with n = A.cols, never reading U below its diagonal.
// C needs n columns and must not overlap A: row i of C is written in full before a[1] and later
// elements are read.
void DMatView::SetProductUpper(const DMatView& C, const DMatView& A, const DMatView& U) {
    if (Empty(C) || A.cols <= 0) return;
    const int64_t n = A.cols;
    for (int64_t i = 0; i < C.rows; ++i) {
        double* c = Row(C, i);
        const double* a = Row(A, i);
        // Row 0 of U is full length, so this first step sets all n elements and no zeroing is
        // needed. Later rows start at their diagonal: for n = 3, c[2] ends as a[0] U[0][2] + a[1]
        // U[1][2] + a[2] U[2][2].
        DVecScaleCopy(c, a[0], Row(U, 0), n);
        for (int64_t j = 1; j < n; ++j) DVecAxpy(c + j, a[j], Row(U, j) + j, n - j);
    }
}

// With B transposed, each element is a dot product of two stored rows of length A.cols, so no
// column is ever stepped through.
void DMatView::SubProductABt(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i)
        for (int64_t j = 0; j < C.cols; ++j) Row(C, i)[j] -= DVecDot(Row(A, i), Row(B, j), A.cols);
}

// Row i stops at column i, so what lies above the diagonal is kept; MirrorLower can fill it
// afterwards when C is symmetric.
void DMatView::SubProductABtLower(const DMatView& C, const DMatView& A, const DMatView& B) {
    if (Empty(C)) return;
    for (int64_t i = 0; i < C.rows; ++i)
        for (int64_t j = 0; j <= i && j < C.cols; ++j) Row(C, i)[j] -= DVecDot(Row(A, i), Row(B, j), A.cols);
}

// Writes the transpose of L's inverse into the upper triangle of U, leaving the part below
// untouched. For L = [2, 0; 1, 4], step i = 1 sets U[1][1] = 0.25 and U[0][1] = -0.25; step i = 0
// sets U[0][0] = 0.5 and scales U[0][1] to -0.125. L's diagonal must be nonzero. U may share L's
// storage, since each diagonal element is read before it is replaced and the elements below are
// only read.
void DMatView::SetLowerInverseT(const DMatView& U, const DMatView& L) {
    if (Empty(U)) return;
    const int64_t n = U.cols;
    // Going from the last row up means row i has received all its contributions from the rows
    // below before it is scaled and passed on.
    for (int64_t i = n - 1; i >= 0; --i) {
        const double b = 1.0 / Row(L, i)[i];
        double* ui = Row(U, i);
        ui[i] = b;
        DVecScale(ui + i + 1, b, n - i - 1);
        for (int64_t k = 0; k < i; ++k) {
            const double d = Row(L, i)[k];
            double* uk = Row(U, k);
            // Column i of row k is first reached here, so it is assigned rather than added to; U's
            // old contents above the diagonal never enter the result.
            uk[i] = -d * b;
            DVecAxpy(uk + i + 1, -d, ui + i + 1, n - i - 1);
        }
    }
}

void DMatView::SetInverse3(const DMatView& C, const DMatView& M) {
    // Read everything first: the destination may be the source.
    const double m00 = M.At(0, 0), m01 = M.At(0, 1), m02 = M.At(0, 2);
    const double m10 = M.At(1, 0), m11 = M.At(1, 1), m12 = M.At(1, 2);
    const double m20 = M.At(2, 0), m21 = M.At(2, 1), m22 = M.At(2, 2);
    const double det = m20 * (m01 * m12 - m02 * m11) + m21 * (m02 * m10 - m00 * m12) + m22 * (m00 * m11 - m01 * m10);
    // Only an exact zero counts as singular. A tiny determinant still gives large values, and a
    // NaN one passes this test and spreads to the result.
    if (det == 0.0) {
        for (int64_t i = 0; i < 3; ++i) DVecZero(Row(C, i), 3);
        return;
    }
    const double f = 1.0 / det;
    double* c0 = Row(C, 0);
    double* c1 = Row(C, 1);
    double* c2 = Row(C, 2);
    // The inverse is the transposed cofactor matrix divided by the determinant. For diag(2, 4, 5)
    // the determinant is 40, and this element is 4 * 5 / 40 = 0.5.
    c0[0] = (m11 * m22 - m12 * m21) * f;
    c0[1] = (m02 * m21 - m01 * m22) * f;
    c0[2] = (m01 * m12 - m02 * m11) * f;
    c1[0] = (m12 * m20 - m10 * m22) * f;
    c1[1] = (m00 * m22 - m02 * m20) * f;
    c1[2] = (m02 * m10 - m00 * m12) * f;
    c2[0] = (m10 * m21 - m11 * m20) * f;
    c2[1] = (m01 * m20 - m00 * m21) * f;
    c2[2] = (m00 * m11 - m01 * m10) * f;
}

double DMatView::ColumnMaxAbs(const DMatView& c, int64_t* index) {
    double best = 0.0;
    int64_t at = -1;
    for (int64_t i = 0; i < c.rows; ++i) {
        const double v = std::fabs(c.data[i * c.stride]);
        // The first element that is not NaN is taken even when it is 0, so an all-zero column
        // still reports index 0. After that only a strictly larger value wins: ties keep the
        // earlier index and NaN is passed over. (NaN, -3, 2, 3) gives 3 at index 1; an empty or
        // all-NaN column gives 0 at index -1.
        if (at < 0 ? !std::isnan(v) : v > best) {
            best = v;
            at = i;
        }
    }
    if (index) *index = at;
    return best;
}

// The length is a.rows, so b must have at least as many; each column is stepped by its own stride.
double DMatView::ColumnDot(const DMatView& a, const DMatView& b) {
    double s = 0.0;
    for (int64_t i = 0; i < a.rows; ++i) s += a.data[i * a.stride] * b.data[i * b.stride];
    return s;
}

// The squares are summed without scaling, so an element around 1e155 already makes the result
// infinite.
double DMatView::ColumnNorm(const DMatView& a) { return std::sqrt(ColumnDot(a, a)); }

double DMatView::NonZeroShare(const DMatView& A) {
    if (Empty(A)) return 0.0;
    int64_t nonZero = 0;
    for (int64_t i = 0; i < A.rows; ++i) {
        const double* a = Row(A, i);
        // A negative zero compares equal to 0.0 and is not counted, while NaN is. A 2 x 2 view
        // with one zero gives 3 / 4 = 0.75.
        for (int64_t j = 0; j < A.cols; ++j) nonZero += a[j] != 0.0;
    }
    return double(nonZero) / double(A.rows * A.cols);
}
