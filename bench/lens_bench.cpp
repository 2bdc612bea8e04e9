// Time per point of LensRec::Distort and LensRec::Undistort for each of the twelve lens
// kinds, with representative coefficients, over a 32 x 32 grid covering the image.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <vector>

#include "lens/lenskind.h"
#include "lens/lensrec.h"

namespace {

constexpr double kAspect = 1.7777777777777777;

// Fills coef from index 0 in list order; entries beyond the list keep what LensParams gives them.
// Nothing checks the length, so coef must hold the longest list used here, 23 values.
LensParams Advanced(int kind, std::initializer_list<double> coefs, double squeeze) {
    LensParams p;
    p.kind = kind;
    int i = 0;
    for (double c : coefs) p.coef[i++] = c;
    p.squeeze = squeeze;
    return p;
}

LensParams ParamsOf(int kind) {
    // Kinds that share a list get identical coefficients, so a difference in their times comes
    // from the kind and not from the input.
    static const std::initializer_list<double> radial4 = {-0.05, 0.01, -0.008, 0.012, 0.002, -0.003, 0.01, -0.015};
    static const std::initializer_list<double> anamorphic6 = {
        -0.05,  0.012,  0.006,  0.002,   -0.001, 0.001,   0.0005, -0.0004, 0.0002, -0.04, -0.01, 0.004,
        -0.002, 0.0015, 0.0008, -0.0003, 0.0002, -0.0001, 0.01,   -0.012,  1.03,   0.97,  0.02};
    static const std::initializer_list<double> squash = {-0.05, 0.012, 0.004, 0.9, 1.05, 0.01, -0.02};
    static const std::initializer_list<double> merged = {-0.05,   0.012,  0.006, 0.002, -0.001, 0.001, 0.0005,
                                                         -0.0004, 0.0002, 0.012, -0.01, 1.02,   0.98,  -0.03};
    static const std::initializer_list<double> fisheye = {0.02, -0.005, 0.001, 0.0002, 1.1, 0.9, 0.01, -0.012};
    switch (kind) {
    // Kind 1 is described through named fields instead of the coef array.
    case 1: {
        LensParams p;
        p.quadratic = -0.06;
        p.cubic = 0.012;
        p.quartic = 0.004;
        p.centreU = 0.01;
        p.centreV = -0.02;
        p.eccentricitySq = 0.9;
        p.vscale = 1.04;
        return p;
    }
    case 2:
    case 6: return Advanced(kind, radial4, 1.0);
    case 3:
    case 7: return Advanced(kind, anamorphic6, 1.3);
    case 4: return Advanced(kind, squash, 1.0);
    case 5:
    case 8: return Advanced(kind, merged, 1.3);
    // Within the registered range this takes kinds 9 to 12.
    default: return Advanced(kind, fisheye, 1.0);
    }
}

std::vector<Vec2> Grid() {
    std::vector<Vec2> pts;
    const int n = 32;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) pts.push_back(Vec2{(i + 0.5) * 2.0 / n - 1.0, (j + 0.5) * 2.0 / n - 1.0});
    return pts;
}

// The direction is a template parameter, so the branch inside the timed loop is settled at compile
// time.
template <bool kDistort>
void BM_Lens(benchmark::State& state) {
    const int kind = int(state.range(0));
    const LensRec lens(ParamsOf(kind), kAspect);
    const double f = kind >= 9 ? 1.2 : 1.4;
    const std::vector<Vec2> pts = Grid();
    int valid = 0;
    for (auto _ : state) {
        for (const Vec2& p : pts) {
            Vec2 out;
            if (kDistort)
                lens.Distort(out, p, f, &valid);
            else
                lens.Undistort(out, p, f, &valid);
            benchmark::DoNotOptimize(out);
        }
    }
    // Keeps the flag that every call writes through its pointer in use.
    benchmark::DoNotOptimize(valid);
    state.SetLabel(LensKindName(kind));
    const double points = double(state.iterations()) * double(pts.size());
    state.SetItemsProcessed(int64_t(points));
    // Seconds per point, printed with its SI prefix (ns).
    state.counters["per_point"] = benchmark::Counter(points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Distort(benchmark::State& state) { BM_Lens<true>(state); }
void BM_Undistort(benchmark::State& state) { BM_Lens<false>(state); }

// Both ends are included, giving one row per kind in each direction.
BENCHMARK(BM_Distort)->DenseRange(1, 12);
BENCHMARK(BM_Undistort)->DenseRange(1, 12);

}  // namespace
