#pragma once
// The processor feature word: the extensions of the processor that the system may use, read
// once from the processor's identification leaves. It gates the core (AVX) and picks the
// vector variants (F16C, AVX2), which test it on every call.

#include <cstdint>

enum : uint32_t {
    kCpuSse41 = 0x1,
    kCpuSse42 = 0x2,
    kCpuSse3 = 0x4,
    kCpuSsse3 = 0x8,
    kCpuF16c = 0x10,
    kCpuAvx = 0x20,
    kCpuAvx2 = 0x40,
    kCpuFma = 0x80,
    kCpuAvx512f = 0x100,
    kCpuAvx512dq = 0x200,
    kCpuAvx512bw = 0x400,
    kCpuAvx512vl = 0x800,
};

// 0 until DetectCpuFeatures has run.
uint32_t CpuFeatures();
// Fills the feature word on the first call; later calls return at once. Safe from any thread.
void DetectCpuFeatures();

// The word for the given CPUID registers (leaf 1 ECX, leaf 7 sub-leaf 0 EBX) and the
// extended-state mask the system enables (XCR0; read only when leaf 1 reports OSXSAVE).
// Extensions whose registers the system does not save are left out.
uint32_t CpuFeaturesFromRegisters(uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint64_t xcr0);

// Where DetectCpuFeatures reads the processor; tests substitute their own and start over.
struct CpuidSource {
    void (*cpuid)(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);  // eax, ebx, ecx, edx
    uint64_t (*xgetbv)();
};
void SetCpuidSourceForTesting(const CpuidSource* source);
