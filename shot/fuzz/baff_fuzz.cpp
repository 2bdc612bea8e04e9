// libFuzzer entry: every input is a frame-cache file, opened, validated against its own
// header and read at its first and last frame through buffers over the mapped slots.
//
// The reader's code is compiled with GCC's pc tracing, which this libFuzzer no longer reads;
// the calls are redirected here (the link wraps the hook) into a table of 8-bit counters
// that the fuzzer is given as one instrumented module.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/imgbuffer.h"
#include "shot/sources/baffreader.h"

namespace {

constexpr size_t kCounters = 1 << 16;
uint8_t counters[kCounters];

struct PcEntry {
    uintptr_t pc, flags;
};
PcEntry pcs[kCounters];

void Touch(BAFFReader& reader, int frame) {
    const FrameReadSettings settings{1, -1, 1.0};
    ImgBuffer* image = reader.ReadFrame(frame, &settings);
    if (!image) return;
    const int w = image->Width(), h = image->Height();
    if (w > 0 && h > 0 && image->Pixels()) {
        std::vector<uint8_t> row(size_t(w) * 3);
        image->ReadRow8(0, h - 1, w, row.data());
        image->ReadRow8(0, 0, w, row.data());
        std::vector<uint8_t> mask(static_cast<size_t>(w));
        image->ReadMaskRow(0, h - 1, w, mask.data());
    }
    image->Release();
}

}  // namespace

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
    __sanitizer_cov_pcs_init(reinterpret_cast<const uintptr_t*>(pcs), reinterpret_cast<const uintptr_t*>(pcs + kCounters));
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/baff_fuzz_" + std::to_string(getpid()) + ".baff";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    BAFFReader reader;
    if (reader.Open(path.c_str())) {
        Touch(reader, 0);
        Touch(reader, reader.FrameCount() - 1);
        const StrBuf name = reader.header.SourceName();
        reader.Validate(name.CStr(), nullptr, reader.header.layout, reader.header.frameCount);
        Touch(reader, 0);
    }
    return 0;
}
}
