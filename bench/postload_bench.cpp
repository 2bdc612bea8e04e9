// Loading an old scene: 10,000 trackers cut to 36 attributes and 20 shots cut to 100, each
// tracker keyed every 10 frames over 1,000 frames. Read and upgrade against the anchor of the
// same run, the read alone; and the load of the upgraded scene saved again, which reads the
// current layout and upgrades nothing. The undo memory the upgrade records is reported.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "scenefile/scenefile.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "tests/support/tempfolder.h"

namespace {

constexpr int kTrackers = 10000;
constexpr int kShots = 20;
constexpr int kFrames = 1000;
constexpr double kOldVersion = 2020.0;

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

void Truncate(Scene& sc, int table, int row, int n) {
    const int count = sc.Count(table, row);
    if (count > n) sc.DeleteAt(count - n, table, row, n);
}

struct Files {
    TempFolder folder{"postload_bench"};
    std::string old, resaved;
    Files() {
        EnsurePrefs();
        old = (folder / "old.qvs").string();
        resaved = (folder / "resaved.qvs").string();

        QuaI scene;
        scene.SuspendUndo();
        int cam = -1;
        scene.NewScene(cam);
        scene.SuspendUndo();
        for (int s = 1; s < kShots; ++s) {
            int c = -1;
            scene.CreateCamera(c);
        }
        int t = -1;
        scene.Create(t, cam);
        for (int f = 0; f < kFrames; f += 10) {
            const double p[2] = {0.001 * f, -0.001 * f};
            scene.SetKey(t, f, p, 1);
        }
        Truncate(scene, tables::kTrackers, 0, 36);
        NodeHdr* model = scene.GetNodeAt(tables::kTrackers, 0);
        for (int i = 1; i < kTrackers; ++i) scene.SetNodeAt(model->Clone(), tables::kTrackers, i);
        for (int s = 0; s < kShots; ++s) Truncate(scene, tables::kShots, s, 100);
        if (!WriteSceneFile(scene, old.c_str())) std::abort();

        UpgradeLoadedScene(scene, kOldVersion);
        if (!WriteSceneFile(scene, resaved.c_str())) std::abort();
    }
};

const Files& TheFiles() {
    static Files files;
    return files;
}

// One load into a fresh application object; the object's making and unmaking are not timed.
template <bool upgrade>
void Load(benchmark::State& state, const std::string& path, double version) {
    int64_t undoBytes = 0, changes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* scene = new QuaI();
        scene->SuspendUndo();
        scene->ResetTables();
        scene->ResumeUndo();
        state.ResumeTiming();
        if (ReadSceneFile(*scene, path.c_str(), 0) != 0) state.SkipWithError("read failed");
        if (upgrade) changes = UpgradeLoadedScene(*scene, version);
        state.PauseTiming();
        undoBytes = scene->pending.MemSize() + scene->undoList.MemSize();
        delete scene;
        state.ResumeTiming();
    }
    state.counters["changes"] = double(changes);
    state.counters["undo_MB"] = double(undoBytes) / (1024.0 * 1024.0);
}

// The anchor: the old file's read alone.
void BM_ReadOld(benchmark::State& state) { Load<false>(state, TheFiles().old, kOldVersion); }
void BM_ReadAndUpgradeOld(benchmark::State& state) { Load<true>(state, TheFiles().old, kOldVersion); }
void BM_ReadResaved(benchmark::State& state) { Load<false>(state, TheFiles().resaved, 2026.12); }
void BM_ReadAndUpgradeResaved(benchmark::State& state) { Load<true>(state, TheFiles().resaved, 2026.12); }

BENCHMARK(BM_ReadOld)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ReadAndUpgradeOld)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ReadResaved)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ReadAndUpgradeResaved)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
