/*
 * Checks how processor registers become a feature word, that detection runs once and how halves
 * are rounded. A fake CPUID source stands in for the processor, and it has to be installed before
 * detection and removed afterwards, because the detected word is shared state.
 */
#include "Main/prefs.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Bit positions in ECX of CPUID leaf 1; the AVX2 bit is in EBX of leaf 7.
constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint32_t kAvxEcx = 1u << 28, kFmaEcx = 1u << 12, kF16cEcx = 1u << 29;
constexpr uint32_t kAvx2Ebx = 1u << 5;

// The members are static because the source is a pair of plain function pointers with no context
// argument.
struct FakeCpu {
    static inline uint32_t ecx = 0, ebx = 0;
    static inline uint64_t xcr0 = 0;
    static inline int queries = 0;
    static void Cpuid(uint32_t leaf, uint32_t, uint32_t regs[4]) {
        ++queries;
        regs[0] = regs[1] = regs[2] = regs[3] = 0;
        if (leaf == 1) regs[2] = ecx;
        if (leaf == 7) regs[1] = ebx;
    }
    static uint64_t Xgetbv() { return xcr0; }
};
const CpuidSource kFake = {FakeCpu::Cpuid, FakeCpu::Xgetbv};

TEST(CpuFeatures, WordFromRegisters) {
    // XCR0 0x7 includes bit 2 for YMM state, 0x3 lacks it, and 0xE7 adds bits 5 to 7 for AVX-512.
    // The SSE row needs no enabled state.
    struct Case {
        uint32_t ecx, ebx;
        uint64_t xcr0;
        uint32_t word;
    } cases[] = {
        {kOsxsave | kAvxEcx | kFmaEcx, 0, 0x7, kCpuAvx | kCpuFma},  // AVX and FMA without AVX2
        {kOsxsave | kAvxEcx | kF16cEcx, kAvx2Ebx, 0x7, kCpuAvx | kCpuF16c | kCpuAvx2},
        {kAvxEcx | kF16cEcx, kAvx2Ebx, 0x7, 0},             // system saves no extended state
        {kOsxsave | kAvxEcx, kAvx2Ebx, 0x3, 0},             // YMM state not enabled
        {(1u << 19) | (1u << 20) | 1u | (1u << 9), 0, 0, kCpuSse41 | kCpuSse42 | kCpuSse3 | kCpuSsse3},
        {kOsxsave | kAvxEcx, (1u << 16) | (1u << 31), 0x7, kCpuAvx},               // no ZMM state
        {kOsxsave | kAvxEcx, (1u << 16) | (1u << 31), 0xE7, kCpuAvx | kCpuAvx512f | kCpuAvx512vl},
    };
    for (const Case& c : cases) EXPECT_EQ(CpuFeaturesFromRegisters(c.ecx, c.ebx, c.xcr0), c.word) << c.ecx;
}

TEST(CpuFeatures, DetectedOnceFromTheSource) {
    FakeCpu::ecx = kOsxsave | kAvxEcx | kFmaEcx;
    FakeCpu::ebx = 0;
    FakeCpu::xcr0 = 0x7;
    FakeCpu::queries = 0;
    SetCpuidSourceForTesting(&kFake);
    // Installing a source also clears the word.
    EXPECT_EQ(CpuFeatures(), 0u);
    DetectCpuFeatures();
    const int afterFirst = FakeCpu::queries;
    DetectCpuFeatures();
    EXPECT_EQ(FakeCpu::queries, afterFirst);
    EXPECT_EQ(CpuFeatures(), kCpuAvx | kCpuFma);
    // The fake has no SSE3 bit, so finding it below shows that the real processor was queried.
    SetCpuidSourceForTesting(nullptr);
    DetectCpuFeatures();
    EXPECT_NE(CpuFeatures() & kCpuSse3, 0u);  // any x86-64 machine that runs the tests
}

TEST(RoundToWhole, HalvesToEven) {
    // Rounding halves away from zero would give 3.
    EXPECT_EQ(RoundToWhole(2.5), 2.0);
    EXPECT_EQ(RoundToWhole(3.5), 4.0);
    EXPECT_EQ(RoundToWhole(191.05), 191.0);
    EXPECT_EQ(RoundToWhole(-1.5), -2.0);
}

}  // namespace
