/*
 * Puts a source between feature detection and the processor that rewrites one CPUID bit and passes
 * on the rest. Force sets the flag and installs the source before it runs detection, which depends
 * on both; Restore removes the source and detects again.
 */
#include "tests/support/forcedavx2.h"

#include <cpuid.h>

#include <cstdint>

namespace forcedavx2 {

namespace {

void Cpuid(uint32_t leaf, uint32_t sub, uint32_t regs[4]) {
    __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]);
    // AVX2 is bit 5 of EBX in leaf 7, subleaf 0.
    if (leaf == 7 && sub == 0) regs[1] = Avx2On() ? (regs[1] | (1u << 5)) : (regs[1] & ~(1u << 5));
}

uint64_t Xgetbv() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}

}  // namespace

bool& Avx2On() {
    static bool on = true;
    return on;
}

const CpuidSource kSource{Cpuid, Xgetbv};

void Force(bool on) {
    Avx2On() = on;
    SetCpuidSourceForTesting(&kSource);
    DetectCpuFeatures();
}

void Restore() {
    SetCpuidSourceForTesting(nullptr);
    DetectCpuFeatures();
}

}  // namespace forcedavx2
