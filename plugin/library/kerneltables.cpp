#include "plugin/library/kerneltables.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>

#include "platform/cpufeatures.h"

namespace {

std::atomic<const float*> gLanczos2{nullptr};
std::atomic<const float*> gLanczos3{nullptr};
std::atomic<const float*> gMitchell{nullptr};
std::atomic<bool> gBuilt{false};

// sin(pi t), exactly 0 at whole t: the kernels' zero crossings must be true zeros so that a
// sample on a pixel centre reproduces that pixel and the warp can skip those taps.
double SinPi(double t) {
    if (t == std::floor(t)) return 0.0;
    return std::sin(std::numbers::pi * t);
}

// The one-dimensional kernels of a distance t >= 0 in pixels.
double LanczosKernel(double t, int a) {
    if (t == 0.0) return 1.0;
    if (t >= a) return 0.0;
    const double pi2 = std::numbers::pi * std::numbers::pi;
    return a * SinPi(t) * SinPi(t / a) / (pi2 * t * t);
}

double MitchellKernel(double t) {
    if (t < 1.0) return (7.0 * t * t * t - 12.0 * t * t + 16.0 / 3.0) / 6.0;
    if (t < 2.0) return (-(7.0 / 3.0) * t * t * t + 12.0 * t * t - 20.0 * t + 32.0 / 3.0) / 6.0;
    return 0.0;
}

double Lanczos2(double t) { return LanczosKernel(t, 2); }
double Lanczos3(double t) { return LanczosKernel(t, 3); }

// Fills one table of taps x taps weights per phase at `stride` floats a phase.
void FillTable(float* table, int taps, int offset, int stride, double (*kernel)(double)) {
    constexpr int n = kKernelPhases;
    double w[6 * 6];
    for (int py = 0; py < n; ++py) {
        for (int px = 0; px < n; ++px) {
            double sum = 0.0;
            for (int r = 0; r < taps; ++r) {
                const double dy = std::fabs(double(n * (r - offset) - py)) / n;
                for (int c = 0; c < taps; ++c) {
                    const double dx = std::fabs(double(n * (c - offset) - px)) / n;
                    w[r * taps + c] = kernel(dx) * kernel(dy);
                    sum += w[r * taps + c];
                }
            }
            const double inv = 1.0 / sum;
            float* phase = table + std::size_t(py * n + px) * stride;
            for (int i = 0; i < taps * taps; ++i) phase[i] = float(w[i] * inv);
        }
    }
}

// A table that cannot be allocated stays unpublished; the warp refuses its filter.
void BuildTable(std::atomic<const float*>& slot, int taps, int offset, int stride, double (*kernel)(double),
                bool zeroFirst) {
    if (slot.load(std::memory_order_acquire)) return;
    const std::size_t floats = std::size_t(kKernelPhases) * kKernelPhases * stride;
    float* table = new (std::nothrow) float[floats];
    if (!table) return;
    if (zeroFirst) std::memset(table, 0, floats * sizeof(float));
    FillTable(table, taps, offset, stride, kernel);
    slot.store(table, std::memory_order_release);  // kept until the process ends
}

}  // namespace

void BuildLanczos2Table() { BuildTable(gLanczos2, kLanczos2Taps, kLanczos2Offset, kLanczos2Stride, Lanczos2, true); }
void BuildLanczos3Table() { BuildTable(gLanczos3, kLanczos3Taps, kLanczos3Offset, kLanczos3Stride, Lanczos3, true); }
void BuildMitchellTable() {
    BuildTable(gMitchell, kMitchellTaps, kMitchellOffset, kMitchellStride, MitchellKernel, false);
}

void BuildKernelTables() {
    if (gBuilt.load(std::memory_order_acquire)) return;
    BuildLanczos2Table();
    BuildLanczos3Table();
    BuildMitchellTable();
    gBuilt.store(true, std::memory_order_release);
}

void EnsureCpuAndKernels() {
    static std::once_flag once;
    std::call_once(once, [] {
        DetectCpuFeatures();
        BuildKernelTables();
    });
}

const float* Lanczos2Table() { return gLanczos2.load(std::memory_order_acquire); }
const float* Lanczos3Table() { return gLanczos3.load(std::memory_order_acquire); }
const float* MitchellTable() { return gMitchell.load(std::memory_order_acquire); }
bool KernelTablesBuilt() { return gBuilt.load(std::memory_order_acquire); }
