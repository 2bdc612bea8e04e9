// libFuzzer's entry points for every fuzz target. A target supplies only its reader's part,
// FuzzInputFile, which is handed each input written to a file of the target's input name in a
// temporary folder of its own.
//
// The reader's code is compiled with GCC's pc tracing, which this libFuzzer no longer reads;
// the calls are redirected here (the link wraps the hook) into a table of 8-bit counters
// that the fuzzer is given as one instrumented module.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/tempfolder.h"

namespace {

constexpr size_t kCounters = 1 << 16;
uint8_t counters[kCounters];

struct PcEntry {
    uintptr_t pc, flags;
};
PcEntry pcs[kCounters];

}  // namespace

// The target's part: reads the file at path as its reader would.
void FuzzInputFile(const char* path);

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);

void __wrap___sanitizer_cov_trace_pc() {
    const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    counters[(pc ^ (pc >> 16)) & (kCounters - 1)]++;
}

int LLVMFuzzerInitialize(int*, char***) {
    for (size_t i = 0; i < kCounters; ++i) pcs[i] = {i + 1, 0};
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
    __sanitizer_cov_pcs_init(reinterpret_cast<const uintptr_t*>(pcs),
                             reinterpret_cast<const uintptr_t*>(pcs + kCounters));
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TempFolder folder(QUARVELIN_FUZZ_TARGET);
    static const std::string path = (folder / QUARVELIN_FUZZ_INPUT).string();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    FuzzInputFile(path.c_str());
    return 0;
}
}
