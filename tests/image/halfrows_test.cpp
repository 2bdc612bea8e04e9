/*
 * Checks that row conversions between half and float give the same result through the table path
 * and through the F16C instructions. A fake processor report forces the F16C bit off, features are
 * detected again and the rows converted, then the same is done with the bit on and the two results
 * are compared, bit for bit except for NaNs. Some tests instead call the F16C routines directly
 * and hold them against the scalar half type or a portable twin. The forced bit is a file-wide
 * variable, so it must be set before detection, and detection must come before the conversion.
 */
#include <gtest/gtest.h>

#include <cpuid.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "image/bufferfactory.h"
#include "image/halfbuffers.h"
#include "settings/startupvalues.h"

namespace {

// The processor as it is, with the F16C bit of leaf 1 forced on or off.
bool gF16c = true;
void FakeCpuid(uint32_t leaf, uint32_t sub, uint32_t regs[4]) {
    __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]);
    // The registers are stored as EAX, EBX, ECX, EDX, so regs[2] is ECX, whose bit 29 in leaf 1
    // reports F16C. The other bits stay real.
    if (leaf == 1) regs[2] = gF16c ? (regs[2] | (1u << 29)) : (regs[2] & ~(1u << 29));
}
uint64_t FakeXgetbv() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}
const CpuidSource kFake{FakeCpuid, FakeXgetbv};

void ForceF16c(bool on) {
    gF16c = on;
    SetCpuidSourceForTesting(&kFake);
    DetectCpuFeatures();
}

class HalfRows : public ::testing::Test {
protected:
    void SetUp() override {
        // Forcing the bit on where the instructions are missing would end in an illegal
        // instruction, so such processors skip. F16C code also needs AVX, as its instructions use
        // the VEX encoding.
        if (!__builtin_cpu_supports("f16c") || !__builtin_cpu_supports("avx"))
            GTEST_SKIP() << "the processor has no F16C";
    }
    void TearDown() override { SetCpuidSourceForTesting(nullptr); }

    // Runs fn with the bit off and on and gives both results.
    template <typename T>
    static void BothPaths(const std::function<std::vector<T>()>& fn, std::vector<T>& table, std::vector<T>& f16c) {
        ForceF16c(false);
        // Both asserts prove that the switch took effect; otherwise one path could be compared
        // with itself. ASSERT needs a void function, so the results leave through references.
        ASSERT_EQ(CpuFeatures() & kCpuF16c, 0u);
        table = fn();
        ForceF16c(true);
        ASSERT_NE(CpuFeatures() & kCpuF16c, 0u);
        f16c = fn();
    }
};

uint32_t FloatBits(float f) {
    // Comparing bits tells 0.0f from -0.0f (0x80000000), which == would call equal.
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Equal bit for bit, except that NaNs need only both be NaN.
void ExpectSameFloats(const float* a, const float* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The hardware turns signalling NaNs into quiet ones, so NaN payloads may differ between
        // the paths.
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        ASSERT_EQ(FloatBits(a[i]), FloatBits(b[i])) << "element " << i;
    }
}
// An exponent of all ones with a nonzero fraction, whatever the sign: 0x7E00 and 0xFE00 are NaN,
// 0x7C00 is infinity.
bool IsNanBits(uint16_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF); }
void ExpectSameHalves(const uint16_t* a, const uint16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (IsNanBits(a[i]) && IsNanBits(b[i])) continue;
        ASSERT_EQ(a[i], b[i]) << "element " << i;
    }
}

// Floats around every half boundary: each half's value, the midpoints to its neighbours
// (the ties) and one float either side of them, plus the overflow edge.
std::vector<float> BoundaryFloats() {
    std::vector<float> v;
    for (uint32_t i = 0; i < 0x7C00; ++i) {
        const float a = float(half(half::FromBits, uint16_t(i)));
        const float b = float(half(half::FromBits, uint16_t(i + 1)));
        // A midpoint needs one bit more than a half, so float holds it exactly: between 1.0 and
        // 1.0009765625 it is 1.00048828125, which ties to the even 0x3C00. In the last round b is
        // infinity, so mid is infinity too and both its neighbours are the largest float.
        const float mid = a + (b - a) * 0.5f;
        for (float x : {a, mid, std::nextafter(mid, 0.0f), std::nextafter(mid, 1e9f)}) {
            v.push_back(x);
            v.push_back(-x);
        }
    }
    // 2.9802322e-8f is 2^-25, halfway between zero and the smallest half, and ties to zero;
    // 2.9802326e-8f is the next float up and rounds to 0x0001.
    for (float x : {65519.0f, 65520.0f, 1.0000001f, 1e30f, std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), 5.9604645e-8f, 2.9802322e-8f, 2.9802326e-8f})
        v.push_back(x);
    return v;
}

TEST_F(HalfRows, BulkRowsAgreeOnEveryHalfAndBoundaryFloatAtEveryAlignment) {
    std::vector<uint16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[i] = uint16_t(i);
    const std::vector<float> floats = BoundaryFloats();
    // Eight offsets cover each element position within a vector of 8 floats or 8 halves; the
    // output has 8 spare elements so that the shifted row still fits.
    for (int offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        std::vector<float> t, f;
        BothPaths<float>(
            [&] {
                std::vector<float> out(all.size() + 8);
                HalfRowToFloat(reinterpret_cast<const half*>(all.data()), out.data() + offset, int(all.size()));
                return std::vector<float>(out.begin() + offset, out.begin() + offset + long(all.size()));
            },
            t, f);
        ExpectSameFloats(t.data(), f.data(), t.size());
        std::vector<uint16_t> th, fh;
        BothPaths<uint16_t>(
            [&] {
                std::vector<uint16_t> out(floats.size() + 8);
                FloatRowToHalf(floats.data(), reinterpret_cast<half*>(out.data() + offset), int(floats.size()));
                return std::vector<uint16_t>(out.begin() + offset, out.begin() + offset + long(floats.size()));
            },
            th, fh);
        ExpectSameHalves(th.data(), fh.data(), th.size());
        // Short rows, which never reach the wide steps.
        for (int n : {3, 37}) {
            std::vector<uint16_t> a(n + 8), b(n + 8);
            FloatRowToHalfF16c(floats.data() + 1000, a.data() + offset, n);
            // The scalar half type is the reference here. The compare also covers the 8 spare
            // elements, zero in b, so a nonzero write outside the n values would show.
            for (int i = 0; i < n; ++i) b[offset + i] = half(floats[1000 + i]).bits();
            ExpectSameHalves(a.data(), b.data(), a.size());
        }
    }
    ForceF16c(true);
    // 65504 is the largest finite half and the next step would be 65536, so 65520 is the midpoint:
    // 65519 falls back to 65504 and the tie at 65520 goes to infinity.
    const float edge[4] = {65519.0f, 65520.0f, 1.0000001f, 5.9604645e-8f};
    uint16_t h[4];
    FloatRowToHalf(edge, reinterpret_cast<half*>(h), 4);
    EXPECT_EQ(h[0], 0x7BFF);  // 65504
    EXPECT_EQ(h[1], 0x7C00);  // infinity
    EXPECT_EQ(h[2], 0x3C00);  // 1.0
    EXPECT_EQ(h[3], 0x0001);  // the smallest subnormal survives
    float back;
    HalfRowToFloat(reinterpret_cast<const half*>(h + 3), &back, 1);
    EXPECT_EQ(back, 5.9604645e-8f);
}

// Every row operation of the half buffers, fed rows that reach every half, both paths.
TEST_F(HalfRows, BufferRowsAgreeWithTheTablePath) {
    constexpr int W = 61;  // odd: exercises the tails
    std::vector<uint8_t> bytes(3 * W);
    std::vector<uint16_t> words(4 * W), greyWords(W);
    std::vector<float> rgb(3 * W), grey(W);
    for (int i = 0; i < 3 * W; ++i) bytes[i] = uint8_t(i * 37);
    for (int i = 0; i < 4 * W; ++i) words[i] = uint16_t(i * 1031);
    for (int i = 0; i < W; ++i) greyWords[i] = uint16_t(i * 2053);
    const std::vector<float> floats = BoundaryFloats();
    // Each group of eight boundary floats holds a value, its midpoint and that midpoint's two
    // neighbours in both signs. The odd steps 997 and 1409 run through all eight places in turn,
    // and the modulo keeps the index in range.
    for (int i = 0; i < 3 * W; ++i) rgb[i] = floats[size_t(i) * 997 % floats.size()];
    for (int i = 0; i < W; ++i) grey[i] = floats[size_t(i) * 1409 % floats.size()];

    for (float scale : {1.0f, 0.37f}) {
        for (bool mono : {false, true}) {
            SCOPED_TRACE(mono ? "MonoHalf" : "GenericHalf");
            const int per = mono ? 1 : 3;
            using Op = std::function<void(ImgBuffer*, int x0)>;
            const std::vector<Op> writes = {
                [&](ImgBuffer* b, int x0) { b->WriteRow8(x0, 0, W, bytes.data()); },
                [&](ImgBuffer* b, int x0) { b->WriteRow16Rgba(x0, 0, W, words.data()); },
                [&](ImgBuffer* b, int x0) { b->WriteRowFloat(x0, 0, W, rgb.data()); },
                [&](ImgBuffer* b, int x0) { b->WriteGreyRowFloat(x0, 0, W, grey.data()); },
                [&](ImgBuffer* b, int x0) { b->WriteGreyRow16(x0, 0, W, greyWords.data()); },
                [&](ImgBuffer* b, int x0) { b->WriteGreyRow8(x0, 0, W, bytes.data()); },
            };
            // Every destination alignment: the span starts at pixel x0 of the row.
            for (int x0 = 0; x0 < 8; ++x0) {
                for (size_t w = 0; w < writes.size(); ++w) {
                    SCOPED_TRACE(w);
                    std::vector<uint16_t> t, f;
                    BothPaths<uint16_t>(
                        [&] {
                            std::unique_ptr<ImgBuffer> b(mono ? NewMonoHalf(W + 8, 1, scale, nullptr)
                                                              : NewGenericHalf(W + 8, 1, scale, nullptr));
                            void* p;
                            b->Describe(nullptr, &p, nullptr);
                            // Pixel blocks are recycled, so a new buffer may hold old values.
                            // Zeroing the row makes the pixels outside the span comparable, and a
                            // stray write by one path shows up.
                            std::memset(p, 0, size_t(2 * per * (W + 8)));
                            writes[w](b.get(), x0);
                            const auto* h = static_cast<uint16_t*>(p);
                            return std::vector<uint16_t>(h, h + per * (W + 8));
                        },
                        t, f);
                    ExpectSameHalves(t.data(), f.data(), t.size());
                }
            }
            // Reads of stored halves covering every pattern, at changing alignments.
            for (int start = 0, k = 0; start < 65536; start += per * W, ++k) {
                const int x0 = k % 8, o = (k / 8) % 8;
                std::vector<float> t, f;
                BothPaths<float>(
                    [&] {
                        std::unique_ptr<ImgBuffer> b(mono ? NewMonoHalf(W + 8, 1, scale, nullptr)
                                                          : NewGenericHalf(W + 8, 1, scale, nullptr));
                        void* p;
                        b->Describe(nullptr, &p, nullptr);
                        auto* h = static_cast<uint16_t*>(p) + per * x0;
                        for (int i = 0; i < per * W; ++i) h[i] = uint16_t(start + i);
                        std::vector<float> out(4 * W + 8);
                        b->ReadRowFloat(x0, 0, W, out.data() + o);
                        b->ReadGreyRowFloat(x0, 0, W, out.data() + o + 3 * W);
                        return out;
                    },
                    t, f);
                ExpectSameFloats(t.data(), f.data(), t.size());
                // The quantized rows, whose alpha words must stay as they were.
                std::vector<uint16_t> tq, fq;
                BothPaths<uint16_t>(
                    [&] {
                        std::unique_ptr<ImgBuffer> b(mono ? NewMonoHalf(W + 8, 1, scale, nullptr)
                                                          : NewGenericHalf(W + 8, 1, scale, nullptr));
                        void* p;
                        b->Describe(nullptr, &p, nullptr);
                        auto* h = static_cast<uint16_t*>(p) + per * x0;
                        for (int i = 0; i < per * W; ++i) h[i] = uint16_t(start + i);
                        std::vector<uint16_t> out(5 * W + 8, 0xBEEF);
                        b->ReadRow16Rgba(x0, 0, W, out.data() + o);
                        b->ReadGreyRow16(x0, 0, W, out.data() + o + 4 * W);
                        return out;
                    },
                    tq, fq);
                // These are integers, so NaN halves too must quantize to the same word on both
                // paths.
                ASSERT_EQ(tq, fq);
            }
        }
    }
    ForceF16c(true);
    std::unique_ptr<ImgBuffer> m(NewMonoHalf(1, 1, 1.0f, nullptr));
    const uint8_t px[3] = {10, 255, 20};
    m->WriteRow8(0, 0, 1, px);
    EXPECT_EQ(static_cast<MonoHalf*>(m.get())->pixels[0].bits(), 0x3C00);
}

TEST_F(HalfRows, PlaneConvertersAgree) {
    constexpr int W = 37, H = 4;
    std::vector<uint16_t> src(size_t(3 * W * H));
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint16_t(i * 1777);
    struct Pair {
        ZSampleRowFn portable, f16c;
        int planes;
    };
    const Pair pairs[] = {
        {HalfRgbRowToPlanes, HalfRgbRowToPlanesF16c, 3},   {HalfRowRedToFloat, HalfRowRedToFloatF16c, 1},
        {HalfRowGreenToFloat, HalfRowGreenToFloatF16c, 1}, {HalfRowBlueToFloat, HalfRowBlueToFloatF16c, 1},
        {HalfRowLumaToFloat, HalfRowLumaToFloatF16c, 1},   {HalfGreyRowToPlane, HalfGreyRowToPlaneF16c, 1},
    };
    ForceF16c(true);
    for (const Pair& p : pairs) {
        const int stride = p.portable == HalfGreyRowToPlane ? W : 3 * W;
        // The -1 fill shows writes outside the converted rows, since both arrays must match in
        // full, gaps included.
        std::vector<float> a(size_t(3 * 40 * H), -1.0f), b(a.size(), -1.0f);
        ZSampleTask ta{src.data(), stride, a.data(), W, 40, 120};
        ZSampleTask tb{src.data(), stride, b.data(), W, 40, 120};
        for (int y = 0; y < H; ++y) {
            p.portable(&ta, y);
            p.f16c(&tb, y);
        }
        ExpectSameFloats(a.data(), b.data(), a.size());
    }
    const uint16_t ones[3] = {0x3C00, 0x3C00, 0x3C00};
    float luma = 0;
    ZSampleTask t{ones, 3, &luma, 1, 1, 1};
    HalfRowLumaToFloatF16c(&t, 0);
    // Float sums depend on the order of adding, so the expected value adds the weights in a fixed
    // order before the exact compare.
    EXPECT_EQ(luma, (0.7152f + 0.2126f) + 0.0722f);
    ForceF16c(false);
    // The task still points at luma, so a converter that ran would replace the -1 with 1.0.
    luma = -1;
    HalfRowRedToFloatF16c(&t, 0);  // does nothing without the bit
    EXPECT_EQ(luma, -1.0f);
}

TEST_F(HalfRows, ExternalRowsIntoHalves) {
    constexpr int N = 256;
    std::vector<uint8_t> b4(4 * N), b3(3 * N);
    std::vector<uint16_t> w4(4 * N);
    for (int i = 0; i < 4 * N; ++i) {
        b4[i] = uint8_t(i);
        w4[i] = uint16_t(i * 257);
    }
    for (int i = 0; i < 3 * N; ++i) b3[i] = uint8_t(i * 7);
    const float x = 1.0f / 255.0f;
    std::vector<uint16_t> out(3 * N);
    auto H = [](float v) { return half(v).bits(); };
    Rgbx8ToHalfRgbF16c(b4.data(), x, out.data(), N);
    for (int i = 0; i < N; ++i) ASSERT_EQ(out[3 * i + 2], H(b4[4 * i + 2] * x));
    Bgr8ToHalfRgbF16c(b3.data(), x, out.data(), N);
    // The channel order is reversed on the way: source byte 2 lands in half 0, where Rgbx8 above
    // keeps its byte 2 at half 2.
    for (int i = 0; i < N; ++i) ASSERT_EQ(out[3 * i], H(b3[3 * i + 2] * x));
    Rgba16ToHalfRgbF16c(w4.data(), 1.0f / 65535.0f, out.data(), N);
    for (int i = 0; i < N; ++i) ASSERT_EQ(out[3 * i + 1], H(w4[4 * i + 1] * (1.0f / 65535.0f)));
    U8StridedToHalfF16c(b4.data(), 4, out.data(), N);
    // With a step of 4 the source bytes are 0, 4, 8 and so on; no scale is passed, the factor is
    // the routine's own.
    for (int i = 0; i < N; ++i) ASSERT_EQ(out[i], H(b4[4 * i] * 0.003921569f));
    half stored;
    HalfStoreBits(&stored, 0x3555);
    EXPECT_EQ(stored.bits(), 0x3555);
}

TEST(HalfTable, EntriesAndScales) {
    const uint8_t* t = HalfTo8Table();
    EXPECT_EQ(t[0x3C00], 255);
    EXPECT_EQ(t[0xBC00], 0);    // negative
    EXPECT_EQ(t[0x7C00], 255);  // infinity
    EXPECT_EQ(t[0x7E00], 0);    // NaN
    std::unique_ptr<uint8_t[]> half05(BuildHalfTo8Table(0.5f));
    EXPECT_EQ(half05[0x3C00], 128);  // 127.5 to even
    GenericHalf b(2, 2, 0.5f, nullptr);
    EXPECT_NE(b.table, t);
    // Setting the scale back to 1.0 must return the buffer to the very same shared table, not to
    // an equal copy, hence the pointer compare.
    b.SetValueScale(1.0f);
    EXPECT_EQ(b.table, t);
    EXPECT_EQ(channelIndex(2), 2);
    EXPECT_THROW(channelIndex(-1), std::logic_error);
}

}  // namespace
