/*
 * Implements dense row-major matrices of doubles, with their storage, arithmetic, reductions and
 * small 3D helpers, plus an arena allocator and a bounding box. The arithmetic writes into the
 * receiver, which must already have its shape and storage; loop limits come from the shapes
 * without checks that the operands agree. A matrix's block comes from malloc, from a page-aligned
 * region inside a larger malloc block, or from the arena. Arena blocks belong to the arena, so a
 * matrix set up there must not be freed or resized through realloc.
 */
#include "numerics/dmatrix.h"

#include "numerics/dmatview.h"

#include "numerics/arraykernels.h"

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

DMatrix QuadFitMatrix;

namespace {

// It has to be malloc and not new, because Resize and Reshape pass the block to realloc and Free
// passes it to free.
inline double* MallocDoubles(int64_t n) { return static_cast<double*>(std::malloc(sizeof(double) * size_t(n))); }

// A 3 x 5 matrix has three diagonal elements, so the diagonal loops also work on shapes that are
// not square.
inline int64_t DiagLen(const DMatrix& m) { return std::min(m.rows, m.cols); }

}  // namespace

// Infinity and NaN are the values whose exponent bits are all ones. Testing the bits holds even
// under compiler options that assume NaN never occurs.
bool IsFiniteDouble(double x) { return (std::bit_cast<uint64_t>(x) & 0x7FF0000000000000ull) != 0x7FF0000000000000ull; }

double Dist2(const Vec2& a, const Vec2& b) {
    double dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The coefficients vanish against (x, 1, y) when y = a (x - b). For a = 2 and b = 3 they are (2,
// -6, -1), and x = 4, y = 2 gives 8 - 6 - 2 = 0.
Vec3& LineFromSlope(double a, double b, Vec3& out) { return out.Set(a, -a * b, -1.0); }

// ---- construction and sizing

void DMatrix::Alloc(int r, int c) {
    // A block already held is neither reused nor freed, so this is for a matrix that owns none.
    // The new values are uninitialised.
    rows = r;
    cols = c;
    count = rows * cols;
    data = MallocDoubles(count);
}

void DMatrix::InitCopy(const DMatrix& src) {
    rows = src.rows;
    cols = src.cols;
    count = src.count;
    data = MallocDoubles(count);
    // An empty source may have no block at all, so memcpy is kept away from its pointer.
    if (count > 0) std::memcpy(data, src.data, sizeof(double) * size_t(count));
}

void DMatrix::InitVec3(const Vec3& v) {
    Alloc(3, 1);
    SetFromVec3(v);
}

void DMatrix::InitXform34(const Xform34& x) {
    Alloc(3, 4);
    for (int r = 0; r < 3; ++r) {
        // R[c] holds column c of the rotation, so the indices swap on the way into the row-major 3
        // x 4 layout.
        for (int c = 0; c < 3; ++c) data[r * 4 + c] = x.R[c][r];
        data[r * 4 + 3] = x.T[r];
    }
}

// The vector and transform read back from a matrix: defined with the matrix, so the base
// library that declares them needs no matrix.

Vec3 Vec3::FromDMatrix(const DMatrix& m) { return {m.data[0], m.data[1], m.data[2]}; }
Xform34 Xform34::FromDMatrix(const DMatrix& m) {
    Xform34 x;
    for (int j = 0; j < 3; ++j) {
        // Undoes InitXform34, but steps by the matrix's own width, so a 4 x 4 matrix works as
        // well. Three rows and four columns are the least it can read.
        const double* row = m.data + j * m.cols;
        for (int i = 0; i < 3; ++i) x.R[i][j] = row[i];
        x.T[j] = row[3];
    }
    return x;
}

double* DMatrix::Resize(int r, int c) {
    rows = r;
    cols = c;
    count = rows * cols;
    // Values keep their linear position, not their row and column: a 2 x 2 holding 1 2 3 4 made 2
    // x 3 has 1 2 3 in its first row and 4 at the start of the second. The block may move, so
    // older pointers into it are no longer valid.
    data = static_cast<double*>(std::realloc(data, sizeof(double) * size_t(count)));
    return data;
}

void DMatrix::Reshape(int r, int c) {
    const int n = r * c;
    const size_t need = sizeof(double) * size_t(n);
    // The allocator's own record of the block's size serves as the capacity, so shrinking or
    // growing within it costs no call. This requires data to be the start of a malloc block.
    if (!data || malloc_usable_size(data) < need) {
        // A refused block leaves the matrix as it was.
        void* grown = std::realloc(data, need);
        // A request for zero bytes may return null without having failed. The shape is set only
        // after this point, so a throw leaves it unchanged.
        if (!grown && need > 0) throw std::bad_alloc();
        data = static_cast<double*>(grown);
    }
    rows = r;
    cols = c;
    count = n;
}

void DMatrix::AllocIfEmpty(int r, int c) {
    rows = r;
    cols = c;
    count = rows * cols;
    // A block already held is kept whatever its size, so the caller must know that it is large
    // enough for the new shape.
    if (!data) data = MallocDoubles(count);
}

void DMatrix::Adopt(double* block) {
    // Ownership passes to the matrix, so block must come from malloc and differ from the one held
    // now. The shape is not touched and has to match the new block already.
    if (data) std::free(data);
    data = block;
}

void DMatrix::Free() {
    if (data) std::free(data);
    // The null pointer makes a second call harmless and lets AllocIfEmpty allocate again. The
    // shape fields keep their old values.
    data = nullptr;
}

void DMatrix::InitFromArena(int r, int c, DMatArena& arena) {
    rows = r;
    cols = c;
    count = rows * cols;
    // The arena keeps ownership. The values are uninitialised, and the pointer is good only until
    // the arena is reset or destroyed.
    data = arena.Alloc(r * c);
}

// ---- copies and bridges

void DMatrix::CopyData(const DMatrix& src) { CopyData(src.data); }

void DMatrix::CopyData(const double* src) {
    // The receiver's count decides how much is read, so src must hold at least that many values.
    // Using memmove allows the two ranges to overlap.
    if (count > 0 && src != data) std::memmove(data, src, sizeof(double) * size_t(count));
}

void DMatrix::SetFromMat3(const double* m) {
    for (int k = 0; k < 9; ++k) data[k] = m[k];
}

void DMatrix::SetFromMat3T(const double* m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) data[i * 3 + j] = m[j * 3 + i];
}

void DMatrix::ToXform34(Xform34& x) const {
    // With R[c] as column c, as InitXform34 has it, this gives the transform the transpose of the
    // matrix; ToXform34T gives it the matrix itself. Both clear the translation.
    for (int k = 0; k < 9; ++k) x.R[k / 3][k % 3] = data[k];
    x.T[0] = x.T[1] = x.T[2] = 0.0;
}

void DMatrix::ToXform34T(Xform34& x) const {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) x.R[i][j] = data[j * 3 + i];
    x.T[0] = x.T[1] = x.T[2] = 0.0;
}

void DMatrix::SetFromTranslation(const Xform34& x) {
    data[0] = x.T[0];
    data[1] = x.T[1];
    data[2] = x.T[2];
}

void DMatrix::SetFromVec3(const Vec3& v) {
    data[0] = v.x;
    data[1] = v.y;
    data[2] = v.z;
}

Vec2& DMatrix::ToVec2(Vec2& out) const { return out.Set(data[0], data[1]); }

Vec3 DMatrix::ColumnVec3(int j) const { return {data[j], data[cols + j], data[2 * cols + j]}; }

void DMatrix::SetColumn3(int j, const Vec3& v) {
    // The stride is fixed at 3, so the receiver must have three columns, unlike ColumnVec3, which
    // steps by cols.
    data[j] = v.x;
    data[j + 3] = v.y;
    data[j + 6] = v.z;
}

// ---- blocks

void DMatrix::GetBlock(const DMatrix& src, int row, int col) {
    // The receiver's shape is the size of the block; row and col only place its corner in src.
    // PutBlock works the other way round and takes the size from src.
    const double* s = src.data + int64_t(row) * src.cols + col;
    if (cols == 1) {
        for (int64_t i = 0; i < rows; ++i) data[i] = s[i * src.cols];
        return;
    }
    // Rows are contiguous in both matrices, so each is one move, while the step between source
    // rows is the source's width.
    for (int64_t i = 0; i < rows; ++i) std::memmove(data + i * cols, s + i * src.cols, sizeof(double) * size_t(cols));
}

void DMatrix::PutBlock(int row, int col, const DMatrix& src) {
    double* d = data + int64_t(row) * cols + col;
    for (int64_t i = 0; i < src.rows; ++i)
        for (int64_t j = 0; j < src.cols; ++j) d[i * cols + j] = src.data[i * src.cols + j];
}

void DMatrix::AddBlock(int row, int col, const DMatrix& src) {
    // One value at a time, in order, so an overlapping source row reads what it should.
    double* d = data + int64_t(row) * cols + col;
    for (int64_t i = 0; i < src.rows; ++i)
        for (int64_t j = 0; j < src.cols; ++j) d[i * cols + j] += src.data[i * src.cols + j];
}

void DMatrix::PutRowSegment(int row, int col, const DMatrix& v) {
    double* d = data + int64_t(row) * cols + col;
    // v is a column whose v.rows values are laid along one row here. GetRowSegment does the
    // reverse, with the receiver's row count as the length.
    for (int64_t k = 0; k < v.rows; ++k) d[k] = v.data[k];
}

void DMatrix::GetRowSegment(const DMatrix& src, int row, int col) {
    const double* s = src.data + int64_t(row) * src.cols + col;
    for (int64_t k = 0; k < rows; ++k) data[k] = s[k];
}

void DMatrix::SetTransposeOf(const DMatrix& src) {
    // The receiver's rows serves as the source's width, so src must be cols x rows. It must not
    // share storage, because elements are overwritten before their mirror images are read.
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) data[i * cols + j] = src.data[j * rows + i];
}

// ---- element-wise

void DMatrix::Zero() {
    for (int64_t k = 0; k < count; ++k) data[k] = 0.0;
}

void DMatrix::ZeroFast() { DVecZero(data, count); }
// Gives the same zeros as ZeroFast but writes past the cache, so it pays when the block is large
// and not read back soon.
void DMatrix::ZeroStream() { DVecZeroStream(data, count); }

void DMatrix::SetSum(const DMatrix& a, const DMatrix& b) {
    // The element-wise loops run over the receiver's count in storage order. Each index is read
    // before it is written, so an operand may be the receiver itself.
    for (int64_t k = 0; k < count; ++k) data[k] = a.data[k] + b.data[k];
}

void DMatrix::SetDiff(const DMatrix& a, const DMatrix& b) {
    for (int64_t k = 0; k < count; ++k) data[k] = a.data[k] - b.data[k];
}

void DMatrix::SetSumScaled(const DMatrix& a, const DMatrix& b, double s) {
    for (int64_t k = 0; k < count; ++k) data[k] = (a.data[k] + b.data[k]) * s;
}

void DMatrix::SetDiffScaled(const DMatrix& a, const DMatrix& b, double s) {
    for (int64_t k = 0; k < count; ++k) data[k] = (a.data[k] - b.data[k]) * s;
}

void DMatrix::AddIn(const DMatrix& b) {
    for (int64_t k = 0; k < count; ++k) data[k] += b.data[k];
}

void DMatrix::SubIn(const DMatrix& b) {
    for (int64_t k = 0; k < count; ++k) data[k] -= b.data[k];
}

void DMatrix::AddInFast(const DMatrix& b) { AddInFast(b.data); }

void DMatrix::AddInFast(const double* b) { DVecAdd(data, b, count); }

void DMatrix::SubInFast(const DMatrix& b) { DVecSub(data, b.data, count); }

void DMatrix::Scale(double s) {
    for (int64_t k = 0; k < count; ++k) data[k] *= s;
}

void DMatrix::SetScaled(const DMatrix& src, double s) {
    for (int64_t k = 0; k < count; ++k) data[k] = s * src.data[k];
}

void DMatrix::AddScaled(const DMatrix& src, double s) {
    for (int64_t k = 0; k < count; ++k) data[k] += s * src.data[k];
}

void DMatrix::SubScaled(const DMatrix& src, double s) {
    for (int64_t k = 0; k < count; ++k) data[k] -= s * src.data[k];
}

void DMatrix::SetNeg(const DMatrix& src) {
    for (int64_t k = 0; k < count; ++k) data[k] = -src.data[k];
}

// ---- products

namespace {

// Element (i, j) of A B with inner length n, B stepped with stride ldb.
inline double RowTimesCol(const double* a, const double* b, int64_t n, int64_t ldb) {
    // A stride equal to B's width walks down a column; a stride of 1 walks along a row, which is
    // how SetProductABt uses it.
    double s = 0.0;
    for (int64_t k = 0; k < n; ++k) s += a[k] * b[k * ldb];
    return s;
}

}  // namespace

void DMatrix::SetProduct(const DMatrix& A, const DMatrix& B) {
    // The inner length is A.cols and B's width is taken to be cols, so a 2 x 3 times a 3 x 4 needs
    // a 2 x 4 receiver. It must be neither A nor B, since finished elements would overwrite inputs
    // still to be read.
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j)
            data[i * cols + j] = RowTimesCol(A.data + i * A.cols, B.data + j, A.cols, cols);
}

void DMatrix::AddProduct(const DMatrix& A, const DMatrix& B) {
    // Each inner product is summed in full and then added once, so the rounding differs from
    // adding term by term into the element.
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j)
            data[i * cols + j] += RowTimesCol(A.data + i * A.cols, B.data + j, A.cols, cols);
}

void DMatrix::SubProduct(const DMatrix& A, const DMatrix& B) {
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j)
            data[i * cols + j] -= RowTimesCol(A.data + i * A.cols, B.data + j, A.cols, cols);
}

void DMatrix::SetProductABt(const DMatrix& A, const DMatrix& B) {
    // Row j of B is used as column j of its transpose, so B must be as wide as A.
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j)
            data[i * cols + j] = RowTimesCol(A.data + i * A.cols, B.data + j * A.cols, A.cols, 1);
}

void DMatrix::SetProductAtB(const DMatrix& A, const DMatrix& B) {
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) {
            double s = 0.0;
            // Steps down column i of A and column j of B. The receiver's rows and cols stand for
            // the widths of A and B and must equal them.
            for (int64_t k = 0; k < A.rows; ++k) s += A.data[k * rows + i] * B.data[k * cols + j];
            data[i * cols + j] = s;
        }
}

void DMatrix::AddProductAtB(const DMatrix& A, const DMatrix& B) {
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) {
            double s = 0.0;
            for (int64_t k = 0; k < A.rows; ++k) s += A.data[k * rows + i] * B.data[k * cols + j];
            data[i * cols + j] += s;
        }
}

void DMatrix::AddProductAtB2(const DMatrix& A, const DMatrix& B) {
    // Uses exactly the first two rows of A and B. Both products are added together before they
    // reach the element, so a two-row case needs no inner loop.
    const double* a0 = A.data;
    const double* a1 = A.data + A.cols;
    const double* b0 = B.data;
    const double* b1 = B.data + B.cols;
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) data[i * cols + j] += a0[i] * b0[j] + a1[i] * b1[j];
}

void DMatrix::SubProductAtB(const DMatrix& A, const DMatrix& B) {
    // The row index of A is outermost: each pass subtracts one outer product, a row of A by a row
    // of B, which reads both along their rows. Terms are subtracted one at a time, so the rounding
    // differs from SubProduct's.
    for (int64_t k = 0; k < A.rows; ++k) {
        const double* a = A.data + k * rows;
        const double* b = B.data + k * cols;
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t j = 0; j < cols; ++j) data[i * cols + j] -= a[i] * b[j];
    }
}

void DMatrix::SetOuter(const DMatrix& a, const DMatrix& b) {
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) data[i * cols + j] = a.data[i] * b.data[j];
}

void DMatrix::SetRowsScaled(const DMatrix& P, const DMatrix& v) {
    // Multiplies by a diagonal matrix from the left, so v needs one value per row; SetColsScaled
    // does it from the right with one per column. P must have the receiver's width.
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) data[i * cols + j] = v.data[i] * P.data[i * cols + j];
}

void DMatrix::SetColsScaled(const DMatrix& P, const DMatrix& v) {
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) data[i * cols + j] = P.data[i * cols + j] * v.data[j];
}

// ---- diagonal

void DMatrix::SetDiagonal(double s) {
    Zero();
    SetDiagonalValues(s);
}

void DMatrix::SetDiagonalValues(double s) {
    for (int64_t k = 0, n = DiagLen(*this); k < n; ++k) data[k * cols + k] = s;
}

void DMatrix::AddToDiagonal(double s) {
    for (int64_t k = 0, n = DiagLen(*this); k < n; ++k) data[k * cols + k] += s;
}

void DMatrix::ScaleDiagonal(double s) {
    for (int64_t k = 0, n = DiagLen(*this); k < n; ++k) data[k * cols + k] *= s;
}

double DMatrix::MaxAbsDiagonal() const {
    double m = 0.0;
    // std::max keeps m when the comparison with a NaN is false, so NaN entries are passed over.
    // DiagonalFinite is the test that finds them.
    for (int64_t k = 0, n = DiagLen(*this); k < n; ++k) m = std::max(m, std::fabs(data[k * cols + k]));
    return m;
}

int DMatrix::DiagonalFinite(int* index) const {
    for (int64_t k = 0, n = DiagLen(*this); k < n; ++k) {
        if (!IsFiniteDouble(data[k * cols + k])) {
            // Receives the first bad position only. It may be null, and it is left unwritten when
            // every diagonal value is finite.
            if (index) *index = int(k);
            return 0;
        }
    }
    return 1;
}

// ---- reductions

double DMatrix::Dot(const DMatrix& b) const {
    double s = 0.0;
    // Runs over rows and not count, so it is meant for column vectors; on a wider matrix it would
    // cover only the first rows values in storage.
    for (int64_t k = 0; k < rows; ++k) s += data[k] * b.data[k];
    return s;
}

double DMatrix::Norm() const {
    double s = 0.0;
    // The squares are not scaled, so an entry beyond about 1e154 makes the sum infinite.
    for (int64_t k = 0; k < count; ++k) s += data[k] * data[k];
    return std::sqrt(s);
}

double DMatrix::Dist(const DMatrix& b) const {
    double s = 0.0;
    for (int64_t k = 0; k < count; ++k) {
        double d = data[k] - b.data[k];
        s += d * d;
    }
    return std::sqrt(s);
}

double DMatrix::MaxAbs() const {
    double m = 0.0;
    for (int64_t k = 0; k < count; ++k) m = std::max(m, std::fabs(data[k]));
    return m;
}

int DMatrix::AllFinite() const {
    for (int64_t k = 0; k < count; ++k)
        if (!IsFiniteDouble(data[k])) return 0;
    return 1;
}

void DMatrix::Normalize() {
    double n = Norm();
    // A zero matrix is left as it is, because dividing by its norm would fill it with NaN.
    if (n == 0.0) return;
    for (int64_t k = 0; k < count; ++k) data[k] /= n;
}

// ---- rotations, skew matrices, inverses

namespace {

void WriteCross(double* d, double x, double y, double z) {
    // The matrix times w equals the cross product of (x, y, z) with w. For (0, 0, 1) it sends the
    // x axis to the y axis.
    d[0] = 0.0, d[1] = -z, d[2] = y;
    d[3] = z, d[4] = 0.0, d[5] = -x;
    d[6] = -y, d[7] = x, d[8] = 0.0;
}

void WriteCrossT(double* d, double x, double y, double z) {
    // The transpose, which is also the negative, so it gives the cross product with its operands
    // swapped.
    d[0] = 0.0, d[1] = z, d[2] = -y;
    d[3] = -z, d[4] = 0.0, d[5] = x;
    d[6] = y, d[7] = -x, d[8] = 0.0;
}

}  // namespace

void DMatrix::SetCross(const DMatrix& v) { WriteCross(data, v.data[0], v.data[1], v.data[2]); }
void DMatrix::SetCross(const Vec3& v) { WriteCross(data, v.x, v.y, v.z); }
void DMatrix::SetCrossT(const DMatrix& v) { WriteCrossT(data, v.data[0], v.data[1], v.data[2]); }
void DMatrix::SetCrossT(const Vec3& v) { WriteCrossT(data, v.x, v.y, v.z); }

void DMatrix::SetRotationXYZ(const DMatrix& a) {
    double sx, cx, sy, cy, sz, cz;
    SinCos(a.data[0], &sx, &cx);
    SinCos(a.data[1], &sy, &cy);
    SinCos(a.data[2], &sz, &cz);
    // This is Rx Ry Rz multiplied out, so a column vector is turned about z first, then y, then x.
    // GetRotationXYZ depends on this exact order and these signs.
    double* r0 = data;
    double* r1 = data + cols;
    double* r2 = data + 2 * cols;
    r0[0] = cz * cy, r0[1] = -cy * sz, r0[2] = sy;
    r1[0] = sy * sx * cz + sz * cx, r1[1] = cz * cx - sy * sx * sz, r1[2] = -sx * cy;
    r2[0] = sz * sx - sy * cx * cz, r2[1] = sy * cx * sz + cz * sx, r2[2] = cy * cx;
}

void DMatrix::GetRotationXYZ(const DMatrix& M) {
    const double* m0 = M.data;
    const double* m1 = M.data + M.cols;
    const double* m2 = M.data + 2 * M.cols;
    // Inverts SetRotationXYZ: m1[2] is -sin x cos y and m2[2] is cos x cos y, so their ratio gives
    // x.
    double x = std::atan2(-m1[2], m2[2]);
    // The root is never negative, so y lies between -90 and 90 degrees. A matrix built with y =
    // 120 comes back with y = 60 and with x and z turned by 180, which is the same rotation.
    double y = std::atan2(m0[2], std::sqrt(m0[0] * m0[0] + m0[1] * m0[1]));
    double z = std::atan2(-m0[1], m0[0]);
    data[0] = x;
    data[1] = y;
    data[2] = z;
}

// Row stride 3 on both sides, whatever the shapes say.
void DMatrix::SetInverse3(const DMatrix& M) {
    DMatView::SetInverse3(DMatView::Init(data, 3, 3, 3), DMatView::Init(M.data, 3, 3, 3));
}

void DMatrix::SetInverse2(const DMatrix& M) {
    // Copying the four values first lets M be the receiver. For 4 7 2 6 the determinant is 10 and
    // the result is 0.6 -0.7 -0.2 0.4.
    double a = M.data[0], b = M.data[1], c = M.data[2], d = M.data[3];
    double det = a * d - b * c;
    // Only an exact zero counts as singular and gives a zero matrix; a tiny determinant still
    // divides and yields huge values.
    if (det == 0.0) {
        data[0] = data[1] = data[2] = data[3] = 0.0;
        return;
    }
    data[0] = d / det;
    data[1] = -b / det;
    data[2] = -c / det;
    data[3] = a / det;
}

// ---- aligned matrix

void DMatrixAligned::Resize(int r, int c) {
    const int n = r * c;
    // With an unchanged element count the block and its values stay and only the shape changes.
    if (n != count) {
        // A refused block leaves the matrix as it was.
        void* grown = std::realloc(raw, sizeof(double) * size_t(n) + 4112);
        if (!grown) throw std::bad_alloc();
        raw = grown;
        count = n;
        const uintptr_t p = reinterpret_cast<uintptr_t>(raw);
        // Rounds up to the next multiple of 4096; a raw address of 0x1010 gives 0x2000 and uses
        // 4080 of the extra bytes. That offset can differ after realloc, so old values need not
        // line up with data and must be written anew.
        data = reinterpret_cast<double*>((p + 4095) & ~uintptr_t(4095));
    }
    rows = r;
    cols = c;
}

void DMatrixAligned::Free() {
    std::free(raw);
    raw = nullptr;
    // data points inside raw and is not a block of its own, so it must be null before
    // DMatrix::Free, which would pass it to free.
    data = nullptr;
    DMatrix::Free();
}

// ---- arena

DMatArena::~DMatArena() {
    for (int i = 0; i < blocks.Count(); ++i) delete[] static_cast<double*>(blocks[i]);
    blocks.Clear();
    sizes.Clear();
    blocks.Free();
    sizes.Free();
}

void DMatArena::AlignCursor() {
    // new aligns less strictly than 64 bytes, so the first few doubles may be skipped. They come
    // off remaining too, which keeps it equal to what really lies ahead of the cursor.
    while (reinterpret_cast<uintptr_t>(cursor) % 64 != 0) {
        ++cursor;
        --remaining;
    }
}

double* DMatArena::Alloc(int n) {
    // Rounded up to eight doubles, or 64 bytes, so the cursor stays on a 64-byte boundary from one
    // request to the next: n = 10 takes 16.
    int32_t need = (n + 7) & ~7;
    if (need > remaining) {
        // Moves to a block kept from before a Reset if there is one and adds a new one otherwise.
        // What was left in the old block goes unused until the next Reset.
        if (current < blockCount) ++current;
        if (current >= blockCount) {
            // The seven extra doubles cover what AlignCursor may skip, so a new block always
            // satisfies the request that made it.
            int32_t size = std::max(need + 7, 262100);
            blocks.Push(new double[size]);
            sizes.Push(size);
            ++blockCount;
        }
        cursor = static_cast<double*>(blocks[current]);
        remaining = sizes[current];
        AlignCursor();
        // Only a kept block can be too small here. Nothing handed out since the last Reset lies in
        // it, so it can be replaced by a larger one.
        if (need > remaining) {
            delete[] static_cast<double*>(blocks[current]);
            blocks[current] = new double[need + 7];
            sizes[current] = need + 7;
            cursor = static_cast<double*>(blocks[current]);
            remaining = need + 7;
            AlignCursor();
        }
    }
    double* result = cursor;
    cursor += need;
    remaining -= need;
    return result;
}

void DMatArena::Reset() {
    // The blocks are kept for reuse, so pointers handed out earlier must be dropped: the next
    // requests will return the same memory.
    current = 0;
    if (blockCount > 0) {
        cursor = static_cast<double*>(blocks[0]);
        remaining = sizes[0];
        AlignCursor();
    } else {
        cursor = nullptr;
        remaining = 0;
    }
}

// ---- bounds

void Bounds3::Init() {
    constexpr double big = 3.4028234663852886e38;
    // The box starts inside out, so the first Extend with a point of magnitude below big sets both
    // corners to it. Until then min is greater than max, which marks an empty box.
    minX = minY = minZ = big;
    maxX = maxY = maxZ = -big;
}

void Bounds3::Extend(const Vec3& p) {
    // The current bound comes first because std::min and std::max return their first argument when
    // a comparison with NaN fails, so a NaN coordinate leaves the box unchanged.
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    minZ = std::min(minZ, p.z);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
    maxZ = std::max(maxZ, p.z);
}
