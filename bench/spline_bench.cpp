// Spline evaluation over a 1000-point table and the transform hot paths.
#include "base/spline.h"
#include "base/xform34.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Knots with uneven but strictly increasing x: the sine term changes by less than 0.01 from one
// knot to the next, so gaps stay between 0.49 and 0.51. The constructor also fills y2, so
// evaluation can be timed without the setup.
struct Table {
    std::vector<double> x, y, y2;
    explicit Table(int n) : x(n), y(n), y2(n) {
        for (int i = 0; i < n; ++i) {
            x[i] = i * 0.5 + 0.01 * std::sin(i);
            y[i] = std::cos(i * 0.1);
        }
        SplineSetup(x.data(), y.data(), n, y2.data());
    }
};

void BM_SplineEval(benchmark::State& state) {
    const int n = int(state.range(0));
    Table t(n);
    const double span = t.x.back() - t.x.front();
    double v = 0.0, sum = 0.0;
    for (auto _ : state) {
        v += 0.37;
        // x starts at 0, so v stays within the table, and one subtraction is enough because the
        // step is shorter than the span. With n = 10 the span is about 4.504: the 13th step
        // reaches 4.81 and wraps to about 0.306.
        if (v > span) v -= span;
        sum += SplineEval(t.x.data(), t.y.data(), t.y2.data(), n, v);
    }
    // Using the sum keeps the compiler from dropping the evaluations as dead code.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplineEval)->Arg(10)->Arg(1000)->Arg(100000);

void BM_SplineSetup(benchmark::State& state) {
    const int n = int(state.range(0));
    Table t(n);
    for (auto _ : state) {
        SplineSetup(t.x.data(), t.y.data(), n, t.y2.data());
        benchmark::ClobberMemory();
    }
    // Counts knots rather than calls, so the rate is per table point.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SplineSetup)->Arg(1000);

void BM_XformCompose(benchmark::State& state) {
    Xform34 a = Xform34::FromAnglesZXY(0.1, 0.2, 0.3);
    Xform34 b = Xform34::FromAnglesYXZ(-0.4, 0.5, 1.6);
    b.SetRow(3, 1, 2, 3);
    for (auto _ : state) {
        // Feeding the result back makes each composition wait for the previous one, so this
        // measures latency.
        a = a.Compose(b);
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XformCompose);

// Independent compositions (a row of poses onto one parent): throughput rather than latency.
void BM_XformComposeMany(benchmark::State& state) {
    Xform34 parent = Xform34::FromAnglesYXZ(-0.4, 0.5, 1.6);
    parent.SetRow(3, 1, 2, 3);
    std::vector<Xform34> local(256), world(256);
    for (size_t i = 0; i < local.size(); ++i) {
        local[i] = Xform34::FromAnglesZXY(0.01 * i, 0.2, -0.003 * i);
        local[i].SetRow(3, double(i), 0.5 * i, -1.0);
    }
    for (auto _ : state) {
        for (size_t i = 0; i < local.size(); ++i) world[i] = local[i].Compose(parent);
        benchmark::ClobberMemory();
    }
    // One iteration makes 256 compositions, so the item rate compares directly with
    // BM_XformCompose.
    state.SetItemsProcessed(state.iterations() * int64_t(local.size()));
}
BENCHMARK(BM_XformComposeMany);

void BM_XformMapPoint(benchmark::State& state) {
    Xform34 a = Xform34::FromAnglesZXY(0.1, 0.2, 0.3);
    a.SetRow(3, 1, 2, 3);
    std::vector<Vec3> pts(1024);
    for (size_t i = 0; i < pts.size(); ++i) pts[i] = {double(i), 0.5 * i, -0.25 * i};
    for (auto _ : state) {
        // Points are mapped in place: each pass starts from the previous pass's output, while
        // points within a pass don't depend on each other.
        for (Vec3& p : pts) p = a.MapPoint(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(pts.size()));
}
BENCHMARK(BM_XformMapPoint);

}  // namespace
