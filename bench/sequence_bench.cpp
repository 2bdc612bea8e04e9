// A sequence render through the built module, loaded by our test host as a host application
// would load it: 100 frames of a 3840 x 2160 8-bit shot, bilinear, on all threads of a pool
// whose idle threads sleep, with the lens of a loaded scene keyed on every frame, against the
// same frames with a constant lens; and the animated frames rendered a second time, when the
// effect's lens-map cache holds their maps. Lens kinds: Radial 4th-order, Radial+Squash and
// the effect's default, Std. Radial 4th-order (a Newton solve per pixel). The three passes
// take turns within every run; the ratios are the medians of the runs' ratios.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ofxImageEffect.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/scenefile.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/tempfolder.h"
#include "tools/ofxhost/ofxhost.h"

namespace {

constexpr int kFrames = 100;
constexpr int kWidth = 3840, kHeight = 2160;

struct Kind {
    const char* label;
    int lensKind;
    // The coefficient keyed over the frames (index in the kind's list) and the control a
    // first-pass run nudges between runs, so that each run meets 100 lenses never rendered.
    int animatedIndex;
    const char* nudged;
    double base, step;
};
constexpr Kind kKinds[] = {
    {"Radial 4th-order", 2, 0, "r4C4", -0.05, 1e-4},
    {"Radial+Squash", 4, 0, "modC4", -0.05, 1e-4},
    {"Std. Radial 4th-order (default)", 6, 0, "r4C4", -0.05, 1e-4},
};

unsigned AllThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

void MakePresetStore() {
    static bool made = false;
    if (made) return;
    made = true;
    WFPresetStore* store = CreateEmptyPresetStore();
    store->SuppressUndo();
    for (const char* name : {"Built-in", "Facility", "User", "Scene"}) {
        auto* n = new WFPreset();
        n->name.AssignC(name);
        store->Root()->AddChild(n);
    }
    store->ResumeUndo();
    CreateGlobalPrefs(0);
    Prefs::SetDefaults();
}

// A 4K shot of 100 frames whose lens has the coefficient keyed on every frame (animated) or
// the same on every frame, written by the core's own writer.
std::string MakeScene(const Kind& kind, bool animated) {
    static const TempFolder folder("quarvelin-sequence-bench");
    setenv("QUARVELIN_USER_FOLDER", folder.Path().c_str(), 1);
    MakePresetStore();
    QuaI scene;
    scene.SuspendUndo();
    for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
    int cam = -1;
    scene.CreateCamera(cam);
    const int shot = scene.GetI(tables::kObjects, cam, 2);
    scene.SetI(1, tables::kShots, shot, 2);
    scene.SetEndFrame(shot, kFrames);
    scene.SetLastImageWidth(shot, kWidth);
    scene.SetLastImageHeight(shot, kHeight);
    scene.SetLensKind(cam, kind.lensKind);
    for (int f = 1; f <= kFrames; ++f)
        scene.SetLensCoefKey(cam, kind.animatedIndex, f, kind.base + (animated ? kind.step * f : 0.0));
    scene.ResumeUndo();
    const std::string path =
        (folder / (std::to_string(kind.lensKind) + (animated ? "-animated" : "-constant") + ".qvs")).string();
    if (!WriteSceneFile(scene, path.c_str())) std::abort();
    return path;
}

const std::string& ScenePath(const Kind& kind, bool animated) {
    static std::map<std::pair<int, bool>, std::string> paths;
    std::string& path = paths[{kind.lensKind, animated}];
    if (path.empty()) path = MakeScene(kind, animated);
    return path;
}

uint32_t Noise(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

std::shared_ptr<ofxhost::Image> Source() {
    static std::shared_ptr<ofxhost::Image> image;
    if (image) return image;
    image = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, kWidth, kHeight}, kOfxBitDepthByte, kOfxImageComponentRGBA);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c)
                image->Set(x, y, c,
                           double((x * 3 + y * 5 + c * 40) % 256) * 0.75 + double(Noise(y * 7919 + x * 4 + c) % 64));
    return image;
}

// One host, module loaded once; an instance per benchmark, so that one benchmark's maps are
// gone before the next starts.
ofxhost::Host& TheHost() {
    static ofxhost::Host* host = new ofxhost::Host();  // kept to the end: the module stays loaded
    return *host;
}
ofxhost::Plugin& ThePlugin() {
    static ofxhost::Plugin* plugin = [] {
        auto* p = new ofxhost::Plugin(TheHost().LoadPlugin(QUARVELIN_PLUGIN_BINARY));
        p->DescribeInContext(kOfxImageEffectContextFilter);
        return p;
    }();
    return *plugin;
}

struct Sequence {
    Sequence(const Kind& kind, bool animated) {
        const std::string& path = ScenePath(kind, animated);
        instance = ThePlugin().CreateInstance(kOfxImageEffectContextFilter);
        if (instance->UserSetText("sceneFile", path) != kOfxStatOK) return;
        instance->GetParam("filter").SetValue({1.0});  // bilinear
        instance->GetClip(kOfxImageEffectSimpleSourceClipName).SetImage(Source());
        output =
            std::make_shared<ofxhost::Image>(OfxRectI{0, 0, kWidth, kHeight}, kOfxBitDepthByte, kOfxImageComponentRGBA);
        instance->GetClip(kOfxImageEffectOutputClipName).SetImage(output);
        TheHost().SetPoolSpins(false);
        TheHost().SetCpuCount(AllThreads());
        args.sequence = false;
        ok = true;
    }
    ~Sequence() { instance.reset(); }

    bool RenderAll() {
        bool all = true;
        for (int f = 1; f <= kFrames; ++f) {
            args.time = f;
            all = instance->Render(args) == kOfxStatOK && all;
        }
        return all;
    }

    std::unique_ptr<ofxhost::Instance> instance;
    std::shared_ptr<ofxhost::Image> output;
    ofxhost::RenderArgs args;
    bool ok = false;
};

// The animated frames differ from frame to frame only when the scene's keys reached the
// controls; checked once per benchmark.
bool LensIsKeyed(const Sequence& s, const Kind& kind) {
    const char* name = kind.lensKind == 4 ? "modC2" : "r4C2";
    return s.instance->GetParam(name).Keys().size() >= std::size_t(kFrames);
}

// Each run's pass times by lens kind, in seconds, for the ratio table.
struct PassTimes {
    std::vector<double> constant, animated, again;
};
std::map<int, PassTimes> gTimes;

template <class F>
double Seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every run renders the three passes, so that each ratio compares times taken a few seconds
// apart on a machine whose load moves: the constant lens (one map, its table filled), the
// animated lens at 100 lenses never rendered (the control nudged before each run; the maps of
// the run before stay cached, as they would in a host, and are evicted as the budget needs),
// and the same 100 frames again. The constant pass goes first and last in turn.
void BM_Sequence(benchmark::State& state, Kind kind) {
    Sequence constant(kind, false), animated(kind, true);
    if (!constant.ok || !animated.ok) {
        state.SkipWithError("the scene did not load");
        return;
    }
    if (!LensIsKeyed(animated, kind)) {
        state.SkipWithError("the lens is not keyed");
        return;
    }
    if (!constant.RenderAll() || !animated.RenderAll()) state.SkipWithError("render failed");
    PassTimes& times = gTimes[kind.lensKind];
    double nudge = 0.0, sumC = 0.0, sumA = 0.0, sumG = 0.0;
    bool constantFirst = true;
    for (auto _ : state) {
        nudge += 1e-7;
        animated.instance->GetParam(kind.nudged).SetValue({nudge});
        double c = 0.0;
        if (constantFirst) c = Seconds([&] { constant.RenderAll(); });
        const double a = Seconds([&] { animated.RenderAll(); });
        const double g = Seconds([&] { animated.RenderAll(); });
        if (!constantFirst) c = Seconds([&] { constant.RenderAll(); });
        constantFirst = !constantFirst;
        state.SetIterationTime(c + a + g);
        times.constant.push_back(c);
        times.animated.push_back(a);
        times.again.push_back(g);
        sumC += c;
        sumA += a;
        sumG += g;
    }
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["constant ms"] = benchmark::Counter(1e3 * sumC, average);
    state.counters["animated ms"] = benchmark::Counter(1e3 * sumA, average);
    state.counters["again ms"] = benchmark::Counter(1e3 * sumG, average);
}

std::string Name(const Kind& kind) {
    return std::string("Sequence4K/") + kind.label + "/threads:" + std::to_string(AllThreads());
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The median over the runs of each run's ratio, beside the medians of the two passes.
void PrintRatio(const std::string& label, const std::vector<double>& ours, const std::vector<double>& anchor,
                double target) {
    if (ours.empty() || ours.size() != anchor.size()) return;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / anchor[i]);
    const double r = Median(ratios);
    std::printf("%-56s %9.1f %9.1f %7.2f %7.2f%s\n", label.c_str(), 1e3 * Median(ours), 1e3 * Median(anchor), r, target,
                r <= target ? "" : "  missed");
}

}  // namespace

int main(int argc, char** argv) {
    for (const Kind& kind : kKinds)
        benchmark::RegisterBenchmark(Name(kind).c_str(), BM_Sequence, kind)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(7);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\n%-56s %9s %9s %7s %7s\n", "time ratio (median of the runs' ratios), 100 frames", "ours ms",
                "anchor ms", "ratio", "target");
    for (const Kind& kind : kKinds) {
        const PassTimes& t = gTimes[kind.lensKind];
        const double target = kind.lensKind == 6 ? 8.0 : 2.0;
        PrintRatio(std::string("animated / constant, ") + kind.label, t.animated, t.constant, target);
        PrintRatio(std::string("animated again / constant, ") + kind.label, t.again, t.constant, 1.2);
    }
    benchmark::Shutdown();
    return 0;
}
