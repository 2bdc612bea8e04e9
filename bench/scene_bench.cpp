// Scene value reads on a small scene and keyed-channel evaluation after one build. Both
// paths run per frame in the lens readout and must not allocate: every benchmark counts
// the allocations made while it is timed and fails when there is one.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/heapcount.h"
#include "scene/keychannel.h"
#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/scene.h"
#include "scene/tables.h"

namespace {

constexpr int kTrackers = 200;
constexpr int kTrackerAttrs = 40;
constexpr int kCameras = 4;
constexpr int kCameraAttrs = 170;

// Scene record, 200 trackers of 40 attributes, 4 cameras of 170 attributes; cameras carry
// a lens kind and 100-key coefficient channels at 140 and up.
void BuildScene(Scene& scene) {
    scene.SuspendUndo();
    for (int t = 0; t < 4; ++t) scene.NewNodeTab(t);
    for (int a = 0; a < 20; ++a) scene.SetI(a, tables::kSceneRecord, a);
    for (int t = 0; t < kTrackers; ++t) {
        scene.NewNodeTab(tables::kTrackers, t);
        for (int a = 0; a < kTrackerAttrs; ++a) {
            // Odd attributes hold doubles and even ones integers, so the readers must pick by
            // type: BM_GetD reads 7 and BM_GetIDirect reads 4. Tracker 3 holds 8.5 and 7 there.
            if (a % 2)
                scene.SetD(t * 0.5 + a, tables::kTrackers, t, a);
            else
                scene.SetI(t + a, tables::kTrackers, t, a);
        }
    }
    for (int c = 0; c < kCameras; ++c) {
        scene.NewNodeTab(tables::kObjects, c);
        for (int a = 0; a < 140; ++a) scene.SetD(c + a * 0.25, tables::kObjects, c, a);
        const GenKey dflt = {{0.0, 0.0, 0.0}, 0, 0};
        for (int i = 0; i < 23; ++i) {
            scene.NewListHdr(DT_GENKEY, &dflt, 32, tables::kObjects, c, objectattr::kLensCoef0 + i);
            for (int k = 0; k < 100; ++k) {
                // Keys sit at frames 0, 10 and so on to 990, with values that repeat every seven
                // keys and a type of 1 on every ninth. Channel 5, key 8 is 0.051 at frame 80.
                GenKey key = {{0.001 * (k % 7) + 0.01 * i, 0.0, 0.0}, k * 10, k % 9 == 0 ? 1 : 0};
                scene.SetValue(DT_GENKEY, &key, 32, tables::kObjects, c, objectattr::kLensCoef0 + i, k);
            }
        }
        for (int a = 163; a < kCameraAttrs; ++a) scene.SetI(a, tables::kObjects, c, a);
    }
    scene.ResumeUndo();
}

// Built on the first call and kept until the process ends. Benchmarks call this before they read
// the allocation count, so the build is not charged to them.
Scene& SharedScene() {
    static Scene* scene = [] {
        auto* s = new Scene;
        BuildScene(*s);
        return s;
    }();
    return *scene;
}

void CheckNoAllocations(benchmark::State& state, long before) {
    // The difference is taken before the counter is stored, because storing it can itself
    // allocate.
    long made = HeapAllocations() - before;
    state.counters["allocs"] = double(made);
    if (made != 0) state.SkipWithError("allocated while timed");
}

void BM_GetD(benchmark::State& state) {
    Scene& scene = SharedScene();
    long before = HeapAllocations();
    for (auto _ : state) {
        double sum = 0.0;
        for (int t = 0; t < kTrackers; ++t) sum += scene.GetD(tables::kTrackers, t, 7);
        for (int c = 0; c < kCameras; ++c) sum += scene.GetD(tables::kObjects, c, 30);
        benchmark::DoNotOptimize(sum);
    }
    CheckNoAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * (kTrackers + kCameras));
}
BENCHMARK(BM_GetD);

void BM_GetIDirect(benchmark::State& state) {
    Scene& scene = SharedScene();
    long before = HeapAllocations();
    for (auto _ : state) {
        int sum = 0;
        for (int t = 0; t < kTrackers; ++t) sum += scene.GetIDirect(tables::kTrackers, t, 4);
        benchmark::DoNotOptimize(sum);
    }
    CheckNoAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * kTrackers);
}
BENCHMARK(BM_GetIDirect);

// Lower bound for the reads above: the same values in a flat array.
void BM_FlatArrayRead(benchmark::State& state) {
    std::vector<double> values(kTrackers * kTrackerAttrs, 1.0);
    long before = HeapAllocations();
    for (auto _ : state) {
        double sum = 0.0;
        // Uses the same attribute index as BM_GetD, one tracker's width apart: tracker 2 reads
        // element 87.
        for (int t = 0; t < kTrackers; ++t) sum += values[t * kTrackerAttrs + 7];
        benchmark::DoNotOptimize(sum);
    }
    CheckNoAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * kTrackers);
}
BENCHMARK(BM_FlatArrayRead);

void BM_EvalScalar(benchmark::State& state) {
    Scene& scene = SharedScene();
    KeyChannel channel(&scene, 1, objectattr::kLensCoef0 + 5);
    // Has to come before the count is taken, so that whatever the rebuild allocates stays out of
    // the check.
    channel.Rebuild();
    long before = HeapAllocations();
    for (auto _ : state) {
        double sum = 0.0;
        // 1010 frames, from -5 to 1004, while the keys cover 0 to 990. Five evaluations therefore
        // fall before the first key and 14 after the last, so both ends are timed too.
        for (int f = -5; f < 1005; ++f) sum += channel.EvalScalar(f);
        benchmark::DoNotOptimize(sum);
    }
    CheckNoAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * 1010);
}
BENCHMARK(BM_EvalScalar);

// One camera's 23 coefficients per frame, splines built once.
void BM_FillLens(benchmark::State& state) {
    Scene& scene = SharedScene();
    AdvLensChannels lens;
    lens.Init(&scene, 3, 2);
    LensParams params;
    // Taken after Init, so only FillLens is held to making no allocations.
    long before = HeapAllocations();
    int frame = 0;
    for (auto _ : state) {
        lens.FillLens(frame, params);
        benchmark::DoNotOptimize(params);
        // Steps through frames 0 to 999 and wraps, so successive iterations ask for different
        // frames rather than repeating one.
        frame = (frame + 1) % 1000;
    }
    CheckNoAllocations(state, before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FillLens);

}  // namespace
