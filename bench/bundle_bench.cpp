// The bundle adjustment's factorisations and its step. CholParallel and FastCholBlocked are
// timed against OpenBLAS dpotrf on the same SPD matrix and thread count (target: within 2x),
// CholPivoted (serial by design) reported; BundleStep is timed per iteration on a BAL-style
// problem: 300 frames x 500 trackers, one fixed lens with focal and quadratic unknowns, 1-pixel
// noise. Without OpenBLAS its rows are skipped.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "solver/bundlelayout.h"
#include "solver/bundlestep.h"
#include "solver/cholesky.h"
#include "solver/fastcholesky.h"

#ifdef QUARVELIN_HAVE_OPENBLAS
extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
extern "C" void openblas_set_num_threads(int n);
#endif

namespace {

ParallelServer* Server(int workers) {
    static std::map<int, ParallelServer*> servers;
    if (workers <= 0) return nullptr;
    ParallelServer*& s = servers[workers];
    if (!s) s = new ParallelServer(workers);
    return s;
}

const std::vector<double>& Spd(int n) {
    static std::map<int, std::vector<double>> cache;
    std::vector<double>& S = cache[n];
    if (!S.empty()) return S;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // A banded random factor keeps the matrix well conditioned: S = B B^T + n I.
    std::vector<double> B(size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - 64); j <= i; ++j) B[size_t(i) * n + j] = u(rng);
    S.assign(size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0.0;
            for (int k = std::max(0, i - 64); k <= j; ++k) s += B[size_t(i) * n + k] * B[size_t(j) * n + k];
            S[size_t(i) * n + j] = S[size_t(j) * n + i] = s + (i == j ? n : 0.0);
        }
    return S;
}

void BM_CholParallel(benchmark::State& state) {
    const int n = int(state.range(0)), workers = int(state.range(1));
    const std::vector<double>& S = Spd(n);
    DMatrix matS, g, y;
    matS.Reshape(n, n);
    std::memcpy(matS.data, S.data(), sizeof(double) * S.size());
    g.Reshape(n, 1);
    for (int i = 0; i < n; ++i) g.data[i] = 1.0;
    CholBuffers buffers(Server(workers));
    for (auto _ : state) benchmark::DoNotOptimize(SolveCholesky(matS, y, g, nullptr, &buffers, nullptr));
}

void BM_FastCholBlocked(benchmark::State& state) {
    const int n = int(state.range(0)), workers = int(state.range(1));
    const std::vector<double>& S = Spd(n);
    std::vector<double> F(S.size());
    std::vector<int> start;
    for (int k = 0; k < n; k += 48) start.push_back(k);
    start.push_back(n);
    const int m = int(start.size()) - 1;
    std::vector<uint8_t> flags(size_t(m) * m);
    CholBuffers buffers(Server(workers));
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(F.data(), S.data(), sizeof(double) * S.size());
        std::fill(flags.begin(), flags.end(), kChoUnknown);
        state.ResumeTiming();
        benchmark::DoNotOptimize(FastCholBlocked(F.data(), n, n, m, start.data(), flags.data(), buffers, nullptr));
    }
}

void BM_CholPivoted(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<double>& S = Spd(n);
    std::vector<double> F(S.size()), temp(n);
    std::vector<int> perm(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(F.data(), S.data(), sizeof(double) * S.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(CholPivoted(F.data(), n, n, temp.data(), perm.data()));
    }
}

#ifdef QUARVELIN_HAVE_OPENBLAS
void BM_Dpotrf(benchmark::State& state) {
    const int n = int(state.range(0)), threads = std::max(1, int(state.range(1)));
    const std::vector<double>& S = Spd(n);
    std::vector<double> F(S.size());
    openblas_set_num_threads(threads);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(F.data(), S.data(), sizeof(double) * S.size());
        state.ResumeTiming();
        int info = 0;
        dpotrf_("U", &n, F.data(), &n, &info);
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_Dpotrf)->Args({2000, 1})->Args({2000, 8})->Args({6000, 8})->Unit(benchmark::kMillisecond);
#endif

// A camera on 300 frames orbiting 500 points, each seen over 60 frames; frame 0's pose and the
// last frame's position are held.
std::unique_ptr<Cranker> BalProblem(ParallelServer* server, std::atomic<int32_t>* stop) {
    auto c = std::make_unique<Cranker>(nullptr, stop, server);
    auto lens = std::make_unique<CrankLens>();
    lens->lens_mode = LensMode::Fixed;
    lens->find_quadratic = 1;
    lens->img_width = 1920;
    lens->aspect = 16.0 / 9.0;
    lens->gscl = 1.5;
    const int frames = 300, points = 500;
    lens->SetFrameCount(frames);
    lens->lensValid.assign(frames, 1);
    lens->anyLensValid = frames;
    auto cam = std::make_unique<CrankObj>();
    cam->object = 0;
    cam->lens = lens.get();
    cam->wld_scale = 10.0;
    cam->SetFrameCount(frames);
    cam->camValid.assign(frames, 1);
    cam->anyCamValid = frames;
    lens->camObj = cam.get();
    lens->subobjects.push_back(cam.get());
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0 / 960.0);
    for (int f = 0; f < frames; ++f) {
        const double a = f * 0.2 * M_PI / 180.0, s = std::sin(a), k = std::cos(a);
        const double R[9] = {k, 0, -s, 0, 1, 0, s, 0, k};
        for (int i = 0; i < 9; ++i) cam->Rc[f].data[i] = R[i];
        cam->Pc[f].data[0] = 10.0 * s;
        cam->Pc[f].data[2] = 10.0 * k;
    }
    for (int t = 0; t < points; ++t) {
        auto tr = std::make_unique<TrackerEntry>();
        tr->valid = 1;
        tr->fFirst = (t * (frames - 60)) / points;
        tr->fLast = tr->fFirst + 59;
        tr->observations.assign(frames, TrackerSample{});
        for (int k = 0; k < 3; ++k) tr->pos.data[k] = 2.0 * u(rng);
        for (int f = tr->fFirst; f <= tr->fLast; ++f) {
            const double* R = cam->Rc[f].data;
            double d[3], X[3];
            for (int k = 0; k < 3; ++k) d[k] = tr->pos.data[k] - cam->Pc[f].data[k];
            for (int i = 0; i < 3; ++i) X[i] = R[3 * i] * d[0] + R[3 * i + 1] * d[1] + R[3 * i + 2] * d[2];
            TrackerSample& smp = tr->observations[f];
            smp.x = float(1.5 * X[0] / -X[2] + noise(rng));
            smp.y = float(-1.5 * lens->aspect * X[1] / -X[2] + noise(rng));
            smp.weight = 1.0f;
        }
        for (int k = 0; k < 3; ++k) tr->pos.data[k] *= 1.0 + 0.03 * u(rng);
        cam->trackers.push_back(std::move(tr));
    }
    cam->pathLock = cam->Pc;
    cam->rotateLock.assign(frames, DMat31());
    cam->pathIsLocked.assign(frames, 0x3f);
    for (auto& w : cam->lockWeight) w.assign(frames, 0.0);
    cam->pathZap.assign(frames, 0);
    cam->pathZap[0] = 0x3f;
    cam->pathZap[frames - 1] = 0x07;
    c->enable_constraints = 1;
    c->lenses.push_back(std::move(lens));
    c->objects.push_back(std::move(cam));
    BundleLayout(*c);
    return c;
}

void BM_BundleStep(benchmark::State& state) {
    std::atomic<int32_t> stop{0};
    auto c = BalProblem(Server(int(state.range(0))), &stop);
    c->stepFraction = 1.0;
    c->SaveParams();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BundleStep(*c));
        state.PauseTiming();
        c->RestoreParams();
        state.ResumeTiming();
    }
    state.counters["reduce_block"] = c->reduce_block;
    state.counters["tBcol"] = c->tBcol;
}

}  // namespace

BENCHMARK(BM_CholParallel)->Args({2000, 1})->Args({2000, 8})->Args({6000, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastCholBlocked)->Args({2000, 1})->Args({2000, 8})->Args({6000, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CholPivoted)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleStep)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
