/*
 * Checks dense matrix view kernels against plain loops written out here, over shapes that fall on,
 * just past and far from tile edges. Test data sits in a Block, whose view starts one element into
 * a wider random buffer, so a stray write shows up as a changed neighbour. The main test works
 * from a table that pairs a kernel with the buffer it writes and a function giving the expected
 * element. Tests on the Avx2Both fixture run the kernels with the feature word forced off and,
 * where the processor has AVX2, on again from the same starting buffer. The remaining tests use
 * small fixed inputs for blocking plans, empty views, triangular inverses, column reductions and 3
 * x 3 inverses.
 */
#include "numerics/dmatview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "platform/cpufeatures.h"

namespace {

// Storage for a view at an odd offset from the allocation and with a row stride wider than
// its columns, so that kernels meet unaligned rows.
struct Block {
    // Owns the memory that v points into. Anything assigned to it later must have the same size,
    // so that the storage stays in place and v.data remains valid.
    std::vector<double> buf;
    DMatView v;

    // Allocates one leading element plus rows * stride. For 3 x 5 with pad 1 the stride is 6 and
    // the buffer has 19 doubles: row 0 is buf[1..5], its padding buf[6], and row 1 starts at
    // buf[7]. The leading element and the padding get random values too, so they can be compared
    // later.
    Block(int64_t rows, int64_t cols, int64_t pad, std::mt19937& rng) {
        const int64_t stride = cols + pad;
        // At least one row is allocated even when rows is 0, so buf.data() + 1 still points into
        // the buffer.
        buf.assign(size_t(1 + std::max<int64_t>(rows, 1) * stride), 0.0);
        std::uniform_real_distribution<double> d(-1, 1);
        for (double& x : buf) x = d(rng);
        v = DMatView::Init(buf.data() + 1, rows, cols, stride);
    }
};

// The processor feature word with AVX2 taken away, or as the processor reports it.
void ForceAvx2(bool on) {
    // Answers zero for every register and for the 64-bit word, so no feature bit can be found. It
    // is static because its address is handed over and must outlive this call.
    static const CpuidSource kNone = {[](uint32_t, uint32_t, uint32_t r[4]) { r[0] = r[1] = r[2] = r[3] = 0; },
                                      [] { return uint64_t(0); }};
    SetCpuidSourceForTesting(on ? nullptr : &kNone);
    // Detection has to run after the source is switched, since it is what brings the feature word
    // in line with the new source.
    DetectCpuFeatures();
}

// Also leaves the processor's own feature word in force, so a caller starts from the unforced
// state.
bool HaveAvx2() {
    ForceAvx2(true);
    return (CpuFeatures() & kCpuAvx2) != 0;
}

// The whole buffer behind a view, so writes outside it show as well.
std::vector<double> Snapshot(const Block& b) { return b.buf; }

// Plain triple loops.
double AtB(const DMatView& A, const DMatView& B, int64_t r, int64_t c) {
    // Element (r, c) of transpose(A) B, summed from zero with k rising. Kernels marked exact are
    // compared with this sum for equality, so changing the order or starting from the old value of
    // C would change the rounding and fail them.
    double s = 0.0;
    for (int64_t k = 0; k < A.rows; ++k) s += A.At(k, r) * B.At(k, c);
    return s;
}
// Element (r, c) of A B. The inner size K is passed in, and the terms are again added from zero in
// rising k because exact comparisons depend on it.
double AB(const DMatView& A, const DMatView& B, int64_t r, int64_t c, int64_t K) {
    double s = 0.0;
    for (int64_t k = 0; k < K; ++k) s += A.At(r, k) * B.At(k, c);
    return s;
}

class Avx2Both : public testing::Test {
protected:
    // Runs even when an ASSERT leaves the test early, so a forced-off feature word does not leak
    // into the next test.
    void TearDown() override { ForceAvx2(true); }
};

}  // namespace

TEST(DMatView, BlockingPlans) {
    EXPECT_EQ(DMatView::PieceCount(96, kAtBTile), 1);
    // The piece count rounds up: one element past a full tile of 96 opens a second piece.
    EXPECT_EQ(DMatView::PieceCount(97, kAtBTile), 2);
    EXPECT_EQ(DMatView::PieceCount(300, kChunk), 3);
    EXPECT_EQ(DMatView::PieceCount(0, kChunk), 0);
    const DMatView::TilePlan plan = DMatView::TilePairs(200);
    // 200 splits into 96 + 96 + 8. The pairs are (row tile, column tile) of the lower triangle,
    // row by row, so 3 tiles give 3 * 4 / 2 = 6 pairs.
    EXPECT_EQ(plan.sizes, (std::vector<int64_t>{96, 96, 8}));
    const std::vector<std::pair<int32_t, int32_t>> pairs = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
    EXPECT_EQ(plan.pairs, pairs);
    EXPECT_TRUE(DMatView::TilePairs(0).pairs.empty());
    // A size of 2^40 would need over eleven billion tiles; the plan must come back empty instead
    // of trying to list them.
    EXPECT_TRUE(DMatView::TilePairs(int64_t(1) << 40).sizes.empty());
}

// Each product kernel against its plain loops over random shapes 1..300, with the feature
// word forced off and on; the two runs must agree bit for bit.
TEST_F(Avx2Both, ProductsMatchPlainLoopsAndTheirTwins) {
    // Without AVX2 only the forced-off run takes place; it is still compared with the loops, and
    // the bitwise comparison is skipped.
    const bool avx2 = HaveAvx2();
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> size(1, 300), pad(0, 5);
    struct Shape {
        // K is the inner size that is summed over; R and C are the rows and columns of the result.
        int K, R, C;
    };
    // Fixed shapes come first: exactly one tile of 96, one past it, the smallest possible, three
    // tiles with a long inner size, and two lopsided ones. The random shapes follow from the fixed
    // seed.
    std::vector<Shape> shapes = {{5, 96, 96}, {7, 97, 97}, {1, 1, 1}, {300, 200, 200}, {33, 300, 7}, {2, 13, 300}};
    for (int t = 0; t < 6; ++t) shapes.push_back({size(rng), size(rng), size(rng)});

    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << "K " << s.K << " R " << s.R << " C " << s.C);
        const int p = pad(rng);
        // The pads differ by one, so when R equals C the operands and the result still have
        // different strides. A kernel that used one operand's stride for another would read the
        // wrong elements.
        Block A(s.K, s.R, p, rng), B(s.K, s.C, p + 1, rng), C0(s.R, s.C, p + 2, rng);
        // Operands for the kernels that write only the lower triangle, which need a square R x R
        // result.
        Block Asq(s.K, s.R, p, rng), Bsq(s.K, s.R, p + 3, rng), Csq(s.R, s.R, p, rng);

        // name, the kernel, which buffer it writes and the expected value of element (r, c).
        struct Kernel {
            const char* name;
            std::function<void()> run;
            Block* out;
            // The third argument is the element's value before the run. It has to be passed in
            // because the output has been overwritten by the time this is called.
            std::function<double(int64_t, int64_t, double)> want;
            // True demands equality with the loops; false allows a tolerance that grows with K,
            // for kernels that may add their terms in another order.
            bool exact;
        };
        Block Ab(s.R, s.K, p, rng), Bb(s.K, s.C, p, rng);  // for C = A B
        Block Bt(s.C, s.K, p, rng);                        // for C -= A Bt
        // Filled with random values below the diagonal as well. The expected sum stops at the
        // diagonal, so a kernel that used the lower part would give a different result.
        Block U(s.K, s.K, p, rng);                         // triangular factor, K x K
        Block Cu(s.R, s.K, p, rng);
        Block Au(s.R, s.K, p + 1, rng);
        Block E1(s.R, s.C, p + 1, rng), E2(s.R, s.C, p + 3, rng);  // element-wise operands
        Block col(s.R, 1, p + 2, rng);                             // a strided column
        const double k = 0.37;
        std::vector<Kernel> kernels = {
            {"SubProductAtB", [&] { DMatView::SubProductAtB(C0.v, A.v, B.v); }, &C0,
             [&](int64_t r, int64_t c, double old) { return old - AtB(A.v, B.v, r, c); }, true},
            {"SubProductAtBLower", [&] { DMatView::SubProductAtBLower(Csq.v, Asq.v, Bsq.v); }, &Csq,
             [&](int64_t r, int64_t c, double old) { return c <= r ? old - AtB(Asq.v, Bsq.v, r, c) : old; }, true},
            {"SubProductAtBTiled", [&] { DMatView::SubProductAtBTiled(Csq.v, Asq.v, Bsq.v); }, &Csq,
             [&](int64_t r, int64_t c, double old) { return c <= r ? old - AtB(Asq.v, Bsq.v, r, c) : old; }, true},
            {"SetProductAtB", [&] { DMatView::SetProductAtB(C0.v, A.v, B.v); }, &C0,
             [&](int64_t r, int64_t c, double) { return AtB(A.v, B.v, r, c); }, true},
            {"AddProductAtB", [&] { DMatView::AddProductAtB(C0.v, A.v, B.v); }, &C0,
             [&](int64_t r, int64_t c, double old) { return old + AtB(A.v, B.v, r, c); }, false},
            {"SetProductChunked", [&] { DMatView::SetProductChunked(C0.v, Ab.v, Bb.v); }, &C0,
             [&](int64_t r, int64_t c, double) { return AB(Ab.v, Bb.v, r, c, s.K); }, true},
            {"SetProduct", [&] { DMatView::SetProduct(C0.v, Ab.v, Bb.v); }, &C0,
             [&](int64_t r, int64_t c, double) { return AB(Ab.v, Bb.v, r, c, s.K); }, true},
            {"SubProduct", [&] { DMatView::SubProduct(C0.v, Ab.v, Bb.v); }, &C0,
             [&](int64_t r, int64_t c, double old) { return old - AB(Ab.v, Bb.v, r, c, s.K); }, true},
            {"AddProduct", [&] { DMatView::AddProduct(C0.v, Ab.v, Bb.v); }, &C0,
             [&](int64_t r, int64_t c, double old) { return old + AB(Ab.v, Bb.v, r, c, s.K); }, true},
            {"TilePlan::Run, in two pieces out of order",
             [&] {
                 const DMatView::TilePlan plan = DMatView::TilePairs(s.R);
                 // The later half runs first, with limits beyond both ends of the plan, so Run has
                 // to cut its range to the pairs that exist. For R = 200 there are 6 pairs and
                 // half is 3: pairs 3 to 5, then 0 to 2. With a single pair half is 0, so the
                 // first call does everything and the second nothing.
                 const int64_t half = int64_t(plan.pairs.size()) / 2;
                 plan.Run(Csq.v, Asq.v, Bsq.v, half, 1 << 20);
                 plan.Run(Csq.v, Asq.v, Bsq.v, -3, half);
             },
             &Csq, [&](int64_t r, int64_t c, double old) { return c <= r ? old - AtB(Asq.v, Bsq.v, r, c) : old; },
             true},
            {"SetSum", [&] { DMatView::SetSum(C0.v, E1.v, E2.v); }, &C0,
             [&](int64_t r, int64_t c, double) { return E1.v.At(r, c) + E2.v.At(r, c); }, true},
            {"SetSum onto its first operand", [&] { DMatView::SetSum(C0.v, C0.v, E2.v); }, &C0,
             [&](int64_t r, int64_t c, double old) { return old + E2.v.At(r, c); }, true},
            {"SetDiff", [&] { DMatView::SetDiff(C0.v, E1.v, E2.v); }, &C0,
             [&](int64_t r, int64_t c, double) { return E1.v.At(r, c) - E2.v.At(r, c); }, true},
            {"SubIn", [&] { DMatView::SubIn(C0.v, E1.v); }, &C0,
             [&](int64_t r, int64_t c, double old) { return old - E1.v.At(r, c); }, true},
            {"AddScaled", [&] { DMatView::AddScaled(C0.v, E1.v, k); }, &C0,
             [&](int64_t r, int64_t c, double old) { return old + k * E1.v.At(r, c); }, true},
            {"SubScaled", [&] { DMatView::SubScaled(C0.v, E1.v, k); }, &C0,
             [&](int64_t r, int64_t c, double old) { return old - k * E1.v.At(r, c); }, true},
            {"SetNeg", [&] { DMatView::SetNeg(C0.v, E1.v); }, &C0,
             [&](int64_t r, int64_t c, double) { return -E1.v.At(r, c); }, true},
            {"ScaleRows", [&] { DMatView::ScaleRows(C0.v, col.v); }, &C0,
             [&](int64_t r, int64_t, double old) { return old * col.v.At(r, 0); }, true},
            {"SubProductABt", [&] { DMatView::SubProductABt(C0.v, Ab.v, Bt.v); }, &C0,
             [&](int64_t r, int64_t c, double old) {
                 double d = 0;
                 for (int64_t k = 0; k < s.K; ++k) d += Ab.v.At(r, k) * Bt.v.At(c, k);
                 return old - d;
             },
             false},
            {"SubProductABtLower", [&] { DMatView::SubProductABtLower(Csq.v, Ab.v, Ab.v); }, &Csq,
             [&](int64_t r, int64_t c, double old) {
                 // Above the diagonal the old value is expected, so a write into the upper
                 // triangle is reported as a mismatch.
                 if (c > r) return old;
                 double d = 0;
                 for (int64_t k = 0; k < s.K; ++k) d += Ab.v.At(r, k) * Ab.v.At(c, k);
                 return old - d;
             },
             false},
            {"SetProductUpper", [&] { DMatView::SetProductUpper(Cu.v, Au.v, U.v); }, &Cu,
             [&](int64_t r, int64_t c, double) {
                 double d = 0;
                 // Column c of an upper triangular factor has entries only in rows 0 to c, hence
                 // the inclusive bound.
                 for (int64_t k = 0; k <= c; ++k) d += Au.v.At(r, k) * U.v.At(k, c);
                 return d;
             },
             false},
        };
        for (const Kernel& k : kernels) {
            SCOPED_TRACE(k.name);
            // Several kernels share an output block, so each starts from whatever the one before
            // it left there. The snapshot is therefore taken per kernel, not once per shape.
            const std::vector<double> before = Snapshot(*k.out);
            std::vector<double> results[2];
            // Index 0 holds the run with the feature off and index 1 the run with it on.
            for (int on = 0; on < (avx2 ? 2 : 1); ++on) {
                ForceAvx2(on == 1);
                // Both runs must start from the same contents, since many kernels update their
                // output in place. The sizes match, so the view keeps pointing at live storage.
                k.out->buf = before;
                k.run();
                results[on] = k.out->buf;
            }
            if (avx2) {
                // Compares bytes over the whole buffer, padding included, which also tells 0.0
                // from -0.0 where == would not.
                ASSERT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
            }
            // Compare every element of the buffer: inside the view against the loops, outside unchanged.
            const DMatView& v = k.out->v;
            DMatView old = v;
            // Lays the same shape and stride over the snapshot at the same offset, so old.At(r, c)
            // is the value before the run. The const_cast is only for reading.
            old.data = const_cast<double*>(before.data()) + (v.data - k.out->buf.data());
            // Stops after three mismatches, so a broken kernel does not print thousands of lines.
            int bad = 0;
            for (int64_t r = 0; r < v.rows && bad < 3; ++r)
                for (int64_t c = 0; c < v.cols && bad < 3; ++c) {
                    const double want = k.want(r, c, old.At(r, c));
                    // The address difference turns (r, c) into a buffer index: with a stride of 6,
                    // element (2, 3) is at 1 + 2 * 6 + 3 = 16. Checking run 0 is enough, as run 1
                    // has already been found identical.
                    const double got = results[0][size_t(&v.At(r, c) - k.out->buf.data())];
                    // The tolerance is absolute and scales with the number of terms: K = 300
                    // allows about 3e-10.
                    if (k.exact ? got != want : std::fabs(got - want) > 1e-12 * (1 + s.K)) {
                        ADD_FAILURE() << r << "," << c << ": " << got << " want " << want;
                        ++bad;
                    }
                }
            for (size_t i = 0; i < before.size(); ++i) {
                const int64_t off = int64_t(i) - (v.data - k.out->buf.data());
                // The quotient is the row and the remainder the column. The test off >= 0 is
                // needed for the leading element: there off is -1, and since division truncates
                // toward zero, both other conditions would accept it.
                const bool inside = off >= 0 && off / v.stride < v.rows && off % v.stride < v.cols;
                if (!inside) {
                    ASSERT_EQ(results[0][i], before[i]) << "outside the view at " << i;
                }
            }
        }
    }
}

TEST_F(Avx2Both, ColumnProductInChunksForAnyStride) {
    const bool avx2 = HaveAvx2();
    std::mt19937 rng(5);
    for (int cols : {300, 128, 129, 1, 37}) {
        SCOPED_TRACE(cols);
        Block A(41, cols, 3, rng), b(41, 1, 2, rng);
        std::vector<double> want(static_cast<size_t>(cols));
        // The same column is stored twice, contiguously with a stride of 1 and spread out with a
        // stride of 5.
        Block c1(cols, 1, 0, rng), c5(cols, 1, 4, rng);
        for (int j = 0; j < cols; ++j) {
            double s = 0;
            for (int i = 0; i < 41; ++i) s += A.v.At(i, j) * b.v.At(i, 0);
            // Both columns get the same starting values before the snapshots are taken, so one
            // list of expected results serves for both strides.
            c5.v.At(j, 0) = c1.v.At(j, 0);
            want[size_t(j)] = c1.v.At(j, 0) - s;
        }
        const std::vector<double> start1 = c1.buf, start5 = c5.buf;
        for (int on = 0; on < (avx2 ? 2 : 1); ++on) {
            ForceAvx2(on == 1);
            c1.buf = start1;
            c5.buf = start5;
            DMatView::SubProductAtBVec(c1.v, A.v, b.v);
            DMatView::SubProductAtBVec(c5.v, A.v, b.v);
            for (int j = 0; j < cols; ++j) {
                ASSERT_EQ(c1.v.At(j, 0), want[size_t(j)]) << j;
                ASSERT_EQ(c5.v.At(j, 0), want[size_t(j)]) << j;
            }
            // The gaps of the strided column are left alone.
            for (size_t i = 0; i < c5.buf.size(); ++i)
                if ((int64_t(i) - 1) % 5 != 0) {
                    ASSERT_EQ(c5.buf[i], start5[i]);
                }
        }
    }
}

TEST(DMatView, EmptyViewsChangeNothing) {
    std::mt19937 rng(3);
    Block A(4, 4, 0, rng), B(4, 4, 0, rng), C(4, 4, 0, rng);
    const std::vector<double> before = C.buf;
    // No rows, no columns, and a negative row count. Each view lies on C's memory, so a kernel
    // that wrote through it would change C.buf.
    for (DMatView e :
         {DMatView::Init(C.v.data, 0, 4, 4), DMatView::Init(C.v.data, 4, 0, 4), DMatView::Init(C.v.data, -1, 4, 4)}) {
        DMatView::Zero(e);
        DMatView::SetIdentity(e);
        DMatView::Scale(e, 2);
        DMatView::SubProductAtB(e, A.v, B.v);
        DMatView::SubProductAtBLower(e, A.v, B.v);
        DMatView::SubProductAtBTiled(e, A.v, B.v);
        DMatView::SetProductAtB(e, A.v, B.v);
        DMatView::SetProduct(e, A.v, B.v);
        DMatView::SubProductABt(e, A.v, B.v);
        DMatView::MirrorLower(e);
        DMatView::CopyFrom(e, A.v);
        DMatView::SetLowerInverseT(e, A.v);
        DMatView::SetSum(e, A.v, B.v);
        DMatView::SetDiff(e, A.v, B.v);
        DMatView::SubIn(e, A.v);
        DMatView::SetNeg(e, A.v);
        DMatView::AddScaled(e, A.v, 2);
        DMatView::SubScaled(e, A.v, 2);
        DMatView::ScaleRows(e, A.v);
        DMatView::AddProduct(e, A.v, B.v);
        // An empty view has a share of exactly 0, not the NaN of 0 / 0.
        EXPECT_EQ(DMatView::NonZeroShare(e), 0.0);
    }
    // Here the output is a full 4 x 4 view and an operand is empty. An inner size of 0 subtracts
    // nothing.
    DMatView::SubProductAtBVec(C.v, DMatView::Init(A.v.data, 0, 4, 4), B.v);
    // With no columns in B the output keeps its values; it is not cleared, even though the kernel
    // is one that sets its result.
    DMatView::SetProductChunked(C.v, A.v, DMatView::Init(B.v.data, 4, 0, 4));
    EXPECT_EQ(C.buf, before);
}

TEST(DMatView, LowerInverseTranspose) {
    // The 2 x 2 closed form; U[1][0] keeps its value.
    double L[4] = {2, 0, 3, 5};
    double U[4] = {0, 0, 42, 0};
    // L is {{2, 0}, {3, 5}}, whose inverse is {{0.5, 0}, {-0.3, 0.2}}. The transpose moves -0.3 to
    // row 0, column 1, which is U[1].
    DMatView::SetLowerInverseT(DMatView::Init(U, 2, 2, 2), DMatView::Init(L, 2, 2, 2));
    EXPECT_DOUBLE_EQ(U[0], 0.5);
    EXPECT_DOUBLE_EQ(U[1], -3.0 / (2 * 5));
    EXPECT_DOUBLE_EQ(U[3], 0.2);
    EXPECT_EQ(U[2], 42);

    // 7 x 7 with a stride: transpose(U) L = I on the lower triangle.
    std::mt19937 rng(9);
    Block Lb(7, 7, 2, rng), Ub(7, 7, 1, rng);
    for (int i = 0; i < 7; ++i) {
        // Diagonal entries 2 to 8 outweigh the off-diagonal ones, which lie within -1 and 1, so no
        // division is by a value near zero and the tight tolerance below holds.
        Lb.v.At(i, i) = 2 + i;
        for (int j = i + 1; j < 7; ++j) Lb.v.At(i, j) = NAN;  // never read
    }
    DMatView::SetLowerInverseT(Ub.v, Lb.v);
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) {
            double s = 0;
            // Only k from j to i has both factors inside their triangles. Going wider would pick
            // up the NaN above L's diagonal or the random values left below U's. For j > i the
            // loop is empty.
            for (int k = j; k <= i; ++k) s += Ub.v.At(k, i) * Lb.v.At(k, j);
            if (j <= i) {
                EXPECT_NEAR(s, i == j, 1e-13) << i << "," << j;
            }
        }
}

TEST(DMatView, SmallKernels) {
    std::mt19937 rng(2);
    Block S(3, 5, 1, rng), C(3, 5, 2, rng);

    DMatView::CopyFrom(C.v, S.v);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(C.v.At(i, j), S.v.At(i, j));

    DMatrix M;
    M.Alloc(3, 5);
    M.CopyFromView(S.v);
    EXPECT_EQ(*M.ElemPtr(2, 4), S.v.At(2, 4));
    const DMatView whole = M.AsView();
    // The matrix stores its rows without gaps, so the stride equals the column count, and the view
    // refers to the matrix's own storage.
    EXPECT_EQ(whole.stride, 5);
    EXPECT_EQ(whole.data, M.data);

    // Element-wise: C += S, then C *= -0.5, then zero; the padding between rows stays.
    const std::vector<double> pad = C.buf;
    DMatView::AddIn(C.v, S.v);
    // C was a copy of S, so it now holds S + S. Doubling and halving these values does not round,
    // and equality can be demanded.
    DMatView::Scale(C.v, -0.5);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(C.v.At(i, j), -0.5 * (S.v.At(i, j) + S.v.At(i, j)));
    DMatView::Zero(C.v);
    for (size_t i = 0; i < C.buf.size(); ++i) {
        const int64_t off = int64_t(i) - 1;
        const bool inside = off >= 0 && off / C.v.stride < 3 && off % C.v.stride < 5;
        // pad was taken before the three operations, so it still holds the values that the gaps
        // must keep.
        EXPECT_EQ(C.buf[i], inside ? 0.0 : pad[i]) << i;
    }

    Block T(5, 3, 0, rng);
    DMatView::SetTransposeOf(T.v, S.v);
    EXPECT_EQ(T.v.At(4, 1), S.v.At(1, 4));

    const double r0 = C.v.At(0, 2), r1 = C.v.At(1, 2);
    DMatView::ScaleRows2(C.v, 2, -3);
    EXPECT_EQ(C.v.At(0, 2), 2 * r0);
    EXPECT_EQ(C.v.At(1, 2), -3 * r1);
    double m[4] = {0, 1, -1, 0};
    DMatView::Rotate2(C.v, DMatView::Init(m, 2, 2, 2));
    EXPECT_EQ(C.v.At(0, 2), -3 * r1);
    EXPECT_EQ(C.v.At(1, 2), -2 * r0);

    Block Q(4, 4, 3, rng);
    // The lower triangle is saved row by row before mirroring, and k walks the same order
    // afterwards. This shows that the lower half is the source and is not altered, beyond the
    // result merely being symmetric.
    std::vector<double> lower;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c <= r; ++c) lower.push_back(Q.v.At(r, c));
    DMatView::MirrorLower(Q.v);
    size_t k = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            if (c <= r) {
                EXPECT_EQ(Q.v.At(r, c), lower[k++]);
            }
            EXPECT_EQ(Q.v.At(r, c), Q.v.At(c, r));
        }
    DMatView::SetIdentity(Q.v);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(Q.v.At(r, c), r == c ? 1.0 : 0.0);

    // The two-row forms: C += A0t B0 + A1t B1.
    Block A2(2, 4, 1, rng), B2(2, 3, 2, rng), b1(2, 1, 1, rng), Cw(4, 3, 1, rng), Cv(4, 1, 2, rng);
    const std::vector<double> cw = Cw.buf, cv = Cv.buf;
    DMatView::AddProductAtB2x3(Cw.v, A2.v, B2.v);
    DMatView::AddProductAtB2x1(Cv.v, A2.v, b1.v);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double old = cw[size_t(&Cw.v.At(i, j) - Cw.buf.data())];
            // The brackets matter: the two products are added to each other first and then to the
            // old value. Adding them to it one at a time could round differently and fail the
            // equality.
            EXPECT_EQ(Cw.v.At(i, j), old + (A2.v.At(0, i) * B2.v.At(0, j) + A2.v.At(1, i) * B2.v.At(1, j)));
        }
        const double old = cv[size_t(&Cv.v.At(i, 0) - Cv.buf.data())];
        EXPECT_EQ(Cv.v.At(i, 0), old + (A2.v.At(0, i) * b1.v.At(0, 0) + A2.v.At(1, i) * b1.v.At(1, 0)));
    }
    // Goes back to the starting values, so that the general entry point and the two-row form begin
    // alike.
    Cw.buf = cw;
    DMatView::AddProductAtB(Cw.v, A2.v, B2.v);  // two rows: the combined form
    Block Cw2(4, 3, 1, rng);
    // Cw2 has the same shape and padding as Cw, so whole buffers can be copied and compared, gaps
    // included.
    Cw2.buf = cw;
    DMatView::AddProductAtB2(Cw2.v, A2.v, B2.v);
    EXPECT_EQ(Cw.buf, Cw2.buf);

    // The upper product never reads below the diagonal of U.
    Block Au(2, 3, 0, rng), U(3, 3, 0, rng), Cu(2, 3, 0, rng);
    // NaN survives multiplication and addition, even when multiplied by zero, so one used entry
    // from below the diagonal would make a result non-finite.
    U.v.At(1, 0) = U.v.At(2, 0) = U.v.At(2, 1) = NAN;
    DMatView::SetProductUpper(Cu.v, Au.v, U.v);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isfinite(Cu.v.At(i, j)));
}

TEST(DMatView, ColumnReductionsAndShares) {
    // Column 1 of a 5 x 3 block with a stride of 4: 3, -7, 7, NaN, 0.
    double m[20] = {};
    const double column[5] = {3, -7, 7, NAN, 0};
    for (int i = 0; i < 5; ++i) m[i * 4 + 1] = column[i];
    // The sub-view starts at row 0, column 1 and keeps the stride of 4, so its elements are m[1],
    // m[5], m[9], m[13] and m[17].
    const DMatView c = DMatView::SubView(DMatView::Init(m, 5, 3, 4), 0, 1, 5, 1);
    struct Case {
        int64_t rows;
        double maxAbs;
        int64_t index;
        // The other two columns are zero. With five rows, 3, -7, 7 and NaN count as non-zero,
        // which gives 4 of 15.
        double share;  // of the 5 x 3 block's first rows
    } cases[] = {
        {5, 7, 1, 4.0 / 15},  // the first of equals; NaN never wins and counts as not 0
        {3, 7, 1, 3.0 / 9},   //
        {1, 3, 0, 1.0 / 3},   //
        {0, 0, -1, 0},        // empty
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rows);
        // 42 is no valid answer here, so the check also proves that the index is written when the
        // column is empty.
        int64_t index = 42;
        DMatView part = c;
        // Shortening the copy's row count keeps its data pointer and stride, which gives the first
        // rows of the same column.
        part.rows = k.rows;
        EXPECT_EQ(DMatView::ColumnMaxAbs(part, &index), k.maxAbs);
        EXPECT_EQ(index, k.index);
        EXPECT_EQ(DMatView::NonZeroShare(DMatView::Init(m, k.rows, 3, 4)), k.share);
    }
    // A column holding only NaN has no largest element and reports 0 and -1, just like an empty
    // one.
    const DMatView nan = DMatView::SubView(c, 3, 0, 1, 1);
    int64_t index = 42;
    EXPECT_EQ(DMatView::ColumnMaxAbs(nan, &index), 0.0);
    EXPECT_EQ(index, -1);

    // Dot and norm of strided columns: (3, -7, 7) . (1, 2, -0.5) and |(3, -7, 7)|.
    const double other[6] = {1, 9, 2, 9, -0.5, 9};
    const DMatView b = DMatView::Init(const_cast<double*>(other), 3, 1, 2);
    const DMatView a = DMatView::SubView(c, 0, 0, 3, 1);
    EXPECT_EQ(DMatView::ColumnDot(a, b), 3 - 14 - 3.5);
    // 9 + 49 + 49 = 107.
    EXPECT_EQ(DMatView::ColumnNorm(a), std::sqrt(107.0));
    EXPECT_EQ(DMatView::ColumnDot(DMatView::SubView(a, 0, 0, 0, 1), b), 0.0);

    EXPECT_EQ(a.Rows32(), 3);
    EXPECT_EQ(DMatView::Init(m, 5, 3, 4).Cols32(), 3);
}

TEST(DMatView, InverseByAdjugate) {
    struct Case {
        const char* name;
        double m[9];
        // The values are chosen so that the arithmetic is exact. In the diagonal case the
        // determinant is -4 and the first cofactor 4 * -0.5 = -2, giving 0.5. In the upper case
        // element (0, 2) is 2 * 4 - 3 * 1 = 5. The singular case has a determinant of -2 - 4 + 6 =
        // 0 and must give zeros, not infinities.
        double want[9];
    } cases[] = {
        {"diagonal", {2, 0, 0, 0, 4, 0, 0, 0, -0.5}, {0.5, 0, 0, 0, 0.25, 0, 0, 0, -2}},
        {"upper", {1, 2, 3, 0, 1, 4, 0, 0, 1}, {1, -2, 5, 0, 1, -4, 0, 0, 1}},
        {"singular", {1, 2, 3, 2, 4, 6, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // M inside a wider block, the result in another and then in place.
        double src[3 * 5], dst[3 * 4];
        // Marks the fourth column, which lies outside the 3 x 3 result and must still be 99
        // afterwards.
        for (double& v : dst) v = 99;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) src[i * 5 + j + 1] = c.m[i * 3 + j];
        const DMatView M = DMatView::Init(src + 1, 3, 3, 5), C = DMatView::Init(dst, 3, 3, 4);
        DMatView::SetInverse3(C, M);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) EXPECT_EQ(C.At(i, j), c.want[i * 3 + j]) << i << "," << j;
            EXPECT_EQ(dst[i * 4 + 3], 99);
        }
        // Source and result are now the same memory, so the kernel must have read the entries it
        // needs before it overwrites them.
        DMatView::SetInverse3(M, M);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(M.At(i, j), c.want[i * 3 + j]) << i << "," << j;

        // The matrix's own 3 x 3 inverse is this one.
        DMat33 A, Ai;
        A.SetFromMat3(c.m);
        Ai.SetInverse3(A);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(Ai.values[k], c.want[k]);
    }
}
