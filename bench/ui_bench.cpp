// The camera view's display conversions at 1080p: DisplayGamma8 against OpenCV's LUT with the
// same table on one thread (when OpenCV is found); DisplayGamma16 and DisplayGammaFloat
// against memcpy of their source and output bytes on all workers of the task server. The
// one-thread rows are registered first: the task server starts with the first all-worker row
// and is never stopped.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "bench/splitcopy.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "platform/gdi.h"
#include "ui/camviewdisplay.h"

#if QUARVELIN_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

// Each benchmark fills its source from a fixed formula outside the timed loop, so runs are
// repeatable, then does one full 1920 by 1080 conversion or copy per iteration. The output pointer
// goes to DoNotOptimize so the work cannot be optimised away. The benchmarks that use the task
// server call StartWorkers before anything else and report the worker count beside their time.
// Their memcpy counterparts share MemcpyAnchor and differ only in source bytes per pixel.
constexpr int kW = 1920, kH = 1080;
constexpr double kGamma = 2.2, kExposure = 1.0;

BITMAPINFOHEADER Header24() {
    BITMAPINFOHEADER h;
    h.biWidth = kW;
    h.biHeight = kH;
    h.biBitCount = 24;
    return h;
}

std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    // The cast keeps bits 13 to 20 of the product, which scatters neighbouring indices over the
    // byte range: index 0 gives 0, index 1 gives 187.
    for (size_t i = 0; i < bytes; ++i) v[i] = uint8_t(i * 2654435761u >> 13);
    return v;
}

void BM_DisplayGamma8(benchmark::State& state) {
    const BITMAPINFOHEADER h = Header24();
    const size_t bytes = size_t(DisplayRowStride(h)) * kH;
    const std::vector<uint8_t> src = Pattern(bytes);
    std::vector<uint8_t> dst(bytes);
    for (auto _ : state) {
        DisplayGamma8(h, src.data(), dst.data(), kGamma, kExposure);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_DisplayGamma8)->Unit(benchmark::kMillisecond);

#if QUARVELIN_HAVE_OPENCV
void BM_OpenCvLut8(benchmark::State& state) {
    cv::setNumThreads(1);
    const std::vector<uint8_t> table = Gamma8Table(kGamma, kExposure);
    // The Mat wraps the table without copying it, so the table must outlive it; the const_cast is
    // needed because the constructor takes a non-const pointer. A one-channel table is applied to
    // all three channels of the source.
    const cv::Mat lut(1, 256, CV_8U, const_cast<uint8_t*>(table.data()));
    const std::vector<uint8_t> bytes = Pattern(size_t(kW) * kH * 3);
    const cv::Mat src(kH, kW, CV_8UC3, const_cast<uint8_t*>(bytes.data()));
    // Already of the size and type LUT produces, so the timed loop reuses this memory instead of
    // allocating.
    cv::Mat dst(kH, kW, CV_8UC3);
    for (auto _ : state) {
        cv::LUT(src, lut, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_OpenCvLut8)->Unit(benchmark::kMillisecond);
#endif

// hardware_concurrency may answer 0 when the count is unknown, hence the floor of one. The library
// may call a benchmark function several times, so Start is reached repeatedly in one run.
void StartWorkers() { ParallelServer::Start(int(std::max(1u, std::thread::hardware_concurrency()))); }

struct Image {
    explicit Image(ImgBuffer* b) : b(b) {}
    ~Image() { b->Release(); }
    ImgBuffer* b;
};

void MemcpyAnchor(benchmark::State& state, size_t sourcePixelBytes) {
    StartWorkers();
    // At 6 bytes a pixel a source row is 11520 bytes, at 12 bytes it is 23040.
    const size_t srcRow = size_t(kW) * sourcePixelBytes, outRow = size_t(DisplayRowStride(Header24()));
    const std::vector<uint8_t> src = Pattern(srcRow * kH), out = Pattern(outRow * kH);
    std::vector<uint8_t> srcCopy(src.size()), outCopy(out.size());
    // The image's stored bytes and the bitmap's bytes, rows split as the conversion splits them.
    CopyRows task;
    task.planes = {{src.data(), srcCopy.data(), srcRow}, {out.data(), outCopy.data(), outRow}};
    const int workers = std::max(1, ParallelServer::WorkerCount());
    for (auto _ : state) {
        SplitCopy(task, kH);
        benchmark::DoNotOptimize(outCopy.data());
    }
    state.counters["workers"] = workers;
}

void BM_DisplayGamma16(benchmark::State& state) {
    StartWorkers();
    Image image(NewGeneric48(kW, kH, nullptr));
    std::vector<uint16_t> row(size_t(kW) * 4);
    for (int y = 0; y < kH; ++y) {
        // The row number enters the value, so rows differ. Rows are written with four channels,
        // though the matching memcpy row counts six bytes a pixel.
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint16_t((i * 40503u + y * 977u) & 0xFFFF);
        image.b->WriteRow16Rgba(0, y, kW, row.data());
    }
    BITMAPINFOHEADER h;
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        DisplayGamma16(*image.b, h, pixels, kGamma, kExposure);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["workers"] = ParallelServer::WorkerCount();
}
// Wall time is measured because the calling thread's CPU time would leave out the work done on the
// workers.
BENCHMARK(BM_DisplayGamma16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy16(benchmark::State& state) { MemcpyAnchor(state, 6); }
BENCHMARK(BM_Memcpy16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisplayGammaFloat(benchmark::State& state) {
    StartWorkers();
    Image image(NewGenericFloat(kW, kH, 1.0f, nullptr));
    std::vector<float> row(size_t(kW) * 3);
    for (int y = 0; y < kH; ++y) {
        // Values run from 0 to 1.199, so about a sixth of them lie above 1. Row 100 starts at 1300
        // % 1200 = 100, that is 0.1.
        for (size_t i = 0; i < row.size(); ++i) row[i] = float((i * 7 + size_t(y) * 13) % 1200) / 1000.0f;
        image.b->WriteRowFloat(0, y, kW, row.data());
    }
    BITMAPINFOHEADER h;
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        DisplayGammaFloat(*image.b, h, pixels, kGamma, kExposure);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["workers"] = ParallelServer::WorkerCount();
}
BENCHMARK(BM_DisplayGammaFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyFloat(benchmark::State& state) { MemcpyAnchor(state, 12); }
BENCHMARK(BM_MemcpyFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
