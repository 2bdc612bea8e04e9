// Render throughput of the built module, loaded by our test host as a host application
// would load it: 1920 x 1080 and 3840 x 2160, 8-bit and float RGBA, each filter, on one and on
// all threads, through the test host's pool (idle threads spin a little) and through a pool
// whose idle threads sleep at once on a condition variable and never spin, as many hosts'
// pools do; 8192 x 4320 and 16384 x 8640 bilinear; the first render after a lens change, for
// two lens models; the lens evaluation alone; and the lens-map build. With OpenCV present
// (its CMake package, or only its core and imgproc libraries), its remap on the same map
// (precomputed, so without the lens evaluation our render includes) runs in the same process,
// and the ratio tables are printed at the end. On a shared machine,
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true spreads each side's
// runs over the same stretch of time; the ratios then use the medians.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#include "ofxImageEffect.h"
#include "plugin/lensmap.h"
#include "plugin/lensstate.h"
#include "tools/ofxhost/ofxhost.h"

#if QUARVELIN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// A moderate barrel lens of the Radial 4th-order model, removed (workflow 0): the output's
// pixels map into the source almost everywhere.
constexpr int kModel = 2;
constexpr int kStdModel = 3;  // "Std. Radial 4th-order", the default: the same coefficients
constexpr double kC2 = -0.05, kC4 = 0.01;
constexpr const char* kFilters[] = {"Nearest", "Bilinear", "Lanczos-2", "Lanczos-3", "Mitchell-Netravali"};

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};
constexpr Size k4K = {3840, 2160};
constexpr Size kLargeSizes[] = {{8192, 4320}, {16384, 8640}};

// The host's pools: the test host's (idle threads spin a little first), and one whose idle
// threads sleep at once.
constexpr const char* kPools[] = {"Render", "RenderSleepingPool"};
const char* LensModelLabel(int model) { return model == kModel ? "Radial 4th-order" : "Std. Radial 4th-order"; }

unsigned AllThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

std::string SizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// The host with one instance set to the lens; made on first use, gone before exit.
struct Session {
    Session() {
        plugin = host.LoadPlugin(QUARVELIN_PLUGIN_BINARY);
        plugin.DescribeInContext(kOfxImageEffectContextFilter);
        instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
        instance->GetParam("lensModel").SetValue({double(kModel)});
        instance->GetParam("r4C2").SetValue({kC2});
        instance->GetParam("r4C4").SetValue({kC4});
    }
    ~Session() { instance.reset(); }

    ofxhost::Host host;
    ofxhost::Plugin plugin;
    std::unique_ptr<ofxhost::Instance> instance;
};
std::unique_ptr<Session> gSession;
Session& TheSession() {
    if (!gSession) gSession = std::make_unique<Session>();
    return *gSession;
}

uint32_t Noise(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

// A smooth-ish picture: the same bytes feed our render and OpenCV's.
double Picture(int x, int y, int c) {
    return double((x * 3 + y * 5 + c * 40) % 256) * 0.75 + double(Noise(uint32_t(y * 7919 + x * 4 + c)) % 64);
}

std::shared_ptr<ofxhost::Image> MakeSource(Size s, bool isFloat) {
    static std::map<std::pair<int, bool>, std::shared_ptr<ofxhost::Image>> made;
    std::shared_ptr<ofxhost::Image>& image = made[{s.width, isFloat}];
    if (image) return image;
    image = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, s.width, s.height},
                                             isFloat ? kOfxBitDepthFloat : kOfxBitDepthByte, kOfxImageComponentRGBA);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < 4; ++c) image->Set(x, y, c, isFloat ? Picture(x, y, c) / 255.0 : Picture(x, y, c));
    return image;
}

// The lens state the module builds for this size (sizes from the source, no render scale).
LensState StateFor(Size s) {
    LensControls controls;
    controls.model = ModelValue(kModel);
    controls.coefficients = {{5 /* C2 */, kC2}, {8 /* C4 */, kC4}};
    return LensState::FromControls(controls, s.width, s.height, 1.0);
}

// Sets the instance up for a render of one size, format, filter and model through a pool.
struct RenderSetup {
    RenderSetup(Size size, bool isFloat, int filter, unsigned threads, bool sleepingPool, int model)
        : session(TheSession()) {
        auto source = MakeSource(size, isFloat);
        auto output =
            std::make_shared<ofxhost::Image>(OfxRectI{0, 0, size.width, size.height},
                                             isFloat ? kOfxBitDepthFloat : kOfxBitDepthByte, kOfxImageComponentRGBA);
        session.instance->GetParam("lensModel").SetValue({double(model)});
        session.instance->GetParam("r4C2").SetValue({kC2});
        session.instance->GetParam("filter").SetValue({double(filter)});
        session.instance->GetClip(kOfxImageEffectSimpleSourceClipName).SetImage(source);
        session.instance->GetClip(kOfxImageEffectOutputClipName).SetImage(output);
        session.host.SetPoolSpins(!sleepingPool);
        session.host.SetCpuCount(threads);
        args.sequence = false;
    }
    ~RenderSetup() {
        session.instance->GetClip(kOfxImageEffectSimpleSourceClipName).SetImage(nullptr);
        session.instance->GetClip(kOfxImageEffectOutputClipName).SetImage(nullptr);
        session.instance->GetParam("lensModel").SetValue({double(kModel)});
        session.instance->GetParam("r4C2").SetValue({kC2});
    }
    OfxStatus Render() { return session.instance->Render(args); }

    Session& session;
    ofxhost::RenderArgs args;
};

void SetPixelRate(benchmark::State& state, Size size) {
    state.counters["px/s"] =
        benchmark::Counter(double(size.width) * size.height, benchmark::Counter::kIsIterationInvariantRate);
}

// Renders of one lens again and again: the lens map and its table are in place.
void BM_Render(benchmark::State& state, Size size, bool isFloat, int filter, unsigned threads, bool sleepingPool,
               int model) {
    RenderSetup setup(size, isFloat, filter, threads, sleepingPool, model);
    if (setup.Render() != kOfxStatOK) state.SkipWithError("render failed");
    for (auto _ : state) setup.Render();
    SetPixelRate(state, size);
}

// Every render after a lens change: C2 alternates between two values, so each render builds
// its map and fills the map's table.
void BM_FirstRender(benchmark::State& state, Size size, int model, unsigned threads, bool sleepingPool) {
    RenderSetup setup(size, false, 1, threads, sleepingPool, model);
    if (setup.Render() != kOfxStatOK) state.SkipWithError("render failed");
    bool other = false;
    for (auto _ : state) {
        other = !other;
        setup.session.instance->GetParam("r4C2").SetValue({other ? kC2 * 1.01 : kC2});
        setup.Render();
    }
    SetPixelRate(state, size);
}

// The first render of a new instance: its lens-map cache is empty and no map of another
// instance lives, so the position table is allocated and filled during the render.
void BM_NewInstanceRender(benchmark::State& state, Size size, int model, unsigned threads, bool sleepingPool) {
    Session& session = TheSession();
    auto source = MakeSource(size, false);
    auto output = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, size.width, size.height}, kOfxBitDepthByte,
                                                   kOfxImageComponentRGBA);
    session.host.SetPoolSpins(!sleepingPool);
    session.host.SetCpuCount(threads);
    ofxhost::RenderArgs args;
    args.sequence = false;
    auto fresh = [&] {
        session.instance.reset();
        session.instance = session.plugin.CreateInstance(kOfxImageEffectContextFilter);
        session.instance->GetParam("lensModel").SetValue({double(model)});
        session.instance->GetParam("r4C2").SetValue({kC2});
        session.instance->GetParam("r4C4").SetValue({kC4});
        session.instance->GetParam("filter").SetValue({1.0});
        session.instance->GetClip(kOfxImageEffectSimpleSourceClipName).SetImage(source);
        session.instance->GetClip(kOfxImageEffectOutputClipName).SetImage(output);
    };
    for (auto _ : state) {
        state.PauseTiming();
        fresh();
        state.ResumeTiming();
        if (session.instance->Render(args) != kOfxStatOK) state.SkipWithError("render failed");
    }
    // The next rows find the instance as the session made it.
    session.instance->GetClip(kOfxImageEffectSimpleSourceClipName).SetImage(nullptr);
    session.instance->GetClip(kOfxImageEffectOutputClipName).SetImage(nullptr);
    session.instance->GetParam("lensModel").SetValue({double(kModel)});
    SetPixelRate(state, size);
}

// The lens alone: one SourceOf per pixel, row by row as the warp asks for it.
void BM_LensEvaluation(benchmark::State& state, Size size) {
    const QuarvelinLib::LensMap map(StateFor(size));
    std::vector<float> ox(size.width), oy(size.width), sx(size.width), sy(size.width);
    std::vector<uint8_t> valid(size.width);
    for (int i = 0; i < size.width; ++i) ox[i] = float(i);
    for (auto _ : state)
        for (int y = 0; y < size.height; ++y) {
            std::fill(oy.begin(), oy.end(), float(y));
            map.SourceOf(size.width, ox.data(), oy.data(), sx.data(), sy.data(), valid.data());
            benchmark::DoNotOptimize(sx.data());
        }
    SetPixelRate(state, size);
}

void BM_LensMapBuild(benchmark::State& state, const char*, LensControls controls) {
    const LensState s = LensState::FromControls(controls, 1920, 1080, 1.0);
    for (auto _ : state) {
        QuarvelinLib::LensMap map(s);
        benchmark::DoNotOptimize(&map);
    }
}

#if QUARVELIN_HAVE_OPENCV
// cv::remap on the map our render applies, precomputed; positions the lens cannot map are
// sent far outside, to the constant black border.
void BM_OpenCvRemap(benchmark::State& state, Size size, bool isFloat, int interpolation, unsigned threads) {
    const QuarvelinLib::LensMap map(StateFor(size));
    cv::Mat mapX(size.height, size.width, CV_32FC1), mapY(size.height, size.width, CV_32FC1);
    std::vector<float> ox(size.width), oy(size.width);
    std::vector<uint8_t> valid(size.width);
    for (int i = 0; i < size.width; ++i) ox[i] = float(i);
    for (int y = 0; y < size.height; ++y) {
        std::fill(oy.begin(), oy.end(), float(y));
        float* mx = mapX.ptr<float>(y);
        float* my = mapY.ptr<float>(y);
        map.SourceOf(size.width, ox.data(), oy.data(), mx, my, valid.data());
        for (int i = 0; i < size.width; ++i)
            if (!valid[i]) mx[i] = my[i] = -1e6f;
    }
    cv::Mat source(size.height, size.width, isFloat ? CV_32FC4 : CV_8UC4), output;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const int row = size.height - 1 - y;  // our host's rows count upward
                if (isFloat)
                    source.ptr<float>(row)[x * 4 + c] = float(Picture(x, y, c) / 255.0);
                else
                    source.ptr<uint8_t>(row)[x * 4 + c] = uint8_t(Picture(x, y, c));
            }
    cv::setNumThreads(int(threads));
    cv::remap(source, output, mapX, mapY, interpolation, cv::BORDER_CONSTANT);
    for (auto _ : state) cv::remap(source, output, mapX, mapY, interpolation, cv::BORDER_CONSTANT);
    SetPixelRate(state, size);
    cv::setNumThreads(-1);
}
#endif

std::string Name(const char* what, Size size, bool isFloat, const char* filter, unsigned threads) {
    return std::string(what) + "/" + SizeName(size) + "/" + (isFloat ? "float" : "8-bit") + "/" + filter +
           "/threads:" + std::to_string(threads);
}

// The steady render of the default model, beside the Radial 4th-order renders of Name.
std::string StdModelName(const char* pool, Size size, unsigned threads) {
    return Name(pool, size, false, "Bilinear/Std. Radial 4th-order", threads);
}

std::string NewInstanceName(const char* pool, Size size, int model, unsigned threads) {
    return std::string("NewInstanceRender") + (std::string(pool) == "Render" ? "" : "SleepingPool") + "/" +
           SizeName(size) + "/8-bit/Bilinear/" + LensModelLabel(model) + "/threads:" + std::to_string(threads);
}

std::string FirstRenderName(const char* pool, Size size, int model, unsigned threads) {
    return std::string("FirstRender") + (std::string(pool) == "Render" ? "" : "SleepingPool") + "/" + SizeName(size) +
           "/8-bit/Bilinear/" + LensModelLabel(model) + "/threads:" + std::to_string(threads);
}

// Keeps every run's time per iteration for the ratio table, which takes the median of a
// benchmark's repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    }
    // The median time of a benchmark, or a negative number when it did not run.
    double Median(const std::string& name) const {
        const auto found = times.find(name);
        if (found == times.end() || found->second.empty()) return -1.0;
        std::vector<double> t = found->second;
        std::sort(t.begin(), t.end());
        const std::size_t n = t.size();
        return n % 2 ? t[n / 2] : 0.5 * (t[n / 2 - 1] + t[n / 2]);
    }

private:
    std::map<std::string, std::vector<double>> times;
};

benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

// One line of a ratio table: ours over the anchor, in time (below 1 means ours is faster).
void PrintRatio(const std::string& label, double ours, double anchor, double target) {
    if (ours <= 0.0 || anchor <= 0.0) return;
    const double r = ours / anchor;
    std::printf("%-64s %9.2f %9.2f %7.2f %7.2f%s\n", label.c_str(), ours, anchor, r, target,
                r <= target ? "" : "  missed");
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned all = AllThreads();
    for (const char* pool : kPools) {
        const bool sleeping = std::string(pool) != "Render";
        for (Size size : kSizes)
            for (bool isFloat : {false, true})
                for (unsigned threads : {1u, all})
                    for (int filter = 0; filter < 5; ++filter) {
                        // The test host's pool is timed for the filters with targets only.
                        if (!sleeping && filter != 0 && filter != 1 && filter != 3) continue;
                        Timed(benchmark::RegisterBenchmark(Name(pool, size, isFloat, kFilters[filter], threads).c_str(),
                                                           BM_Render, size, isFloat, filter, threads, sleeping,
                                                           kModel));
                    }
        for (unsigned threads : {1u, all})
            Timed(benchmark::RegisterBenchmark(StdModelName(pool, k4K, threads).c_str(), BM_Render, k4K, false, 1,
                                               threads, sleeping, kStdModel));
        for (Size size : kLargeSizes)
            Timed(benchmark::RegisterBenchmark(Name(pool, size, false, "Bilinear", all).c_str(), BM_Render, size, false,
                                               1, all, sleeping, kModel));
        for (int model : {kModel, kStdModel})
            for (unsigned threads : {1u, all})
                Timed(benchmark::RegisterBenchmark(FirstRenderName(pool, k4K, model, threads).c_str(), BM_FirstRender,
                                                   k4K, model, threads, sleeping));
        for (int model : {kModel, kStdModel})
            for (unsigned threads : {1u, all})
                Timed(benchmark::RegisterBenchmark(NewInstanceName(pool, k4K, model, threads).c_str(),
                                                   BM_NewInstanceRender, k4K, model, threads, sleeping));
    }
#if QUARVELIN_HAVE_OPENCV
    for (Size size : kSizes)
        for (bool isFloat : {false, true})
            for (unsigned threads : {1u, all})
                for (auto [name, interpolation] :
                     {std::pair{"Nearest", int(cv::INTER_NEAREST)}, std::pair{"Bilinear", int(cv::INTER_LINEAR)},
                      std::pair{"Lanczos-4", int(cv::INTER_LANCZOS4)}})
                    Timed(benchmark::RegisterBenchmark(Name("OpenCvRemap", size, isFloat, name, threads).c_str(),
                                                       BM_OpenCvRemap, size, isFloat, interpolation, threads));
#else
    std::printf("render_bench: OpenCV not found at build time; its remap rows and ratios are left out\n");
#endif
    for (Size size : kSizes)
        benchmark::RegisterBenchmark(("LensEvaluation/" + SizeName(size) + "/threads:1").c_str(), BM_LensEvaluation,
                                     size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();

    LensControls radial4;
    radial4.model = ModelValue(kModel);
    radial4.coefficients = {{5, kC2}, {8, kC4}};
    LensControls classic;
    classic.model = ModelValue::Classic;
    classic.coefficients = {{0, -0.06}, {1, 0.012}, {2, 0.004}};
    LensControls fisheye;
    fisheye.model = ModelValue::FisheyeEquidistant;
    fisheye.coefficients = {{5, 0.02}, {8, -0.005}};
    for (auto [name, controls] : {std::pair{"Radial 4th-order", radial4}, std::pair{"Classic", classic},
                                  std::pair{"Fisheye, Equidistant", fisheye}})
        benchmark::RegisterBenchmark((std::string("LensMapBuild/") + name).c_str(), BM_LensMapBuild, name, controls)
            ->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::string tAll = " t" + std::to_string(all);
    std::printf("\n%-64s %9s %9s %7s %7s\n", "time ratio (medians)", "ours ms", "anchor ms", "ratio", "target");
    for (const char* pool : kPools) {
        const std::string p = std::string(pool) == "Render" ? "test-host pool " : "sleeping pool ";
#if QUARVELIN_HAVE_OPENCV
        // Against OpenCV's remap on the same map: bilinear 0.8 everywhere, nearest 1.0 on all
        // threads, our Lanczos-3 at most 0.33 of its Lanczos-4 (three times as fast).
        for (Size size : kSizes)
            for (bool isFloat : {false, true})
                for (unsigned threads : {1u, all})
                    for (auto [ours, theirs, target] :
                         {std::tuple{"Nearest", "Nearest", threads == all ? 1.0 : 1e9},
                          std::tuple{"Bilinear", "Bilinear", 0.8}, std::tuple{"Lanczos-3", "Lanczos-4", 0.33}}) {
                        const std::string label = p + SizeName(size) + (isFloat ? " float " : " 8-bit ") + ours +
                                                  " / OpenCV " + theirs + " t" + std::to_string(threads);
                        PrintRatio(label, reporter.Median(Name(pool, size, isFloat, ours, threads)),
                                   reporter.Median(Name("OpenCvRemap", size, isFloat, theirs, threads)), target);
                    }
#endif
        // Per pixel against 4K: at most 1.2.
        const double steady4K = reporter.Median(Name(pool, k4K, false, "Bilinear", all));
        for (Size size : kLargeSizes) {
            const double px = double(size.width) * size.height / (double(k4K.width) * k4K.height);
            const double t = reporter.Median(Name(pool, size, false, "Bilinear", all));
            PrintRatio(p + SizeName(size) + " 8-bit Bilinear per pixel / 4K's" + tAll, t / px, steady4K, 1.2);
        }
        // The first render after a lens change against the steady render: at most 3.
        for (int model : {kModel, kStdModel})
            for (unsigned threads : {1u, all}) {
                const double steady = model == kModel ? reporter.Median(Name(pool, k4K, false, "Bilinear", threads))
                                                      : reporter.Median(StdModelName(pool, k4K, threads));
                PrintRatio(p + "4K first render / steady, " + LensModelLabel(model) + " t" + std::to_string(threads),
                           reporter.Median(FirstRenderName(pool, k4K, model, threads)), steady, 3.0);
                PrintRatio(p + "4K new instance / steady, " + LensModelLabel(model) + " t" + std::to_string(threads),
                           reporter.Median(NewInstanceName(pool, k4K, model, threads)), steady, 3.0);
            }
        // The default model's steady render against the Radial 4th-order one (no target).
        for (unsigned threads : {1u, all})
            PrintRatio(p + "4K steady, Std. Radial / Radial 4th-order t" + std::to_string(threads),
                       reporter.Median(StdModelName(pool, k4K, threads)),
                       reporter.Median(Name(pool, k4K, false, "Bilinear", threads)), 1e9);
    }
    benchmark::Shutdown();
    gSession.reset();
    return 0;
}
