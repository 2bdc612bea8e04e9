// Loading the lens of a shot with an animated lens: the whole load through the module as a
// host drives it (the user sets the scene control), and its three parts in this process:
// reading the scene, reading the lens out at every frame, and writing the controls. Shots of
// 1,000 and 100,000 frames; "per_frame" is the time a frame of the shot costs.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ofxImageEffect.h"
#include "openfx/support/ofxsSuites.h"
#include "plugin/lensdistortion.h"
#include "plugin/library/quarvelininstance.h"
#include "plugin/library/scenelensreader.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/scenefile.h"
#include "settings/folders.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/quietcore.h"
#include "tests/support/tempfolder.h"
#include "tools/ofxhost/ofxhost.h"

namespace {

constexpr int kFirst = 1;

const TempFolder& Folder() {
    static const TempFolder folder("quarvelin-bench");
    return folder;
}

// A radial 4th-order lens keyed on every frame, written by the core's own writer.
std::string MakeScene(int last) {
    const TempFolder& folder = Folder();
    setenv("QUARVELIN_USER_FOLDER", folder.Path().c_str(), 1);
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
    QuaI scene;
    scene.SuspendUndo();
    for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
    int cam = -1;
    scene.CreateCamera(cam);
    // The shot is reached through the camera: attribute 2 of its record holds the shot index used
    // below.
    const int shot = scene.GetI(tables::kObjects, cam, 2);
    scene.SetI(kFirst, tables::kShots, shot, 2);
    scene.SetEndFrame(shot, last);
    scene.SetLastImageWidth(shot, 1920);
    scene.SetLastImageHeight(shot, 1080);
    scene.SetLensKind(cam, 2);
    for (int i = 0; i < scene.GetLensCoefCount(cam); ++i)
        for (int f = kFirst; f <= last; ++f) scene.SetLensCoefKey(cam, i, f, 0.01 * (i + 1) + 1e-5 * f);
    scene.ResumeUndo();
    const std::string path = (folder / ("animated" + std::to_string(last) + ".qvs")).string();
    // Without the file there is nothing to measure, so a failed write ends the process.
    if (!WriteSceneFile(scene, path.c_str())) std::abort();
    return path;
}

const std::string& ScenePath(int last) {
    static std::map<int, std::string> paths;
    auto it = paths.find(last);
    // Each length is written once and then reused. Map entries do not move when others are added,
    // so a reference returned earlier stays valid.
    if (it == paths.end()) it = paths.emplace(last, MakeScene(last)).first;
    return it->second;
}

void PerFrame(benchmark::State& state) {
    // The rate is frames times iterations over seconds, and the inversion turns it into seconds
    // per frame: 10 iterations of 1,000 frames in 0.5 s show 50 microseconds. The argument equals
    // the frame count only because kFirst is 1.
    state.counters["per_frame"] = benchmark::Counter(
        double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct Session {
    Session() {
        Folder();
        plugin = host.LoadPlugin(QUARVELIN_PLUGIN_BINARY);
        plugin.DescribeInContext(kOfxImageEffectContextFilter);
        instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
        // The loaded module and this process each have their own OFX support state. The host and
        // suites must be set here before the effect below is constructed, since it wraps the
        // module instance's handle from this side.
        OFX::detail::setHost(host.RawHost());
        OFX::detail::fetchSuites();
        effect = std::make_unique<LensDistortionEffect>(instance->Handle());
        // The reader instance for this process, on QuietCoreServices. BM_SceneRead and
        // BM_LensReadout call TheSession only to have this set-up in place, and ignore what it
        // returns.
        QuarvelinLib::SetReaderInstanceForTesting(
            std::make_shared<QuarvelinLib::QuarvelinInstance>(std::make_shared<QuietCoreServices>()));
    }
    ofxhost::Host host;
    ofxhost::Plugin plugin;
    std::unique_ptr<ofxhost::Instance> instance;
    std::unique_ptr<LensDistortionEffect> effect;
};
Session& TheSession() {
    static Session* session = new Session();  // kept to the end: the module stays loaded
    return *session;
}

void BM_WholeLoadThroughTheHost(benchmark::State& state) {
    Session& s = TheSession();
    const std::string& path = ScenePath(int(state.range(0)));
    for (auto _ : state) {
        if (s.instance->UserSetText("sceneFile", path) != kOfxStatOK) state.SkipWithError("load failed");
        state.PauseTiming();
        // Emptied with the clock stopped, so the next iteration sets the path on an empty control
        // again and the reset is not counted.
        s.instance->GetParam("sceneFile").SetText("");
        state.ResumeTiming();
    }
    PerFrame(state);
}
BENCHMARK(BM_WholeLoadThroughTheHost)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SceneRead(benchmark::State& state) {
    TheSession();
    for (auto _ : state) {
        auto reader = QuarvelinLib::MakeSceneLensReader(ScenePath(int(state.range(0))), {});
        benchmark::DoNotOptimize(reader->ShotCount());
    }
    PerFrame(state);
}
BENCHMARK(BM_SceneRead)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LensReadout(benchmark::State& state) {
    TheSession();
    // Opened outside the loop, so the time is that of the readout and not of the scene file.
    auto reader = QuarvelinLib::MakeSceneLensReader(ScenePath(int(state.range(0))), {});
    for (auto _ : state) {
        const QuarvelinLib::ShotInfo info = reader->ShotInfo(0);
        // The shot details and an empty vector are made in each iteration, so the vector's growth
        // is part of the cost per frame.
        std::vector<LensSetting> lenses;
        for (int f = info.firstFrame; f <= info.lastFrame; ++f) lenses.push_back(LensAt(*reader, 0, f));
        benchmark::DoNotOptimize(lenses.data());
    }
    PerFrame(state);
}
BENCHMARK(BM_LensReadout)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ParameterWrites(benchmark::State& state) {
    Session& s = TheSession();
    QuarvelinLib::ShotInfo info;
    std::vector<LensSetting> lenses;
    {
        // The reader lives only in this block. The details and lenses are copied out first, so the
        // timed loop runs with the scene already released.
        auto reader = QuarvelinLib::MakeSceneLensReader(ScenePath(int(state.range(0))), {});
        info = reader->ShotInfo(0);
        for (int f = info.firstFrame; f <= info.lastFrame; ++f) lenses.push_back(LensAt(*reader, 0, f));
    }
    for (auto _ : state) {
        // Groups all the writes of one load into a single edit for the host, and must be closed by
        // endEditBlock. Every iteration writes the same lenses over those of the one before.
        s.effect->beginEditBlock("Load Quarvelin Scene");
        s.effect->Params().WriteLens(info, lenses);
        s.effect->endEditBlock();
    }
    PerFrame(state);
}
BENCHMARK(BM_ParameterWrites)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
