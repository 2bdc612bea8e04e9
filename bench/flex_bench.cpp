// The arc-length table of a 100-point flex against its anchor in the same run: the N x 24
// bare spline evaluations the table is made of, on the same spline (target: at most 1.2x).

#include <benchmark/benchmark.h>

#include <cmath>

#include "base/spline.h"
#include "scene/flexes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"

namespace {

// Times two jobs on one synthetic curve: building a FlexArcTable from the scene, and calling
// SplineEvalVec3 directly on a spline built from the same flex points. Each benchmark function
// makes its own WavyFlex before its loop, so scene set-up stays out of both timings.
constexpr int kPointCount = 100;

struct WavyFlex {
    QuaI scene;
    int flex = -1;
    WavyFlex() {
        // Prefs outlast a single WavyFlex, so an instance that finds them already there skips this
        // set-up.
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
        flex = scene.CreateFlex();
        for (int j = 0; j < kPointCount; ++j) {
            scene.InsertSeedPoint(flex, j);
            scene.SetSeedPoint(flex, j, {double(j), std::sin(0.3 * j), 0.1 * j * j});
        }
        scene.ResumeUndo();
    }
};

void BM_FlexArcTableBuild(benchmark::State& state) {
    WavyFlex f;
    for (auto _ : state) {
        // Constructed inside the loop, so every pass pays for a fresh table and no Build can reuse
        // an earlier one.
        FlexArcTable table(f.scene, f.flex);
        benchmark::DoNotOptimize(table.Build());
    }
}
BENCHMARK(BM_FlexArcTableBuild)->Unit(benchmark::kMillisecond);

void BM_BareSplineEvals(benchmark::State& state) {
    WavyFlex f;
    CurveSpline3D s;
    s.Build(f.scene.GetFlexPoints(f.flex));
    // With 100 points this is max(1000, 2400) = 2400, hence 57600 evaluations per pass, at
    // parameters from 0 to just under 1.
    const int N = std::max(1000, 24 * kPointCount);
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < N * 24; ++i) {
            const Vec3 p = SplineEvalVec3(s.params.data(), &s.points[0].x, &s.second[0].x, s.n, double(i) / (N * 24.0));
            sum += p.x;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BareSplineEvals)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
