// The views of a shot's frames read through the shot cache (a cached frame): the display
// bitmap on every worker and the 16-bit grey image at 1080p, from frames of each depth with
// the baseline and the AVX2 row kernels, against a memcpy of their output on one thread and on
// as many workers as the views use; and the supervised
// tracker's magnified patches (x4 and x8, AVX2 and baseline) against OpenCV's Lanczos-4
// resize of the same source cells, per output pixel.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/framemembudget.h"
#include "base/parallel/parallelserver.h"
#include "bench/splitcopy.h"
#include "image/bmpimage.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/startupvalues.h"
#include "shot/prep/frameprep.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotcache.h"
#include "shot/sources/shotframes.h"
#include "shot/views/frameviews.h"
#include "shot/views/samplepatch.h"
#include "tests/support/forcedavx2.h"
#include "tests/support/tempfolder.h"

#ifdef QUARVELIN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 1920, kH = 1080;

struct ImageReader : Reader {
    ImageReader(const char* file, ImgBuffer* image) : image(image) {
        pool = &ReaderPool::Get();
        SetPath(file);
        image->AddRef();
    }
    ~ImageReader() override { image->Release(); }
    int Open(const char*) override { return 1; }
    int Width() override { return image->Width(); }
    int Height() override { return image->Height(); }
    double FrameRate() override { return 24.0; }
    double Aspect() override { return 1.0; }
    int FrameCount() override { return 4; }
    char KindLetter() override { return 'i'; }
    ImgBuffer* ReadFrame(int, const FrameReadSettings*) override { return image->Clone(); }
    ImgBuffer* image;
};

struct PassThrough : FramePrepSeams {
    ImgBuffer* PrepareFrame(FramePrepCtx&, int, ImgBuffer* raw, int, int) override { return raw; }
};

// Depth 0 8-bit, 1 16-bit, 2 half, 3 float.
constexpr int kDepths = 4;
const char* const kDepthFiles[kDepths] = {"bytes.png", "deep.png", "half.png", "float.png"};

ImgBuffer* Picture(int depth) {
    ImgBuffer* image = depth == 0   ? NewGeneric24(kW, kH, nullptr)
                       : depth == 1 ? NewGeneric48(kW, kH, nullptr)
                       : depth == 2 ? NewGenericHalf(kW, kH, 1.0f, nullptr)
                                    : NewGenericFloat(kW, kH, 1.0f, nullptr);
    std::vector<uint16_t> row(size_t(kW) * 4);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            row[size_t(4 * x)] = uint16_t((x * 37 + y * 11) * 13);
            row[size_t(4 * x + 1)] = uint16_t((x * x + y * 7) * 5);
            row[size_t(4 * x + 2)] = uint16_t((x ^ y) * 97);
            row[size_t(4 * x + 3)] = 0;
        }
        image->WriteRow16Rgba(0, y, kW, row.data());
    }
    return image;
}

// A scene with a shot of each depth, 1080p pictures served from the cache.
struct Shots {
    Shots() {
        DetectCpuFeatures();
        BuildSubpixKernelTables();
        FrameMemBudget::Init();
        CreateEmptyPresetStore();
        CreateGlobalPrefs(0);
        Prefs::SetDefaults();
        PrefRawCache.store(0);
        SetFramePrepSeams(&passThrough);
        InstallShotFrameSources();
        ParallelServer::Start(ProcessorCount());
        scene = std::make_unique<QuaI>();
        for (int t = 0; t < tables::kCount; ++t) scene->NewNodeTab(t);
        for (int depth = 0; depth < kDepths; ++depth) {
            int s;
            scene->CreateShot(s);
            scene->SetEndFrame(s, 3);
            const std::filesystem::path file = dir / kDepthFiles[depth];
            std::ofstream(file) << "x";
            ReaderPool::Get().Put(new ImageReader(file.c_str(), Picture(depth)));
            scene->SetImageFileName(s, file.c_str());
        }
        scene->RebuildShotCaches();
        for (int s = 0; s < kDepths; ++s) GetFrameImage(*scene, s, 0)->Release();  // now cached
    }
    ShotCache& Cache(int s) { return *scene->shotCaches[size_t(s)]; }

    PassThrough passThrough;
    std::unique_ptr<QuaI> scene;
    TempFolder dir{"qv_frameviews_bench"};
};

Shots& TheShots() {
    static Shots shots;
    return shots;
}

void BM_MemcpyDIBBytes(benchmark::State& state) {
    const size_t bytes = size_t((kW * 3 + 3) / 4 * 4) * kH;
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyDIBBytes)->UseRealTime();

// The anchor of the threaded views: rows of n bytes copied on as many workers as they use.
void SplitMemcpy(benchmark::State& state, size_t rowBytes) {
    TheShots();  // starts the workers the views run on
    std::vector<uint8_t> a(rowBytes * kH, 1), b(rowBytes * kH);
    CopyRows task;
    task.planes = {{a.data(), b.data(), rowBytes}};
    for (auto _ : state) {
        SplitCopy(task, kH);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rowBytes * kH));
    state.counters["workers"] = ParallelServer::WorkerCount();
}
void BM_SplitMemcpyDIBBytes(benchmark::State& state) { SplitMemcpy(state, size_t((kW * 3 + 3) / 4 * 4)); }
BENCHMARK(BM_SplitMemcpyDIBBytes)->UseRealTime();

// The feature word with AVX2 forced on or off for the views' row kernels; false when the
// processor cannot have it on.
bool ForceRowKernels(bool avx2) {
    forcedavx2::Force(avx2);
    return !avx2 || (CpuFeatures() & kCpuAvx2);
}

// Args: the shot's depth (0 8-bit, 1 16-bit, 2 half, 3 float); 0 baseline row kernels, 1 AVX2.
void BM_GetDIB(benchmark::State& state) {
    ShotCache& cache = TheShots().Cache(int(state.range(0)));
    if (!ForceRowKernels(state.range(1) != 0)) {
        state.SkipWithError("no AVX2");
        return;
    }
    BITMAPINFOHEADER header;
    uint8_t* pixels = nullptr;
    for (auto _ : state) {
        cache.GetDIB(0, &header, &pixels, pixels, 0);
        benchmark::DoNotOptimize(pixels);
    }
    std::free(pixels);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t((kW * 3 + 3) / 4 * 4) * kH);
    state.counters["workers"] = ParallelServer::WorkerCount();
    forcedavx2::Restore();
}
BENCHMARK(BM_GetDIB)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->ArgNames({"depth", "avx2"})->UseRealTime();

void BM_MemcpyGreyBytes(benchmark::State& state) {
    const size_t bytes = size_t(kW) * kH * 2;
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyGreyBytes)->UseRealTime();

void BM_SplitMemcpyGreyBytes(benchmark::State& state) { SplitMemcpy(state, size_t(kW) * 2); }
BENCHMARK(BM_SplitMemcpyGreyBytes)->UseRealTime();

void BM_GetBWImage(benchmark::State& state) {
    ShotCache& cache = TheShots().Cache(int(state.range(0)));
    if (!ForceRowKernels(state.range(1) != 0)) {
        state.SkipWithError("no AVX2");
        return;
    }
    Plane16* grey = cache.GetBWImage(0, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(cache.GetBWImage(0, grey));
    FreePlane16(grey);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kW) * kH * 2);
    forcedavx2::Restore();
}
BENCHMARK(BM_GetBWImage)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->ArgNames({"depth", "avx2"})->UseRealTime();

// ---- Patches: 24 x 24 source cells of the 16-bit shot magnified.

constexpr int kCells = 24, kCellX = 800, kCellY = 500;

// The feature word with or without AVX2 and the tables laid out for it (each built once).
bool UseAvx2(bool on) {
    static bool has = [] {
        DetectCpuFeatures();
        return (CpuFeatures() & kCpuAvx2) != 0;
    }();
    if (on && !has) return false;
    struct Set {
        const int16_t *l2, *l3, *m;
        bool built = false;
    };
    static Set sets[2];
    forcedavx2::Avx2On() = on;
    SetCpuidSourceForTesting(&forcedavx2::kSource);
    DetectCpuFeatures();
    Set& set = sets[on ? 1 : 0];
    if (!set.built) {
        BuildSubpixKernelTables();
        set = {SubpixLanczos2I16, SubpixLanczos3I16, SubpixMitchellI16, true};
    }
    SubpixLanczos2I16 = set.l2;
    SubpixLanczos3I16 = set.l3;
    SubpixMitchellI16 = set.m;
    return true;
}

using Sampler = RectRgba16* (ShotCache::*)(int, const ImgRect&, int, int, int, RectRgba16*);
const Sampler kSamplers[] = {&ShotCache::SampleLinear4, &ShotCache::SampleLanczos2, &ShotCache::SampleMitchell,
                             &ShotCache::SampleLanczos3};
const char* const kSamplerNames[] = {"linear", "lanczos2", "mitchell", "lanczos3"};

// Args: sampler (0 linear, 1 Lanczos-2, 2 Mitchell, 3 Lanczos-3), factor, AVX2.
void BM_SamplePatch(benchmark::State& state) {
    ShotCache& cache = TheShots().Cache(1);
    const int which = int(state.range(0)), s = int(state.range(1));
    if (!UseAvx2(state.range(2) != 0)) {
        state.SkipWithError("no AVX2");
        return;
    }
    Sampler sampler = kSamplers[which];
    if (which == 0 && s == 8) sampler = &ShotCache::SampleLinear8;
    const ImgRect rect{kCellX * s, kCellY * s, (kCellX + kCells) * s, (kCellY + kCells) * s};
    RectRgba16* patch = nullptr;
    for (auto _ : state) {
        patch = (cache.*sampler)(0, rect, s, kW, kH, patch);
        benchmark::DoNotOptimize(patch->pixels);
    }
    FreeSamplePatch(patch);
    state.SetItemsProcessed(int64_t(state.iterations()) * (kCells * s) * (kCells * s));
    state.SetLabel(kSamplerNames[which]);
    UseAvx2(true);
}
BENCHMARK(BM_SamplePatch)->ArgsProduct({{0, 1, 2, 3}, {4, 8}, {0, 1}})->ArgNames({"sampler", "factor", "avx2"});

#ifdef QUARVELIN_HAVE_OPENCV
// The same cells (with the four-pixel margin Lanczos-4 reads) resized by OpenCV, one thread.
void BM_OpenCVResizeLanczos4(benchmark::State& state) {
    const int s = int(state.range(0));
    cv::setNumThreads(1);
    ImgBuffer* frame = GetFrameImage(*TheShots().scene, 1, 0);
    const int margin = 4, side = kCells + 2 * margin;
    cv::Mat source(side, side, CV_16UC4);
    for (int y = 0; y < side; ++y)
        frame->ReadRow16Rgba(kCellX - margin, kCellY - margin + y, side, source.ptr<uint16_t>(y));
    frame->Release();
    cv::Mat out;
    for (auto _ : state) {
        cv::Mat cells = source(cv::Rect(margin, margin, kCells, kCells));
        cv::resize(cells, out, cv::Size(kCells * s, kCells * s), 0, 0, cv::INTER_LANCZOS4);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (kCells * s) * (kCells * s));
}
BENCHMARK(BM_OpenCVResizeLanczos4)->Arg(4)->Arg(8)->ArgNames({"factor"});
#endif

}  // namespace
