// The fetch-ahead frame cache: the cost of a hit, and the throughput of reads and preparation
// against the ideal min(readsInFlight / latency, workers / (latency + preparation)).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "base/framemembudget.h"
#include "image/imgbuffer.h"
#include "settings/startupvalues.h"
#include "shot/prep/frameprep.h"
#include "shot/sources/fetchaheadcache.h"
#include "tests/support/countingreader.h"

namespace {

// Drives a FrameCompany over a CountingReader in two ways: fetching one frame again and again, and
// pulling a whole run of frames through a new company with set read delays and preparation costs.
// Requests differ only in the position set here. Images that Fetch returns are released at once by
// the loop that asked for them.
FramePrepSettings At(int position) {
    FramePrepSettings s;
    s.position = position;
    return s;
}

// A preparation of fixed cost (busy, as real preparation is).
struct FixedCostPrep : FramePrepSeams {
    // Spins on the clock rather than sleeping, so the worker stays occupied for the whole cost; a
    // zero cost returns at once. The raw image itself is handed back as the prepared one.
    ImgBuffer* PrepareFrame(FramePrepCtx&, int, ImgBuffer* raw, int, int) override {
        const auto until = std::chrono::steady_clock::now() + cost;
        while (std::chrono::steady_clock::now() < until) {
        }
        return raw;
    }
    std::chrono::microseconds cost{0};
};

void BM_FrameCompanyHit(benchmark::State& state) {
    FrameMemBudget::Init();
    PrefRead1f.store(0);
    CountingReader reader;
    FrameCompanyThreading t;
    t.parallel = 1;
    t.framesInFlight = 4;
    t.readsInFlight = 4;
    FrameCompany company(&reader, 100, "bench", AlphaSeq(), t);
    const FramePrepSettings request = At(3);
    // Brings the frame in before timing starts, so the loop measures repeat fetches and not the
    // first read.
    company.Fetch(request)->Release();
    for (auto _ : state) {
        ImgBuffer* image = company.Fetch(request);
        benchmark::DoNotOptimize(image);
        image->Release();
    }
}
BENCHMARK(BM_FrameCompanyHit);

// Args: reads in flight, workers, read latency (us), preparation (us).
void BM_FrameCompanyThroughput(benchmark::State& state) {
    FrameMemBudget::Init();
    PrefRead1f.store(0);
    const int reads = int(state.range(0)), workers = int(state.range(1));
    const double latency = double(state.range(2)) * 1e-6, prep = double(state.range(3)) * 1e-6;
    FixedCostPrep seams;
    seams.cost = std::chrono::microseconds(state.range(3));
    SetFramePrepSeams(&seams);
    CountingReader reader;
    reader.delay = std::chrono::microseconds(state.range(2));
    constexpr int kFrames = 96;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FrameCompanyThreading t;
        t.parallel = 1;
        t.framesInFlight = workers;
        t.readsInFlight = reads;
        // A new company for each pass starts with nothing fetched, so all 96 frames must be read
        // again. Building and destroying it happen with the timer paused.
        auto company = std::make_unique<FrameCompany>(&reader, kFrames, "bench", AlphaSeq(), t);
        state.ResumeTiming();
        // All positions are queued before the first Fetch, which lets reads and preparation
        // overlap while this thread collects the frames in order.
        for (int p = 0; p < kFrames; ++p) company->Prefetch(At(p));
        for (int p = 0; p < kFrames; ++p) company->Fetch(At(p))->Release();
        state.PauseTiming();
        company.reset();
        state.ResumeTiming();
        frames += kFrames;
    }
    // The seams object is a local of this function, so it must be uninstalled before returning.
    SetFramePrepSeams(nullptr);
    // For the arguments 4, 8, 2000, 500 the reads allow 4 / 0.002 = 2000 frames a second and the
    // workers 8 / 0.0025 = 3200, so the ideal is 2000.
    const double ideal = std::min(reads / latency, workers / (latency + prep));
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["ideal_fps"] = ideal;
}
BENCHMARK(BM_FrameCompanyThroughput)
    ->Args({4, 8, 2000, 500})
    ->Args({12, 12, 1000, 0})
    ->Args({2, 8, 1000, 200})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
