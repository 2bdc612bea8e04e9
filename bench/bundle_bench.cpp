// The bundle adjustment's factorisations and its step. CholParallel and FastCholBlocked are
// timed against OpenBLAS dpotrf on the same SPD matrix and thread count (target: within 2x);
// CholParallel, a whole solve, also against dpotrf followed by dpotrs (reported),
// CholPivoted (serial by design) reported. BundleStep is timed per iteration on a BAL-style
// problem of 100, 300, 1,000 or 3,000 frames (the first argument), 5/3 as many trackers each
// seen on 60 frames, one fixed lens with focal and quadratic unknowns, 1-pixel noise.
// BundleAdjust on that problem is timed against Ceres Solver from the same start (analytic
// costs of the same projection): per iteration, and to our final RMS within 1 %. Ceres runs
// SPARSE_SCHUR with its own ordering, the points eliminated (its choice for a long shot;
// target: our step within its iteration at 1,000 and 3,000 frames, our adjustment within its
// solve), and eliminating the frame blocks as we do, and up to 300 frames DENSE_SCHUR
// eliminating the frame blocks as we do, and at 300 frames with Ceres' own ordering and with
// LAPACK. Thread-fair rows: every one-thread row against ours without workers or on one; on
// 8 threads SPARSE_SCHUR against our 8 workers (its evaluation, Schur complement and
// factorisation all take the threads). DENSE_SCHUR on 8 threads is not thread-fair: its Eigen
// factorisation is serial whatever num_threads says. Without OpenBLAS or Ceres their rows are
// skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "solver/bundlelayout.h"
#include "solver/bundlestep.h"
#include "solver/bundletrackers.h"
#include "solver/cholesky.h"
#include "solver/fastcholesky.h"

#ifdef QUARVELIN_HAVE_CERES
#include "bench/ceresbundle.h"
#endif

#include "solver/bundleadjust.h"
#include "solver/netrms.h"

#ifdef QUARVELIN_HAVE_OPENBLAS
extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
extern "C" void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, double* b,
                        const int* ldb, int* info);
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
    // Dense, as the reduced camera system is: a random symmetric matrix (spectral norm about
    // 2 sqrt(n)) shifted by 3 sqrt(n), so its eigenvalues lie in about [sqrt(n), 5 sqrt(n)].
    // A banded matrix would leave the pivoted factor full of subnormal fill, which measures the
    // processor's subnormal arithmetic rather than the factorisation.
    S.assign(size_t(n) * n, 0.0);
    const double shift = 3.0 * std::sqrt(double(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) S[size_t(i) * n + j] = S[size_t(j) * n + i] = u(rng) + (i == j ? shift : 0.0);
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
    // The buffers are kept across steps: the first call's page faults are not timed.
    SolveCholesky(matS, y, g, nullptr, &buffers, nullptr);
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

// The same job as a whole CholParallel row: the factor and the solve for one right-hand side.
void BM_DpotrfDpotrs(benchmark::State& state) {
    const int n = int(state.range(0)), threads = std::max(1, int(state.range(1))), one = 1;
    const std::vector<double>& S = Spd(n);
    std::vector<double> F(S.size()), b(n);
    openblas_set_num_threads(threads);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(F.data(), S.data(), sizeof(double) * S.size());
        std::fill(b.begin(), b.end(), 1.0);
        state.ResumeTiming();
        int info = 0;
        dpotrf_("U", &n, F.data(), &n, &info);
        dpotrs_("U", &n, &one, F.data(), &n, b.data(), &n, &info);
        benchmark::DoNotOptimize(info);
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_DpotrfDpotrs)->Args({2000, 1})->Args({2000, 8})->Args({6000, 8})->Unit(benchmark::kMillisecond);
#endif

// A camera on `frames` frames orbiting 5/3 as many points, each seen over 60 frames; frame 0's
// pose and the last frame's position are held.
std::unique_ptr<Cranker> BalProblem(ParallelServer* server, std::atomic<int32_t>* stop, int frames) {
    auto c = std::make_unique<Cranker>(nullptr, stop, server);
    auto lens = std::make_unique<CrankLens>();
    lens->lens_mode = LensMode::Fixed;
    lens->find_quadratic = 1;
    lens->img_width = 1920;
    lens->aspect = 16.0 / 9.0;
    lens->gscl = 1.5;
    const int points = frames * 5 / 3;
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
        tr->fFirst = (t * (frames - 60)) / (points - 1);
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
    c->problem.enable_constraints = 1;
    c->problem.lenses.push_back(std::move(lens));
    c->problem.objects.push_back(std::move(cam));
    BundleLayout(*c);
    return c;
}

// args: frames, workers.
void BM_BundleStep(benchmark::State& state) {
    std::atomic<int32_t> stop{0};
    auto c = BalProblem(Server(int(state.range(1))), &stop, int(state.range(0)));
    c->damping.stepFraction = 1.0;
    // Damped as the adjustment's steps are once a step fails: the longer shots' first undamped
    // step does (a non-positive pivot), which would time a step without its back substitution.
    c->damping.lmLambda = c->options.damping.lmLambdaStart;
    c->problem.SaveLenses();
    // The first step's page faults (matS is first touched there) are not timed.
    BundleStep(*c);
    c->problem.RestoreLenses();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BundleStep(*c));
        state.PauseTiming();
        c->problem.RestoreLenses();
        state.ResumeTiming();
    }
    // One more step, untimed, with the stage timing: its stages in milliseconds.
    c->report.want_timing = 1;
    state.counters["code"] = double(BundleStep(*c));
    c->problem.RestoreLenses();
    for (size_t k = 0; k < c->report.timingNames.size(); ++k)
        for (const char* stage : {"ZerBun", "Partls", "Reduce", "Choles", "ChoFAIL", "BakSub", "Update"})
            if (std::strcmp(c->report.timingNames[k], stage) == 0) state.counters[stage] = c->report.timingValues[k];
    state.counters["reduce_block"] = c->normal.reduce_block;
    state.counters["tBcol"] = c->normal.tBcol;
    state.counters["trackers_out"] = EliminateTrackers(c->normal, c->options, c->latch_SVD);
}

// The full adjustment from the perturbed start to convergence. args: frames, workers.
void BM_BundleAdjust(benchmark::State& state) {
    std::atomic<int32_t> stop{0};
    double iterations = 0.0, rms = 0.0, startRms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto c = BalProblem(Server(int(state.range(1))), &stop, int(state.range(0)));
        state.ResumeTiming();
        benchmark::DoNotOptimize(BundleAdjust(*c).Succeeded());
        iterations = c->report.bundle_iterations;
        rms = c->endErr;
        startRms = c->startErr;
    }
    state.counters["start_rms"] = startRms;
    state.counters["iterations"] = iterations;
    state.counters["rms"] = rms;
}

#ifdef QUARVELIN_HAVE_CERES
// Our converged RMS on the problem: the level Ceres is timed to (within 1 %).
double TargetRms(int frames) {
    static std::map<int, double> rms;
    if (!rms.count(frames)) {
        std::atomic<int32_t> stop{0};
        auto c = BalProblem(Server(8), &stop, frames);
        BundleAdjust(*c);
        rms[frames] = c->endErr;
    }
    return rms[frames];
}

// The BAL problem's start in Ceres' blocks; poses, points and the lens owned here.
struct CeresBal {
    std::vector<std::array<double, 12>> poses;
    std::vector<std::array<double, 3>> points;
    double lens[2] = {0.0, 0.0};
    int observations = 0;
    std::unique_ptr<ceres::Problem> problem;

    explicit CeresBal(const Cranker& c) {
        const CrankObj& o = *c.problem.objects[0];
        const CrankLens& L = *c.problem.lenses[0];
        poses.resize(o.nframe);
        for (int f = 0; f < o.nframe; ++f) {
            for (int k = 0; k < 9; ++k) poses[f][k] = o.Rc[f].data[k];
            for (int k = 0; k < 3; ++k) poses[f][9 + k] = o.Pc[f].data[k];
        }
        points.resize(o.np());
        for (int t = 0; t < o.np(); ++t)
            for (int k = 0; k < 3; ++k) points[t][k] = o.trackers[t]->pos.data[k];
        lens[0] = L.gscl;
        lens[1] = L.lens.quadratic;
        problem = std::make_unique<ceres::Problem>();
        for (int t = 0; t < o.np(); ++t) {
            const TrackerEntry& tr = *o.trackers[t];
            for (int f = tr.fFirst; f <= tr.fLast; ++f) {
                const TrackerSample& smp = tr.observations[f];
                problem->AddResidualBlock(new ProjectionCost(smp.x, smp.y, L.aspect), nullptr, poses[f].data(),
                                          points[t].data(), lens);
                ++observations;
            }
        }
        for (int f = 0; f < o.nframe; ++f) {
            if (o.pathZap[f] == 0x3f)
                problem->SetParameterBlockConstant(poses[f].data());
            else
                problem->SetManifold(poses[f].data(), new PoseManifold(o.pathZap[f] == 0x07));
        }
    }

    double Rms(double cost) const { return std::sqrt(2.0 * cost / observations); }
};

// Stops the solve once its RMS is within 1 % of the target.
class RmsStop final : public ceres::IterationCallback {
public:
    RmsStop(const CeresBal& b, double target) : b_(b), target_(target) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
        return b_.Rms(s.cost) <= 1.01 * target_ ? ceres::SOLVER_TERMINATE_SUCCESSFULLY : ceres::SOLVER_CONTINUE;
    }

private:
    const CeresBal& b_;
    double target_;
};

// lapack: the reduced system factorised by LAPACK (OpenBLAS, on as many threads) in place of
// Eigen; sparse: SPARSE_SCHUR.
ceres::Solver::Options CeresOptions(CeresBal& b, int threads, bool ourOrdering, bool lapack, bool sparse) {
    ceres::Solver::Options options;
    options.linear_solver_type = sparse ? ceres::SPARSE_SCHUR : ceres::DENSE_SCHUR;
    options.num_threads = threads;
    if (lapack) options.dense_linear_algebra_library_type = ceres::LAPACK;
#ifdef QUARVELIN_HAVE_OPENBLAS
    // SPARSE_SCHUR's supernodal factorisation calls BLAS too: on as many threads, not on
    // OpenBLAS' default of every processor.
    openblas_set_num_threads(threads);
#endif
    options.logging_type = ceres::SILENT;
    if (ourOrdering) {
        auto ordering = std::make_shared<ceres::ParameterBlockOrdering>();
        for (auto& p : b.poses) ordering->AddElementToGroup(p.data(), 0);
        for (auto& p : b.points) ordering->AddElementToGroup(p.data(), 1);
        ordering->AddElementToGroup(b.lens, 1);
        options.linear_solver_ordering = ordering;
    }
    return options;
}

// args: frames, threads, our ordering (1) or Ceres' (0), Eigen (0) or LAPACK (1), DENSE_SCHUR (0) or
// SPARSE_SCHUR (1). Manual time: the mean iteration of a run of ten, each iteration's evaluation, linear solve and
// step.
void BM_CeresIteration(benchmark::State& state) {
    const int threads = int(state.range(1));
    std::atomic<int32_t> stop{0};
    auto c = BalProblem(nullptr, &stop, int(state.range(0)));
    for (auto _ : state) {
        CeresBal b(*c);
        ceres::Solver::Options options =
            CeresOptions(b, threads, state.range(2) != 0, state.range(3) != 0, state.range(4) != 0);
        options.max_num_iterations = 10;
        options.function_tolerance = options.gradient_tolerance = options.parameter_tolerance = 0.0;
        ceres::Solver::Summary summary;
        ceres::Solve(options, b.problem.get(), &summary);
        // Successful iterations only: a rejected step skips the Jacobian.
        double total = 0.0;
        int n = 0;
        for (size_t i = 1; i < summary.iterations.size(); ++i)
            if (summary.iterations[i].step_is_successful) {
                total += summary.iterations[i].iteration_time_in_seconds;
                ++n;
            }
        state.SetIterationTime(n ? total / n : 0.0);
    }
}

// Wall time of the solve from the start to our converged RMS (within 1 %).
void BM_CeresToRms(benchmark::State& state) {
    const int threads = int(state.range(1));
    const double target = TargetRms(int(state.range(0)));
    std::atomic<int32_t> stop{0};
    auto c = BalProblem(nullptr, &stop, int(state.range(0)));
    double iterations = 0.0, rms = 0.0, startRms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        CeresBal b(*c);
        ceres::Solver::Options options =
            CeresOptions(b, threads, state.range(2) != 0, state.range(3) != 0, state.range(4) != 0);
        RmsStop check(b, target);
        options.callbacks.push_back(&check);
        options.max_num_iterations = 200;
        ceres::Solver::Summary summary;
        state.ResumeTiming();
        ceres::Solve(options, b.problem.get(), &summary);
        iterations = double(summary.iterations.size() - 1);
        rms = b.Rms(summary.final_cost);
        startRms = b.Rms(summary.initial_cost);
    }
    state.counters["start_rms"] = startRms;
    state.counters["iterations"] = iterations;
    state.counters["rms"] = rms;
    state.counters["target"] = target;
}
#endif

}  // namespace

BENCHMARK(BM_CholParallel)->Args({2000, 1})->Args({2000, 8})->Args({6000, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastCholBlocked)->Args({2000, 1})->Args({2000, 8})->Args({6000, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CholPivoted)->Arg(2000)->Unit(benchmark::kMillisecond);
// Frames, workers.
void StepSizes(benchmark::internal::Benchmark* b) {
    for (int frames : {100, 300, 1000, 3000})
        for (int workers : {0, 8}) b->Args({frames, workers});
    b->Args({300, 1});
}
BENCHMARK(BM_BundleStep)->Apply(StepSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleAdjust)->Apply(StepSizes)->Unit(benchmark::kMillisecond);
#ifdef QUARVELIN_HAVE_CERES
// Frames, threads, our ordering, LAPACK, sparse.
void CeresSizes(benchmark::internal::Benchmark* b) {
    for (int frames : {100, 300, 1000, 3000})
        for (int threads : {1, 8}) {
            b->Args({frames, threads, 0, 0, 1});
            b->Args({frames, threads, 1, 0, 1});
            if (frames <= 300) b->Args({frames, threads, 1, 0, 0});
        }
    for (int threads : {1, 8}) {
        b->Args({300, threads, 1, 1, 0});
        b->Args({300, threads, 0, 0, 0});
    }
}
BENCHMARK(BM_CeresIteration)->Apply(CeresSizes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CeresToRms)->Apply(CeresSizes)->Unit(benchmark::kMillisecond);
#endif
