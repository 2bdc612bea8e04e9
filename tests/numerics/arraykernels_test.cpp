/*
 * Checks the array kernels against plain loops written out in the tests, mostly bit for bit, so
 * that a changed rounding or order of additions fails. Inputs come from generators with fixed
 * seeds, and one table of lengths drives the double, float, tap and 32-bit integer loops through
 * whole vector steps and their tails. Many buffers carry a spare element on each side that a
 * kernel must leave alone. Direct calls to the AVX2 twins sit behind a processor check, while the
 * tap kernels are reached through their table after the choice is forced.
 */
#include "numerics/arraykernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/cpufeatures.h"
#include "tests/support/forcedavx2.h"

namespace {

// Asks the running processor, not the build flags. The twins ending in Avx2 are called directly,
// without dispatch, so on a processor lacking the instructions an unguarded call would end the
// whole test run.
bool HaveAvx2() { return __builtin_cpu_supports("avx2"); }

// Odd lengths around every step of the loops, the 4096-byte block included.
const int kLengths[] = {0, 1, 2, 3, 5, 7, 15, 16, 17, 19, 31, 33, 63, 65, 100, 257, 1031};

// Takes the generator by reference, so successive calls carry on one sequence: two arrays drawn in
// a row differ, yet the run repeats exactly for a given seed. Adding or removing a draw changes
// the data of everything drawn after it.
std::vector<double> RandomDoubles(std::mt19937& g, size_t n) {
    std::uniform_real_distribution<double> d(-1e3, 1e3);
    std::vector<double> v(n);
    for (auto& x : v) x = d(g);
    return v;
}

std::vector<float> RandomFloats(std::mt19937& g, size_t n) {
    std::uniform_real_distribution<float> d(-4, 4);
    std::vector<float> v(n);
    for (auto& x : v) x = d(g);
    return v;
}

// Compares bytes rather than values: +0 and -0 count as different, and a NaN matches a NaN with
// the same bits, neither of which == would give.
template <class T>
void ExpectSameBits(const std::vector<T>& a, const std::vector<T>& b, const char* what, int n) {
    // ASSERT_EQ in a helper returns from the helper alone; the calling test carries on with its
    // next kernel. The size check comes first because the loop indexes b by a's length.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(T)), 0) << what << " n=" << n << " element " << i;
}

// The summation order of DVecDot written out lane by lane.
double DotReference(const double* a, const double* b, int64_t n) {
    // Zero and negative lengths give +0.0 before either pointer is read, so null arrays are fine
    // here.
    if (n < 1) return 0.0;
    double A[4] = {}, B[4] = {}, S[4];
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (int l = 0; l < 4; ++l) {
            // Each step of 16 feeds two groups of four lanes: products 0-3 and then 8-11 go to A,
            // products 4-7 and then 12-15 to B. The brackets matter, since adding the two products
            // to each other first would round differently.
            A[l] = (A[l] + a[i + l] * b[i + l]) + a[i + 8 + l] * b[i + 8 + l];
            B[l] = (B[l] + a[i + 4 + l] * b[i + 4 + l]) + a[i + 12 + l] * b[i + 12 + l];
        }
    // The two groups are folded once, before the blocks of four, so those later products land in
    // the folded lanes and not in A or B.
    for (int l = 0; l < 4; ++l) S[l] = B[l] + A[l];
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; ++l) S[l] = S[l] + a[i + l] * b[i + l];
    double L0 = S[0], L1 = S[1];
    // A remaining pair goes to lanes 0 and 1, one product each. For n = 19 the step of 16 leaves
    // three: products 16 and 17 go here, i becomes 18, and product 18 is left for the very end.
    if (n - i >= 2) {
        L0 = L0 + a[i] * b[i];
        L1 = L1 + a[i + 1] * b[i + 1];
        i += 2;
    }
    // Lane 2 joins lane 0 and lane 3 joins lane 1 before the two halves meet. A last odd product
    // is added after this, so it is rounded against the full sum.
    double r = (S[2] + L0) + (S[3] + L1);
    if (i < n) r = r + a[i] * b[i];
    return r;
}

// Runs each in-place kernel on a copy of a0 and compares it with a formula applied one element at
// a time. DVecRotate and DVecDot are checked separately, as one changes two arrays and the other
// returns a number.
TEST(ArrayKernels, DoubleKernelsEqualPlainLoops) {
    std::mt19937 g(7);
    for (int n : kLengths) {
        // One element of slack on each side shows any write outside the range.
        const auto a0 = RandomDoubles(g, n + 2), b0 = RandomDoubles(g, n + 2);
        // Plain factors, not a sine and cosine: s * s + c * c is about 0.53 + 0.09 = 0.62.
        // DVecRotate is therefore checked as bare arithmetic, with no unit length to rely on.
        const double s = 0.7310585786300049, c = -0.3;
        // Both copies start as a0, so want keeps the original values at index 0 and n + 1, and the
        // comparison covers those two as well. The formula reads a0 and b0, never the array the
        // kernel has been writing.
        const auto run = [&](auto kernel, auto formula, const char* what) {
            auto got = a0, want = a0;
            // Starting at element 1 also puts the data 8 bytes past the vector's own start, so the
            // kernels meet addresses that are not multiples of 16.
            kernel(got.data() + 1, b0.data() + 1);
            for (int i = 1; i <= n; ++i) want[i] = formula(a0[i], b0[i]);
            ExpectSameBits(got, want, what, n);
        };
        run([&](double* a, const double*) { DVecZero(a, n); }, [](double, double) { return 0.0; }, "DVecZero");
        run([&](double* a, const double* b) { DVecCopy(a, b, n); }, [](double, double y) { return y; }, "DVecCopy");
        run([&](double* a, const double* b) { DVecAdd(a, b, n); }, [](double x, double y) { return x + y; }, "DVecAdd");
        run([&](double* a, const double* b) { DVecSub(a, b, n); }, [](double x, double y) { return x - y; }, "DVecSub");
        run([&](double* a, const double* b) { DVecScaleCopy(a, s, b, n); }, [&](double, double y) { return s * y; },
            "DVecScaleCopy");
        run([&](double* a, const double*) { DVecScale(a, s, n); }, [&](double x, double) { return s * x; },
            "DVecScale");
        // Never fused: the product is rounded before the sum.
        run([&](double* a, const double* b) { DVecAxpy(a, s, b, n); },
            [&](double x, double y) {
                // The volatile store forces the product to be rounded to a double. Without it the
                // compiler could contract the two operations into one fused multiply-add, and the
                // reference would differ in the last bit.
                volatile double p = s * y;
                return p + x;
            },
            "DVecAxpy");
        // Three passes in one, each element taking them in turn.
        const auto c0 = RandomDoubles(g, n + 2), c1 = RandomDoubles(g, n + 2);
        const double s1 = -1.6180339887498949, s2 = 0.1;
        // The scaled b is added first, then c0 and last c1. Summing the three products before
        // adding x would be equal on paper but not bit for bit.
        run([&](double* a, const double* b) { DVecAxpy3(a, s, b, s1, c0.data() + 1, s2, c1.data() + 1, n); },
            [&, i = 0](double x, double y) mutable {
                // The formula is not told its index, so it counts its own calls. This works
                // because run calls it once per element in ascending order from 1; the step comes
                // first so that i equals the loop's index.
                ++i;
                volatile double p0 = s * y, p1 = s1 * c0[size_t(i)], p2 = s2 * c1[size_t(i)];
                return p2 + (p1 + (p0 + x));
            },
            "DVecAxpy3");

        // Both outputs need both inputs, so the expected values are built from the untouched a0
        // and b0. With a = 1 and b = 2, p becomes about 1.462 - 0.3 = 1.162 and q about -0.6 -
        // 0.731 = -1.331.
        auto p = a0, q = b0, wp = a0, wq = b0;
        DVecRotate(p.data() + 1, q.data() + 1, c, s, n);
        for (int i = 1; i <= n; ++i) {
            wp[i] = (s * b0[i]) + (c * a0[i]);
            wq[i] = (c * b0[i]) - (s * a0[i]);
        }
        ExpectSameBits(p, wp, "DVecRotate p", n);
        ExpectSameBits(q, wq, "DVecRotate q", n);

        const double dot = DVecDot(a0.data() + 1, b0.data() + 1, n);
        // Compared as 64-bit patterns, so a zero of the wrong sign at length 0 would fail too.
        EXPECT_EQ(std::bit_cast<uint64_t>(dot), std::bit_cast<uint64_t>(DotReference(a0.data() + 1, b0.data() + 1, n)))
            << n;
    }
}

TEST(ArrayKernels, ZeroStreamClearsAlignedBlock) {
    // 37 doubles are nine groups of four and one over, so an aligned start still leaves a tail
    // that does not fill 32 bytes.
    alignas(32) double a[37];
    for (double& x : a) x = 1.0;
    DVecZeroStream(a, 37);
    for (double x : a) EXPECT_EQ(x, 0.0);
}

// A matrix's block is only as aligned as malloc makes it: every start offset must work.
TEST(ArrayKernels, ZeroStreamClearsAnyStart) {
    alignas(32) double a[48];
    // The starts lie 0, 8, 16 and 24 bytes past a 32-byte boundary. Even the last one clears only
    // elements 3 to 39 of 48, which leaves ones on both sides to expose a write that runs over.
    for (int start = 0; start < 4; ++start) {
        for (double& x : a) x = 1.0;
        DVecZeroStream(a + start, 37);
        for (int i = 0; i < 48; ++i) EXPECT_EQ(a[i], i >= start && i < start + 37 ? 0.0 : 1.0) << start << " " << i;
    }
}

TEST(ArrayKernels, DotOfNineteenSumsInItsOrder) {
    // Products chosen so that the order of the additions shows in the result.
    double a[19], b[19];
    // With a at 1.0 the products are exactly b. Signs alternate and the exponents jump between -20
    // and 19, for example 2^-20 at i = 0 and 2^19 at i = 3, so small terms lose different bits
    // depending on what they are added to.
    for (int i = 0; i < 19; ++i) {
        a[i] = 1.0;
        b[i] = std::ldexp((i % 2 ? -1.0 : 1.0) * (1.0 + i / 7.0), (i * 13) % 40 - 20);
    }
    // One 16-step, no block of four, one pair, one single.
    double A[4], B[4], S[4];
    for (int l = 0; l < 4; ++l) {
        A[l] = (0.0 + b[l]) + b[8 + l];
        B[l] = (0.0 + b[4 + l]) + b[12 + l];
        S[l] = B[l] + A[l];
    }
    const double L0 = S[0] + b[16], L1 = S[1] + b[17];
    const double want = ((S[2] + L0) + (S[3] + L1)) + b[18];
    double sequential = 0.0;
    for (int i = 0; i < 19; ++i) sequential += b[i];
    // Guards the test itself: if the left-to-right sum gave the same bits, the next check could
    // not tell the lane order from a simple loop.
    EXPECT_NE(want, sequential);
    EXPECT_EQ(DVecDot(a, b, 19), want);
    EXPECT_EQ(DVecDot(a, b, 0), 0.0);
}

TEST(ArrayKernels, FloatKernelsEqualPlainLoops) {
    std::mt19937 g(11);
    // Both factors lie within the -4 to 4 range of the data, so the branches get used:
    // FVecMaxScalar meets values on either side of 0.37, and FVecAddClamp01 clamps to 0 below
    // -0.37 and to 1 above 0.63.
    const float s = 0.37f, t = -1.25f;
    for (int n : kLengths) {
        const auto a0 = RandomFloats(g, n + 2), b0 = RandomFloats(g, n + 2), c0 = RandomFloats(g, n + 2);
        const auto run = [&](auto kernel, auto formula, const char* what) {
            auto got = a0, want = a0;
            kernel(got.data() + 1, b0.data() + 1, c0.data() + 1);
            for (int i = 1; i <= n; ++i) want[i] = formula(a0[i], b0[i], c0[i]);
            ExpectSameBits(got, want, what, n);
        };
        using F = float;
        run([&](F* a, const F*, const F*) { FVecFill(a, s, n); }, [&](F, F, F) { return s; }, "FVecFill");
        // The start handed over is 4 bytes into the vector's block, so this kernel too has to cope
        // with an address that is not a multiple of 16.
        run([&](F* a, const F*, const F*) { FVecFillAligned(a, s, n); }, [&](F, F, F) { return s; }, "FVecFillAligned");
        run([&](F* a, const F* b, const F*) { FVecAxpy(a, s, b, n); }, [&](F x, F y, F) { return (s * y) + x; },
            "FVecAxpy");
        run([&](F* a, const F*, const F*) { FVecScaleOffset(a, s, t, n); }, [&](F x, F, F) { return (s * x) + t; },
            "FVecScaleOffset");
        run([&](F* a, const F* b, const F*) { FVecScaleCopy(a, s, b, n); }, [&](F, F y, F) { return s * y; },
            "FVecScaleCopy");
        run([&](F* a, const F* b, const F*) { FVecDiffBiased(a, b, n); }, [&](F x, F y, F) { return (x - y) + 0.5f; },
            "FVecDiffBiased");
        run([&](F* a, const F* b, const F* c) { FVecAddScaledSum(a, s, b, c, n); },
            [&](F x, F y, F z) { return ((y + z) * s) + x; }, "FVecAddScaledSum");
        run([&](F* a, const F* b, const F* c) { FVecScaledSum(a, s, b, c, n); },
            [&](F, F y, F z) { return (y + z) * s; }, "FVecScaledSum");
        run([&](F* a, const F* b, const F*) { FVecMaxScalar(a, s, b, n); }, [&](F, F y, F) { return y > s ? y : s; },
            "FVecMaxScalar");
        run([&](F* a, const F*, const F*) { FVecAddClamp01(a, n, s); },
            [&](F x, F, F) { return std::min(1.0f, std::max(0.0f, x + s)); }, "FVecAddClamp01");
    }
}

// Output triple j takes source triple j - shift, held to the range 0 to 4. Shift 2 gives -2, -1,
// 0, 1, 2 and so 0, 0, 0, 1, 2, while shift -7 runs off the far end and repeats triple 4.
TEST(ArrayKernels, ShiftedTripleTapRepeatsTheEdge) {
    const float src[15] = {1, 2, 3, 10, 20, 30, 100, 200, 300, 1000, 2000, 3000, 5, 6, 7};
    struct Case {
        int shift;
        int from[5];  // source triple of each output
    } cases[] = {
        {2, {0, 0, 0, 1, 2}}, {-7, {4, 4, 4, 4, 4}}, {0, {0, 1, 2, 3, 4}}, {-1, {1, 2, 3, 4, 4}}, {9, {0, 0, 0, 0, 0}}};
    for (const Case& c : cases) {
        // A start of 0.5 shows that the kernel adds to what is there. For shift 2, output triple 3
        // reads source triple 1, so its first float becomes 2 * 10 + 0.5 = 20.5.
        std::vector<float> acc(15, 0.5f);
        Vec3fAxpyShifted(acc.data(), 2.0f, src, 5, c.shift);
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(acc[3 * j + k], 2.0f * src[3 * c.from[j] + k] + 0.5f) << c.shift;
    }
}

// Both blur-row kernels through the table of each feature word against a zeroed row and one
// pass a tap in plain loops; the elements around the outputs stay as they were.
TEST(ArrayKernels, FloatTapSumsEqualOnePassATap) {
    std::mt19937 g(17);
    struct Case {
        std::vector<float> taps;
        int step;
    } cases[] = {
        {{-0.5f}, 3},  // a negative tap over zeros gives +0, as 0 + (-0) does
        {{0.25f, 0.5f}, 1},
        {{0.1f, -0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, 3},
        {std::vector<float>(33, 0.03f), 3},
    };
    for (bool avx2 : {false, true}) {
        // The choice has to be forced before the features and the table are asked for. If the AVX2
        // bit is still absent afterwards, the round is skipped.
        forcedavx2::Force(avx2);
        if (avx2 && !(CpuFeatures() & kCpuAvx2)) continue;
        const FloatTapKernels& kernels = FloatTapKernelsForCpu();
        // Compares addresses to prove that the switch took effect; otherwise both rounds could
        // exercise the same table and still pass.
        ASSERT_EQ(&kernels, avx2 ? &Avx2FloatTapKernels() : &BaselineFloatTapKernels());
        for (const Case& c : cases) {
            const int nt = int(c.taps.size());
            for (int n : kLengths) {
                // The last read is at (n - 1) + (nt - 1) * step. For 33 taps, step 3 and n = 1031
                // that is 1126, so 1127 floats are needed; the one added keeps the array non-empty
                // for n = 0 with a single tap.
                auto src = RandomFloats(g, size_t(n + (nt - 1) * c.step + 1));
                if (nt == 1) std::fill(src.begin(), src.end(), 0.0f);
                std::vector<float> want(size_t(n) + 2, 9.0f), got = want;
                std::fill(want.begin() + 1, want.end() - 1, 0.0f);
                // Taps are added in ascending order onto a zeroed row, which fixes the rounding.
                // It also fixes the sign of zero: storing the first product directly would leave
                // -0 for the negative tap, and the bit comparison would see it.
                for (int k = 0; k < nt; ++k)
                    for (int i = 0; i < n; ++i)
                        want[size_t(i) + 1] = (c.taps[size_t(k)] * src[size_t(i + k * c.step)]) + want[size_t(i) + 1];
                kernels.tapSum(got.data() + 1, c.taps.data(), nt, src.data(), c.step, n);
                ExpectSameBits(got, want, avx2 ? "tapSum avx2" : "tapSum", n);

                // Output row r sums input rows r to r + nt - 1, so nOut outputs need nt + nOut - 1
                // inputs. With 7 taps and 9 outputs that is 15 rows, the last output using rows 8
                // to 14.
                for (int nOut : {1, 2, 3, 4, 5, 9}) {
                    std::vector<std::vector<float>> rows;
                    for (int j = 0; j < nt + nOut - 1; ++j)
                        rows.push_back(nt == 1 ? std::vector<float>(size_t(n)) : RandomFloats(g, size_t(n)));
                    std::vector<const float*> rowPtrs;
                    for (const auto& r : rows) rowPtrs.push_back(r.data());
                    std::vector<std::vector<float>> outs(size_t(nOut), std::vector<float>(size_t(n) + 2, 9.0f));
                    std::vector<float*> outPtrs;
                    for (auto& o : outs) outPtrs.push_back(o.data() + 1);
                    kernels.rowsTapSum(outPtrs.data(), nOut, c.taps.data(), nt, rowPtrs.data(), n);
                    for (int r = 0; r < nOut; ++r) {
                        std::vector<float> w(size_t(n) + 2, 9.0f);
                        std::fill(w.begin() + 1, w.end() - 1, 0.0f);
                        for (int k = 0; k < nt; ++k)
                            for (int i = 0; i < n; ++i)
                                w[size_t(i) + 1] =
                                    (c.taps[size_t(k)] * rows[size_t(r + k)][size_t(i)]) + w[size_t(i) + 1];
                        ExpectSameBits(outs[size_t(r)], w, avx2 ? "rowsTapSum avx2" : "rowsTapSum", n);
                    }
                }
            }
        }
    }
    // Placed after the loop so that a round skipped for lack of AVX2 reaches it as well.
    forcedavx2::Restore();
}

TEST(ArrayKernels, IntegerKernelsAndTwins) {
    std::mt19937 g(5);
    for (int n : kLengths) {
        std::vector<uint16_t> z(n + 2, 7);
        Int16Zero(z.data() + 1, n);
        for (int i = 0; i < n + 2; ++i) ASSERT_EQ(z[i], (i == 0 || i == n + 1) ? 7 : 0) << n;

        std::vector<int32_t> a(n + 2), b(n + 2);
        // The generator gives full 32-bit values, so many of the sums overflow and the wrapping is
        // really tested.
        for (auto& x : a) x = int32_t(g());
        for (auto& x : b) x = int32_t(g());
        auto want = a, base = a, twin = a;
        // Added as unsigned because signed overflow is undefined in C++. The sum wraps modulo
        // 2^32: 0x7fffffff + 1 becomes 0x80000000, the lowest int32_t.
        for (int i = 1; i <= n; ++i) want[i] = int32_t(uint32_t(a[i]) + uint32_t(b[i]));
        I32VecAdd(base.data() + 1, b.data() + 1, n);
        ExpectSameBits(base, want, "I32VecAdd", n);
        if (HaveAvx2()) {
            I32VecAddAvx2(twin.data() + 1, b.data() + 1, n);
            ExpectSameBits(twin, want, "I32VecAddAvx2", n);
        }
    }
}

TEST(ArrayKernels, MemEqualFindsAnyDifferingByte) {
    std::mt19937 g(3);
    const int lengths[] = {0, 1, 31, 32, 33, 127, 129, 4095, 4096, 4097, 5000, 9000};
    for (int offset : {0, 1, 17, 32}) {  // where a stands against a 32-byte boundary
        for (int n : lengths) {
            std::vector<uint8_t> store(n + 64);
            for (auto& x : store) x = uint8_t(g());
            const uint8_t* a = store.data() + offset;
            std::vector<uint8_t> b(a, a + n + 1);
            b[n] ^= 1;  // past the end: never looked at
            EXPECT_EQ(MemEqual(a, b.data(), n), 1) << n;
            if (HaveAvx2()) {
                EXPECT_EQ(MemEqualAvx2(a, b.data(), n), 1) << n;
            }
            // Aims at the edges of 32-byte chunks, the middle and the final byte. Short lengths
            // drop the positions outside them: for n = 1 just byte 0 remains, while for n = 33 the
            // entry n - 33 is byte 0 and n - 1 is byte 32.
            for (int at : {0, 31, 32, n / 2, n - 33, n - 1}) {
                if (at < 0 || at >= n) continue;
                auto c = b;
                c[at] ^= 0x80;
                EXPECT_EQ(MemEqual(a, c.data(), n), 0) << n << " at " << at;
                if (HaveAvx2()) {
                    EXPECT_EQ(MemEqualAvx2(a, c.data(), n), 0) << n << " at " << at;
                }
            }
        }
    }
}

TEST(ArrayKernels, ByteOrder) {
    uint16_t h = 0x1234;
    ByteSwap16(&h);
    EXPECT_EQ(h, 0x3412);
    uint32_t w = 0x12345678;
    // Swaps in place and also returns the new value, which is why w itself is checked on the next
    // line.
    EXPECT_EQ(ByteSwap32Get(&w), 0x78563412u);
    EXPECT_EQ(w, 0x78563412u);
    ByteSwap32(&w);
    EXPECT_EQ(w, 0x12345678u);

    uint32_t words[2] = {0x01020304, 0x05060708};
    ByteSwap32Array(words, 0);
    EXPECT_EQ(words[0], 0x01020304u);
    ByteSwap32Array(words, 2);
    EXPECT_EQ(words[1], 0x08070605u);
    uint64_t longs[2] = {0x0102030405060708ull, 0x1112131415161718ull};
    ByteSwap64Array(longs, 1);
    EXPECT_EQ(longs[0], 0x0807060504030201ull);
    EXPECT_EQ(longs[1], 0x1112131415161718ull);

    // A R G B big-endian words into R G B A little-endian, and back, over odd group counts.
    std::mt19937 g(9);
    for (int n : {1, 3, 4, 5, 9, 17}) {
        std::vector<uint16_t> p(4 * n);
        for (auto& x : p) x = uint16_t(g());
        auto left = p, right = p;
        Quad16RotLeftByteSwap(left.data(), n);
        Quad16RotRightByteSwap(right.data(), n);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) {
                // Rotating left takes word k from k + 1, rotating right from k + 3, both modulo 4.
                // The group 0102 0304 0506 0708 becomes 0403 0605 0807 0201 to the left and 0807
                // 0201 0403 0605 to the right.
                ASSERT_EQ(left[4 * i + k], __builtin_bswap16(p[4 * i + (k + 1) % 4]));
                ASSERT_EQ(right[4 * i + k], __builtin_bswap16(p[4 * i + (k + 3) % 4]));
            }
        if (HaveAvx2()) {
            auto l2 = p, r2 = p;
            Quad16RotLeftByteSwapAvx2(l2.data(), n);
            Quad16RotRightByteSwapAvx2(r2.data(), n);
            EXPECT_EQ(l2, left);
            EXPECT_EQ(r2, right);
        }
        // The opposite rotation and a second byte swap cancel the first call. It overwrites left,
        // so it has to follow the comparison with the AVX2 twin.
        Quad16RotRightByteSwap(left.data(), n);
        EXPECT_EQ(left, p);
    }
}

TEST(ArrayKernels, RelaxRowUpdatesEveryFloatAndRepeatsTheBorder) {
    std::mt19937 g(1);
    for (int n : {3, 9, 12, 21}) {
        // Rounds up to a multiple of eight, so 9 becomes 16 and 21 becomes 24. The floats past n
        // are random as well, but the expected maximum below covers the first n alone.
        const int whole = (n + 7) & ~7;
        auto above = RandomFloats(g, whole), below = RandomFloats(g, whole), data = RandomFloats(g, whole);
        auto rowStore = RandomFloats(g, whole + 6);
        // Three floats, one colour triple, stand before the row and after it, because the formula
        // reads row[i - 3] and row[i + 3] even at the ends.
        const float* row = rowStore.data() + 3;
        if (n == 21) data[10] = std::numeric_limits<float>::quiet_NaN();  // a NaN correction is no largest
        std::vector<float> outStore(whole + 6);
        float* out = outStore.data() + 3;
        const double A = 0.3, B = 0.9;
        const double largest = RelaxRgbRow(above.data(), row, below.data(), n, data.data(), A, B, out);
        // The factor is worked out in double and narrowed once: 0.9 / (4 * 0.3 + 1) is about
        // 0.409. Narrowing A and B first could give another float and break the exact comparison
        // below.
        const float a = float(A), k = float(B / (4 * A + 1));
        float want = 0;
        for (int i = 0; i < n; ++i) {
            // The brackets fix the rounding order. With a centre of 1, neighbours summing to 2 and
            // data 0.5, r is 0.3 * 2 + 0.5 = 1.1, u is 0.45 and the output 0.55.
            const float r =
                a * ((4.0f * row[i]) - ((below[i] + above[i]) + (row[i - 3] + row[i + 3]))) + (row[i] - data[i]);
            const float u = r * k;
            if (std::isnan(u)) {
                ASSERT_TRUE(std::isnan(out[i])) << i;
                continue;
            }
            ASSERT_EQ(out[i], row[i] - u) << i;
            want = std::max(want, std::fabs(u));
        }
        EXPECT_EQ(largest, double(want));
        // The first and last triples are copied outwards. The NaN at index 10 lies in neither for
        // n = 21, which matters because a NaN would fail EXPECT_EQ against itself.
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(out[c - 3], out[c]);
            EXPECT_EQ(out[n + c], out[n - 3 + c]);
        }
    }
}

TEST(ArrayKernels, PatchCostSplitsIntoFourPartialSums) {
    // One row of 16 columns: weights then values 16 floats later.
    std::vector<float> A(64), B(64);
    std::mt19937 g(4);
    for (int i = 0; i < 64; ++i) {
        // Values from 0 to 8 keep each term at 8 * 8 * 8 = 512 or less, exact in float, so the
        // totals can be compared for equality whatever order the lanes are summed in.
        A[i] = float(g() % 9);
        B[i] = float(g() % 9);
    }
    double abs1[4] = {}, w1[4] = {};
    PatchWeightedAbsDiff(0, A.data(), B.data(), 0, 16, 64, 0, 16, abs1, w1);
    double totalAbs = 0, totalW = 0;
    for (int c = 0; c < 16; ++c) {
        const float w = A[c] * B[c];
        totalAbs += std::fabs(w * (A[c + 16] - B[c + 16]));
        totalW += w;
    }
    EXPECT_EQ(abs1[0] + abs1[1] + abs1[2] + abs1[3], totalAbs);  // small integers: exact
    EXPECT_EQ(w1[0] + w1[1] + w1[2] + w1[3], totalW);
    // Lanes k and k + 4 of both groups meet in partial sum k.
    const float wk = A[1] * B[1] + A[9] * B[9], wk4 = A[5] * B[5] + A[13] * B[13];
    EXPECT_EQ(w1[1], double(wk4) + double(wk));
    double abs0[4] = {}, w0[4] = {};
    // Start and end column are both 5: an empty range adds nothing to the sums.
    PatchWeightedAbsDiff(0, A.data(), B.data(), 0, 16, 64, 5, 5, abs0, w0);
    EXPECT_EQ(abs0[0] + w0[0], 0.0);

    // Three planes, image B addressed like image A (row 1 of two rows of 64 floats).
    std::vector<float> A2(128), B2(128);
    for (int i = 0; i < 128; ++i) {
        A2[i] = float(g() % 9);
        B2[i] = float(g() % 9);
    }
    double abs3[4] = {}, w3[4] = {};
    PatchWeightedAbsDiff3(1, A2.data(), B2.data(), -1, 16, 64, 0, 8, abs3, w3);
    double want = 0;
    for (int c = 64; c < 72; ++c) {
        const float w = A2[c] * B2[c];
        want += (std::fabs(w * (A2[c + 16] - B2[c + 16])) + std::fabs(w * (A2[c + 32] - B2[c + 32]))) +
                std::fabs(w * (A2[c + 48] - B2[c + 48]));
    }
    EXPECT_EQ(abs3[0] + abs3[1] + abs3[2] + abs3[3], want);
}

TEST(ArrayKernels, GeometryKernels) {
    double box[6];
    Vec3fBounds(nullptr, 0, box);
    // An empty set leaves the box inside out, the minima huge and the maxima hugely negative, so a
    // first point would replace both. The float version widens 1e20f, which is not the same double
    // as 1e20.
    EXPECT_EQ(box[0], double(1e20f));
    EXPECT_EQ(box[5], -double(1e20f));
    Vec3dBounds(nullptr, 0, box);
    EXPECT_EQ(box[2], 1e20);
    EXPECT_EQ(box[3], -1e20);
    const double pts[6] = {1, -2, 3, -4, 5, 0.5};
    Vec3dBounds(pts, 2, box);
    const double want[6] = {-4, -2, 0.5, 1, 5, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], want[i]);

    // A unit cube's twelve outward triangles give six times its volume.
    const float v[8][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0},
                           {0, 0, 1, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}, {0, 1, 1, 0}};
    const int tris[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                             {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    float sum = 0, flipped = 0;
    for (const auto& t : tris) {
        // The last argument flips the sign of each term, as reversing the winding would, so the
        // same twelve triangles total 6 and then -6.
        sum += TriVolumeTerm(v[t[0]], v[t[1]], v[t[2]], 0);
        flipped += TriVolumeTerm(v[t[0]], v[t[1]], v[t[2]], 1);
    }
    EXPECT_NEAR(sum, 6.0f, 1e-5);
    EXPECT_NEAR(flipped, -6.0f, 1e-5);
    const float up[4] = {0, 0, 2, 0};
    // The edges (1, 0, 0) and (1, 1, 0) have the cross product (0, 0, 1), and its dot product with
    // (0, 0, 2) is 2.
    EXPECT_EQ(TriNormalDot(v[0], v[1], v[2], up), 2.0f);
}

TEST(ArrayKernels, ShadeVertexFacingLight) {
    const float position[4] = {0, 0, 0, 0}, colour[4] = {1, 0.5f, 0, 1};
    float normal[4] = {0, 0, 3, 0};
    const float lights[8] = {0, 0, 1, 0, 0, 0, -1, 0};
    const int32_t direction[2] = {1, 1};
    float out[8] = {};
    uint32_t packed[2] = {};
    // The leading 1 picks the output slot: results land in out[4] onwards and in packed[1]. The
    // normal is brought to unit length in place, which is why it is not const.
    ShadeVertex(1, position, normal, colour, 2, lights, direction, 0xff000000u, out, packed);
    EXPECT_NEAR(normal[2], 1.0f, 1e-3);  // estimate, not exact
    // Only the first light faces the normal; two lights average.
    EXPECT_NEAR(out[4], 0.5f, 1e-3);
    EXPECT_EQ(packed[1] & 0xff000000u, 0xff000000u);
    // Red is 1 * 0.5, or 127.5 on a scale of 255. The tolerance of 1 admits both 127 and 128,
    // since the normal's length is only estimated.
    EXPECT_NEAR(double(packed[1] & 0xff), 127.5, 1.0);
    EXPECT_EQ((packed[1] >> 16) & 0xff, 0u);
}

TEST(ArrayKernels, FillPairsAndScalars) {
    float p0[32], p1[32], p2[32];
    // The low byte of a colour word goes to p0, the next to p1 and the third to p2, each times
    // about 1/255. The two words take turns in runs of eight floats: p1[7] is still 0xff from the
    // first word, p2[8] is 2 from the second.
    FPlanes3FillPairs(0x0000ff01u, 0x00020000u, p0, p1, p2, 2);
    EXPECT_EQ(p0[0], 0.003921569f);
    EXPECT_EQ(p1[7], 255 * 0.003921569f);
    EXPECT_EQ(p2[8], 2 * 0.003921569f);
    EXPECT_EQ(p0[24], 0.0f);
    EXPECT_EQ(FMin(1, 2), 1);
    EXPECT_EQ(FMax(1, 2), 2);
    EXPECT_TRUE(std::isnan(FMin(1, NAN)) == false);
    EXPECT_EQ(FSqrt(9), 3);
}

}  // namespace
