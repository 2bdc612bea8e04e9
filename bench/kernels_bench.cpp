// Array, pixel and blur kernels against their yardsticks timed in the same run, all on one
// thread: OpenBLAS level-1 routines, the C library's memory functions, and OpenCV's remap
// and Gaussian blur on the same 4K frames (when those libraries were found).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "image/pixelkernels.h"
#include "image/plane16.h"
#include "numerics/arraykernels.h"
#include "settings/startupvalues.h"

#if QUARVELIN_HAVE_OPENBLAS
#include <cblas.h>
// Declared by hand so that the call in SingleThreaded compiles even with a cblas.h that lacks it;
// the C linkage matches the symbol OpenBLAS exports.
extern "C" void openblas_set_num_threads(int);
#endif
#if QUARVELIN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Runs the detection before reading the flags, so a benchmark may ask without any set-up of its
// own. Callers ask once, ahead of the timed loop.
bool Avx2() {
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) != 0;
}

// With neither library configured there is no caller and the body is empty, hence maybe_unused.
// The settings last for the whole process, so repeating the call in each library benchmark changes
// nothing further.
[[maybe_unused]] void SingleThreaded() {
#if QUARVELIN_HAVE_OPENBLAS
    openblas_set_num_threads(1);
#endif
#if QUARVELIN_HAVE_OPENCV
    cv::setNumThreads(1);
#endif
}

// The fixed seed gives a kernel and its yardstick the same operands, all in [-1, 1).
std::vector<double> Doubles(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<double> v(n);
    for (auto& x : v) x = d(g);
    return v;
}

// Two rows of n doubles placed alike for every program timed: p on a 64-byte boundary, q
// `offset` doubles past one (malloc promises only 16 bytes, so a heap vector's placement, and
// with it the cost of split stores, would change from row to row).
struct RowPair {
    // Owns the memory that p and q point into; a copied RowPair would still point into the
    // original's store.
    std::vector<double> store;
    double* p;
    double* q;
    // The 32 spare doubles cover at most 7 lost to aligning base, at most 7 to rounding n up, the
    // gap of 8, and the offset. An offset above 10 could therefore run past the end.
    RowPair(int n, int offset) : store(size_t(2 * n + 32)) {
        double* base = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(store.data()) + 63) & ~uintptr_t(63));
        p = base;
        // For n = 256 and offset 2 this is base + 266, which is 2128 bytes on, or 16 past a
        // 64-byte boundary. The extra 8 keeps a full cache line between the end of p's row and q.
        q = base + (n + 7) / 8 * 8 + 8 + offset;
        const auto a = Doubles(size_t(n), 1), b = Doubles(size_t(n), 2);
        std::memcpy(p, a.data(), 8 * size_t(n));
        std::memcpy(q, b.data(), 8 * size_t(n));
    }
};

// Each kernel passes the same per-iteration count as its yardstick, so the reported rates compare
// directly. The arithmetic kernels count bytes read plus bytes written; copies count each byte
// once.
void SetBytes(benchmark::State& state, int64_t perIteration) {
    state.SetBytesProcessed(int64_t(state.iterations()) * perIteration);
}

// ---- Doubles, in cache (the argument is the element count).

void BM_DVecDot(benchmark::State& state) {
    const int n = int(state.range(0));
    const auto a = Doubles(n, 1), b = Doubles(n, 2);
    // The result has no other use; DoNotOptimize keeps it, and so the work behind it, alive.
    for (auto _ : state) benchmark::DoNotOptimize(DVecDot(a.data(), b.data(), n));
    SetBytes(state, 16 * n);
}

void BM_DVecAxpy(benchmark::State& state) {
    const int n = int(state.range(0));
    auto a = Doubles(n, 1);
    const auto b = Doubles(n, 2);
    for (auto _ : state) {
        // a is updated in place and carries over between iterations. The tiny factor keeps it near
        // its starting values: ten million passes add only 0.01 * b.
        DVecAxpy(a.data(), 1e-9, b.data(), n);
        benchmark::ClobberMemory();
    }
    // Two 8-byte reads and one write per element.
    SetBytes(state, 24 * n);
}

// The arguments: the element count, and q's offset in doubles from a 64-byte boundary.
void BM_DVecRotate(benchmark::State& state) {
    const int n = int(state.range(0));
    RowPair r(n, int(state.range(1)));
    for (auto _ : state) {
        // 0.36 + 0.64 = 1, so a plane rotation with these factors keeps the length of every (p, q)
        // pair, and the values neither grow nor fade into denormals over many iterations.
        DVecRotate(r.p, r.q, 0.6, 0.8, n);
        benchmark::ClobberMemory();
    }
    SetBytes(state, 32 * n);
}

#if QUARVELIN_HAVE_OPENBLAS
void BM_cblas_ddot(benchmark::State& state) {
    SingleThreaded();
    const int n = int(state.range(0));
    const auto a = Doubles(n, 1), b = Doubles(n, 2);
    for (auto _ : state) benchmark::DoNotOptimize(cblas_ddot(n, a.data(), 1, b.data(), 1));
    SetBytes(state, 16 * n);
}

void BM_cblas_daxpy(benchmark::State& state) {
    SingleThreaded();
    const int n = int(state.range(0));
    auto a = Doubles(n, 1);
    const auto b = Doubles(n, 2);
    for (auto _ : state) {
        // cblas_daxpy adds into its last vector, so a, the one being updated, goes last here but
        // first in DVecAxpy. The 1s are element strides.
        cblas_daxpy(n, 1e-9, b.data(), 1, a.data(), 1);
        benchmark::ClobberMemory();
    }
    SetBytes(state, 24 * n);
}

void BM_cblas_drot(benchmark::State& state) {
    SingleThreaded();
    const int n = int(state.range(0));
    RowPair r(n, int(state.range(1)));
    for (auto _ : state) {
        cblas_drot(n, r.p, 1, r.q, 1, 0.6, 0.8);
        benchmark::ClobberMemory();
    }
    SetBytes(state, 32 * n);
}
BENCHMARK(BM_cblas_ddot)->Arg(256)->Arg(2048);
BENCHMARK(BM_cblas_daxpy)->Arg(256)->Arg(2048);
// Same arguments as BM_DVecRotate, so the rows pair up. At offset 2, every second 32-byte access
// along q crosses a cache line.
BENCHMARK(BM_cblas_drot)->ArgsProduct({{256, 2048}, {0, 2}});
#endif
BENCHMARK(BM_DVecDot)->Arg(256)->Arg(2048);
BENCHMARK(BM_DVecAxpy)->Arg(256)->Arg(2048);
BENCHMARK(BM_DVecRotate)->ArgsProduct({{256, 2048}, {0, 2}});

// ---- Memory kernels against the C library (the argument is the byte count).

void BM_DVecCopy(benchmark::State& state) {
    // Bytes to elements: 4096 gives 512 doubles.
    const int n = int(state.range(0)) / 8;
    const auto src = Doubles(n, 3);
    std::vector<double> dst(n);
    for (auto _ : state) {
        DVecCopy(dst.data(), src.data(), n);
        benchmark::ClobberMemory();
    }
    SetBytes(state, 8 * n);
}

void BM_memcpy(benchmark::State& state) {
    const int n = int(state.range(0)) / 8;
    const auto src = Doubles(n, 3);
    std::vector<double> dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), 8 * size_t(n));
        benchmark::ClobberMemory();
    }
    SetBytes(state, 8 * n);
}

void BM_DVecZero(benchmark::State& state) {
    const int n = int(state.range(0)) / 8;
    // One element more than n, because the cleared run starts at index 1 and must still end inside
    // the vector.
    std::vector<double> a(n + 1);
    for (auto _ : state) {
        DVecZero(a.data() + 1, n);  // not on a 32-byte boundary
        benchmark::ClobberMemory();
    }
    SetBytes(state, 8 * n);
}

void BM_memset(benchmark::State& state) {
    const int n = int(state.range(0)) / 8;
    std::vector<double> a(n + 1);
    for (auto _ : state) {
        std::memset(a.data() + 1, 0, 8 * size_t(n));
        benchmark::ClobberMemory();
    }
    SetBytes(state, 8 * n);
}

void BM_MemEqual(benchmark::State& state) {
    const int n = int(state.range(0));
    // Equal contents, so the comparison cannot stop at an early difference and has to cover all n
    // bytes.
    std::vector<uint8_t> a(n, 7), b(n, 7);
    const bool twin = Avx2();
    for (auto _ : state)
        benchmark::DoNotOptimize(twin ? MemEqualAvx2(a.data(), b.data(), n) : MemEqual(a.data(), b.data(), n));
    SetBytes(state, n);
}

void BM_memcmp(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<uint8_t> a(n, 7), b(n, 7);
    for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), n));
    SetBytes(state, n);
}
BENCHMARK(BM_DVecCopy)->Arg(4096)->Arg(32768);
BENCHMARK(BM_memcpy)->Arg(4096)->Arg(32768);
BENCHMARK(BM_DVecZero)->Arg(4096)->Arg(32768);
BENCHMARK(BM_memset)->Arg(4096)->Arg(32768);
BENCHMARK(BM_MemEqual)->Arg(4096)->Arg(32768);
BENCHMARK(BM_memcmp)->Arg(4096)->Arg(32768);

// ---- A 4K 16-bit RGBA resample: every output pixel from its 4 x 4 or 6 x 6 source window.

constexpr int kW = 3840, kH = 2160;

struct Frame {
    std::vector<uint16_t> src;      // kW x kH RGBA
    std::vector<float> mapX, mapY;  // source position of every output pixel
    Frame() : src(size_t(kW) * kH * 4), mapX(size_t(kW) * kH), mapY(size_t(kW) * kH) {
        std::mt19937 g(5);
        for (auto& v : src) v = uint16_t(g());
        // A slight rotation and zoom about the centre; every window stays inside the frame.
        const double c = std::cos(0.03) * 0.97, s = std::sin(0.03) * 0.97;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const double dx = x - kW / 2.0, dy = y - kH / 2.0;
                mapX[size_t(y) * kW + x] = float(kW / 2.0 + c * dx - s * dy);
                mapY[size_t(y) * kW + x] = float(kH / 2.0 + s * dx + c * dy);
            }
    }
};

// Built on the first call, which each user makes before its timed loop, then shared read-only, so
// our resampler and cv::remap work from the same pixels and maps. It takes about 133 MB.
const Frame& TheFrame() {
    static const Frame f;
    return f;
}

double Lanczos(double x, double a) {
    // The formula below would be 0/0 here; 1 is its limit.
    if (x == 0) return 1;
    if (std::fabs(x) >= a) return 0;
    const double px = M_PI * x;
    return a * std::sin(px) * std::sin(px / a) / (px * px);
}

double Cubic(double x) {  // Catmull-Rom
    x = std::fabs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

// 64 x 64 sub-pixel phases of side x side weights (16384 = 1.0), padded to a multiple of 8;
// deinterleaved for the baseline kernel as the table builders do.
std::vector<int16_t> PhaseTable(int side, bool natural) {
    // 16 weights stay 16 and 36 become 40; the last four keep the zero they are filled with below.
    const int n = side * side, padded = (n + 7) / 8 * 8;
    std::vector<int16_t> t(size_t(64) * 64 * padded, 0);
    for (int py = 0; py < 64; ++py)
        for (int px = 0; px < 64; ++px) {
            double wx[6], wy[6];
            for (int k = 0; k < side; ++k) {
                // Distance of tap k from the sampling point; tap side / 2 - 1 is the pixel at the
                // floored position. For side 4 and px = 32 the distances are -1.5, -0.5, 0.5 and
                // 1.5.
                const double dx = k - (side / 2 - 1) - px / 64.0, dy = k - (side / 2 - 1) - py / 64.0;
                wx[k] = side == 4 ? Cubic(dx) : Lanczos(dx, 3);
                wy[k] = side == 4 ? Cubic(dy) : Lanczos(dy, 3);
            }
            int16_t* w = t.data() + (size_t(py) * 64 + px) * padded;
            // Row-major, like the window Resample packs. The largest weight, 16384 at phase 0,
            // fits int16_t.
            for (int r = 0; r < side; ++r)
                for (int k = 0; k < side; ++k) w[r * side + k] = int16_t(std::lrint(16384 * wx[k] * wy[r]));
            if (!natural) Int16DeinterleaveOctets(w, padded);
        }
    return t;
}

void Resample(benchmark::State& state, int side) {
    const Frame& f = TheFrame();
    const bool twin = Avx2();
    // The same flag selects the weight order here and the kernel in the loop; the two must agree,
    // or pixels would meet the wrong weights.
    const auto table = PhaseTable(side, twin);
    const int n = side * side, padded = (n + 7) / 8 * 8;
    std::vector<uint64_t> dst(size_t(kW) * kH);
    // Room for 40 RGBA pixels. A 6 x 6 window fills 144 of the 160 values and the rest stay zero,
    // since the row copies never reach them.
    alignas(32) uint16_t window[4 * 40] = {};
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y) {
            const float* mx = f.mapX.data() + size_t(y) * kW;
            const float* my = f.mapY.data() + size_t(y) * kW;
            uint64_t* out = dst.data() + size_t(y) * kW;
            for (int x = 0; x < kW; ++x) {
                const float fx = std::floor(mx[x]), fy = std::floor(my[x]);
                const int ix = int(fx) - (side / 2 - 1), iy = int(fy) - (side / 2 - 1);
                // The fractions, cut to 1/64 steps, form the table index with the vertical phase
                // first: 0.25 down and 0.5 across give 16 * 64 + 32 = 1056.
                const int phase = int((my[x] - fy) * 64) * 64 + int((mx[x] - fx) * 64);
                const uint16_t* s = f.src.data() + (size_t(iy) * kW + ix) * 4;
                // Packs the rows without gaps, in the order of the weights; 8 * side is one row in
                // bytes, at four 16-bit channels a pixel.
                for (int r = 0; r < side; ++r) std::memcpy(window + 4 * side * r, s + size_t(r) * kW * 4, 8 * side);
                const int16_t* w = table.data() + size_t(phase) * padded;
                out[x] = twin ? Pix16WeightedSumAvx2(window, w, n) : Pix16WeightedSum(window, w, n);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

// The numbers in these two names match the padded weight counts, 16 for side 4 and 40 for side 6.
void BM_Resample16(benchmark::State& state) { Resample(state, 4); }
void BM_Resample40(benchmark::State& state) { Resample(state, 6); }
BENCHMARK(BM_Resample16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample40)->Unit(benchmark::kMillisecond);

#if QUARVELIN_HAVE_OPENCV
void CvRemap(benchmark::State& state, int interpolation) {
    SingleThreaded();
    const Frame& f = TheFrame();
    // cv::Mat wraps the caller's memory without copying and takes only a non-const pointer; remap
    // just reads these three.
    const cv::Mat src(kH, kW, CV_16UC4, const_cast<uint16_t*>(f.src.data()));
    const cv::Mat mx(kH, kW, CV_32FC1, const_cast<float*>(f.mapX.data()));
    const cv::Mat my(kH, kW, CV_32FC1, const_cast<float*>(f.mapY.data()));
    // Already the right size and type, so remap writes into it and no allocation is timed.
    cv::Mat dst(kH, kW, CV_16UC4);
    for (auto _ : state) {
        cv::remap(src, dst, mx, my, interpolation, cv::BORDER_CONSTANT);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
void BM_cv_remap_cubic(benchmark::State& state) { CvRemap(state, cv::INTER_CUBIC); }
// Lanczos4 weighs an 8 x 8 window, against 6 x 6 in BM_Resample40, so it does more work per pixel.
void BM_cv_remap_lanczos4(benchmark::State& state) { CvRemap(state, cv::INTER_LANCZOS4); }
BENCHMARK(BM_cv_remap_cubic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_remap_lanczos4)->Unit(benchmark::kMillisecond);
#endif

// ---- The blob detector's blur of a 4K grey plane (the argument is the filter size).

Plane16* GreyPlane() {
    // Shared by both blur benchmarks and kept until the process ends.
    static Plane16* p = [] {
        Plane16* q = NewPlane16(kW, kH);
        std::mt19937 g(9);
        // Fills the row padding and 8 values beyond the last row too, so the plane's allocation
        // must reach that far.
        for (int64_t i = 0; i < int64_t(q->stride) * kH + 8; ++i) q->data[i] = uint16_t(g());
        return q;
    }();
    return p;
}

void BM_GaussBlurPlane16(benchmark::State& state) {
    const int size = int(state.range(0));
    const Plane16& in = *GreyPlane();
    BlurState16 blur;
    // Set up once and passed to every iteration, which keeps this call out of the timing.
    NewBlurState16(blur, kW, kH);
    for (auto _ : state) {
        benchmark::DoNotOptimize(GaussBlurPlane16(in, size, size, true, &blur));
        benchmark::ClobberMemory();
    }
    // Read before FreeBlurState16 gives the state up.
    state.counters["taps"] = blur.hCount;
    FreeBlurState16(blur);
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_GaussBlurPlane16)->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);

#if QUARVELIN_HAVE_OPENCV
void BM_cv_GaussianBlur(benchmark::State& state) {
    SingleThreaded();
    int32_t taps = int32_t(state.range(0));
    // Called for the tap count it leaves in taps; the returned coefficients are not needed and are
    // freed at once. cv::GaussianBlur accepts only an odd count.
    std::free(GaussTaps16(taps, true));
    // Computed from the requested size, not from taps, which may differ by now: sizes 3, 5 and 7
    // give about 1.33, 2 and 2.67.
    const double sigma = (((state.range(0) - 1) >> 1) + 1) * 0.6666666666666666;
    const Plane16& in = *GreyPlane();
    // The plane's stride counts 16-bit values while OpenCV wants the row step in bytes, hence the
    // 2.
    const cv::Mat src(kH, kW, CV_16UC1, in.data, size_t(in.stride) * 2);
    cv::Mat dst(kH, kW, CV_16UC1);
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(taps, taps), sigma, sigma, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    state.counters["taps"] = taps;
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_cv_GaussianBlur)->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
