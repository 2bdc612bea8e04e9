// The scene master: a new scene, and deleting every other tracker of scenes of 2,000 and
// 20,000 trackers whose key lists span 1,000 frames (the index remap and the row removal are
// the cost), against the anchor of the same run: one pass reading every tracker's id.

#include <benchmark/benchmark.h>

#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"

namespace {

constexpr int kFrames = 1000;
constexpr int kKeyStep = 10;

void EnsurePrefs() {
    if (GetPrefsUnchecked()) return;
    WFPresetStore* store = CreateEmptyPresetStore();
    store->SuppressUndo();
    auto* builtIn = new WFPreset();
    builtIn->name.AssignC("Built-in");
    store->Root()->AddChild(builtIn);
    store->ResumeUndo();
    CreateGlobalPrefs(0);
}

// n trackers on one camera, each a copy of one tracker keyed every kKeyStep frames.
struct TrackerScene {
    QuaI scene;
    explicit TrackerScene(int n) {
        EnsurePrefs();
        scene.SuspendUndo();
        int cam = -1;
        scene.NewScene(cam);
        scene.SuspendUndo();
        scene.SetI(kFrames, tables::kShots, 0, 68);
        scene.SetI(kFrames - 1, tables::kShots, 0, 3);
        int t = -1;
        scene.Create(t, cam);
        scene.SetEnabledFrom(t, 0, 1);
        for (int f = 0; f < kFrames; f += kKeyStep) {
            const double p[2] = {0.001 * f, -0.001 * f};
            scene.SetKey(t, f, p, 1);
        }
        NodeHdr* model = scene.GetNodeAt(tables::kTrackers, 0);
        for (int i = 1; i < n; ++i) {
            scene.SetNodeAt(model->Clone(), tables::kTrackers, i);
            const int64_t id = scene.Trackers().GetUid(0) + i;
            scene.SetValue(DT_RUID, &id, 8, tables::kTrackers, i, 16);
        }
        scene.RebuildObjectLists();
        scene.ResetCache();
    }
};

void BM_NewScene(benchmark::State& state) {
    EnsurePrefs();
    QuaI scene;
    for (auto _ : state) {
        int cam = -1;
        scene.NewScene(cam);
        benchmark::DoNotOptimize(cam);
    }
}
BENCHMARK(BM_NewScene)->Unit(benchmark::kMicrosecond);

void BM_ReadTrackerIds(benchmark::State& state) {
    TrackerScene s(int(state.range(0)));
    for (auto _ : state) {
        int64_t sum = 0;
        const int n = s.scene.Trackers().GetCount();
        for (int t = 0; t < n; ++t) sum += s.scene.Trackers().GetUid(t);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadTrackerIds)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_DeleteHalfOfTheTrackers(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<TrackerScene>(n);
        IntVec list;
        for (int t = 0; t < n; t += 2) list.Push(t);
        state.ResumeTiming();
        s->scene.DeleteTrackers(&list);
        benchmark::DoNotOptimize(s->scene.Trackers().GetCount());
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteHalfOfTheTrackers)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
