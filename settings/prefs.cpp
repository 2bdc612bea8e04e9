/*
 * Detects processor features and applies preferences at start-up. DefaultRamCache copies chosen
 * preferences into atomics, which can then be read without going through the store, fills in a
 * missing RAM cache size from the physical memory, and passes the resulting limit to
 * FrameMemBudget. The processor part runs separately: DetectCpuFeatures reads registers through
 * gSource and publishes a word that CpuFeatures returns.
 */
#include "settings/prefs.h"

#include <cpuid.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

#include "base/framemembudget.h"
#include "settings/presetstore.h"

namespace {

std::atomic<uint32_t> gCpuFeatures{0};
std::atomic<bool> gCpuDetected{false};

void HardwareCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    // Asking for a leaf beyond the maximum can return another leaf's data, so the zeros are kept
    // instead.
    if (static_cast<uint32_t>(__get_cpuid_max(0, nullptr)) < leaf) return;
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
}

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
    // Both the XMM and YMM state bits must be on. The zmm test builds on this one, so AVX-512 is
    // never reported without it.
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
    // XGETBV is an invalid instruction without OSXSAVE; 0 then removes all AVX-class features.
    const uint64_t xcr0 = (leaf1[2] & (1u << 27)) ? gSource->xgetbv() : 0;
    gCpuFeatures.fetch_or(CpuFeaturesFromRegisters(leaf1[2], leaf7[1], xcr0), std::memory_order_release);
    gCpuDetected.store(true, std::memory_order_release);
}

void SetCpuidSourceForTesting(const CpuidSource* source) {
    gSource = source ? source : &kHardware;
    gCpuFeatures.store(0, std::memory_order_relaxed);
    gCpuDetected.store(false, std::memory_order_release);
}

// Under the default rounding mode 2.5 gives 2 and 3.5 gives 4. The rounded value must fit an
// int32_t.
double RoundToWhole(double x) { return static_cast<double>(static_cast<int32_t>(std::nearbyint(x))); }

std::atomic<int32_t> PrefRead1f{0};
std::atomic<int32_t> PrefReaderThreading{0};
std::atomic<int32_t> PrefHighDpiMode{0};
std::atomic<int32_t> PrefDiskCache8Bit{0};
std::atomic<int32_t> PrefCityModels{0};
std::atomic<int32_t> PrefEnableVbo{0};
std::atomic<int32_t> PrefRawCache{0};
std::atomic<int32_t> DefaultKeyTypeFlags{63};

namespace {

std::atomic<const uint64_t*> gPhysicalMemoryOverride{nullptr};

// The largest value preference 116 accepts; a larger one would read back as unset.
constexpr double kMaxRamCacheGB = 1000.0;

}  // namespace

// Gives 0 when the system cannot tell, which leaves the RAM cache preference unset.
uint64_t PhysicalMemoryBytes() {
    if (const uint64_t* bytes = gPhysicalMemoryOverride.load(std::memory_order_acquire)) return *bytes;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

// Keeps the pointer, not the number, so the pointed-to value must outlive its use; null restores
// the real reading.
void SetPhysicalMemoryForTesting(const uint64_t* bytes) { gPhysicalMemoryOverride.store(bytes, std::memory_order_release); }

void Prefs::DefaultRamCache() {
    Prefs& prefs = GetPrefs();
    PrefRead1f = prefs.GetInt(70);
    PrefReaderThreading = prefs.GetInt(191);
    PrefHighDpiMode = prefs.GetInt(102);

    // A stored 0 counts as unset, so a size the user chose is never overwritten.
    if (prefs.GetDouble(116) == 0.0) {
        // 60 % of the physical memory in GiB, to the nearest 0.05.
        if (const uint64_t total = PhysicalMemoryBytes()) {
            // The factor is 0.6 / 2^30, and 20 steps make one GiB. For 7.7 GiB, 4.62 * 20 = 92.4
            // rounds to 92 and gives 4.6. The cap is applied before rounding, which also keeps the
            // number within int32_t.
            double gb = RoundToWhole(std::fmin(double(total) * 5.587935447692871e-10 * 20.0, kMaxRamCacheGB * 20.0)) * 0.05;
            Prefs::BeginChange();
            prefs.SetDouble(gb, 116);
            prefs.EndChange("Set default maximum RAM cache");
        }
    }
    // Read back from the store, so a new default and a user's value take the same path. The size
    // is cut to whole MiB: 4.6 GiB becomes 4710 MiB, then bytes by the shift.
    const int64_t mib = static_cast<int64_t>(prefs.GetDouble(116) * 1024.0);
    FrameMemBudget::SetLimit(mib << 20);

    PrefDiskCache8Bit = prefs.GetInt(195);
    PrefCityModels = prefs.GetInt(207);
    PrefEnableVbo = prefs.GetInt(213);
    // Each preference switches three bits: 324 alone gives 7, 325 alone 56, both 63, the initial
    // value.
    DefaultKeyTypeFlags = (prefs.GetInt(324) != 0 ? 0x7 : 0) | (prefs.GetInt(325) != 0 ? 0x38 : 0);
    PrefHitLineTolerance = prefs.GetInt(363);
    PrefRawCache = prefs.GetInt(381);
}

// For 8 processors, choices 1 to 4 give 8, 1, 4 and 12. Fractions are dropped, so 7 processors
// give 3 and 10 for the last two. The 64-bit product keeps the tripled count from overflowing, and
// any other choice gives -1.
int TaskServerWorkerRequest(int threadPref, int processorCount) {
    switch (threadPref) {
    case 1: return processorCount;
    case 2: return 1;
    case 3: return processorCount / 2;
    case 4: return static_cast<int>(static_cast<int64_t>(processorCount) * 3 / 2);
    default: return -1;
    }
}
