/*
 * Holds the process-wide start-up numbers and fills them from the preferences.
 * Prefs::DefaultRamCache copies single preferences into atomics that other code reads without the
 * store; on the way it gives preference 116 a default drawn from the physical memory and passes
 * the limit to FrameMemBudget. Until it runs, the snapshots defined here read 0 and the key type
 * flags 63.
 */
#include "settings/startupvalues.h"

#include <unistd.h>

#include <atomic>
#include <cmath>

#include "base/framemembudget.h"
#include "settings/prefs.h"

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

uint64_t PhysicalMemoryBytes() {
    if (const uint64_t* bytes = gPhysicalMemoryOverride.load(std::memory_order_acquire)) return *bytes;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

// Keeps the pointer, not the number, so the caller's value must outlive its use.
void SetPhysicalMemoryForTesting(const uint64_t* bytes) {
    gPhysicalMemoryOverride.store(bytes, std::memory_order_release);
}

void Prefs::DefaultRamCache() {
    Prefs& prefs = GetPrefs();
    PrefRead1f = prefs.GetInt(70);
    PrefReaderThreading = prefs.GetInt(191);
    PrefHighDpiMode = prefs.GetInt(102);

    if (prefs.GetDouble(116) == 0.0) {
        // 60 % of the physical memory in GiB, to the nearest 0.05.
        if (const uint64_t total = PhysicalMemoryBytes()) {
            // The cap comes before the rounding, so the 32-bit cast inside RoundToWhole stays in
            // range. With 16 GiB the product is 192 steps of 0.05, giving 9.6.
            double gb =
                RoundToWhole(std::fmin(double(total) * 5.587935447692871e-10 * 20.0, kMaxRamCacheGB * 20.0)) * 0.05;
            Prefs::BeginChange();
            prefs.SetDouble(gb, 116);
            prefs.EndChange("Set default maximum RAM cache");
        }
    }
    // Whole MiB are cut first, then shifted to bytes: 9.6 becomes 9830 MiB.
    const int64_t mib = static_cast<int64_t>(prefs.GetDouble(116) * 1024.0);
    FrameMemBudget::SetLimit(mib << 20);

    PrefDiskCache8Bit = prefs.GetInt(195);
    PrefCityModels = prefs.GetInt(207);
    PrefEnableVbo = prefs.GetInt(213);
    DefaultKeyTypeFlags = (prefs.GetInt(324) != 0 ? 0x7 : 0) | (prefs.GetInt(325) != 0 ? 0x38 : 0);
    PrefHitLineTolerance = prefs.GetInt(363);
    PrefRawCache = prefs.GetInt(381);
}

int TaskServerWorkerRequest(int threadPref, int processorCount) {
    switch (threadPref) {
    case 1: return processorCount;
    case 2: return 1;
    case 3: return processorCount / 2;
    // The product is 64-bit so that tripling cannot overflow; 5 processors give 7.
    case 4: return static_cast<int>(static_cast<int64_t>(processorCount) * 3 / 2);
    default: return -1;
    }
}
