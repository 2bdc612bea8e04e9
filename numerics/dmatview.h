#pragma once
// A non-owning rectangle of doubles inside a matrix, another view or raw storage:
// element (i, j) is data[i * stride + j]. Valid as long as what it looks into is neither
// resized nor freed.

#include <cstdint>
#include <utility>
#include <vector>

#include "numerics/dmatrix.h"

struct DMatView {
    double* data = nullptr;
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t stride = 0;

    double& At(int64_t i, int64_t j) const { return data[i * stride + j]; }
    // The counts for 32-bit callers; views of the solver's matrices stay within 32 bits.
    int32_t Rows32() const { return int32_t(rows); }
    int32_t Cols32() const { return int32_t(cols); }

    static DMatView Init(double* data, int64_t rows, int64_t cols, int64_t stride) {
        return DMatView{data, rows, cols, stride};
    }
    static DMatView OfMatrix(const DMatrix& m) { return DMatView{m.data, m.rows, m.cols, m.cols}; }
    // The n x m rectangle of a matrix starting at (r, c).
    static DMatView InitBlock(const DMatrix& m, int64_t r, int64_t c, int64_t n, int64_t cols) {
        return DMatView{m.data + r * m.cols + c, n, cols, m.cols};
    }
    static DMatView SubView(const DMatView& v, int64_t r, int64_t c, int64_t n, int64_t cols) {
        return DMatView{v.data + r * v.stride + c, n, cols, v.stride};
    }
    static DMatView Copy(const DMatView& v) { return v; }
    // Rows 0 and 1, columns c .. c + 2.
    static DMatView Block2x3(const DMatView& v, int64_t c) { return SubView(v, 0, c, 2, 3); }
    // Element (i, j) of the view is the matrix's element (i - r, j - c); only elements that
    // fall inside the matrix may be touched.
    static DMatView InitShifted(const DMatrix& m, int64_t r, int64_t c, int64_t n, int64_t cols) {
        return DMatView{m.data - (r * m.cols + c), n, cols, m.cols};
    }

    // ---- kernels. The first view is written; its rows and cols set the extent of the work
    // unless said otherwise, and the inputs must be at least that large. The inner length k
    // runs over the columns of A in the A B forms and over the rows of A in the At B forms.
    // Every kernel returns at once when an extent it loops over is not positive. Row
    // segments go through the array kernels; the large products pick their AVX2 twins from
    // the processor feature word, which give the same bits.

    // C = S, row by row; C = 0; C = identity on its first min(rows, cols) rows.
    static void CopyFrom(const DMatView& C, const DMatView& S);
    static void Zero(const DMatView& C);
    static void SetIdentity(const DMatView& C);
    // C[i][j] = S[j][i].
    static void SetTransposeOf(const DMatView& C, const DMatView& S);
    static void AddIn(const DMatView& C, const DMatView& A);
    static void SubIn(const DMatView& C, const DMatView& A);
    // C = A + B, C = A - B, C = -A (sign bits flipped: +0 becomes -0); C may be an operand.
    static void SetSum(const DMatView& C, const DMatView& A, const DMatView& B);
    static void SetDiff(const DMatView& C, const DMatView& A, const DMatView& B);
    static void SetNeg(const DMatView& C, const DMatView& A);
    // C += s A and C -= s A, each product rounded before it is added.
    static void AddScaled(const DMatView& C, const DMatView& A, double s);
    static void SubScaled(const DMatView& C, const DMatView& A, double s);
    static void Scale(const DMatView& C, double s);
    // Row i of C times v[i][0], for a column view v of any stride.
    static void ScaleRows(const DMatView& C, const DMatView& v);
    // Row 0 of C times a, row 1 times b.
    static void ScaleRows2(const DMatView& C, double a, double b);
    // (row 0, row 1) of a 2-row C := M (2 x 2) times (row 0, row 1), column by column.
    static void Rotate2(const DMatView& C, const DMatView& M);
    // The strictly upper triangle becomes the transpose of the lower one.
    static void MirrorLower(const DMatView& C);
    // C = A B and C -= A B, each element a dot product over k.
    static void SetProduct(const DMatView& C, const DMatView& A, const DMatView& B);
    static void SubProduct(const DMatView& C, const DMatView& A, const DMatView& B);
    static void AddProduct(const DMatView& C, const DMatView& A, const DMatView& B);
    // C = A B row by row in chunks of 128 columns accumulated in place; C is C.rows x B.cols
    // and k runs over B.rows.
    static void SetProductChunked(const DMatView& C, const DMatView& A, const DMatView& B);
    // C = At B and C += At B as row updates: row j of C += A[i][j] times row i of B, over i.
    static void SetProductAtB(const DMatView& C, const DMatView& A, const DMatView& B);
    static void AddProductAtB(const DMatView& C, const DMatView& A, const DMatView& B);
    // For 2-row A and B: C[i][j] += A[0][i] B[0][j] + A[1][i] B[1][j]; the 2 x 1 and 2 x 3 forms.
    static void AddProductAtB2(const DMatView& C, const DMatView& A, const DMatView& B);
    static void AddProductAtB2x1(const DMatView& C, const DMatView& A, const DMatView& b);
    static void AddProductAtB2x3(const DMatView& C, const DMatView& A, const DMatView& B);
    // C -= At B: per row r of C a row t = sum over k of A[k][r] times row k of B, then
    // C[r] -= t; at most 96 columns in one pass, else tiles of 96.
    static void SubProductAtB(const DMatView& C, const DMatView& A, const DMatView& B);
    // The same on the lower triangle (c <= r) of a square C only.
    static void SubProductAtBLower(const DMatView& C, const DMatView& A, const DMatView& B);
    // c -= At b for column views c (any stride, c.rows = A.cols) and b, in chunks of 128.
    static void SubProductAtBVec(const DMatView& c, const DMatView& A, const DMatView& b);
    // Lower triangle of a square C -= At B, as the pairs of 96-wide tiles listed by TilePairs.
    static void SubProductAtBTiled(const DMatView& C, const DMatView& A, const DMatView& B);
    // C = A triu(U): only the upper triangle of U (n = A.cols) is read.
    static void SetProductUpper(const DMatView& C, const DMatView& A, const DMatView& U);
    // C[i][j] -= row i of A . row j of B over A.cols; the Lower form for j <= i only.
    static void SubProductABt(const DMatView& C, const DMatView& A, const DMatView& B);
    static void SubProductABtLower(const DMatView& C, const DMatView& A, const DMatView& B);
    // The upper triangle of U (n = U.cols) = transpose of the inverse of the lower-triangular
    // L; pivots must be non-zero. The strictly lower triangle of U is not written.
    static void SetLowerInverseT(const DMatView& U, const DMatView& L);
    // C (3 x 3) = the inverse of M (3 x 3) by its adjugate; all zeros when the determinant is
    // exactly 0. M is read whole first, so C may be M.
    static void SetInverse3(const DMatView& C, const DMatView& M);

    // ---- reductions over column 0 of a column view (any stride), its rows long
    // The largest absolute value and, when index is given, its row (the first of equals; NaN
    // never wins); 0 and row -1 when no value qualifies (an empty or all-NaN column).
    static double ColumnMaxAbs(const DMatView& c, int64_t* index);
    // Sum of a[i][0] b[i][0] in row order, and the square root of a's own.
    static double ColumnDot(const DMatView& a, const DMatView& b);
    static double ColumnNorm(const DMatView& a);
    // The share of elements that are not 0 (NaN counts as not 0); 0 for an empty view.
    static double NonZeroShare(const DMatView& A);

    // ---- the blocking the products use
    // How many pieces n columns are cut into: width columns each, the last one shorter.
    static int64_t PieceCount(int64_t n, int64_t width) { return n <= 0 ? 0 : (n + width - 1) / width; }
    // Tiles of the tiled product over an n x n C and its tile pairs (j, k), k <= j, in order
    // j = 0 .. t-1, k = 0 .. j. Empty for n < 1 or n beyond 32 bits.
    struct TilePlan {
        std::vector<int64_t> sizes;
        std::vector<std::pair<int32_t, int32_t>> pairs;

        // Pairs first .. end - 1 of the tiled product (clipped to the list), so that workers
        // can share one list: the pairs touch disjoint blocks of C.
        void Run(const DMatView& C, const DMatView& A, const DMatView& B, int64_t first, int64_t end) const;
    };
    static TilePlan TilePairs(int64_t n);
};

// Column widths of the products' blocking.
inline constexpr int64_t kAtBTile = 96;
inline constexpr int64_t kChunk = 128;
