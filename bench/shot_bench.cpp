// A shot's colour corrections written as a 65-sided .cube file, against fprintf of the same
// lines of fixed numbers into the same kind of file: the cost of evaluating the corrections
// and of the atomic rewrite over the bare text output.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "scene/quai.h"
#include "scene/tables.h"
#include "shot/prep/colorfix.h"
#include "tests/support/tempfolder.h"

namespace {

constexpr int kSide = 65;

std::string TempPath(const char* name) {
    static const TempFolder folder("qv_shot_bench");
    return (folder / name).string();
}

void BM_WriteColorFixLut(benchmark::State& state) {
    QuaI scene;
    for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
    int s = -1;
    scene.CreateShot(s);
    scene.SetSaturation(s, 0.5);
    scene.SetHueShift(s, 10.0);
    scene.SetLevelsAt(s, 0, 0.05, 0.45, 0.95);
    const std::string path = TempPath("qv_colorfix_bench.cube");
    for (auto _ : state) benchmark::DoNotOptimize(WriteColorFixLut(scene, s, 0, kSide, path.c_str()));
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * kSide * kSide * kSide);
}
BENCHMARK(BM_WriteColorFixLut)->Unit(benchmark::kMillisecond);

void BM_FprintfSameLines(benchmark::State& state) {
    const std::string path = TempPath("qv_fprintf_bench.cube");
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fprintf(f, "LUT_3D_SIZE %d\n", kSide);
        const double step = 1.0 / (kSide - 1);
        for (int i = 0; i < kSide * kSide * kSide; ++i) {
            const double v = (i % kSide) * step;
            std::fprintf(f, "%.5f %.5f %.5f\n", v, v, v);
        }
        std::fclose(f);
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * kSide * kSide * kSide);
}
BENCHMARK(BM_FprintfSameLines)->Unit(benchmark::kMillisecond);

}  // namespace
