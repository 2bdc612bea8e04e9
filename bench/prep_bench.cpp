// The preparation steps on a 1920 x 1080 frame against their yardsticks timed in the same run:
// the blurs against OpenCV's Gaussian blur of the same kernel (sigma / sqrt 2, since our
// weights are exp(-d^2 / sigma^2), same size, replicated edge; when OpenCV was found), one
// denoise iteration against a triad over planes of the same size, and the colour fix and
// curves against a memcpy of the frame, on one thread and split over the workers of the
// parallel runs (their 8-bit table paths and the float blur also with the AVX2 bit forced off).
// One thread, except the runs marked parallel, which use the process-wide task server with a
// worker per processor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "bench/splitcopy.h"
#include "image/bufferfactory.h"
#include "platform/cpufeatures.h"
#include "shot/prep/colourcurves.h"
#include "shot/prep/prepblur.h"
#include "shot/prep/prepcolour.h"
#include "shot/prep/prepdenoise.h"
#include "shot/sources/frameprepsettings.h"
#include "tests/support/forcedavx2.h"

#if QUARVELIN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 1920, kH = 1080;
const int kDepthCode[3] = {0, 1, 3};  // argument 0, 1, 2: 8-bit, 16-bit, float

// A noisy frame of the depth, made once per depth.
ImgBuffer* Frame(int depth) {
    static ImgBuffer* frames[3] = {};
    ImgBuffer*& f = frames[depth];
    if (f) return f;
    DetectCpuFeatures();
    f = NewImgBuffer(kW, kH, kDepthCode[depth], -1);
    f->AddRef();
    std::mt19937 g(7);
    std::vector<float> row(3 * kW);
    for (int y = 0; y < kH; ++y) {
        for (float& v : row) v = float(g() % 1000) / 1000.0f;
        f->WriteRowFloat(0, y, kW, row.data());
    }
    return f;
}

// The process-wide task server with every processor, for the banded runs.
int StartServer() {
    ParallelServer::Start(ProcessorCount());
    return ParallelServer::WorkerCount();
}

void BM_Blur(benchmark::State& state) {
    ImgBuffer* in = Frame(int(state.range(1)));
    const double sigma = double(state.range(0));
    for (auto _ : state) {
        ImgBuffer* out = BlurImage16(in, sigma, 1.0, state.range(1) == 1, 1);
        benchmark::DoNotOptimize(out);
        out->Release();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_Blur)->ArgsProduct({{1, 5, 20}, {0, 1, 2}})->ArgNames({"sigma", "depth"})->Unit(benchmark::kMillisecond);

// The float blur with the AVX2 bit forced off, to show what its vector twins give.
void BM_BlurFloatBaseline(benchmark::State& state) {
    ImgBuffer* in = Frame(2);
    forcedavx2::Avx2On() = false;
    SetCpuidSourceForTesting(&forcedavx2::kSource);
    DetectCpuFeatures();
    for (auto _ : state) {
        ImgBuffer* out = BlurImage16(in, double(state.range(0)), 1.0, 0, 1);
        benchmark::DoNotOptimize(out);
        out->Release();
    }
    SetCpuidSourceForTesting(nullptr);
    DetectCpuFeatures();
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_BlurFloatBaseline)->Arg(5)->ArgName("sigma")->Unit(benchmark::kMillisecond);

#if QUARVELIN_HAVE_OPENCV
void BM_cv_GaussianBlur(benchmark::State& state) {
    cv::setNumThreads(1);
    const int depth = int(state.range(1));
    const double sigma = double(state.range(0));
    const int taps = 2 * BlurRadius(sigma, depth != 0) + 1;
    const int type = depth == 0 ? CV_8UC3 : depth == 1 ? CV_16UC3 : CV_32FC3;
    cv::Mat src(kH, kW, type), dst(kH, kW, type);
    cv::randu(src, 0, depth == 2 ? 1 : depth == 1 ? 65535 : 255);
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(taps, taps), sigma / std::sqrt(2.0), sigma / std::sqrt(2.0),
                         cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_cv_GaussianBlur)
    ->ArgsProduct({{1, 5, 20}, {0, 1, 2}})
    ->ArgNames({"sigma", "depth"})
    ->Unit(benchmark::kMillisecond);
#endif

// Denoise time per iteration: a strong lambda keeps every run at the iteration cap.
void BM_DenoiseIteration(benchmark::State& state) {
    ImgBuffer* in = Frame(2);
    StartServer();
    int64_t iterations = 0;
    for (auto _ : state) {
        int n = 0;
        ImgBuffer* out = DenoiseImage(in, 1000.0, 0, int(state.range(0)), &n);
        iterations += n;
        out->Release();
    }
    state.counters["iterations"] = double(iterations) / double(state.iterations());
    state.counters["ms_per_iteration"] =
        benchmark::Counter(double(iterations) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DenoiseIteration)->Arg(0)->Arg(1)->ArgName("parallel")->UseRealTime()->Unit(benchmark::kMillisecond);

// a = b + s c over three planes of the denoise's size: the bandwidth of one iteration's
// streams (read u and f, write the next estimate).
class TriadTask : public ParallelTask {
public:
    int Run(int start, int count, int) override {
        const size_t row = size_t(stride);
        for (int y = start; y < start + count; ++y) {
            float* pa = a + y * row;
            const float* pb = b + y * row;
            const float* pc = c + y * row;
            for (size_t i = 0; i < row; ++i) pa[i] = pb[i] + 0.25f * pc[i];
        }
        return 0;
    }
    float *a = nullptr, *b = nullptr, *c = nullptr;
    int64_t stride = 0;
};

void BM_Triad(benchmark::State& state) {
    const int64_t stride = (3 * kW + 34) & ~int64_t(15);
    std::vector<float> a(size_t(stride * kH)), b(a.size(), 1.0f), c(a.size(), 2.0f);
    TriadTask task;
    task.a = a.data();
    task.b = b.data();
    task.c = c.data();
    task.stride = stride;
    const int workers = StartServer();
    for (auto _ : state) {
        if (state.range(0))
            ParallelServer::Run(task, 0, kH, (kH + 4 * workers - 1) / (4 * workers));
        else
            task.Run(0, kH, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * stride * kH * 4);
}
BENCHMARK(BM_Triad)->Arg(0)->Arg(1)->ArgName("parallel")->UseRealTime()->Unit(benchmark::kMillisecond);

// Exposure only: the integer frames go through one table. Second argument: row bands on the
// task server.
void BM_FixColor(benchmark::State& state) {
    StartServer();
    ImgBuffer* frame = Frame(int(state.range(0)))->Clone();
    for (auto _ : state) {
        int borrowed = 0;
        frame = FixColorImage(int(state.range(1)), frame, borrowed, 0, 0.5, 1, 0.5, 1, 0);
        benchmark::ClobberMemory();
    }
    frame->Release();
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_FixColor)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"depth", "parallel"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The benchmarks' curves: R, G and B bent, with luma the luma curve too.
FramePrepSettings BenchCurves(bool luma) {
    FramePrepSettings s;
    s.curveFlags = luma ? 0xf : 0xe;
    const double range[4] = {0, 0, 1, 1};
    std::copy(range, range + 4, s.curveRange);
    for (int k = 0; k < 4; ++k) {
        for (double x : {0.0, 0.5, 1.0}) {
            s.curveIn[k].Push(x);
            s.curveOut[k].Push(x * x * 0.5 + x * 0.5);
        }
    }
    return s;
}

// Curves on 8-bit frames: luma 0 the R, G, B tables, 1 the luma gain table too.
void BM_Curves8(benchmark::State& state) {
    const FramePrepSettings s = BenchCurves(state.range(0) != 0);
    StartServer();
    ImgBuffer* frame = Frame(0)->Clone();
    for (auto _ : state) {
        int borrowed = 0;
        frame = ApplyTonvaleCurves(int(state.range(1)), frame, borrowed, s);
        benchmark::ClobberMemory();
    }
    frame->Release();
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_Curves8)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"luma", "parallel"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The 8-bit table paths above with the AVX2 bit forced off, to show what the vector twins
// give: kind 0 the colour fix, 1 the R, G, B curves, 2 with the luma curve.
void BM_Tables8Baseline(benchmark::State& state) {
    StartServer();
    forcedavx2::Avx2On() = false;
    SetCpuidSourceForTesting(&forcedavx2::kSource);
    DetectCpuFeatures();
    const int kind = int(state.range(0)), parallel = int(state.range(1));
    const FramePrepSettings s = BenchCurves(kind == 2);
    ImgBuffer* frame = Frame(0)->Clone();
    for (auto _ : state) {
        int borrowed = 0;
        frame = kind == 0 ? FixColorImage(parallel, frame, borrowed, 0, 0.5, 1, 0.5, 1, 0)
                          : ApplyTonvaleCurves(parallel, frame, borrowed, s);
        benchmark::ClobberMemory();
    }
    frame->Release();
    SetCpuidSourceForTesting(nullptr);
    DetectCpuFeatures();
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_Tables8Baseline)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"kind", "parallel"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_MemcpyFrame(benchmark::State& state) {
    const size_t bytes = size_t(kW) * kH * (state.range(0) == 0 ? 3 : state.range(0) == 1 ? 6 : 12);
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyFrame)->Arg(0)->Arg(1)->Arg(2)->ArgName("depth")->Unit(benchmark::kMillisecond);

// The anchor of the banded runs: the frame's rows copied on as many workers as they use.
void BM_SplitMemcpyFrame(benchmark::State& state) {
    const size_t row = size_t(kW) * (state.range(0) == 0 ? 3 : state.range(0) == 1 ? 6 : 12);
    std::vector<uint8_t> a(row * kH, 1), b(row * kH);
    CopyRows task;
    task.planes = {{a.data(), b.data(), row}};
    const int workers = StartServer();
    for (auto _ : state) {
        SplitCopy(task, kH);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(row * kH));
    state.counters["workers"] = workers;
}
BENCHMARK(BM_SplitMemcpyFrame)->Arg(0)->Arg(1)->Arg(2)->ArgName("depth")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
