#pragma once
// The dense row-major matrix of doubles: element (i, j) is data[i * cols + j]. No operation
// checks shapes or indices: each loops over the dimensions its comment names, so callers size
// the destination first. An ordinary matrix owns a C-heap block; fixed-size, aligned and arena
// matrices keep the same header over storage they do not free through DMatrix::Free.

#include "base/dynarray.h"
#include "base/vec3.h"
#include "base/xform34.h"

#include <atomic>
#include <cstdint>

struct DMatArena;
struct DMatView;

struct DMatrix {
    double* data = nullptr;
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t count = 0;

    DMatrix() = default;
    ~DMatrix() { Free(); }
    // Copies would share the block; matrices are passed by reference.
    DMatrix(const DMatrix&) = delete;
    DMatrix& operator=(const DMatrix&) = delete;

    // ---- construction and sizing (none frees an old block unless it says so)
    void InitEmpty() {
        data = nullptr;
        rows = cols = count = 0;
    }
    // On empty records only; contents undefined.
    void Alloc(int r, int c);
    void InitCopy(const DMatrix& src);
    void InitVec3(const Vec3& v);
    // 3 x 4 column-vector form [transpose of R, T].
    void InitXform34(const Xform34& x);
    // Reallocates to the new count, keeping values up to the smaller size.
    double* Resize(int r, int c);
    // Reallocates only when the block is missing or too small for the new count; throws
    // std::bad_alloc, the matrix unchanged, when the block is refused.
    void Reshape(int r, int c);
    // Mallocs only when data is null; a present block is kept whatever its size.
    void AllocIfEmpty(int r, int c);
    // rows and cols only: the same values read under another shape of equal count.
    void SetShape(int r, int c) {
        rows = r;
        cols = c;
    }
    // Frees the current block and takes block (malloc'd) as data; sizes unchanged.
    void Adopt(double* block);
    // Frees data when set, and forgets it so a later Free or the destructor does nothing.
    void Free();
    int64_t Rows() const { return rows; }
    int64_t Cols() const { return cols; }
    // Takes r * c doubles from the arena. The arena owns them: clear data before this
    // header is destroyed.
    void InitFromArena(int r, int c, DMatArena& arena);

    double* ElemPtr(int row, int col) { return data + (int64_t(row) * cols + col); }
    const double* ElemPtr(int row, int col) const { return data + (int64_t(row) * cols + col); }
    double* ElemPtr(int i) { return data + i; }
    const double* ElemPtr(int i) const { return data + i; }

    // ---- copies and bridges to the 3-D types
    // this.count values from src (no resize).
    void CopyData(const DMatrix& src);
    void CopyData(const double* src);
    // data[0..8] = m, a 3x3 stored row by row (such as an Xform34's R), or its transpose.
    void SetFromMat3(const double* m);
    void SetFromMat3(const double (&m)[3][3]) { SetFromMat3(&m[0][0]); }
    void SetFromMat3T(const double* m);
    void SetFromMat3T(const double (&m)[3][3]) { SetFromMat3T(&m[0][0]); }
    // x.R = data[0..8] (or its transpose), x.T = 0.
    void ToXform34(Xform34& x) const;
    void ToXform34T(Xform34& x) const;
    void SetFromTranslation(const Xform34& x);
    void SetFromVec3(const Vec3& v);
    Vec2& ToVec2(Vec2& out) const;
    // Row i of an n x 3 matrix read as a Vec3.
    Vec3* Vec3At(int i) { return reinterpret_cast<Vec3*>(data + 3 * int64_t(i)); }
    const Vec3* Vec3At(int i) const { return reinterpret_cast<const Vec3*>(data + 3 * int64_t(i)); }
    Vec3 ColumnVec3(int j) const;
    // Column j of a 3x3.
    void SetColumn3(int j, const Vec3& v);

    // ---- blocks; (row, col) is the top-left element
    // this = the block of src at (row, col), this.rows x this.cols.
    void GetBlock(const DMatrix& src, int row, int col);
    // Block of this at (row, col) = src (+= src), src.rows x src.cols.
    void PutBlock(int row, int col, const DMatrix& src);
    void AddBlock(int row, int col, const DMatrix& src);
    // this[row][col + k] = v[k] for k < v.rows.
    void PutRowSegment(int row, int col, const DMatrix& v);
    // this[k] = src[row][col + k] for k < this.rows.
    void GetRowSegment(const DMatrix& src, int row, int col);
    // src is cols x rows.
    void SetTransposeOf(const DMatrix& src);

    // ---- element-wise over this.count
    void Zero();
    void ZeroFast();
    void ZeroStream();
    void SetSum(const DMatrix& a, const DMatrix& b);
    void SetDiff(const DMatrix& a, const DMatrix& b);
    void SetSumScaled(const DMatrix& a, const DMatrix& b, double s);
    void SetDiffScaled(const DMatrix& a, const DMatrix& b, double s);
    void AddIn(const DMatrix& b);
    void SubIn(const DMatrix& b);
    void AddInFast(const DMatrix& b);
    void AddInFast(const double* b);
    void SubInFast(const DMatrix& b);
    void Scale(double s);
    void SetScaled(const DMatrix& src, double s);
    void AddScaled(const DMatrix& src, double s);
    void SubScaled(const DMatrix& src, double s);
    // Sign bits flipped: +0 becomes -0.
    void SetNeg(const DMatrix& src);

    // ---- products; this must not alias an operand
    // this.rows x this.cols results, inner length A.cols, B stepped with stride this.cols.
    void SetProduct(const DMatrix& A, const DMatrix& B);
    void AddProduct(const DMatrix& A, const DMatrix& B);
    void SubProduct(const DMatrix& A, const DMatrix& B);
    // A transpose(B); inner length A.cols.
    void SetProductABt(const DMatrix& A, const DMatrix& B);
    // transpose(A) B; inner length A.rows, A stride this.rows, B stride this.cols.
    void SetProductAtB(const DMatrix& A, const DMatrix& B);
    void AddProductAtB(const DMatrix& A, const DMatrix& B);
    // this[i][j] += A[0][i] B[0][j] + A[1][i] B[1][j].
    void AddProductAtB2(const DMatrix& A, const DMatrix& B);
    // this -= transpose(A) B as one rank-one update per row of A and B.
    void SubProductAtB(const DMatrix& A, const DMatrix& B);
    // this[i][j] = a[i] b[j]: the outer product a transpose(b) of two vectors, this.rows x this.cols.
    void SetOuter(const DMatrix& a, const DMatrix& b);
    // this[i][j] = v[i] P[i][j]; this[i][j] = P[i][j] v[j].
    void SetRowsScaled(const DMatrix& P, const DMatrix& v);
    void SetColsScaled(const DMatrix& P, const DMatrix& v);

    // ---- the diagonal: elements (k, k) for k < min(rows, cols)
    void SetIdentity() { SetDiagonal(1.0); }
    void SetDiagonal(double s);
    void SetDiagonalValues(double s);
    void AddToDiagonal(double s);
    void ScaleDiagonal(double s);
    double MaxAbsDiagonal() const;
    // 1 when every diagonal value is finite; else 0 and, when index is given, the first bad one.
    int DiagonalFinite(int* index) const;

    // ---- reductions
    // Over this.rows (column vectors).
    double Dot(const DMatrix& b) const;
    double Norm() const;
    double Dist(const DMatrix& b) const;
    double MaxAbs() const;
    int AllFinite() const;
    // Divides by the norm unless it is 0.
    void Normalize();

    // ---- rotations, skew matrices and closed-form inverses (row stride 3 unless said)
    // The cross-product matrix of v: [0, -z, y; z, 0, -x; -y, x, 0], and its transpose.
    void SetCross(const DMatrix& v);
    void SetCross(const Vec3& v);
    void SetCrossT(const DMatrix& v);
    void SetCrossT(const Vec3& v);
    // Rx(x) Ry(y) Rz(z) for column vectors from the angles (radians) in a; rows use this.cols.
    void SetRotationXYZ(const DMatrix& a);
    // this (3-vector) = the angles of the rotation M (row stride M.cols).
    void GetRotationXYZ(const DMatrix& M);
    // All zeros when the determinant is exactly 0.
    void SetInverse3(const DMatrix& M);
    void SetInverse2(const DMatrix& M);

    // ---- views (numerics/dmatview.h)
    // The whole matrix, stride cols.
    DMatView AsView() const;
    // For each of this matrix's rows, cols doubles from the same row of S.
    void CopyFromView(const DMatView& S);

    // ---- decompositions and solves on A = this (m x n), through the SVD of numerics/svd.h.
    // A threshold t >= 0 is absolute; t < 0 drops values up to |t| times the largest one.
    // Sizes below 1, or m * n or n * n beyond 32 bits, fail without allocating.
    // U (m x n, sized) = A, then its SVD with V (n x n) and w (n); the decomposition's status.
    int SVD(DMatrix& U, DMatrix& w, DMatrix& V) const;
    // On singular values (this.rows of them): each above t becomes its reciprocal, the rest 0;
    // the number set to 0.
    int InvertSingular(double t);
    // n minus the values InvertSingular drops; 0 when the decomposition fails.
    int Rank(double t) const;
    // Least-squares x (n) of A x = b (m): the number of dropped values, or -1 with x = 0 when
    // the decomposition fails. wOut, when given, is resized to n x 1 and gets the values.
    int SolveSVD(DMatrix& x, const DMatrix& b, double t, DMatrix* wOut = nullptr) const;
    // The same through the column-major routine for square A, which reads A column by column
    // and so solves transpose(A) x = b (A x = b for symmetric A). Large systems stop when the
    // cancel flag is set; that too gives -1 and x = 0.
    int SolveSVDCol(DMatrix& x, const DMatrix& b, double t, DMatrix* wOut, const std::atomic<int>* cancel) const;
    // v (n x 1) = the right singular vector of the smallest (largest) singular value, which is
    // returned; -1.0 when the decomposition fails. When no value qualifies (all NaN, or all 0
    // for the largest) v is zeroed and the search's start (1e30, 0) returned.
    double NullVector(DMatrix& v) const;
    double MaxVector(DMatrix& v) const;
    // The constraints' name for MaxVector: the principal direction of a set of rows.
    double PrincipalVector(DMatrix& v) const { return MaxVector(v); }
    // this (n x n) = V diag(w') transpose(U) for square A; dropped count, -1 on failure
    // (this untouched).
    int SetPseudoInverse(const DMatrix& A, double t);
    // out (n x m, sized by the caller) = pseudo-inverse of this; dropped count or -1.
    int PseudoInverseTo(DMatrix& out, double t) const;
    // As SetPseudoInverse with the caller's work matrices, reshaped here; on failure this
    // becomes the identity and -1 is returned.
    int SetPseudoInverseWork(const DMatrix& A, DMatrix& U, DMatrix& V, DMatrix& w, DMatrix& w2, double t);
    // Cyclic Jacobi on this symmetric n x n matrix: eigenvalues (n x 1) and eigenvectors (the
    // columns of n x n), both sized here. 1 when the off-diagonal part vanished, 0 after 50
    // sweeps without that. The elements above the diagonal are destroyed.
    int JacobiEigen(DMatrix& values, DMatrix& vectors);
};

// Rows x cols values held directly behind the header. Never resize, reshape or adopt one.
template <int R, int C>
struct DMatFixed : DMatrix {
    double values[R * C];

    DMatFixed() {
        data = values;
        rows = R;
        cols = C;
        count = R * C;
    }
    DMatFixed(const DMatFixed& o) : DMatFixed() { CopyData(o); }
    DMatFixed& operator=(const DMatFixed& o) {
        CopyData(o);
        return *this;
    }
    ~DMatFixed() { data = nullptr; }

    // A 3 x 1 holding its own copy of v.
    static DMatFixed FromVec3(const Vec3& v) requires(R == 3 && C == 1) {
        DMatFixed m;
        m.SetFromVec3(v);
        return m;
    }
};

using DMat31 = DMatFixed<3, 1>;
using DMat33 = DMatFixed<3, 3>;
using DMatrixInline1x1 = DMatFixed<1, 1>;
using DMatrixInline2x1 = DMatFixed<2, 1>;
using DMatrixInline2x3 = DMatFixed<2, 3>;
using DMatrixInline1x3 = DMatFixed<1, 3>;

// data sits on the first 4096-byte boundary inside raw's block.
struct DMatrixAligned : DMatrix {
    void* raw = nullptr;

    DMatrixAligned() = default;
    ~DMatrixAligned() { Free(); }
    // Values are not meaningful after a change of count. Throws std::bad_alloc, the matrix
    // unchanged, when the block is refused.
    void Resize(int r, int c);
    void Free();
};

// Bump allocator of 64-byte-aligned runs of doubles for temporary matrices. Reset reuses
// every block; blocks live until the destructor.
struct DMatArena {
    PtrArray blocks;
    IntVec sizes;
    double* cursor = nullptr;
    int32_t remaining = 0;
    int32_t current = 0;
    int32_t blockCount = 0;

    DMatArena() = default;
    ~DMatArena();
    DMatArena(const DMatArena&) = delete;
    DMatArena& operator=(const DMatArena&) = delete;

    // n doubles rounded up to a multiple of 8, on a 64-byte boundary.
    double* Alloc(int n);
    void Reset();
    void AlignCursor();
};

struct Bounds3 {
    double minX = 0.0, minY = 0.0, minZ = 0.0, maxX = 0.0, maxY = 0.0, maxZ = 0.0;

    // min at the largest float, max at its negative.
    void Init();
    void Extend(const Vec3& p);
};

struct IntTriple {
    int32_t a = 0, b = 0, c = 0;

    void Set(int x, int y, int z) {
        a = x;
        b = y;
        c = z;
    }
};

inline int IntLess(const int* p, const int* q) { return *p < *q ? 1 : 0; }

// False for both infinities and NaN (all 11 exponent bits set).
bool IsFiniteDouble(double x);
double Dist2(const Vec2& a, const Vec2& b);
// out = (a, -a b, -1).
Vec3& LineFromSlope(double a, double b, Vec3& out);

// The quadratic-surface fit over a 5 x 5 patch, filled once at start-up while its rows are 0.
extern DMatrix QuadFitMatrix;
