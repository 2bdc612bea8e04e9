// The constraint hot paths. CylinderFit over 6, 50 and 500 members at 1, 2, 4 and 8 workers
// against its floor, a plain loop of as many CylSearcher::Score calls as the fit makes (target
// 1.5x on one worker, 70 % parallel efficiency at 4). The circle rows of 20 members, evaluated
// and assembled, against the same arithmetic in a plain loop (target 1.3x) and against Ceres
// Evaluate of the same residuals as analytic costs (target 1.0x). Without Ceres its row is
// skipped.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "constraints/cylinderfit.h"
#include "constraints/residualrow.h"
#include "solver/cranker.h"

#ifdef QUARVELIN_HAVE_CERES
#include <ceres/ceres.h>
#endif

namespace {

ParallelServer* Server(int workers) {
    static std::map<int, ParallelServer*> servers;
    ParallelServer*& s = servers[workers];
    if (!s) s = new ParallelServer(workers);
    return s;
}

// Noisy points on a cylinder of radius 3 about (1, 2, z), turned a little.
std::vector<Vec3> Members(int n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> a(0.0, 6.283185307179586), h(-4.0, 4.0), e(-0.01, 0.01);
    std::vector<Vec3> v;
    for (int i = 0; i < n; ++i) {
        const double t = a(rng), z = h(rng);
        v.push_back(Vec3{1 + 3 * std::cos(t) + e(rng), 2 + 3 * std::sin(t) + e(rng), z + 0.3 * std::cos(t)});
    }
    return v;
}

// Counts the objective evaluations of the searches the fit runs.
class CountingSearcher final : public CylSearcher {
public:
    using CylSearcher::CylSearcher;
    double Evaluate() override {
        ++calls;
        return CylSearcher::Evaluate();
    }
    long calls = 0;
};

long ScoreCalls(int n) {
    static std::map<int, long> cache;
    long& c = cache[n];
    if (c) return c;
    CylinderFitContext context;
    context.positions = Members(n);
    context.SetBounds();
    context.MakeSeeds(nullptr);
    for (CylinderSeed seed : context.seeds) {
        CountingSearcher s(context);
        s.Search(seed);
        c += s.calls + 1;
    }
    return c;
}

void BM_CylinderFit(benchmark::State& state) {
    const std::vector<Vec3> pts = Members(int(state.range(0)));
    ParallelServer* server = Server(int(state.range(1)));
    CylinderSeed out;
    for (auto _ : state) {
        CylinderFitPositions(pts, out, server);
        benchmark::DoNotOptimize(out.v[6]);
    }
}
BENCHMARK(BM_CylinderFit)->ArgsProduct({{6, 50, 500}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CylinderScoreFloor(benchmark::State& state) {
    const int n = int(state.range(0));
    const long calls = ScoreCalls(n);
    CylinderFitContext context;
    context.positions = Members(n);
    context.SetBounds();
    CylSearcher s(context);
    s.SetAxis(Vec3{0, 0, 1});
    s.x[0] = 1.1, s.x[1] = 2.1, s.x[2] = 0.0, s.x[3] = 0.01, s.x[4] = -0.02, s.x[5] = 3.0;
    for (auto _ : state) {
        double sum = 0.0;
        for (long k = 0; k < calls; ++k) {
            s.x[3] = 1e-9 * double(k & 1023);
            sum += s.Score(nullptr);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["calls"] = double(calls);
}
BENCHMARK(BM_CylinderScoreFloor)->Arg(6)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Circle rows: 20 members, each a 3-vector row on its position and the shape's nine.

constexpr int kMembers = 20;

struct CircleProblem {
    std::vector<Vec3> P;
    Vec3 C{0.1, -0.2, 0.3};
    Xform34 F = Xform34::FromAnglesZXY(0.4, -0.9, 2.3).TransposeRotation();
    double rho = 2.0;
    CircleProblem() {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-2.5, 2.5);
        for (int i = 0; i < kMembers; ++i) P.push_back(Vec3{u(rng), u(rng), u(rng)});
    }
};

int Columns() { return 3 * kMembers + 9; }

void Prepare(Cranker& c) {
    const int n = Columns();
    c.tBcol = n;
    c.colL = 0;
    c.matS.Resize(n, n);
    c.matS.Zero();
    c.vecG.Alloc(n, 1);
    c.vecG.Zero();
}

void BM_CircleRows(benchmark::State& state) {
    const CircleProblem p;
    Cranker c(nullptr, nullptr);
    Prepare(c);
    const int shape = 3 * kMembers;
    ResidualRow row;
    for (auto _ : state) {
        double s = 0.0, w = 0.0;
        for (int i = 0; i < kMembers; ++i) {
            row.Begin(c, 0.05, &s, &w);
            row.AddCircleTerm(p.P[size_t(i)], 3 * i, p.C, shape, p.F, shape + 3, p.rho, shape + 6);
            row.FinishVector();
            row.Release();
        }
        for (int i = 0; i < kMembers; ++i) {
            row.Begin(c, 0.05, nullptr, nullptr);
            row.AddCircleTerm(p.P[size_t(i)], 3 * i, p.C, shape, p.F, shape + 3, p.rho, shape + 6);
            row.FinishVector();
            row.Release();
        }
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(c.vecG.data[0]);
    }
}
BENCHMARK(BM_CircleRows);

// The same residuals and blocks, and their JᵀJ and Jᵀr on the same columns, written out.
void CircleTerm(const CircleProblem& p, const Vec3& P, double r[3], double A[9], double turn[9], double d[3]) {
    const Vec3 v = Vec3::Sub(P, p.C), l = p.F.MapDir(v);
    const double t = std::sqrt(l.x * l.x + l.y * l.y), k = p.rho / t, e = p.rho / (t * t * t);
    r[0] = l.x - k * l.x;
    r[1] = l.y - k * l.y;
    r[2] = l.z;
    const double M[9] = {1 - e * l.y * l.y, e * l.x * l.y, 0, e * l.x * l.y, 1 - e * l.x * l.x, 0, 0, 0, 1};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int q = 0; q < 3; ++q) s += M[3 * i + q] * p.F.R[j][q];
            A[3 * i + j] = s;
        }
    const double vx[9] = {0, -v.z, v.y, v.z, 0, -v.x, -v.y, v.x, 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int q = 0; q < 3; ++q) s += A[3 * i + q] * vx[3 * q + j];
            turn[3 * i + j] = s;
        }
    d[0] = -l.x / t;
    d[1] = -l.y / t;
    d[2] = 0.0;
}

void BM_CircleRowsPlain(benchmark::State& state) {
    const CircleProblem p;
    const int n = Columns(), shape = 3 * kMembers;
    std::vector<double> S(size_t(n) * size_t(n), 0.0), g(size_t(n), 0.0);
    const double w = 0.05;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kMembers; ++i) {
            double r[3], A[9], turn[9], d[3];
            CircleTerm(p, p.P[size_t(i)], r, A, turn, d);
            sum += w * w * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        }
        for (int i = 0; i < kMembers; ++i) {
            double r[3], A[9], turn[9], d[3];
            CircleTerm(p, p.P[size_t(i)], r, A, turn, d);
            // Row q of the dense Jacobian over the member, centre, rotation and radius columns.
            int cols[4] = {3 * i, shape, shape + 3, shape + 6};
            for (int q = 0; q < 3; ++q) {
                double J[4][3];
                for (int j = 0; j < 3; ++j) {
                    J[0][j] = w * A[3 * q + j];
                    J[1][j] = -w * A[3 * q + j];
                    J[2][j] = w * turn[3 * q + j];
                    J[3][j] = j == 0 ? w * d[q] : 0.0;
                }
                for (int a = 0; a < 4; ++a)
                    for (int j = 0; j < 3; ++j) {
                        const int x = cols[a] + j;
                        g[size_t(x)] += J[a][j] * -w * r[q];
                        for (int b = 0; b < 4; ++b)
                            for (int k = 0; k < 3; ++k) {
                                const int y = cols[b] + k;
                                if (y <= x) S[size_t(x) * n + y] += J[a][j] * J[b][k];
                            }
                    }
            }
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(g.data());
    }
}
BENCHMARK(BM_CircleRowsPlain);

#ifdef QUARVELIN_HAVE_CERES
// One member's circle residual on its position, the centre, the rotation step and the radius.
class CircleCost final : public ceres::SizedCostFunction<3, 3, 3, 3, 1> {
public:
    CircleCost(const CircleProblem& p) : p_(p) {}
    bool Evaluate(const double* const* x, double* res, double** jac) const override {
        const Vec3 P{x[0][0], x[0][1], x[0][2]};
        double A[9], turn[9], d[3];
        CircleTerm(p_, P, res, A, turn, d);
        if (!jac) return true;
        for (int k = 0; k < 9; ++k) {
            if (jac[0]) jac[0][k] = A[k];
            if (jac[1]) jac[1][k] = -A[k];
            if (jac[2]) jac[2][k] = turn[k];
        }
        if (jac[3])
            for (int q = 0; q < 3; ++q) jac[3][q] = d[q];
        return true;
    }

private:
    const CircleProblem& p_;
};

void BM_CircleRowsCeres(benchmark::State& state) {
    const CircleProblem p;
    std::vector<double> pos(3 * kMembers);
    for (int i = 0; i < kMembers; ++i) {
        pos[size_t(3 * i)] = p.P[size_t(i)].x;
        pos[size_t(3 * i + 1)] = p.P[size_t(i)].y;
        pos[size_t(3 * i + 2)] = p.P[size_t(i)].z;
    }
    double centre[3] = {p.C.x, p.C.y, p.C.z}, turn[3] = {0, 0, 0}, rho = p.rho;
    ceres::Problem::Options options;
    options.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    ceres::Problem problem(options);
    for (int i = 0; i < kMembers; ++i)
        problem.AddResidualBlock(new CircleCost(p), nullptr, &pos[size_t(3 * i)], centre, turn, &rho);
    ceres::Problem::EvaluateOptions eo;
    double cost = 0.0;
    std::vector<double> residuals, gradient;
    ceres::CRSMatrix jacobian;
    for (auto _ : state) {
        problem.Evaluate(eo, &cost, &residuals, &gradient, &jacobian);
        benchmark::DoNotOptimize(cost);
    }
}
BENCHMARK(BM_CircleRowsCeres);
#endif

}  // namespace
