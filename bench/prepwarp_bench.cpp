// The preprocessor warp (PrepWarpJob) on a 1920 x 1080 frame, 16-bit RGBA and float RGB, each
// filter, on one worker and on all, with the kernels of the AVX2 word and of the baseline.
// With OpenCV present, its remap on a map taken from the same warp in this run (so without
// the warp's own per-pixel mapping) is the yardstick: bilinear against bilinear,
// Mitchell-Netravali against its cubic, Lanczos-3 against its Lanczos-4, each on one thread
// and on all. The ratio table is printed at the end; with --benchmark_repetitions=N it uses
// the medians.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "lens/calibrationlist.h"
#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "shot/prep/prepwarp.h"
#include "shot/prep/prepwarpjob.h"
#include "shot/sources/frameprepsettings.h"
#include "tests/support/forcedavx2.h"

#if QUARVELIN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Each timed run has a name built from depth, filter, worker count and kernel set, and PrintRatios
// rebuilds those names to fetch the times that Collector kept, so a name changed on one side only
// makes its ratio vanish. RunJob times the warp and CvRemap times OpenCV on the same samples, with
// a position map derived from the same settings. The frame, the map and the task server are made
// on first use and kept until the process ends. The AVX2 choice is process-wide state that UseAvx2
// switches before a run's timed loop.
constexpr int kW = 1920, kH = 1080;
constexpr const char* kFilterNames[] = {"Bilinear", "Lanczos-2", "Lanczos-3", "Mitchell"};

// hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the server and
// OpenCV on a usable count.
int AllWorkers() { return int(std::max(1u, std::thread::hardware_concurrency())); }

ParallelServer& Server() {
    static ParallelServer* server = new ParallelServer(AllWorkers());  // never stopped
    return *server;
}

// Asks the real processor once and caches the answer. The probe replaces the forced CPUID source
// with the null one, so repeating it later would undo the choice that UseAvx2 still holds as
// current.
bool HardwareAvx2() {
    static const bool has = [] {
        SetCpuidSourceForTesting(nullptr);
        DetectCpuFeatures();
        return (CpuFeatures() & kCpuAvx2) != 0;
    }();
    return has;
}

// Switches the whole process between the two kernel sets. The flag and the source are set before
// detection so that it sees them, and the kernel tables are rebuilt last so that they follow the
// newly detected features.
void UseAvx2(bool on) {
    // Starting at -1, which equals neither 0 nor 1, makes the first call do the full switch
    // whichever way it goes.
    static int current = -1;
    if (current == int(on)) return;
    current = int(on);
    forcedavx2::Avx2On() = on;
    SetCpuidSourceForTesting(&forcedavx2::kSource);
    DetectCpuFeatures();
    BuildSubpixKernelTables();
}

// A moderate barrel lens removed, a little padding, the view rolled and zoomed: nearly every
// output pixel maps inside the source.
FramePrepSettings Settings(int filter) {
    FramePrepSettings s;
    s.inputAspect = s.outputAspect = double(kW) / kH;
    // The filter number is also the index into kFilterNames, 0 to 3, when Register builds the
    // name; the two orders must agree or times appear under the wrong filter.
    s.attr66 = filter;
    s.lensCoef1 = -0.04;
    s.warpNeeded = 1;
    s.padding[0] = s.padding[2] = 0.02;
    s.field[0].rotation = 0.03;
    s.field[0].scale = 1.05;
    return s;
}

// The same samples are held twice: in image buffers for the warp and in packed arrays for OpenCV,
// whose matrices only point into these vectors.
struct Frame {
    ImgBuffer* source16;
    ImgBuffer* sourceFloat;
    std::vector<uint16_t> rgba;  // the 16-bit source as OpenCV sees it
    std::vector<float> rgb;
};

const Frame& TheFrame() {
    static Frame* f = [] {
        // Runs once and ahead of the warp setups, since RunJob and CvRemap both call TheFrame
        // before a PrepWarp is set up.
        CaliList::Create();
        auto* fr = new Frame;
        // The fixed seed gives the same picture in each process, so times from separate runs stay
        // comparable.
        std::mt19937 g(1);
        fr->source16 = NewGeneric48(kW, kH, nullptr);
        fr->sourceFloat = NewGenericFloat(kW, kH, 1.0f, nullptr);
        fr->rgba.resize(size_t(kW) * kH * 4);
        fr->rgb.resize(size_t(kW) * kH * 3);
        // Samples 3, 7, 11 and so on are alpha and fully opaque; the rest take the low 16 bits of
        // the generator.
        for (size_t i = 0; i < fr->rgba.size(); ++i) fr->rgba[i] = i % 4 == 3 ? 65535 : uint16_t(g());
        for (size_t i = 0; i < fr->rgb.size(); ++i) fr->rgb[i] = float(g() % 65536) / 65535.0f;
        for (int y = 0; y < kH; ++y) {
            // Rows are packed without padding: row 1 starts at sample 1920 * 4 = 7680 here and at
            // 1920 * 3 = 5760 in the float array.
            fr->source16->WriteRow16Rgba(0, y, kW, fr->rgba.data() + size_t(y) * kW * 4);
            fr->sourceFloat->WriteRowFloat(0, y, kW, fr->rgb.data() + size_t(y) * kW * 3);
        }
        return fr;
    }();
    return *f;
}

void RunJob(benchmark::State& state, bool floating, int filter, bool all, bool avx2) {
    // A forced bit cannot give the machine instructions it lacks, so the run is skipped. Collector
    // drops skipped runs, and the speed-up line for that filter is then left out.
    if (avx2 && !HardwareAvx2()) {
        state.SkipWithError("no AVX2 here");
        return;
    }
    const Frame& f = TheFrame();
    UseAvx2(avx2);
    const FramePrepSettings s = Settings(filter);
    // The geometry is set up once outside the timed loop; what is timed is the job's Init, its Run
    // and the release of its output.
    PrepWarp warp;
    warp.Setup(s, 0, kW, kH, 0);
    if (warp.ComputeRegions()) {
        state.SkipWithError("nothing to produce");
        return;
    }
    ImgBuffer* src = floating ? f.sourceFloat : f.source16;
    for (auto _ : state) {
        PrepWarpJob job;
        job.Init(warp, src, 1);
        // Only the all-worker runs are handed the server.
        ImgBuffer* out = all ? job.Run(1, &Server()) : job.Run(0);
        benchmark::DoNotOptimize(out);
        // Each pass gets a new output buffer and must release it, or memory would grow with the
        // iteration count.
        out->Release();
    }
    // Counts 1920 * 1080 = 2,073,600 items per iteration, whatever size the padded output has, as
    // CvRemap does too.
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

// Registers 2 depths * 4 filters * 2 worker choices * 2 kernel sets = 32 runs.
void Register() {
    for (int depth = 0; depth < 2; ++depth)
        for (int filter = 0; filter < 4; ++filter)
            for (bool all : {false, true})
                for (bool avx2 : {true, false}) {
                    // Depth 0, filter 2, all workers and AVX2 give
                    // BM_PrepWarp/16bit/Lanczos-3/all/avx2.
                    const std::string name = std::string("BM_PrepWarp/") + (depth ? "float/" : "16bit/") +
                                             kFilterNames[filter] + (all ? "/all" : "/1") +
                                             (avx2 ? "/avx2" : "/baseline");
                    // The lambda captures by value because it runs from main, long after these
                    // loop variables are gone. Real time is used since CPU time of the calling
                    // thread would miss the work done by the other workers.
                    benchmark::RegisterBenchmark(
                        name.c_str(), [=](benchmark::State& st) { RunJob(st, depth == 1, filter, all, avx2); })
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
}

#if QUARVELIN_HAVE_OPENCV
// The source positions of the warp's output pixels, taken once.
const std::pair<cv::Mat, cv::Mat>& TheMap() {
    // One map serves all three interpolations, as it holds positions and no weights.
    static auto* map = [] {
        const FramePrepSettings s = Settings(0);
        PrepWarp warp;
        warp.Setup(s, 0, kW, kH, 0);
        auto* m =
            new std::pair<cv::Mat, cv::Mat>(cv::Mat(warp.Ho, warp.Wo, CV_32FC1), cv::Mat(warp.Ho, warp.Wo, CV_32FC1));
        for (int y = 0; y < warp.Ho; ++y)
            for (int x = 0; x < warp.Wo; ++x) {
                // A pixel for which no position is written keeps -1e6, far outside the source,
                // where remap's constant border gives black.
                double p[2] = {-1e6, -1e6};
                warp.MapOutputPixel(x, y, p);
                // OpenCV indexes by row and then column, hence (y, x); the first matrix holds the
                // horizontal positions and the second the vertical ones.
                m->first.at<float>(y, x) = float(p[0]);
                m->second.at<float>(y, x) = float(p[1]);
            }
        return m;
    }();
    return *map;
}

void CvRemap(benchmark::State& state, bool floating, int interpolation, bool all) {
    const Frame& f = TheFrame();
    const auto& map = TheMap();
    cv::setNumThreads(all ? AllWorkers() : 1);
    // These headers wrap the shared arrays without copying. The constructor wants a non-const
    // pointer, but remap only reads its source.
    const cv::Mat src = floating ? cv::Mat(kH, kW, CV_32FC3, const_cast<float*>(f.rgb.data()))
                                 : cv::Mat(kH, kW, CV_16UC4, const_cast<uint16_t*>(f.rgba.data()));
    // Kept across iterations, so remap allocates it on the first pass and reuses it afterwards,
    // unlike the warp's output.
    cv::Mat dst;
    for (auto _ : state) {
        cv::remap(src, dst, map.first, map.second, interpolation, cv::BORDER_CONSTANT);
        benchmark::ClobberMemory();
    }
    // A negative count puts OpenCV's default threading back, so this run's setting does not leak
    // out.
    cv::setNumThreads(-1);
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

const struct {
    // Part of the benchmark's name; PrintRatios looks up linear, cubic and lanczos4 literally.
    const char* name;
    int interpolation;
} kCv[] = {{"linear", cv::INTER_LINEAR}, {"cubic", cv::INTER_CUBIC}, {"lanczos4", cv::INTER_LANCZOS4}};

void RegisterCv() {
    for (int depth = 0; depth < 2; ++depth)
        for (const auto& c : kCv)
            for (bool all : {false, true}) {
                const std::string name =
                    std::string("BM_cv_remap/") + (depth ? "float/" : "16bit/") + c.name + (all ? "/all" : "/1");
                const int interpolation = c.interpolation;
                benchmark::RegisterBenchmark(name.c_str(),
                                             [=](benchmark::State& st) { CvRemap(st, depth == 1, interpolation, all); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
}
#endif

// Keeps every run's real time per iteration; the ratio table takes the median of a
// benchmark's repetitions.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // A skipped run has no usable time; leaving it out makes Median return 0 for its name.
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
            else if (r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
    }
    // 0 when the benchmark did not run.
    double Median(const std::string& name) const {
        // The library's own median wins when there is one, which also covers runs that report
        // aggregates only.
        if (const auto m = medians.find(name); m != medians.end()) return m->second;
        const auto found = times.find(name);
        if (found == times.end() || found->second.empty()) return 0.0;
        // Sorted in a copy, as the method is const. Times of 4, 9 and 6 give 6; with 11 added the
        // middle pair gives 7.5.
        std::vector<double> t = found->second;
        std::sort(t.begin(), t.end());
        const size_t n = t.size();
        return n % 2 ? t[n / 2] : 0.5 * (t[n / 2 - 1] + t[n / 2]);
    }

private:
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, double> medians;
};

// Prints the AVX2 runs against OpenCV first, then the baseline against AVX2 for each filter. It
// must run after the benchmarks, when the collector is filled.
void PrintRatios(const Collector& c) {
    auto get = [&](const std::string& n) { return c.Median(n); };
    std::printf("\nratios (time / time):\n");
    for (const char* depth : {"16bit", "float"})
        for (const char* workers : {"1", "all"}) {
            const std::string d = depth, w = workers;
            const std::string tail = "/avx2";
            const double bil = get("BM_PrepWarp/" + d + "/Bilinear/" + w + tail);
            const double l3 = get("BM_PrepWarp/" + d + "/Lanczos-3/" + w + tail);
            const double mn = get("BM_PrepWarp/" + d + "/Mitchell/" + w + tail);
            const double cvl = get("BM_cv_remap/" + d + "/linear/" + w);
            const double cvc = get("BM_cv_remap/" + d + "/cubic/" + w);
            const double cv4 = get("BM_cv_remap/" + d + "/lanczos4/" + w);
            // Zero when the linear remap did not run, as in a build without OpenCV; the line is
            // then left out.
            if (cvl > 0)
                std::printf(
                    "  %-5s %-3s bilinear / cv linear %.2f (target <= 2)   Lanczos-3 / cv Lanczos-4 %.2f "
                    "(target <= 1)   Mitchell / cv cubic %.2f\n",
                    depth, workers, bil / cvl, l3 / cv4, mn / cvc);
        }
    for (const char* depth : {"16bit", "float"})
        for (const char* filter : kFilterNames)
            for (const char* workers : {"1", "all"}) {
                const std::string n = std::string("BM_PrepWarp/") + depth + "/" + filter + "/" + workers;
                const double a = get(n + "/avx2"), b = get(n + "/baseline");
                // Both sides are needed for a speed-up: 12 ms baseline over 4 ms AVX2 prints 3.00.
                if (a > 0 && b > 0)
                    std::printf("  %-5s %-9s %-3s AVX2 speed-up over baseline %.2f\n", depth, filter, workers, b / a);
            }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration comes before the run call, which picks its benchmarks from those already
    // registered.
    Register();
#if QUARVELIN_HAVE_OPENCV
    RegisterCv();
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    PrintRatios(collector);
    benchmark::Shutdown();
    return 0;
}
