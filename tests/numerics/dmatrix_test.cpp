/*
 * Tests the dense matrix type and its fixed-size, page-aligned and arena-backed relatives against
 * hand-worked values and naive loops. Elements lie row by row behind a small header that holds the
 * pointer, the shape and the count, and much of the testing concerns who owns that pointer: the
 * heap, the object itself or an arena. Later tests cover arithmetic, blocks, conversions to the 3D
 * types, inverses and a refused allocation. Several tests reuse one matrix from step to step, so
 * the order of their statements matters.
 */
#include "numerics/dmatrix.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>

#include "tests/support/addressspace.h"

// Pins the header at 32 bytes with fixed offsets, so reordering or widening a member stops the
// build instead of silently moving the fields.
static_assert(offsetof(DMatrix, data) == 0 && offsetof(DMatrix, rows) == 8 && offsetof(DMatrix, cols) == 16 &&
              offsetof(DMatrix, count) == 24 && sizeof(DMatrix) == 32);
// The values follow the header with no padding: 32 + 9 * 8 = 104 bytes.
static_assert(sizeof(DMat33) == sizeof(DMatrix) + 9 * sizeof(double));
static_assert(sizeof(DMatrixAligned) == sizeof(DMatrix) + sizeof(void*));
static_assert(sizeof(Bounds3) == 6 * sizeof(double) && sizeof(IntTriple) == 12);

namespace {

// A heap matrix filled with reproducible values.
void Random(DMatrix& m, int r, int c, unsigned seed) {
    // Alloc has to come first, since it sets the count that the loop runs over. Each call builds
    // its own generator, so a matrix depends on its seed alone and not on the calls before it.
    m.Alloc(r, c);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-2, 2);
    for (int64_t k = 0; k < m.count; ++k) m.data[k] = d(rng);
}

// Writes row by row from the first element and neither resizes nor checks, so the matrix must
// already hold at least as many elements as the list.
void Fill(DMatrix& m, std::initializer_list<double> v) {
    int k = 0;
    for (double x : v) m.data[k++] = x;
}

double At(const DMatrix& m, int i, int j) { return *m.ElemPtr(i, j); }

}  // namespace

TEST(DMatrix, FixedSizeValuesLiveBehindTheHeader) {
    DMat33 a;
    DMatrixInline2x3 b;
    DMatFixed<4, 1> c;
    EXPECT_EQ(reinterpret_cast<char*>(a.data), reinterpret_cast<char*>(&a) + sizeof(DMatrix));
    EXPECT_EQ(a.rows, 3);
    EXPECT_EQ(a.count, 9);
    EXPECT_EQ(b.rows, 2);
    EXPECT_EQ(b.cols, 3);
    EXPECT_EQ(c.count, 4);

    // As a product destination it receives the values inline.
    DMatrix A, B;
    Random(A, 3, 2, 1);
    Random(B, 2, 3, 2);
    // Kept so that the check after the product can show the values were written into the object,
    // with no new block put in their place.
    double* inl = a.data;
    a.SetProduct(A, B);
    EXPECT_EQ(a.data, inl);
    // With three columns, index 5 is row 1, column 2.
    EXPECT_DOUBLE_EQ(a.data[5], At(A, 1, 0) * At(B, 0, 2) + At(A, 1, 1) * At(B, 1, 2));

    // A copy points at its own storage.
    DMat33 copy = a;
    // A member-by-member copy would leave the pointer aimed at the values inside a, which would
    // dangle once a is gone. Construction and assignment both have to aim it at their own storage.
    EXPECT_EQ(copy.data, copy.values);
    EXPECT_EQ(copy.data[5], a.data[5]);
    DMat33 assigned;
    assigned = a;
    EXPECT_EQ(assigned.data, assigned.values);
    EXPECT_EQ(assigned.data[8], a.data[8]);
}  // the fixed matrices free nothing here (AddressSanitizer would report a bad free)

TEST(DMatrix, SizingKeepsOrReplacesTheBlock) {
    DMatrix m;
    EXPECT_EQ(m.data, nullptr);
    m.Alloc(4, 4);
    for (int k = 0; k < 16; ++k) m.data[k] = k;
    double* block = m.data;
    // 2 by 8 needs the same 16 elements, and 3 by 3 needs fewer, so in both cases the block stays
    // put and only the shape and count change.
    m.Reshape(2, 8);
    EXPECT_EQ(m.data, block);
    m.Reshape(3, 3);
    EXPECT_EQ(m.data, block);
    EXPECT_EQ(m.count, 9);
    m.Reshape(10, 10);
    // malloc_usable_size accepts nothing but a pointer that malloc handed out, so this also
    // requires data to be the start of its block.
    EXPECT_GE(malloc_usable_size(m.data), 100 * sizeof(double));
    // Element 15 lay beyond the count of 9 when the matrix grew, yet it survives: the old block's
    // contents are carried over, not just the counted part.
    EXPECT_EQ(m.data[15], 15.0);

    // SetShape re-reads the same values; AllocIfEmpty keeps a present block.
    DMatrix v;
    v.Alloc(5, 1);
    Fill(v, {1, 2, 3, 4, 5});
    double* vb = v.data;
    v.SetShape(1, 5);
    EXPECT_EQ(v.count, 5);
    EXPECT_EQ(v.data, vb);
    EXPECT_EQ(At(v, 0, 3), 4.0);
    // The matrix already has a block of five doubles, so asking for 2 by 2 leaves it there and
    // lowers the count to 4.
    v.AllocIfEmpty(2, 2);
    EXPECT_EQ(v.data, vb);
    EXPECT_EQ(v.count, 4);

    double* r = v.Resize(4, 3);
    EXPECT_EQ(r, v.data);
    EXPECT_EQ(v.data[3], 4.0);

    // Adopt is given no size, so the block must fit the current shape: v is 4 by 3 after the
    // Resize, hence 12 doubles. It comes from malloc like the matrix's own blocks, since v takes
    // it over.
    double* fresh = static_cast<double*>(std::malloc(12 * sizeof(double)));
    v.Adopt(fresh);
    EXPECT_EQ(v.data, fresh);

    DMatrix c;
    c.InitCopy(m);
    EXPECT_EQ(c.rows, 10);
    EXPECT_EQ(c.data[15], 15.0);
    EXPECT_NE(c.data, m.data);

    // An explicit Free followed by the destructor frees once.
    c.Free();
    EXPECT_EQ(c.data, nullptr);
}

TEST(DMatrix, EmptyMatrixReductions) {
    DMatrix e;
    // A marker that no search would produce, so an index written despite there being nothing wrong
    // would show.
    int index = -7;
    EXPECT_EQ(e.Norm(), 0.0);
    EXPECT_EQ(e.MaxAbs(), 0.0);
    EXPECT_EQ(e.MaxAbsDiagonal(), 0.0);
    // With no elements there is nothing that is not finite, so the answer is yes.
    EXPECT_EQ(e.AllFinite(), 1);
    EXPECT_EQ(e.DiagonalFinite(&index), 1);
    EXPECT_EQ(index, -7);
    // The norm is 0 and the pointer null; the call must neither divide nor allocate.
    e.Normalize();
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(QuadFitMatrix.rows, 0);
    EXPECT_EQ(QuadFitMatrix.data, nullptr);

    DMatrix z;
    z.Alloc(2, 1);
    Fill(z, {0, 0});
    // A zero vector has no direction. It stays zero here, where dividing by its norm would fill it
    // with NaN.
    z.Normalize();
    EXPECT_EQ(z.data[0], 0.0);
}

TEST(DMatrix, DiagonalOperations) {
    DMatrix m;
    m.Alloc(2, 4);
    // Filled with fives so that SetIdentity has to clear the elements off the diagonal too. A 2 by
    // 4 matrix has just two diagonal elements, the smaller of its dimensions.
    Fill(m, {5, 5, 5, 5, 5, 5, 5, 5});
    m.SetIdentity();
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(At(m, i, j), i == j ? 1.0 : 0.0);

    DMatrix t;
    t.Alloc(3, 2);
    Fill(t, {1, 2, 3, -4, 5, 6});
    t.AddToDiagonal(1);   // (2, -3)
    t.ScaleDiagonal(-2);  // (-4, 6)
    EXPECT_EQ(At(t, 0, 0), -4.0);
    EXPECT_EQ(At(t, 1, 1), 6.0);
    EXPECT_EQ(At(t, 2, 0), 5.0);
    EXPECT_EQ(t.MaxAbsDiagonal(), 6.0);
    // Changes the diagonal and leaves the rest, so the 2 at (0, 1) survives; SetDiagonal below
    // clears everything else as well.
    t.SetDiagonalValues(9);
    EXPECT_EQ(At(t, 1, 1), 9.0);
    EXPECT_EQ(At(t, 0, 1), 2.0);
    t.SetDiagonal(3);
    EXPECT_EQ(At(t, 0, 1), 0.0);
    EXPECT_EQ(At(t, 1, 1), 3.0);

    DMat33 d;
    d.Zero();
    d.data[0] = 1;
    // Indices 0, 4 and 8 are the diagonal of a 3 by 3 matrix. Two of the three are bad, and the
    // index reported must be the first of them, 1.
    d.data[4] = std::nan("");
    d.data[8] = std::numeric_limits<double>::infinity();
    int index = -1;
    EXPECT_EQ(d.DiagonalFinite(&index), 0);
    EXPECT_EQ(index, 1);
    // The index is optional, so a null pointer must be accepted even when there is a bad element
    // to report.
    EXPECT_EQ(d.DiagonalFinite(nullptr), 0);
    EXPECT_EQ(d.AllFinite(), 0);
}

TEST(DMatrix, ElementWiseOperations) {
    DMatrix a, b, r;
    a.Alloc(2, 2);
    b.Alloc(2, 2);
    r.Alloc(2, 2);
    Fill(a, {1, 2, 3, 4});
    Fill(b, {0.5, -1, 2, 8});
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing. The
        // in-place operations copy a into r first, so each row can state its result in terms of a
        // and b.
        void (*apply)(DMatrix& r, const DMatrix& a, const DMatrix& b);
        double want[4];
    };
    const Case cases[] = {
        {"SetSum", [](DMatrix& r, const DMatrix& a, const DMatrix& b) { r.SetSum(a, b); }, {1.5, 1, 5, 12}},
        {"SetDiff", [](DMatrix& r, const DMatrix& a, const DMatrix& b) { r.SetDiff(a, b); }, {0.5, 3, 1, -4}},
        {"SetSumScaled",
         [](DMatrix& r, const DMatrix& a, const DMatrix& b) { r.SetSumScaled(a, b, 2); },
         {3, 2, 10, 24}},
        {"SetDiffScaled",
         [](DMatrix& r, const DMatrix& a, const DMatrix& b) { r.SetDiffScaled(a, b, -1); },
         {-0.5, -3, -1, 4}},
        {"AddIn", [](DMatrix& r, const DMatrix& a, const DMatrix& b) { r.CopyData(a), r.AddIn(b); }, {1.5, 1, 5, 12}},
        {"SubIn", [](DMatrix& r, const DMatrix& a, const DMatrix& b) { r.CopyData(a), r.SubIn(b); }, {0.5, 3, 1, -4}},
        {"AddInFast",
         [](DMatrix& r, const DMatrix& a, const DMatrix& b) { r.CopyData(a), r.AddInFast(b); },
         {1.5, 1, 5, 12}},
        {"AddInFast*",
         [](DMatrix& r, const DMatrix& a, const DMatrix& b) { r.CopyData(a), r.AddInFast(b.data); },
         {1.5, 1, 5, 12}},
        {"SubInFast",
         [](DMatrix& r, const DMatrix& a, const DMatrix& b) { r.CopyData(a), r.SubInFast(b); },
         {0.5, 3, 1, -4}},
        {"Scale", [](DMatrix& r, const DMatrix& a, const DMatrix&) { r.CopyData(a.data), r.Scale(3); }, {3, 6, 9, 12}},
        {"SetScaled", [](DMatrix& r, const DMatrix& a, const DMatrix&) { r.SetScaled(a, 0.5); }, {0.5, 1, 1.5, 2}},
        {"AddScaled",
         [](DMatrix& r, const DMatrix& a, const DMatrix& b) { r.CopyData(a), r.AddScaled(b, 2); },
         {2, 0, 7, 20}},
        {"SubScaled",
         [](DMatrix& r, const DMatrix& a, const DMatrix& b) { r.CopyData(a), r.SubScaled(b, 2); },
         {0, 4, -1, -12}},
        {"Zero", [](DMatrix& r, const DMatrix&, const DMatrix&) { r.Zero(); }, {0, 0, 0, 0}},
        {"ZeroFast", [](DMatrix& r, const DMatrix&, const DMatrix&) { r.ZeroFast(); }, {0, 0, 0, 0}},
        {"ZeroStream", [](DMatrix& r, const DMatrix&, const DMatrix&) { r.ZeroStream(); }, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The nines are wiped in before each case, so an operation that writes nothing cannot pass
        // on the result of the case before it.
        Fill(r, {9, 9, 9, 9});
        c.apply(r, a, b);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r.data[k], c.want[k]) << c.name << " " << k;
    }
    DMatrix z;
    z.Alloc(1, 2);
    Fill(z, {0.0, -3.0});
    DMatrix n;
    n.Alloc(1, 2);
    n.SetNeg(z);
    // Negating must flip the sign bit: 0.0 becomes -0.0, whereas computing 0 - x would give +0.0.
    EXPECT_TRUE(std::signbit(n.data[0]));
    EXPECT_EQ(n.data[1], 3.0);
}

TEST(DMatrix, ReductionsAndFiniteness) {
    DMatrix a, b;
    a.Alloc(3, 1);
    b.Alloc(3, 1);
    Fill(a, {3, 0, -4});
    Fill(b, {1, 2, 2});
    EXPECT_EQ(a.Dot(b), -5.0);
    EXPECT_EQ(a.Norm(), 5.0);
    // The differences are 2, -2 and -6, so the squares sum to 44.
    EXPECT_EQ(a.Dist(b), std::sqrt(4.0 + 4.0 + 36.0));
    EXPECT_EQ(a.MaxAbs(), 4.0);
    EXPECT_EQ(a.AllFinite(), 1);
    a.Normalize();
    EXPECT_DOUBLE_EQ(a.data[2], -0.8);

    // Takes the largest and the smallest positive double, so a test that confuses extreme values
    // with infinity or NaN fails.
    const struct {
        double x;
        bool finite;
    } cases[] = {
        {std::numeric_limits<double>::infinity(), false},  {-std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), false}, {std::numeric_limits<double>::max(), true},
        {std::numeric_limits<double>::denorm_min(), true}, {-0.0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsFiniteDouble(c.x), c.finite) << c.x;
}

TEST(DMatrix, ProductsMatchNaiveSums) {
    // P = A (3x4) times B (4x2) in every transposed form the module offers.
    DMatrix A, B, At4, Bt, P;
    Random(A, 3, 4, 11);
    Random(B, 4, 2, 12);
    At4.Alloc(4, 3);
    // Transposing the inputs beforehand lets each form be held to one product: At4 transposed
    // times B, and A times Bt transposed, both equal A times B.
    At4.SetTransposeOf(A);
    Bt.Alloc(2, 4);
    Bt.SetTransposeOf(B);
    EXPECT_EQ(At(At4, 2, 1), At(A, 1, 2));
    auto naive = [&](int i, int j) {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += At(A, i, k) * At(B, k, j);
        return s;
    };
    // Expects base + scale * (A B). The tolerance is there because a kernel may add the four
    // products in another order than the naive loop.
    auto expectP = [&](const DMatrix& m, double scale, double base, const char* what) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 2; ++j) EXPECT_NEAR(At(m, i, j), base + scale * naive(i, j), 1e-13) << what << i << j;
    };
    P.Alloc(3, 2);
    P.SetProduct(A, B);
    expectP(P, 1, 0, "SetProduct");
    // P carries over from call to call: it holds one product, then two, then one again. Moving or
    // dropping a call changes the scale that the later checks expect.
    P.AddProduct(A, B);
    expectP(P, 2, 0, "AddProduct");
    P.SubProduct(A, B);
    expectP(P, 1, 0, "SubProduct");
    P.SetProductABt(A, Bt);
    expectP(P, 1, 0, "SetProductABt");
    P.SetProductAtB(At4, B);
    expectP(P, 1, 0, "SetProductAtB");
    P.AddProductAtB(At4, B);
    expectP(P, 2, 0, "AddProductAtB");
    P.SubProductAtB(At4, B);
    expectP(P, 1, 0, "SubProductAtB");

    // Two-row form: this[i][j] += A[0][i] B[0][j] + A[1][i] B[1][j].
    DMatrix A2, B2, Q;
    Random(A2, 2, 3, 13);
    Random(B2, 2, 2, 14);
    Q.Alloc(3, 2);
    // The two-row form adds to what is there, so the sums need a start at zero.
    Q.Zero();
    Q.AddProductAtB2(A2, B2);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(At(Q, i, j), At(A2, 0, i) * At(B2, 0, j) + At(A2, 1, i) * At(B2, 1, j));

    DMatrix v, S;
    v.Alloc(3, 1);
    Fill(v, {2, -1, 0.5});
    S.Alloc(3, 4);
    // Row i is multiplied by element i of the vector, so row 2 is halved. In the column form
    // below, column 2 is multiplied by w's third element, 3.
    S.SetRowsScaled(A, v);
    EXPECT_EQ(At(S, 2, 3), 0.5 * At(A, 2, 3));
    DMatrix w;
    w.Alloc(4, 1);
    Fill(w, {1, 2, 3, 4});
    S.SetColsScaled(A, w);
    EXPECT_EQ(At(S, 1, 2), At(A, 1, 2) * 3);
}

TEST(DMatrix, OuterProductIsColumnTimesRow) {
    DMatrix a, b, out;
    a.Alloc(2, 1);
    b.Alloc(3, 1);
    Fill(a, {1, -2});
    Fill(b, {3, 4, 0.5});
    out.Alloc(2, 3);
    out.SetOuter(a, b);
    const double want[6] = {3, 4, 0.5, -6, -8, -1};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(out.data[k], want[k]) << k;
}

TEST(DMatrix, BlocksAndSegments) {
    DMatrix big, blk, col;
    big.Alloc(4, 5);
    // Each element holds its own index, so with five columns (i, j) is 5 * i + j and a wrong
    // offset or stride shows in the number read.
    for (int k = 0; k < 20; ++k) big.data[k] = k;
    blk.Alloc(2, 3);
    // The size of the block comes from blk and the start from the arguments. The corner is 5 * 1 +
    // 2 = 7 and the opposite corner 5 * 2 + 4 = 14.
    blk.GetBlock(big, 1, 2);  // rows 1-2, columns 2-4
    EXPECT_EQ(blk.data[0], 7.0);
    EXPECT_EQ(blk.data[5], 14.0);
    col.Alloc(3, 1);
    col.GetBlock(big, 1, 4);
    EXPECT_EQ(col.data[2], 19.0);

    big.AddBlock(0, 0, blk);
    EXPECT_EQ(At(big, 0, 0), 0.0 + 7.0);
    EXPECT_EQ(At(big, 1, 2), 7.0 + 14.0);
    EXPECT_EQ(At(big, 1, 3), 8.0);  // outside the block
    // Covers rows 2 and 3, columns 1 to 3. The element at (3, 4) lies just right of it and keeps
    // its 19.
    big.PutBlock(2, 1, blk);
    EXPECT_EQ(At(big, 3, 3), 14.0);
    EXPECT_EQ(At(big, 3, 4), 19.0);

    DMatrix seg;
    seg.Alloc(3, 1);
    // Reads along row 3 from column 1 into a column vector, taking the length from seg. It sees
    // 12, 13, 14, the row just put there.
    seg.GetRowSegment(big, 3, 1);
    EXPECT_EQ(seg.data[0], 12.0);
    EXPECT_EQ(seg.data[2], 14.0);
    Fill(seg, {-1, -2, -3});
    big.PutRowSegment(0, 2, seg);
    EXPECT_EQ(At(big, 0, 4), -3.0);
}

TEST(DMatrix, BridgesToTheThreeDTypes) {
    Xform34 x = Xform34::FromAnglesZXY(0.2, -0.4, 1.1);
    x.SetRow(3, 5, 6, 7);
    DMatrix m;
    m.InitXform34(x);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.cols, 4);
    // The rotation is transposed on the way in, so (0, 1) comes from R[1][0], and the translation
    // becomes column 3.
    EXPECT_EQ(At(m, 0, 1), x.R[1][0]);
    EXPECT_EQ(At(m, 2, 3), 7.0);
    EXPECT_TRUE(Xform34::FromDMatrix(m).Equal(x));
    EXPECT_TRUE(Vec3::Equal(m.ColumnVec3(3), Vec3{5, 6, 7}));

    DMat33 r;
    r.SetFromMat3(x.R);
    Xform34 back;
    r.ToXform34(back);
    EXPECT_EQ(back.R[2][1], x.R[2][1]);
    EXPECT_EQ(back.T[0], 0.0);
    // Paired with ToXform34T: both transpose, so the rotation comes back unchanged, just as it
    // does through the two plain forms above. Mixing one of each would give the inverse rotation.
    r.SetFromMat3T(x.R);
    EXPECT_EQ(r.data[1], x.R[1][0]);
    r.ToXform34T(back);
    EXPECT_EQ(back.R[1][0], x.R[1][0]);
    r.SetColumn3(2, {1, 2, 3});
    EXPECT_EQ(r.data[8], 3.0);

    // The values sit inside the record, not on the heap.
    const DMat31 w = DMat31::FromVec3({4, -5, 6});
    EXPECT_EQ(w.data, w.values);
    EXPECT_EQ(w.rows, 3);
    EXPECT_EQ(w.cols, 1);
    EXPECT_EQ(w.data[0], 4.0);
    EXPECT_EQ(w.data[1], -5.0);
    EXPECT_EQ(w.data[2], 6.0);

    DMatrix v;
    v.InitVec3({1, 2, 3});
    EXPECT_TRUE(Vec3::Equal(Vec3::FromDMatrix(v), Vec3{1, 2, 3}));
    v.SetFromTranslation(x);
    EXPECT_EQ(v.data[1], 6.0);
    Vec2 p;
    EXPECT_EQ(v.ToVec2(p).y, 6.0);

    DMatrix rows3;
    rows3.Alloc(2, 3);
    Fill(rows3, {1, 2, 3, 4, 5, 6});
    // Reads a row of a three-column matrix as a Vec3, which works because the three values lie
    // next to each other.
    EXPECT_EQ(rows3.Vec3At(1)->z, 6.0);
    // With one argument the index is linear: 4 is row 1, column 1.
    EXPECT_EQ(*rows3.ElemPtr(4), 5.0);
}

TEST(DMatrix, RotationsSkewAndInverses) {
    DMat31 a;
    Fill(a, {0.3, -0.6, 1.2});
    DMat33 R;
    R.SetRotationXYZ(a);
    // Rx Ry Rz for column vectors is the transpose of the row-vector Z-Y-X rotation.
    Xform34 zyx = Xform34::FromAnglesZYX({0.3, -0.6, 1.2});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(At(R, i, j), zyx.R[j][i], 1e-15);
    DMat31 back;
    back.GetRotationXYZ(R);
    // The angles come back as they went in because the middle one, -0.6, lies within a quarter
    // turn; beyond that, a different triple describes the same rotation.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back.data[k], a.data[k], 1e-14);

    // Wider destination: rows are addressed with its own column count.
    DMatrix wide;
    wide.Alloc(3, 5);
    wide.SetRotationXYZ(a);
    EXPECT_EQ(At(wide, 2, 2), At(R, 2, 2));

    Vec3 v{1, -2, 0.5}, w{0.3, 4, -1};
    DMat33 C, CT;
    // Builds the matrix whose product with a column vector w is v x w. For these vectors that is
    // (0, 1.15, 4.6).
    C.SetCross(v);
    CT.SetCrossT(v);
    DMat31 wm, cw;
    wm.SetFromVec3(w);
    cw.SetProduct(C, wm);
    EXPECT_TRUE(Vec3::Equal(Vec3::FromDMatrix(cw), Vec3::Cross(v, w)));
    DMat33 C2;
    C2.SetCross(a);
    EXPECT_EQ(C2.data[1], -1.2);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(At(CT, i, j), At(C, j, i));
    // Element 5 is (1, 2), where the transposed form has +0.3 and the plain form would have -0.3,
    // so the sign tells the two apart.
    CT.SetCrossT(a);
    EXPECT_EQ(CT.data[5], 0.3);

    DMat33 I, Inv;
    I.SetIdentity();
    Inv.SetInverse3(I);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(Inv.data[k], I.data[k]);
    DMat33 M, P;
    Fill(M, {2, 1, 0, -1, 3, 2, 0.5, 0, 1});
    Inv.SetInverse3(M);
    P.SetProduct(M, Inv);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(P.data[k], k % 4 == 0 ? 1.0 : 0.0, 1e-15);
    DMat33 inPlace = M;
    // Source and destination are the same object, so an element overwritten before its last use
    // would spoil the later ones. The result must match the separate call exactly.
    inPlace.SetInverse3(inPlace);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(inPlace.data[k], Inv.data[k]);
    DMat33 S;
    // The second row is twice the first, so the determinant is 1 * (4 - 6) - 2 * 2 + 3 * 2 = 0. A
    // singular matrix yields zeros, not infinities.
    Fill(S, {1, 2, 3, 2, 4, 6, 0, 1, 1});
    Inv.SetInverse3(S);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(Inv.data[k], 0.0);

    DMatrixInline1x1 one;
    EXPECT_EQ(one.count, 1);
    DMatFixed<2, 2> m2, i2;
    Fill(m2, {1, 2, 2, 4});
    i2.SetInverse2(m2);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(i2.data[k], 0.0);
    // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is (6, -7, -2, 4) / 10.
    Fill(m2, {4, 7, 2, 6});
    i2.SetInverse2(m2);
    EXPECT_DOUBLE_EQ(i2.data[0], 0.6);
    EXPECT_DOUBLE_EQ(i2.data[1], -0.7);
    EXPECT_DOUBLE_EQ(i2.data[2], -0.2);
    EXPECT_DOUBLE_EQ(i2.data[3], 0.4);
}

TEST(DMatrix, AlignedMatrix) {
    DMatrixAligned m;
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.raw, nullptr);
    m.Resize(100, 7);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % 4096, 0u);
    // Two pointers are kept because data is moved up to a multiple of 4096 inside the block, while
    // raw marks where the block itself begins.
    EXPECT_GE(reinterpret_cast<char*>(m.data), static_cast<char*>(m.raw));
    m.Zero();
    m.data[699] = 1;  // the whole count is usable
    void* raw = m.raw;
    m.Resize(7, 100);  // same count: nothing happens
    EXPECT_EQ(m.raw, raw);
    EXPECT_EQ(m.rows, 7);
    m.Resize(300, 300);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % 4096, 0u);
    m.data[89999] = 2;
    m.Free();
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.raw, nullptr);
}

TEST(DMatrix, ArenaAddressesAndBlocks) {
    DMatArena arena;
    EXPECT_EQ(arena.blockCount, 0);
    double* first = arena.Alloc(1);
    EXPECT_EQ(arena.blockCount, 1);
    EXPECT_EQ(arena.sizes[0], 262100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
    // Even a single double uses up 64 bytes, which keeps the next run on a 64-byte boundary.
    double* second = arena.Alloc(1);
    EXPECT_EQ(reinterpret_cast<char*>(second), reinterpret_cast<char*>(first) + 64);
    // A run that does not fit the remainder moves on to a new block.
    double* big = arena.Alloc(262090);
    EXPECT_EQ(arena.blockCount, 2);
    EXPECT_EQ(arena.current, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 64, 0u);
    big[262089] = 1;

    arena.Reset();
    EXPECT_EQ(arena.current, 0);
    EXPECT_EQ(arena.Alloc(1), first);
    // Reused blocks come back in order; a reused block that is too small is replaced.
    EXPECT_EQ(arena.Alloc(262090), big);
    double* huge = arena.Alloc(400000);
    EXPECT_EQ(arena.blockCount, 3);
    // Large runs size their own block: the run rounded up to a multiple of eight, plus seven
    // doubles of room to reach alignment. So 400000 gives 400007, and the earlier 262090 rounds to
    // 262096 and gives 262103.
    EXPECT_EQ(arena.sizes[2], 400007);
    huge[399999] = 1;
    // Reset goes back to the first block without releasing any, so pointers handed out earlier are
    // given out again and their old contents must no longer be relied on.
    arena.Reset();
    arena.Alloc(300000);  // skips block 0; block 1 (262103) is too small and is replaced in place
    EXPECT_EQ(arena.blockCount, 3);
    EXPECT_EQ(arena.current, 1);
    EXPECT_EQ(arena.sizes[0], 262100);
    EXPECT_EQ(arena.sizes[1], 300007);

    DMatArena fresh;
    double* p = fresh.Alloc(300000);
    EXPECT_EQ(fresh.sizes[0], 300007);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    p[299999] = 1;

    // Arena matrices leave their storage to the arena.
    DMatrix m;
    m.InitFromArena(3, 5, fresh);
    EXPECT_EQ(m.count, 15);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % 64, 0u);
    // The values belong to the arena. Without this the destructor of m would try to free a pointer
    // that malloc never returned.
    m.data = nullptr;

    DMatArena empty;
    empty.Reset();
    EXPECT_EQ(empty.cursor, nullptr);
    EXPECT_EQ(empty.remaining, 0);
}

TEST(DMatrix, SmallHelpers) {
    Bounds3 b;
    // Starts inside out at the float limits, so the first point sets minimum and maximum alike;
    // the second then moves only the sides it lies beyond.
    b.Init();
    EXPECT_EQ(b.minX, 3.4028234663852886e38);
    EXPECT_EQ(b.maxZ, -3.4028234663852886e38);
    b.Extend({1, -2, 3});
    EXPECT_EQ(b.minX, 1.0);
    EXPECT_EQ(b.maxX, 1.0);
    EXPECT_EQ(b.minY, -2.0);
    EXPECT_EQ(b.maxY, -2.0);
    EXPECT_EQ(b.minZ, 3.0);
    EXPECT_EQ(b.maxZ, 3.0);
    b.Extend({0, 0, 5});
    EXPECT_EQ(b.minX, 0.0);
    EXPECT_EQ(b.maxZ, 5.0);

    EXPECT_EQ(Dist2({1, 1}, {4, 5}), 5.0);
    Vec3 line;
    LineFromSlope(2, 3, line);
    // The three results are the slope 2, minus the product 2 * 3, and a constant -1.
    EXPECT_TRUE(Vec3::Equal(line, Vec3{2, -6, -1}));
    int p = 1, q = 2;
    EXPECT_EQ(IntLess(&p, &q), 1);
    EXPECT_EQ(IntLess(&q, &p), 0);
    IntTriple t;
    t.Set(4, 5, 6);
    EXPECT_EQ(t.c, 6);

    Vec3 u{1, 2, 3};
    // SubIn hands back u itself, so the calls chain in place from left to right: (1, 2, 3) less
    // ones is (0, 1, 2), and times (2, 3, 4) it is (0, 3, 8).
    u.SubIn({1, 1, 1}).MulCompIn({2, 3, 4});
    EXPECT_TRUE(Vec3::Equal(u, Vec3{0, 3, 8}));
    EXPECT_TRUE(std::signbit(Vec3::Neg(u).x));
    EXPECT_TRUE(Vec3::Equal(Vec3::MulComp(u, u), Vec3{0, 9, 64}));
}

TEST(DMatrix, ARefusedBlockThrowsAndLeavesTheMatrixAsItWas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators end the process on a refused allocation";
#else
    DMatrix m;
    m.Reshape(3, 4);
    // The last element serves as a marker that the old block is still there and intact after the
    // failed call.
    m.data[11] = 7.0;
    DMatrixAligned a;
    a.Resize(2, 2);
    a.data[3] = 5.0;
    {
        // The inner braces bound the life of the limit, so the checks below run without it. It is
        // 4 MB, far below the 8000 * 8000 * 8 = 512,000,000 bytes requested.
        AddressSpaceLimit limit(4 << 20);
        EXPECT_THROW(m.Reshape(8000, 8000), std::bad_alloc);  // 512 MB
        EXPECT_THROW(a.Resize(8000, 8000), std::bad_alloc);
    }
    // A shape or count stored before the allocation succeeded would now describe a block that does
    // not exist, so these must still be the old ones.
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.count, 12);
    EXPECT_EQ(m.data[11], 7.0);
    EXPECT_EQ(a.count, 4);
    EXPECT_EQ(a.cols, 2);
    EXPECT_EQ(a.data[3], 5.0);
#endif
}
