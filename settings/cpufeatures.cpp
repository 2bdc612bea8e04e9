/*
 * Turns the processor's identification registers into one word of feature bits and keeps it in an
 * atomic. DetectCpuFeatures reads both leaves through gSource, lets CpuFeaturesFromRegisters do
 * the pure bit work, and publishes the result for CpuFeatures. Until detection has run, the word
 * is 0, so every extension reads as absent.
 */
#include "settings/cpufeatures.h"

#include <cpuid.h>

#include <atomic>

namespace {

std::atomic<uint32_t> gCpuFeatures{0};
std::atomic<bool> gCpuDetected{false};

// A leaf above the processor's maximum leaves all four registers 0, so its features read as
// absent.
void HardwareCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (static_cast<uint32_t>(__get_cpuid_max(0, nullptr)) < leaf) return;
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
}

// XGETBV faults unless the system has enabled it, so callers must first see bit 27 (OSXSAVE) of
// leaf 1 ECX.
uint64_t HardwareXgetbv() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

const CpuidSource kHardware = {HardwareCpuid, HardwareXgetbv};
const CpuidSource* gSource = &kHardware;

}  // namespace

uint32_t CpuFeaturesFromRegisters(uint32_t ecx, uint32_t ebx, uint64_t xcr0) {
    struct Bit {
        uint32_t reg, feature;
    };
    static const Bit kLeaf1[] = {{1u << 19, kCpuSse41}, {1u << 20, kCpuSse42}, {1u << 0, kCpuSse3},
                                 {1u << 9, kCpuSsse3},  {1u << 29, kCpuF16c},  {1u << 28, kCpuAvx},
                                 {1u << 12, kCpuFma}};
    static const Bit kLeaf7[] = {{1u << 5, kCpuAvx2},
                                 {1u << 16, kCpuAvx512f},
                                 {1u << 17, kCpuAvx512dq},
                                 {1u << 30, kCpuAvx512bw},
                                 {1u << 31, kCpuAvx512vl}};
    uint32_t word = 0;
    for (const Bit& b : kLeaf1)
        if (ecx & b.reg) word |= b.feature;
    for (const Bit& b : kLeaf7)
        if (ebx & b.reg) word |= b.feature;
    // The VEX- and EVEX-encoded extensions need the system to save their registers.
    const bool osxsave = (ecx & (1u << 27)) != 0;
    // An xcr0 of 0x7 passes here but fails the zmm test, so AVX2 stays and AVX-512 goes; 0xE7
    // passes both.
    const bool ymm = osxsave && (xcr0 & 0x6) == 0x6;
    const bool zmm = ymm && (xcr0 & 0xE0) == 0xE0;
    if (!ymm) word &= ~(kCpuF16c | kCpuAvx | kCpuAvx2 | kCpuFma);
    if (!zmm) word &= ~(kCpuAvx512f | kCpuAvx512dq | kCpuAvx512bw | kCpuAvx512vl);
    return word;
}

uint32_t CpuFeatures() { return gCpuFeatures.load(std::memory_order_acquire); }

void DetectCpuFeatures() {
    if (gCpuDetected.load(std::memory_order_acquire)) return;
    uint32_t leaf1[4], leaf7[4];
    gSource->cpuid(1, 0, leaf1);
    gSource->cpuid(7, 0, leaf7);
    const uint64_t xcr0 = (leaf1[2] & (1u << 27)) ? gSource->xgetbv() : 0;
    gCpuFeatures.fetch_or(CpuFeaturesFromRegisters(leaf1[2], leaf7[1], xcr0), std::memory_order_release);
    // Set after the word, so a thread that sees the flag also sees the features.
    gCpuDetected.store(true, std::memory_order_release);
}

void SetCpuidSourceForTesting(const CpuidSource* source) {
    gSource = source ? source : &kHardware;
    // Detection only ORs bits in, so the old word must be cleared or its features would survive
    // the new source.
    gCpuFeatures.store(0, std::memory_order_relaxed);
    gCpuDetected.store(false, std::memory_order_release);
}
