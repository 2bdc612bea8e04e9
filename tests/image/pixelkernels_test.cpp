/*
 * Checks fixed-point pixel kernels against plain scalar loops and hand-worked numbers, for exact
 * equality rather than within a tolerance. Random input comes from generators with fixed seeds, so
 * a failure repeats on the next run. Portable kernels run on every machine, and their AVX2 twins
 * only where the processor reports the instructions. Row kernels that write a buffer mostly go
 * through one helper that also watches the elements beside the row, while sums return a value that
 * is compared directly. The last test leaves the arithmetic and checks which kernel tables are
 * handed out as the feature word changes.
 */
#include "image/pixelkernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "image/fvec64.h"
#include "image/rowconverters.h"
#include "platform/cpufeatures.h"
#include "tests/support/forcedavx2.h"

namespace {

// Asks the processor itself and not CpuFeatures(), whose answer the last test forces, so direct
// calls of a twin depend only on what the machine can run. Without this guard a twin would hit an
// illegal instruction on a processor lacking AVX2.
bool HaveAvx2() { return __builtin_cpu_supports("avx2"); }

// Lengths sit on and beside multiples of 8, 16 and 64, so a kernel meets rows with no full vector,
// rows of full vectors only, and rows with a remainder: 17 is two groups of eight and one left
// over.
const int kLengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 131};

template <class T>
std::vector<T> Random(std::mt19937& g, size_t n) {
    std::vector<T> v(n);
    // The cast keeps the low bits of each 32-bit draw. Every call advances the shared generator,
    // so adding or moving a call changes all data drawn after it.
    for (auto& x : v) x = T(g());
    return v;
}

// Runs a row kernel, and its twin where the processor has one, on a copy of acc with one
// guard element on each side, and compares with the reference.
template <class Acc, class Run, class Ref>
void CheckRow(const std::vector<Acc>& acc0, int n, Run run, Ref ref, const char* what) {
    // acc0 must hold the row plus two elements. Both callbacks get a pointer past the first guard,
    // and whole vectors are compared, so a write just before or after the row fails like a wrong
    // value.
    auto want = acc0;
    ref(want.data() + 1);
    for (bool twin : {false, true}) {
        if (twin && !HaveAvx2()) continue;
        auto got = acc0;
        run(twin, got.data() + 1);
        ASSERT_EQ(got, want) << what << " n=" << n << " twin " << twin;
    }
}

TEST(PixelKernels, RowKernelsAndTwinsEqualPlainLoops) {
    std::mt19937 g(17);
    for (int n : kLengths) {
        // Sources get two extra elements as well and are read from the second one, so neither
        // pointer starts at the beginning of an allocation and a kernel cannot count on vector
        // alignment.
        const auto acc = Random<uint16_t>(g, n + 2), src = Random<uint16_t>(g, n + 2);
        const uint16_t w = uint16_t(g());
        CheckRow(
            acc, n, [&](bool t, uint16_t* a) { (t ? U16AccumTapAvx2 : U16AccumTap)(a, w, src.data() + 1, n); },
            [&](uint16_t* a) {
                // Only the high half of the product is added, and the sum wraps instead of
                // saturating: 65535 plus (65535 * 2) >> 16 = 1 gives 0. The widening to uint32_t
                // is needed because two uint16_t would multiply as int and could overflow.
                for (int i = 0; i < n; ++i) a[i] = uint16_t(a[i] + ((uint32_t(w) * src[i + 1]) >> 16));
            },
            "U16AccumTap");
        // The same bit patterns read as signed values, so samples from 32768 up become negative
        // ones.
        std::vector<int16_t> sacc(acc.begin(), acc.end()), ssrc(src.begin(), src.end());
        const int16_t sw = int16_t(w);
        CheckRow(
            sacc, n, [&](bool t, int16_t* a) { (t ? S16AccumTapAvx2 : S16AccumTap)(a, sw, ssrc.data() + 1, n); },
            [&](int16_t* a) {
                for (int i = 0; i < n; ++i) a[i] = int16_t(a[i] + ((int32_t(sw) * ssrc[i + 1]) >> 16));
            },
            "S16AccumTap");
        CheckRow(
            acc, n, [&](bool t, uint16_t* a) { (t ? Pix16ToSignedAvx2 : Pix16ToSigned)(a, src.data() + 1, n); },
            [&](uint16_t* a) {
                // Flipping the top bit equals subtracting 32768 when the result is read as signed:
                // 0 becomes -32768 and 32768 becomes 0.
                for (int i = 0; i < n; ++i) a[i] = src[i + 1] ^ 0x8000;
            },
            "Pix16ToSigned");
        CheckRow(
            acc, n, [&](bool t, uint16_t* a) { (t ? Pix16DiffBiasedAvx2 : Pix16DiffBiased)(a, src.data() + 1, n); },
            [&](uint16_t* a) {
                for (int i = 0; i < n; ++i) a[i] = uint16_t(std::clamp(int(a[i]) - int(src[i + 1]) + 32768, 0, 65535));
            },
            "Pix16DiffBiased");
        const auto bytes = Random<uint8_t>(g, n + 2);
        CheckRow(
            acc, n, [&](bool t, uint16_t* a) { (t ? U8AccumToU16Avx2 : U8AccumToU16)(a, bytes.data() + 1, n); },
            [&](uint16_t* a) {
                for (int i = 0; i < n; ++i) a[i] = uint16_t(a[i] + bytes[i + 1]);
            },
            "U8AccumToU16");
        // A scale of 256 picks the high byte, 0x1234 giving 0x12. Larger scales can pass 255, and
        // then the low byte is kept without clamping: 65535 at 40000 gives 39999, stored as 63.
        for (uint16_t s : {uint16_t(256), uint16_t(100), uint16_t(40000)}) {
            CheckRow(
                bytes, n, [&](bool t, uint8_t* d) { (t ? Pix16ScaleTo8Avx2 : Pix16ScaleTo8)(d, src.data() + 1, s, n); },
                [&](uint8_t* d) {
                    for (int i = 0; i < n; ++i) d[i] = uint8_t((uint32_t(s) * src[i + 1]) >> 16);
                },
                "Pix16ScaleTo8");
        }
        // Grey of RGBA pixels, the extremes where a carry would show.
        auto px = Random<uint16_t>(g, size_t(4) * n);
        // Steps of five walk through the channels in turn, so odd steps put 65535 into channels 1
        // and 3 and even steps put 0 into channels 0 and 2. Channel 1 counts double in the grey
        // value, and 2 * 65535 no longer fits 16 bits.
        for (int i = 0; i < 4 * n; i += 5) px[size_t(i)] = (i / 5) % 2 ? 65535 : 0;
        CheckRow(
            acc, n, [&](bool t, uint16_t* a) { (t ? Rgba16RowToGreyAvx2 : Rgba16RowToGrey)(px.data(), a, n); },
            [&](uint16_t* a) {
                for (int i = 0; i < n; ++i) {
                    const uint16_t* p = px.data() + 4 * i;
                    a[i] = uint16_t((p[0] + 2 * p[1] + p[2]) / 4);
                }
            },
            "Rgba16RowToGrey");
        // Shifted taps over single samples and RGBA pixels, shifts past either end included.
        for (int shift : {0, 1, -1, 3, -5, n - 1, n, -n, n + 4, -(n + 9)})
            for (int ch : {1, 4}) {
                // Only the accumulator has guard elements. The source is exactly n pixels long,
                // since a shifted kernel has to repeat the end pixels instead of reading beyond
                // them.
                const auto a4 = Random<uint16_t>(g, size_t(ch) * n + 2), s4 = Random<uint16_t>(g, size_t(ch) * n);
                CheckRow(
                    a4, n,
                    [&](bool t, uint16_t* a) {
                        if (ch == 1)
                            (t ? U16AccumShiftedAvx2 : U16AccumShifted)(a, w, s4.data(), n, shift);
                        else
                            (t ? Rgba16AccumShiftedAvx2 : Rgba16AccumShifted)(a, w, s4.data(), n, shift);
                    },
                    [&](uint16_t* a) {
                        for (int j = 0; j < n; ++j)
                            for (int c = 0; c < ch; ++c) {
                                // Output j takes source j - shift, held inside the row. With n = 7
                                // and shift 3, outputs 0 to 3 all read pixel 0 and output 6 reads
                                // pixel 3; a shift of n + 4 makes every output read pixel 0.
                                const int from = std::clamp(j - shift, 0, n - 1);
                                a[j * ch + c] = uint16_t(a[j * ch + c] + ((uint32_t(w) * s4[from * ch + c]) >> 16));
                            }
                    },
                    "AccumShifted");
            }
    }
}

TEST(PixelKernels, TapEdgeCases) {
    uint16_t acc[1] = {0};
    const uint16_t full[1] = {65535};
    U16AccumTap(acc, 65535, full, 1);
    EXPECT_EQ(acc[0], 65534);
    acc[0] = 65535;
    const uint16_t one[1] = {1};
    U16AccumTap(acc, 65535, one, 1);  // adds 0
    EXPECT_EQ(acc[0], 65535);
    // The byte sum wraps too: 65535 + 1 is 0.
    U8AccumToU16(acc, reinterpret_cast<const uint8_t*>("\x01"), 1);
    EXPECT_EQ(acc[0], 0);
    int16_t sacc[1] = {0};
    const int16_t s1[1] = {1};
    // The signed shift rounds down, not towards zero: -16384 >> 16 is -1, so even a tiny negative
    // product takes one off.
    S16AccumTap(sacc, -16384, s1, 1);
    EXPECT_EQ(sacc[0], -1);

    // Four samples, shift 1: src[0] into outputs 0 and 1, then src[1], src[2]; shift -2: src[2],
    // src[3], src[3], src[3].
    const uint16_t src[4] = {1000, 2000, 3000, 4000};
    // A weight of 65535 is just below one, so each sample loses one to the cut: (65535 * 1000) >>
    // 16 = 999.
    const struct {
        int shift;
        uint16_t want[4];
    } cases[] = {{1, {999, 999, 1999, 2999}}, {-2, {2999, 3999, 3999, 3999}}};
    for (const auto& c : cases) {
        uint16_t a[4] = {};
        U16AccumShifted(a, 65535, src, 4, c.shift);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(a[j], c.want[j]) << c.shift;
    }
}

// The weighted sum computed channel by channel, pixel j with natural weight j.
uint64_t WeightedSumReference(const uint16_t* px, const int16_t* w, int n) {
    // No pixels count as a sum of zero, which is 0x8000 in each channel because samples are
    // centred on 32768.
    if (n < 1) return 0x8000800080008000ull;
    uint64_t r = 0;
    for (int c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        // The count is rounded up to whole groups of eight, so n = 13 reads 16 pixels and 16
        // weights and both arrays must be that long. The unsigned sum wraps on overflow, which a
        // signed one may not do.
        for (int j = 0; j < (n + 7) / 8 * 8; ++j) sum += uint32_t((int32_t(px[4 * j + c]) - 32768) * w[j]);
        // Weights are in units of 1/16384, hence the shift by 14. The result is clamped as a
        // signed 16-bit value before the bias goes back on.
        const int32_t v = std::clamp(int32_t(sum) >> 14, -32768, 32767) + 32768;
        r |= uint64_t(v) << (16 * c);
    }
    return r;
}

TEST(PixelKernels, WeightedSumBothWeightOrders) {
    std::mt19937 g(40);
    for (int n : {16, 40, 8, 3, 13}) {
        for (int trial = 0; trial < 50; ++trial) {
            const int padded = (n + 7) / 8 * 8;
            auto px = Random<uint16_t>(g, 4 * size_t(padded));
            // Weights beyond n stay zero, so the random pixels in the padding add nothing to the
            // sum.
            std::vector<int16_t> w(padded, 0);
            // Large weights too, so that the sums saturate both ways.
            for (int j = 0; j < n; ++j) w[j] = int16_t(trial % 5 == 0 ? g() : int(g() % 8192) - 2048);
            const uint64_t want = WeightedSumReference(px.data(), w.data(), n);
            if (HaveAvx2()) {
                EXPECT_EQ(Pix16WeightedSumAvx2(px.data(), w.data(), n), want) << n;
            }
            auto table = w;
            // The portable kernel expects its weights rearranged within each group of eight, while
            // the AVX2 twin takes them in natural order. The rearrangement works in place, hence
            // on a copy.
            Int16DeinterleaveOctets(table.data(), n);
            EXPECT_EQ(Pix16WeightedSum(px.data(), table.data(), n), want) << n;
        }
    }
}

TEST(PixelKernels, WeightedSumCases) {
    std::vector<uint16_t> px(4 * 16);
    for (int j = 0; j < 16; ++j) {
        px[4 * j] = 1000;
        px[4 * j + 1] = 2000;
        px[4 * j + 2] = 3000;
        px[4 * j + 3] = 4000;
    }
    // The two changed weights still add up to 2 * 1024, so the total stays 16384, which is one,
    // and constant channels come back unchanged. With all pixels equal the order of the weights
    // does not matter, so no rearranging is needed here.
    std::vector<int16_t> w(16, 1024), zero(16, 0);  // 16 x 1024 = 16384
    w[3] = 2024;
    w[9] = 24;
    const uint64_t mean = 1000ull | 2000ull << 16 | 3000ull << 32 | 4000ull << 48;
    EXPECT_EQ(Pix16WeightedSum(px.data(), w.data(), 16), mean);
    EXPECT_EQ(Pix16WeightedSum(px.data(), zero.data(), 16), 0x8000800080008000ull);
    EXPECT_EQ(Pix16WeightedSum(px.data(), w.data(), 0), 0x8000800080008000ull);
    if (HaveAvx2()) {
        EXPECT_EQ(Pix16WeightedSumAvx2(px.data(), w.data(), 16), mean);
        EXPECT_EQ(Pix16WeightedSumAvx2(px.data(), w.data(), 0), 0x8000800080008000ull);
    }

    // Forty weights are five independent groups of eight.
    std::vector<int16_t> t(40);
    for (int i = 0; i < 40; ++i) t[i] = int16_t(i);
    Int16DeinterleaveOctets(t.data(), 40);
    const int16_t group[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    // Even positions come first, then odd ones, and nothing crosses a group: t[9] is 8 + 2 = 10.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(t[i], 8 * (i / 8) + group[i % 8]);
}

TEST(PixelKernels, SumsAndRows) {
    std::mt19937 g(6);
    for (int n : kLengths) {
        const auto a = Random<uint8_t>(g, 3 * size_t(n) + 48), b = Random<uint8_t>(g, 3 * size_t(n) + 48);
        int block = 0, row = 0;
        // The block sum covers whole blocks of 16 pixels, 48 bytes each: n = 31 compares one block
        // and n below 16 gives 0. The row sum below takes in all n pixels.
        for (int i = 0; i < 48 * (n / 16); ++i) block += std::abs(a[i] - b[i]);
        for (int i = 0; i < 3 * n; ++i) row += std::abs(a[i] - b[i]);
        EXPECT_EQ(Rgb8BlockSad(a.data(), b.data(), n), block) << n;
        if (HaveAvx2()) {
            EXPECT_EQ(Rgb8BlockSadAvx2(a.data(), b.data(), n), block) << n;
        }
        EXPECT_EQ(Rgb8RowAbsDiff(a.data(), b.data(), n), row);

        const auto p = Random<uint16_t>(g, 4 * size_t(n)), q = Random<uint16_t>(g, 4 * size_t(n));
        int same = 0, mirrored = 0;
        std::vector<uint16_t> grey(n), wantGrey(n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                same += std::abs(p[4 * i + c] - q[4 * i + c]);
                // Mirroring swaps whole pixels, not channels: pixel i meets pixel n - 1 - i,
                // channel c against channel c.
                mirrored += std::abs(p[4 * i + c] - q[4 * (n - 1 - i) + c]);
                wantGrey[i] = uint16_t((p[4 * i] + 2 * p[4 * i + 1] + p[4 * i + 2]) >> 2);
            }
        EXPECT_EQ(Rgba16RowAbsDiff(p.data(), q.data(), n), same);
        EXPECT_EQ(Rgba16RowAbsDiffMirrored(p.data(), q.data(), n), mirrored);
        Rgba16RowToGrey(p.data(), grey.data(), n);
        EXPECT_EQ(grey, wantGrey);

        const int padded = (n + 7) / 8 * 8;
        auto x = Random<uint16_t>(g, padded), y = Random<uint16_t>(g, padded);
        uint32_t hi = 0;
        // Products beyond n count up to the next multiple of eight, 16 of them for n = 9, so
        // callers must supply padded arrays. Each product is cut to its high half before it is
        // added.
        for (int i = 0; i < padded; ++i) hi += (uint32_t(x[i]) * y[i]) >> 16;
        EXPECT_EQ(U16MulHiSum(x.data(), y.data(), n), double(hi));
    }
    EXPECT_EQ(U16MulHiSum(nullptr, nullptr, 0), 0.0);

    // Twenty pixels: only the first sixteen are compared.
    std::vector<uint8_t> a(60, 10), b(60, 10);
    // Byte 50 belongs to pixel 16, the first one left out, while byte 47 is the last byte of pixel
    // 15 and adds 13 - 10 = 3.
    b[50] = 200;
    EXPECT_EQ(Rgb8BlockSad(a.data(), b.data(), 20), 0);
    b[47] = 13;
    EXPECT_EQ(Rgb8BlockSad(a.data(), b.data(), 20), 3);
    if (HaveAvx2()) {
        EXPECT_EQ(Rgb8BlockSadAvx2(a.data(), b.data(), 20), 3);
    }
    // Alpha takes no part.
    const uint16_t p[4] = {1, 2, 3, 4}, q[4] = {1, 2, 3, 60000};
    EXPECT_EQ(Rgba16RowAbsDiff(p, q, 1), 0);
}

TEST(PixelKernels, BiasedDifferencesAndTapSum) {
    // The difference is centred on 32768 and clamped: 100 - 200 + 32768 = 32668, while 0 - 65535 +
    // 32768 falls below zero and gives 0.
    const struct {
        uint16_t a, b, want;
    } cases[] = {{100, 200, 32668}, {0, 65535, 0}, {65535, 0, 65535}, {5, 5, 32768}};
    for (const auto& c : cases) {
        std::vector<uint16_t> a(17, c.a), b(17, c.b);
        Pix16DiffBiased(a.data(), b.data(), 17);
        EXPECT_EQ(a[0], c.want);
        if (HaveAvx2()) {
            std::vector<uint16_t> a2(17, c.a);
            Pix16DiffBiasedAvx2(a2.data(), b.data(), 17);
            EXPECT_EQ(a2, a);
        }
    }

    // Three pixels read as two pairs, the fourth with zero weights.
    const uint16_t px[16] = {65535, 1000, 0, 7, 65535, 1000, 0, 7, 65535, 1000, 0, 7, 9, 9, 9, 9};
    const uint16_t w[16] = {32768, 32768, 32768, 32768, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384};
    uint16_t out[4];
    Rgba16TapSum(px, w, 3, 65535, out);
    // Each product is cut on its own before adding, so channel 0 sums to 65533 and not 65535. The
    // factor 65535 then cuts once more, turning channel 1 from 1000 into 999.
    const uint32_t sum0 = 32767 + 16383 + 16383, sum1 = 500 + 250 + 250;
    EXPECT_EQ(out[0], uint16_t((65535u * sum0) >> 16));
    EXPECT_EQ(out[1], uint16_t((65535u * sum1) >> 16));
    EXPECT_EQ(out[2], 0);

    // The squares of the second pair add up to 2^31, one more than a signed 32-bit integer holds.
    // The return value is expected to equal the largest magnitude of the row, and 0 for an empty
    // one.
    const int16_t gx[3] = {3, -32768, 0}, gy[3] = {4, -32768, 0};
    float mag[3];
    EXPECT_EQ(GradMagnitudeRow(mag, gy, gx, 3), mag[1]);
    EXPECT_EQ(mag[0], 5.0f);
    EXPECT_EQ(mag[1], std::sqrt(2.0f * 1073741824.0f));
    EXPECT_EQ(GradMagnitudeRow(mag, gy, gx, 0), 0.0f);
}

// The tables follow the feature word of the moment, so forcing AVX2 on and off reaches both forms.
TEST(PixelKernels, TablesFollowTheFeatureWord) {
    // Addresses are compared, so each getter has to return the one shared table and not a copy.
    // Going back to true shows that an earlier choice is not kept.
    for (bool on : {true, false, true}) {
        forcedavx2::Force(on);
        if (on && !(CpuFeatures() & kCpuAvx2)) continue;  // the system does not save the AVX registers
        EXPECT_EQ(&PixelKernelsForCpu(), on ? &Avx2PixelKernels() : &BaselinePixelKernels()) << on;
        EXPECT_EQ(&LaneKernelsForCpu(), on ? &Avx2LaneKernels() : &BaselineLaneKernels()) << on;
        EXPECT_EQ(&RowConvertersForCpu(), on ? &Avx2RowConverters() : &BaselineRowConverters()) << on;
    }
    // The forced setting outlives the test body. The checks above are EXPECT, which does not leave
    // the test on failure, so this line is still reached.
    forcedavx2::Restore();
}

}  // namespace
