// Representative lane-vector kernels over one full batch of 64 lanes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/fvec64.h"
#include "platform/cpufeatures.h"

namespace {

// The dispatched kernels read the feature word, which the instance start-up fills.
const bool kFeaturesDetected = (DetectCpuFeatures(), true);

// Init comes before the lanes are written. The ramp gives each lane its own value: base 1 runs
// from 1 to about 24.31 in lane 63.
void Fill(FVec64& v, float base) {
    FVec64::Init(v);
    for (int i = 0; i < 64; ++i) FVec64::Data(v)[i] = base + 0.37f * i;
}

void Fill(DVec64& v, double base) {
    DVec64::Init(v);
    for (int i = 0; i < 64; ++i) DVec64::Data(v)[i] = base + 0.37 * i;
}

void BM_LinComb3(benchmark::State& state) {
    FVec64 x, y, z, out;
    Fill(x, 1.0f);
    Fill(y, -2.0f);
    Fill(z, 3.0f);
    FVec64::Init(out);
    for (auto _ : state) {
        FVec64::LinComb3(out, 0.5f, x, 1.5f, y, -0.25f, z, 7.0f);
        benchmark::DoNotOptimize(FVec64::Data(out));
        // Together with the escaped output pointer, this makes the compiler treat the stored lanes
        // as read, so it cannot drop the stores of a pass that the next one overwrites.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LinComb3);

void BM_FromDVecLinComb3(benchmark::State& state) {
    DVec64 x, y, z;
    FVec64 out;
    Fill(x, 1.0);
    Fill(y, -2.0);
    Fill(z, 3.0);
    FVec64::Init(out);
    for (auto _ : state) {
        // Same coefficients and ramps as BM_LinComb3, but with double inputs and a float result,
        // so the two timings can be set side by side.
        FVec64::FromDVecLinComb3(out, 0.5, x, 1.5, y, -0.25, z, 7.0);
        benchmark::DoNotOptimize(FVec64::Data(out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FromDVecLinComb3);

void BM_RecipAndMask(benchmark::State& state) {
    FVec64 x, out, mask;
    // The ramp crosses zero: lane 27 is about -0.01, the one lane whose magnitude is below the 0.1
    // passed to the kernel, while its neighbours are about -0.38 and 0.36.
    Fill(x, -10.0f);
    FVec64::Init(out);
    FVec64::Init(mask);
    for (auto _ : state) {
        FVec64::RecipAndMask(out, x, mask, 0.1f);
        benchmark::DoNotOptimize(FVec64::Data(out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RecipAndMask);

void BM_Gather(benchmark::State& state) {
    std::vector<float> table(4096);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i);
    FVec64 idx, out;
    FVec64::Init(idx);
    // Scatters the lookups instead of walking the table in order: lane 1 gets 613.5 and lane 7
    // wraps to 195.5. As 613 is odd, the 64 indices are all different, and their whole parts stay
    // within the 4096 entries.
    for (int i = 0; i < 64; ++i) FVec64::Data(idx)[i] = static_cast<float>((i * 613) % 4096) + 0.5f;
    FVec64::Init(out);
    for (auto _ : state) {
        FVec64::Gather(out, table.data(), idx);
        benchmark::DoNotOptimize(FVec64::Data(out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Gather);

void BM_PixelOffsets(benchmark::State& state) {
    FVec64x2 pair;
    Fill(pair.x, 10.0f);
    Fill(pair.y, 20.0f);
    int32_t offsets[64];
    for (auto _ : state) {
        FVec64x2::PixelOffsets(pair, 16, 16 * 4096, offsets);
        benchmark::DoNotOptimize(offsets);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PixelOffsets);

void BM_LoadXyzStorePacked(benchmark::State& state) {
    // Three floats for each of the 64 lanes, 192 in all, both for the input and for the packed
    // output.
    std::vector<float> in(3 * 64), out(3 * 64);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * static_cast<float>(i);
    FVec64x3 xyz;
    FVec64::Init(xyz.x);
    FVec64::Init(xyz.y);
    FVec64::Init(xyz.z);
    for (auto _ : state) {
        FVec64x3::LoadXyzF(xyz, in.data());
        FVec64x3::StorePacked(xyz, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LoadXyzStorePacked);

void BM_MinMax(benchmark::State& state) {
    DVec64 v;
    Fill(v, -5.0);
    for (auto _ : state) {
        // Reset on every pass so that no pass inherits the bounds of the one before. The start
        // values lie far outside the lanes, which run from -5 to about 18.31.
        double lo = 1e20, hi = -1e20;
        DVec64::MinMax(v, lo, hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
}
BENCHMARK(BM_MinMax);

}  // namespace
