// The disk cache of frames at 1080p, 8-bit colour: a hit (a buffer over the mapped slot)
// against a memcpy of the frame; a hit with every row read against pread of the same bytes
// from a file in the page cache; a miss (source read, copy into the slot) against the source
// read alone and the source read followed by one memcpy of its frame.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/imgbuffer.h"
#include "shot/sources/baffreader.h"
#include "tests/support/patternreader.h"
#include "tests/support/tempfolder.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 8;
constexpr size_t kFrameBytes = size_t(kW) * 3 * kH;

struct Cache {
    Cache() {
        image = (folder / "plate.png").string();
        std::ofstream(image) << "x";
        source = new PatternReader(image.c_str(), kW, kH, 0, 3, kFrames, false);
        const ImgFormatDesc layout{0, 1, 3, kW, kH, kW * 3, 0, 0};
        reader = std::make_unique<BAFFReader>();
        if (!reader->Create(image.c_str(), (folder / "plate.baff").c_str(), source, layout, kFrames)) std::abort();
        const FrameReadSettings s{0, -1, 0.0};
        for (int f = 0; f < kFrames; ++f) reader->ReadFrame(f, &s)->Release();
        // The same bytes as a plain file, read once so that it sits in the page cache.
        raw = (folder / "frame.raw").string();
        std::vector<uint8_t> bytes(reader->SlotOf(0), reader->SlotOf(0) + kFrameBytes);
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(kFrameBytes));
    }
    ~Cache() { reader.reset(); }
    TempFolder folder{"qv_baff_bench"};
    std::string image, raw;
    PatternReader* source;
    std::unique_ptr<BAFFReader> reader;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

// Reads every row as the consumers of a frame do; one byte of each row is kept.
uint64_t ReadRows(ImgBuffer* image, std::vector<uint8_t>& row) {
    uint64_t sum = 0;
    for (int y = 0; y < kH; ++y) {
        image->ReadRow8(0, y, kW, row.data());
        sum += row[size_t(y) % row.size()];
    }
    return sum;
}

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> from(kFrameBytes, 1), to(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_MemcpyFrame);

void BM_CachedReadFrame(benchmark::State& state) {
    BAFFReader& r = *TheCache().reader;
    const FrameReadSettings s{0, -1, 0.0};
    int f = 0;
    for (auto _ : state) {
        ImgBuffer* image = r.ReadFrame(f, &s);
        benchmark::DoNotOptimize(image->Pixels());
        image->Release();
        f = (f + 1) % kFrames;
    }
}
BENCHMARK(BM_CachedReadFrame);

void BM_CachedReadFrameRows(benchmark::State& state) {
    BAFFReader& r = *TheCache().reader;
    const FrameReadSettings s{0, -1, 0.0};
    std::vector<uint8_t> row(size_t(kW) * 3);
    int f = 0;
    for (auto _ : state) {
        ImgBuffer* image = r.ReadFrame(f, &s);
        benchmark::DoNotOptimize(ReadRows(image, row));
        image->Release();
        f = (f + 1) % kFrames;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_CachedReadFrameRows);

void BM_PreadFrame(benchmark::State& state) {
    const int fd = open(TheCache().raw.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> to(kFrameBytes);
    for (auto _ : state) {
        if (pread(fd, to.data(), kFrameBytes, 0) != ssize_t(kFrameBytes)) state.SkipWithError("short read");
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_PreadFrame);

void BM_SourceRead(benchmark::State& state) {
    PatternReader& source = *TheCache().source;
    const FrameReadSettings s{0, 0, 0.0};
    for (auto _ : state) {
        ImgBuffer* image = source.ReadFrame(3, &s);
        benchmark::DoNotOptimize(image->Pixels());
        image->Release();
    }
}
BENCHMARK(BM_SourceRead);

// The source read followed by one copy of its pixels: what a miss may cost, plus 10 %.
void BM_SourceReadAndCopy(benchmark::State& state) {
    PatternReader& source = *TheCache().source;
    const FrameReadSettings s{0, 0, 0.0};
    std::vector<uint8_t> to(kFrameBytes, 1);
    for (auto _ : state) {
        ImgBuffer* image = source.ReadFrame(3, &s);
        std::memcpy(to.data(), image->Pixels(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        image->Release();
    }
}
BENCHMARK(BM_SourceReadAndCopy);

void BM_MissReadFrame(benchmark::State& state) {
    BAFFReader& r = *TheCache().reader;
    const FrameReadSettings s{0, -1, 0.0};
    for (auto _ : state) {
        state.PauseTiming();
        r.Invalidate();
        state.ResumeTiming();
        ImgBuffer* image = r.ReadFrame(3, &s);
        benchmark::DoNotOptimize(image->Pixels());
        image->Release();
    }
}
BENCHMARK(BM_MissReadFrame);

}  // namespace
