/*
 * Tests 16-bit planes: Gaussian blur, ring templates and their response, conversion to grey
 * bitmaps, and a growing byte buffer. Blur results are compared with a slow version that uses the
 * same taps from GaussTaps16 and repeats every rounding step, so they must match bit for bit. A
 * plane returned without a blur state belongs to the caller and is held in a PlanePtr; one
 * returned with a state belongs to that state. Tests may force AVX2 on or off, and the fixture
 * undoes this after each of them.
 */
#include "image/plane16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "settings/startupvalues.h"
#include "tests/support/forcedavx2.h"

namespace {

struct PlaneDeleter {
    // Planes go back through FreePlane16 and not delete, also when a failed ASSERT leaves the test
    // early.
    void operator()(Plane16* p) const { FreePlane16(p); }
};
using PlanePtr = std::unique_ptr<Plane16, PlaneDeleter>;

PlanePtr MakePlane(int w, int h, std::mt19937* g, uint16_t fill = 0) {
    PlanePtr p(NewPlane16(w, h));
    // Fills the stride padding and eight samples past the last row too, so the allocation must
    // have that room. With random data, a blur that lets padding into a result shows up as a
    // mismatch.
    for (int64_t i = 0; i < int64_t(p->stride) * h + 8; ++i) p->data[i] = g ? uint16_t((*g)()) : fill;
    return p;
}

struct Taps {
    uint16_t* t;
    int n;
    // GaussTaps16 takes the size in n and leaves the number of taps there, so n = 3 becomes 9.
    // Reference code must use n afterwards, not the size it passed in.
    Taps(int size, bool wide) : n(size) { t = GaussTaps16(n, wide); }
    ~Taps() { std::free(t); }
};

// The blur written out pixel by pixel from its taps.
std::vector<uint16_t> BlurReference(const Plane16& in, const Taps& h, const Taps& v) {
    const int hr = h.n / 2, vr = v.n / 2;
    // Starts at zero and the loops skip half a kernel on each side, so the border stays 0.
    std::vector<uint16_t> out(size_t(in.width) * in.height, 0);
    for (int y = vr; y < in.height - vr; ++y)
        for (int x = hr; x < in.width - hr; ++x) {
            uint16_t sum = 0;
            for (int i = 0; i < v.n; ++i) {
                uint16_t row = 0;
                // Rows are summed first, then columns, with each product cut to its high half.
                // Another order or a combined two-dimensional weight would round differently and
                // break the exact comparison.
                for (int k = 0; k < h.n; ++k)
                    row = uint16_t(row +
                                   ((uint32_t(h.t[k]) * in.data[int64_t(y - vr + i) * in.stride + x - hr + k]) >> 16));
                sum = uint16_t(sum + ((uint32_t(v.t[i]) * row) >> 16));
            }
            out[size_t(y) * in.width + x] = sum;
        }
    return out;
}

std::vector<uint16_t> Pixels(const Plane16& p) {
    std::vector<uint16_t> v(size_t(p.width) * p.height);
    // Leaves out the stride padding, so planes compare by their visible pixels only.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) v[size_t(y) * p.width + x] = p.data[int64_t(y) * p.stride + x];
    return v;
}

class Plane16Test : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test body, so a forced setting does not leak into the next
    // test.
    void TearDown() override { forcedavx2::Restore(); }
};

TEST_F(Plane16Test, GaussTapCounts) {
    const struct { int size, taps; } cases[] = {{3, 9}, {4, 9}, {5, 13}, {7, 17}};
    for (const auto& c : cases)
        for (bool wide : {false, true}) {
            Taps t(c.size, wide);
            ASSERT_EQ(t.n, c.taps) << c.size << " wide " << wide;
            uint32_t sum = 0;
            for (int i = 0; i < t.n; ++i) sum += t.t[i];
            EXPECT_LE(sum, 65536u);
            // The taps add up to at most one, 65536, and fall short by less than one unit per tap:
            // nine taps give 65528 to 65536.
            EXPECT_GT(sum, 65536u - uint32_t(t.n));
            for (int i = 0; i < t.n / 2; ++i) EXPECT_EQ(t.t[i], t.t[t.n - 1 - i]);
            // The tap array is filled with zeros up to a multiple of eight, so 9 taps occupy 16
            // entries.
            for (int i = t.n; i < ((t.n + 7) & ~7); ++i) EXPECT_EQ(t.t[i], 0);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(t.t) % 64, 0u);
        }
}

TEST_F(Plane16Test, BlurEqualsReferenceWithEitherKernel) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the processor has no AVX2";
    std::mt19937 g(21);
    const struct {
        int w, h, hs, vs;
        bool wide;
    } cases[] = {{37, 29, 3, 5, false}, {64, 40, 7, 3, true}, {17, 13, 3, 3, false}, {101, 23, 5, 4, true}};
    for (const auto& c : cases) {
        auto in = MakePlane(c.w, c.h, &g);
        const Taps h(c.hs, c.wide), v(c.vs, c.wide);
        const auto want = BlurReference(*in, h, v);
        for (bool avx2 : {false, true}) {
            forcedavx2::Force(avx2);
            // Makes sure the forcing took effect; otherwise both rounds could run the same kernel
            // and the comparison would prove little.
            ASSERT_EQ((CpuFeatures() & kCpuAvx2) != 0, avx2);
            PlanePtr out(GaussBlurPlane16(*in, c.hs, c.vs, c.wide, nullptr));
            EXPECT_EQ(out->width, c.w);
            EXPECT_EQ(out->stride, (c.w + 7) & ~7);
            EXPECT_EQ(Pixels(*out), want) << c.w << "x" << c.h << " avx2 " << avx2;
        }
    }
}

TEST_F(Plane16Test, ConstantPlaneInteriorAndZeroBorder) {
    const uint16_t c = 40000;
    auto in = MakePlane(40, 30, nullptr, c);
    const Taps h(5, true), v(3, false);
    PlanePtr out(GaussBlurPlane16(*in, 5, 3, true, nullptr));
    uint16_t hsum = 0;
    for (int k = 0; k < h.n; ++k) hsum = uint16_t(hsum + ((uint32_t(h.t[k]) * c) >> 16));
    uint16_t want = 0;
    for (int i = 0; i < v.n; ++i) want = uint16_t(want + ((uint32_t(v.t[i]) * hsum) >> 16));
    // A flat plane comes out slightly darker, because every product loses its fraction in both
    // passes.
    EXPECT_LT(want, c);
    const int hr = h.n / 2, vr = v.n / 2;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // Size 5 gives 13 taps and size 3 gives 9, so the zero border is 6 wide at the sides
            // and 4 high at top and bottom.
            const bool border = x < hr || x >= 40 - hr || y < vr || y >= 30 - vr;
            ASSERT_EQ(out->data[y * out->stride + x], border ? 0 : want) << x << "," << y;
        }
}

TEST_F(Plane16Test, StateKeepsItsFirstKernels) {
    std::mt19937 g(2);
    auto in = MakePlane(48, 36, &g);
    BlurState16 state;
    NewBlurState16(state, 48, 36);
    Plane16* first = GaussBlurPlane16(*in, 3, 3, false, &state);
    EXPECT_EQ(first, state.out);
    EXPECT_EQ(state.hCount, 9);
    // Copied out now, since the second call writes into the same plane.
    const auto a = Pixels(*first);
    uint16_t* ring = state.ring;
    // Other sizes are passed on purpose: a state that already has its kernels ignores them, so the
    // count stays 9 and the pixels stay the same. Changing the blur takes a new state.
    Plane16* second = GaussBlurPlane16(*in, 7, 5, true, &state);
    EXPECT_EQ(second, first);
    EXPECT_EQ(state.ring, ring);
    EXPECT_EQ(state.hCount, 9);
    EXPECT_EQ(Pixels(*second), a);
    FreeBlurState16(state);
    EXPECT_EQ(state.out, nullptr);
}

TEST_F(Plane16Test, InputSmallerThanTheKernelGivesZeros) {
    std::mt19937 g(8);
    // A side of 8 has no position where nine taps fit, so no pixel is computed in either
    // direction.
    for (auto [w, h] : {std::pair{8, 40}, std::pair{40, 8}, std::pair{1, 1}}) {
        auto in = MakePlane(w, h, &g);
        PlanePtr out(GaussBlurPlane16(*in, 3, 3, false, nullptr));  // 9 x 9 taps
        EXPECT_EQ(Pixels(*out), std::vector<uint16_t>(size_t(w) * h, 0)) << w << "x" << h;
    }
}

TEST_F(Plane16Test, RingTemplateAndResponse) {
    PlanePtr t5(RingTemplate16(5, 5));
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 5; ++j) {
            // Coordinates run from -2/3 to 2/3 here. The centre has e = 0 and lies outside the
            // ring, while e = 2/3 gives sin(-4.19) * 32767, about 28377. Between 0.5 and 1 the
            // sine is not negative, so the value fits an unsigned sample.
            const double v = i * 2.0 / 6 - 1, u = j * 2.0 / 6 - 1, e = std::sqrt(u * u + v * v);
            const uint16_t value = t5->data[(i - 1) * t5->stride + j - 1];
            if (e < 0.5 || e > 1)
                EXPECT_EQ(value, 0) << i << "," << j;
            else
                EXPECT_EQ(value, uint16_t(std::rint(std::sin(e * -6.283185307179586) * 32767)));
        }

    PlanePtr t(RingTemplate16(9, 7));
    double S = 0;
    int k = 0;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 9; ++j)
            if (uint16_t v = t->data[i * t->stride + j]) {
                S += v;
                ++k;
            }
    EXPECT_DOUBLE_EQ(t->Scale(), 65536.0 / S);
    auto zeros = MakePlane(32, 32, nullptr, 0), full = MakePlane(32, 32, nullptr, 65535);
    EXPECT_EQ(RingResponse16(*zeros, *t, 16, 16), 0);
    // Against 65535 each nonzero entry v contributes (65535 * v) >> 16 = v - 1, so the k entries
    // together lose k from S before scaling.
    EXPECT_EQ(RingResponse16(*full, *t, 16, 16), int(std::rint(65536.0 * (S - k) / S)));

    // Templates of 1 x 1 and 2 x 2 hold no ring at all: they answer 0, not a NaN made an integer.
    for (int side : {1, 2}) {
        PlanePtr tiny(RingTemplate16(side, side));
        // In the 2 x 2 case each point lies at e = 0.47, just inside the hole, so the sum is 0 and
        // the scale has to be 0 instead of a division by it.
        EXPECT_EQ(tiny->Scale(), 0.0);
        EXPECT_EQ(RingResponse16(*full, *tiny, 16, 16), 0);
    }
}

TEST_F(Plane16Test, GreyBitmapIsBottomUpHighBytes) {
    auto p = MakePlane(3, 2, nullptr, 0);
    p->data[0] = 0x1234;              // top-left
    p->data[p->stride + 2] = 0xabcd;  // bottom-right
    BITMAPINFOHEADER header;
    uint8_t* pixels = nullptr;
    // The converter allocates the pixels and the caller releases them with free.
    Plane16ToBmpGrey(*p, header, pixels);
    EXPECT_EQ(header.biWidth, 3);
    EXPECT_EQ(header.biBitCount, 24);
    const int stride = 12;                // 9 bytes raised to a multiple of 4
    EXPECT_EQ(pixels[stride + 0], 0x12);  // the top row is the last in memory
    EXPECT_EQ(pixels[stride + 2], 0x12);
    EXPECT_EQ(pixels[6], 0xab);
    std::free(pixels);
}

TEST_F(Plane16Test, FloatGreyBitmapClampsAndShifts) {
    const float row[6] = {1.0f, 0.5f, -1.0f, 1000.0f, NAN, 0.0039f};
    BITMAPINFOHEADER header;
    uint8_t* pixels = nullptr;
    FloatImageToBmpGrey(row, 6, 1, 8, 65535.0f, header, pixels);
    // The scaled value is rounded before the shift: 0.5 * 65535 = 32767.5 becomes 32768 and gives
    // 128, and 0.0039 reaches 256 and gives 1. Cutting would give 127 and 0. Values out of range
    // are clamped, and NaN gives 0.
    const uint8_t want[6] = {255, 128, 0, 255, 0, 1};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(pixels[3 * x + 1], want[x]) << x;
    std::free(pixels);
}

TEST_F(Plane16Test, RgbByteBufferGrowsOnlyWhenNeeded) {
    RgbByteBuffer b;
    // The arguments are two corners, so the width is 27 - 10 = 17, raised to a stride of 32, and
    // the height is 5. Capacity counts three such planes.
    b.Init(10, 20, 27, 25);
    EXPECT_EQ(b.width, 17);
    EXPECT_EQ(b.stride, 32);
    EXPECT_EQ(b.capacity, 32 * 5 * 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % 16, 0u);
    uint8_t* first = b.data;
    // This needs 16 * 4 * 3 = 192 bytes and 480 are there, so memory and capacity stay while the
    // stride shrinks.
    b.Resize(0, 0, 16, 4);
    EXPECT_EQ(b.data, first);
    EXPECT_EQ(b.capacity, 32 * 5 * 3);
    EXPECT_EQ(b.stride, 16);
    b.Resize(0, 0, 40, 10);
    EXPECT_EQ(b.capacity, 48 * 10 * 3);
    EXPECT_EQ(b.x1, 40);
    // Touches the last byte, so a memory checker would notice a block smaller than its stated
    // capacity.
    b.data[b.capacity - 1] = 1;
    b.Free();
}

}  // namespace
