/*
 * Checks that the AVX2 pixel-row converters give byte for byte what the baseline ones give. A
 * table wraps the converters behind one call on untyped rows, so a single test can drive them all
 * with random input, offset pointers and guard pixels. A second test asks both sets for
 * hand-worked values, since agreement alone would not show an error they share. A third goes
 * through the image buffers, running the same row calls on the same stored pixels with the feature
 * word forced off and then on. The random generators have fixed seeds, so a failure can be
 * repeated.
 */
#include "image/rowconverters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "platform/cpufeatures.h"
#include "tests/support/forcedavx2.h"

namespace {

// The detection runs before the word is read, so the answer does not depend on whether another
// test has filled it in already. Tests that compare the two sets skip themselves on false, while
// EdgeValues only drops its AVX2 round.
bool HaveAvx2() {
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) != 0;
}

// The lengths sit on and around multiples of 8: less than a step (1, 7), whole steps only (8, 16),
// and whole steps with one pixel left over (9, 17, 33 and 1921 = 240 x 8 + 1). A change of the
// step width in the twins calls for new lengths here, or the leftover path may go untested. The
// longest also has to fit in the buffer test's width.
const int kCounts[] = {1, 7, 8, 9, 16, 17, 33, 1921};

// Bytes that are mostly random, with runs of the extremes and the halfway values.
std::vector<uint8_t> Noise(std::mt19937& g, size_t n) {
    std::vector<uint8_t> v(n);
    // One byte in four on average comes from this list, where 0 and 255 appear twice and so are
    // drawn twice as often as 0x80 or 0x7f. Two such bytes side by side make 16-bit words like
    // 0x00FF, which tell taking the high byte from rounding.
    const uint8_t special[] = {0, 255, 0x80, 0x7f, 0, 255};
    for (size_t i = 0; i < n; ++i) v[i] = (g() % 4 == 0) ? special[g() % 6] : uint8_t(g());
    return v;
}

// Floats for the quantizers: random in and past 0..1, exact rounding ties of k x, the edges
// 0, 1 and just past, negatives, infinities and NaN.
std::vector<float> FloatNoise(std::mt19937& g, size_t n, float k) {
    std::vector<float> ties;
    for (int m = 0; m < 300; ++m) {
        // The division rounds, so a candidate is kept only when the float product comes back to
        // exactly m + 0.5; a near miss would not test ties to even. With k = 255, values of m from
        // 255 up give x above 1, for instance 255.5 / 255, and exercise the upper clamp. With k =
        // 65535 the 300 candidates all stay near the bottom of the range.
        const float x = (float(m) + 0.5f) / k;
        if (k * x == float(m) + 0.5f) ties.push_back(x);
    }
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             std::nextafter(1.0f, 2.0f),
                             std::nextafter(1.0f, 0.0f),
                             -1.0f,
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(),
                             1e-30f,
                             3e9f};
    std::uniform_real_distribution<float> u(-0.1f, 1.1f);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        // About an eighth of the values are special, an eighth are ties and the rest are uniform.
        // If no tie survived, pick 1 falls through to the uniform draw, which also avoids a modulo
        // by zero.
        const unsigned pick = g() % 8;
        if (pick == 0)
            v[i] = special[g() % std::size(special)];
        else if (pick == 1 && !ties.empty())
            v[i] = ties[g() % ties.size()];
        else
            v[i] = u(g);
    }
    return v;
}

// One converter run from an input of bytes into an output of bytes (both with room for n
// pixels after a one-pixel offset); the output starts as given and is compared whole.
struct Case {
    const char* name;
    // Besides sizing the rows, the parity of these two steers the test: an odd inBytes means 8-bit
    // samples and allows an odd start address, and an odd outBytes means an 8-bit result and so a
    // tie scale of 255. A new case with, say, two 8-bit samples per pixel would be taken for a
    // 16-bit one.
    int inBytes, outBytes;  // per pixel
    // True replaces the random bytes by a row from FloatNoise, because floats made of random bits
    // would rarely land on a tie or near 0..1, where the quantizers have something to decide.
    bool floatIn;
    // Untyped pointers let converters of different sample types share one signature. Each lambda
    // casts them back to what its converter takes, so the casts must agree with inBytes and
    // outBytes, from which the test sizes its rows.
    std::function<void(const RowConverters&, const void* in, void* out, int n)> run;
};

const std::vector<Case>& Cases() {
    using In8 = const uint8_t*;
    using In16 = const uint16_t*;
    using InF = const float*;
    // Built once, on the first call, and handed out by reference. The test draws the input for the
    // whole table from one generator, so a case added in the middle changes the random data of
    // those after it.
    static const std::vector<Case> cases = {
        {"Bgr8ToRgba16", 3, 8, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.bgr8ToRgba16(In8(i), static_cast<uint16_t*>(o), n);
         }},
        {"Rgba16ToBgr8", 8, 3, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.rgba16ToBgr8(In16(i), static_cast<uint8_t*>(o), n);
         }},
        {"Bgr16ToRgba16", 6, 8, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.bgr16ToRgba16(In16(i), static_cast<uint16_t*>(o), n);
         }},
        {"Rgba16ToBgr16", 8, 6, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.rgba16ToBgr16(In16(i), static_cast<uint16_t*>(o), n);
         }},
        {"U8ToU16Widened", 1, 2, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.u8ToU16Widened(In8(i), static_cast<uint16_t*>(o), n);
         }},
        {"Bgr8ToRgbFloat", 3, 12, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.bgr8ToRgbFloat(In8(i), static_cast<float*>(o), n, 1.0f / 255.0f);
         }},
        {"Bgr16ToRgbFloat", 6, 12, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.bgr16ToRgbFloat(In16(i), static_cast<float*>(o), n, 1.0f / 65535.0f);
         }},
        {"RgbFloatToBgr8", 12, 3, true,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.rgbFloatToBgr8(InF(i), static_cast<uint8_t*>(o), n, 255.0f);
         }},
        {"RgbFloatToBgr16", 12, 6, true,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.rgbFloatToBgr16(InF(i), static_cast<uint16_t*>(o), n, 65535.0f);
         }},
        {"RgbFloatToRgba16", 12, 8, true,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.rgbFloatToRgba16(InF(i), static_cast<uint16_t*>(o), n, 65535.0f);
         }},
        {"Rgba16ToRgbFloat", 8, 12, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             // The scale differs from the plain 1/65535 used elsewhere, so a twin that built in
             // that constant and ignored its argument would not match the baseline. U16ToFloat
             // does the same with 0.3.
             t.rgba16ToRgbFloat(In16(i), static_cast<float*>(o), n, 1.0f / (65535.0f * 0.7f));
         }},
        {"Grey8ToBgr8", 1, 3, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.grey8ToBgr8(In8(i), static_cast<uint8_t*>(o), n);
         }},
        {"Grey8ToRgba16", 1, 8, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.grey8ToRgba16(In8(i), static_cast<uint16_t*>(o), n);
         }},
        {"Grey16ToRgba16", 2, 8, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.grey16ToRgba16(In16(i), static_cast<uint16_t*>(o), n);
         }},
        {"Grey16ToBgr8", 2, 3, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.grey16ToBgr8(In16(i), static_cast<uint8_t*>(o), n);
         }},
        {"GreenOfRgba16", 8, 2, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.greenOfRgba16(In16(i), static_cast<uint16_t*>(o), n);
         }},
        {"GreenOfRgba16High", 8, 1, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.greenOfRgba16High(In16(i), static_cast<uint8_t*>(o), n);
         }},
        {"GreenOfBgr8", 3, 1, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.greenOfBgr8(In8(i), static_cast<uint8_t*>(o), n);
         }},
        {"GreenOfBgr8Widened", 3, 2, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.greenOfBgr8Widened(In8(i), static_cast<uint16_t*>(o), n);
         }},
        {"GreenOfRgbFloat", 12, 4, true,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.greenOfRgbFloat(InF(i), static_cast<float*>(o), n);
         }},
        {"GreenOfRgbFloatTo8", 12, 1, true,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.greenOfRgbFloatTo8(InF(i), static_cast<uint8_t*>(o), n, 255.0f);
         }},
        {"GreenOfRgbFloatTo16", 12, 2, true,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.greenOfRgbFloatTo16(InF(i), static_cast<uint16_t*>(o), n, 65535.0f);
         }},
        {"Grey8ToRgbFloat", 1, 12, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.grey8ToRgbFloat(In8(i), static_cast<float*>(o), n, 1.0f / 255.0f);
         }},
        {"Grey16ToRgbFloat", 2, 12, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.grey16ToRgbFloat(In16(i), static_cast<float*>(o), n, 1.0f / 65535.0f);
         }},
        {"GreyFloatToRgbFloat", 4, 12, true,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.greyFloatToRgbFloat(InF(i), static_cast<float*>(o), n);
         }},
        {"Rgb8ToGreyFloat", 3, 4, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.rgb8ToGreyFloat(In8(i), static_cast<float*>(o), n);
         }},
        {"Rgb16ToGreyFloat", 6, 4, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.rgb16ToGreyFloat(In16(i), static_cast<float*>(o), n);
         }},
        {"RgbFloatToGreyFloat", 12, 4, true,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.rgbFloatToGreyFloat(InF(i), static_cast<float*>(o), n);
         }},
        {"U8ToFloat", 1, 4, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.u8ToFloat(In8(i), static_cast<float*>(o), n, 1.0f / 255.0f);
         }},
        {"U16ToFloat", 2, 4, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.u16ToFloat(In16(i), static_cast<float*>(o), n, 1.0f / (65535.0f * 0.3f));
         }},
        {"GreenOfBgr8ToFloat", 3, 4, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.greenOfBgr8ToFloat(In8(i), static_cast<float*>(o), n, 1.0f / 255.0f);
         }},
        {"GreenOfRgba16ToFloat", 8, 4, false,
         [](const RowConverters& t, const void* i, void* o, int n) {
             t.greenOfRgba16ToFloat(In16(i), static_cast<float*>(o), n, 1.0f / 65535.0f);
         }},
        {"FloatToU8Quantized", 4, 1, true,
         [](const RowConverters& t, const void* i, void* o,
            int n) { t.floatToU8Quantized(InF(i), static_cast<uint8_t*>(o), n, 255.0f); }},
        {"FloatToU16Quantized", 4, 2, true,
         [](const RowConverters& t, const void* i, void* o,
            int n) { t.floatToU16Quantized(InF(i), static_cast<uint16_t*>(o), n, 65535.0f); }},
        {"GreyFloatToBgr8", 4, 3, true,
         [](const RowConverters& t, const void* i, void* o,
            int n) { t.greyFloatToBgr8(InF(i), static_cast<uint8_t*>(o), n, 255.0f); }},
        {"GreyFloatToRgba16", 4, 8, true,
         [](const RowConverters& t, const void* i, void* o,
            int n) { t.greyFloatToRgba16(InF(i), static_cast<uint16_t*>(o), n, 65535.0f); }},
    };
    return cases;
}

// Every converter's twin writes the baseline's bytes, and nothing before or after the span
// (the output starts as noise, so kept alpha words and guards are compared too).
TEST(RowConverters, TwinsGiveTheBaselineBytes) {
    if (!HaveAvx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937 g(35);
    for (const Case& c : Cases()) {
        for (int n : kCounts) {
            // One pixel of guard before and after, and an odd start so that loads are unaligned.
            const size_t inSize = size_t(n + 2) * size_t(c.inBytes) + 4;
            // The size covers n pixels, two guard pixels and 4 spare bytes for the skew added
            // below. For n = 9 and 3-byte pixels that is 11 x 3 + 4 = 37 bytes, of which the row
            // takes 27 from offset 4 on.
            std::vector<uint8_t> in = Noise(g, inSize);
            if (c.floatIn) {
                // Float pixels take 4 or 12 bytes, so inSize is a multiple of 4 and the floats
                // fill the block exactly. For converters that write floats there is nothing to
                // quantize, and k only decides where the ties fall.
                const std::vector<float> f = FloatNoise(g, inSize / 4, c.outBytes % 2 ? 255.0f : 65535.0f);
                std::memcpy(in.data(), f.data(), f.size() * 4);
            }
            // Both outputs begin as copies of this noise. A byte that neither converter writes,
            // such as one of a kept alpha word, stays equal in both, while a byte that only one of
            // them writes will normally show as a difference.
            const std::vector<uint8_t> start = Noise(g, size_t(n + 2) * size_t(c.outBytes));
            std::vector<uint8_t> want = start, got = start;
            // Off the vector alignment, each row kept aligned to its element size.
            const size_t skew = c.floatIn ? 4 : (c.inBytes % 2 ? 1 : 2);
            // The one-pixel guard comes on top of the skew, so a row of 3-byte pixels begins 1 + 3
            // = 4 bytes into the block and one of 6-byte pixels 2 + 6 = 8. Rows of uint16_t and
            // float keep offsets that are multiples of 2 and 4, because reading through a pointer
            // not aligned to its own type is undefined.
            const uint8_t* src = in.data() + skew + c.inBytes;
            c.run(BaselineRowConverters(), src, want.data() + c.outBytes, n);
            c.run(Avx2RowConverters(), src, got.data() + c.outBytes, n);
            // The vectors hold bytes, so float results must also agree in the sign of zero, which
            // a float comparison would let pass, and in the bits of a NaN, which it would never
            // find equal.
            ASSERT_EQ(got, want) << c.name << " n=" << n;
            // Again on blocks of exactly n pixels, where a sanitizer sees any access past them.
            const std::vector<uint8_t> exactIn(src, src + size_t(n) * size_t(c.inBytes));
            // This is the same starting noise without its guard pixels, so words that a converter
            // leaves alone still match those in want. The blocks have no slack, and a twin that
            // loaded or stored a whole vector at the tail would run over the end.
            std::vector<uint8_t> exactOut(start.begin() + c.outBytes, start.end() - c.outBytes);
            c.run(Avx2RowConverters(), exactIn.data(), exactOut.data(), n);
            ASSERT_TRUE(std::equal(exactOut.begin(), exactOut.end(), want.begin() + c.outBytes)) << c.name;
            // The comparison above only shows that the two converters agree. These two checks show
            // that the baseline left the first and the last pixel alone, and as got equals want,
            // that covers the twin too.
            EXPECT_EQ(std::memcmp(want.data(), start.data(), size_t(c.outBytes)), 0) << c.name;
            EXPECT_EQ(std::memcmp(want.data() + size_t(n + 1) * size_t(c.outBytes),
                                  start.data() + size_t(n + 1) * size_t(c.outBytes), size_t(c.outBytes)),
                      0)
                << c.name;
        }
    }
}

// Hand values at the edges: 257 v, high bytes, quantizing ties to even, NaN and the clamps.
TEST(RowConverters, EdgeValues) {
    for (bool twin : {false, true}) {
        // Without AVX2 only this round is dropped and the baseline still has to give the hand
        // values, which is why the test does not skip as a whole.
        if (twin && !HaveAvx2()) continue;
        const RowConverters& t = twin ? Avx2RowConverters() : BaselineRowConverters();
        SCOPED_TRACE(twin);
        const int n = 9;  // one whole step of the twins and a scalar rest
        std::vector<uint8_t> bgr(size_t(3 * n));
        // Blue is 0 and green 255 in each pixel, while red takes the index, 3 p + 2 for pixel p,
        // so a pixel that lands in the wrong place is seen. Widening multiplies by 257: the red of
        // pixel 1 is 5 and becomes 1285, and 255 becomes 65535.
        for (int i = 0; i < 3 * n; ++i) bgr[size_t(i)] = uint8_t(i % 3 == 0 ? 0 : (i % 3 == 1 ? 255 : i));
        // The fill value stands in the fourth word of each pixel and must still be there
        // afterwards, since the conversion does not write alpha.
        std::vector<uint16_t> rgba(size_t(4 * n), 0xBEEF);
        t.bgr8ToRgba16(bgr.data(), rgba.data(), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(rgba[size_t(4 * i)], 257 * (3 * i + 2)) << i;
            EXPECT_EQ(rgba[size_t(4 * i + 1)], 65535) << i;
            EXPECT_EQ(rgba[size_t(4 * i + 2)], 0) << i;
            EXPECT_EQ(rgba[size_t(4 * i + 3)], 0xBEEF) << i;
        }
        // Narrowing keeps the high byte and drops the low one. Red 0x12FF must give 0x12, where
        // rounding to the nearest 8-bit value would give 0x13, and green 0x00FF must give 0. The
        // order is reversed as well, so blue 0xFF00 comes out first.
        rgba[0] = 0x12FF;
        rgba[1] = 0x00FF;
        rgba[2] = 0xFF00;
        std::vector<uint8_t> back(size_t(3 * n));
        t.rgba16ToBgr8(rgba.data(), back.data(), n);
        EXPECT_EQ(back[0], 0xFF);
        EXPECT_EQ(back[1], 0x00);
        EXPECT_EQ(back[2], 0x12);

        // k x = 0.5, 1.5, 2.5, 254.5 round to even; NaN and below 0 give 0, 255 and up 255.
        const float q[27] = {0.5f, 1.5f,  2.5f,    254.5f, 255.0f,  1e9f,  -3.0f, std::nanf(""), -0.0f,
                             3.5f, 0.49f, 253.51f, 1.0f,   2.0f,    4.0f,  5.5f,  6.5f,          7.5f,
                             8.5f, 9.5f,  10.5f,   11.5f,  254.49f, 0.51f, 13.5f, 14.5f,         15.5f};
        uint8_t b8[27];
        // With a scale of 1 the input is already in output units, so the ties can be written down
        // exactly in the table.
        t.rgbFloatToBgr8(q, b8, n, 1.0f);
        // Each group of three is an input triple, rounded and then turned from R, G, B to B, G, R.
        // The first, 0.5, 1.5, 2.5, rounds to 0, 2, 2 and is stored as 2, 2, 0. The second, 254.5,
        // 255, 1e9, gives 254, 255 and a clamped 255, stored as 255, 255, 254.
        const uint8_t want8[27] = {2, 2, 0, 255, 255, 254, 0, 0, 0,   254, 0,  4,  4, 2,
                                   1, 8, 6, 6,   10,  10,  8, 1, 254, 12,  16, 14, 14};
        for (int i = 0; i < 27; ++i) EXPECT_EQ(b8[i], want8[i]) << i;
        uint16_t b16[27];
        // The indices below follow the reversed order: b16[0] is the blue of pixel 0, made from
        // q[2] = 2.5, and b16[2] its red, made from q[0] = 0.5. As 257 is odd, a half times 257 is
        // still a half, so the ties survive the scaling.
        t.rgbFloatToBgr16(q, b16, n, 257.0f);
        EXPECT_EQ(b16[0], 642);    // 2.5 x 257 = 642.5, to even
        EXPECT_EQ(b16[2], 128);    // 0.5 x 257 = 128.5
        EXPECT_EQ(b16[3], 65535);  // 1e9
        EXPECT_EQ(b16[5], 65406);  // 254.5 x 257 = 65406.5, to even
    }
}

struct Releaser {
    void operator()(ImgBuffer* b) const {
        if (b) b->Release();
    }
};
using Buf = std::unique_ptr<ImgBuffer, Releaser>;

// The buffers' own rows with the feature word forced each way: every row read and write of
// the colour classes and the widened grey rows, at offsets 0 and 3.
TEST(RowConverters, BufferRowsAreTheSameWithAndWithoutAvx2) {
    if (!HaveAvx2()) GTEST_SKIP() << "no AVX2";
    // The width holds the longest row at the larger offset, 3 + 1921 = 1924, and there are two
    // rows so that odd and even counts can use different ones.
    constexpr int kW = 1928, kH = 2;
    struct Class {
        const char* name;
        // Called once for the image that is read and again for each write, so every target has the
        // same layout as the image and the one storage size fits them all.
        std::function<ImgBuffer*()> make;
    };
    const Class classes[] = {
        {"Generic24", [] { return NewGeneric24(kW, kH, nullptr); }},
        {"Generic48", [] { return NewGeneric48(kW, kH, nullptr); }},
        {"GenericFloat", [] { return NewGenericFloat(kW, kH, 1.0f, nullptr); }},
        {"GenericFloat/0.5", [] { return NewGenericFloat(kW, kH, 0.5f, nullptr); }},
        {"Mono24", [] { return NewMono24(kW, kH, nullptr); }},
        {"Mono48", [] { return NewMono48(kW, kH, nullptr); }},
        {"MonoFloat/0.5", [] { return NewMonoFloat(kW, kH, 0.5f, nullptr); }},
    };
    std::mt19937 g(24);
    for (const Class& c : classes) {
        SCOPED_TRACE(c.name);
        // The same random storage in one buffer, read under both words.
        Buf image(c.make());
        ImgFormatDesc d{};
        void* pixels = nullptr;
        // The description gives the row size and a pointer to the buffer's own pixels. Filling the
        // storage through that pointer, and not through the row writers, keeps the code under test
        // out of the preparation.
        ASSERT_EQ(image->Describe(&d, &pixels, nullptr), 1);
        const size_t storage = size_t(d.rowBytes) * size_t(kH);
        if (d.depth == 3) {
            const std::vector<float> f = FloatNoise(g, storage / 4, 65535.0f);
            std::memcpy(pixels, f.data(), storage);
        } else {
            const std::vector<uint8_t> b = Noise(g, storage);
            std::memcpy(pixels, b.data(), storage);
        }
        const std::vector<uint8_t> in8 = Noise(g, size_t(kW) * 12);
        // The copy below fills in16 exactly: 1928 x 8 = 15424 bytes on both sides. Drawing bytes
        // first keeps the mix of extremes that Noise makes.
        std::vector<uint8_t> in16b = Noise(g, size_t(kW) * 8);
        std::vector<uint16_t> in16(size_t(kW) * 4);
        std::memcpy(in16.data(), in16b.data(), in16b.size());
        const std::vector<float> inF = FloatNoise(g, size_t(kW) * 3, 255.0f);

        // Everything a pass produces, one block of bytes per row call.
        const auto pass = [&](bool avx2) {
            // Set before any row call, because the reads of image and the writes to the targets of
            // one pass must all run under the same choice.
            forcedavx2::Force(avx2);
            std::vector<std::vector<uint8_t>> out;
            for (int x : {0, 3})
                for (int n : kCounts) {
                    // With the present lengths the furthest end is 1924, so nothing is skipped;
                    // this guards against a longer count or a smaller kW.
                    if (x + n > kW) continue;
                    const int y = n % 2;
                    // The outputs start with a fixed pattern, so an element that a read leaves
                    // alone has the same value in both passes. The grey rows have one element more
                    // than asked for, and it differs if only one pass writes past n.
                    std::vector<uint8_t> b8(size_t(n) * 3, 0x5A);
                    image->ReadRow8(x, y, n, b8.data());
                    std::vector<uint16_t> rgba(size_t(n) * 4, 0xA5A5);
                    image->ReadRow16Rgba(x, y, n, rgba.data());
                    std::vector<float> f(size_t(n) * 3, -2.0f);
                    image->ReadRowFloat(x, y, n, f.data());
                    std::vector<uint16_t> grey(size_t(n) + 1, 0xA5A5);
                    image->ReadGreyRow16(x, y, n, grey.data());
                    std::vector<uint8_t> grey8(size_t(n) + 1, 0x5A);
                    image->ReadGreyRow8(x, y, n, grey8.data());
                    std::vector<float> greyF(size_t(n) + 1, -2.0f);
                    image->ReadGreyRowFloat(x, y, n, greyF.data());
                    out.emplace_back(b8.begin(), b8.end());
                    out.emplace_back(reinterpret_cast<uint8_t*>(rgba.data()),
                                     reinterpret_cast<uint8_t*>(rgba.data() + rgba.size()));
                    out.emplace_back(reinterpret_cast<uint8_t*>(f.data()),
                                     reinterpret_cast<uint8_t*>(f.data() + f.size()));
                    out.emplace_back(reinterpret_cast<uint8_t*>(grey.data()),
                                     reinterpret_cast<uint8_t*>(grey.data() + grey.size()));
                    out.push_back(grey8);
                    out.emplace_back(reinterpret_cast<uint8_t*>(greyF.data()),
                                     reinterpret_cast<uint8_t*>(greyF.data() + greyF.size()));
                    // Writes land in a fresh buffer each, whose whole storage is compared.
                    const auto written = [&](const std::function<void(ImgBuffer&)>& write) {
                        Buf target(c.make());
                        void* p = nullptr;
                        target->Describe(nullptr, &p, nullptr);
                        // The pattern covers the whole storage, so a stray write beside the span
                        // or in the other row shows when the passes are compared. The bytes are
                        // copied out below before target leaves scope and releases the buffer.
                        std::memset(p, 0x3C, storage);
                        write(*target);
                        out.emplace_back(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + storage);
                    };
                    written([&](ImgBuffer& t) { t.WriteRow8(x, y, n, in8.data()); });
                    written([&](ImgBuffer& t) { t.WriteRow16Rgba(x, y, n, in16.data()); });
                    written([&](ImgBuffer& t) { t.WriteRowFloat(x, y, n, inF.data()); });
                    written([&](ImgBuffer& t) { t.WriteGreyRow8(x, y, n, in8.data()); });
                    written([&](ImgBuffer& t) { t.WriteGreyRowFloat(x, y, n, inF.data()); });
                    written([&](ImgBuffer& t) { t.WriteGreyRow16(x, y, n, in16.data()); });
                }
            return out;
        };
        // The writes go to targets of their own, so the second pass reads the same pixels in image
        // as the first.
        const auto baseline = pass(false);
        const auto twins = pass(true);
        ASSERT_EQ(baseline.size(), twins.size());
        // Each pair of x and n adds twelve blocks, six reads and then six writes, so a failing
        // index leads back to its call. For example 100 = 8 x 12 + 4 is the ninth pair, x = 3 with
        // n = 1, and its fifth block, ReadGreyRow8.
        for (size_t i = 0; i < baseline.size(); ++i) ASSERT_EQ(twins[i], baseline[i]) << "row call " << i;
    }
    forcedavx2::Restore();
}

}  // namespace
