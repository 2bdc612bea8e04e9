// A sequence render through the built module, loaded by our test host as a host application
// would load it: 100 frames of a 3840 x 2160 8-bit shot, bilinear, on all threads of a pool
// whose idle threads sleep, with the lens of a loaded scene keyed on every frame, against the
// same frames with a constant lens; and the animated frames rendered a second time, when the
// effect's lens-map cache holds their maps. Lens kinds: Radial 4th-order, Radial+Squash and
// the effect's default, Std. Radial 4th-order (a Newton solve per pixel). On a shared machine,
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true spreads each side's
// runs over the same stretch of time; the ratios then use the medians.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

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
enum class Pass { Constant, First, Second };
const char* PassName(Pass p) { return p == Pass::Constant ? "Constant" : p == Pass::First ? "Animated" : "Again"; }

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

void BM_Sequence(benchmark::State& state, Kind kind, Pass pass) {
    Sequence s(kind, pass != Pass::Constant);
    if (!s.ok) {
        state.SkipWithError("the scene did not load");
        return;
    }
    if (pass != Pass::Constant && !LensIsKeyed(s, kind)) {
        state.SkipWithError("the lens is not keyed");
        return;
    }
    if (!s.RenderAll()) state.SkipWithError("render failed");
    double nudge = 0.0;
    for (auto _ : state) {
        if (pass == Pass::First) {
            // 100 lenses not yet rendered: the maps of the run before stay cached, as they
            // would in a host, and are evicted as the budget needs.
            state.PauseTiming();
            nudge += 1e-7;
            s.instance->GetParam(kind.nudged).SetValue({nudge});
            state.ResumeTiming();
        }
        s.RenderAll();
    }
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

std::string Name(const Kind& kind, Pass pass) {
    return std::string("Sequence4K/") + PassName(pass) + "/" + kind.label + "/threads:" + std::to_string(AllThreads());
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    }
    // The fastest repetition: on a busy machine the run least disturbed.
    double Best(const std::string& name) const {
        const auto found = times.find(name);
        if (found == times.end() || found->second.empty()) return -1.0;
        return *std::min_element(found->second.begin(), found->second.end());
    }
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

// Ours over the anchor from the medians, and from the fastest repetitions beside it.
void PrintRatio(const RatioReporter& reporter, const std::string& label, const std::string& ours,
                const std::string& anchor, double target) {
    const double o = reporter.Median(ours), a = reporter.Median(anchor);
    if (o <= 0.0 || a <= 0.0) return;
    const double r = o / a, best = reporter.Best(ours) / reporter.Best(anchor);
    std::printf("%-56s %9.1f %9.1f %7.2f %7.2f %7.2f%s\n", label.c_str(), o, a, r, best, target,
                r <= target ? "" : "  missed");
}

}  // namespace

int main(int argc, char** argv) {
    for (const Kind& kind : kKinds)
        for (Pass pass : {Pass::Constant, Pass::First, Pass::Second})
            benchmark::RegisterBenchmark(Name(kind, pass).c_str(), BM_Sequence, kind, pass)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-56s %9s %9s %7s %7s %7s\n", "time ratio (medians), 100 frames", "ours ms", "anchor ms", "ratio",
                "best", "target");
    for (const Kind& kind : kKinds) {
        const std::string constant = Name(kind, Pass::Constant);
        const double target = kind.lensKind == 6 ? 8.0 : 2.0;
        PrintRatio(reporter, std::string("animated / constant, ") + kind.label, Name(kind, Pass::First), constant,
                   target);
        PrintRatio(reporter, std::string("animated again / constant, ") + kind.label, Name(kind, Pass::Second),
                   constant, 1.2);
    }
    benchmark::Shutdown();
    return 0;
}
