// The constraint hot paths. CylinderFit over 6, 50 and 500 members at 1, 2, 4 and 8 workers
// against its floor, a plain loop of as many CylSearcher::Score calls as the fit makes (target
// 1.5x on one worker, 70 % parallel efficiency at 4). The circle rows of 20 members, evaluated
// and assembled, against the same arithmetic in a plain loop (target 1.3x) and against Ceres
// Evaluate of the same residuals as analytic costs (target 1.0x), and so for the other posed
// kinds' rows: corners, mesh vertices and cylinder members. The same two anchors for
// AddConstraintResiduals over 500 line, plane, point and spacing constraints, which must not
// allocate once their rows have grown. Without Ceres its rows are skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "bench/heapcount.h"
#include "constraints/constraintsinstall.h"
#include "constraints/cylinderfit.h"
#include "constraints/kindnames.h"
#include "constraints/residualrow.h"
#include "phases/passthruphase.h"
#include "scene/constraintservices.h"
#include "scene/quai.h"
#include "settings/prefs.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "tests/support/objectscene.h"
#include "tests/support/prefsfixture.h"

#ifdef QUARVELIN_HAVE_CERES
#include <ceres/ceres.h>
#endif

namespace {

// Keeps one server per worker count for the life of the process, so threads are started once,
// outside the timed loops, and repeated runs at 4 workers share one pool. The map entry is taken
// by reference: a null pointer means that count has not been asked for yet, and the assignment
// fills the cached slot. The servers are not deleted.
ParallelServer* Server(int workers) {
    static std::map<int, ParallelServer*> servers;
    ParallelServer*& s = servers[workers];
    if (!s) s = new ParallelServer(workers);
    return s;
}

// Noisy points on a cylinder of radius 3 about (1, 2, z), turned a little.
std::vector<Vec3> Members(int n) {
    // The seed is fixed, so two calls with the same n return the same points. ScoreCalls relies on
    // that: it counts the searches on its own copy of the points BM_CylinderFit fits.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> a(0.0, 6.283185307179586), h(-4.0, 4.0), e(-0.01, 0.01);
    std::vector<Vec3> v;
    for (int i = 0; i < n; ++i) {
        const double t = a(rng), z = h(rng);
        // Braced initialisers are evaluated left to right, so the noise for x is drawn before the
        // noise for y and the sequence of draws is fixed.
        v.push_back(Vec3{1 + 3 * std::cos(t) + e(rng), 2 + 3 * std::sin(t) + e(rng), z + 0.3 * std::cos(t)});
    }
    return v;
}

// Counts the objective evaluations of the searches the fit runs.
class CountingSearcher final : public CylSearcher {
public:
    using CylSearcher::CylSearcher;
    // Hooks the virtual call Search makes for each evaluation, so the count follows the search's
    // real path without changing its result.
    double Evaluate() override {
        ++calls;
        return CylSearcher::Evaluate();
    }
    long calls = 0;
};

// Replays the fit's searches serially, one counting searcher per seed, and returns the total of
// objective evaluations for n members. The total is cached per n, with zero standing for not yet
// counted, so a rerun of the floor benchmark does not repeat the searches.
long ScoreCalls(int n) {
    static std::map<int, long> cache;
    long& c = cache[n];
    if (c) return c;
    CylinderFitContext context;
    context.positions = Members(n);
    context.SetBounds();
    context.MakeSeeds(nullptr);
    // The seed is copied on purpose: Search gets a local object, and the list in the context stays
    // as MakeSeeds left it.
    for (CylinderSeed seed : context.seeds) {
        CountingSearcher s(context);
        s.Search(seed);
        // One further call is added per seed on top of the counted evaluations. Three seeds with
        // 100 evaluations each would give 303.
        c += s.calls + 1;
    }
    return c;
}

// The points and the server are made before the loop, so only the fit is timed. Passing a value of
// the result to DoNotOptimize keeps the compiler from dropping the call.
void BM_CylinderFit(benchmark::State& state) {
    const std::vector<Vec3> pts = Members(int(state.range(0)));
    ParallelServer* server = Server(int(state.range(1)));
    CylinderSeed out;
    for (auto _ : state) {
        CylinderFitPositions(pts, out, server);
        benchmark::DoNotOptimize(out.v[6]);
    }
}
// Three sizes by four worker counts give twelve runs. Real time is needed because the calling
// thread's processor time would leave out the work done on the server's threads.
BENCHMARK(BM_CylinderFit)->ArgsProduct({{6, 50, 500}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the number of Score calls found by ScoreCalls with no search logic around them, on one
// thread. The ratio of BM_CylinderFit to this row is the cost of everything in the fit other than
// scoring.
void BM_CylinderScoreFloor(benchmark::State& state) {
    const int n = int(state.range(0));
    const long calls = ScoreCalls(n);
    CylinderFitContext context;
    context.positions = Members(n);
    context.SetBounds();
    CylSearcher s(context);
    s.SetAxis(Vec3{0, 0, 1});
    // A fixed state near the true cylinder, with centre (1, 2) and radius 3, so Score works on
    // ordinary magnitudes. The value of x[3] set here is replaced before the first call.
    s.x[0] = 1.1, s.x[1] = 2.1, s.x[2] = 0.0, s.x[3] = 0.01, s.x[4] = -0.02, s.x[5] = 3.0;
    for (auto _ : state) {
        double sum = 0.0;
        for (long k = 0; k < calls; ++k) {
            // A slightly different parameter for each call stops the compiler from treating the
            // calls as one repeated value. It runs from 0 to 1.023e-6 and returns to 0 at k =
            // 1024, too small a change to alter the nature of the work.
            s.x[3] = 1e-9 * double(k & 1023);
            sum += s.Score(nullptr);
        }
        benchmark::DoNotOptimize(sum);
    }
    // Reported so that the floor can also be read as a time per Score call.
    state.counters["calls"] = double(calls);
}
BENCHMARK(BM_CylinderScoreFloor)->Arg(6)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Circle rows: 20 members, each a 3-vector row on its position and the shape's nine.

constexpr int kMembers = 20;

// The shared input of the three circle benchmarks. The seed is fixed, so the solver rows, the
// plain loop and the Ceres costs see the same 20 positions, centre, rotation and radius. F is the
// transposed rotation: it takes world directions into the circle's frame, where the circle lies in
// the plane z = 0.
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

// 69 columns: 0 to 59 for the members, 60 to 62 for the centre or translation, 63 to 65 for the
// rotation and 66 to 68 for the size. Shapes with a single size value use only column 66 of the
// last three.
int Columns() { return 3 * kMembers + 9; }

// Gives the cranker an empty dense system of the size the rows below address. It must run before
// the first row is assembled, since the rows add into matS and vecG.
void Prepare(Cranker& c) {
    const int n = Columns();
    c.normal.tBcol = n;
    c.normal.colL = 0;
    c.normal.matS.Resize(n, n);
    c.normal.matS.Zero();
    c.normal.vecG.Alloc(n, 1);
    c.normal.vecG.Zero();
}

// Each iteration makes two passes over the members, as an adjustment step does: the first sums the
// weighted squared residuals through s and w, the second has null sums and assembles. The system
// is not cleared between iterations, so its values grow, while the number of operations stays the
// same.
void BM_CircleRows(benchmark::State& state) {
    const CircleProblem p;
    Cranker c(nullptr, nullptr);
    Prepare(c);
    const int shape = 3 * kMembers;
    ResidualRow row;
    for (auto _ : state) {
        double s = 0.0, w = 0.0;
        for (int i = 0; i < kMembers; ++i) {
            // The calls go in the order Begin, one term, FinishVector, Release, and the one row
            // object is reused for all members so that its storage can be kept.
            row.Begin(c.normal, 0.05, &s, &w);
            row.AddCircleTerm(p.P[size_t(i)], 3 * i, p.C, shape, p.F, shape + 3, p.rho, shape + 6);
            row.FinishVector();
            row.Release();
        }
        // The assembly pass recomputes each term instead of keeping it from the first pass.
        // BM_CircleRowsPlain does the same, so that both sides do equal work.
        for (int i = 0; i < kMembers; ++i) {
            row.Begin(c.normal, 0.05, nullptr, nullptr);
            row.AddCircleTerm(p.P[size_t(i)], 3 * i, p.C, shape, p.F, shape + 3, p.rho, shape + 6);
            row.FinishVector();
            row.Release();
        }
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(c.normal.vecG.data[0]);
    }
}
BENCHMARK(BM_CircleRows);

// The same residuals and blocks, and their JᵀJ and Jᵀr on the same columns, written out.
void CircleTerm(const CircleProblem& p, const Vec3& P, double r[3], double A[9], double turn[9], double d[3]) {
    // The residual is the vector from the nearest point of the circle to the member, in the
    // circle's frame. For l = (3, 4, 1) and rho = 2, t is 5 and k is 0.4, so r = (1.8, 2.4, 1);
    // its in-plane length 3 is 5 - 2. Since t divides, a member must not lie on the circle's axis.
    const Vec3 v = Vec3::Sub(P, p.C), l = p.F.MapDir(v);
    const double t = std::sqrt(l.x * l.x + l.y * l.y), k = p.rho / t, e = p.rho / (t * t * t);
    r[0] = l.x - k * l.x;
    r[1] = l.y - k * l.y;
    r[2] = l.z;
    // M is dr/dl. The diagonal follows from 1 - rho/t + rho x²/t³ = 1 - rho y²/t³. With l = (3, 4,
    // 1) and rho = 2, e is 0.016 and the first row is 0.744, 0.192, 0.
    const double M[9] = {1 - e * l.y * l.y, e * l.x * l.y, 0, e * l.x * l.y, 1 - e * l.x * l.x, 0, 0, 0, 1};
    // A = dr/dP is M times the rotation of F. R is indexed by input axis first: F.R[j][q] is how
    // much l's component q changes with component j of v. The centre's block is -A, because v is P
    // - C.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int q = 0; q < 3; ++q) s += M[3 * i + q] * p.F.R[j][q];
            A[3 * i + j] = s;
        }
    // The cross-product matrix of v. Turning the shape by a small w moves v, as the shape sees it,
    // by v x w, so the rotation block is A times this matrix.
    const double vx[9] = {0, -v.z, v.y, v.z, 0, -v.x, -v.y, v.x, 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int q = 0; q < 3; ++q) s += A[3 * i + q] * vx[3 * q + j];
            turn[3 * i + j] = s;
        }
    // The derivative by the radius: a larger circle moves its nearest point outwards, which
    // shortens the residual along the unit in-plane direction. For l = (3, 4, 1) it is (-0.6,
    // -0.8, 0).
    d[0] = -l.x / t;
    d[1] = -l.y / t;
    d[2] = 0.0;
}

// The floor for BM_CircleRows: the same two passes, but with direct indexing into a flat row-major
// matrix. S and g are likewise left to accumulate from one iteration to the next.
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
            // Evaluated again, as the solver's rows are in their second pass; reusing the first
            // pass's values would make the floor too low.
            CircleTerm(p, p.P[size_t(i)], r, A, turn, d);
            // Row q of the dense Jacobian over the member, centre, rotation and radius columns.
            int cols[4] = {3 * i, shape, shape + 3, shape + 6};
            for (int q = 0; q < 3; ++q) {
                double J[4][3];
                for (int j = 0; j < 3; ++j) {
                    // The weight multiplies both the Jacobian and the residual, so the products
                    // below carry w squared. The radius fills one column of its group and the
                    // other two stay zero.
                    J[0][j] = w * A[3 * q + j];
                    J[1][j] = -w * A[3 * q + j];
                    J[2][j] = w * turn[3 * q + j];
                    J[3][j] = j == 0 ? w * d[q] : 0.0;
                }
                for (int a = 0; a < 4; ++a)
                    for (int j = 0; j < 3; ++j) {
                        const int x = cols[a] + j;
                        // The minus sign makes g the right-hand side -Jᵀr of the normal equations,
                        // so that solving the system gives the step itself.
                        g[size_t(x)] += J[a][j] * -w * r[q];
                        for (int b = 0; b < 4; ++b)
                            for (int k = 0; k < 3; ++k) {
                                const int y = cols[b] + k;
                                // Keeps the lower triangle only. Of the 144 column pairs a
                                // residual row touches, 78 pass the test.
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
    // Keeps a reference, so the problem must outlive the cost. In BM_CircleRowsCeres p is declared
    // before the ceres::Problem that owns the costs and is therefore destroyed after it.
    CircleCost(const CircleProblem& p) : p_(p) {}
    // Reads only the member position from the parameter blocks; the centre, rotation and radius
    // come from the stored problem, and the rotation block is the derivative at a zero step. That
    // is right for evaluation at the start values, which is all the benchmark does, but not for a
    // solve that moves the shape.
    bool Evaluate(const double* const* x, double* res, double** jac) const override {
        const Vec3 P{x[0][0], x[0][1], x[0][2]};
        double A[9], turn[9], d[3];
        CircleTerm(p_, P, res, A, turn, d);
        if (!jac) return true;
        // Ceres expects row-major blocks, which A and turn already are. It may pass a null block
        // for a parameter it does not need, hence the test on each one.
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
    // Ceres keeps pointers into this array, so it gets its full size before the blocks are added
    // and must not be resized afterwards.
    std::vector<double> pos(3 * kMembers);
    for (int i = 0; i < kMembers; ++i) {
        pos[size_t(3 * i)] = p.P[size_t(i)].x;
        pos[size_t(3 * i + 1)] = p.P[size_t(i)].y;
        pos[size_t(3 * i + 2)] = p.P[size_t(i)].z;
    }
    // All 20 residual blocks share these three blocks. The problem has 60 residuals and 67
    // columns, against 69 in the dense system, where two size columns stay unused.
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
        // One call yields the cost, residuals, gradient and sparse Jacobian. JᵀJ is not formed
        // here, whereas the solver's rows and the plain loop do form it.
        problem.Evaluate(eo, &cost, &residuals, &gradient, &jacobian);
        benchmark::DoNotOptimize(cost);
    }
}
BENCHMARK(BM_CircleRowsCeres);
#endif

// ---- The other posed kinds' rows, 20 members each on the shape's nine columns: a rectangle's or
// box's corners, a mesh's scaled vertices and a cylinder's radial offsets, each written out once as
// its residual and four 3 x 3 blocks (member, translation or centre, rotation, size).

enum class PosedKind { kCorner, kMesh, kCylinder };

// One input type for the three kinds, so that a single set of benchmark functions serves them all.
// X has two meanings: for the corner and the mesh it maps the shape to the world, translation
// included; for the cylinder it is the transposed rotation, which takes world directions into the
// cylinder's frame, and C holds the centre.
struct PosedProblem {
    PosedKind kind;
    std::vector<Vec3> P, U;  // member positions; their corners or vertices
    Vec3 C{0.1, -0.2, 0.3};  // the cylinder's centre
    Xform34 X = Xform34::FromAnglesZXY(0.4, -0.9, 2.3);
    Vec3 S{1.5, 0.7, 2.2};  // the mesh's scale and the cylinder's radius are S.x
    explicit PosedProblem(PosedKind k) : kind(k) {
        if (k == PosedKind::kCylinder) {
            X = X.TransposeRotation();
        } else {
            X.T[0] = 0.3;
            X.T[1] = -0.4;
            X.T[2] = 0.2;
        }
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-2.5, 2.5), c(-0.5, 0.5);
        // U is drawn for the cylinder as well, though its term does not read it, so the random
        // sequence and therefore the member positions are the same for all three kinds.
        for (int i = 0; i < kMembers; ++i) {
            P.push_back(Vec3{u(rng), u(rng), u(rng)});
            U.push_back(Vec3{c(rng), c(rng), c(rng)});
        }
    }
    // The number of size parameters Ceres gets. The dense systems reserve three size columns
    // whatever the kind.
    int SizeColumns() const { return kind == PosedKind::kCorner ? 3 : 1; }
    // Adds member i's term through the solver's own row functions. The column arguments must match
    // those of PosedRowsPlain: member at 3i, translation or centre at 60, rotation at 63, size at
    // 66.
    void Add(ResidualRow& row, int i) const {
        const int shape = 3 * kMembers;
        const Vec3& p = P[size_t(i)];
        switch (kind) {
        case PosedKind::kCorner:
            row.AddPosedPointTerm(p, 3 * i, U[size_t(i)], X, shape, shape + 3, S, shape + 6);
            break;
        case PosedKind::kMesh:
            row.AddScaledPosedPointTerm(p, 3 * i, U[size_t(i)], X, shape, shape + 3, S.x, shape + 6);
            break;
        case PosedKind::kCylinder: row.AddCylinderTerm(p, 3 * i, C, shape, X, shape + 3, S.x, shape + 6); break;
        }
    }
    // Member i's residual r and blocks J (row-major, unweighted) on its four column groups.
    void Term(const Vec3& p, int i, double r[3], double J[4][9]) const {
        const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (kind == PosedKind::kCylinder) {
            // The cylinder follows the circle's derivation with the axial part removed: r[2] and
            // the third row of M are zero, since a member may slide freely along the axis. For l =
            // (3, 4, 9) and radius 1.5, t is 5, k is 0.3 and r = (2.1, 2.8, 0), whose length is 5
            // - 1.5. A member on the axis would divide by zero.
            const Vec3 v = Vec3::Sub(p, C), l = X.MapDir(v);
            const double t = std::sqrt(l.x * l.x + l.y * l.y), k = S.x / t, e = S.x / (t * t * t);
            r[0] = l.x - k * l.x;
            r[1] = l.y - k * l.y;
            r[2] = 0.0;
            const double M[9] = {1 - e * l.y * l.y, e * l.x * l.y, 0, e * l.x * l.y, 1 - e * l.x * l.x, 0, 0, 0, 0};
            const double vx[9] = {0, -v.z, v.y, v.z, 0, -v.x, -v.y, v.x, 0};
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    double s = 0.0;
                    for (int q = 0; q < 3; ++q) s += M[3 * a + q] * X.R[b][q];
                    J[0][3 * a + b] = s;
                    J[1][3 * a + b] = -s;
                }
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    double s = 0.0;
                    for (int q = 0; q < 3; ++q) s += J[0][3 * a + q] * vx[3 * q + b];
                    J[2][3 * a + b] = s;
                }
            // Row-major, so the derivative by the radius sits in entries 0, 3 and 6, the first
            // column. The two other columns are zero.
            const double first[9] = {-l.x / t, 0, 0, -l.y / t, 0, 0, 0, 0, 0};
            std::copy(first, first + 9, J[3]);
            return;
        }
        const Vec3& c = U[size_t(i)];
        const bool corner = kind == PosedKind::kCorner;
        const double s = corner ? 1.0 : S.x;
        // A corner is scaled per axis before the rotation, a mesh vertex uniformly after it. With
        // S = (1.5, 0.7, 2.2), the corner (0.5, -0.5, 0) becomes (0.75, -0.35, 0) and is then
        // rotated. For a corner s is 1, so sq equals q.
        const Vec3 q = X.MapDir(corner ? Vec3{c.x * S.x, c.y * S.y, c.z * S.z} : c), sq = Vec3::Scale(q, s);
        // Here the residual is shape minus member, the opposite sense to the cylinder's, which is
        // why the member block below is -I and the translation block +I.
        r[0] = sq.x + X.T[0] - p.x;
        r[1] = sq.y + X.T[1] - p.y;
        r[2] = sq.z + X.T[2] - p.z;
        // The rotation acts on the point before translation, so m leaves out X.T. The derivative
        // of w x m by w is minus the cross-product matrix of m, which is what turn holds.
        const Vec3& m = corner ? q : sq;
        const double turn[9] = {0, m.z, -m.y, -m.z, 0, m.x, m.y, -m.x, 0};
        for (int k = 0; k < 9; ++k) {
            J[0][k] = -I[k];
            J[1][k] = I[k];
            J[2][k] = turn[k];
        }
        const double cs[3] = {c.x, c.y, c.z}, qs[3] = {q.x, q.y, q.z};
        // For a corner, column b is the shape's rotated axis b times the corner's coordinate on
        // it, one column per size. For a mesh the only size is the uniform scale, whose derivative
        // is the unscaled rotated vertex q, in the first column.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) J[3][3 * a + b] = corner ? X.R[b][a] * cs[b] : (b == 0 ? qs[a] : 0.0);
    }
};

// Evaluates and then assembles all members through the solver's rows and returns the weighted sum
// of squares. Prepare must have been called on c. Results are added to the system, so a caller
// that compares values has to start from zero.
double PosedRows(const PosedProblem& p, Cranker& c, ResidualRow& row) {
    double s = 0.0, w = 0.0;
    for (int i = 0; i < kMembers; ++i) {
        row.Begin(c.normal, 0.05, &s, &w);
        p.Add(row, i);
        row.FinishVector();
        row.Release();
    }
    for (int i = 0; i < kMembers; ++i) {
        row.Begin(c.normal, 0.05, nullptr, nullptr);
        p.Add(row, i);
        row.FinishVector();
        row.Release();
    }
    return s;
}

// The same sums, JᵀJ and Jᵀr on the same columns, in a plain loop.
double PosedRowsPlain(const PosedProblem& p, std::vector<double>& S, std::vector<double>& g) {
    // S must hold n * n values and g must hold n, with n = 69. They are added to, not cleared, in
    // step with PosedRows.
    const int n = Columns(), shape = 3 * kMembers;
    const double w = 0.05;
    double sum = 0.0;
    for (int i = 0; i < kMembers; ++i) {
        double r[3], B[4][9];
        p.Term(p.P[size_t(i)], i, r, B);
        sum += w * w * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    }
    for (int i = 0; i < kMembers; ++i) {
        double r[3], B[4][9];
        p.Term(p.P[size_t(i)], i, r, B);
        // Whole diagonal blocks and the lower of the cross blocks, as the solver keeps them.
        const int cols[4] = {3 * i, shape, shape + 3, shape + 6};
        for (int q = 0; q < 3; ++q) {
            double J[4][3];
            // Picks row q out of the four row-major 3 x 3 blocks and applies the weight once; the
            // residual gets its own factor w where g is updated.
            for (int a = 0; a < 4; ++a)
                for (int j = 0; j < 3; ++j) J[a][j] = w * B[a][3 * q + j];
            for (int a = 0; a < 4; ++a)
                for (int j = 0; j < 3; ++j) {
                    const int x = cols[a] + j;
                    g[size_t(x)] += J[a][j] * -w * r[q];
                    // Each residual row fills four diagonal and six cross blocks of nine entries,
                    // 90 products in all. The order of the blocks comes from their columns, so a
                    // member's block at 3i always ends up in the columns and the shape in the
                    // rows.
                    for (int b = 0; b < 4; ++b)
                        if (b == a || cols[b] < cols[a])
                            for (int k = 0; k < 3; ++k) S[size_t(x) * n + size_t(cols[b] + k)] += J[a][j] * J[b][k];
                }
        }
    }
    return sum;
}

// The plain loop's system against the rows' from zero: the same, or an error text.
const char* CheckPosedPlain(const PosedProblem& p) {
    // Uses its own cranker and arrays, so both systems start from zero and the benchmark's own
    // system is left untouched.
    Cranker c(nullptr, nullptr);
    Prepare(c);
    ResidualRow row;
    const double s1 = PosedRows(p, c, row);
    const size_t n = size_t(Columns());
    std::vector<double> S(n * n, 0.0), g(n, 0.0);
    const double s2 = PosedRowsPlain(p, S, g);
    // Written as a negated comparison so that a NaN in either sum fails the check, since
    // comparisons with NaN are false.
    if (!(std::abs(s1 - s2) <= 1e-9 * s1)) return "plain sums differ";
    double worst = 0.0, scale = 0.0;
    // The whole square is compared, including the parts of the upper triangle the plain loop
    // leaves at zero, so the two sides must also agree on which entries they write.
    for (size_t i = 0; i < n * n; ++i) {
        worst = std::max(worst, std::abs(S[i] - c.normal.matS.data[i]));
        scale = std::max(scale, std::abs(c.normal.matS.data[i]));
    }
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(g[i] - c.normal.vecG.data[i]));
    // The tolerance is relative to the largest matrix entry. Requiring a positive scale rejects
    // the case where nothing was assembled and two zero matrices would agree.
    return worst > 1e-9 * scale || !(scale > 0.0) ? "plain system differs" : nullptr;
}

void BM_PosedRows(benchmark::State& state, PosedKind kind) {
    const PosedProblem p(kind);
    // Timing against a floor that computes something else would be meaningless, so the equality of
    // the two systems is tested first, outside the timed loop. After SkipWithError the function
    // must return without entering the loop.
    if (const char* e = CheckPosedPlain(p)) {
        state.SkipWithError(e);
        return;
    }
    Cranker c(nullptr, nullptr);
    Prepare(c);
    ResidualRow row;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PosedRows(p, c, row));
        benchmark::DoNotOptimize(c.normal.vecG.data[0]);
    }
}
// The second argument becomes part of the benchmark's name and the third is passed as kind, so the
// three kinds are reported as separate rows.
BENCHMARK_CAPTURE(BM_PosedRows, corner, PosedKind::kCorner);
BENCHMARK_CAPTURE(BM_PosedRows, mesh, PosedKind::kMesh);
BENCHMARK_CAPTURE(BM_PosedRows, cylinder, PosedKind::kCylinder);

void BM_PosedRowsPlain(benchmark::State& state, PosedKind kind) {
    const PosedProblem p(kind);
    const size_t n = size_t(Columns());
    std::vector<double> S(n * n, 0.0), g(n, 0.0);
    // No check is repeated here: BM_PosedRows compares this same loop with the solver's rows for
    // each kind.
    for (auto _ : state) {
        benchmark::DoNotOptimize(PosedRowsPlain(p, S, g));
        benchmark::DoNotOptimize(g.data());
    }
}
BENCHMARK_CAPTURE(BM_PosedRowsPlain, corner, PosedKind::kCorner);
BENCHMARK_CAPTURE(BM_PosedRowsPlain, mesh, PosedKind::kMesh);
BENCHMARK_CAPTURE(BM_PosedRowsPlain, cylinder, PosedKind::kCylinder);

#ifdef QUARVELIN_HAVE_CERES
// One member's posed residual on its position, the translation or centre, the rotation step and
// the size (three columns for the corners, one for the mesh's scale and the cylinder's radius).
class PosedCost final : public ceres::CostFunction {
public:
    // Block sizes are set at run time because the last one depends on the kind: 3, 3, 3, 3 for
    // corners and 3, 3, 3, 1 for the other two. The problem is held by reference and must outlive
    // the cost.
    PosedCost(const PosedProblem& p, int i) : p_(p), i_(i) {
        set_num_residuals(3);
        for (int g = 0; g < 3; ++g) mutable_parameter_block_sizes()->push_back(3);
        mutable_parameter_block_sizes()->push_back(p.SizeColumns());
    }
    bool Evaluate(const double* const* x, double* res, double** jac) const override {
        double J[4][9];
        // Only the member position is taken from Ceres; the pose and size come from the problem.
        // The derivatives therefore hold at the start values, where the benchmark evaluates.
        p_.Term(Vec3{x[0][0], x[0][1], x[0][2]}, i_, res, J);
        if (!jac) return true;
        for (int g = 0; g < 3; ++g)
            if (jac[g]) std::copy(J[g], J[g] + 9, jac[g]);
        if (jac[3]) {
            const int m = p_.SizeColumns();
            // Term always stores three columns per row, while Ceres wants exactly m. With m = 1
            // the copied entries are 0, 3 and 6 of the block; copying nine values would write past
            // the end of Ceres' array.
            for (int q = 0; q < 3; ++q)
                for (int j = 0; j < m; ++j) jac[3][m * q + j] = J[3][3 * q + j];
        }
        return true;
    }

private:
    const PosedProblem& p_;
    int i_;
};

void BM_PosedRowsCeres(benchmark::State& state, PosedKind kind) {
    const PosedProblem p(kind);
    std::vector<double> pos(3 * kMembers);
    for (int i = 0; i < kMembers; ++i) {
        pos[size_t(3 * i)] = p.P[size_t(i)].x;
        pos[size_t(3 * i + 1)] = p.P[size_t(i)].y;
        pos[size_t(3 * i + 2)] = p.P[size_t(i)].z;
    }
    // The second parameter block is the centre for a cylinder and the translation for the other
    // kinds, matching the columns at 60 in the dense systems. Ceres reads as many entries of size
    // as the cost declares: all three for corners, otherwise the first.
    const Vec3 at = kind == PosedKind::kCylinder ? p.C : Vec3{p.X.T[0], p.X.T[1], p.X.T[2]};
    double centre[3] = {at.x, at.y, at.z}, turn[3] = {0, 0, 0}, size[3] = {p.S.x, p.S.y, p.S.z};
    ceres::Problem::Options options;
    options.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    ceres::Problem problem(options);
    for (int i = 0; i < kMembers; ++i)
        problem.AddResidualBlock(new PosedCost(p, i), nullptr, &pos[size_t(3 * i)], centre, turn, size);
    ceres::Problem::EvaluateOptions eo;
    double cost = 0.0;
    std::vector<double> residuals, gradient;
    ceres::CRSMatrix jacobian;
    for (auto _ : state) {
        problem.Evaluate(eo, &cost, &residuals, &gradient, &jacobian);
        benchmark::DoNotOptimize(cost);
    }
}
BENCHMARK_CAPTURE(BM_PosedRowsCeres, corner, PosedKind::kCorner);
BENCHMARK_CAPTURE(BM_PosedRowsCeres, mesh, PosedKind::kMesh);
BENCHMARK_CAPTURE(BM_PosedRowsCeres, cylinder, PosedKind::kCylinder);
#endif

// ---- The line, plane, point and spacing kinds: 500 constraints on one camera block. 400 have
// 20 members drawn from 300 trackers (lines, planes, evenly spaced rows); 100 are parents of
// two of them (parallel, perpendicular, a common point, the same spacing).

constexpr int kPool = 300, kGroups = 100, kKindMembers = 20;

// Builds a real scene with 500 constraints and runs the solver's own set-up on it, so the timed
// rows are those of an adjustment. The order of the members matters: phase takes the scene's
// address and cranker the phase's, and members are initialised in declaration order.
struct KindsScene {
    QuaI scene;
    PassThruPhase phase{&scene};
    Cranker cranker{&phase, nullptr};
    CrankObj* block = nullptr;
    int cam = -1;
    int columns = 0;
    int traces = 0;

    KindsScene() {
        prefsfixture::CreateStandardPresetStore();
        CreateGlobalPrefs(0);
        Prefs::SetDefaults();
        objectscene::MakeTables(scene);
        SetConstraintServices(nullptr);
        InstallConstraintServices();
        scene.SuspendUndo();
        scene.CreateCamera(cam);
        scene.SceneRecord().SetAttr116(1.0);
        scene.SetSolveWeight(cam, 1.0);
        auto b = std::make_unique<CrankObj>();
        b->object = cam;
        b->active = 1;
        // A borrowed pointer: ownership moves into cranker.problem.objects further down, which
        // moves the unique_ptr and not the object, so block stays valid.
        block = b.get();
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(-10.0, 10.0);
        for (int i = 0; i < kPool; ++i) {
            int t = -1;
            scene.Trackers().Create(t, cam);
            auto e = std::make_unique<TrackerEntry>();
            e->tracker = t;
            e->valid = 1;
            e->live_cnt = 5;
            for (int k = 0; k < 3; ++k) e->pos.data[k] = u(rng);
            // Tracker i owns columns 3i to 3i + 2, hence 0 to 899 for the pool.
            // BM_ConstraintResidualsCeres relies on this layout, using pCol directly as an offset
            // into its position array.
            e->pCol = 3 * i;
            block->trackers.push_back(std::move(e));
        }
        using namespace cnskind;
        // The first two children of a group become the parent's operands; the last two stand
        // alone. Groups of type 3 use the second row, since a same-spacing parent needs two evenly
        // spaced rows, while the other three parents need two lines. In all this makes 175 lines,
        // 100 planes, 125 spaced rows and 25 parents of each type.
        const char* children[2][4] = {{kStraighten, kStraighten, kFlattenPlane, kEvenlySpaced},
                                      {kEvenlySpaced, kEvenlySpaced, kFlattenPlane, kStraighten}};
        const char* parents[4] = {kParallel, kPerpendicular, kIntersectsAtPoint, kSameSpacing};
        for (int g = 0; g < kGroups; ++g) {
            const int type = g % 4;
            int64_t ids[2] = {};
            for (int j = 0; j < 4; ++j) {
                const int c = scene.NewAdvCnsNode(cam);
                scene.AdvCnsSetKind(c, children[type == 3 ? 1 : 0][j]);
                // 7 and 300 have no common factor, so the 20 members of one constraint are
                // distinct. For g = 1, j = 2, m = 3 the index is 53 + 178 + 21 = 252. Constraints
                // share trackers, as the pool is much smaller than 400 times 20.
                for (int m = 0; m < kKindMembers; ++m)
                    scene.AdvCnsAddTracker(c, scene.Trackers().GetUid((g * 53 + j * 89 + m * 7) % kPool));
                if (j < 2) ids[j] = scene.AdvCnsId(c);
            }
            const int p = scene.NewAdvCnsNode(cam);
            scene.AdvCnsSetKind(p, parents[type]);
            scene.AdvCnsAddChild(p, ids[0], 0);
            scene.AdvCnsAddChild(p, ids[1], 1);
        }
        scene.ResumeUndo();
        cranker.problem.objects.push_back(std::move(b));
        CreateTraces(*block, phase);
        ActivateConstraints(cranker.problem, 0);
        // The trackers take the first 900 columns. AllocConstraintColumns is then given the
        // system, and the count is read back before the matrix is sized, so the order of these
        // steps has to stay.
        cranker.normal.tBcol = 3 * kPool;
        AllocConstraintColumns(cranker.problem, cranker.normal);
        columns = cranker.normal.tBcol;
        cranker.normal.colL = 0;
        cranker.normal.matS.Resize(columns, columns);
        cranker.normal.matS.Zero();
        cranker.normal.vecG.Alloc(columns, 1);
        cranker.normal.vecG.Zero();
        // Counts the active constraints; CheckPlain refuses to go on unless all 500 are.
        for (auto& t : block->traces) traces += t->active;
    }
    // One evaluation and one assembly, as a step of the adjustment makes them.
    double Run() {
        double s = 0.0, w = 0.0;
        AddConstraintResiduals(cranker.problem, cranker.normal, &s, &w);
        AddConstraintResiduals(cranker.problem, cranker.normal, nullptr, nullptr);
        return s;
    }
};

// Built once on first use and shared by the solver, plain and Ceres benchmarks, so all three work
// on the same positions and shapes. It is held by pointer and not destroyed at exit.
KindsScene& Kinds() {
    static KindsScene* k = [] {
        auto* s = new KindsScene;
        s->Run();  // the zero points are chosen and the rows' arrays grow once
        return s;
    }();
    return *k;
}

// The residuals and blocks of the kinds' terms, unweighted; J[g][q][j] is d r_q / d x_j of
// group g.
namespace term {

double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double At(const Vec3& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

// Writes s times the unit matrix, the block of a residual that is linear in a point with the plain
// factor s.
void Identity(double J[3][3], double s) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) J[i][j] = i == j ? s : 0.0;
}
void Row(double J[1][3], const Vec3& v, double s) {
    J[0][0] = s * v.x;
    J[0][1] = s * v.y;
    J[0][2] = s * v.z;
}

// The offset of P from the line through Q along N; groups P, N, Q.
void LineOffset(const Vec3& P, const Vec3& N, const Vec3& Q, double r[3], double J[3][3][3]) {
    // N is not assumed to be of unit length in the derivatives: they are the exact product rule of
    // d - (N . d) N. For N = (0, 0, 1) and d = (3, 4, 5), nd is 5 and r = (3, 4, 0), the part of d
    // across the line.
    const Vec3 d = Vec3::Sub(P, Q);
    const double nd = Dot(N, d);
    for (int i = 0; i < 3; ++i) {
        r[i] = At(d, i) - nd * At(N, i);
        for (int j = 0; j < 3; ++j) {
            J[0][i][j] = (i == j ? 1.0 : 0.0) - At(N, i) * At(N, j);
            J[1][i][j] = -(At(N, i) * At(d, j) + (i == j ? nd : 0.0));
            J[2][i][j] = -J[0][i][j];
        }
    }
}
// |N|^2 - 1; group N.
void UnitNorm(const Vec3& N, double r[1], double J[1][1][3]) {
    // LineOffset and Plane measure true distances only when N has length 1, so this row holds it
    // there. For N = (0, 0, 1.1) the residual is 0.21 and the derivative (0, 0, 2.2).
    r[0] = Dot(N, N) - 1.0;
    Row(J[0], N, 2.0);
}
// (P - Q) . N; groups P, Q, N.
void OffsetAlong(const Vec3& P, const Vec3& Q, const Vec3& N, double r[1], double J[3][1][3]) {
    // Zero when Q lies level with P along the line. LineOffset does not change when Q slides along
    // a unit N, so without this row that direction of Q would be undetermined.
    const Vec3 d = Vec3::Sub(P, Q);
    r[0] = Dot(d, N);
    Row(J[0], N, 1.0);
    Row(J[1], N, -1.0);
    Row(J[2], d, 1.0);
}
// P . N - D.x; groups P, N, D.
void Plane(const Vec3& P, const Vec3& N, const Vec3& D, double r[1], double J[3][1][3]) {
    // Only D.x is used, as the plane's distance from the origin along N. The y and z of D have no
    // effect here and are held by the AxisOf rows.
    r[0] = Dot(P, N) - D.x;
    Row(J[0], N, 1.0);
    Row(J[1], P, 1.0);
    Row(J[2], Vec3{1.0, 0.0, 0.0}, -1.0);
}
// a . D for a fixed a; group D.
void AxisOf(const Vec3& a, const Vec3& D, double r[1], double J[1][1][3]) {
    r[0] = Dot(a, D);
    Row(J[0], a, 1.0);
}
// P - (o S + C); groups P, S, C.
void Step(const Vec3& P, double o, const Vec3& S, const Vec3& C, double r[3], double J[3][3][3]) {
    // The o-th position of an evenly spaced row with step S and middle C. It is linear in all
    // three groups, so the blocks are multiples of the unit matrix.
    r[0] = P.x - (o * S.x + C.x);
    r[1] = P.y - (o * S.y + C.y);
    r[2] = P.z - (o * S.z + C.z);
    Identity(J[0], 1.0);
    Identity(J[1], -o);
    Identity(J[2], -1.0);
}
// A + t B; groups A, B.
void Sum(const Vec3& A, double t, const Vec3& B, double r[3], double J[2][3][3]) {
    // With t = -1 it asks for equal vectors, with t = 1 for opposite ones. The blocks treat t as a
    // constant.
    r[0] = A.x + t * B.x;
    r[1] = A.y + t * B.y;
    r[2] = A.z + t * B.z;
    Identity(J[0], 1.0);
    Identity(J[1], t);
}
// A . B; groups A, B.
void DotOf(const Vec3& A, const Vec3& B, double r[1], double J[2][1][3]) {
    r[0] = Dot(A, B);
    Row(J[0], B, 1.0);
    Row(J[1], A, 1.0);
}

}  // namespace term

// The same rows written out over the same arrays: the members' solve records, shapes copied
// out of the traces, the solver's own dense system (whole diagonal blocks, the lower triangle
// of the cross blocks).
struct PlainKinds {
    // Flattened copies of the constraint traces, one per trace and in the same order, so that the
    // row loops below need no calls into the scene.
    enum class Kind { Line, Plane, Spacing, Parallel, Perpendicular, Point, SameSpacing };
    struct Cns {
        Kind kind;
        // w is the weight shared out among the members and applies to the member rows; weight is
        // the undivided value, used for the unit-length rows and the parents.
        double w, weight;
        int col;
        // The two halves of the shape: s0 sits on columns col to col + 2 and s1 on col + 3 to col
        // + 5. A line keeps its direction and point there, a plane its normal and distance, a
        // spaced row its step and middle, and a common point uses s0 only.
        Vec3 s0, s1;
        std::vector<const CrankTracker*> members;  // list order
        int zero = -1;
        int a = -1, b = -1;  // children, indices into list
    };
    std::vector<Cns> list;
    int n = 0;
    // S and g point into the solver's own matrix and vector, which are not owned here.
    // Reallocating them would leave these pointers dangling; zeroing them in place is fine.
    double* S = nullptr;
    double* g = nullptr;

    explicit PlainKinds(KindsScene& k) {
        n = k.columns;
        S = k.cranker.normal.matS.data;
        g = k.cranker.normal.vecG.data;
        std::map<const CnsTrace*, int> index;
        for (auto& tp : k.block->traces) {
            CnsTrace& t = *tp;
            index[&t] = int(list.size());
            Cns c;
            const std::string kind = t.kindName.CStr();
            using namespace cnskind;
            // The common-point kind has no test of its own and is the final fallback, so a kind
            // added to KindsScene must also be added here or it would be evaluated as a point.
            c.kind = kind == kStraighten      ? Kind::Line
                     : kind == kFlattenPlane  ? Kind::Plane
                     : kind == kEvenlySpaced  ? Kind::Spacing
                     : kind == kParallel      ? Kind::Parallel
                     : kind == kPerpendicular ? Kind::Perpendicular
                     : kind == kSameSpacing   ? Kind::SameSpacing
                                              : Kind::Point;
            c.weight = t.weight;
            // Parents have no trackers of their own, so the test keeps them from dividing by zero.
            // A constraint with 20 usable members and weight 1 gives each member row 0.05.
            c.w = t.usableTrackerCount > 0 ? t.weight / t.usableTrackerCount : 0.0;
            c.col = t.firstColumn;
            // The shapes are copied once, at construction. KindsScene must already have run its
            // set-up, and a later change to a trace would not show here.
            c.s0 = t.shape[0];
            c.s1 = t.shape[1];
            c.members.assign(t.trackers.begin(), t.trackers.end());
            if (c.kind == Kind::Line) {
                // The member nearest the centroid holds the line's point.
                Vec3 mean;
                for (const CrankTracker* m : c.members) mean.AddIn(Pos(*m));
                mean = Vec3::Scale(mean, 1.0 / double(c.members.size()));
                double best = 1e30;
                // The strict comparison keeps the first of equally near members. The choice
                // decides which tracker columns the OffsetAlong row touches, so a different member
                // would make CheckPlain fail.
                for (size_t m = 0; m < c.members.size(); ++m) {
                    const Vec3 d = Vec3::Sub(Pos(*c.members[m]), mean);
                    if (term::Dot(d, d) < best) best = term::Dot(d, d), c.zero = int(m);
                }
            }
            list.push_back(c);
        }
        // A second pass, because a parent may come before its children in the trace list; the
        // index has to be complete before children are looked up.
        for (auto& tp : k.block->traces)
            if (tp->children.size() == 2) {
                list[size_t(index[tp.get()])].a = index[tp->children[0]];
                list[size_t(index[tp.get()])].b = index[tp->children[1]];
            }
    }

    static Vec3 Pos(const CrankTracker& t) { return {t.pos.data[0], t.pos.data[1], t.pos.data[2]}; }

    // One row: K components over G groups (columns c, blocks J) at weight w.
    template <int K, int G>
    void Add(double w, const int (&c)[G], const double (&J)[G][K][3], const double (&r)[K], double* sum, double* sw) {
        // A non-null sum selects evaluation: the row adds w²|r|² to sum and K w² to the weight
        // total, and leaves the system alone. With a null sum it assembles. Rows makes the same
        // distinction by passing its arguments through.
        if (sum) {
            double q = 0.0;
            for (int k = 0; k < K; ++k) q += r[k] * r[k];
            *sum += w * w * q;
            *sw += K * w * w;
            return;
        }
        // Each group adds -w² Jᵀr to its part of g and a full 3 x 3 diagonal block, both triangles
        // included, as the solver stores them.
        for (int a = 0; a < G; ++a) {
            for (int x = 0; x < 3; ++x) {
                double gx = 0.0;
                for (int k = 0; k < K; ++k) gx += w * J[a][k][x] * -w * r[k];
                g[c[a] + x] += gx;
                for (int y = 0; y < 3; ++y) {
                    double v = 0.0;
                    for (int k = 0; k < K; ++k) v += w * J[a][k][x] * w * J[a][k][y];
                    S[int64_t(c[a] + x) * n + c[a] + y] += v;
                }
            }
            for (int b = a + 1; b < G; ++b) {
                // The group with the higher first column supplies the matrix rows, which keeps
                // cross blocks below the diagonal whatever order the groups are passed in. For
                // columns 30 and 900 the block lands on rows 900 to 902, columns 30 to 32. The
                // groups of one row must have different columns.
                const int hi = c[a] > c[b] ? a : b, lo = hi == a ? b : a;
                for (int x = 0; x < 3; ++x)
                    for (int y = 0; y < 3; ++y) {
                        double v = 0.0;
                        for (int k = 0; k < K; ++k) v += w * J[hi][k][x] * w * J[lo][k][y];
                        S[int64_t(c[hi] + x) * n + c[lo] + y] += v;
                    }
            }
        }
    }

    // Goes through the constraints in list order and adds their rows, evaluating or assembling
    // according to sum. Parents read the shapes of their children from the list and add to the
    // children's columns, so a pair becomes coupled in the system without trackers in common.
    void Rows(double* sum, double* sw) {
        for (const Cns& c : list) {
            switch (c.kind) {
            case Kind::Line:
                for (const CrankTracker* m : c.members) {
                    double r[3], J[3][3][3];
                    term::LineOffset(Pos(*m), c.s0, c.s1, r, J);
                    Add<3, 3>(c.w, {m->pCol, c.col, c.col + 3}, J, r, sum, sw);
                }
                {
                    double r[1], J[1][1][3];
                    term::UnitNorm(c.s0, r, J);
                    Add<1, 1>(c.weight, {c.col}, J, r, sum, sw);
                }
                {
                    double r[1], J[3][1][3];
                    // Holds the line's point level with the chosen member. Its weight is 1 and not
                    // the constraint's, as it only fixes a free direction of the parameters and
                    // does not pull on the line's fit.
                    const CrankTracker& z = *c.members[size_t(c.zero)];
                    term::OffsetAlong(Pos(z), c.s1, c.s0, r, J);
                    Add<1, 3>(1.0, {z.pCol, c.col + 3, c.col}, J, r, sum, sw);
                }
                break;
            case Kind::Plane:
                for (const CrankTracker* m : c.members) {
                    double r[1], J[3][1][3];
                    term::Plane(Pos(*m), c.s0, c.s1, r, J);
                    Add<1, 3>(c.w, {m->pCol, c.col, c.col + 3}, J, r, sum, sw);
                }
                {
                    double r[1], J[1][1][3];
                    term::UnitNorm(c.s0, r, J);
                    Add<1, 1>(c.weight, {c.col}, J, r, sum, sw);
                }
                // The plane uses three columns for one distance. These rows hold the unused y and
                // z at zero; without them their columns would be empty and the matrix singular.
                for (const Vec3& axis : {Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
                    double r[1], J[1][1][3];
                    term::AxisOf(axis, c.s1, r, J);
                    Add<1, 1>(1.0, {c.col + 3}, J, r, sum, sw);
                }
                break;
            case Kind::Spacing:
                for (size_t i = 0; i < c.members.size(); ++i) {
                    const CrankTracker& m = *c.members[i];
                    double r[3], J[3][3][3];
                    // The offset is counted from the middle of the list: 20 members run from -9.5
                    // to 9.5 in steps of 1. List order therefore matters, and s1 is the middle of
                    // the row, not its first member.
                    term::Step(Pos(m), double(i) - (double(c.members.size()) - 1.0) / 2.0, c.s0, c.s1, r, J);
                    Add<3, 3>(c.w, {m.pCol, c.col, c.col + 3}, J, r, sum, sw);
                }
                break;
            case Kind::Parallel:
            case Kind::SameSpacing: {
                const Cns &A = list[size_t(c.a)], &B = list[size_t(c.b)];
                // Direction vectors may point either way along their lines, so the sign that gives
                // the smaller residual is taken. For (0, 0, 1) and (0, 0, -1) the dot product is
                // -1, t becomes 1 and the sum is zero, which counts as parallel. Same spacing
                // treats the two step vectors alike.
                const double t = term::Dot(A.s0, B.s0) >= 0.0 ? -1.0 : 1.0;
                double r[3], J[2][3][3];
                term::Sum(A.s0, t, B.s0, r, J);
                Add<3, 2>(c.weight, {A.col, B.col}, J, r, sum, sw);
                break;
            }
            case Kind::Perpendicular: {
                const Cns &A = list[size_t(c.a)], &B = list[size_t(c.b)];
                double r[1], J[2][1][3];
                term::DotOf(A.s0, B.s0, r, J);
                Add<1, 2>(c.weight, {A.col, B.col}, J, r, sum, sw);
                break;
            }
            case Kind::Point:
                // The common point is measured against each child line in turn, and each of the
                // two rows gets half the weight. The row couples the point's columns with both
                // halves of the line's shape.
                for (int ch : {c.a, c.b}) {
                    const Cns& L = list[size_t(ch)];
                    double r[3], J[3][3][3];
                    term::LineOffset(c.s0, L.s0, L.s1, r, J);
                    Add<3, 3>(c.weight / 2.0, {c.col, L.col, L.col + 3}, J, r, sum, sw);
                }
                break;
            }
        }
    }
    // The counterpart of KindsScene::Run: one evaluating pass, then one assembling pass into the
    // same matrix.
    double Run() {
        double s = 0.0, w = 0.0;
        Rows(&s, &w);
        Rows(nullptr, nullptr);
        return s;
    }
};

// The plain loop's system against the solver's from zero: the same rows, or an error text.
const char* CheckPlain(KindsScene& k, PlainKinds& p) {
    // An inactive constraint would be left out of the solver's work but not of the plain loop's,
    // so the count is checked before anything is compared.
    if (k.traces != 5 * kGroups) return "not every constraint is active";
    k.cranker.normal.matS.Zero();
    k.cranker.normal.vecG.Zero();
    double s1 = 0.0, w1 = 0.0, s2 = 0.0, w2 = 0.0;
    AddConstraintResiduals(k.cranker.problem, k.cranker.normal, &s1, &w1);
    AddConstraintResiduals(k.cranker.problem, k.cranker.normal, nullptr, nullptr);
    const size_t n = size_t(k.columns);
    // The solver's result has to be copied out, because the plain loop writes into the same
    // matrix, which is cleared before its turn.
    const std::vector<double> S(k.cranker.normal.matS.data, k.cranker.normal.matS.data + n * n),
        g(k.cranker.normal.vecG.data, k.cranker.normal.vecG.data + n);
    k.cranker.normal.matS.Zero();
    k.cranker.normal.vecG.Zero();
    p.Rows(&s2, &w2);
    p.Rows(nullptr, nullptr);
    // The weight totals are compared as well, which catches a row with a wrong component count
    // even if its residual happens to be small.
    if (std::abs(s1 - s2) > 1e-9 * s1 || std::abs(w1 - w2) > 1e-9 * w1) return "plain sums differ";
    double worst = 0.0, scale = 0.0;
    for (size_t i = 0; i < n * n; ++i) {
        worst = std::max(worst, std::abs(p.S[i] - S[i]));
        scale = std::max(scale, std::abs(S[i]));
    }
    // The right-hand side is held to the same tolerance as the matrix, relative to the largest
    // matrix entry.
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(p.g[i] - g[i]));
    return worst > 1e-9 * scale ? "plain system differs" : nullptr;
}

// Calls Kinds() first, so the scene has been built and run once before its shapes are copied. Like
// the scene, it lives until the process ends.
PlainKinds& Plain() {
    static PlainKinds* p = new PlainKinds(Kinds());
    return *p;
}

void BM_ConstraintResiduals(benchmark::State& state) {
    KindsScene& k = Kinds();
    if (const char* e = CheckPlain(k, Plain())) {
        state.SkipWithError(e);
        return;
    }
    // An untimed run after the check, so that buffers have reached their size before the
    // allocation count is read.
    k.Run();
    const long before = HeapAllocations();
    for (auto _ : state) benchmark::DoNotOptimize(k.Run());
    // Read before the counters are filled in, since adding named counters to the state may itself
    // allocate.
    const long made = HeapAllocations() - before;
    state.counters["allocs_per_call"] = double(made) / double(state.iterations());
    state.counters["constraints"] = k.traces;
    // An allocation in the timed loop turns the row into an error, so a regression shows up
    // without anyone having to look at the counter.
    if (made != 0) state.SkipWithError("allocated while timed");
}
BENCHMARK(BM_ConstraintResiduals)->Unit(benchmark::kMicrosecond);

void BM_ConstraintResidualsPlain(benchmark::State& state) {
    PlainKinds& p = Plain();
    // Adds to the same matrix as the solver's benchmark, so the two have the same memory layout.
    // The values grow over the iterations, while the work per call does not change.
    for (auto _ : state) benchmark::DoNotOptimize(p.Run());
}
BENCHMARK(BM_ConstraintResidualsPlain)->Unit(benchmark::kMicrosecond);

#ifdef QUARVELIN_HAVE_CERES
// One of the plain rows as an analytic cost: K residuals on G blocks of three, weighted.
template <int K, int G>
class RowCost final : public ceres::CostFunction {
public:
    using Fn = void (*)(const RowCost&, const double* const*, double*, double (*)[K][3]);
    // f is a plain function pointer, so the lambdas passed in cannot capture anything. What
    // differs from row to row, the offset of a spacing member or the axis of a plane's pin, is
    // stored here and read back through Offset() and Axis().
    RowCost(Fn f, double w, double o = 0.0, Vec3 axis = {}) : f_(f), w_(w), o_(o), axis_(axis) {
        set_num_residuals(K);
        for (int g = 0; g < G; ++g) mutable_parameter_block_sizes()->push_back(3);
    }
    bool Evaluate(const double* const* x, double* r, double** jac) const override {
        double J[G][K][3];
        // The term functions compute residuals and blocks together, so the blocks are worked out
        // even when Ceres asks for residuals only. The weight is applied afterwards to both.
        f_(*this, x, r, J);
        for (int k = 0; k < K; ++k) r[k] *= w_;
        if (!jac) return true;
        for (int g = 0; g < G; ++g)
            if (jac[g])
                for (int k = 0; k < K; ++k)
                    for (int j = 0; j < 3; ++j) jac[g][3 * k + j] = w_ * J[g][k][j];
        return true;
    }
    static Vec3 Vec(const double* p) { return {p[0], p[1], p[2]}; }
    double Offset() const { return o_; }
    Vec3 Axis() const { return axis_; }

private:
    Fn f_;
    double w_, o_;
    Vec3 axis_;
};

void BM_ConstraintResidualsCeres(benchmark::State& state) {
    PlainKinds& p = Plain();
    KindsScene& k = Kinds();
    // Positions and shapes are copied into arrays that Ceres can point at. Neither vector may be
    // resized once residual blocks have been added.
    std::vector<double> pos(3 * k.block->trackers.size());
    for (size_t i = 0; i < k.block->trackers.size(); ++i)
        for (int j = 0; j < 3; ++j) pos[3 * i + size_t(j)] = k.block->trackers[i]->pos.data[j];
    std::vector<std::array<double, 6>> shapes(p.list.size());
    for (size_t i = 0; i < p.list.size(); ++i)
        shapes[i] = {p.list[i].s0.x, p.list[i].s0.y, p.list[i].s0.z, p.list[i].s1.x, p.list[i].s1.y, p.list[i].s1.z};
    ceres::Problem::Options options;
    options.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    ceres::Problem problem(options);
    using Vector = RowCost<3, 3>;
    // pCol equals 3 times the tracker's index, so the solver column of a member is also its offset
    // in pos.
    auto M = [&](const CrankTracker* m) { return &pos[size_t(m->pCol)]; };
    auto S0 = [&](int c) { return &shapes[size_t(c)][0]; };
    auto S1 = [&](int c) { return &shapes[size_t(c)][3]; };
    // Adds the same rows as PlainKinds::Rows, with the same weights and group order, one residual
    // block per call of Add. A change to one of the two has to be made in the other, or the
    // comparison no longer covers equal work.
    for (size_t ci = 0; ci < p.list.size(); ++ci) {
        const PlainKinds::Cns& c = p.list[ci];
        const int i = int(ci);
        switch (c.kind) {
        case PlainKinds::Kind::Line:
            for (const CrankTracker* m : c.members)
                problem.AddResidualBlock(new Vector(
                                             [](const Vector&, const double* const* x, double* r, double(*J)[3][3]) {
                                                 term::LineOffset(RowCost<3, 3>::Vec(x[0]), RowCost<3, 3>::Vec(x[1]),
                                                                  RowCost<3, 3>::Vec(x[2]), r, J);
                                             },
                                             c.w),
                                         nullptr, M(m), S0(i), S1(i));
            problem.AddResidualBlock(
                new RowCost<1, 1>([](const RowCost<1, 1>&, const double* const* x, double* r,
                                     double(*J)[1][3]) { term::UnitNorm(RowCost<3, 3>::Vec(x[0]), r, J); },
                                  c.weight),
                nullptr, S0(i));
            problem.AddResidualBlock(new RowCost<1, 3>(
                                         [](const RowCost<1, 3>&, const double* const* x, double* r, double(*J)[1][3]) {
                                             term::OffsetAlong(RowCost<3, 3>::Vec(x[0]), RowCost<3, 3>::Vec(x[1]),
                                                               RowCost<3, 3>::Vec(x[2]), r, J);
                                         },
                                         1.0),
                                     nullptr, M(c.members[size_t(c.zero)]), S1(i), S0(i));
            break;
        case PlainKinds::Kind::Plane:
            for (const CrankTracker* m : c.members)
                problem.AddResidualBlock(
                    new RowCost<1, 3>(
                        [](const RowCost<1, 3>&, const double* const* x, double* r, double(*J)[1][3]) {
                            term::Plane(RowCost<3, 3>::Vec(x[0]), RowCost<3, 3>::Vec(x[1]), RowCost<3, 3>::Vec(x[2]), r,
                                        J);
                        },
                        c.w),
                    nullptr, M(m), S0(i), S1(i));
            problem.AddResidualBlock(
                new RowCost<1, 1>([](const RowCost<1, 1>&, const double* const* x, double* r,
                                     double(*J)[1][3]) { term::UnitNorm(RowCost<3, 3>::Vec(x[0]), r, J); },
                                  c.weight),
                nullptr, S0(i));
            // The axis goes into the cost by value, so it may outlive this loop's temporary list.
            for (const Vec3& axis : {Vec3{0, 1, 0}, Vec3{0, 0, 1}})
                problem.AddResidualBlock(
                    new RowCost<1, 1>([](const RowCost<1, 1>& f, const double* const* x, double* r,
                                         double(*J)[1][3]) { term::AxisOf(f.Axis(), RowCost<3, 3>::Vec(x[0]), r, J); },
                                      1.0, 0.0, axis),
                    nullptr, S1(i));
            break;
        case PlainKinds::Kind::Spacing:
            // The stored offset is the member's place counted from the middle of the list, the
            // same value Rows computes on the fly.
            for (size_t k = 0; k < c.members.size(); ++k)
                problem.AddResidualBlock(new Vector(
                                             [](const Vector& f, const double* const* x, double* r, double(*J)[3][3]) {
                                                 term::Step(RowCost<3, 3>::Vec(x[0]), f.Offset(),
                                                            RowCost<3, 3>::Vec(x[1]), RowCost<3, 3>::Vec(x[2]), r, J);
                                             },
                                             c.w, double(k) - (double(c.members.size()) - 1.0) / 2.0),
                                         nullptr, M(c.members[k]), S0(i), S1(i));
            break;
        case PlainKinds::Kind::Parallel:
        case PlainKinds::Kind::SameSpacing:
            problem.AddResidualBlock(new RowCost<3, 2>(
                                         [](const RowCost<3, 2>&, const double* const* x, double* r, double(*J)[3][3]) {
                                             const Vec3 a = RowCost<3, 3>::Vec(x[0]), b = RowCost<3, 3>::Vec(x[1]);
                                             // The sign is chosen again at each evaluation from
                                             // the current vectors, as in Rows.
                                             term::Sum(a, term::Dot(a, b) >= 0.0 ? -1.0 : 1.0, b, r, J);
                                         },
                                         c.weight),
                                     nullptr, S0(c.a), S0(c.b));
            break;
        case PlainKinds::Kind::Perpendicular:
            problem.AddResidualBlock(new RowCost<1, 2>(
                                         [](const RowCost<1, 2>&, const double* const* x, double* r, double(*J)[1][3]) {
                                             term::DotOf(RowCost<3, 3>::Vec(x[0]), RowCost<3, 3>::Vec(x[1]), r, J);
                                         },
                                         c.weight),
                                     nullptr, S0(c.a), S0(c.b));
            break;
        case PlainKinds::Kind::Point:
            for (int ch : {c.a, c.b})
                problem.AddResidualBlock(new Vector(
                                             [](const Vector&, const double* const* x, double* r, double(*J)[3][3]) {
                                                 term::LineOffset(RowCost<3, 3>::Vec(x[0]), RowCost<3, 3>::Vec(x[1]),
                                                                  RowCost<3, 3>::Vec(x[2]), r, J);
                                             },
                                             c.weight / 2.0),
                                         nullptr, S0(i), S0(ch), S1(ch));
            break;
        }
    }
    ceres::Problem::EvaluateOptions eo;
    double cost = 0.0;
    std::vector<double> residuals, gradient;
    ceres::CRSMatrix jacobian;
    for (auto _ : state) {
        // As in the other Ceres rows, the products of JᵀJ are not part of this call, while the
        // solver's time includes them.
        problem.Evaluate(eo, &cost, &residuals, &gradient, &jacobian);
        benchmark::DoNotOptimize(cost);
    }
    // With all 500 constraints active and 20 members each, this is 175 lines of 22 blocks, 100
    // planes of 23, 125 spaced rows of 20 and 125 blocks from the parents, 8,775 in all.
    state.counters["residual_blocks"] = problem.NumResidualBlocks();
}
BENCHMARK(BM_ConstraintResidualsCeres)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
