#pragma once
// Process-wide start-up values: the processor feature word that gates the core (AVX) and
// picks the vector variants (F16C, AVX2), kept in the platform layer so that the kernels of
// lower libraries can read it too; a snapshot of a few preferences that hot code
// reads without the preference store; the key type of new path keys. The snapshot is taken
// by Prefs::DefaultRamCache (declared in settings/prefs.h), which also picks the
// default RAM cache from the physical memory and hands it to the frame-memory budget.

#include <atomic>
#include <cstdint>

#include "base/hittest.h"
#include "platform/cpufeatures.h"

// x rounded to the nearest whole number, halves to even, through a 32-bit integer.
double RoundToWhole(double x);

// ---- Start-up snapshot: copies of preferences 70, 191, 102, 195, 207, 213, 363 and 381,
// rewritten by each Prefs::DefaultRamCache. Atomic so that a temporary override on one
// thread and reads on worker threads do not race.

extern std::atomic<int32_t> PrefRead1f;
extern std::atomic<int32_t> PrefReaderThreading;
extern std::atomic<int32_t> PrefHighDpiMode;
extern std::atomic<int32_t> PrefDiskCache8Bit;
extern std::atomic<int32_t> PrefCityModels;
extern std::atomic<int32_t> PrefEnableVbo;
// PrefHitLineTolerance (363) is declared with the hit tests, which read it.
extern std::atomic<int32_t> PrefRawCache;

// Interpolation of new path keys: 0x7 when new position keys are linear, 0x38 when new
// rotation keys are; 63 until Prefs::DefaultRamCache sets it from preferences 324 and 325.
extern std::atomic<int32_t> DefaultKeyTypeFlags;
// The flags new path keys take.
inline std::atomic<int32_t>& DefaultPathKeyTypes = DefaultKeyTypeFlags;

// The total physical memory in bytes (0 when the system does not say).
uint64_t PhysicalMemoryBytes();
// Replaces what PhysicalMemoryBytes answers (null restores the system's answer).
void SetPhysicalMemoryForTesting(const uint64_t* bytes);

// The worker count the start-up asks the task server for, from the thread preference (27):
// 1 one per processor, 2 one, 3 half the processors (rounded down), 4 one and a half times
// them (rounded towards zero); -1 for any other value, which starts no server.
int TaskServerWorkerRequest(int threadPref, int processorCount);
