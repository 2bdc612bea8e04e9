// The solver's hot read: a camera's path at every frame of a 2,000-frame shot, through the
// pass-through phase and through chains of 1, 5 and 10 phase kinds that store nothing (every
// read falls through to the leaf and the scene), against the scene accessor in a plain loop.
// Solved path (mode 0) and solved-else-seed (mode 2).

#include <benchmark/benchmark.h>

#include <memory>

#include "phases/passthruphase.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"

namespace {

constexpr int kFrames = 2000;

struct ChainScene {
    QuaI scene;
    int cam = -1;
    int chainEnd[11] = {};  // the last node of a chain of n kinds

    ChainScene() {
        if (!GetPrefsUnchecked()) {
            WFPresetStore* store = CreateEmptyPresetStore();
            store->SuppressUndo();
            auto* builtIn = new WFPreset();
            builtIn->name.AssignC("Built-in");
            store->Root()->AddChild(builtIn);
            store->ResumeUndo();
            CreateGlobalPrefs(0);
        }
        scene.SuspendUndo();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        scene.CreateCamera(cam);
        scene.SetI(kFrames, tables::kShots, 0, 68);
        scene.SetI(kFrames - 1, tables::kShots, 0, 3);
        for (int f = 0; f < kFrames; ++f) {
            HexKey e;
            e.x = f;
            e.pan = 0.001 * f;
            e.status = 1;
            scene.SetPathAt(cam, f, e, 0);
        }
        for (int depth : {1, 5, 10}) {
            int prev = -1;
            for (int k = 0; k < depth; ++k) {
                const int row = NewPhaseNode(scene, 5);
                if (prev >= 0) SetInput(scene, row, 0, GetPhaseId(scene, prev));
                prev = row;
            }
            chainEnd[depth] = prev;
        }
        scene.ResumeUndo();
    }
};

ChainScene& Scene() {
    static ChainScene s;
    return s;
}

void BM_SceneAccessor(benchmark::State& state) {
    ChainScene& s = Scene();
    const int mode = int(state.range(0));
    for (auto _ : state) {
        double sum = 0.0;
        for (int f = 0; f < kFrames; ++f) {
            HexKey e;
            sum += s.scene.GetPathAt(s.cam, f, e, mode);
            sum += e.x;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void Through(benchmark::State& state, Phase& p) {
    ChainScene& s = Scene();
    const int mode = int(state.range(0));
    const ObjIndex c(s.cam);
    for (auto _ : state) {
        double sum = 0.0;
        for (int f = 0; f < kFrames; ++f) {
            HexKey e;
            sum += p.GetPathAt(c, f, e, mode);
            sum += e.x;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_PassThrough(benchmark::State& state) {
    std::unique_ptr<Phase> p(NewPassThruPhase(&Scene().scene));
    Through(state, *p);
}

void BM_Chain(benchmark::State& state) {
    ChainScene& s = Scene();
    std::unique_ptr<Phase> p(MakePhaseForNode(s.scene, s.chainEnd[state.range(1)]));
    Through(state, *p);
}

BENCHMARK(BM_SceneAccessor)->Arg(0)->Arg(2);
BENCHMARK(BM_PassThrough)->Arg(0)->Arg(2);
BENCHMARK(BM_Chain)->ArgsProduct({{0, 2}, {1, 5, 10}});

}  // namespace

BENCHMARK_MAIN();
