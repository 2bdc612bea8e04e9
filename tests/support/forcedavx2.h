#pragma once
// The processor as it is, with the AVX2 bit of leaf 7 forced on or off: installed with
// SetCpuidSourceForTesting(&forcedavx2::kSource), it lets the AVX2 kernels and their baseline
// twins be compared on one machine.

#include <cpuid.h>

#include <cstdint>

#include "platform/cpufeatures.h"

namespace forcedavx2 {

// Whether the forced source reports AVX2.
inline bool& Avx2On() {
    static bool on = true;
    return on;
}

inline void Cpuid(uint32_t leaf, uint32_t sub, uint32_t regs[4]) {
    __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]);
    if (leaf == 7 && sub == 0) regs[1] = Avx2On() ? (regs[1] | (1u << 5)) : (regs[1] & ~(1u << 5));
}

inline uint64_t Xgetbv() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}

inline const CpuidSource kSource{Cpuid, Xgetbv};

// Installs the forced source with AVX2 on or off and reads the feature word again.
inline void Force(bool on) {
    Avx2On() = on;
    SetCpuidSourceForTesting(&kSource);
    DetectCpuFeatures();
}

// Back to the processor as it is.
inline void Restore() {
    SetCpuidSourceForTesting(nullptr);
    DetectCpuFeatures();
}

}  // namespace forcedavx2
