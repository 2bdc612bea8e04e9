// The SVD at the sizes the system decomposes, against LAPACK's dgesvd and Eigen's JacobiSVD and
// BDCSVD, and the block product C -= At B against dgemm on one thread. The yardsticks are
// compiled in only where the build found them.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "numerics/dmatview.h"
#include "numerics/svd.h"
#include "platform/cpufeatures.h"

#if QUARVELIN_HAVE_LAPACKE
#include <lapacke.h>
#endif
#if QUARVELIN_HAVE_EIGEN
#include <Eigen/SVD>
#endif
#if QUARVELIN_HAVE_OPENBLAS
#include <cblas.h>
#endif

namespace {

// Times singular value decompositions and a block product on matrices of seeded random values in
// [-1, 1). The SVD rows all use seed 1, so rows of equal shape decompose the same matrix; those
// that work in place copy it back from an untouched original before each pass, and that copy is
// timed. The product rows share one struct for their operands. One of them swaps the process-wide
// CPU feature source, and has to put it back before other rows run.
std::vector<double> RandomValues(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<double> v(n);
    for (double& x : v) x = d(rng);
    return v;
}

#if QUARVELIN_HAVE_LAPACKE || QUARVELIN_HAVE_OPENBLAS
// The yardsticks on one thread, as the system's routines run.
void OneThread() {
#if QUARVELIN_HAVE_OPENBLAS
    // The setting holds for the whole process. In a build with LAPACKE but without OpenBLAS this
    // function does nothing.
    openblas_set_num_threads(1);
#endif
}
#endif

// ---- SVD: range(0) rows, range(1) columns

void BM_SvdDecompose(benchmark::State& state) {
    const int m = int(state.range(0)), n = int(state.range(1));
    const std::vector<double> A = RandomValues(size_t(m) * n, 1);
    const size_t nn = static_cast<size_t>(n);
    // Allocated once outside the loop: V is n x n, w and work hold n values each.
    std::vector<double> a(A.size()), V(nn * nn), w(nn), work(nn);
    for (auto _ : state) {
        // Needed because the decomposition is handed a writable matrix; without the refill later
        // passes could start from the previous result. At 400 x 400 it moves 1,280,000 bytes.
        std::memcpy(a.data(), A.data(), A.size() * sizeof(double));
        benchmark::DoNotOptimize(SvdDecompose(a.data(), V.data(), m, n, w.data(), work.data()));
    }
}

void BM_SvdDecomposeCol(benchmark::State& state) {
    const int n = int(state.range(0));
    // Square with the same seed, so at 50 and 400 the input equals that of BM_SvdDecompose.
    const std::vector<double> A = RandomValues(size_t(n) * n, 1);
    std::vector<double> a(A.size()), V(A.size()), w(static_cast<size_t>(n));
    for (auto _ : state) {
        std::memcpy(a.data(), A.data(), A.size() * sizeof(double));
        benchmark::DoNotOptimize(SvdDecomposeCol(a.data(), V.data(), n, n, w.data(), nullptr));
    }
}

#if QUARVELIN_HAVE_LAPACKE
// U (m x min) and all of transpose(V), as the system's routine returns them.
void BM_LapackDgesvd(benchmark::State& state) {
    OneThread();
    const int m = int(state.range(0)), n = int(state.range(1)), k = std::min(m, n);
    const std::vector<double> A = RandomValues(size_t(m) * n, 1);
    const size_t mm = static_cast<size_t>(m), nn = static_cast<size_t>(n), kk = static_cast<size_t>(k);
    // For 6 x 25, k is 6: U is 6 x 6, Vt is 25 x 25 and s holds 6 values. LAPACKE asks for k - 1
    // entries in superb, so k is enough.
    std::vector<double> a(A.size()), U(mm * kk), Vt(nn * nn), s(kk), superb(kk);
    for (auto _ : state) {
        std::memcpy(a.data(), A.data(), A.size() * sizeof(double));
        // Leading dimensions are row lengths in row-major order, hence n for a and Vt but k for U.
        // LAPACKE transposes to column-major and back internally, and that is part of the time.
        benchmark::DoNotOptimize(LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'S', 'A', m, n, a.data(), n, s.data(), U.data(), k,
                                                Vt.data(), n, superb.data()));
    }
}
#endif

#if QUARVELIN_HAVE_EIGEN
template <class Solver>
void BM_Eigen(benchmark::State& state) {
    const int m = int(state.range(0)), n = int(state.range(1));
    const std::vector<double> A = RandomValues(size_t(m) * n, 1);
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> M(A.data(), m, n);
    // Copies the row-major values into Eigen's default column-major layout before timing starts.
    const Eigen::MatrixXd X = M;
    for (auto _ : state) {
        // The constructor does the whole decomposition and leaves X unchanged, so no refill is
        // needed. Thin U and full V match the shapes asked of dgesvd.
        Solver svd(X, Eigen::ComputeThinU | Eigen::ComputeFullV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    }
}
void BM_EigenJacobiSVD(benchmark::State& state) { BM_Eigen<Eigen::JacobiSVD<Eigen::MatrixXd>>(state); }
void BM_EigenBDCSVD(benchmark::State& state) { BM_Eigen<Eigen::BDCSVD<Eigen::MatrixXd>>(state); }
#endif

void SvdSizes(benchmark::internal::Benchmark* b) {
    b->Args({25, 6})->Args({6, 25})->Args({50, 50})->Args({400, 400})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_SvdDecompose)->Apply(SvdSizes);
BENCHMARK(BM_SvdDecomposeCol)->Arg(50)->Arg(400)->Unit(benchmark::kMicrosecond);
#if QUARVELIN_HAVE_LAPACKE
BENCHMARK(BM_LapackDgesvd)->Apply(SvdSizes);
#endif
#if QUARVELIN_HAVE_EIGEN
BENCHMARK(BM_EigenJacobiSVD)->Apply(SvdSizes);
BENCHMARK(BM_EigenBDCSVD)->Apply(SvdSizes);
#endif

// ---- C (n x n) -= At B with A and B of K x n: range(0) K, range(1) n

struct AtB {
    int64_t K, n;
    std::vector<double> A, B, C;
    // A and B are k x cols with different seeds, so the product is not symmetric. C starts at zero
    // and is not reset between passes, so after i passes it holds about -i times At B.
    AtB(int64_t k, int64_t cols)
        : K(k),
          n(cols),
          A(RandomValues(size_t(k * cols), 2)),
          B(RandomValues(size_t(k * cols), 3)),
          C(size_t(cols * cols), 0.0) {}
};

// range(2): 1 with the AVX2 twins, 0 with the plain loops.
void BM_SubProductAtB(benchmark::State& state) {
    SetCpuidSourceForTesting(nullptr);
    if (state.range(2) == 0) {
        // Static, so the pointer handed over stays valid after this block ends. It answers zero in
        // all four registers and zero from the second function, which leaves no feature to detect.
        static const CpuidSource kNone = {[](uint32_t, uint32_t, uint32_t r[4]) { r[0] = r[1] = r[2] = r[3] = 0; },
                                          [] { return uint64_t(0); }};
        SetCpuidSourceForTesting(&kNone);
    }
    // Has to follow the choice of source, and to come before the first product.
    DetectCpuFeatures();
    AtB p(state.range(0), state.range(1));
    const DMatView A = DMatView::Init(p.A.data(), p.K, p.n, p.n), B = DMatView::Init(p.B.data(), p.K, p.n, p.n),
                   C = DMatView::Init(p.C.data(), p.n, p.n, p.n);
    for (auto _ : state) {
        DMatView::SubProductAtB(C, A, B);
        benchmark::ClobberMemory();
    }
    // One multiplication and one addition per term: K = 1000 and n = 96 make 18,432,000 operations
    // a pass. The counter multiplies by the iterations and divides by the time.
    state.counters["GFlops"] =
        benchmark::Counter(2.0 * double(p.K) * double(p.n * p.n), benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::kIs1000);
    // Both calls are needed: the first drops the substitute source, the second replaces the
    // features detected from it, which later rows would otherwise inherit.
    SetCpuidSourceForTesting(nullptr);
    DetectCpuFeatures();
}

#if QUARVELIN_HAVE_OPENBLAS
void BM_Dgemm(benchmark::State& state) {
    OneThread();
    AtB p(state.range(0), state.range(1));
    const int K = int(p.K), n = int(p.n);
    for (auto _ : state) {
        // Factors -1 on the product and 1 on C make this C -= At B, the same update as the row
        // above.
        cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, n, n, K, -1.0, p.A.data(), n, p.B.data(), n, 1.0,
                    p.C.data(), n);
        benchmark::ClobberMemory();
    }
    state.counters["GFlops"] =
        benchmark::Counter(2.0 * double(p.K) * double(p.n * p.n), benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::kIs1000);
}
// The same K and n as the BM_SubProductAtB rows, so the GFlops can be compared directly.
BENCHMARK(BM_Dgemm)->Args({1000, 96})->Args({1000, 300})->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_SubProductAtB)
    ->Args({1000, 96, 1})
    ->Args({1000, 300, 1})
    ->Args({1000, 96, 0})
    ->Args({1000, 300, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
