// Render throughput of the built module, loaded by our test host as a host application
// would load it: 1920 x 1080 and 3840 x 2160, 8-bit and float RGBA, each filter, on one and on
// all threads; the lens evaluation alone; and the lens-map build. With OpenCV present, its
// remap on the same map (precomputed, so without the lens evaluation our render includes)
// runs in the same process, and the speed ratios are printed at the end. On a shared machine,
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
constexpr double kC2 = -0.05, kC4 = 0.01;
constexpr const char* kFilters[] = {"Nearest", "Bilinear", "Lanczos-2", "Lanczos-3", "Mitchell-Netravali"};

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};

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
                                                  isFloat ? kOfxBitDepthFloat : kOfxBitDepthByte,
                                                  kOfxImageComponentRGBA);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < 4; ++c) image->Set(x, y, c, isFloat ? Picture(x, y, c) / 255.0 : Picture(x, y, c));
    return image;
}

// The lens state the module builds for this size (sizes from the source, no render scale).
LensState StateFor(Size s) {
    LensControls controls;
    controls.model = kModel;
    controls.coefficients = {{5 /* C2 */, kC2}, {8 /* C4 */, kC4}};
    return LensState::FromControls(controls, s.width, s.height, 1.0);
}

void BM_Render(benchmark::State& state, Size size, bool isFloat, int filter, unsigned threads) {
    Session& session = TheSession();
    auto source = MakeSource(size, isFloat);
    auto output = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, size.width, size.height},
                                                   isFloat ? kOfxBitDepthFloat : kOfxBitDepthByte,
                                                   kOfxImageComponentRGBA);
    session.instance->GetParam("filter").SetValue({double(filter)});
    session.instance->GetClip(kOfxImageEffectSimpleSourceClipName).SetImage(source);
    session.instance->GetClip(kOfxImageEffectOutputClipName).SetImage(output);
    session.host.SetCpuCount(threads);
    ofxhost::RenderArgs args;
    args.sequence = false;
    if (session.instance->Render(args) != kOfxStatOK) state.SkipWithError("render failed");
    for (auto _ : state) session.instance->Render(args);
    state.counters["px/s"] = benchmark::Counter(double(size.width) * size.height, benchmark::Counter::kIsIterationInvariantRate);
    session.instance->GetClip(kOfxImageEffectSimpleSourceClipName).SetImage(nullptr);
    session.instance->GetClip(kOfxImageEffectOutputClipName).SetImage(nullptr);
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
    state.counters["px/s"] = benchmark::Counter(double(size.width) * size.height, benchmark::Counter::kIsIterationInvariantRate);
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
    state.counters["px/s"] = benchmark::Counter(double(size.width) * size.height, benchmark::Counter::kIsIterationInvariantRate);
    cv::setNumThreads(-1);
}
#endif

std::string Name(const char* what, Size size, bool isFloat, const char* filter, unsigned threads) {
    return std::string(what) + "/" + SizeName(size) + "/" + (isFloat ? "float" : "8-bit") + "/" + filter +
           "/threads:" + std::to_string(threads);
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

}  // namespace

int main(int argc, char** argv) {
    const unsigned all = AllThreads();
    for (Size size : kSizes)
        for (bool isFloat : {false, true})
            for (unsigned threads : {1u, all})
                for (int filter = 0; filter < 5; ++filter)
                    benchmark::RegisterBenchmark(Name("Render", size, isFloat, kFilters[filter], threads).c_str(),
                                                 BM_Render, size, isFloat, filter, threads)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->MinTime(1.0);
#if QUARVELIN_HAVE_OPENCV
    for (Size size : kSizes)
        for (bool isFloat : {false, true})
            for (unsigned threads : {1u, all})
                for (auto [name, interpolation] : {std::pair{"Bilinear", int(cv::INTER_LINEAR)},
                                                   std::pair{"Lanczos-4", int(cv::INTER_LANCZOS4)}})
                    benchmark::RegisterBenchmark(Name("OpenCvRemap", size, isFloat, name, threads).c_str(),
                                                 BM_OpenCvRemap, size, isFloat, interpolation, threads)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->MinTime(1.0);
#endif
    for (Size size : kSizes)
        benchmark::RegisterBenchmark(("LensEvaluation/" + SizeName(size) + "/threads:1").c_str(), BM_LensEvaluation,
                                     size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();

    LensControls radial4;
    radial4.model = kModel;
    radial4.coefficients = {{5, kC2}, {8, kC4}};
    LensControls classic;
    classic.model = 0;
    classic.coefficients = {{0, -0.06}, {1, 0.012}, {2, 0.004}};
    LensControls fisheye;
    fisheye.model = 9;
    fisheye.coefficients = {{5, 0.02}, {8, -0.005}};
    for (auto [name, controls] : {std::pair{"Radial 4th-order", radial4}, std::pair{"Classic", classic},
                                  std::pair{"Fisheye, Equidistant", fisheye}})
        benchmark::RegisterBenchmark((std::string("LensMapBuild/") + name).c_str(), BM_LensMapBuild, name, controls)
            ->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

#if QUARVELIN_HAVE_OPENCV
    // Speed of our render over OpenCV's remap: above 1 means ours is faster. Targets: 1 for
    // bilinear, 1.5 for our Lanczos-3 against its Lanczos-4.
    std::printf("\n%-44s %10s %10s %8s %7s\n", "ours / OpenCV (same map)", "ours ms", "OpenCV ms", "speed", "target");
    for (Size size : kSizes)
        for (bool isFloat : {false, true})
            for (unsigned threads : {1u, all})
                for (auto [ours, theirs, target] : {std::tuple{"Bilinear", "Bilinear", 1.0},
                                                    std::tuple{"Lanczos-3", "Lanczos-4", 1.5}}) {
                    const double a = reporter.Median(Name("Render", size, isFloat, ours, threads));
                    const double b = reporter.Median(Name("OpenCvRemap", size, isFloat, theirs, threads));
                    if (a <= 0.0 || b <= 0.0) continue;
                    const std::string label = SizeName(size) + (isFloat ? " float " : " 8-bit ") + ours + " vs " +
                                              theirs + " t" + std::to_string(threads);
                    std::printf("%-44s %10.2f %10.2f %8.2f %7.1f%s\n", label.c_str(), a, b, b / a, target,
                                b / a >= target ? "" : "  below");
                }
#endif
    benchmark::Shutdown();
    gSession.reset();
    return 0;
}
